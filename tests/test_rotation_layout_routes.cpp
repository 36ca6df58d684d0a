// The rotation's fast route for images of any layout (grey, grey + alpha, RGB and RGBA at 8
// and 16 bits, on opaque, transparent and partly transparent backgrounds) against the
// reference route, sample for sample, at both vector levels and on several threads; and the
// control: without the recomputation of flagged pixels some samples come out wrong.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "CpuFeatures.h"
#include "FastRoute.h"
#include "PixelValues.h"
#include "RotateImage.h"
#include "RouteHarness.h"
#include "TestSupport.h"

using namespace TarnUtils;
using TestSupport::AllLayouts;
using TestSupport::AtEachSetting;
using TestSupport::CorpusBackgrounds;
using TestSupport::CorpusKind;
using TestSupport::MakeCorpusImage;
using TestSupport::RouteSetting;

namespace {

struct Turn {
  Extended angle, cx, cy;  // the centre in units of the image's width and height
};

std::string Describe(const Turn& turn) {
  std::ostringstream out;
  out.precision(21);
  out << turn.angle << " about (" << turn.cx << ", " << turn.cy << ") of the size";
  return out.str();
}

std::string CompareRoutes(const TBitmap& source, const Turn& turn,
                          const BackgroundColour& background) {
  const Extended cx = turn.cx * source.Width(), cy = turn.cy * source.Height();
  TBitmap fast, reference;
  RotateImage(source, fast, turn.angle, cx, cy, background);
  RotateImageReference(source, reference, turn.angle, cx, cy, background);
  return TestSupport::FirstDifference(fast, reference);
}

// About the middle (45 degrees puts footprints of the diagonal on grid lines: exact ties), and
// about a point off the grid; tiny tilts, where the kernel divides by a small sine.
const Turn Turns[] = {{30, 0.5L, 0.5L},     {45, 0.5L, 0.5L},      {89, 0.5L, 0.5L},
                      {0.01L, 0.5L, 0.5L},  {1e-5L, 0.31L, 0.77L}, {200.5L, 0.31L, 0.77L},
                      {133.7L, 1.3L, -0.2L}};

struct Size {
  std::int32_t width, height;
};

// Calls check(description, source, turn, background) over the corpus: every layout, image
// kind, size, turn and background; with tallOnly only the images with rows to share out, with
// tiesOnly only the tie-heavy images.
template <typename Check>
void ForCorpus(bool tallOnly, bool tiesOnly, Check check) {
  std::uint32_t seed = 21;
  for (const TLayout& layout : AllLayouts)
    for (const CorpusKind kind : {CorpusKind::Random, CorpusKind::Ties, CorpusKind::Checkerboard})
      for (const Size& size : {Size{6, 5}, Size{18, 14}}) {
        ++seed;
        if ((tallOnly && size.height < 10) || (tiesOnly && kind == CorpusKind::Random)) continue;
        TBitmap source;
        MakeCorpusImage(source, layout, kind, size.width, size.height, seed);
        for (const Turn& turn : Turns)
          for (const auto& [background, name] : CorpusBackgrounds)
            check(LayoutText(layout) + " kind " + std::to_string(int(kind)) + " " +
                      std::to_string(size.width) + " x " + std::to_string(size.height) + ", " +
                      name + ", " + Describe(turn),
                  source, turn, background);
      }
}

}  // namespace

TEST(RotationLayoutRoutes, SameSamplesForEveryLayoutAndBackground) {
  AtEachSetting([](const RouteSetting& setting) {
    ForCorpus(setting.Several(), false,
              [&](const std::string& what, const TBitmap& source, const Turn& turn,
                  const BackgroundColour& background) {
                EXPECT_EQ(CompareRoutes(source, turn, background), "")
                    << what << ", " << setting.Name();
              });
  });
}

// Images one or two pixels thin, and turns whose footprints sweep the last row and column and
// the corners, where cells lie outside the source and take the background's values.
TEST(RotationLayoutRoutes, SameSamplesOnThinImagesAndAtTheEdges) {
  const Size sizes[] = {{1, 1}, {1, 9}, {9, 1}, {2, 7}, {7, 2}, {16, 11}};
  const Turn turns[] = {{30, 0.5L, 0.5L}, {200.5L, 0.05L, 0.1L}, {47, 0.97L, 0.96L}};
  AtEachSetting([&](const RouteSetting& setting) {
    std::uint32_t seed = 5;
    for (const TLayout& layout : AllLayouts)
      for (const Size& size : sizes) {
        TBitmap source;
        MakeCorpusImage(source, layout, CorpusKind::Random, size.width, size.height, ++seed);
        for (const Turn& turn : turns)
          for (const auto& [background, name] : CorpusBackgrounds)
            EXPECT_EQ(CompareRoutes(source, turn, background), "")
                << LayoutText(layout) << " " << size.width << " x " << size.height << ", " << name
                << ", " << Describe(turn) << ", " << setting.Name();
      }
  });
}

// Random layouts, sizes, angles, centres and backgrounds (any alpha).
TEST(RotationLayoutRoutes, SameSamplesOnRandomTurns) {
  std::mt19937 random(2024);
  std::uniform_real_distribution<double> unit(0, 1);
  AtEachSetting([&](const RouteSetting& setting) {
    for (int trial = 0; trial < (setting.Several() ? 10 : 30); ++trial) {
      const TLayout layout = AllLayouts[random() % std::size(AllLayouts)];
      const std::int32_t w = 1 + std::int32_t(random() % 40), h = 1 + std::int32_t(random() % 30);
      TBitmap source;
      MakeCorpusImage(source, layout, trial % 3 == 0 ? CorpusKind::Ties : CorpusKind::Random, w, h,
                      random());
      const Turn turn{Extended(360 * unit(random)), Extended(2 * unit(random) - 0.5),
                      Extended(2 * unit(random) - 0.5)};
      const BackgroundColour background{std::uint8_t(random()), std::uint8_t(random()),
                                        std::uint8_t(random()),
                                        std::uint8_t(trial % 2 ? 255 : random())};
      EXPECT_EQ(CompareRoutes(source, turn, background), "")
          << LayoutText(layout) << " " << w << " x " << h << ", alpha " << int(background.A) << ", "
          << Describe(turn) << ", " << setting.Name();
    }
  });
}

// The fast route is the one that runs: it settles nearly every pixel of a random image in each
// layout and background mode (opaque, alpha over an opaque background, transparent), and
// recomputes at most 1 % of the pixels more than the 8-bit RGB route does on an image of the
// same size (whose recomputed pixels are mostly those at the edges of the turned picture).
TEST(RotationLayoutRoutes, FastRouteSettlesNearlyEveryPixel) {
  const RouteSettingsGuard restore;
  for (const Extended angle : {30.0L, 89.0L}) {
    TBitmap source, target;
    MakeCorpusImage(source, LayoutRGB8, CorpusKind::Random, 200, 150, 3);
    ResetRecomputedCount();
    RotateImage(source, target, angle, 100, 75, BackgroundColour{});
    const std::int64_t rgb8 = ReadRecomputedCount().Recomputed;
    for (const TLayout& layout : AllLayouts)
      for (const auto& [background, name] : CorpusBackgrounds) {
        MakeCorpusImage(source, layout, CorpusKind::Random, 200, 150, 3);
        ResetRecomputedCount();
        RotateImage(source, target, angle, 100, 75, background);
        const RecomputedCount count = ReadRecomputedCount();
        const std::int64_t settled = count.Pixels - count.Recomputed;
        const std::string what =
            LayoutText(layout) + ", " + name + ", " + std::to_string(double(angle));
        EXPECT_GT(settled, 30000) << what;
        EXPECT_LT(count.Recomputed * 20, settled) << what;
        EXPECT_LE(count.Recomputed, rgb8 + count.Pixels / 100) << what;
      }
  }
}

// Without the recomputation the fast values of ties stay, and some samples differ from the
// reference route's: in each background mode, at each setting (8-bit RGB on an opaque
// background, whose route is older, left out).
TEST(RotationLayoutRoutes, WithoutRecomputingSomeSamplesComeOutWrong) {
  AtEachSetting(
      [](const RouteSetting& setting) {
        int differences[3] = {0, 0, 0};  // opaque, alpha over an opaque background, transparent
        ForCorpus(true, true,
                  [&](const std::string&, const TBitmap& source, const Turn& turn,
                      const BackgroundColour& background) {
                    const ValueMap map = MakeValueMap(source.Layout(), background);
                    if (map.PlainRgb8()) return;  // the 8-bit RGB route has its own control
                    differences[int(map.Mode)] += CompareRoutes(source, turn, background) != "";
                  });
        EXPECT_GT(differences[int(AlphaMode::Opaque)], 0) << setting.Name();
        EXPECT_GT(differences[int(AlphaMode::Composite)], 0) << setting.Name();
        EXPECT_GT(differences[int(AlphaMode::Transparent)], 0) << setting.Name();
      },
      false);
}
