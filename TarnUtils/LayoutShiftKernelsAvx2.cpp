// The whole-number shift kernels for processors with AVX2; compiled with -mavx2 and called only
// where the processor has it.
#define LAYOUT_SHIFT_NAMESPACE Avx2
#include "LayoutShiftKernels.inc"
