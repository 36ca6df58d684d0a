// The fast kernels for the x86-64 baseline (SSE2).
#define FAST_KERNELS_NAMESPACE Sse2
#include "FastKernels.inc"
