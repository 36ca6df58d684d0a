// Area-weighted scaling by independent horizontal and vertical factors.
#pragma once

#include <cstdint>
#include <vector>

#include "Background.h"
#include "Bitmap.h"
#include "Extended.h"

namespace TarnUtils {

// One source cell and the length of it that an output pixel's interval covers.
struct SpanCell {
  std::int32_t Index;
  Extended Weight;
};

// The cells of one output column (or row), in order.
using SpanList = std::vector<SpanCell>;

// Coverage lists of n output pixels of step k along one axis (the list rule).
std::vector<SpanList> BuildSpans(Extended k, std::int32_t n);

// The length one axis of `length` pixels gets at `factor`: RoundOutward(length * |factor|),
// computed without wrapping for results beyond 32 bits.
std::int64_t ScaledLength(std::int32_t length, Extended factor);

// Resizes source into target by |scaleX| x |scaleY|; each output pixel is the area average
// of the source under it, with the background (r, g, b) beyond the source's right and
// bottom edges. Throws ImageError when the result would be too large.
void ScaleImage(const TBitmap& source, TBitmap& target, Extended scaleX, Extended scaleY,
                std::uint8_t r, std::uint8_t g, std::uint8_t b);
// The same for a source of any layout: the result's layout is ResultLayout(source's,
// background) (PixelValues.h says how alpha and background mix).
void ScaleImage(const TBitmap& source, TBitmap& target, Extended scaleX, Extended scaleY,
                const BackgroundColour& background);

// The same result computed only by the reference route: one extended sum per output pixel,
// in list order. ScaleImage gives these bytes on every input; it computes most pixels on a
// faster route and recomputes here every pixel that route cannot decide for certain.
void ScaleImageReference(const TBitmap& source, TBitmap& target, Extended scaleX, Extended scaleY,
                         std::uint8_t r, std::uint8_t g, std::uint8_t b);
void ScaleImageReference(const TBitmap& source, TBitmap& target, Extended scaleX, Extended scaleY,
                         const BackgroundColour& background);

}  // namespace TarnUtils
