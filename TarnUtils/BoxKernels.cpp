// The choice of the box kernels' vector level (BoxKernels.h).
#include "BoxKernels.h"

#include "CpuFeatures.h"

namespace TarnUtils {

BoxHalfRowFunction BoxHalfRow(int pixelBytes) {
  return ActiveSimdLevel() == SimdLevel::Avx2 ? Avx2::ChooseBoxHalfRow(pixelBytes)
                                              : Sse2::ChooseBoxHalfRow(pixelBytes);
}

}  // namespace TarnUtils
