// Kernel choice, the fallback switch and counters.
#include "FastRoute.h"

#include <atomic>
#include <cmath>

#include "CpuFeatures.h"

namespace TarnUtils {

namespace {
std::atomic<std::int64_t> countedPixels{0};
std::atomic<std::int64_t> countedRecomputed{0};
std::atomic<bool> fallbackEnabled{true};
}  // namespace

FallbackCount ReadFallbackCount() {
  return {countedPixels.load(), countedRecomputed.load()};
}

void ResetFallbackCount() {
  countedPixels = 0;
  countedRecomputed = 0;
}

void CountFallbacks(std::int64_t pixels, std::int64_t recomputed) {
  countedPixels += pixels;
  countedRecomputed += recomputed;
}

void SetFallbackEnabled(bool enabled) {
  fallbackEnabled = enabled;
}

bool FallbackEnabled() {
  return fallbackEnabled;
}

const FastKernels& ActiveKernels() {
  return ActiveSimdLevel() == SimdLevel::Avx2 ? Avx2::Kernels() : Sse2::Kernels();
}

int BinaryPlaces(long double value, int maxShift) {
  if (!std::isfinite(value)) return -1;
  for (int s = 0; s <= maxShift; ++s) {
    const long double scaled = std::ldexp(value, s);
    if (scaled == std::trunc(scaled)) return s;
  }
  return -1;
}

}  // namespace TarnUtils
