// What the fast routes of images of any layout share: the values of a row of source pixels as
// doubles, and WriteSums' decisions made on double sums with a proven bound. The argument:
// docs/numerics.md, "Images of any layout".
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Extended.h"
#include "FastRoute.h"
#include "PixelValues.h"

namespace TarnUtils {

// The values (PixelValues) of `pixels` source pixels from `row`, as doubles, Sums per pixel:
// whole numbers below 2^33, so exact.
void ValuesLine(const ValueMap& map, const std::uint8_t* row, std::size_t pixels, double* out);
// `pixels` copies of the background's values.
void BackgroundLine(const ValueMap& map, std::size_t pixels, double* out);

// LayoutScale's horizontal sums at each vector level (FastKernels.inc). LayoutColumnSums4 from a
// line of four values per pixel: column x sums Count[x] cells from First[x] with the weights
// from `weights` + Offset[x]. LayoutRgba8Sums and LayoutRgb16Sums straight from a row of 8-bit
// RGBA keeping alpha or of 16-bit RGB (opaque, the samples the values): column x sums `terms`
// pixels from first[x], all inside the row, with the weights from `weights` + terms x, its
// list's and then zeros.
namespace Sse2 {
void LayoutColumnSums4(const double* line, const ColumnPlan& plan, const double* weights,
                       double* out);
void LayoutRgba8Sums(const std::uint8_t* row, const std::int32_t* first, std::size_t columns,
                     std::size_t terms, const double* weights, double* out);
void LayoutRgb16Sums(const std::uint8_t* row, const std::int32_t* first, std::size_t columns,
                     std::size_t terms, const double* weights, double* out);
}  // namespace Sse2
namespace Avx2 {
void LayoutColumnSums4(const double* line, const ColumnPlan& plan, const double* weights,
                       double* out);
void LayoutRgba8Sums(const std::uint8_t* row, const std::int32_t* first, std::size_t columns,
                     std::size_t terms, const double* weights, double* out);
void LayoutRgb16Sums(const std::uint8_t* row, const std::int32_t* first, std::size_t columns,
                     std::size_t terms, const double* weights, double* out);
}  // namespace Avx2

// How a route's double sums relate to the reference's, for LayoutRounding.
struct SumBounds {
  // Relative bounds on |F - T| and |R - T|, T the exact sum with the reference's weights and
  // F, R the fast and the reference route's sums: every term non-negative, so n roundings of
  // unit u per term give 1.01 n u.
  long double Fast = 0, Reference = 0;
  // The divisor D of WriteSums (the pixel area when scaling, 1 when shifting).
  Extended Divisor = 1;
  // The largest quotient S / D an opaque sum can have (M times the largest sum of one
  // pixel's weights over D); the others follow from it.
  long double LargestQuotient = 0;
  // Exact plans: every weight a whole number times 2^-Places, the sums below 2^53 such units,
  // so both routes' sums are the exact sum. DivisorPlaces: D * 2^DivisorPlaces is whole.
  // LargestAlphaUnits: the largest alpha sum in units of 2^-Places.
  bool Exact = false;
  int Places = 0;
  int DivisorPlaces = 0;
  long double LargestAlphaUnits = 0;
};

// WriteSums in double precision. Each quotient q (S / D, S / D / M, A / D, P / A) is formed
// from the double sums within a bound of the reference's; a q within that bound of a half is
// flagged. For exact plans a flagged q is a tie of the exact value (every other value lies
// farther from a half than the bound), which the reference rounds up: such plans flag
// nothing.
class LayoutRounding {
 public:
  LayoutRounding(const ValueMap& map, const SumBounds& bounds);

  // Writes the result's samples of one pixel from its Sums double sums at `out`; false when a
  // value is flagged (the samples are then written from the fast values all the same, and the
  // pixel must be recomputed).
  bool Write(const double* sums, std::uint8_t* out) const;

  // Write for `count` pixels whose sums lie one after the other (Sums each) from `sums`, the
  // samples from `out` on; the indices of the flagged pixels are appended to `flagged`.
  void WriteRow(const double* sums, std::size_t count, std::uint8_t* out,
                std::vector<std::int32_t>& flagged) const {
    (this->*row_)(sums, count, out, flagged);
  }

  // WriteRow of the sums w0 a[k] + w1 b[k] (b = a and w1 = 0 for one row), formed and decided
  // in one pass by the fast kernels with one bound for the whole plan; false (nothing
  // written) where those do not serve: exact plans, and alpha kept with grey. For each flagged
  // pixel, `values` receives a mask of its flagged values (bit k: the pixel's k-th sum); each
  // value's decision stands on its own, so only those need the reference.
  bool WriteBlend(const double* a, const double* b, double w0, double w1, std::size_t count,
                  std::uint8_t* out, std::vector<std::int32_t>& flagged,
                  std::vector<std::uint8_t>& values) const;

  // Whether WriteBlend serves this map and plan.
  bool Blends() const { return kernels_ != nullptr; }

  bool Exact() const { return exact_; }

 private:
  using RowFunction = void (LayoutRounding::*)(const double*, std::size_t, std::uint8_t*,
                                               std::vector<std::int32_t>&) const;
  // WriteRow for one kind of map, with Round's decisions made without branches.
  template <int Bits, AlphaMode Mode, int Colours, bool IsExact>
  void RowOf(const double* sums, std::size_t count, std::uint8_t* out,
             std::vector<std::int32_t>& flagged) const;
  template <int Bits, AlphaMode Mode, int Colours>
  RowFunction ChooseRow() const;
  template <int Bits, int Colours>
  RowFunction ChooseRowMode() const;
  // Sets exact_ for exact plans whose flagging bounds (with `relative` for the quotients by D,
  // `ratio` for P / A; WriteRow passes the larger for both) stay below every gap.
  void DecideExact(const SumBounds& bounds, long double relative, long double ratio);

  // Rounds q half up into `value`; false when q lies within the bound `relative` (q + 1) of a
  // half and the plan is not exact.
  bool Round(double q, double relative, std::uint32_t& value) const;

  const ValueMap& map_;
  double scale_ = 1;  // 1 / D, or 1 / (D M) for composite colour
  double alphaScale_ = 1;
  double relative_ = 0, ratioRelative_ = 0;
  double rowRelative_ = 0;  // WriteRow's bound: the larger of the two
  bool exact_ = false;
  RowFunction row_ = nullptr;
  const FastKernels* kernels_ = nullptr;  // WriteBlend's, null where it does not serve
  double blendBound_ = 0;                 // its bound, at the largest quotient
};

inline bool LayoutRounding::Round(double q, double relative, std::uint32_t& value) const {
  // q < 2^17: t is within 2^-37 of q + 1/2, and t - i is exact.
  const double t = q + 0.5;
  const auto i = std::uint32_t(std::int64_t(t));
  const double fraction = t - double(i);
  const double bound = 2 * relative * (q + 1) + 0x1p-35;
  value = i;
  if (fraction > bound && fraction < 1 - bound) return true;
  if (!exact_) return false;
  // A tie of the exact value: the reference rounds it up. Just above the half, t is just above
  // i; just below it, t is just below i + 1.
  value = fraction <= bound ? i : i + 1;
  return true;
}

inline bool LayoutRounding::Write(const double* sums, std::uint8_t* out) const {
  const int bits = map_.Result.Bits;
  bool settled = true;
  std::uint32_t value = 0;
  if (map_.Mode != AlphaMode::Transparent) {
    for (int k = 0; k < map_.Colours; ++k) {
      settled &= Round(sums[k] * scale_, relative_, value);
      StoreSample(out, k, bits, value);
    }
    return settled;
  }
  const double a = sums[map_.Colours];
  settled &= Round(a * alphaScale_, relative_, value);
  StoreSample(out, map_.Colours, bits, value);
  for (int k = 0; k < map_.Colours; ++k) {
    // A sum of non-negative terms is 0 in either route exactly when every term is.
    value = 0;
    if (a > 0) settled &= Round(sums[k] / a, ratioRelative_, value);
    StoreSample(out, k, bits, value);
  }
  return settled;
}

}  // namespace TarnUtils
