// The near-half decision of scaling (NearHalf.h): flagged values settled from the reference's
// own weights give the reference's bytes at the factors whose values end on halves most
// often, in both axes and mixed, at every vector level and thread count, for RGB8 and for the
// opaque values of other layouts (grey, 16 bits); most flagged values are settled without the
// reference route, and without any recomputation the same images come out wrong.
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
using TestSupport::CorpusKind;
using TestSupport::MakeCorpusImage;
using TestSupport::MakeImage;
using TestSupport::MakeRandomImage;
using TestSupport::NearHalfGuard;
using TestSupport::Rgb;
using TestSupport::RouteSetting;

namespace {

// Weights in thirds (1.5, 0.75), seventeenths (1.7) and fifths (2.5): sums of such shares of
// colours with odd differences end on halves. 1/3 and 2/3 (values in ninths, never on a half
// alone) mixed with them: lists of one to three cells against pairs, and the double routes.
const Extended NearHalfFactors[] = {1.5L, 1.7L, 2.5L, 0.75L, 1 / 3.0L, 2 / 3.0L};

enum class Kind { Stripes, Checkerboard, TwoColours, Random };

struct Case {
  Kind kind;
  const char* name;
  std::int32_t width, height;
};
// Stripes one and two cells wide and a checkerboard of two colours whose channels differ by
// odd amounts (many exact ties), colours picked at random from two (ties and non-ties
// mixed), and random bytes; one image wider than a vector row block and taller than three
// threads' share.
const Case Cases[] = {{Kind::Stripes, "stripes", 29, 13},
                      {Kind::Checkerboard, "checkerboard", 17, 21},
                      {Kind::TwoColours, "two colours", 41, 11},
                      {Kind::Random, "random", 37, 19},
                      {Kind::TwoColours, "two colours, wide", 203, 31}};

void MakeCase(TBitmap& image, const Case& c, std::uint32_t seed) {
  if (c.kind == Kind::Random) {
    MakeRandomImage(image, c.width, c.height, seed);
    return;
  }
  std::mt19937 random(seed);
  const Rgb a{std::uint8_t(random() % 100), std::uint8_t(random() % 100),
              std::uint8_t(random() % 100)};
  const Rgb b{std::uint8_t(a.R + 1 + 2 * (random() % 70)), std::uint8_t(a.G + 77),
              std::uint8_t(a.B + 2 * (random() % 60) + 3)};
  const int cell = 1 + int(seed % 2);
  MakeImage(image, c.width, c.height, [&](std::int32_t x, std::int32_t y) {
    switch (c.kind) {
      case Kind::Stripes:
        return (x / cell) % 2 ? a : b;
      case Kind::Checkerboard:
        return (x / cell + y / cell) % 2 ? a : b;
      default:
        return random() % 2 ? a : b;
    }
  });
}

std::string Compare(const TBitmap& source, Extended x, Extended y, const BackgroundColour& bg) {
  TBitmap fast, reference;
  ScaleImage(source, fast, x, y, bg);
  ScaleImageReference(source, reference, x, y, bg);
  return TestSupport::FirstDifference(fast, reference);
}

// Grey and 16-bit images without alpha over an opaque background: opaque values summed from
// samples up to 255 and 65535.
const TLayout OpaqueLayouts[] = {LayoutG8, LayoutRGB16, LayoutG16};
const BackgroundColour OpaqueBackground{30, 140, 250};

std::string Describe(const Case& c, Extended x, Extended y) {
  std::ostringstream text;
  text.precision(19);
  text << c.name << " " << c.width << " x " << c.height << ", factors (" << x << ", " << y << ")";
  return text.str();
}

std::string Describe(const TLayout& layout, Extended x, Extended y) {
  std::ostringstream text;
  text.precision(19);
  text << int(layout.Channels) << " channels of " << int(layout.Bits) << " bits, factors (" << x
       << ", " << y << ")";
  return text.str();
}

// Calls check(case, source, x, y) for every case image and every pair of factors.
template <typename Check>
void ForCorpus(Check check) {
  std::uint32_t seed = 11;
  for (const Case& c : Cases) {
    TBitmap source;
    MakeCase(source, c, seed++);
    for (const Extended x : NearHalfFactors)
      for (const Extended y : NearHalfFactors) check(c, source, x, y);
  }
}

}  // namespace

TEST(ScaleNearHalves, FastRouteGivesTheReferenceBytesAtEverySetting) {
  AtEachSetting([](const RouteSetting& setting) {
    ForCorpus([&](const Case& c, const TBitmap& source, Extended x, Extended y) {
      EXPECT_EQ(Compare(source, x, y, BackgroundColour{5, 128, 251}), "")
          << Describe(c, x, y) << ", " << setting.Name();
    });
  });
}

// The decision is reached and does the work: with it, most flagged pixels are settled and
// few recomputed; without it, every one of the same flagged pixels is recomputed (the
// flagged set does not depend on the decision) and the bytes are the same.
TEST(ScaleNearHalves, SettlesMostFlaggedValuesWithoutTheReferenceRoute) {
  const RouteSettingsGuard restore;
  // Enlargements on an image of two colours, whose ties are nearly all settled; 0.75 (lists
  // of two and three cells) on random bytes: on two colours a good share of its ties lie
  // closer to the half than the reference's own rounding can tell, and those stay with the
  // reference route.
  const struct {
    Case image;
    Extended factor;
  } settings[] = {{{Kind::TwoColours, "two colours", 240, 160}, 1.5L},
                  {{Kind::TwoColours, "two colours", 240, 160}, 1.7L},
                  {{Kind::TwoColours, "two colours", 240, 160}, 2.5L},
                  {{Kind::Random, "random", 240, 160}, 0.75L}};
  for (const auto& [image, f] : settings) {
    TBitmap source;
    MakeCase(source, image, 3);
    const std::string what = Describe(image, f, f);
    TBitmap settledResult, recomputedResult;
    ResetRecomputedCount();
    ResetSettledCount();
    ScaleImage(source, settledResult, f, f, 0, 0, 0);
    const std::int64_t recomputed = ReadRecomputedCount().Recomputed;
    const std::int64_t settled = ReadSettledCount();
    const std::int64_t flagged = recomputed + settled;
    EXPECT_GT(flagged, settledResult.Width() * settledResult.Height() / 20) << what;
    EXPECT_LT(recomputed * 5, flagged) << what;
    {
      const NearHalfGuard off(false);
      ResetRecomputedCount();
      ResetSettledCount();
      ScaleImage(source, recomputedResult, f, f, 0, 0, 0);
      EXPECT_EQ(ReadSettledCount(), 0) << what;
      EXPECT_EQ(ReadRecomputedCount().Recomputed, flagged) << what;
    }
    EXPECT_EQ(TestSupport::FirstDifference(settledResult, recomputedResult), "") << what;
  }
}

// Without the decision and the reference route (flagged values keep their fast bytes) the
// corpus differs from the reference: the settled values were needed.
TEST(ScaleNearHalves, WithoutSettlingOrRecomputingTiesComeOutWrong) {
  AtEachSetting(
      [](const RouteSetting& setting) {
        int differences = 0;
        ForCorpus([&](const Case&, const TBitmap& source, Extended x, Extended y) {
          differences += Compare(source, x, y, BackgroundColour{5, 128, 251}) != "";
        });
        EXPECT_GT(differences, 0) << setting.Name();
      },
      false);
}

// Opaque values of other layouts: samples from {0, 1, 2, M - 1, M} (averages of these land on
// halves most often) and random samples, at the enlargements whose lists are pairs, in both
// axes and mixed with 0.75 and 1/3.
TEST(ScaleNearHalves, OpaqueLayoutsGiveTheReferenceSamplesAtEverySetting) {
  AtEachSetting([](const RouteSetting& setting) {
    std::uint32_t seed = 5;
    for (const TLayout& layout : OpaqueLayouts)
      for (const CorpusKind kind : {CorpusKind::Ties, CorpusKind::Random}) {
        TBitmap source;
        MakeCorpusImage(source, layout, kind, 31, 23, seed++);
        for (const Extended x : {1.5L, 1.7L, 2.5L})
          for (const Extended y : {1.5L, 1.7L, 2.5L, 0.75L, 1 / 3.0L})
            EXPECT_EQ(Compare(source, x, y, OpaqueBackground), "")
                << Describe(layout, x, y) << ", " << setting.Name();
      }
  });
}

// As for RGB8: most flagged pixels of the opaque layouts are settled, and without the
// decision the same pixels are recomputed, to the same samples.
TEST(ScaleNearHalves, OpaqueLayoutsSettleMostFlaggedValues) {
  const RouteSettingsGuard restore;
  for (const TLayout& layout : OpaqueLayouts)
    for (const Extended f : {1.5L, 1.7L, 2.5L}) {
      std::ostringstream what;
      what << Describe(layout, f, f);
      TBitmap source, settledResult, recomputedResult;
      MakeCorpusImage(source, layout, CorpusKind::Ties, 120, 80, 9);
      ResetRecomputedCount();
      ResetSettledCount();
      ScaleImage(source, settledResult, f, f, OpaqueBackground);
      const std::int64_t recomputed = ReadRecomputedCount().Recomputed;
      const std::int64_t flagged = recomputed + ReadSettledCount();
      EXPECT_GT(flagged, settledResult.Width() * settledResult.Height() / 20) << what.str();
      EXPECT_LT(recomputed * 5, flagged) << what.str();
      {
        const NearHalfGuard off(false);
        ResetRecomputedCount();
        ResetSettledCount();
        ScaleImage(source, recomputedResult, f, f, OpaqueBackground);
        EXPECT_EQ(ReadSettledCount(), 0) << what.str();
        EXPECT_EQ(ReadRecomputedCount().Recomputed, flagged) << what.str();
      }
      EXPECT_EQ(TestSupport::FirstDifference(settledResult, recomputedResult), "") << what.str();
    }
}
