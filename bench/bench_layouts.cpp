// The operations on 4000 x 3000 images of other layouts than 8-bit RGB (grey, RGBA, 16 bits),
// on an opaque and on a transparent background, with 8-bit RGB beside them: scaling by 0.5
// and 1.7, rotation by 30 degrees and the shift by (0.5, 0.25), on all cores, on the fast
// route (and, for some, the reference route), with the share of recomputed pixels
// ("recomputed_share").
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <string>

#include "BenchSupport.h"
#include "LayoutConvert.h"
#include "NearHalf.h"
#include "PixelValues.h"
#include "RotateImage.h"
#include "ScaleImage.h"
#include "ShiftImage.h"

namespace {

using TarnUtils::Extended;
using TarnUtils::TLayout;

const TLayout Layouts[] = {TarnUtils::LayoutG8, TarnUtils::LayoutRGBA8, TarnUtils::LayoutRGB16,
                           TarnUtils::LayoutRGBA16, TarnUtils::LayoutRGB8};

// The photo-like image in `layout`, built once: colour from the photo image (grey from its
// green), 16-bit samples with low bits of their own, alpha a gradient over the image.
const TarnUtils::TBitmap& LayoutImage(const TLayout& layout) {
  static std::map<std::string, TarnUtils::TBitmap> images;
  TarnUtils::TBitmap& image = images[TarnUtils::LayoutText(layout)];
  if (!image.Empty()) return image;
  const TarnUtils::TBitmap& photo = BenchSupport::PhotoImage();
  image.SetLayout(layout);
  image.SetSize(photo.Width(), photo.Height());
  const int colours = layout.ColourChannels();
  for (std::int32_t y = 0; y < image.Height(); ++y) {
    const std::uint8_t* in = photo.ScanLine(y);
    std::uint8_t* out = image.ScanLine(y);
    for (std::int32_t x = 0; x < image.Width(); ++x, in += 3, out += layout.PixelBytes()) {
      for (int k = 0; k < colours; ++k) {
        const std::uint32_t v = colours == 1 ? in[1] : in[k];
        TarnUtils::StoreSample(out, k, layout.Bits,
                               layout.Bits == 8 ? v : v * 257 + std::uint32_t(x * 7 + y) % 257);
      }
      if (layout.HasAlpha())
        TarnUtils::StoreSample(out, colours, layout.Bits,
                               std::uint32_t(x + y) * layout.MaxSample() / 6998);
    }
  }
  return image;
}

// range(0): layout (index into Layouts), range(1): operation (0 scale 0.5, 1 scale 1.7,
// 2 rotate 30, 3 shift (0.5, 0.25)), range(2): background (0 opaque grey, 1 transparent),
// range(3): threads (0 = all cores), range(4): route (BenchSupport::Route).
void BM_Layouts(benchmark::State& state) {
  const TLayout layout = Layouts[state.range(0)];
  const TarnUtils::TBitmap& source = LayoutImage(layout);
  const TarnUtils::BackgroundColour background = state.range(2) == 0
                                                     ? TarnUtils::BackgroundColour{77, 77, 77}
                                                     : TarnUtils::TransparentBackground;
  using BenchSupport::TimeRoute;
  using BenchSupport::TurnCall;
  using BenchSupport::TwoAmountCall;
  switch (state.range(1)) {
    case 0:
    case 1: {
      const Extended factor = state.range(1) == 0 ? 0.5L : 1.7L;
      TimeRoute(state, 3, 4, TwoAmountCall(TarnUtils::ScaleImage),
                TwoAmountCall(TarnUtils::ScaleImageReference), source, factor, factor, background);
      break;
    }
    case 2:
      TimeRoute(state, 3, 4, TurnCall(TarnUtils::RotateImage),
                TurnCall(TarnUtils::RotateImageReference), source, Extended(30), Extended(2000),
                Extended(1500), background);
      break;
    default:
      TimeRoute(state, 3, 4, TwoAmountCall(TarnUtils::ShiftImage),
                TwoAmountCall(TarnUtils::ShiftImageReference), source, 0.5L, 0.25L, background);
      break;
  }
  state.SetLabel(TarnUtils::LayoutText(layout) +
                 (state.range(2) == 0 ? ", opaque" : ", transparent"));
}

void LayoutCases(benchmark::internal::Benchmark* b) {
  using BenchSupport::Route;
  b->ArgNames({"layout", "op", "transparent", "threads", "route"});
  for (std::int64_t layout = 0; layout < std::int64_t(std::size(Layouts)); ++layout)
    for (std::int64_t op = 0; op < 4; ++op)
      for (std::int64_t transparent = 0; transparent < 2; ++transparent)
        b->Args({layout, op, transparent, 0, Route::FastBest});
  // The reference route for comparison: RGBA8 on the transparent background, scaled by 1.7 and
  // shifted.
  b->Args({1, 1, 1, 0, Route::Reference});
  b->Args({1, 3, 1, 0, Route::Reference});
}

BENCHMARK(BM_Layouts)->Apply(LayoutCases)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

namespace {

// Scaling by 1.7 and 0.3 with the near-half decision on and off (NearHalf.h), on the
// transparent background (colour keeping alpha, P / A) and on the opaque grey one (S / D / M
// for alpha, S / D without): the time and the shares of output pixels recomputed on the
// reference route ("recomputed_share") and settled by the decision ("settled_share").
// range(0): layout (index into Layouts), range(1): factor (0: 1.7, 1: 0.3), range(2):
// background (0 opaque grey, 1 transparent), range(3): threads, range(4): route, range(5):
// the decision on (1) or off (0).
void BM_LayoutNearHalves(benchmark::State& state) {
  const TLayout layout = Layouts[state.range(0)];
  const TarnUtils::TBitmap& source = LayoutImage(layout);
  const TarnUtils::BackgroundColour background = state.range(2) == 0
                                                     ? TarnUtils::BackgroundColour{77, 77, 77}
                                                     : TarnUtils::TransparentBackground;
  const bool enabled = TarnUtils::NearHalfEnabled();
  TarnUtils::SetNearHalfEnabled(state.range(5) != 0);
  TarnUtils::ResetSettledCount();
  const Extended factor = state.range(1) == 0 ? 1.7L : 0.3L;
  const std::int64_t pixels =
      BenchSupport::TimeRoute(state, 3, 4, BenchSupport::TwoAmountCall(TarnUtils::ScaleImage),
                              BenchSupport::TwoAmountCall(TarnUtils::ScaleImageReference), source,
                              factor, factor, background);
  // Every call but the untimed first one counts.
  const double calls = double(state.iterations() + 1);
  state.counters["settled_share"] =
      pixels > 0 ? double(TarnUtils::ReadSettledCount()) / (calls * double(pixels)) : 0.0;
  TarnUtils::SetNearHalfEnabled(enabled);
  state.SetLabel(TarnUtils::LayoutText(layout) +
                 (state.range(2) == 0 ? ", opaque" : ", transparent") +
                 (state.range(5) != 0 ? ", decision on" : ", decision off"));
}

void NearHalfCases(benchmark::internal::Benchmark* b) {
  using BenchSupport::Route;
  b->ArgNames({"layout", "factor", "transparent", "threads", "route", "decision"});
  for (const std::int64_t layout : {0, 1, 2, 4})
    for (std::int64_t factor = 0; factor < 2; ++factor)
      for (std::int64_t transparent = 0; transparent < 2; ++transparent)
        for (std::int64_t decision = 0; decision < 2; ++decision)
          b->Args({layout, factor, transparent, 0, Route::FastBest, decision});
}

BENCHMARK(BM_LayoutNearHalves)->Apply(NearHalfCases)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
