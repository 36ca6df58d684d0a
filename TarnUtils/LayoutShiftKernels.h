// The shift of an image of any layout by amounts whose weights are binary fractions (halves,
// quarters, ...), in whole numbers: each output pixel's sums are formed exactly as integers
// straight from the source samples, and WriteSums' decisions are made on those integers, so
// the bytes are the reference route's without a bound to check or a pixel to recompute. The
// argument: docs/numerics.md, "Images of any layout", "Shifts in whole numbers".
#pragma once

#include <cstddef>
#include <cstdint>

#include "Extended.h"
#include "PixelValues.h"

namespace TarnUtils {

class ExactLayoutShift {
 public:
  // The shift's weights from the absolute fractions a (horizontal) and b (vertical), formed as
  // the reference route forms them. On() is false when a or b has more than 16 binary places,
  // or when the decisions for `map` are not proven at these weights' places.
  ExactLayoutShift(const ValueMap& map, Extended a, Extended b);

  bool On() const { return row_ != nullptr; }

  // Writes `count` output pixels at `out` (the result's layout). Two terms (one fraction 0):
  // from[0] the own pixels, from[1] the neighbours on the moving axis. Four terms: own,
  // horizontal, vertical and diagonal neighbours. Each from[t] points at `count` source pixels.
  void Row(const std::uint8_t* const from[4], std::size_t count, std::uint8_t* out) const {
    row_(*this, from, count, out);
  }

  int Terms() const { return terms_; }

  // 8-bit RGBA keeping alpha, weights of at most 7 places: the sums factor into a sum along
  // the row and one across the rows, N = V0 H_own + V1 H_vert with H = H0 v + H1 v' the sums of
  // a source row's pixels and their horizontal neighbours, all whole numbers exact in float;
  // Row takes them where some pixel it reads is not opaque, each source row's sums serving
  // both output rows that read it. False where those kernels do not serve.
  bool HasLines() const { return lines_; }

  // Whole weights, in the order of from[] (public for the kernels).
  std::uint32_t Whole[4] = {0, 0, 0, 0};
  int Places = 0;
  // Half a unit of the last place, 2^(Places - 1), and M times it.
  std::uint64_t Half = 0, HalfOfMax = 0;
  // The background's samples (composite values a c + (M - a) B).
  std::uint32_t Background[3] = {0, 0, 0};
  // Composite: 1 / M. Transparent colour: what q = P / A takes before truncating, 1/2 and the
  // slack that covers the quotient's rounding (RoundHalfUp is floor(q + 1/2)).
  double InverseMax = 0, RoundUp = 0.5;

  // 2^-Places.
  double Unit = 1;
  // Two terms along the row (only the horizontal fraction nonzero).
  bool Horizontal = false;
  // Result with alpha and every 2 P and (2M + 1) A below 2^31: the colour decided by comparing
  // whole numbers (narrow plans only).
  bool SmallRatios = false;

  // The whole weights of the factors: along the row (H0, H1; 1 and 0 when the horizontal
  // fraction is 0) and across the rows (V0, V1; 1 and 0 when the vertical one is 0), with
  // H_k V_l the Whole weight of the term that reads both.
  std::uint32_t LineWhole[2] = {1, 0}, AcrossWhole[2] = {1, 0};

  using RowFunction = void (*)(const ExactLayoutShift&, const std::uint8_t* const*, std::size_t,
                               std::uint8_t*);
  // RGBA keeping alpha (8 bits at up to 7 places, 16 bits at up to 15): Row writes the stretches
  // whose pixels are all opaque from the samples as they lie, and the others by the line
  // kernels (8 bits) or Fallback (16 bits).
  RowFunction Fallback = nullptr;
  // This plan's own number among all made, for what kernels keep per thread within one call.
  std::uint64_t Call = 0;

 private:
  // Sets LineWhole and AcrossWhole; false where the weights do not factor so.
  bool FactorWeights(Extended a, Extended b);

  int terms_ = 2;
  bool lines_ = false;
  RowFunction row_ = nullptr;
};

// What selects a kernel: the sample width, the mode, the colours summed, whether the source is
// grey and has alpha, the number of terms and the sums' type.
struct ExactShiftKind {
  int Bits = 8;
  AlphaMode Mode = AlphaMode::Opaque;
  int Colours = 3;
  bool Grey = false, Alpha = false;
  int Terms = 2;
  // Every sum, with the half added, below 2^31: formed in 32-bit integers.
  bool Narrow = false;
  // Opaque, the result in the source's layout (no alpha): the samples are the values.
  bool Flat = false;
};

// The kernels at each vector level (LayoutShiftKernels.inc).
namespace Sse2 {
ExactLayoutShift::RowFunction ChooseExactShiftRow(const ExactShiftKind& kind);
// RGBA keeping alpha: `row` (on entry the kernel for every pixel) becomes the one that takes
// opaque stretches apart, `fallback` what it calls for the others.
void ChooseOpaqueRgba(const ExactShiftKind& kind, ExactLayoutShift::RowFunction& row,
                      ExactLayoutShift::RowFunction& fallback);
}  // namespace Sse2
namespace Avx2 {
ExactLayoutShift::RowFunction ChooseExactShiftRow(const ExactShiftKind& kind);
// RGBA keeping alpha: `row` (on entry the kernel for every pixel) becomes the one that takes
// opaque stretches apart, `fallback` what it calls for the others.
void ChooseOpaqueRgba(const ExactShiftKind& kind, ExactLayoutShift::RowFunction& row,
                      ExactLayoutShift::RowFunction& fallback);
}  // namespace Avx2

}  // namespace TarnUtils
