// Rotation of a 4000 x 3000 image: the area-exact path at several angles and the byte moves
// of an exact quarter turn, on one thread and on all cores. Reported per output pixel.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

#include "Bitmap.h"
#include "Parallel.h"
#include "RotateImage.h"

namespace {

using TarnUtils::Extended;
using TarnUtils::TBitmap;

const TBitmap& Photo() {
  static TBitmap image;
  if (image.Empty()) {
    image.SetSize(4000, 3000);
    std::mt19937 random(42);
    for (std::int32_t y = 0; y < image.Height(); ++y) {
      std::uint8_t* row = image.ScanLine(y);
      for (std::int32_t x = 0; x < 3 * image.Width(); ++x) row[x] = std::uint8_t(random());
    }
  }
  return image;
}

// Arguments: angle in hundredths of a degree, centre x and y in halves of a pixel, threads
// (0 = all cores).
void BM_RotateImage(benchmark::State& state) {
  const Extended angle = Extended(state.range(0)) / 100;
  const Extended cx = Extended(state.range(1)) / 2, cy = Extended(state.range(2)) / 2;
  TarnUtils::SetWorkerThreads(int(state.range(3)));
  const TBitmap& source = Photo();
  TBitmap target;
  for (auto _ : state) {
    TarnUtils::RotateImage(source, target, angle, cx, cy, 0, 0, 0);
    benchmark::DoNotOptimize(target.Bits());
  }
  const double pixels = double(target.Width()) * double(target.Height());
  // Seconds per output pixel: shown with an SI prefix, so "41.2n" is 41.2 ns.
  state.counters["per_output_pixel"] = benchmark::Counter(
      pixels, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["output_pixels"] = pixels;
  state.SetBytesProcessed(state.iterations() * std::int64_t(pixels) * 3);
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
