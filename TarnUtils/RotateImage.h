// Rotation of an image clockwise about any centre by any angle.
#pragma once

#include <cstdint>

#include "Bitmap.h"
#include "Extended.h"

namespace TarnUtils {

// Turns source clockwise by `angle` degrees about (centreX, centreY), given in the
// source's pixel coordinates (origin at its top-left corner), into target, which takes
// the size of the rotated frame. What no source pixel covers is the background.
void RotateImage(const TBitmap& source, TBitmap& target, Extended angle, Extended centreX,
                 Extended centreY, std::uint8_t r, std::uint8_t g, std::uint8_t b);

}  // namespace TarnUtils
