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

void UseExtendedPrecision() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  unsigned short control = 0;
  __asm__ volatile("fnstcw %0" : "=m"(control));
  control |= 0x300;  // precision control: 64-bit significand
  __asm__ volatile("fldcw %0" : : "m"(control));
#endif
}

}  // namespace TarnUtils
