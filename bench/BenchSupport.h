// Shared set-up of the benchmarks: a photo-sized test image and the per-pixel counters.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

#include "Bitmap.h"
#include "Parallel.h"

namespace BenchSupport {

// A 4000 x 3000 image with smooth gradients and fine detail, built once.
const TarnUtils::TBitmap& PhotoImage();

// A 4000 x 3000 image of random bytes, built once: no two neighbours alike, so no shortcut
// for uniform areas can make a benchmark look faster than real images allow.
const TarnUtils::TBitmap& NoiseImage();

// Sets the thread count from the benchmark's argument (0 = all cores) and names it.
inline void UseThreads(benchmark::State& state, int argIndex) {
  const int threads = int(state.range(argIndex));
  TarnUtils::SetWorkerThreads(threads);
  state.SetLabel(threads == 0 ? "all cores" : std::to_string(threads) + " thread");
}

// Reports the time per pixel (shown with its unit, e.g. "10.9ns") and bytes moved per second.
inline void ReportPixels(benchmark::State& state, std::int64_t pixels) {
  state.counters["time_per_pixel"] = benchmark::Counter(
      double(pixels), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetBytesProcessed(state.iterations() * pixels * 3);
}

}  // namespace BenchSupport
