// WriteSums' decisions made exactly on whole-number sums: the integer route of exact plans
// for images of any layout. The argument: docs/numerics.md, "Images of any layout",
// "Sums in integers".
#pragma once

#include <cstddef>
#include <cstdint>

#include "LayoutFastRoute.h"
#include "PixelValues.h"

namespace TarnUtils {

// The largest whole-number sum (in units of 2^-Places) an integer route may hand to
// ExactRounding: twice it, and (2 q + 3) times any divisor, stay below 2^64.
inline constexpr long double LargestExactUnits = 0x1p60L;

// Rounds RoundHalfUp(num / den) exactly, given `inverse` within a relative 2^-52 of 1 / den:
// with i = floor(double(num) * inverse), which lies within 1/2 of num / den (so i is the
// result or one less), the result is i + 1 exactly when num / den >= i + 1/2. Needs num <
// 2^61, num / den < 2^17 and (2 i + 1) den < 2^64.
inline std::uint32_t RoundRatio(std::uint64_t num, std::uint64_t den, double inverse) {
  const auto i = std::uint64_t(double(num) * inverse);
  return std::uint32_t(i + (2 * num >= (2 * i + 1) * den ? 1 : 0));
}

// The decisions for one plan. Sums S = N 2^-Places and D = Dw 2^-DivisorPlaces make every
// quotient a ratio of whole numbers: S / D = (N 2^up) / den with den = Dw 2^down (up, down
// >= 0, one of them 0), S / D / M = (N 2^up) / (den M), P / A = N_P / N_A.
class ExactRounding {
 public:
  // Prepares the decisions of `map` for sums of at most `largestUnits` units; false when the
  // plan is not exact or its numbers do not fit (the double route then serves).
  bool Prepare(const ValueMap& map, const SumBounds& bounds, long double largestUnits);

  // The samples of `count` pixels from their whole-number sums (map.Sums per pixel, one
  // after the other), from `out` on.
  template <typename Sum>
  void WriteRow(const Sum* sums, std::size_t count, std::uint8_t* out) const;

 private:
  template <typename Sum, int Bits, AlphaMode Mode, int Colours>
  void RowOf(const Sum* sums, std::size_t count, std::uint8_t* out) const;
  template <typename Sum, int Bits, int Colours>
  void RowOfMode(const Sum* sums, std::size_t count, std::uint8_t* out) const;

  const ValueMap* map_ = nullptr;
  int up_ = 0;                  // num = N << up_
  std::uint64_t den_ = 1;       // of S / D
  int shift_ = -1;              // den_ = 2^shift_, or -1
  double inverse_ = 1;          // 1 / den_
  std::uint64_t mixedDen_ = 1;  // of S / D / M: den_ M
  double mixedInverse_ = 1;     // 1 / (den_ M)
};

}  // namespace TarnUtils
