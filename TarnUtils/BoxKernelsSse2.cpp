// The box kernels for the x86-64 baseline.
#define BOX_KERNELS_NAMESPACE Sse2
#include "BoxKernels.inc"
