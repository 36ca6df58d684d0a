// The choice of the box kernels' vector level (BoxKernels.h).
#include "BoxKernels.h"

#include "CpuFeatures.h"

namespace TarnUtils {

// The level is read on every call, so a kernel chosen while ForceBaselineSimd(true) holds stays
// the SSE2 one after that is cleared.
BoxHalfRowFunction BoxHalfRow(int pixelBytes) {
  return ActiveSimdLevel() == SimdLevel::Avx2 ? Avx2::ChooseBoxHalfRow(pixelBytes)
                                              : Sse2::ChooseBoxHalfRow(pixelBytes);
}

// Both levels return nullptr for sample counts outside 1 to 4, so the result is checked before it
// is called.
BoxHalfRowFunction BoxHalfRow16(int samples) {
  return ActiveSimdLevel() == SimdLevel::Avx2 ? Avx2::ChooseBoxHalfRow16(samples)
                                              : Sse2::ChooseBoxHalfRow16(samples);
}

// Same dispatch for the alpha kernels; only colours 1 or 3 with bits 8 or 16 are valid.
BoxHalfRowFunction BoxHalfAlphaRow(int colours, int bits) {
  return ActiveSimdLevel() == SimdLevel::Avx2 ? Avx2::ChooseBoxHalfAlphaRow(colours, bits)
                                              : Sse2::ChooseBoxHalfAlphaRow(colours, bits);
}

}  // namespace TarnUtils
