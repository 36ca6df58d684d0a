// What the preview hands to GDI: an image of any layout as the 24-bit picture the window
// draws. Portable (no Windows calls), so that it is tested natively too.
#pragma once

#include <cstdint>

#include "Bitmap.h"

// The checkerboard that transparent parts are shown over: squares of this many device
// pixels, light and dark grey (the same value in R, G and B), the top-left square light.
inline constexpr int CheckerSquare = 8;
inline constexpr std::uint8_t CheckerLight = 0xFF, CheckerDark = 0xCC;

// True when device pixel (x, y) of the picture lies on a dark square.
inline bool CheckerDarkAt(std::int64_t x, std::int64_t y) {
  return (x / CheckerSquare + y / CheckerSquare) % 2 == 1;
}

// True when `image` is drawn as it is: 8-bit RGB needs no conversion.
bool DrawnAsItIs(const TarnUtils::TBitmap& image);

// Makes `shown` the 8-bit RGB picture of `image` for a preview of shownWidth x shownHeight
// device pixels: 16-bit samples become 8-bit ones and grey becomes R = G = B, rounded as
// ConvertLayout rounds them; where the image has alpha, each pixel is laid over the square of
// the checkerboard under its centre on the device, in one rounding. Only images with alpha
// depend on the device size. On failure (memory) throws and leaves `shown` as it was.
void MakeShownImage(const TarnUtils::TBitmap& image, std::int32_t shownWidth,
                    std::int32_t shownHeight, TarnUtils::TBitmap& shown);

// The device column (or row) under the centre of image column `x` when `imageSize` pixels
// are shown across `shownSize` device pixels.
std::int64_t DevicePosition(std::int64_t x, std::int64_t imageSize, std::int64_t shownSize);
