// The box kernels for processors with AVX2; compiled with -mavx2 and called only where the
// processor has it.
#define BOX_KERNELS_NAMESPACE Avx2
#include "BoxKernels.inc"
