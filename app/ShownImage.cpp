// The preview's picture of an image of any layout.
#include "ShownImage.h"

#include <cstring>

#include "Background.h"
#include "LayoutConvert.h"
#include "PixelValues.h"

using TarnUtils::TBitmap;

// Only 8-bit RGB skips conversion; any other layout, including 16-bit RGB or grey, is converted
// first.
bool DrawnAsItIs(const TBitmap& image) {
  return image.Layout() == TarnUtils::LayoutRGB8;
}

// Maps the pixel's centre, not its left edge, with integer arithmetic; an empty image gives 0
// rather than dividing by zero. Example: 4 pixels across 2 device pixels puts x = 0 at 1 * 2 / 8 =
// 0 and x = 3 at 7 * 2 / 8 = 1.
std::int64_t DevicePosition(std::int64_t x, std::int64_t imageSize, std::int64_t shownSize) {
  if (imageSize <= 0) return 0;
  // The centre x + 1/2 scaled, in whole numbers.
  return (2 * x + 1) * shownSize / (2 * imageSize);
}

std::string PixelText(const TBitmap& image, std::int32_t x, std::int32_t y) {
  const TarnUtils::TLayout layout = image.Layout();
  // The caller keeps x and y inside the image; the pixel's first byte is its row start plus x
  // whole pixels.
  const std::uint8_t* pixel = image.ScanLine(y) + std::size_t(x) * layout.PixelBytes();
  auto sample = [&](int i) { return std::to_string(TarnUtils::SampleAt(pixel, i, layout.Bits)); };
  std::string text = "X = " + std::to_string(x) + ", Y = " + std::to_string(y) + "\n";
  // Colour samples are stored blue first, so R is sample 2 and B sample 0; grey has one sample.
  if (layout.IsGrey())
    text += "R = G = B = " + sample(0);
  else
    text += "R = " + sample(2) + ", G = " + sample(1) + ", B = " + sample(0);
  // Alpha is always the last channel.
  if (layout.HasAlpha()) text += "\nA = " + sample(layout.Channels - 1);
  return text;
}

void MakeCheckerCopies(const TBitmap& image, TBitmap& light, TBitmap& dark) {
  using TarnUtils::BackgroundColour;
  using TarnUtils::LayoutRGB8;
  // Both copies are built in locals and swapped in only at the end, so a throwing conversion
  // leaves light and dark as they were.
  TBitmap overLight, overDark;
  TarnUtils::ConvertLayout(image, overLight, LayoutRGB8,
                           BackgroundColour{CheckerLight, CheckerLight, CheckerLight});
  // Laid over each of the two greys: every sample rounded once, as ConvertLayout lays alpha
  // over a colour.
  if (image.Layout().HasAlpha())
    TarnUtils::ConvertLayout(image, overDark, LayoutRGB8,
                             BackgroundColour{CheckerDark, CheckerDark, CheckerDark});
  light.Swap(overLight);
  dark.Swap(overDark);
}

void MakeFittedImage(const TBitmap& light, const TBitmap& dark, std::int32_t shownWidth,
                     std::int32_t shownHeight, TBitmap& out) {
  TBitmap result;
  result.DiscardPixels();
  result.SetSize(light.Width(), light.Height());
  const std::int32_t width = light.Width(), height = light.Height();
  for (std::int32_t y = 0; y < height; ++y) {
    std::memcpy(result.ScanLine(y), light.ScanLine(y), light.RowStride());
    if (dark.Empty()) continue;
    // One device row per image row, computed outside the column loop. Example: 100 columns shown
    // in 50 put x = 20 at device 10, square 1.
    const std::int64_t deviceY = DevicePosition(y, height, shownHeight);
    std::uint8_t* to = result.ScanLine(y);
    const std::uint8_t* from = dark.ScanLine(y);
    for (std::int32_t x = 0; x < width; ++x)
      if (CheckerDarkAt(DevicePosition(x, width, shownWidth), deviceY))
        std::memcpy(to + 3 * std::size_t(x), from + 3 * std::size_t(x), 3);
  }
  out.Swap(result);
}

void MakeShownImage(const TBitmap& image, std::int32_t shownWidth, std::int32_t shownHeight,
                    TBitmap& shown) {
  TBitmap light, dark;
  MakeCheckerCopies(image, light, dark);
  // Without alpha the light copy already is the picture, so the device size is not used.
  if (dark.Empty())
    shown.Swap(light);
  else
    MakeFittedImage(light, dark, shownWidth, shownHeight, shown);
}

void MakeZoomedImage(const TBitmap& light, const TBitmap& dark, const PreviewView& view,
                     std::int32_t width, std::int32_t height, TBitmap& out) {
  TBitmap result;
  result.DiscardPixels();
  result.SetSize(width, height);
  // A factor of 0 or less is taken as 1, so the division never fails.
  const std::int64_t factor = view.Factor > 0 ? view.Factor : 1;
  for (std::int32_t y = 0; y < height; ++y) {
    // Rounding down keeps device pixels left of or above the offset at negative indices, drawn
    // black. Example: factor 4, OffsetX 10: x = 9 gives -1, x = 13 gives 0, x = 14 gives 1.
    const std::int64_t iy = FloorDiv(y - view.OffsetY, factor);
    std::uint8_t* to = result.ScanLine(y);
    for (std::int32_t x = 0; x < width; ++x, to += 3) {
      const std::int64_t ix = FloorDiv(x - view.OffsetX, factor);
      if (ix < 0 || iy < 0 || ix >= light.Width() || iy >= light.Height()) {
        to[0] = to[1] = to[2] = 0;
        continue;
      }
      const TBitmap& from = !dark.Empty() && CheckerDarkAt(x, y) ? dark : light;
      std::memcpy(to, from.ScanLine(std::int32_t(iy)) + 3 * std::size_t(ix), 3);
    }
  }
  out.Swap(result);
}
