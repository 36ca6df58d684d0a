// The rotation's per-pixel kernel for processors with AVX2, part for images of any layout
// (FastRotation::RunLayout), in a file of its own so that it compiles beside the RGB8 part;
// compiled with -mavx2 and called only where the processor has it.
#define ROTATION_KERNEL_NAMESPACE RotationAvx2
#define ROTATION_KERNEL_LAYOUT 1
#include "RotationKernel.inc"
