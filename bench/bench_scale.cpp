// ScaleImage on a photo-sized image at the factors users pick most: the fast route at its
// best vector level and at the SSE2 baseline, and the reference route, on one thread and on
// all cores. "recomputed_share" is the share of output pixels the fast route recomputed on the
// reference route.
#include <benchmark/benchmark.h>

#include "BenchSupport.h"
#include "ScaleImage.h"

namespace {

// range(0): factor in hundredths, range(1): threads (0 = all cores), range(2): route
// (BenchSupport::Route).
void BM_ScaleImage(benchmark::State& state) {
  const long double factor = state.range(0) / 100.0L;
  BenchSupport::TimeRoute(state, 1, 2, BenchSupport::TwoAmountCall(TarnUtils::ScaleImage),
                          BenchSupport::TwoAmountCall(TarnUtils::ScaleImageReference),
                          BenchSupport::PhotoImage(), factor, factor,
                          TarnUtils::BackgroundColour{});
}

}  // namespace

BENCHMARK(BM_ScaleImage)
    ->ArgsProduct({{50, 30, 170}, {1, 0}, {0, 1, 2, 3}})
    ->ArgNames({"factor%", "threads", "route"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
