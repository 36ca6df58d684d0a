// Truncation, fraction and the two rounding rules.
#include "NumericRules.h"

#include <cmath>

namespace TarnUtils {

Extended Frac(Extended x) {
  return x - std::trunc(x);
}

std::int32_t RoundOutward(Extended x) {
  const auto whole = static_cast<std::int32_t>(Trunc(x));
  if (x >= 0) return Frac(x) <= RoundingTolerance ? whole : whole + 1;
  return Frac(-x) <= RoundingTolerance ? whole : whole - 1;
}

std::int32_t RoundHalfUpAnyRange(Extended x) {
  // The low 32 bits of the result, counted without overflow (2^31 - 0.5 rounds up to the
  // lowest 32-bit value).
  const auto whole = static_cast<std::uint32_t>(Trunc(x));
  const std::int64_t firstDigit = Trunc(Frac(x) * 10);
  return static_cast<std::int32_t>(firstDigit >= 5 ? whole + 1 : whole);
}

void UseExtendedPrecision() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  unsigned short control = 0;
  __asm__ volatile("fnstcw %0" : "=m"(control));
  control |= 0x300;  // precision control: 64-bit significand
  __asm__ volatile("fldcw %0" : : "m"(control));
#endif
}

}  // namespace TarnUtils
