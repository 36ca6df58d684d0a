// Translation of an image by fractional amounts inside a frame of unchanged size.
#pragma once

#include <cstdint>

#include "Background.h"
#include "Bitmap.h"
#include "Extended.h"

namespace TarnUtils {

// Moves source by (shiftX, shiftY) pixels (positive: right and down) into target, which
// keeps the source's size; edges mix with the background in proportion to the area.
void ShiftImage(const TBitmap& source, TBitmap& target, Extended shiftX, Extended shiftY,
                std::uint8_t r, std::uint8_t g, std::uint8_t b);
// The same for a source of any layout: the result's layout is ResultLayout(source's,
// background) (PixelValues.h says how alpha and background mix).
void ShiftImage(const TBitmap& source, TBitmap& target, Extended shiftX, Extended shiftY,
                const BackgroundColour& background);

// The same result computed only by the reference route: every channel an extended sum in
// its fixed order. ShiftImage gives these bytes on every input; it computes most pixels on
// a faster route and recomputes here every pixel that route cannot decide for certain.
void ShiftImageReference(const TBitmap& source, TBitmap& target, Extended shiftX, Extended shiftY,
                         std::uint8_t r, std::uint8_t g, std::uint8_t b);
void ShiftImageReference(const TBitmap& source, TBitmap& target, Extended shiftX, Extended shiftY,
                         const BackgroundColour& background);

}  // namespace TarnUtils
