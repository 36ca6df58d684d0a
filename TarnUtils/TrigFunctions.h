// Degrees and radians, and sine and cosine of one argument as the run-time library computes
// them.
#pragma once

#include <cmath>

#include "Extended.h"

namespace TarnUtils {

// Every conversion of an angle from degrees to radians: (degrees x Pi) / 180, in this order.
inline Extended DegreesToRadians(Extended degrees) {
  return (degrees * Pi) / 180;
}

// The way back: (radians x 180) / Pi.
inline Extended RadiansToDegrees(Extended radians) {
  return (radians * 180) / Pi;
}

// sinl(d) and cosl(d). The GNU library computes both in one call from a single argument
// reduction with the same kernels as its sinl and cosl, so the results are bit for bit those
// of the two separate calls (a test checks this); elsewhere the two calls are made.
inline void SineCosine(Extended d, Extended& sine, Extended& cosine) {
#if defined(__GLIBC__)
  sincosl(d, &sine, &cosine);
#else
  sine = sinl(d);
  cosine = cosl(d);
#endif
}

}  // namespace TarnUtils
