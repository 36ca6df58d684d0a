// Area-weighted scaling: the coverage lists, exact averages and the size rules.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "NumericRules.h"
#include "Parallel.h"
#include "RowTables.h"
#include "ScaleImage.h"
#include "TestSupport.h"

using namespace TarnUtils;
using TestSupport::MakeImage;
using TestSupport::PixelAt;
using TestSupport::Rgb;

namespace {

// Checks the list cell by cell in order: its length first, then each index exactly and each weight
// to within 1e-15; a failed length check ends only this helper, not the calling test.
void ExpectCells(const SpanList& list, std::initializer_list<std::pair<int, double>> expected) {
  ASSERT_EQ(list.size(), expected.size());
  std::size_t i = 0;
  for (const auto& [index, weight] : expected) {
    EXPECT_EQ(list[i].Index, index) << "cell " << i;
    EXPECT_NEAR(double(list[i].Weight), weight, 1e-15) << "cell " << i;
    ++i;
  }
}

Rgb Grey(int v) {
  return Rgb{std::uint8_t(v), std::uint8_t(v), std::uint8_t(v)};
}

// The exact area average of one channel from the definition: the output pixel's
// rectangle [x kx, (x+1) kx) x [y ky, (y+1) ky) overlapped with every source cell,
// cells beyond the source taking the background.
long double ReferenceChannel(const TBitmap& source, long double kx, long double ky, int x, int y,
                             int channel, int background) {
  // Output pixel x covers the source interval from x kx to (x+1) kx, where kx is source length per
  // output pixel (the inverse of the scale factor). Each touched cell adds its value times its
  // overlap, and the sum is divided by the rectangle's area kx ky. For example, kx = 2 and x = 1
  // give the interval 2 to 4, so cells 2 and 3 each have overlap 1.
  const long double x0 = x * kx, x1 = (x + 1) * kx, y0 = y * ky, y1 = (y + 1) * ky;
  long double sum = 0;
  for (int row = int(std::floor(y0)); row < int(std::ceil(y1)); ++row) {
    const long double h = std::min<long double>(y1, row + 1) - std::max<long double>(y0, row);
    for (int col = int(std::floor(x0)); col < int(std::ceil(x1)); ++col) {
      const long double w = std::min<long double>(x1, col + 1) - std::max<long double>(x0, col);
      // Only the far edges are tested: x and y are never negative, so floor(x0) and floor(y0) are
      // never below zero.
      const bool inside = row < source.Height() && col < source.Width();
      // Byte `channel` of the pixel, three bytes per pixel; `background` must already be the value
      // meant for that same byte.
      const int value = inside ? source.ScanLine(row)[3 * col + channel] : background;
      sum += value * w * h;
    }
  }
  return sum / (kx * ky);
}

}  // namespace

// BuildSpans takes the source length per output pixel, then the output count. A weight is the
// overlap length, not a normalised share. For 2 to 3, k = 2/3: output 1 covers 2/3 to 4/3, so 1/3
// of cell 0 and 1/3 of cell 1.
TEST(BuildSpans, ListRuleExamples) {
  // Downscale by 2 over a width of 3: the second column reaches one cell past the source.
  auto half = BuildSpans(2, 2);
  ExpectCells(half[0], {{0, 1}, {1, 1}});
  ExpectCells(half[1], {{2, 1}, {3, 1}});
  // Upscale 2 -> 3: partial cells at both ends.
  auto up = BuildSpans(2.0L / 3, 3);
  ExpectCells(up[0], {{0, 2.0 / 3}});
  ExpectCells(up[1], {{0, 1.0 / 3}, {1, 1.0 / 3}});
  ExpectCells(up[2], {{1, 2.0 / 3}});
  // Factor 2 (k = 0.5): every output pixel lies inside one cell.
  auto doubled = BuildSpans(0.5L, 4);
  ExpectCells(doubled[0], {{0, 0.5}});
  ExpectCells(doubled[1], {{0, 0.5}});
  ExpectCells(doubled[3], {{1, 0.5}});
}

// The intervals are laid end to end by adding k repeatedly, so each list must start at floor of
// its interval's start, use consecutive cells with weights in (0, 1], and have weights summing to
// k rather than to 1.
TEST(BuildSpans, WeightsCoverEachIntervalOnce) {
  for (long double k : {0.37L, 1.0L / 0.3L, 2.5L, 7.0L / 3, 0.999L, 1.001L}) {
    auto spans = BuildSpans(k, 50);
    long double a = 0;
    for (const SpanList& list : spans) {
      long double total = 0;
      for (std::size_t i = 0; i < list.size(); ++i) {
        total += list[i].Weight;
        if (i) {
          EXPECT_EQ(list[i].Index, list[i - 1].Index + 1) << "cells are consecutive";
        }
        EXPECT_GT(list[i].Weight, 0);
        EXPECT_LE(list[i].Weight, 1 + 1e-12L);
      }
      EXPECT_NEAR(double(total), double(k), 1e-9) << "k = " << double(k);
      EXPECT_EQ(list.front().Index, int(std::floor(a)));
      a += k;
    }
  }
}

// The width is |width times factor| rounded up, with a tolerance so that a product landing a hair
// above a whole number keeps that number. For example, 100 x 0.011 = 1.1 gives 2, 7 x -2 gives 14,
// and 5 x 1e-10 gives 0.
TEST(ScaleImage, SizesRoundOutwardWithTolerance) {
  const struct {
    int width;
    long double factor;
    int expected;
  } cases[] = {{3, 0.5L, 2},   {2, 1.5L, 3},   {10, 0.3L, 3}, {100, 0.011L, 2},
               {7, -2.0L, 14}, {5, 1e-10L, 0}, {0, 3.0L, 0}};
  for (const auto& c : cases) {
    TBitmap source, target;
    source.SetSize(c.width, 1);
    ScaleImage(source, target, c.factor, 1, 0, 0, 0);
    EXPECT_EQ(target.Width(), c.expected) << c.width << " x " << double(c.factor);
    EXPECT_EQ(target.Height(), c.width ? 1 : 1);
  }
}

TEST(ScaleImage, HandWorkedExamples) {
  TBitmap source, target;
  // Width 3 at 0.5: the second output column averages P2 with the background.
  MakeImage(source, 3, 1, [](int x, int) { return Grey(10 + 100 * x); });
  ScaleImage(source, target, 0.5L, 1, 51, 51, 51);
  ASSERT_EQ(target.Width(), 2);
  // At k = 2 the first output pixel covers P0 and P1 with weight 1 each, and the area is 2.
  EXPECT_EQ(PixelAt(target, 0, 0), Grey(60));  // (10 + 110) / 2
  // This pixel covers P2 (210) and one background cell (51): (210 + 51) / 2 = 130.5, and the half
  // rounds up to 131.
  EXPECT_EQ(PixelAt(target, 1, 0), Grey(131));

  // Width 2 at 1.5: P0, the mean of P0 and P1, P1.
  MakeImage(source, 2, 1, [](int x, int) { return Grey(x ? 201 : 100); });
  ScaleImage(source, target, 1.5L, 1, 0, 0, 0);
  ASSERT_EQ(target.Width(), 3);
  EXPECT_EQ(PixelAt(target, 0, 0), Grey(100));
  EXPECT_EQ(PixelAt(target, 1, 0), Grey(151));  // 150.5 rounds up
  EXPECT_EQ(PixelAt(target, 2, 0), Grey(201));

  // Scale Y 2: every source row becomes two equal output rows, channels kept apart.
  MakeImage(source, 2, 2, [](int x, int y) {
    return Rgb{std::uint8_t(10 * x + 1), std::uint8_t(20 * y + 2), std::uint8_t(x + y + 3)};
  });
  ScaleImage(source, target, 1, 2, 0, 0, 0);
  ASSERT_EQ(target.Height(), 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 2; ++x) EXPECT_EQ(PixelAt(target, x, y), PixelAt(source, x, y / 2));
}

// At factor 1 each output pixel is exactly one source cell with weight 1, so the background (9)
// never enters and the bytes are copied unchanged.
TEST(ScaleImage, FactorOneIsAnExactCopy) {
  TBitmap source, target;
  TestSupport::MakeRandomImage(source, 13, 7, 1);
  ScaleImage(source, target, 1, 1, 9, 9, 9);
  EXPECT_TRUE(TestSupport::SameImage(source, target));
  ScaleImage(source, target, -1, -1, 9, 9, 9);
  EXPECT_TRUE(TestSupport::SameImage(source, target)) << "negative factors act as absolute";
}

TEST(ScaleImage, UniformSourceBlendsOnlyPastTheEdge) {
  TBitmap source, target;
  MakeImage(source, 10, 10, [](int, int) { return Rgb{200, 100, 50}; });
  // k = 1/0.35 is about 2.857, so output 3 covers 8.571 to 11.429. Of that, 10 - 8.571 = 1.429,
  // which is half of 2.857, lies on the source.
  ScaleImage(source, target, 0.35L, 0.35L, 0, 0, 0);  // 3.5 -> 4 pixels, the last half outside
  ASSERT_EQ(target.Width(), 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      const Rgb p = PixelAt(target, x, y);
      if (x < 3 && y < 3) {
        EXPECT_EQ(p, (Rgb{200, 100, 50})) << x << "," << y;
      } else {
        // The last column or row covers half source, half background.
        const long double share = (x == 3 ? 0.5L : 1) * (y == 3 ? 0.5L : 1);
        // A tolerance of 1 allows for the rounding of 100 or 50 times a share that is only about
        // 0.5.
        EXPECT_NEAR(p.R, 200 * share, 1) << x << "," << y;
        EXPECT_NEAR(p.G, 100 * share, 1) << x << "," << y;
      }
    }
}

TEST(ScaleImage, MatchesTheAreaAverageForRandomFactors) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> factor(0.05, 3.0);
  for (int trial = 0; trial < 40; ++trial) {
    TBitmap source, target;
    const int w = 1 + int(random() % 23), h = 1 + int(random() % 17);
    TestSupport::MakeRandomImage(source, w, h, random());
    const long double sx = factor(random), sy = factor(random);
    const int bg[3] = {int(random() % 256), int(random() % 256), int(random() % 256)};
    // bg is passed in reverse, bg[2] first, while the reference uses bg[ch] for byte ch. The test
    // therefore relies on the call's three colour arguments landing in the pixel bytes in that
    // reversed order.
    ScaleImage(source, target, sx, sy, std::uint8_t(bg[2]), std::uint8_t(bg[1]),
               std::uint8_t(bg[0]));
    for (int y = 0; y < target.Height(); ++y)
      for (int x = 0; x < target.Width(); ++x)
        for (int ch = 0; ch < 3; ++ch) {
          const long double exact = ReferenceChannel(source, 1 / sx, 1 / sy, x, y, ch, bg[ch]);
          const int got = target.ScanLine(y)[3 * x + ch];
          // Exact, except where the value lies so close to a rounding boundary (or to the
          // tolerance of 1e-9 at the edges of the lists) that either side is right.
          const long double frac = exact - std::floor(exact);
          // Within 1e-6 of a half or of a whole number, small differences in summation order can
          // move the rounded byte either way, so only a distance of one is required there.
          if (std::fabs(frac - 0.5L) < 1e-6L || frac < 1e-6L || frac > 1 - 1e-6L) {
            EXPECT_NEAR(got, double(exact), 1.0);
            continue;
          }
          // Everywhere else the byte must equal the reference average rounded with halves going
          // up.
          ASSERT_EQ(got, RoundHalfUp(exact))
              << "trial " << trial << " pixel " << x << "," << y << " channel " << ch << " factors "
              << double(sx) << " x " << double(sy);
        }
  }
}

// Changing the worker count only splits the output rows differently; the results at 1 and 4
// workers must match byte for byte. The guard puts the previous count back when the test ends.
TEST(ScaleImage, ThreadsGiveTheSameBytes) {
  const TestSupport::WorkerThreadsGuard restore;
  TBitmap source, one, many;
  TestSupport::MakeRandomImage(source, 301, 203, 5);
  for (long double f : {0.3L, 0.5L, 1.7L}) {
    SetWorkerThreads(1);
    ScaleImage(source, one, f, f * 1.1L, 1, 2, 3);
    SetWorkerThreads(4);
    ScaleImage(source, many, f, f * 1.1L, 1, 2, 3);
    EXPECT_TRUE(TestSupport::SameImage(one, many)) << double(f);
  }
}

TEST(ScaleImage, TooLargeResultIsRefusedAndLeavesTheTarget) {
  TBitmap source, target;
  source.SetSize(100, 100);
  target.SetSize(3, 3);
  // Each factor is checked before any pixel is touched: the call must fail with the size message
  // and leave the 3 x 3 target as it was.
  for (long double f : {1e6L, 1e12L, 1e300L}) {
    const std::string message =
        TestSupport::ErrorOf([&] { ScaleImage(source, target, f, f, 0, 0, 0); });
    ASSERT_NE(message.find("The result would be too large: "), std::string::npos)
        << "factor " << double(f) << ": " << (message.empty() ? "accepted" : message);
    EXPECT_EQ(target.Width(), 3);
    EXPECT_EQ(target.Height(), 3);
  }
  // 100 x 1e8 gives a width of 10000000000, which is reported in full, with the height of 100
  // unchanged.
  EXPECT_EQ(TestSupport::ErrorOf([&] { ScaleImage(source, target, 1e8L, 1, 0, 0, 0); }),
            "The result would be too large: 10000000000 x 100 pixels");
}

TEST(ScaleImage, EmptySourceGivesEmptyTarget) {
  TBitmap source, target;
  source.SetSize(0, 5);
  // A zero width still scales the height on its own: 5 x 2 = 10 rows of zero width.
  ScaleImage(source, target, 0.5L, 2, 0, 0, 0);
  EXPECT_EQ(target.Width(), 0);
  EXPECT_EQ(target.Height(), 10);
  source.SetSize(4, 0);
  // 4 x 0.3 = 1.2 rounds up to a width of 2 over zero rows.
  ScaleImage(source, target, 0.3L, 0.3L, 0, 0, 0);
  EXPECT_EQ(target.Width(), 2);
  EXPECT_EQ(target.Height(), 0);
}

TEST(ScaleImage, RowTablesPointAtTheImagesAfterScaling) {
  TBitmap source, target;
  TestSupport::MakeRandomImage(source, 6, 5, 3);
  for (const long double f : {0.5L, 1.7L, 1 / 3.0L}) {
    ScaleImage(source, target, f, f, 0, 0, 0);
    // After each call, the row tables hold exactly one entry per row of the images just scaled,
    // each pointing at that row's scan line.
    ASSERT_EQ(SourceRows.size(), std::size_t(source.Height())) << double(f);
    ASSERT_EQ(TargetRows.size(), std::size_t(target.Height())) << double(f);
    for (std::int32_t r = 0; r < source.Height(); ++r)
      EXPECT_EQ(SourceRows[std::size_t(r)], source.ScanLine(r));
    for (std::int32_t r = 0; r < target.Height(); ++r)
      EXPECT_EQ(TargetRows[std::size_t(r)], target.ScanLine(r));
  }
}
