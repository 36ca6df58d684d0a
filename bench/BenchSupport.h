// Shared set-up of the benchmarks: a photo-sized test image and the per-pixel counters.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "Bitmap.h"
#include "CpuFeatures.h"
#include "FastRoute.h"
#include "Parallel.h"

namespace BenchSupport {

// A 4000 x 3000 image with smooth gradients and fine detail, built once.
const TarnUtils::TBitmap& PhotoImage();

// A 4000 x 3000 image of random bytes, built once: no two neighbours alike, so no shortcut
// for uniform areas can make a benchmark look faster than real images allow.
const TarnUtils::TBitmap& NoiseImage();

// Sets the thread count from the benchmark's argument (0 = all cores) and names it.
inline std::string ThreadsLabel(int threads) {
  return threads == 0 ? "all cores" : std::to_string(threads) + " thread";
}
inline void UseThreads(benchmark::State& state, int argIndex) {
  const int threads = int(state.range(argIndex));
  TarnUtils::SetWorkerThreads(threads);
  state.SetLabel(ThreadsLabel(threads));
}

// Reports the time per pixel (shown with its unit, e.g. "10.9ns") and bytes moved per second.
inline void ReportPixels(benchmark::State& state, std::int64_t pixels) {
  state.counters["time_per_pixel"] = benchmark::Counter(
      double(pixels), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetBytesProcessed(state.iterations() * pixels * 3);
}

// For the fast routes (route 0 at the best vector level, 1 at the SSE2 baseline, 3 without
// the recomputation, so a share of 0): the share of output pixels recomputed on the reference
// route since ResetFallbackCount, and the vector level in the label. Route 2 is the
// reference route alone.
inline void ReportFallbacks(benchmark::State& state, int threadsArg, int route) {
  const std::string threads = ThreadsLabel(int(state.range(threadsArg)));
  if (route == 2) {
    state.SetLabel(threads + ", reference");
    return;
  }
  const TarnUtils::FallbackCount count = TarnUtils::ReadFallbackCount();
  state.counters["fallback_share"] =
      count.Pixels > 0 ? double(count.Recomputed) / double(count.Pixels) : 0.0;
  state.SetLabel(threads + ", fast " +
                 TarnUtils::SimdLevelName(route == 1 ? TarnUtils::SimdLevel::Sse2
                                                     : TarnUtils::ActiveSimdLevel()) +
                 (route == 3 ? ", no recomputation" : ""));
}

}  // namespace BenchSupport
