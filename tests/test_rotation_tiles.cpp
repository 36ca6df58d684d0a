// The rotation's fast route walks the output in tiles and its kernel takes a run's pixels four
// at a time, in groups of one arrangement: neither may change a byte. Images whose sizes are
// not multiples of the tile or of four, images one pixel wide or high, and angles near and far
// from the quarter turns, at both vector levels and on several threads, against the reference
// route.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Background.h"
#include "CpuFeatures.h"
#include "FastRoute.h"
#include "NumericRules.h"
#include "PixelCoverage.h"
#include "RotateImage.h"
#include "RotationGeometry.h"
#include "TestSupport.h"

using namespace TarnUtils;

namespace {

// Vector level and thread count: the baseline and the best level on one thread, and the best
// level on two and three threads, which split the rows among them differently.
struct Setting {
  bool baseline;
  int threads;
};

std::vector<Setting> Settings() {
  std::vector<Setting> settings{{true, 1}};
  if (DetectedCpuFeatures().Avx2) settings.push_back({false, 1});
  settings.push_back({false, 2});
  settings.push_back({false, 3});
  return settings;
}

std::string Describe(const Setting& setting, std::int32_t w, std::int32_t h, long double angle) {
  std::ostringstream text;
  text << w << " x " << h << " by " << angle << " degrees, "
       << (setting.baseline ? "baseline" : SimdLevelName(ActiveSimdLevel())) << ", "
       << setting.threads << (setting.threads == 1 ? " thread" : " threads");
  return text.str();
}

// The first difference between the fast route and the reference route turning `source` by
// `angle` about (cx, cy) over a background unlike any of its pixels, or "" when they agree.
std::string CompareTurn(const TBitmap& source, Extended angle, Extended cx, Extended cy) {
  const BackgroundColour background{255, 0, 128};
  TBitmap fast, reference;
  RotateImage(source, fast, angle, cx, cy, background);
  RotateImageReference(source, reference, angle, cx, cy, background);
  return TestSupport::FirstDifference(fast, reference);
}

const long double Angles[] = {30, 45, 89, -89.9L, 0.01L, 179.99L};

// The first pixel of `turned` (source turned clockwise by `angle`, 0 <= angle < 360, about
// (cx, cy) over `bg`) that differs from the area-exact value computed on its own, without
// tiles or runs: the footprint's cells summed in slot order in extended precision, cells off
// the source with the background, or "" when every pixel agrees.
std::string FirstPixelNotAsComputedAlone(const TBitmap& source, const TBitmap& turned,
                                         Extended angle, Extended cx, Extended cy,
                                         const TestSupport::Rgb& bg) {
  const std::int32_t w = source.Width(), h = source.Height();
  const OutputFrame frame = RotatedFrame(w, h, cx, cy, angle);
  if (turned.Width() != frame.Width || turned.Height() != frame.Height) return "frame size";
  const Extended back = 360 - angle;
  const FootprintTrig trig = MakeFootprintTrig(FootprintTilt(back), w, h);
  const PointTurn turn = BackTurn(back, cx, cy, trig);
  for (std::int32_t row = 0; row < frame.Height; ++row)
    for (std::int32_t col = 0; col < frame.Width; ++col) {
      const std::int32_t x = frame.Left + col, y = frame.Top + row;
      const PlanePoint centre =
          trig.AxisAligned ? FootprintCentre(turn, x, y)
                           : RotatePoint(Extended(x) + 0.5L, Extended(y) + 0.5L, cx, cy, back);
      const CoverageList list = FootprintCoverage(centre.X, centre.Y, trig);
      TestSupport::Rgb expected = bg;
      if (!IsOutside(list)) {
        Extended r = 0, g = 0, b = 0;
        for (const CoverageEntry& e : list) {
          if (!(e.Weight > RoundingTolerance)) continue;
          const bool off = e.Row < 0 || e.Col < 0 || e.Row >= h || e.Col >= w;
          const TestSupport::Rgb p = off ? bg : TestSupport::PixelAt(source, e.Col, e.Row);
          r += Extended(p.R) * e.Weight;
          g += Extended(p.G) * e.Weight;
          b += Extended(p.B) * e.Weight;
        }
        expected = {ChannelByte(r), ChannelByte(g), ChannelByte(b)};
      }
      if (!(TestSupport::PixelAt(turned, col, row) == expected))
        return "pixel " + std::to_string(col) + ", " + std::to_string(row);
    }
  return "";
}

}  // namespace

// Sizes around the tile's 64 pixels and around multiples of four, thin and tiny images: the
// last partial tile, run and group of four are each somewhere among them.
TEST(RotationTiles, SameBytesAsTheReferenceForEverySizeAngleAndSetting) {
  const std::pair<std::int32_t, std::int32_t> sizes[] = {
      {1, 1}, {1, 70}, {70, 1}, {2, 9}, {13, 11}, {63, 65}, {65, 63}, {64, 64}, {130, 67}};
  const RouteSettingsGuard restore;
  for (const Setting& setting : Settings()) {
    RouteSettingsGuard::Apply(setting.baseline, true, setting.threads);
    for (const auto& [w, h] : sizes) {
      TBitmap source;
      TestSupport::MakeRandomImage(source, w, h, std::uint32_t(w * 1000 + h));
      for (const long double angle : Angles) {
        // About the middle, and about a point off the image's grid and off its middle.
        EXPECT_EQ(CompareTurn(source, angle, Extended(w) / 2, Extended(h) / 2), "")
            << Describe(setting, w, h, angle);
        EXPECT_EQ(CompareTurn(source, angle, Extended(w) * 0.3L + 0.17L, Extended(h) * 0.8L), "")
            << Describe(setting, w, h, angle) << ", off centre";
      }
    }
  }
}

// A larger image, so that each thread takes many tiles and many runs cross whole groups of
// four: every setting gives the reference route's bytes.
TEST(RotationTiles, ManyTilesOnEveryThreadGiveTheReferenceBytes) {
  TBitmap source;
  TestSupport::MakeRandomImage(source, 301, 203, 77);
  const BackgroundColour background{1, 2, 3};
  const RouteSettingsGuard restore;
  for (const long double angle : Angles) {
    TBitmap reference;
    RotateImageReference(source, reference, angle, 150.5L, 101, background);
    for (const Setting& setting : Settings()) {
      RouteSettingsGuard::Apply(setting.baseline, true, setting.threads);
      TBitmap turned;
      RotateImage(source, turned, angle, 150.5L, 101, background);
      EXPECT_EQ(TestSupport::FirstDifference(turned, reference), "")
          << Describe(setting, 301, 203, angle);
    }
  }
}

// Both routes share the walk over tiles, so that comparing them cannot show a tile left out
// or walked twice: here every pixel is computed on its own and compared, on frames of
// several tiles with partial ones at their ends.
TEST(RotationTiles, EveryPixelAsComputedOnItsOwn) {
  const TestSupport::Rgb bg{40, 200, 90};
  const RouteSettingsGuard restore;
  for (const auto& [w, h] : {std::pair<std::int32_t, std::int32_t>{130, 67}, {70, 1}}) {
    TBitmap source;
    TestSupport::MakeRandomImage(source, w, h, std::uint32_t(w + h));
    for (const long double angle : Angles) {
      const Extended clockwise = angle < 0 ? angle + 360 : angle;
      for (const bool reference : {false, true}) {
        TBitmap turned;
        if (reference)
          RotateImageReference(source, turned, clockwise, 60.3L, 33, bg.R, bg.G, bg.B);
        else
          RotateImage(source, turned, clockwise, 60.3L, 33, bg.R, bg.G, bg.B);
        EXPECT_EQ(FirstPixelNotAsComputedAlone(source, turned, clockwise, 60.3L, 33, bg), "")
            << w << " x " << h << " by " << angle << (reference ? ", reference" : ", fast");
      }
    }
  }
}
