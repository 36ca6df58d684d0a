// Rotation of a 4000 x 3000 image: the area-exact path at several angles and the byte moves
// of an exact quarter turn, on one thread and on all cores. Reported per output pixel, with
// the share of the visited pixels that the fast route left to the reference route.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "BenchSupport.h"
#include "RotateImage.h"

namespace {

using TarnUtils::Extended;
using TarnUtils::TBitmap;

// Arguments: angle in hundredths of a degree, centre x and y in halves of a pixel, threads
// (0 = all cores).
void BM_RotateImage(benchmark::State& state) {
  const Extended angle = Extended(state.range(0)) / 100;
  const Extended cx = Extended(state.range(1)) / 2, cy = Extended(state.range(2)) / 2;
  BenchSupport::UseThreads(state, 3);
  const TBitmap& source = BenchSupport::NoiseImage();
  TBitmap target;
  for (auto _ : state) {
    TarnUtils::RotateImage(source, target, angle, cx, cy, 0, 0, 0);
    benchmark::DoNotOptimize(target.Bits());
  }
  BenchSupport::ReportPixels(state, std::int64_t(target.Width()) * target.Height());
  state.counters["output_pixels"] = double(target.Width()) * double(target.Height());
  const TarnUtils::RotationRouteCounts routes = TarnUtils::LastRotationRouteCounts();
  const double visited = double(routes.Fast + routes.Reference);
  state.counters["fallback_share"] = visited > 0 ? double(routes.Reference) / visited : 0;
  TarnUtils::SetWorkerThreads(0);
}

void RotationCases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"centi_deg", "cx2", "cy2", "threads"});
  for (const std::int64_t threads : {1, 0}) {
    for (const std::int64_t angle : {3000, 4500, 8900}) b->Args({angle, 4000, 3000, threads});
    b->Args({9000, 4001, 3000, threads});  // quarter turn about (2000.5, 1500): general path
    b->Args({9000, 4000, 3000, threads});  // quarter turn about (2000, 1500): byte moves
  }
}

BENCHMARK(BM_RotateImage)->Apply(RotationCases)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
