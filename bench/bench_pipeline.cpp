// The whole pipeline with all three stages on a photo-sized image.
#include <benchmark/benchmark.h>

#include "BenchSupport.h"
#include "Pipeline.h"

namespace {

void BM_PipelineAllStages(benchmark::State& state) {
  BenchSupport::UseThreads(state, 0);
  const TarnUtils::TBitmap& source = BenchSupport::PhotoImage();
  TarnUtils::TBitmap workA, workB;
  TarnUtils::PipelineOutcome outcome;
  for (auto _ : state) {
    TarnUtils::TransformParams params;
    params.ScaleX = params.ScaleY = 0.5L;
    params.Angle = 30;
    params.CentreX = 1000;
    params.CentreY = 750;
    params.ShiftX = 0.5L;
    params.ShiftY = 0.25L;
    outcome = TarnUtils::RunPipeline(params, {}, source, workA, workB);
    if (!outcome.Ok) state.SkipWithError(outcome.Error.c_str());
  }
  // Per pixel of the source image that enters the pipeline.
  BenchSupport::ReportPixels(state, std::int64_t(source.Width()) * source.Height());
  TarnUtils::SetWorkerThreads(0);
}

}  // namespace

BENCHMARK(BM_PipelineAllStages)
    ->Arg(1)
    ->Arg(0)
    ->ArgName("threads")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
