// The two integer rounding rules shared by every operation, and truncation and fraction.
#pragma once

#include <cmath>
#include <cstdint>

#include "Extended.h"

namespace TarnUtils {

// Tolerance of RoundOutward and of the coverage lists; weights and fractions at or
// below it count as zero in the operations that say so.
inline constexpr Extended RoundingTolerance = 1e-9L;

// Truncation toward zero as a 64-bit integer. Values beyond the 64-bit range (and NaN)
// saturate instead of invoking undefined behaviour; callers guard their ranges.
//
// This is the one conversion from extended to integer that the pixel loops use. The build
// enables SSE3, so the cast is a single fisttp, which truncates whatever the x87 rounding
// mode; without it every conversion would switch the control word to truncation and back,
// which stalls the floating-point unit each time.
inline std::int64_t Trunc(Extended x) {
  // 2^63 is exact in extended precision; anything at or past it saturates.
  constexpr Extended limit = 9223372036854775808.0L;
  if (!(x < limit)) return INT64_MAX;
  if (!(x > -limit)) return INT64_MIN;
  return static_cast<std::int64_t>(x);
}

// x - Trunc(x): the sign of x and a magnitude below 1.
Extended Frac(Extended x);

// Rounds away from zero, except that a value within RoundingTolerance of the integer
// toward zero becomes that integer. Used for output sizes and index bounds.
std::int32_t RoundOutward(Extended x);

// Rounds a non-negative value to the nearest integer with halves upward, judged on the
// first decimal digit of the fraction only; a negative value is truncated toward zero. The
// result is the low 32 bits of Trunc(x), plus one when Trunc(Frac(x) * 10) >= 5.
//
// Inline and without calls, so that pixel loops keep their channels interleaved. Below 2^63
// in magnitude the cast is Trunc and the fraction f = x - whole is exact. In extended
// precision (which every computing thread sets, see UseExtendedPrecision) the first
// decimal digit of f is 5 or more exactly when f >= 0.5: the largest
// extended value below one half, 0.5 - 2^-65, times 10 rounds to 5 - 2^-61, below 5 (and a
// negative fraction has no such digit). Beyond 2^63 every finite value is whole (fraction
// 0), while an infinity or NaN has a NaN fraction, whose first "digit" Trunc saturates
// upward.
inline std::int32_t RoundHalfUp(Extended x) {
  std::uint32_t low;
  bool up;
  if (__builtin_expect(std::fabs(x) < 0x1p63L, 1)) {
    const auto whole = static_cast<std::int64_t>(x);
    low = static_cast<std::uint32_t>(whole);
    up = x - Extended(whole) >= 0.5L;
  } else {
    low = static_cast<std::uint32_t>(Trunc(x));
    up = !std::isfinite(x);
  }
  return static_cast<std::int32_t>(low + (up ? 1u : 0u));
}

// Low byte of RoundHalfUp: how every channel value is written, in every pixel loop.
inline std::uint8_t ChannelByte(Extended x) {
  return static_cast<std::uint8_t>(RoundHalfUp(x));
}

// Sets the x87 unit of the calling thread to its full 64-bit significand. Threads that the
// system starts may begin with 53 bits (the Windows default), which would change sums;
// every thread that computes pixels or geometry calls this first.
void UseExtendedPrecision();

}  // namespace TarnUtils
