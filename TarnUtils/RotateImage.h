// Rotation of an image clockwise about any centre by any angle.
#pragma once

#include <cstdint>

#include "Background.h"
#include "Bitmap.h"
#include "Extended.h"

namespace TarnUtils {

// Turns source clockwise by `angle` degrees about (centreX, centreY), given in the
// source's pixel coordinates (origin at its top-left corner), into target, which takes
// the size of the rotated frame. What no source pixel covers is the background.
//
// Every output byte is the reference route's (RotateImageReference); this call reaches it by
// the fast route wherever a proven bound settles the result, and recomputes the flagged
// pixels on the reference route (FastRoute.h has the switch and counters for tests).
void RotateImage(const TBitmap& source, TBitmap& target, Extended angle, Extended centreX,
                 Extended centreY, std::uint8_t r, std::uint8_t g, std::uint8_t b);
// The same for a source of any layout: the result's layout is ResultLayout(source's,
// background) (PixelValues.h says how alpha and background mix).
void RotateImage(const TBitmap& source, TBitmap& target, Extended angle, Extended centreX,
                 Extended centreY, const BackgroundColour& background);

// The same rotation by the reference route alone: each footprint centre through RotatePoint
// (for axis-aligned footprints the exact centre of the quarter turn), the kernel in extended
// precision. It defines every output byte of RotateImage.
void RotateImageReference(const TBitmap& source, TBitmap& target, Extended angle, Extended centreX,
                          Extended centreY, std::uint8_t r, std::uint8_t g, std::uint8_t b);
void RotateImageReference(const TBitmap& source, TBitmap& target, Extended angle, Extended centreX,
                          Extended centreY, const BackgroundColour& background);

}  // namespace TarnUtils
