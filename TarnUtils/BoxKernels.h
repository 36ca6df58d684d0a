// Halving images in both axes in one pass: each output sample is the rounded mean of the
// 2 x 2 block of samples it covers, (a + b + c + d + 2) >> 2, read straight from the two source
// rows. Where every sample is a value (layouts without alpha over an opaque background), this is
// the sample an exact plan of factor 0.5 writes; pixels keeping alpha take their premultiplied
// mean (BoxHalfAlphaRow; docs/numerics.md, "Scaling").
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

// The same for 16-bit samples, `samples` (1 to 4) of them per pixel: `pixels` output pixels
// of 2 samples bytes each from 4 samples bytes of each row, sample by sample
// (a + b + c + d + 2) >> 2 in 32-bit lanes.
BoxHalfRowFunction BoxHalfRow16(int samples);

// Halving pixels keeping alpha: `colours` (1 or 3) colour samples and alpha last, of `bits`
// (8 or 16) each. With SA the sum of the block's four alphas and Sc that of a_i c_i, each
// output pixel takes alpha (SA + 2) >> 2 and colour RoundHalfUp(Sc / SA), 0 where SA = 0:
// the premultiplied mean over the block, as an exact plan of factor 0.5 rounds it
// (docs/numerics.md, "Scaling"). Blocks whose four alphas are all the largest sample take
// the plain box of BoxHalfRow, which gives the same bytes there.
BoxHalfRowFunction BoxHalfAlphaRow(int colours, int bits);

// The kernels at each vector level (BoxKernels.inc); nullptr for other pixel sizes.
namespace Sse2 {
BoxHalfRowFunction ChooseBoxHalfRow(int pixelBytes);
BoxHalfRowFunction ChooseBoxHalfRow16(int samples);
BoxHalfRowFunction ChooseBoxHalfAlphaRow(int colours, int bits);
}  // namespace Sse2
namespace Avx2 {
BoxHalfRowFunction ChooseBoxHalfRow(int pixelBytes);
BoxHalfRowFunction ChooseBoxHalfRow16(int samples);
BoxHalfRowFunction ChooseBoxHalfAlphaRow(int colours, int bits);
}  // namespace Avx2

}  // namespace TarnUtils
