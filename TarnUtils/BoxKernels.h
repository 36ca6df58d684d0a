// Halving 8-bit images in both axes in one pass: each output sample is the rounded mean of the
// 2 x 2 block of samples it covers, (a + b + c + d + 2) >> 2, read straight from the two source
// rows. Where every sample is a value (8-bit layouts without a transparent background), this is
// the byte an exact plan of factor 0.5 writes (docs/numerics.md, "Scaling").
#pragma once

#include <cstddef>
#include <cstdint>

namespace TarnUtils {

// Writes `pixels` output pixels of `pixelBytes` interleaved samples each (1 to 4) at `out`:
// sample c of output pixel x from samples c of source pixels 2x and 2x + 1 of rows `top` and
// `bottom`. Reads exactly 2 pixels * pixelBytes bytes of each row and writes exactly
// pixels * pixelBytes bytes; no alignment is needed.
using BoxHalfRowFunction = void (*)(const std::uint8_t* top, const std::uint8_t* bottom,
                                    std::size_t pixels, std::uint8_t* out);

// The kernel for `pixelBytes` (1 to 4) at the active vector level (CpuFeatures.h).
BoxHalfRowFunction BoxHalfRow(int pixelBytes);

// The kernels at each vector level (BoxKernels.inc); nullptr for other pixel sizes.
namespace Sse2 {
BoxHalfRowFunction ChooseBoxHalfRow(int pixelBytes);
}
namespace Avx2 {
BoxHalfRowFunction ChooseBoxHalfRow(int pixelBytes);
}

}  // namespace TarnUtils
