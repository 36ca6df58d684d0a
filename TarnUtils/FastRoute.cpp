// Kernel choice, the recomputation switch and counters.
#include "FastRoute.h"

#include <atomic>
#include <cmath>

#include "CpuFeatures.h"
#include "Parallel.h"

namespace TarnUtils {

namespace {
// The totals are atomic so that row blocks on any thread can add to them. The two are loaded
// separately, so a read during work may pair figures from different moments.
std::atomic<std::int64_t> countedPixels{0};
std::atomic<std::int64_t> countedRecomputed{0};
std::atomic<bool> recomputeEnabled{true};
}  // namespace

RecomputedCount ReadRecomputedCount() {
  return {countedPixels.load(), countedRecomputed.load()};
}

void ResetRecomputedCount() {
  countedPixels = 0;
  countedRecomputed = 0;
}

void CountRecomputed(std::int64_t pixels, std::int64_t recomputed) {
  countedPixels += pixels;
  countedRecomputed += recomputed;
}

void SetRecomputeEnabled(bool enabled) {
  recomputeEnabled = enabled;
}

bool RecomputeEnabled() {
  return recomputeEnabled;
}

RouteSettingsGuard::RouteSettingsGuard(bool baseline, bool recompute, int threads) {
  Apply(baseline, recompute, threads);
}

// This restores the defaults, not the settings in force before the guard, so a nested guard's end
// also resets the outer one's.
RouteSettingsGuard::~RouteSettingsGuard() {
  Apply(false, true, 0);
}

void RouteSettingsGuard::Apply(bool baseline, bool recompute, int threads) {
  ForceBaselineSimd(baseline);
  SetRecomputeEnabled(recompute);
  SetWorkerThreads(threads);
}

const FastKernels& ActiveKernels() {
  return ActiveSimdLevel() == SimdLevel::Avx2 ? Avx2::Kernels() : Sse2::Kernels();
}

// Doubles until the value is whole. For 0.375, 0.75 and 1.5 are not whole but 3 is, so it returns
// 3. Zero gives 0, and NaN or infinity gives -1.
int BinaryPlaces(long double value, int maxShift) {
  if (!std::isfinite(value)) return -1;
  for (int s = 0; s <= maxShift; ++s) {
    const long double scaled = std::ldexp(value, s);
    if (scaled == std::trunc(scaled)) return s;
  }
  return -1;
}

}  // namespace TarnUtils
