// The rotation's per-pixel kernel for every x86-64 processor (SSE2).
#define ROTATION_KERNEL_NAMESPACE RotationSse2
#include "RotationKernel.inc"
