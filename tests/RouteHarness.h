// What the tests comparing fast and reference routes share: the settings every comparison runs
// at, and the layouts and backgrounds of the corpora of images of any layout.
#pragma once

#include <string>
#include <vector>

#include "Background.h"
#include "Bitmap.h"
#include "CpuFeatures.h"
#include "FastRoute.h"

namespace TestSupport {

// Both vector levels the processor has on one thread, and the best on three threads. Threads
// are slow to start under Wine, so the three-thread setting runs on the part of each corpus
// whose images have rows enough to share out (Several).
struct RouteSetting {
  bool baseline;
  int threads;
  bool Several() const { return threads > 1; }
  std::string Name() const {
    return std::string(baseline ? "baseline"
                                : TarnUtils::SimdLevelName(TarnUtils::ActiveSimdLevel())) +
           ", " + std::to_string(threads) + (threads == 1 ? " thread" : " threads");
  }
};

// Calls body(setting) at each setting in turn, with the recomputation of flagged values on or
// off, and puts every switch back to its default at the end.
template <typename Body>
void AtEachSetting(Body body, bool recompute = true) {
  const TarnUtils::RouteSettingsGuard restore;
  std::vector<RouteSetting> settings = {{true, 1}};
  if (TarnUtils::DetectedCpuFeatures().Avx2) settings.push_back({false, 1});
  settings.push_back({false, 3});
  for (const RouteSetting& setting : settings) {
    TarnUtils::RouteSettingsGuard::Apply(setting.baseline, recompute, setting.threads);
    body(setting);
  }
}

inline const TarnUtils::TLayout AllLayouts[] = {
    TarnUtils::LayoutG8,  TarnUtils::LayoutGA8,  TarnUtils::LayoutRGB8,  TarnUtils::LayoutRGBA8,
    TarnUtils::LayoutG16, TarnUtils::LayoutGA16, TarnUtils::LayoutRGB16, TarnUtils::LayoutRGBA16};

// An opaque colour, an opaque grey (grey images stay grey over it), none, and a colour partly
// transparent.
inline const struct {
  TarnUtils::BackgroundColour colour;
  const char* name;
} CorpusBackgrounds[] = {{{30, 140, 250}, "opaque colour"},
                         {{77, 77, 77}, "opaque grey"},
                         {TarnUtils::TransparentBackground, "transparent"},
                         {{10, 20, 200, 100}, "alpha 100"}};

}  // namespace TestSupport
