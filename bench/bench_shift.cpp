// ShiftImage on a 4000 x 3000 image: both fractions, a fraction with whole steps, and a
// pure block copy, each on one thread and on all cores. Reported per pixel.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "BenchSupport.h"
#include "ShiftImage.h"

namespace {

// range(0): shift X in hundredths, range(1): shift Y in hundredths, range(2): threads
// (0 = one per core).
void BM_ShiftImage(benchmark::State& state) {
  const auto shiftX = TarnUtils::Extended(state.range(0)) / 100;
  const auto shiftY = TarnUtils::Extended(state.range(1)) / 100;
  BenchSupport::UseThreads(state, 2);
  const TarnUtils::TBitmap& source = BenchSupport::NoiseImage();
  TarnUtils::TBitmap target;
  for (auto _ : state) {
    TarnUtils::ShiftImage(source, target, shiftX, shiftY, 10, 20, 30);
    benchmark::DoNotOptimize(target.Bits());
    benchmark::ClobberMemory();
  }
  TarnUtils::SetWorkerThreads(0);
  BenchSupport::ReportPixels(state, std::int64_t(source.Width()) * source.Height());
}

}  // namespace

BENCHMARK(BM_ShiftImage)
    ->ArgNames({"sx100", "sy100", "threads"})
    ->Args({50, 25, 1})
    ->Args({50, 25, 0})
    ->Args({-275, 300, 1})
    ->Args({-275, 300, 0})
    ->Args({300, 0, 1})
    ->Args({300, 0, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
