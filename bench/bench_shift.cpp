// ShiftImage on a 4000 x 3000 image: both fractions, a fraction with whole steps, and a
// pure block copy, each on one thread and on all cores, on the fast route (best vector level
// and SSE2 baseline) and the reference route. Reported per pixel, with the share of pixels
// the fast route recomputed on the reference route ("recomputed_share").
#include <benchmark/benchmark.h>

#include <cstdint>

#include "BenchSupport.h"
#include "ShiftImage.h"

namespace {

// range(0): shift X in hundredths, range(1): shift Y in hundredths, range(2): threads
// (0 = one per core), range(3): route (BenchSupport::Route).
void BM_ShiftImage(benchmark::State& state) {
  const auto shiftX = TarnUtils::Extended(state.range(0)) / 100;
  const auto shiftY = TarnUtils::Extended(state.range(1)) / 100;
  BenchSupport::TimeRoute(state, 2, 3, BenchSupport::TwoAmountCall(TarnUtils::ShiftImage),
                          BenchSupport::TwoAmountCall(TarnUtils::ShiftImageReference),
                          BenchSupport::NoiseImage(), shiftX, shiftY,
                          TarnUtils::BackgroundColour{10, 20, 30});
}

}  // namespace

BENCHMARK(BM_ShiftImage)
    ->ArgNames({"sx100", "sy100", "threads", "route"})
    ->ArgsProduct({{50}, {25}, {1, 0}, {0, 1, 2}})
    ->ArgsProduct({{-275}, {300}, {1, 0}, {0, 1, 2}})
    ->ArgsProduct({{30}, {-10}, {1, 0}, {0, 2, 3}})
    ->Args({300, 0, 1, 0})
    ->Args({300, 0, 0, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
