// The working precision of every geometric value and every pixel sum.
#pragma once

namespace TarnUtils {

// 80-bit x87 extended precision on x86-64 with g++ and MinGW-w64. Every value the
// design calls "extended" uses this alias; nothing may relax its semantics
// (no -ffast-math, no floating-point contraction).
using Extended = long double;

// Pi to the full width of the extended format, used for every degree-to-radian conversion.
inline constexpr Extended Pi = 3.1415926535897932385L;

}  // namespace TarnUtils
