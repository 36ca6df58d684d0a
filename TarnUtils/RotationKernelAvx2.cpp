// The rotation's per-pixel kernel for processors with AVX2, RGB8 part (FastRotation::Run);
// compiled with -mavx2 and called only where the processor has it.
#define ROTATION_KERNEL_NAMESPACE RotationAvx2
#define ROTATION_KERNEL_LAYOUT 0
#include "RotationKernel.inc"
