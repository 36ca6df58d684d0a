// The whole-number shift kernels for the x86-64 baseline (SSE2).
#define LAYOUT_SHIFT_NAMESPACE Sse2
#include "LayoutShiftKernels.inc"
