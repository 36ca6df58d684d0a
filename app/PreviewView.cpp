// The mapping between the preview's device pixels and the image's.
#include "PreviewView.h"

#include <algorithm>

// C++ division truncates toward zero, so a negative quotient with a remainder is one too high: -7
// / 2 gives -3, and this returns -4. The test on a alone holds only for b > 0.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}

bool ImagePointAt(const PreviewView& view, const PreviewSizes& sizes, std::int64_t x,
                  std::int64_t y, std::int32_t& imageX, std::int32_t& imageY) {
  std::int32_t width = 0, height = 0;
  DrawnSize(view, sizes, width, height);
  // Points outside the drawn picture hit nothing, even where the image would continue beyond the
  // space.
  if (x < 0 || y < 0 || x >= width || y >= height) return false;
  std::int64_t ix, iy;
  if (view.Fitted()) {
    // x is not negative here, so truncating is rounding down: with an image 1000 wide fitted to
    // 500, x = 3 gives pixel 6.
    ix = x * sizes.ImageWidth / sizes.FittedWidth;
    iy = y * sizes.ImageHeight / sizes.FittedHeight;
  } else {
    // The offset is 0 or negative: offset -10, factor 4 and x = 5 give (5 + 10) / 4 = pixel 3.
    ix = FloorDiv(x - view.OffsetX, view.Factor);
    iy = FloorDiv(y - view.OffsetY, view.Factor);
  }
  if (ix < 0 || iy < 0 || ix >= sizes.ImageWidth || iy >= sizes.ImageHeight) return false;
  imageX = std::int32_t(ix);
  imageY = std::int32_t(iy);
  return true;
}

void DrawnSize(const PreviewView& view, const PreviewSizes& sizes, std::int32_t& width,
               std::int32_t& height) {
  if (view.Fitted() || sizes.ImageWidth <= 0 || sizes.ImageHeight <= 0) {
    width = view.Fitted() ? sizes.FittedWidth : 0;
    height = view.Fitted() ? sizes.FittedHeight : 0;
    return;
  }
  // In 64 bits, since the image side times the factor can pass the 32-bit range; a negative area
  // counts as 0.
  const std::int64_t right = view.OffsetX + std::int64_t(sizes.ImageWidth) * view.Factor;
  const std::int64_t bottom = view.OffsetY + std::int64_t(sizes.ImageHeight) * view.Factor;
  width = std::int32_t(std::clamp<std::int64_t>(right, 0, std::max(sizes.AreaWidth, 0)));
  height = std::int32_t(std::clamp<std::int64_t>(bottom, 0, std::max(sizes.AreaHeight, 0)));
}

namespace {

std::int64_t KeptOffset(std::int64_t offset, std::int64_t pictureSize, std::int64_t areaSize) {
  if (pictureSize <= areaSize) return 0;
  // A wider picture may move from 0 (left edge shown) to flush with the right edge: picture 400,
  // area 300 and offset -150 give -100.
  return std::clamp<std::int64_t>(offset, areaSize - pictureSize, 0);
}

}  // namespace

void KeepInSpace(PreviewView& view, const PreviewSizes& sizes) {
  if (view.Fitted()) {
    view.OffsetX = view.OffsetY = 0;
    return;
  }
  view.OffsetX =
      KeptOffset(view.OffsetX, std::int64_t(sizes.ImageWidth) * view.Factor, sizes.AreaWidth);
  view.OffsetY =
      KeptOffset(view.OffsetY, std::int64_t(sizes.ImageHeight) * view.Factor, sizes.AreaHeight);
}

PreviewView ZoomAbout(const PreviewView& view, int factor, std::int64_t x, std::int64_t y,
                      const PreviewSizes& sizes) {
  PreviewView next;
  next.Factor = factor;
  // With factor 0 or no sizes, the offsets stay 0.
  if (factor == 0 || sizes.ImageWidth <= 0 || sizes.ImageHeight <= 0 || sizes.FittedWidth <= 0 ||
      sizes.FittedHeight <= 0)
    return next;
  // The image point under (x, y), as a fraction, times the new factor: where that point now
  // lies on the enlarged picture.
  std::int64_t pointX, pointY;
  if (view.Fitted()) {
    // One division after both products keeps the fraction: image 1000, fitted 500, factor 2 and x
    // = 100 give 400, so the offset becomes -300.
    pointX = FloorDiv(x * sizes.ImageWidth * factor, sizes.FittedWidth);
    pointY = FloorDiv(y * sizes.ImageHeight * factor, sizes.FittedHeight);
  } else {
    pointX = FloorDiv((x - view.OffsetX) * factor, view.Factor);
    pointY = FloorDiv((y - view.OffsetY) * factor, view.Factor);
  }
  next.OffsetX = x - pointX;
  next.OffsetY = y - pointY;
  KeepInSpace(next, sizes);
  return next;
}

int NextFactor(const PreviewView& view, bool up, const PreviewSizes& sizes) {
  // Fitted, the picture is at most the image's size; at the image's size it is 100 %.
  const bool fittedIsNatural =
      sizes.FittedWidth >= sizes.ImageWidth && sizes.FittedHeight >= sizes.ImageHeight;
  // When the fitted picture is already at full size, factor 1 would show nothing larger, so the
  // steps start at 2.
  const int first = fittedIsNatural ? ZoomFactors[1] : ZoomFactors[0];
  if (view.Fitted()) return up ? first : 0;
  if (up) {
    for (const int factor : ZoomFactors)
      if (factor > view.Factor) return factor;
    return view.Factor;
  }
  int below = 0;
  for (const int factor : ZoomFactors)
    if (factor < view.Factor) below = factor;
  // The largest factor below the current one; one below the first step returns to fitted.
  return below < first ? 0 : below;
}
