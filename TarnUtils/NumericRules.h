// The two integer rounding rules shared by every operation, and truncation and fraction.
#pragma once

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

// The general form of RoundHalfUp, for any value.
std::int32_t RoundHalfUpAnyRange(Extended x);

// Rounds a non-negative value to the nearest integer with halves upward, judged on the
// first decimal digit of the fraction only; a negative value is truncated toward zero.
// Channel values take the inline path: for 0 <= x < 2^31 the whole part fits 32 bits, the
// fraction x - whole is exact, and its first decimal digit Trunc(fraction * 10) is at least
// 5 exactly when the product itself is.
inline std::int32_t RoundHalfUp(Extended x) {
  if (x >= 0 && x < 2147483647.0L) {
    const auto whole = static_cast<std::int32_t>(x);
    return (x - Extended(whole)) * 10 >= 5 ? whole + 1 : whole;
  }
  return RoundHalfUpAnyRange(x);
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
