// ScaleImage on a photo-sized image at the factors users pick most: the fast route at its
// best vector level and at the SSE2 baseline, and the reference route, on one thread and on
// all cores. "fallback_share" is the share of output pixels the fast route recomputed on the
// reference route.
#include <benchmark/benchmark.h>

#include "BenchSupport.h"
#include "CpuFeatures.h"
#include "FastRoute.h"
#include "ScaleImage.h"

namespace {

// range(0): factor in hundredths, range(1): threads (0 = all cores), range(2): route
// (0 fast, 1 fast at the SSE2 baseline, 2 reference, 3 fast without recomputing boundary
// pixels: wrong bytes, timed only to show what the recomputation costs).
void BM_ScaleImage(benchmark::State& state) {
  const long double factor = state.range(0) / 100.0L;
  BenchSupport::UseThreads(state, 1);
  const int route = int(state.range(2));
  TarnUtils::ForceBaselineSimd(route == 1);
  TarnUtils::SetFallbackEnabled(route != 3);
  const auto scale = route == 2 ? TarnUtils::ScaleImageReference : TarnUtils::ScaleImage;
  const TarnUtils::TBitmap& source = BenchSupport::PhotoImage();
  TarnUtils::TBitmap target;
  scale(source, target, factor, factor, 0, 0, 0);  // the target's memory, allocated untimed
  TarnUtils::ResetFallbackCount();
  for (auto _ : state) {
    scale(source, target, factor, factor, 0, 0, 0);
    benchmark::DoNotOptimize(target.ScanLine(0));
  }
  BenchSupport::ReportPixels(state, std::int64_t(target.Width()) * target.Height());
  BenchSupport::ReportFallbacks(state, 1, route);
  TarnUtils::ForceBaselineSimd(false);
  TarnUtils::SetFallbackEnabled(true);
  TarnUtils::SetWorkerThreads(0);
}

}  // namespace

BENCHMARK(BM_ScaleImage)
    ->ArgsProduct({{50, 30, 170}, {1, 0}, {0, 1, 2, 3}})
    ->ArgNames({"factor%", "threads", "route"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
