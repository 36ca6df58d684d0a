// The fast routes of scaling, shifting and rotation against their reference routes: every
// byte, on random and tie-heavy images, at every vector level and thread count, through one
// harness (RouteSettingsGuard, AtEachSetting, CompareRoutes).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "CpuFeatures.h"
#include "FastRoute.h"
#include "PixelValues.h"
#include "RotateImage.h"
#include "RouteHarness.h"
#include "ScaleImage.h"
#include "ShiftImage.h"
#include "TestSupport.h"

using namespace TarnUtils;
using TestSupport::AllLayouts;
using TestSupport::AtEachSetting;
using TestSupport::CorpusBackgrounds;
using TestSupport::MakeImage;
using TestSupport::MakeRandomImage;
using TestSupport::PixelAt;
using TestSupport::Rgb;
using TestSupport::RouteSetting;

namespace {

// Runs one operation by its fast and its reference route, with the amounts (factors, shifts,
// or angle and centre) and the background, and returns the first difference.
// The operations' overloads for any layout, as pointers.
using TwoAmountCall = void (*)(const TBitmap&, TBitmap&, Extended, Extended,
                               const BackgroundColour&);
using TurnCall = void (*)(const TBitmap&, TBitmap&, Extended, Extended, Extended,
                          const BackgroundColour&);

template <typename Fast, typename Reference, typename... Amounts>
std::string CompareRoutes(Fast fast, Reference reference, const TBitmap& source, const Rgb& bg,
                          Amounts... amounts) {
  TBitmap fastResult, referenceResult;
  fast(source, fastResult, amounts..., BackgroundColour{bg.R, bg.G, bg.B});
  reference(source, referenceResult, amounts..., BackgroundColour{bg.R, bg.G, bg.B});
  return TestSupport::FirstDifference(fastResult, referenceResult);
}

std::string CompareScale(const TBitmap& source, Extended x, Extended y, const Rgb& bg) {
  return CompareRoutes(TwoAmountCall(ScaleImage), TwoAmountCall(ScaleImageReference), source, bg, x,
                       y);
}
std::string CompareShift(const TBitmap& source, Extended x, Extended y, const Rgb& bg) {
  return CompareRoutes(TwoAmountCall(ShiftImage), TwoAmountCall(ShiftImageReference), source, bg, x,
                       y);
}

struct Turn {
  Extended angle, cx, cy;
};
std::string CompareTurn(const TBitmap& source, const Turn& turn, const Rgb& bg) {
  return CompareRoutes(TurnCall(RotateImage), TurnCall(RotateImageReference), source, bg,
                       turn.angle, turn.cx, turn.cy);
}

std::string Describe(const char* what, long double x, long double y) {
  std::ostringstream text;
  text.precision(21);
  text << what << " (" << x << ", " << y << ")";
  return text.str();
}

std::string Describe(const Turn& turn) {
  std::ostringstream out;
  out.precision(21);
  out << turn.angle << " about (" << turn.cx << ", " << turn.cy << ")";
  return out.str();
}

enum class Pattern { Random, TwoColours, Columns, Rows, Checkerboard };
constexpr struct {
  Pattern pattern;
  const char* name;
} AllPatterns[] = {{Pattern::Random, "random"},
                   {Pattern::TwoColours, "two colours"},
                   {Pattern::Columns, "columns"},
                   {Pattern::Rows, "rows"},
                   {Pattern::Checkerboard, "checkerboard"}};

// Two colours whose channels differ by odd amounts, so that equal shares of them sum to
// halves: the ties that decide a rounding only in the last bits.
void MakePattern(TBitmap& image, Pattern pattern, std::int32_t width, std::int32_t height,
                 std::uint32_t seed) {
  std::mt19937 random(seed);
  if (pattern == Pattern::Random) {
    MakeRandomImage(image, width, height, seed);
    return;
  }
  auto channel = [&] { return std::uint8_t(random() % 128); };
  const Rgb a{channel(), channel(), channel()};
  const Rgb b{std::uint8_t(a.R + 1 + 2 * (random() % 60)), std::uint8_t(a.G + 101),
              std::uint8_t(a.B + 2 * (random() % 64) + 1)};
  const int cell = 1 + int(random() % 2);
  MakeImage(image, width, height, [&](std::int32_t x, std::int32_t y) {
    switch (pattern) {
      case Pattern::TwoColours:
        return random() % 2 ? a : b;
      case Pattern::Columns:
        return (x / cell) % 2 ? a : b;
      case Pattern::Rows:
        return (y / cell) % 2 ? a : b;
      default:
        return (x / cell + y / cell) % 2 ? a : b;
    }
  });
}

struct Size {
  std::int32_t width, height;
};
constexpr Size CorpusSizes[] = {{1, 1}, {1, 9}, {7, 5}, {33, 18}};

// 0.5, 0.25, 1/3, 2, 1.5, 3 and their reciprocals, in both axes, and 1.7, whose weights are
// seventeenths of a cell, so that its values end on hundredths and many on halves.
const std::vector<Extended> TieFactors = {0.5L, 0.25L, 1 / 3.0L, 2, 1.5L, 3, 4, 2 / 3.0L, 1.7L};
// Halves and quarters of both signs, with and without whole steps, and fractions that are
// no binary number.
const std::vector<Extended> TieShifts = {0,      0.5L, -0.5L, 0.25L, -0.25L,  0.75L,
                                         -1.75L, 2.5L, 0.1L,  -0.3L, 1 / 3.0L};

// Calls check(description, source, x, y, bg) for every pattern, size and pair of amounts
// (with tallOnly, only for the sizes of more than 9 rows).
template <typename Check>
void ForTieCorpus(const std::vector<Extended>& amounts, bool tallOnly, Check check) {
  std::uint32_t seed = 1;
  for (const auto& [pattern, name] : AllPatterns)
    for (const Size& size : CorpusSizes) {
      if (tallOnly && size.height <= 9) continue;
      TBitmap source;
      MakePattern(source, pattern, size.width, size.height, seed++);
      const Rgb bg{std::uint8_t(seed * 37), std::uint8_t(seed * 91), std::uint8_t(seed * 13)};
      for (const Extended x : amounts)
        for (const Extended y : amounts) {
          std::ostringstream where;
          where << name << " " << size.width << " x " << size.height;
          check(where.str(), source, x, y, bg);
        }
    }
}

// Compares both routes of one operation (compare: CompareScale or CompareShift) on the tie
// corpus with every pair of `amounts`, at each setting.
template <typename Compare>
void ExpectSameBytesOnTieCorpus(Compare compare, const std::vector<Extended>& amounts,
                                const char* what) {
  AtEachSetting([&](const RouteSetting& setting) {
    ForTieCorpus(amounts, setting.Several(),
                 [&](const std::string& where, const TBitmap& source, Extended x, Extended y,
                     const Rgb& bg) {
                   EXPECT_EQ(compare(source, x, y, bg), "")
                       << where << ", " << Describe(what, x, y) << ", " << setting.Name();
                 });
  });
}

// Images on which the rotation's rounding ties are common: exact halves between two colours
// whose sum is odd, in stripes, checkerboards and a plain split.
void MakeTieImage(TBitmap& image, int kind, std::int32_t width, std::int32_t height) {
  MakeImage(image, width, height, [kind](std::int32_t x, std::int32_t y) {
    bool first = false;
    switch (kind) {
      case 0:
        first = x % 2 == 0;  // vertical stripes
        break;
      case 1:
        first = y % 2 == 0;  // horizontal stripes
        break;
      case 2:
        first = (x + y) % 2 == 0;  // checkerboard
        break;
      default:
        first = x < 9;  // two halves
        break;
    }
    return first ? Rgb{10, 200, 0} : Rgb{21, 55, 255};
  });
}

// Turns of the tie images whose footprints sit on grid lines or halve cells.
const Turn TieTurns[] = {
    {45, 9, 7},   {315, 9, 7},   {45, 9.5L, 7.5L},   {135, 0, 0},
    {30, 9, 6},   {60, 9.5L, 6}, {90, 0.25L, 0.75L}, {26.565051177077989L, 8, 8},
    {-45, 20, -3}};

}  // namespace

TEST(FastRoutes, ScaleMatchesTheReferenceOnTieHeavyImages) {
  ExpectSameBytesOnTieCorpus(CompareScale, TieFactors, "factors");
}

TEST(FastRoutes, ShiftMatchesTheReferenceOnTieHeavyImages) {
  ExpectSameBytesOnTieCorpus(CompareShift, TieShifts, "shift");
}

TEST(FastRoutes, MatchTheReferenceOnRandomImagesAndAmounts) {
  std::mt19937 random(2024);
  std::uniform_real_distribution<double> factor(0.04, 3.5), fraction(-1, 1);
  AtEachSetting([&](const RouteSetting& setting) {
    for (int trial = 0; trial < (setting.Several() ? 15 : 60); ++trial) {
      TBitmap source;
      const std::int32_t w = 1 + std::int32_t(random() % 70), h = 1 + std::int32_t(random() % 50);
      MakeRandomImage(source, w, h, random());
      const Rgb bg{std::uint8_t(random()), std::uint8_t(random()), std::uint8_t(random())};
      const Extended fx = factor(random), fy = factor(random);
      EXPECT_EQ(CompareScale(source, fx, fy, bg), "")
          << w << " x " << h << ", " << Describe("factors", fx, fy) << ", " << setting.Name();
      // Whole steps up to the size and a fraction; a fraction of 0 in either axis now and then.
      const Extended sx = Extended(std::int32_t(random() % std::uint32_t(w))) + fraction(random);
      const Extended sy = trial % 5 == 0 ? 0 : Extended(fraction(random)) * 3;
      EXPECT_EQ(CompareShift(source, sx, sy, bg), "")
          << w << " x " << h << ", " << Describe("shift", sx, sy) << ", " << setting.Name();
    }
  });
}

// A photo-sized region with large flat areas: a row longer than any vector, and the row
// split into blocks over threads.
TEST(FastRoutes, MatchTheReferenceOnWideImages) {
  TBitmap source;
  MakeImage(source, 1203, 37, [](std::int32_t x, std::int32_t y) {
    return Rgb{std::uint8_t(x / 7), std::uint8_t((x * y) % 251), std::uint8_t(x % 2 ? 10 : 11)};
  });
  // 1/16 and 1/32: whole-number reductions whose sums fit 16 and 32 bits.
  for (const Extended f : {0.5L, 0.3L, 1.7L, 0.25L, 0.0625L, 0.03125L})
    EXPECT_EQ(CompareScale(source, f, f, {1, 2, 3}), "") << Describe("factors", f, f);
  for (const Extended s : {0.5L, -0.25L, 0.3L})
    EXPECT_EQ(CompareShift(source, s, s / 2, {1, 2, 3}), "") << Describe("shift", s, s / 2);
}

// Without the recomputation of flagged values the fast values alone differ from the
// reference on ties, for each operation: the error bound and the recomputation are what make
// the routes agree.
TEST(FastRoutes, WithoutRecomputingTiesComeOutWrong) {
  AtEachSetting(
      [](const RouteSetting& setting) {
        int scaleDifferences = 0, shiftDifferences = 0, turnDifferences = 0;
        ForTieCorpus(
            TieFactors, setting.Several(),
            [&](const std::string&, const TBitmap& source, Extended x, Extended y, const Rgb& bg) {
              scaleDifferences += CompareScale(source, x, y, bg) != "";
            });
        ForTieCorpus(
            TieShifts, setting.Several(),
            [&](const std::string&, const TBitmap& source, Extended x, Extended y, const Rgb& bg) {
              shiftDifferences += CompareShift(source, x, y, bg) != "";
            });
        for (int kind = 0; kind < 4; ++kind) {
          TBitmap source;
          MakeTieImage(source, kind, 18, 14);
          for (const Turn& turn :
               {Turn{45, 9, 7}, Turn{315, 9, 7}, Turn{135, 0, 0}, Turn{45, 500, 350}})
            turnDifferences += CompareTurn(source, turn, {3, 4, 5}) != "";
        }
        EXPECT_GT(scaleDifferences, 0) << setting.Name();
        EXPECT_GT(shiftDifferences, 0) << setting.Name();
        EXPECT_GT(turnDifferences, 0) << setting.Name();
      },
      false);
  // And with the recomputation back on, the same runs agree.
  TBitmap source;
  MakeTieImage(source, 0, 18, 14);
  for (const Turn& turn : {Turn{45, 9, 7}, Turn{315, 9, 7}, Turn{135, 0, 0}, Turn{45, 500, 350}})
    EXPECT_EQ(CompareTurn(source, turn, {3, 4, 5}), "") << Describe(turn);
}

// Plans whose weights all have few binary places are computed exactly: no pixel is
// recomputed, although many sums of such plans end on a half. Others recompute their ties.
TEST(FastRoutes, ExactPlansRecomputeNothing) {
  const RouteSettingsGuard restore;
  TBitmap source, target;
  MakeRandomImage(source, 40, 30, 5);
  const struct {
    bool scale;
    Extended x, y;
    bool exact;
  } cases[] = {{true, 0.5L, 0.5L, true},  {true, 0.25L, 2, true},     {true, 4, 0.5L, true},
               {true, 1.5L, 1.5L, false}, {false, 0.5L, 0.25L, true}, {false, -0.75L, 0, true},
               {false, 0, 2.5L, true},    {false, 0.1L, 0.1L, false}, {false, 0.1L, 0, false}};
  for (const auto& c : cases) {
    ResetRecomputedCount();
    if (c.scale)
      ScaleImage(source, target, c.x, c.y, 1, 2, 3);
    else
      ShiftImage(source, target, c.x, c.y, 1, 2, 3);
    const RecomputedCount count = ReadRecomputedCount();
    const std::string what = Describe(c.scale ? "scale" : "shift", c.x, c.y);
    EXPECT_GT(count.Pixels, target.Width() * target.Height() / 2) << what;
    if (c.exact)
      EXPECT_EQ(count.Recomputed, 0) << what;
    else
      EXPECT_GT(count.Recomputed, 0) << what;
  }
}

TEST(CpuFeatures, BaselineCanBeForced) {
  const RouteSettingsGuard restore;
  EXPECT_TRUE(DetectedCpuFeatures().Sse2) << "every x86-64 processor has SSE2";
  ForceBaselineSimd(true);
  EXPECT_EQ(ActiveSimdLevel(), SimdLevel::Sse2);
  EXPECT_EQ(&ActiveKernels(), &Sse2::Kernels());
  ForceBaselineSimd(false);
  const SimdLevel best = DetectedCpuFeatures().Avx2 ? SimdLevel::Avx2 : SimdLevel::Sse2;
  EXPECT_EQ(ActiveSimdLevel(), best);
  EXPECT_EQ(&ActiveKernels(), best == SimdLevel::Avx2 ? &Avx2::Kernels() : &Sse2::Kernels());
}

// The rotation: the reference route defines every byte, and RotateImage's fast route must
// give exactly those bytes for every angle, centre, image and thread count, recomputing
// whatever its bound flags.

TEST(RotationRoutes, SameBytesOnRandomImagesAnglesAndCentres) {
  AtEachSetting([](const RouteSetting& setting) {
    std::mt19937_64 random(1414);
    std::uniform_real_distribution<double> unit(0, 1);
    for (int run = 0; run < (setting.Several() ? 14 : 40); ++run) {
      const std::int32_t w = 1 + std::int32_t(random() % 60), h = 1 + std::int32_t(random() % 45);
      TBitmap source;
      MakeRandomImage(source, w, h, std::uint32_t(run));
      // Centres inside, near and far outside the image; angles of every size and sign.
      const Extended spread = run % 4 == 3 ? 1e4L : run % 4 == 2 ? 300 : 1.5L;
      const Turn turn{Extended(720 * unit(random) - 360) * (run % 5 == 4 ? 1e3L : 1),
                      Extended(w) * (spread * Extended(unit(random)) - (spread - 1) / 2),
                      Extended(h) * (spread * Extended(unit(random)) - (spread - 1) / 2)};
      const Rgb background{std::uint8_t(random()), std::uint8_t(random()), std::uint8_t(random())};
      EXPECT_EQ(CompareTurn(source, turn, background), "")
          << Describe(turn) << ", " << setting.Name();
    }
  });
}

TEST(RotationRoutes, SameBytesAtFortyFiveDegreesAboutTheMiddle) {
  // Diagonal pixels' footprints are centred on a vertical grid line here: left and right
  // halves of equal area, so exact ties wherever the two columns agree.
  TBitmap source;
  MakeRandomImage(source, 1000, 700, 45);
  ResetRecomputedCount();
  EXPECT_EQ(CompareTurn(source, {45, 500, 350}, {0, 0, 0}), "");
  EXPECT_GT(ReadRecomputedCount().Recomputed, 0);
}

TEST(RotationRoutes, SameBytesOnThinImagesAndAtTheLastRowAndColumn) {
  // The fast route sums cells well inside the source differently from cells near its edges
  // and in its last row: images one or two pixels thin, and turns whose footprints sweep the
  // last row and column, with a background unlike any pixel.
  const std::pair<std::int32_t, std::int32_t> sizes[] = {{1, 1}, {1, 9}, {9, 1}, {2, 2},
                                                         {2, 7}, {7, 2}, {5, 3}, {16, 11}};
  AtEachSetting([&](const RouteSetting& setting) {
    for (const auto& [w, h] : sizes) {
      TBitmap source;
      MakeRandomImage(source, w, h, std::uint32_t(w * 100 + h));
      for (const Turn& turn : {Turn{30, Extended(w) / 2, Extended(h) / 2}, Turn{200.5L, 0.3L, 0.7L},
                               Turn{47, Extended(w) - 0.2L, Extended(h) - 0.4L}})
        EXPECT_EQ(CompareTurn(source, turn, {255, 0, 128}), "")
            << w << " x " << h << " by " << Describe(turn) << ", " << setting.Name();
    }
  });
}

TEST(RotationRoutes, SameBytesOnTieHeavyImages) {
  AtEachSetting([](const RouteSetting& setting) {
    for (int kind = 0; kind < 4; ++kind) {
      TBitmap source;
      MakeTieImage(source, kind, 18, 14);
      for (const Turn& turn : TieTurns)
        EXPECT_EQ(CompareTurn(source, turn, {3, 4, 5}), "")
            << Describe(turn) << " kind " << kind << ", " << setting.Name();
    }
  });
}

TEST(RotationRoutes, SameBytesAFewUlpsFromQuarterTurns) {
  TBitmap source;
  MakeRandomImage(source, 23, 17, 90);
  AtEachSetting([&](const RouteSetting& setting) {
    for (int q = 0; q <= 4; ++q) {
      const Extended quarter = 90 * q;
      // One to four units in the last place either side, tilts just too large to be taken as
      // axis-aligned, and small tilts where the kernel divides by a small sine or cosine.
      std::vector<Extended> angles{quarter - 1e-7L, quarter + 1e-4L, quarter - 0.01L,
                                   quarter + 0.3L};
      Extended below = quarter, above = quarter;
      for (int ulps = 1; ulps <= 4; ++ulps) {
        below = nextafterl(below, -1);
        above = nextafterl(above, 1000);
        angles.push_back(below);
        angles.push_back(above);
      }
      for (const Extended angle : angles) {
        if (angle < 0) continue;
        for (const auto& [cx, cy] : {std::pair<Extended, Extended>{11.5L, 8.5L}, {0.3L, 16.9L}}) {
          const Turn turn{angle, cx, cy};
          EXPECT_EQ(CompareTurn(source, turn, {9, 9, 9}), "")
              << Describe(turn) << ", " << setting.Name();
        }
      }
    }
  });
}

TEST(RotationRoutes, QuarterTurnAboutAQuarterPixelCentreRoundsExactHalvesUp) {
  // Turned by 90 degrees about (0.25, 0.75), every output pixel takes exactly half of two
  // source pixels (or of one and the black background): exact ties, all rounded up.
  TBitmap source, turned;
  MakeImage(source, 3, 2, [](std::int32_t x, std::int32_t y) {
    const int reds[2][3] = {{10, 21, 30}, {41, 50, 61}};
    return Rgb{std::uint8_t(reds[y][x]), 0, 0};
  });
  const std::vector<std::vector<int>> expected{{21, 5}, {46, 16}, {56, 26}, {31, 15}};
  for (const bool reference : {false, true}) {
    if (reference)
      RotateImageReference(source, turned, 90, 0.25L, 0.75L, 0, 0, 0);
    else
      RotateImage(source, turned, 90, 0.25L, 0.75L, 0, 0, 0);
    std::vector<std::vector<int>> reds(std::size_t(turned.Height()));
    for (std::int32_t y = 0; y < turned.Height(); ++y)
      for (std::int32_t x = 0; x < turned.Width(); ++x) {
        reds[std::size_t(y)].push_back(PixelAt(turned, x, y).R);
        EXPECT_EQ(PixelAt(turned, x, y).G, 0);
      }
    EXPECT_EQ(reds, expected) << (reference ? "reference route" : "RotateImage");
  }
}

TEST(RotationRoutes, FastRouteSettlesNearlyEveryPixel) {
  // The bound is narrow enough to be of use: at the benchmark's angles only a small share
  // of pixels is recomputed.
  TBitmap source;
  MakeRandomImage(source, 200, 150, 7);
  for (const Extended angle : {30.0L, 45.0L, 89.0L, 200.5L}) {
    TBitmap target;
    ResetRecomputedCount();
    RotateImage(source, target, angle, 100, 75, 0, 0, 0);
    const RecomputedCount count = ReadRecomputedCount();
    const std::int64_t settled = count.Pixels - count.Recomputed;
    EXPECT_GT(settled, 30000) << double(angle);
    EXPECT_LT(count.Recomputed * 20, settled) << double(angle);
  }
}

// Images of any layout: the fast routes for grey, alpha and 16-bit images and for backgrounds
// that are not opaque, against the reference routes, sample for sample.
namespace {

// An image of `layout` whose sample k of pixel (x, y) is sample(x, y, k).
template <typename Sample>
void MakeLayoutImage(TBitmap& image, const TLayout& layout, std::int32_t width, std::int32_t height,
                     Sample sample) {
  image.DiscardPixels();
  image.SetLayout(layout);
  image.SetSize(width, height);
  for (std::int32_t y = 0; y < height; ++y)
    for (std::int32_t x = 0; x < width; ++x)
      for (int k = 0; k < layout.Channels; ++k)
        StoreSample(image.ScanLine(y) + layout.PixelBytes() * std::size_t(x), k, layout.Bits,
                    sample(x, y, k));
}

// The first pixel where two images of any layout differ, or "".
std::string LayoutDifference(const TBitmap& a, const TBitmap& b) {
  if (!(a.Layout() == b.Layout())) return "layouts differ";
  if (a.Width() != b.Width() || a.Height() != b.Height()) return "sizes differ";
  const TLayout layout = a.Layout();
  for (std::int32_t y = 0; y < a.Height(); ++y)
    for (std::int32_t x = 0; x < a.Width(); ++x)
      for (int k = 0; k < layout.Channels; ++k) {
        const std::size_t at = layout.PixelBytes() * std::size_t(x);
        const std::uint32_t p = SampleAt(a.ScanLine(y) + at, k, layout.Bits);
        const std::uint32_t q = SampleAt(b.ScanLine(y) + at, k, layout.Bits);
        if (p != q)
          return "pixel " + std::to_string(x) + ", " + std::to_string(y) + " sample " +
                 std::to_string(k) + ": " + std::to_string(p) + " against " + std::to_string(q);
      }
  return "";
}

std::string CompareLayoutRoutes(bool scale, const TBitmap& source, Extended x, Extended y,
                                const BackgroundColour& background) {
  TBitmap fast, reference;
  if (scale) {
    ScaleImage(source, fast, x, y, background);
    ScaleImageReference(source, reference, x, y, background);
  } else {
    ShiftImage(source, fast, x, y, background);
    ShiftImageReference(source, reference, x, y, background);
  }
  return LayoutDifference(fast, reference);
}

const std::pair<Extended, Extended> LayoutFactors[] = {
    {0.5L, 0.5L}, {1 / 3.0L, 1 / 3.0L}, {0.75L, 0.75L}, {1.7L, 1.7L},
    {2.5L, 2.5L}, {0.37L, 1.3L},        {0.25L, 2},     {1.5L, 0.5L}};
const std::pair<Extended, Extended> LayoutShifts[] = {
    {0.5L, 0.25L}, {-0.75L, 0}, {0, 1.5L}, {0.3L, -0.6L}, {-2.25L, -0.5L}, {0.1L, 0}, {0, -0.7L}};

// Random samples, or samples from {0, 1, 2, M - 1, M} with alpha opaque or transparent: the
// values whose averages land on halves most often.
void MakeLayoutCorpusImage(TBitmap& image, const TLayout& layout, bool ties, std::int32_t width,
                           std::int32_t height, std::uint32_t seed) {
  std::mt19937 random(seed);
  const std::uint32_t m = layout.MaxSample();
  const std::uint32_t few[5] = {0, 1, 2, m - 1, m};
  MakeLayoutImage(image, layout, width, height, [&](std::int32_t, std::int32_t, int k) {
    const bool alpha = layout.HasAlpha() && k == layout.Channels - 1;
    if (!ties) return std::uint32_t(random() % (m + 1));
    if (alpha) return random() % 3 ? m : 0;
    return few[random() % 5];
  });
}

// Calls check(description, source, background) for every layout, background and image kind
// (with tallOnly, only for the larger image).
template <typename Check>
void ForLayoutCorpus(bool tallOnly, Check check) {
  std::uint32_t seed = 11;
  for (const TLayout& layout : AllLayouts)
    for (const bool ties : {false, true})
      for (const Size& size : {Size{7, 5}, Size{29, 19}}) {
        ++seed;
        if (tallOnly && size.height < 10) continue;
        TBitmap source;
        MakeLayoutCorpusImage(source, layout, ties, size.width, size.height, seed);
        for (const auto& [background, name] : CorpusBackgrounds) {
          const std::string where = LayoutText(layout) + (ties ? " ties " : " random ") +
                                    std::to_string(size.width) + " x " +
                                    std::to_string(size.height) + ", " + name;
          check(where, source, background);
        }
      }
}

// How many comparisons of the corpus differ, for the scaling and the shift, at one setting;
// with expectSame every difference is reported as a failure.
std::pair<int, int> LayoutCorpusDifferences(const RouteSetting& setting, bool expectSame) {
  int differences[2] = {0, 0};  // scaling, shift
  ForLayoutCorpus(setting.Several(), [&](const std::string& where, const TBitmap& source,
                                         const BackgroundColour& background) {
    for (const bool scale : {true, false})
      for (const auto& [x, y] :
           scale ? std::span<const std::pair<Extended, Extended>>(LayoutFactors)
                 : std::span<const std::pair<Extended, Extended>>(LayoutShifts)) {
        const std::string difference = CompareLayoutRoutes(scale, source, x, y, background);
        differences[scale ? 0 : 1] += difference != "";
        if (expectSame) {
          EXPECT_EQ(difference, "") << where << ", " << Describe(scale ? "factors" : "shift", x, y)
                                    << ", " << setting.Name();
        }
      }
  });
  return {differences[0], differences[1]};
}

}  // namespace

TEST(LayoutFastRoutes, MatchTheReferenceOnEveryLayoutAndBackground) {
  AtEachSetting([](const RouteSetting& setting) { LayoutCorpusDifferences(setting, true); });
}

// Without the recomputation the fast values of ties come out wrong for both operations.
TEST(LayoutFastRoutes, WithoutRecomputingTiesComeOutWrong) {
  AtEachSetting(
      [](const RouteSetting& setting) {
        const auto [scale, shift] = LayoutCorpusDifferences(setting, false);
        EXPECT_GT(scale, 0) << setting.Name();
        EXPECT_GT(shift, 0) << setting.Name();
      },
      false);
}

// Random sizes, factors, shifts and backgrounds: lists of every length, images wider than their
// height and the background beyond the right and bottom edges.
TEST(LayoutFastRoutes, MatchTheReferenceOnRandomAmounts) {
  std::mt19937 random(77);
  std::uniform_real_distribution<double> factor(0.04, 3.5), fraction(-1, 1);
  AtEachSetting([&](const RouteSetting& setting) {
    for (int trial = 0; trial < (setting.Several() ? 8 : 30); ++trial) {
      const TLayout layout = AllLayouts[random() % std::size(AllLayouts)];
      const std::int32_t w = 1 + std::int32_t(random() % 60), h = 1 + std::int32_t(random() % 40);
      TBitmap source;
      MakeLayoutCorpusImage(source, layout, trial % 3 == 0, w, h, random());
      const BackgroundColour background{std::uint8_t(random()), std::uint8_t(random()),
                                        std::uint8_t(random()),
                                        std::uint8_t(trial % 2 ? 255 : random())};
      const std::string what = LayoutText(layout) + " " + std::to_string(w) + " x " +
                               std::to_string(h) + " alpha " + std::to_string(background.A) + ", " +
                               setting.Name();
      const Extended fx = factor(random), fy = factor(random);
      EXPECT_EQ(CompareLayoutRoutes(true, source, fx, fy, background), "")
          << what << ", " << Describe("factors", fx, fy);
      const Extended sx = Extended(std::int32_t(random() % std::uint32_t(w))) + fraction(random);
      const Extended sy = trial % 5 == 0 ? 0 : Extended(fraction(random)) * 3;
      EXPECT_EQ(CompareLayoutRoutes(false, source, sx, sy, background), "")
          << what << ", " << Describe("shift", sx, sy);
    }
  });
}

// Plans whose weights have few binary places decide their ties exactly: nothing recomputed in
// any layout, although a quarter of the averages at 0.5 end on a half. Other plans recompute
// their ties, and only those.
TEST(LayoutFastRoutes, ExactPlansRecomputeNothing) {
  const RouteSettingsGuard restore;
  const struct {
    bool scale;
    Extended x, y;
    bool exact;
  } cases[] = {{true, 0.5L, 0.5L, true},  {true, 1 / 3.0L, 0.5L, true}, {true, 0.25L, 2, true},
               {true, 1.7L, 1.7L, false}, {false, 0.5L, 0.25L, true},   {false, -0.75L, 0, true},
               {false, 0.1L, 0.3L, false}};
  for (const TLayout& layout : {LayoutG8, LayoutRGBA8, LayoutRGB16, LayoutRGBA16})
    for (const auto& [background, name] : CorpusBackgrounds) {
      TBitmap source, target;
      MakeLayoutCorpusImage(source, layout, true, 60, 40, 9);
      for (const auto& c : cases) {
        ResetRecomputedCount();
        if (c.scale)
          ScaleImage(source, target, c.x, c.y, background);
        else
          ShiftImage(source, target, c.x, c.y, background);
        const RecomputedCount count = ReadRecomputedCount();
        const std::string what = LayoutText(layout) + ", " + name + ", " +
                                 Describe(c.scale ? "scale" : "shift", c.x, c.y);
        EXPECT_GT(count.Pixels, target.Width() * target.Height() / 2) << what;
        if (c.exact)
          EXPECT_EQ(count.Recomputed, 0) << what;
        else
          EXPECT_GT(count.Recomputed, 0) << what;
        EXPECT_LT(count.Recomputed * 2, count.Pixels) << what;
      }
    }
}

// Rows longer than any block of work, shared out over threads, and lists that read the cached
// horizontal sums of several output rows.
TEST(LayoutFastRoutes, MatchTheReferenceOnWideImages) {
  AtEachSetting([](const RouteSetting& setting) {
    for (const TLayout& layout : {LayoutGA8, LayoutRGBA16, LayoutRGB16}) {
      TBitmap source;
      MakeLayoutCorpusImage(source, layout, false, 1203, 37, 5);
      for (const BackgroundColour& background :
           {TransparentBackground, BackgroundColour{1, 2, 3}, BackgroundColour{9, 9, 9, 100}}) {
        const std::string what =
            LayoutText(layout) + " alpha " + std::to_string(background.A) + ", " + setting.Name();
        for (const Extended f : {0.5L, 0.3L, 1.7L, 0.0625L})
          EXPECT_EQ(CompareLayoutRoutes(true, source, f, f, background), "")
              << what << ", " << Describe("factors", f, f);
        for (const Extended s : {0.5L, -0.25L, 0.3L})
          EXPECT_EQ(CompareLayoutRoutes(false, source, s, s / 2, background), "")
              << what << ", " << Describe("shift", s, s / 2);
      }
    }
  });
}
