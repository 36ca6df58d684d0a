// Sine and cosine of one argument, as the run-time library computes them.
#pragma once

#include <cmath>

#include "Extended.h"

namespace TarnUtils {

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
