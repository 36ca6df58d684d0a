// The rotation's per-pixel kernel for every x86-64 processor (SSE2), part for images of any
// layout (FastRotation::RunLayout), in a file of its own so that it compiles beside the RGB8
// part.
#define ROTATION_KERNEL_NAMESPACE RotationSse2
#define ROTATION_KERNEL_LAYOUT 1
#include "RotationKernel.inc"
