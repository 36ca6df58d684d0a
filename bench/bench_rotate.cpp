// Rotation of a 4000 x 3000 image: the area-exact path at several angles and the byte moves
// of an exact quarter turn, on one thread and on all cores, on the fast route (best vector
// level, SSE2 baseline, without recomputation) and the reference route. Reported per output
// pixel, with the share of the visited pixels that the fast route recomputed on the
// reference route ("recomputed_share").
#include <benchmark/benchmark.h>

#include <cstdint>

#include "BenchSupport.h"
#include "RotateImage.h"

namespace {

using TarnUtils::Extended;

// Arguments: angle in hundredths of a degree, centre x and y in halves of a pixel, threads
// (0 = all cores), route (BenchSupport::Route).
void BM_RotateImage(benchmark::State& state) {
  const Extended angle = Extended(state.range(0)) / 100;
  const Extended cx = Extended(state.range(1)) / 2, cy = Extended(state.range(2)) / 2;
  state.counters["output_pixels"] = double(BenchSupport::TimeRoute(
      state, 3, 4, BenchSupport::TurnCall(TarnUtils::RotateImage),
      BenchSupport::TurnCall(TarnUtils::RotateImageReference), BenchSupport::NoiseImage(), angle,
      cx, cy, TarnUtils::BackgroundColour{}));
}

void RotationCases(benchmark::internal::Benchmark* b) {
  using BenchSupport::Route;
  b->ArgNames({"centi_deg", "cx2", "cy2", "threads", "route"});
  for (const std::int64_t threads : {1, 0}) {
    for (const std::int64_t angle : {3000, 4500, 8900})
      for (const Route route : {Route::FastBest, Route::FastBaseline, Route::FastNoRecompute})
        b->Args({angle, 4000, 3000, threads, route});
    // The reference route alone, many times slower: one angle.
    b->Args({3000, 4000, 3000, threads, Route::Reference});
    // Quarter turn about (2000.5, 1500): the general path with axis-aligned footprints.
    b->Args({9000, 4001, 3000, threads, Route::FastBest});
    // Quarter turn about (2000, 1500): byte moves.
    b->Args({9000, 4000, 3000, threads, Route::FastBest});
  }
}

BENCHMARK(BM_RotateImage)->Apply(RotationCases)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
