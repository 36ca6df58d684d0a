// Scaling images of any layout by exact plans, whose sums the fast route forms in integers,
// against the reference route byte for byte: the extreme samples (every sample M, alpha 1
// under colour M, small alphas whose colour quotients end on halves), every width from 1 to
// 17 (rows shorter and longer than any vector), and divisors that are powers of two and that
// are not, in 32-bit and 64-bit sums.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <sstream>
#include <string>

#include "Background.h"
#include "Bitmap.h"
#include "FastRoute.h"
#include "PixelValues.h"
#include "RouteHarness.h"
#include "ScaleImage.h"
#include "TestSupport.h"

using namespace TarnUtils;
using TestSupport::AllLayouts;
using TestSupport::AtEachSetting;
using TestSupport::CorpusBackgrounds;
using TestSupport::RouteSetting;

namespace {

// Exact plans: whole reductions (divisor 4, 16, 64: 64-bit sums for 16-bit alpha), an
// enlargement (lists of one or two cells of weight 1/2), mixtures, and divisors that are not
// powers of two (1/3 and 0.4, whose weights 1, 1, 1/2 give the divisor 25/4).
const struct {
  long double x, y;
} Factors[] = {{0.5L, 0.5L}, {0.25L, 0.25L},   {0.125L, 0.125L}, {2, 2},
               {2, 0.5L},    {1 / 3.0L, 0.5L}, {0.4L, 0.4L}};

// A sample of channel k (alpha when `alpha`) of pixel (x, y) of a layout whose largest sample
// is m.
using SampleRule =
    std::function<std::uint32_t(std::int32_t x, std::int32_t y, bool alpha, std::uint32_t m)>;

std::string Describe(const TLayout& layout, const char* background, long double x, long double y,
                     std::int32_t width, std::int32_t height, const RouteSetting& setting) {
  std::ostringstream text;
  text << LayoutText(layout) << " over " << background << ", scale (" << double(x) << ", "
       << double(y) << "), " << width << " x " << height << ", " << setting.Name();
  return text.str();
}

// Scales `source` by every factor over every background at each route setting and expects
// the reference's bytes.
void ExpectReferenceBytes(const TBitmap& source, const std::string& image) {
  AtEachSetting([&](const RouteSetting& setting) {
    for (const auto& background : CorpusBackgrounds)
      for (const auto& factor : Factors) {
        TBitmap fast, reference;
        ScaleImage(source, fast, factor.x, factor.y, background.colour);
        ScaleImageReference(source, reference, factor.x, factor.y, background.colour);
        EXPECT_EQ(TestSupport::FirstDifference(fast, reference), "")
            << image << ": "
            << Describe(source.Layout(), background.name, factor.x, factor.y, source.Width(),
                        source.Height(), setting);
      }
  });
}

const struct {
  const char* name;
  SampleRule rule;
} ExtremeImages[] = {
    {"every sample M", [](std::int32_t, std::int32_t, bool, std::uint32_t m) { return m; }},
    // P / A = M exactly, from the smallest alpha.
    {"alpha 1 under colour M",
     [](std::int32_t, std::int32_t, bool alpha, std::uint32_t m) { return alpha ? 1u : m; }},
    // Alphas 1 to 3 under colours M and M - 1: P / A ends on halves (M - 1/2) and thirds.
    {"small alphas",
     [](std::int32_t x, std::int32_t y, bool alpha, std::uint32_t m) {
       return alpha ? std::uint32_t(1 + (x + 2 * y) % 3) : m - std::uint32_t((x + y) % 2);
     }},
    // Opaque colour 0 beside transparent colour M: the colour of transparent pixels never
    // shows, the averages of opaque ones end on halves of M.
    {"opaque 0 beside transparent M",
     [](std::int32_t x, std::int32_t y, bool, std::uint32_t m) { return (x + y) % 2 ? m : 0u; }},
    {"alternating 0 and M by column", [](std::int32_t x, std::int32_t, bool alpha,
                                         std::uint32_t m) { return alpha ? m : (x % 2 ? m : 0u); }},
};

TEST(LayoutIntegerScale, ExtremeSamplesMatchTheReference) {
  for (const TLayout& layout : AllLayouts)
    for (const auto& kind : ExtremeImages) {
      TBitmap source;
      TestSupport::FillImage(source, layout, 13, 9, kind.rule);
      ExpectReferenceBytes(source, kind.name);
    }
}

// Rows of every width from 1 to 17 pixels (and images of one pixel), random samples: the
// vector loops' remainders and the background beyond the right edge.
TEST(LayoutIntegerScale, EveryWidthFromOneToSeventeenMatchesTheReference) {
  std::mt19937 random(20261217);
  for (const TLayout& layout : AllLayouts)
    for (std::int32_t width = 1; width <= 17; ++width)
      for (const std::int32_t height : {1, 3}) {
        TBitmap source;
        TestSupport::FillImage(source, layout, width, height,
                               [&](std::int32_t, std::int32_t, bool, std::uint32_t m) {
                                 return std::uint32_t(random() % (m + 1));
                               });
        ExpectReferenceBytes(source, "random");
      }
}

// Exact plans decide every value themselves: nothing is recomputed, with or without the
// recomputation switch, and the bytes are the reference's either way. (8-bit RGB over an
// opaque background takes the 8-bit RGB route, whose exact plans need a divisor that is a
// power of two; it is left out here.)
TEST(LayoutIntegerScale, ExactPlansRecomputeNothing) {
  for (const bool recompute : {true, false})
    for (const TLayout& layout : AllLayouts) {
      TBitmap source;
      TestSupport::MakeCorpusImage(source, layout, TestSupport::CorpusKind::Ties, 40, 24, 7);
      AtEachSetting(
          [&](const RouteSetting& setting) {
            for (const auto& background : CorpusBackgrounds)
              for (const auto& factor : Factors) {
                if (MakeValueMap(layout, background.colour).PlainRgb8()) continue;
                TBitmap fast, reference;
                ResetRecomputedCount();
                ScaleImage(source, fast, factor.x, factor.y, background.colour);
                const RecomputedCount count = ReadRecomputedCount();
                ScaleImageReference(source, reference, factor.x, factor.y, background.colour);
                const std::string what = Describe(layout, background.name, factor.x, factor.y,
                                                  source.Width(), source.Height(), setting);
                EXPECT_EQ(count.Pixels, std::int64_t(fast.Width()) * fast.Height()) << what;
                EXPECT_EQ(count.Recomputed, 0) << what;
                EXPECT_EQ(TestSupport::FirstDifference(fast, reference), "") << what;
              }
          },
          recompute);
    }
}

}  // namespace
