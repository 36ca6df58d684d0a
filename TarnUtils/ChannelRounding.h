// Channel rounding for pixel loops: the bytes of ChannelByte without its per-value cost.
#pragma once

#include <cmath>
#include <cstdint>

#include "Extended.h"

namespace TarnUtils {

// ChannelByte(x) for 0 <= x < 2^31, as the pixel loops need it.
//
// RoundHalfUp judges the first decimal digit of the fraction. In extended precision that
// digit is 5 or more exactly when the fraction is at least one half: the largest extended
// value below 0.5, times 10, rounds to a value below 5. So for x >= 0 the result is the
// integer n with n - 0.5 <= x < n + 0.5.
//
// Converting through a cast truncates, which on x87 costs two control-word switches per
// value. Here one fistp rounds to the nearest integer (the FPU's default mode, which this
// program never changes), which is already right except at an exact half that went to an
// even integer below; the difference x - n, exact because |x - n| <= 0.5 and both are
// multiples of x's last place, moves n up there.
inline std::uint8_t ChannelByteFast(Extended x) {
  std::int32_t n;
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  __asm__("fistpl %0" : "=m"(n) : "t"(x) : "st");
#else
  n = static_cast<std::int32_t>(std::lrint(x));
#endif
  const Extended difference = x - Extended(n);
  n += difference >= 0.5L;
  return static_cast<std::uint8_t>(n);
}

}  // namespace TarnUtils
