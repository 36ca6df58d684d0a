// Shared set-up of the benchmarks: a photo-sized test image and the per-pixel counters.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "Background.h"
#include "Bitmap.h"
#include "CpuFeatures.h"
#include "Extended.h"
#include "FastRoute.h"
#include "Parallel.h"

namespace BenchSupport {

// A 4000 x 3000 image with smooth gradients and fine detail, built once.
const TarnUtils::TBitmap& PhotoImage();

// A 4000 x 3000 image of random bytes, built once: no two neighbours alike, so no shortcut
// for uniform areas can make a benchmark look faster than real images allow.
const TarnUtils::TBitmap& NoiseImage();

// Names the thread count of a benchmark's argument (0 = all cores).
inline std::string ThreadsLabel(int threads) {
  return threads == 0 ? "all cores" : std::to_string(threads) + " thread";
}
// Sets the thread count from the benchmark's argument and names it.
inline void UseThreads(benchmark::State& state, int argIndex) {
  const int threads = int(state.range(argIndex));
  TarnUtils::SetWorkerThreads(threads);
  state.SetLabel(ThreadsLabel(threads));
}

// Reports the time per pixel (shown with its unit, e.g. "10.9ns") and bytes moved per second.
inline void ReportPixels(benchmark::State& state, std::int64_t pixels) {
  state.counters["time_per_pixel"] = benchmark::Counter(
      double(pixels), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetBytesProcessed(state.iterations() * pixels * 3);
}

// The route argument that bench_scale, bench_shift and bench_rotate share: 0 the fast route at
// the best vector level, 1 the fast route at the SSE2 baseline, 2 the reference route alone,
// 3 the fast route without recomputing flagged values (wrong bytes, timed only to show what
// the recomputation costs).
enum Route { FastBest = 0, FastBaseline = 1, Reference = 2, FastNoRecompute = 3 };

// Sets up one run for the route in argument routeArg and the threads in threadsArg (through
// the one RouteSettingsGuard of tests and benchmarks), and puts every setting back at the end.
// Report, after the timed loop, labels the run and gives "recomputed_share": the share of
// output pixels the fast route recomputed on the reference route since Reset (called by the
// constructor, and again by the benchmark after an untimed first call).
class RouteRun {
 public:
  RouteRun(benchmark::State& state, int threadsArg, int routeArg)
      : state_(state),
        threads_(int(state.range(threadsArg))),
        route_(Route(state.range(routeArg))),
        guard_(route_ == FastBaseline, route_ != FastNoRecompute, threads_) {
    Reset();
  }
  bool Reference() const { return route_ == Route::Reference; }
  static void Reset() { TarnUtils::ResetRecomputedCount(); }

  void Report() {
    const std::string threads = ThreadsLabel(threads_);
    if (route_ == Route::Reference) {
      state_.SetLabel(threads + ", reference");
      return;
    }
    const TarnUtils::RecomputedCount count = TarnUtils::ReadRecomputedCount();
    state_.counters["recomputed_share"] =
        count.Pixels > 0 ? double(count.Recomputed) / double(count.Pixels) : 0.0;
    state_.SetLabel(threads + ", fast " + TarnUtils::SimdLevelName(TarnUtils::ActiveSimdLevel()) +
                    (route_ == FastNoRecompute ? ", no recomputation" : ""));
  }

 private:
  benchmark::State& state_;
  int threads_;
  Route route_;
  TarnUtils::RouteSettingsGuard guard_;
};

// One benchmark of an operation (fast or reference, called as operation(source, target,
// arguments...)) by the route in argument routeArg on the threads in threadsArg: an untimed
// first call, which gives the target its memory, then the timed calls, reported per output
// pixel with the share of recomputed pixels. Returns the number of output pixels.
// The operations' overloads for images of any layout, one pointer type for the two that take
// two amounts (scaling and shifting) and one for the rotation.
using TwoAmountCall = void (*)(const TarnUtils::TBitmap&, TarnUtils::TBitmap&, TarnUtils::Extended,
                               TarnUtils::Extended, const TarnUtils::BackgroundColour&);
using TurnCall = void (*)(const TarnUtils::TBitmap&, TarnUtils::TBitmap&, TarnUtils::Extended,
                          TarnUtils::Extended, TarnUtils::Extended,
                          const TarnUtils::BackgroundColour&);

template <typename Operation, typename... Arguments>
std::int64_t TimeRoute(benchmark::State& state, int threadsArg, int routeArg, Operation fast,
                       Operation reference, const TarnUtils::TBitmap& source,
                       Arguments... arguments) {
  RouteRun run(state, threadsArg, routeArg);
  const Operation operation = run.Reference() ? reference : fast;
  TarnUtils::TBitmap target;
  operation(source, target, arguments...);
  run.Reset();
  for (auto _ : state) {
    operation(source, target, arguments...);
    benchmark::DoNotOptimize(target.Bits());
    benchmark::ClobberMemory();
  }
  const std::int64_t pixels = std::int64_t(target.Width()) * target.Height();
  ReportPixels(state, pixels);
  run.Report();
  return pixels;
}

}  // namespace BenchSupport
