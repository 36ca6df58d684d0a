// The two integer rounding rules shared by every operation, and truncation and fraction.
#pragma once

#include <cstdint>

#include "Extended.h"

namespace TarnUtils {

// Tolerance of RoundOutward and of the coverage lists; weights and fractions at or
// below it count as zero in the operations that say so.
inline constexpr Extended RoundingTolerance = 1e-9L;

// Truncation toward zero as a 64-bit integer. Values beyond the 64-bit range
// saturate instead of invoking undefined behaviour; callers guard their ranges.
std::int64_t Trunc(Extended x);

// x - Trunc(x): the sign of x and a magnitude below 1.
Extended Frac(Extended x);

// Rounds away from zero, except that a value within RoundingTolerance of the integer
// toward zero becomes that integer. Used for output sizes and index bounds.
std::int32_t RoundOutward(Extended x);

// The general form of RoundHalfUp, for any value.
std::int32_t RoundHalfUpAnyRange(Extended x);

// Rounds a non-negative value to the nearest integer with halves upward, judged on the
// first decimal digit of the fraction only; a negative value is truncated toward zero.
// Channel values take the inline path: for 0 <= x < 2^31 the first decimal digit is at
// least 5 exactly when ten times the (exact) fraction is at least 5.
inline std::int32_t RoundHalfUp(Extended x) {
  if (x >= 0 && x < 2147483647.0L) {
    const auto whole = static_cast<std::int32_t>(x);
    return (x - Extended(whole)) * 10 >= 5 ? whole + 1 : whole;
  }
  return RoundHalfUpAnyRange(x);
}

// Low byte of RoundHalfUp: how every channel value is written.
inline std::uint8_t ChannelByte(Extended x) {
  return static_cast<std::uint8_t>(RoundHalfUp(x));
}

// Sets the x87 unit of the calling thread to its full 64-bit significand. Threads that the
// system starts may begin with 53 bits (the Windows default), which would change sums;
// every thread that computes pixels or geometry calls this first.
void UseExtendedPrecision();

}  // namespace TarnUtils
