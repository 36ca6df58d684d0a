// The rotation's per-pixel kernel for every x86-64 processor (SSE2), RGB8 part
// (FastRotation::Run).
#define ROTATION_KERNEL_NAMESPACE RotationSse2
#define ROTATION_KERNEL_LAYOUT 0
#include "RotationKernel.inc"
