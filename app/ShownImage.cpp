// The preview's picture of an image of any layout.
#include "ShownImage.h"

#include <cstring>

#include "Background.h"
#include "LayoutConvert.h"

using TarnUtils::TBitmap;

bool DrawnAsItIs(const TBitmap& image) {
  return image.Layout() == TarnUtils::LayoutRGB8;
}

std::int64_t DevicePosition(std::int64_t x, std::int64_t imageSize, std::int64_t shownSize) {
  if (imageSize <= 0) return 0;
  // The centre x + 1/2 scaled, in whole numbers.
  return (2 * x + 1) * shownSize / (2 * imageSize);
}

void MakeShownImage(const TBitmap& image, std::int32_t shownWidth, std::int32_t shownHeight,
                    TBitmap& shown) {
  using TarnUtils::BackgroundColour;
  using TarnUtils::LayoutRGB8;
  if (!image.Layout().HasAlpha()) {
    TarnUtils::ConvertLayout(image, shown, LayoutRGB8);
    return;
  }
  // The image laid over each of the two greys, then each pixel taken from the one its square
  // has: every sample rounded once, as ConvertLayout lays alpha over a colour.
  TBitmap light, dark;
  TarnUtils::ConvertLayout(image, light, LayoutRGB8,
                           BackgroundColour{CheckerLight, CheckerLight, CheckerLight});
  TarnUtils::ConvertLayout(image, dark, LayoutRGB8,
                           BackgroundColour{CheckerDark, CheckerDark, CheckerDark});
  const std::int32_t width = image.Width(), height = image.Height();
  for (std::int32_t y = 0; y < height; ++y) {
    const std::int64_t deviceY = DevicePosition(y, height, shownHeight);
    std::uint8_t* out = light.ScanLine(y);
    const std::uint8_t* in = dark.ScanLine(y);
    for (std::int32_t x = 0; x < width; ++x)
      if (CheckerDarkAt(DevicePosition(x, width, shownWidth), deviceY))
        std::memcpy(out + 3 * std::size_t(x), in + 3 * std::size_t(x), 3);
  }
  shown.Swap(light);
}
