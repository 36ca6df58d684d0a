// ShiftImage on a 4000 x 3000 image: both fractions, a fraction with whole steps, and a
// pure block copy, each on one thread and on all cores. "per_pixel" is seconds per pixel.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

#include "Bitmap.h"
#include "Parallel.h"
#include "ShiftImage.h"

namespace {

constexpr std::int32_t Width = 4000, Height = 3000;

const TarnUtils::TBitmap& Picture() {
  static TarnUtils::TBitmap image;
  if (image.Empty()) {
    image.SetSize(Width, Height);
    std::mt19937 random(1);
    for (std::int32_t y = 0; y < Height; ++y) {
      std::uint8_t* row = image.ScanLine(y);
      for (std::int32_t i = 0; i < 3 * Width; ++i) row[i] = std::uint8_t(random());
    }
  }
  return image;
}

// range(0): shift X in hundredths, range(1): shift Y in hundredths, range(2): threads
// (0 = one per core).
void BM_ShiftImage(benchmark::State& state) {
  const auto shiftX = TarnUtils::Extended(state.range(0)) / 100;
  const auto shiftY = TarnUtils::Extended(state.range(1)) / 100;
  TarnUtils::SetWorkerThreads(int(state.range(2)));
  const TarnUtils::TBitmap& source = Picture();
  TarnUtils::TBitmap target;
  for (auto _ : state) {
    TarnUtils::ShiftImage(source, target, shiftX, shiftY, 10, 20, 30);
    benchmark::DoNotOptimize(target.Bits());
    benchmark::ClobberMemory();
  }
  TarnUtils::SetWorkerThreads(0);
  const double pixels = double(Width) * Height;
  state.counters["per_pixel"] = benchmark::Counter(
      pixels, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(pixels) * 3);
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
