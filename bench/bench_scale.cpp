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

// The factors whose values often end on or near a half (thirds, quarters, tenths and
// seventeenths of a cell), as range(0) / range(1) in both axes: how many pixels each sends
// to the reference route. range(2): threads, range(3): route.
void BM_ScaleFraction(benchmark::State& state) {
  const long double factor = state.range(0) / static_cast<long double>(state.range(1));
  BenchSupport::TimeRoute(state, 2, 3, BenchSupport::TwoAmountCall(TarnUtils::ScaleImage),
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

BENCHMARK(BM_ScaleFraction)
    ->Args({3, 2, 0, 0})
    ->Args({17, 10, 0, 0})
    ->Args({5, 2, 0, 0})
    ->Args({3, 4, 0, 0})
    ->Args({1, 3, 0, 0})
    ->Args({2, 3, 0, 0})
    ->Args({3, 10, 0, 0})
    ->ArgNames({"num", "den", "threads", "route"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
