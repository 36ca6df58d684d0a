// The rotation's per-pixel kernel for processors with AVX2; compiled with -mavx2 and called
// only where the processor has it.
#define ROTATION_KERNEL_NAMESPACE RotationAvx2
#include "RotationKernel.inc"
