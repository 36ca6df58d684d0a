// CPUID and XGETBV, read once; the same code serves the native and the Windows build.
#include "CpuFeatures.h"

#include <atomic>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace TarnUtils {

namespace {

#if defined(__x86_64__) || defined(__i386__)
// The register state the operating system saves on a thread switch (XCR0).
std::uint64_t EnabledRegisterState() {
  std::uint32_t low = 0, high = 0;
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return (std::uint64_t(high) << 32) | low;
}

CpuFeatures Detect() {
  CpuFeatures features;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return features;
  features.Sse2 = (edx & bit_SSE2) != 0;
  const bool osSavesVectors = (ecx & bit_OSXSAVE) != 0;
  const bool avx = (ecx & bit_AVX) != 0;
  if (!osSavesVectors || !avx) return features;
  const std::uint64_t state = EnabledRegisterState();
  const bool ymmSaved = (state & 0x6) == 0x6;    // SSE and AVX halves
  const bool zmmSaved = (state & 0xE6) == 0xE6;  // plus opmask and upper ZMM
  if (__get_cpuid_max(0, nullptr) < 7) return features;
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  features.Avx2 = ymmSaved && (ebx & bit_AVX2) != 0;
  features.Avx512 = zmmSaved && (ebx & bit_AVX512F) != 0 && (ebx & bit_AVX512BW) != 0 &&
                    (ebx & bit_AVX512VL) != 0;
  return features;
}
#else
CpuFeatures Detect() {
  return {};
}
#endif

std::atomic<bool> forceBaseline{false};

}  // namespace

const CpuFeatures& DetectedCpuFeatures() {
  static const CpuFeatures features = Detect();
  return features;
}

SimdLevel ActiveSimdLevel() {
  if (forceBaseline) return SimdLevel::Sse2;
  return DetectedCpuFeatures().Avx2 ? SimdLevel::Avx2 : SimdLevel::Sse2;
}

void ForceBaselineSimd(bool force) {
  forceBaseline = force;
}

const char* SimdLevelName(SimdLevel level) {
  return level == SimdLevel::Avx2 ? "AVX2" : "SSE2";
}

}  // namespace TarnUtils
