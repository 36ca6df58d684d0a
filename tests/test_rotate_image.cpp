// Rotating whole images: copies, quarter turns, the area-exact path and its guarantees.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>

#include "NumericRules.h"
#include "Parallel.h"
#include "PixelCoverage.h"
#include "RotateImage.h"
#include "RotationGeometry.h"
#include "RowTables.h"
#include "TestSupport.h"

using namespace TarnUtils;
using TestSupport::MakeImage;
using TestSupport::MakeRandomImage;
using TestSupport::PixelAt;
using TestSupport::Rgb;
using TestSupport::SameImage;

namespace {

// A 3 x 2 image with rows a b c / d e f.
void MakeSixPixels(TBitmap& image) {
  MakeImage(image, 3, 2, [](std::int32_t x, std::int32_t y) {
    const auto v = std::uint8_t(10 + 10 * x + 30 * y);  // a=10 b=20 c=30 / d=40 e=50 f=60
    return Rgb{v, std::uint8_t(v + 1), std::uint8_t(v + 2)};
  });
}

// The red value of every pixel, row by row.
std::vector<std::vector<int>> Reds(const TBitmap& image) {
  std::vector<std::vector<int>> rows(std::size_t(image.Height()));
  for (std::int32_t y = 0; y < image.Height(); ++y)
    for (std::int32_t x = 0; x < image.Width(); ++x)
      rows[std::size_t(y)].push_back(PixelAt(image, x, y).R);
  return rows;
}

std::string Angle(Extended angle, Extended cx, Extended cy) {
  std::ostringstream out;
  out.precision(21);
  out << angle << " about (" << cx << ", " << cy << ")";
  return out.str();
}

}  // namespace

TEST(RotateImage, WholeTurnsCopyTheImage) {
  TBitmap source, target;
  MakeRandomImage(source, 7, 5, 1);
  for (const Extended angle : {360.0L, 720.0L, 3600.0L}) {
    MakeRandomImage(target, 3, 9, 2);
    RotateImage(source, target, angle, 1.25L, -3, 9, 9, 9);
    EXPECT_TRUE(SameImage(source, target)) << double(angle);
  }
}

TEST(RotateImage, QuarterTurnsAboutWholeNumberCentres) {
  TBitmap source, target;
  MakeSixPixels(source);
  const std::vector<std::vector<int>> expected[] = {
      {{40, 10}, {50, 20}, {60, 30}},  // 90: d a / e b / f c
      {{60, 50, 40}, {30, 20, 10}},    // 180: f e d / c b a
      {{30, 60}, {20, 50}, {10, 40}},  // 270: c f / b e / a d
  };
  for (const auto& [cx, cy] : {std::pair<Extended, Extended>{1, 1}, {-7, 40}, {0, 0}}) {
    for (int q = 1; q <= 3; ++q) {
      RotateImage(source, target, 90 * q, cx, cy, 1, 2, 3);
      EXPECT_EQ(Reds(target), expected[q - 1]) << Angle(90 * q, cx, cy);
      // Green and blue travel with red.
      for (std::int32_t y = 0; y < target.Height(); ++y)
        for (std::int32_t x = 0; x < target.Width(); ++x) {
          const Rgb p = PixelAt(target, x, y);
          EXPECT_EQ(p.G, p.R + 1);
          EXPECT_EQ(p.B, p.R + 2);
        }
    }
  }
}

TEST(RotateImage, QuarterTurnsArePermutations) {
  // Four quarter turns, two half turns and 90 then 270 all give back the image, and one
  // quarter turn moves pixel (x, y) to (H - 1 - y, x).
  TBitmap source, a, b, c, d;
  MakeRandomImage(source, 37, 23, 5);
  RotateImage(source, a, 90, 3, 4, 0, 0, 0);
  ASSERT_EQ(a.Width(), 23);
  ASSERT_EQ(a.Height(), 37);
  for (std::int32_t y = 0; y < 23; ++y)
    for (std::int32_t x = 0; x < 37; ++x)
      ASSERT_EQ(PixelAt(a, 22 - y, x), PixelAt(source, x, y)) << x << ", " << y;
  RotateImage(a, b, 90, 0, 0, 0, 0, 0);
  RotateImage(b, c, 90, 0, 0, 0, 0, 0);
  RotateImage(c, d, 90, 0, 0, 0, 0, 0);
  EXPECT_TRUE(SameImage(d, source));
  RotateImage(source, a, 180, -2, 9, 0, 0, 0);
  RotateImage(a, b, 180, 100, 1, 0, 0, 0);
  EXPECT_TRUE(SameImage(b, source));
  RotateImage(source, a, 270, 1, 1, 0, 0, 0);
  RotateImage(a, b, 90, 1, 1, 0, 0, 0);
  EXPECT_TRUE(SameImage(b, source));
}

TEST(RotateImage, QuarterTurnAboutAHalfIntegerCentreMovesPixelsWhole) {
  // Turns about centres whose turned grid falls on the output grid go through the kernel
  // and must equal the byte moves exactly: no pixel blended with a neighbour. Centres an
  // ulp off a half-integer move the grid by far less than the allowance of the frame.
  TBitmap small, random, moved, turned;
  MakeSixPixels(small);
  MakeRandomImage(random, 41, 29, 9);
  const Extended up = nextafterl(2.5L, 3), down = nextafterl(7.5L, 7);
  const struct {
    Extended cx, cy;
  } centres[] = {{0.5L, 0.5L},
                 {2.5L, 7.5L},
                 {1.5L, 0.5L},
                 {20.5L, 14.5L},
                 {up, 7.5L},
                 {2.5L, down},
                 {up, down},
                 {-3.5L, 40.5L},
                 {nextafterl(0.5L, 0), 0.5L},
                 {0.5L, nextafterl(0.5L, 1)},
                 {nextafterl(-0.5L, 0), nextafterl(22.5L, 0)}};
  for (const TBitmap* source : {&small, &random}) {
    for (const auto& c : centres) {
      for (int q = 1; q <= 3; ++q) {
        RotateImage(*source, turned, 90 * q, c.cx, c.cy, 200, 100, 50);
        RotateImage(*source, moved, 90 * q, 0, 0, 0, 0, 0);
        EXPECT_TRUE(SameImage(turned, moved)) << Angle(90 * q, c.cx, c.cy) << "\n"
                                              << TestSupport::Describe(turned) << "expected\n"
                                              << TestSupport::Describe(moved);
      }
    }
  }
  // The first of the worked examples: 3 x 2 by 90 about (0.5, 0.5) gives d a / e b / f c.
  RotateImage(small, turned, 90, 0.5L, 0.5L, 0, 0, 0);
  EXPECT_EQ(Reds(turned), (std::vector<std::vector<int>>{{40, 10}, {50, 20}, {60, 30}}));
}

TEST(RotateImage, TurnsAHairAwayFromQuarterTurnsMovePixelsWhole) {
  // A tilt of an ulp, or of far less than a pixel's rounding tolerance, away from a quarter
  // turn must still move every pixel whole: the turned pixels overlap their neighbours by
  // slivers far below the weight threshold.
  TBitmap source, turned, moved;
  MakeRandomImage(source, 37, 23, 21);
  for (int q = 1; q <= 4; ++q) {
    const Extended quarter = 90 * q;
    for (const Extended angle :
         {nextafterl(quarter, 0), nextafterl(quarter, 1000), quarter - 1e-15L, quarter + 1e-15L,
          quarter - 1e-13L, quarter + 1e-12L, quarter - 1e-10L}) {
      for (const auto& [cx, cy] : {std::pair<Extended, Extended>{2.5L, 7.5L},
                                   {0.5L, 0.5L},
                                   {nextafterl(2.5L, 3), 7.5L},
                                   {-3.5L, 30.5L}}) {
        RotateImage(source, turned, angle, cx, cy, 7, 7, 7);
        RotateImage(source, moved, q == 4 ? 0 : quarter, 0, 0, 0, 0, 0);
        EXPECT_TRUE(SameImage(turned, moved)) << Angle(angle, cx, cy);
      }
    }
  }
}

TEST(RotateImage, WorkedExamples) {
  TBitmap source, target;
  // Red 10 20 30 / 40 50 60 by 90 about (1.5, 1): quarters of up to four pixels each.
  MakeImage(source, 3, 2, [](std::int32_t x, std::int32_t y) {
    return Rgb{std::uint8_t(10 + 10 * x + 30 * y), 0, 0};
  });
  RotateImage(source, target, 90, 1.5L, 1, 0, 0, 0);
  EXPECT_EQ(Reds(target),
            (std::vector<std::vector<int>>{{10, 13, 3}, {23, 30, 8}, {28, 40, 13}, {15, 23, 8}}))
      << TestSupport::Describe(target);

  // One pixel by 45 about its middle.
  MakeImage(source, 1, 1, [](std::int32_t, std::int32_t) { return Rgb{200, 100, 0}; });
  RotateImage(source, target, 45, 0.5L, 0.5L, 0, 0, 0);
  ASSERT_EQ(target.Width(), 3);
  ASSERT_EQ(target.Height(), 3);
  for (std::int32_t y = 0; y < 3; ++y)
    for (std::int32_t x = 0; x < 3; ++x) {
      const int ring = std::abs(x - 1) + std::abs(y - 1);
      const Rgb expected = ring == 0 ? Rgb{166, 83, 0} : ring == 1 ? Rgb{9, 4, 0} : Rgb{0, 0, 0};
      EXPECT_EQ(PixelAt(target, x, y), expected) << x << ", " << y;
    }

  // The same pixel by 90 about (0.5, 0): a quarter in each of four output pixels.
  RotateImage(source, target, 90, 0.5L, 0, 0, 0, 0);
  ASSERT_EQ(target.Width(), 2);
  ASSERT_EQ(target.Height(), 2);
  for (std::int32_t y = 0; y < 2; ++y)
    for (std::int32_t x = 0; x < 2; ++x) EXPECT_EQ(PixelAt(target, x, y), (Rgb{50, 25, 0}));
}

TEST(RotateImage, UniformImageStaysUniformWhereCovered) {
  // Where the turned image covers an output pixel fully it has exactly the image's colour,
  // where it misses the pixel entirely exactly the background, and in between a mixture.
  // Coverage is decided here from the geometry alone, with a margin.
  const Rgb colour{201, 37, 118}, background{3, 250, 77};
  TBitmap source, target;
  std::mt19937_64 random(77);
  std::uniform_real_distribution<double> unit(0, 1);
  const struct {
    Extended angle, cx, cy;
  } fixed[] = {{30, 5, 4},         {45, 0.5L, 0.5L},   {89, 100, -50},
               {90, 2.25L, 1},     {180, 0.5L, 3.75L}, {1e-7L, 4, 4},
               {359.9999L, -3, 7}, {135, 6.5L, 4.5L},  {270.5L, 2, 2}};
  std::vector<std::tuple<Extended, Extended, Extended>> runs;
  for (const auto& f : fixed) runs.emplace_back(f.angle, f.cx, f.cy);
  for (int i = 0; i < 12; ++i)
    runs.emplace_back(Extended(unit(random)) * 360, Extended(unit(random)) * 30 - 10,
                      Extended(unit(random)) * 30 - 10);
  for (const auto& [angle, cx, cy] : runs) {
    const std::int32_t w = 13, h = 9;
    MakeImage(source, w, h, [&](std::int32_t, std::int32_t) { return colour; });
    RotateImage(source, target, angle, cx, cy, background.R, background.G, background.B);
    const OutputFrame frame = RotatedFrame(w, h, cx, cy, angle);
    ASSERT_EQ(target.Width(), frame.Width) << Angle(angle, cx, cy);
    ASSERT_EQ(target.Height(), frame.Height) << Angle(angle, cx, cy);
    const Extended back = ((360 - angle) * Pi) / 180;
    const Extended cb = cosl(back), sb = sinl(back), cf = cosl(angle * Pi / 180),
                   sf = sinl(angle * Pi / 180);
    int covered = 0, missed = 0;
    for (std::int32_t row = 0; row < frame.Height; ++row) {
      for (std::int32_t col = 0; col < frame.Width; ++col) {
        const Extended left = frame.Left + col, top = frame.Top + row;
        // The output pixel's corners turned back into the source, and the source's corners
        // turned into the output plane (clockwise: (dx, dy) -> (dx c - dy s, dx s + dy c)).
        Extended inside = 1e30L, minX = 1e30L, maxX = -1e30L, minY = 1e30L, maxY = -1e30L;
        for (const auto& [px, py] : {std::pair{left, top}, std::pair{left + 1, top},
                                     std::pair{left, top + 1}, std::pair{left + 1, top + 1}}) {
          const Extended x = cx + (px - cx) * cb - (py - cy) * sb;
          const Extended y = cy + (px - cx) * sb + (py - cy) * cb;
          inside = std::min({inside, x, w - x, y, h - y});
          minX = std::min(minX, x), maxX = std::max(maxX, x);
          minY = std::min(minY, y), maxY = std::max(maxY, y);
        }
        Extended sMinX = 1e30L, sMaxX = -1e30L, sMinY = 1e30L, sMaxY = -1e30L;
        for (const auto& [sx, sy] : {std::pair<Extended, Extended>{0, 0},
                                     {Extended(w), 0},
                                     {0, Extended(h)},
                                     {Extended(w), Extended(h)}}) {
          const Extended x = cx + (sx - cx) * cf - (sy - cy) * sf;
          const Extended y = cy + (sx - cx) * sf + (sy - cy) * cf;
          sMinX = std::min(sMinX, x), sMaxX = std::max(sMaxX, x);
          sMinY = std::min(sMinY, y), sMaxY = std::max(sMaxY, y);
        }
        const Extended m = 1e-6L;
        const bool apart = maxX < -m || minX > w + m || maxY < -m || minY > h + m ||
                           sMaxX < left - m || sMinX > left + 1 + m || sMaxY < top - m ||
                           sMinY > top + 1 + m;
        const Rgb p = PixelAt(target, col, row);
        if (inside > m) {
          ++covered;
          ASSERT_EQ(p, colour) << Angle(angle, cx, cy) << " pixel " << col << ", " << row;
        } else if (apart) {
          ++missed;
          ASSERT_EQ(p, background) << Angle(angle, cx, cy) << " pixel " << col << ", " << row;
        } else {
          ASSERT_GE(p.R, background.R) << Angle(angle, cx, cy);
          ASSERT_LE(p.R, colour.R) << Angle(angle, cx, cy);
          ASSERT_LE(p.G, background.G) << Angle(angle, cx, cy);
          ASSERT_GE(p.G, colour.G) << Angle(angle, cx, cy);
        }
      }
    }
    EXPECT_GT(covered, 0) << Angle(angle, cx, cy);
    if (frame.Width * frame.Height > 2 * w * h) {
      EXPECT_GT(missed, 0) << Angle(angle, cx, cy);
    }
  }
}

TEST(RotateImage, SameBytesAsVisitingEveryPixelAndOnAnyNumberOfThreads) {
  // The driver skips pixels that cannot reach the source, splits rows over threads and takes
  // a fast route; a plain loop over every output pixel of the frame, each footprint centre
  // through RotatePoint (the exact centre of the turn for axis-aligned footprints) and the
  // kernel's weights summed in slot order, and a single-threaded run must give the same bytes.
  const TestSupport::WorkerThreadsGuard restore;
  TBitmap source, target, single;
  MakeRandomImage(source, 53, 31, 12);
  const struct {
    Extended angle, cx, cy;
  } runs[] = {{30, 26.5L, 15.5L}, {200, -40, 80},  {89.9L, 0.3L, 0.7L},
              {90, 2.5L, 1},      {315, 1e3L, 20}, {0.001L, 10, 10}};
  const Rgb bg{12, 34, 56};
  for (const auto& run : runs) {
    SetWorkerThreads(4);
    RotateImage(source, target, run.angle, run.cx, run.cy, bg.R, bg.G, bg.B);
    SetWorkerThreads(1);
    RotateImage(source, single, run.angle, run.cx, run.cy, bg.R, bg.G, bg.B);
    EXPECT_TRUE(SameImage(target, single)) << Angle(run.angle, run.cx, run.cy);

    const OutputFrame frame = RotatedFrame(53, 31, run.cx, run.cy, run.angle);
    const Extended back = 360 - run.angle;
    const FootprintTrig trig = MakeFootprintTrig(FootprintTilt(back), 53, 31);
    const PointTurn turn = BackTurn(back, run.cx, run.cy, trig);
    ASSERT_EQ(target.Width(), frame.Width);
    ASSERT_EQ(target.Height(), frame.Height);
    int reached = 0;
    for (std::int32_t row = 0; row < frame.Height; ++row) {
      for (std::int32_t col = 0; col < frame.Width; ++col) {
        const std::int32_t x = frame.Left + col, y = frame.Top + row;
        const PlanePoint centre =
            trig.AxisAligned
                ? FootprintCentre(turn, x, y)
                : RotatePoint(Extended(x) + 0.5L, Extended(y) + 0.5L, run.cx, run.cy, back);
        const CoverageList list = FootprintCoverage(centre.X, centre.Y, trig);
        Rgb expected = bg;
        if (!IsOutside(list)) {
          ++reached;
          Extended r = 0, g = 0, b = 0;
          for (const CoverageEntry& e : list) {
            if (!(e.Weight > RoundingTolerance)) continue;
            const bool outside = e.Row < 0 || e.Col < 0 || e.Row > 30 || e.Col > 52;
            const Rgb p = outside ? bg : PixelAt(source, e.Col, e.Row);
            r += Extended(p.R) * e.Weight;
            g += Extended(p.G) * e.Weight;
            b += Extended(p.B) * e.Weight;
          }
          expected = Rgb{ChannelByte(r), ChannelByte(g), ChannelByte(b)};
        }
        ASSERT_EQ(PixelAt(target, col, row), expected)
            << Angle(run.angle, run.cx, run.cy) << " pixel " << col << ", " << row;
      }
    }
    EXPECT_GT(reached, 53 * 31 / 2) << Angle(run.angle, run.cx, run.cy);
  }
}

TEST(RotateImage, ResultOfTheGeneralPathHasTheFrameSizeAndTables) {
  TBitmap source, target;
  MakeRandomImage(source, 200, 100, 3);
  RotateImage(source, target, 89, 100, 50, 0, 0, 0);
  EXPECT_EQ(target.Width(), 104);
  EXPECT_EQ(target.Height(), 202);
  ASSERT_EQ(SourceRows.size(), 100u);
  ASSERT_EQ(TargetRows.size(), 202u);
  EXPECT_EQ(SourceRows[7], source.ScanLine(7));
  EXPECT_EQ(TargetRows[201], target.ScanLine(201));
}

TEST(RotateImage, AnglesOutsideOneTurn) {
  // Whole turns and negative angles come down to the same turn within [0, 360).
  TBitmap source, a, b;
  MakeRandomImage(source, 9, 7, 4);
  RotateImage(source, a, 30, 2.5L, 3.25L, 1, 2, 3);
  RotateImage(source, b, 390, 2.5L, 3.25L, 1, 2, 3);
  EXPECT_TRUE(SameImage(a, b));
  RotateImage(source, a, 270, 2.5L, 3.25L, 1, 2, 3);
  RotateImage(source, b, -90, 2.5L, 3.25L, 1, 2, 3);
  EXPECT_TRUE(SameImage(a, b));
  RotateImage(source, b, 1e30L, 2.5L, 3.25L, 1, 2, 3);  // some turn, but a whole image
  EXPECT_GE(b.Width(), 7);
  EXPECT_GE(b.Height(), 7);
  // Beyond a 64-bit product of the turns the exact remainder decides: 1e21 is 280 past a
  // whole turn, where the rounded product of the turns would leave 256.
  RotateImage(source, a, 280, 2.5L, 3.25L, 1, 2, 3);
  RotateImage(source, b, 1e21L, 2.5L, 3.25L, 1, 2, 3);
  EXPECT_EQ(fmodl(1e21L, 360), 280);
  EXPECT_TRUE(SameImage(a, b));
}

TEST(RotateImageReference, TakesAnglesOutsideOneTurnAsRotateImageDoes) {
  TBitmap source, a, b;
  MakeRandomImage(source, 9, 7, 6);
  for (const Extended angle : {-90.0L, -30.0L, 390.0L, 720.0L}) {
    RotateImage(source, a, angle, 2.5L, 3.25L, 1, 2, 3);
    RotateImageReference(source, b, angle, 2.5L, 3.25L, 1, 2, 3);
    EXPECT_TRUE(SameImage(a, b)) << double(angle);
  }
}

TEST(RotateImage, BadParametersGiveAMessageAndKeepTheTarget) {
  TBitmap source, target, before;
  MakeRandomImage(source, 5, 4, 6);
  MakeRandomImage(target, 3, 3, 7);
  before.Assign(target);
  const auto message = [&](Extended angle, Extended cx, Extended cy) {
    return TestSupport::ErrorOf([&] { RotateImage(source, target, angle, cx, cy, 0, 0, 0); });
  };
  EXPECT_EQ(message(30, 1e12L, 0), "The centre of rotation is too far from the image");
  EXPECT_EQ(message(std::nanl(""), 1, 1), "The rotation angle and centre must be finite numbers");
  EXPECT_EQ(message(HUGE_VALL, 1, 1), "The rotation angle and centre must be finite numbers");
  EXPECT_EQ(message(30, 1, std::nanl("")), "The rotation angle and centre must be finite numbers");
  EXPECT_TRUE(SameImage(target, before));

  // A long thin strip turned by 45 degrees would need a frame of about 70712 x 70712
  // pixels: refused before anything is allocated.
  MakeImage(source, 100000, 1, [](std::int32_t, std::int32_t) { return Rgb{1, 2, 3}; });
  EXPECT_EQ(message(45, 0, 0), "The result would be too large: 70712 x 70712 pixels");
  EXPECT_TRUE(SameImage(target, before));
}

TEST(RotateImage, ImagesWithoutPixels) {
  TBitmap source, target;
  for (const auto& [w, h] : {std::pair{0, 0}, std::pair{0, 5}, std::pair{5, 0}}) {
    source.SetSize(w, h);
    for (const Extended angle : {0.0L, 90.0L, 30.0L, 360.0L}) {
      MakeRandomImage(target, 2, 2, 1);
      RotateImage(source, target, angle, 0.5L, 0.5L, 1, 2, 3);
      EXPECT_EQ(target.Width(), 0) << w << " x " << h << " by " << double(angle);
      EXPECT_EQ(target.Height(), 0) << w << " x " << h << " by " << double(angle);
    }
  }
}

TEST(RotateImage, IntoItself) {
  // The same image as source and target: the result is as if it had been a copy.
  TBitmap image, copy, expected;
  MakeRandomImage(image, 11, 6, 8);
  copy.Assign(image);
  RotateImage(copy, expected, 33, 4, 2.5L, 9, 8, 7);
  RotateImage(image, image, 33, 4, 2.5L, 9, 8, 7);
  EXPECT_TRUE(SameImage(image, expected));
}

TEST(RotateImage, EveryPixelOfTheTargetIsWrittenWhateverItHeld) {
  // The result is written whole, background included, into pixels that start unset: a target
  // of the frame's size full of other pixels, or one emptied with its old bytes still in the
  // store it lends, must come out as a fresh one does.
  TBitmap source, expected;
  MakeRandomImage(source, 40, 30, 11);
  for (const Extended angle : {30.0L, 200.5L}) {
    RotateImage(source, expected, angle, 20, 15, 9, 8, 7);
    TBitmap sameSize, emptied;
    MakeRandomImage(sameSize, expected.Width(), expected.Height(), 12);
    RotateImage(source, sameSize, angle, 20, 15, 9, 8, 7);
    EXPECT_TRUE(SameImage(sameSize, expected)) << double(angle);
    MakeRandomImage(emptied, 90, 80, 13);
    emptied.DiscardPixels();
    RotateImage(source, emptied, angle, 20, 15, 9, 8, 7);
    EXPECT_TRUE(SameImage(emptied, expected)) << double(angle);
  }
}

TEST(RotateImage, AStoppedTurnKeepsTheTarget) {
  TBitmap source, target, before;
  MakeRandomImage(source, 40, 30, 14);
  MakeRandomImage(target, 7, 5, 15);
  before.Assign(target);
  RequestStop();
  const std::string message =
      TestSupport::ErrorOf([&] { RotateImage(source, target, 30, 20, 15, 0, 0, 0); });
  ClearStopRequest();
  EXPECT_EQ(message, "The computation was stopped");
  EXPECT_TRUE(SameImage(target, before));
  // An emptied target gets its store back and serves the next turn.
  target.DiscardPixels();
  RequestStop();
  EXPECT_EQ(TestSupport::ErrorOf([&] { RotateImage(source, target, 30, 20, 15, 0, 0, 0); }),
            "The computation was stopped");
  ClearStopRequest();
  EXPECT_EQ(target.Width(), 0);
  TBitmap expected;
  RotateImage(source, expected, 30, 20, 15, 0, 0, 0);
  RotateImage(source, target, 30, 20, 15, 0, 0, 0);
  EXPECT_TRUE(SameImage(target, expected));
}
