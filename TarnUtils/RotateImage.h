// Rotation of an image clockwise about any centre by any angle.
#pragma once

#include <cstdint>

#include "Bitmap.h"
#include "Extended.h"

namespace TarnUtils {

// Turns source clockwise by `angle` degrees about (centreX, centreY), given in the
// source's pixel coordinates (origin at its top-left corner), into target, which takes
// the size of the rotated frame. What no source pixel covers is the background.
//
// Every output byte is the reference route's (RotateImageReference); this call reaches it by
// the fast route wherever a proven bound settles the result, and by the reference route for
// the other pixels.
void RotateImage(const TBitmap& source, TBitmap& target, Extended angle, Extended centreX,
                 Extended centreY, std::uint8_t r, std::uint8_t g, std::uint8_t b);

// The same rotation by the reference route alone: each footprint centre through RotatePoint
// (for axis-aligned footprints the exact centre of the quarter turn), the kernel in extended
// precision. It defines every output byte of RotateImage.
void RotateImageReference(const TBitmap& source, TBitmap& target, Extended angle, Extended centreX,
                          Extended centreY, std::uint8_t r, std::uint8_t g, std::uint8_t b);

// Checking aids for tests and benchmarks.
//
// Pixels of the last RotateImage call that the fast route settled and that the reference
// route computed (its fallback); both 0 for paths without the kernel or without a fast route.
struct RotationRouteCounts {
  std::int64_t Fast = 0;
  std::int64_t Reference = 0;
};
RotationRouteCounts LastRotationRouteCounts();

// With false, the fast route settles every pixel itself, even where its bound cannot: a
// switch that shows what the fallback is for. True (the default) restores the fallback.
void SetRotationFallback(bool enabled);

}  // namespace TarnUtils
