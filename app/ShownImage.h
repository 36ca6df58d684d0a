// What the preview hands to GDI: an image of any layout as the 24-bit picture the window
// draws. Portable (no Windows calls), so that it is tested natively too.
#pragma once

#include <cstdint>
#include <string>

#include "Bitmap.h"
#include "PreviewView.h"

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

// The image as 8-bit RGB (rounded as for MakeShownImage) laid over the checkerboard's light
// grey into `light` and, when it has alpha, over its dark grey into `dark`; without alpha
// `dark` is emptied. What the preview's pictures are made from.
void MakeCheckerCopies(const TarnUtils::TBitmap& image, TarnUtils::TBitmap& light,
                       TarnUtils::TBitmap& dark);

// The fitted picture from those copies (`dark` empty for an image without alpha): each pixel
// from `dark` where its centre lies on a dark square, else from `light`.
void MakeFittedImage(const TarnUtils::TBitmap& light, const TarnUtils::TBitmap& dark,
                     std::int32_t shownWidth, std::int32_t shownHeight, TarnUtils::TBitmap& out);

// The enlarged picture, width x height device pixels from the preview's top-left corner:
// device pixel (x, y) shows image pixel ((x - OffsetX) / Factor, (y - OffsetY) / Factor)
// rounded down, each a sharp square, from `dark` where (x, y) lies on a dark square (when
// `dark` is not empty) and from `light` elsewhere. Both copies are 8-bit RGB.
void MakeZoomedImage(const TarnUtils::TBitmap& light, const TarnUtils::TBitmap& dark,
                     const PreviewView& view, std::int32_t width, std::int32_t height,
                     TarnUtils::TBitmap& out);

// What the status line says of pixel (x, y) of `image`: "X = x, Y = y", then its samples as
// they are (16-bit ones up to 65535) as "R = r, G = g, B = b" (grey as R = G = B), and
// "A = a" where the image has alpha, each on its own line.
std::string PixelText(const TarnUtils::TBitmap& image, std::int32_t x, std::int32_t y);

// The device column (or row) under the centre of image column `x` when `imageSize` pixels
// are shown across `shownSize` device pixels.
std::int64_t DevicePosition(std::int64_t x, std::int64_t imageSize, std::int64_t shownSize);
