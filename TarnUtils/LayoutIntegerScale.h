// WriteSums' decisions made exactly on whole-number sums: the integer route of exact plans
// for images of any layout. The argument: docs/numerics.md, "Images of any layout",
// "Sums in integers".
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "LayoutFastRoute.h"
#include "PixelValues.h"

namespace TarnUtils {

// Rounds RoundHalfUp(num / den) exactly for whole numbers num, den > 0 held exactly in Real
// (float or double), with 2 num + 2 den below 2^24 (float) or 2^53 (double): q = num / den
// rounded once lies within 2^-7 of num / den (which is below 2^17), so i = floor(q) is the
// result or one less, and the result is i + 1 exactly when 2 num >= (2 i + 1) den, a
// comparison of whole numbers below 2 num + 2 den, so exact in Real. (Whole numbers of one
// unit 2^-Places, as P and A held in double are, do as well: the unit cancels.)
template <typename Real>
inline std::uint32_t RoundRatio(Real num, Real den) {
  const Real i = Real(std::int32_t(num / den));
  return std::uint32_t(std::int32_t(i) + (2 * num >= (2 * i + 1) * den ? 1 : 0));
}

// The decisions for one plan. Sums S = N 2^-Places and D = Dw 2^-DivisorPlaces make every
// quotient a ratio of whole numbers: S / D = (N 2^up) / den with den = Dw 2^down (up, down
// >= 0, one of them 0), S / D / M = (N 2^up) / (den M), P / A = N_P / N_A.
class ExactRounding {
 public:
  // Prepares the decisions of `map` for sums of at most `largestUnits` units; false when the
  // plan is not exact or its numbers do not fit (the double route then serves).
  bool Prepare(const ValueMap& map, const SumBounds& bounds, long double largestUnits);

  // The samples of `count` pixels from their sums (map.Sums per pixel, one after the other),
  // from `out` on: whole numbers N, or N 2^-Places held exactly in double.
  template <typename Sum>
  void WriteRow(const Sum* sums, std::size_t count, std::uint8_t* out) const;

 private:
  template <typename Sum, int Bits, AlphaMode Mode, int Colours>
  void RowOf(const Sum* sums, std::size_t count, std::uint8_t* out) const;
  template <typename Real, typename Sum, int Bits, AlphaMode Mode, int Colours>
  void RatiosOf(const Sum* sums, std::size_t count, std::uint8_t* out) const;
  template <typename Sum, int Bits, int Colours>
  void RowOfMode(const Sum* sums, std::size_t count, std::uint8_t* out) const;

  // N 2^up_ of a sum: shifted for whole numbers, scaled by units_ for sums held in double
  // (N 2^-Places exactly, so the product is exact).
  template <typename Real, typename Sum>
  Real Numerator(Sum sum) const {
    if constexpr (std::is_same_v<Sum, double>)
      return Real(sum * units_);
    else
      return Real(std::uint64_t(sum) << up_);
  }

  const ValueMap* map_ = nullptr;
  int up_ = 0;                   // num = N << up_
  std::uint64_t den_ = 1;        // of S / D (times M for S / D / M)
  int shift_ = -1;               // den_ = 2^shift_ (and no M), or -1
  bool float_ = false;           // every ratio's numbers fit float's RoundRatio
  bool smallQuotients_ = false;  // every quotient below 512
  double units_ = 1;             // 2^(Places + up_)
  double shiftScale_ = 1;        // 2^(Places - shift_)
};

}  // namespace TarnUtils
