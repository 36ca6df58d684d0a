// Shared set-up of the benchmarks: a photo-sized test image and the per-pixel counters.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

#include "Bitmap.h"
#include "Parallel.h"

namespace BenchSupport {

// A 4000 x 3000 image with smooth gradients and fine detail, built once.
const TarnUtils::TBitmap& PhotoImage();

// Sets the thread count from the benchmark's argument (0 = all cores) and names it.
inline void UseThreads(benchmark::State& state, int argIndex) {
  const int threads = int(state.range(argIndex));
  TarnUtils::SetWorkerThreads(threads);
  state.SetLabel(threads == 0 ? "all cores" : std::to_string(threads) + " thread");
}

// Reports nanoseconds per output pixel and bytes moved per second.
inline void ReportPixels(benchmark::State& state, std::int64_t outputPixels) {
  state.counters["ns_per_pixel"] = benchmark::Counter(
      double(outputPixels) * 1e-9,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetBytesProcessed(state.iterations() * outputPixels * 3);
}

}  // namespace BenchSupport
