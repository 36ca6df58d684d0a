// The near-half decision for images of any layout (NearHalf.h, SettleValues in
// LayoutFastRoute.cpp): the colour P / A and alpha A / D of results keeping alpha, S / D / M
// of alpha laid over an opaque background, and S / D of grey and 16-bit images, on lists of
// pairs (enlargements) and of more cells (0.75, 0.3, 1/3). The fast route gives the reference
// route's samples at every vector level and thread count; the decision settles flagged
// values; without it the same pixels are recomputed to the same samples; and without both
// the decision and the recomputation the corpus comes out wrong.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>

#include "FastRoute.h"
#include "NearHalf.h"
#include "RouteHarness.h"
#include "ScaleImage.h"
#include "TestSupport.h"

using namespace TarnUtils;
using TestSupport::AtEachSetting;
using TestSupport::NearHalfGuard;
using TestSupport::RouteSetting;

namespace {

// Thirds (1.5, 0.75), seventeenths (1.7), fifths (2.5): shares whose sums of colours with odd
// differences end on halves; 0.3 and 1/3 reduce with lists of three to five cells.
const Extended Factors[] = {1.5L, 1.7L, 2.5L, 0.75L, 0.3L, 1 / 3.0L};

enum class Kind { Stripes, Checkerboard, TwoColours, OpaqueTwoColours, Random };

const struct {
  Kind kind;
  const char* name;
} Kinds[] = {{Kind::Stripes, "stripes"},
             {Kind::Checkerboard, "checkerboard"},
             {Kind::TwoColours, "two colours"},
             {Kind::OpaqueTwoColours, "two opaque colours"},
             {Kind::Random, "random"}};

const BackgroundColour Transparent = TransparentBackground;
const BackgroundColour Opaque{30, 140, 250};

// Each layout with the backgrounds that put it in each mode: results keeping alpha (P / A and
// A / D) on the transparent background, alpha laid over the opaque one (S / D / M), and the
// layouts without alpha (S / D). `settles` says where the decision serves the mode: every
// list (S / D), lists longer than pairs (P / A, A / D and S / D / M, whose values on pairs go
// to the reference's own sums straight), or none (S / D / M at 16 bits, beyond the values
// the decision takes).
enum class Settles { Everywhere, LongerLists, Never };
const struct {
  TLayout layout;
  const BackgroundColour* background;
  const char* name;
  Settles settles;
} Modes[] = {{LayoutRGBA8, &Transparent, "RGBA8 keeping alpha", Settles::LongerLists},
             {LayoutGA8, &Transparent, "GA8 keeping alpha", Settles::LongerLists},
             {LayoutRGBA16, &Transparent, "RGBA16 keeping alpha", Settles::LongerLists},
             {LayoutRGBA8, &Opaque, "RGBA8 over opaque", Settles::LongerLists},
             {LayoutGA8, &Opaque, "GA8 over opaque", Settles::LongerLists},
             {LayoutRGBA16, &Opaque, "RGBA16 over opaque", Settles::Never},
             {LayoutRGB16, &Opaque, "RGB16", Settles::Everywhere},
             {LayoutG8, &Opaque, "G8", Settles::Everywhere}};

// Two pixels whose colour samples differ by odd amounts and whose alphas are M and a partial
// M / 2 + 1 (so that P / A is not whole), laid out as stripes one or two pixels wide, a
// checkerboard, or picked at random; the same two colours both of alpha M picked at random
// (over an opaque background their averages land on halves where the second colour has half
// the weight); or random samples.
void MakeImage(TBitmap& image, const TLayout& layout, Kind kind, std::int32_t width,
               std::int32_t height, std::uint32_t seed) {
  std::mt19937 random(seed);
  const std::uint32_t m = layout.MaxSample();
  const std::uint32_t low = random() % (m / 3), odd = 2 * (random() % (m / 4)) + 1;
  const std::int32_t cell = 1 + std::int32_t(seed % 2);
  TestSupport::FillImage(
      image, layout, width, height,
      [&](std::int32_t x, std::int32_t y, bool alpha, std::uint32_t) -> std::uint32_t {
        bool first = false;
        switch (kind) {
          case Kind::Stripes:
            first = (x / cell) % 2 != 0;
            break;
          case Kind::Checkerboard:
            first = (x / cell + y / cell) % 2 != 0;
            break;
          case Kind::TwoColours:
          case Kind::OpaqueTwoColours:
            first = random() % 2 != 0;
            break;
          case Kind::Random:
            return random() % (m + 1);
        }
        if (alpha) return first || kind == Kind::OpaqueTwoColours ? m : m / 2 + 1;
        return first ? low : low + odd;
      });
}

std::string Compare(const TBitmap& source, Extended x, Extended y, const BackgroundColour& bg) {
  TBitmap fast, reference;
  ScaleImage(source, fast, x, y, bg);
  ScaleImageReference(source, reference, x, y, bg);
  return TestSupport::FirstDifference(fast, reference);
}

std::string Describe(const char* mode, const char* kind, Extended x, Extended y) {
  std::ostringstream text;
  text.precision(19);
  text << mode << ", " << kind << ", factors (" << x << ", " << y << ")";
  return text.str();
}

// Calls check(description, source, background, x, y) for every mode, image kind and pair of
// factors, on images of 29 x 23 pixels (rows enough for three threads).
template <typename Check>
void ForCorpus(Check check) {
  std::uint32_t seed = 21;
  for (const auto& mode : Modes)
    for (const auto& kind : Kinds) {
      TBitmap source;
      MakeImage(source, mode.layout, kind.kind, 29, 23, seed++);
      for (const Extended x : Factors)
        for (const Extended y : Factors)
          check(Describe(mode.name, kind.name, x, y), source, *mode.background, x, y);
    }
}

}  // namespace

TEST(LayoutNearHalves, FastRouteGivesTheReferenceSamplesAtEverySetting) {
  AtEachSetting([](const RouteSetting& setting) {
    ForCorpus([&](const std::string& what, const TBitmap& source, const BackgroundColour& bg,
                  Extended x, Extended y) {
      EXPECT_EQ(Compare(source, x, y, bg), "") << what << ", " << setting.Name();
    });
  });
}

// The decision does the work where it serves: flagged pixels are settled at each factor, in
// each mode where it serves (on images of two colours, partly transparent and opaque, and a random
// one together); without it the same flagged pixels are all recomputed (the flagged set does not
// depend on the decision), to the same samples.
TEST(LayoutNearHalves, SettlesFlaggedValuesAndGivesTheSameSamplesWithoutIt) {
  const RouteSettingsGuard restore;
  std::uint32_t seed = 3;
  for (const auto& mode : Modes)
    for (const Extended f : {1.5L, 1.7L, 2.5L, 0.75L, 0.3L}) {
      std::int64_t settledAll = 0, flaggedAll = 0;
      for (const auto& [kind, name] : Kinds) {
        if (kind == Kind::Stripes || kind == Kind::Checkerboard) continue;
        const std::string what = Describe(mode.name, name, f, f);
        TBitmap source, settledResult, recomputedResult;
        MakeImage(source, mode.layout, kind, 120, 90, seed++);
        ResetRecomputedCount();
        ResetSettledCount();
        ScaleImage(source, settledResult, f, f, *mode.background);
        const std::int64_t recomputed = ReadRecomputedCount().Recomputed;
        const std::int64_t settled = ReadSettledCount();
        settledAll += settled;
        flaggedAll += recomputed + settled;
        {
          const NearHalfGuard off(false);
          ResetRecomputedCount();
          ResetSettledCount();
          ScaleImage(source, recomputedResult, f, f, *mode.background);
          EXPECT_EQ(ReadSettledCount(), 0) << what;
          EXPECT_EQ(ReadRecomputedCount().Recomputed, recomputed + settled) << what;
        }
        EXPECT_EQ(TestSupport::FirstDifference(settledResult, recomputedResult), "") << what;
      }
      std::ostringstream what;
      what.precision(19);
      what << mode.name << ", factor " << f;
      EXPECT_GT(flaggedAll, 0) << what.str();
      // Enlargements by these factors make lists of one or two cells in both axes.
      const bool pairs = f > 1;
      if (mode.settles == Settles::Everywhere || (mode.settles == Settles::LongerLists && !pairs))
        EXPECT_GT(settledAll, 0) << what.str();
      else
        EXPECT_EQ(settledAll, 0) << what.str();
    }
}

// Without the decision and the reference route (flagged values keep their fast samples) the
// corpus differs from the reference in every mode: it reaches values the fast sums cannot
// round alone.
TEST(LayoutNearHalves, WithoutSettlingOrRecomputingTheCorpusComesOutWrong) {
  AtEachSetting(
      [](const RouteSetting& setting) {
        std::uint32_t seed = 21;
        for (const auto& mode : Modes) {
          int differences = 0;
          for (const auto& kind : Kinds) {
            TBitmap source;
            MakeImage(source, mode.layout, kind.kind, 29, 23, seed++);
            for (const Extended x : Factors)
              for (const Extended y : Factors)
                differences += Compare(source, x, y, *mode.background) != "";
          }
          EXPECT_GT(differences, 0) << mode.name << ", " << setting.Name();
        }
      },
      false);
}
