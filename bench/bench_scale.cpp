// ScaleImage on a photo-sized image at the factors users pick most.
#include <benchmark/benchmark.h>

#include "BenchSupport.h"
#include "ScaleImage.h"

namespace {

void BM_ScaleImage(benchmark::State& state) {
  const long double factor = state.range(0) / 100.0L;
  BenchSupport::UseThreads(state, 1);
  const TarnUtils::TBitmap& source = BenchSupport::PhotoImage();
  TarnUtils::TBitmap target;
  for (auto _ : state) {
    TarnUtils::ScaleImage(source, target, factor, factor, 0, 0, 0);
    benchmark::DoNotOptimize(target.ScanLine(0));
  }
  BenchSupport::ReportPixels(state, std::int64_t(target.Width()) * target.Height());
  TarnUtils::SetWorkerThreads(0);
}

}  // namespace

BENCHMARK(BM_ScaleImage)
    ->ArgsProduct({{50, 30, 170}, {1, 0}})
    ->ArgNames({"factor%", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
