// What the tests comparing fast and reference routes share: the settings every comparison runs
// at, and the layouts and backgrounds of the corpora of images of any layout.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "Background.h"
#include "Bitmap.h"
#include "CpuFeatures.h"
#include "FastRoute.h"
#include "NearHalf.h"
#include "PixelValues.h"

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

// Sets the near-half decision for a scope and switches it back on at its end.
class NearHalfGuard {
 public:
  explicit NearHalfGuard(bool enabled) { TarnUtils::SetNearHalfEnabled(enabled); }
  ~NearHalfGuard() { TarnUtils::SetNearHalfEnabled(true); }
  NearHalfGuard(const NearHalfGuard&) = delete;
  NearHalfGuard& operator=(const NearHalfGuard&) = delete;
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

enum class CorpusKind { Random, Ties, Checkerboard };

// An image of `layout` for a corpus: random samples; samples from {0, 1, 2, M - 1, M} with
// alpha 0 or M (averages of these land on halves most often, laid over a background too); or
// a checkerboard of a pixel of such samples and one of 1s with alpha M / 2 + 1, which makes
// quotients P / A that are not whole.
// Gives `image` the layout and size and sets every sample to sample(x, y, alpha, M), where
// alpha says the sample is the pixel's alpha and M is the layout's largest sample; the rule is
// called in row order, pixel by pixel, channel by channel.
template <typename Rule>
void FillImage(TarnUtils::TBitmap& image, const TarnUtils::TLayout& layout, std::int32_t width,
               std::int32_t height, Rule sample) {
  image.DiscardPixels();
  image.SetLayout(layout);
  image.SetSize(width, height);
  const std::uint32_t m = layout.MaxSample();
  for (std::int32_t y = 0; y < height; ++y)
    for (std::int32_t x = 0; x < width; ++x)
      for (int k = 0; k < layout.Channels; ++k) {
        const bool alpha = layout.HasAlpha() && k == layout.Channels - 1;
        TarnUtils::StoreSample(image.ScanLine(y) + layout.PixelBytes() * std::size_t(x), k,
                               layout.Bits, sample(x, y, alpha, m));
      }
}

inline void MakeCorpusImage(TarnUtils::TBitmap& image, const TarnUtils::TLayout& layout,
                            CorpusKind kind, std::int32_t width, std::int32_t height,
                            std::uint32_t seed) {
  std::mt19937 random(seed);
  const std::uint32_t m = layout.MaxSample();
  const std::uint32_t few[5] = {0, 1, 2, m - 1, m};
  FillImage(image, layout, width, height,
            [&](std::int32_t x, std::int32_t y, bool alpha, std::uint32_t) -> std::uint32_t {
              switch (kind) {
                case CorpusKind::Random:
                  return random() % (m + 1);
                case CorpusKind::Ties:
                  return alpha ? (random() % 3 ? m : 0) : few[random() % 5];
                case CorpusKind::Checkerboard:
                  return (x + y) % 2 ? m : (alpha ? m / 2 + 1 : 1);
              }
              return 0;
            });
}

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
