// Truncation and channel rounding for the per-pixel loops, without switching the x87
// rounding mode.
//
// Converting an extended value to an integer the ordinary way switches the x87 control word
// to truncation and back around each conversion, which stalls the floating-point pipeline;
// in a loop that converts a dozen values per pixel that dominates the run time. These
// functions go through the hardware's double conversion instead and then correct the result
// by exact comparisons in extended precision, so they return exactly what Trunc and
// ChannelByte (NumericRules.h) return.
#pragma once

#include <cmath>
#include <cstdint>

#include "Extended.h"
#include "NumericRules.h"

namespace TarnUtils {

// The largest integer not above v, for |v| < 2^31 - 1.
inline std::int32_t FloorToInt32(Extended v) {
  // Within this range double(v) is within half a unit of v, so its truncation is at most
  // one away from the floor.
  auto n = std::int32_t(double(v));
  if (Extended(n) > v)
    --n;
  else if (Extended(n) + 1 <= v)
    ++n;
  return n;
}

// Trunc(v) (toward zero) for every v.
inline std::int64_t TruncFast(Extended v) {
  constexpr Extended exactRange = 4503599627370496.0L;  // 2^52: double keeps every integer
  if (!(v > -exactRange && v < exactRange)) return Trunc(v);
  auto n = std::int64_t(double(v));
  if (v >= 0) {
    if (Extended(n) > v)
      --n;
    else if (Extended(n) + 1 <= v)
      ++n;
  } else {
    if (Extended(n) < v)
      ++n;
    else if (Extended(n) - 1 >= v)
      --n;
  }
  return n;
}

// ChannelByte(x): the low byte of RoundHalfUp(x), deciding on the first decimal digit.
inline std::uint8_t ChannelByteFast(Extended x) {
  if (!(x >= 0 && x < 1e9L)) return ChannelByte(x);
  const std::int32_t whole = FloorToInt32(x);
  // The first decimal digit of the fraction is 5 or more exactly when ten times the
  // fraction is at least 5.
  const Extended fraction = x - Extended(whole);
  return static_cast<std::uint8_t>(fraction * 10 >= 5 ? whole + 1 : whole);
}

}  // namespace TarnUtils
