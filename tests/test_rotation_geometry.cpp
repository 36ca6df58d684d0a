// Polar angles and offsets, turning points, and the frame of a rotated image.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>

#include "Bitmap.h"
#include "RotationGeometry.h"
#include "TestSupport.h"
#include "TrigFunctions.h"

using namespace TarnUtils;

namespace {

std::string Text(Extended v) {
  std::ostringstream out;
  out.precision(21);
  out << v;
  return out.str();
}

}  // namespace

TEST(PolarAngle, DirectionsAroundTheCentre) {
  const Extended cx = 10, cy = -4;
  const struct {
    Extended dx, dy, degrees;
  } cases[] = {{0, -3, 0},  {3, 0, 90},  {0, 3, 180},  {-3, 0, 270},
               {2, -2, 45}, {2, 2, 135}, {-2, 2, 225}, {-2, -2, 315}};
  for (const auto& c : cases) {
    const Extended r = sqrtl(c.dx * c.dx + c.dy * c.dy);
    EXPECT_NEAR(double(PolarAngle(cx + c.dx, cy + c.dy, cx, cy, r)), double(c.degrees), 1e-12)
        << "offset " << double(c.dx) << ", " << double(c.dy);
  }
  EXPECT_EQ(PolarAngle(cx, cy, cx, cy, 0), 0);
}

TEST(PolarOffset, LowerAndUpperHalfTurn) {
  const PlanePoint a = PolarOffset(30, 2);
  EXPECT_NEAR(double(a.X), 1.0, 1e-15);
  EXPECT_NEAR(double(a.Y), -std::sqrt(3.0), 1e-15);
  const PlanePoint b = PolarOffset(210, 2);
  EXPECT_NEAR(double(b.X), -1.0, 1e-15);
  EXPECT_NEAR(double(b.Y), std::sqrt(3.0), 1e-15);
}

TEST(PolarOffset, BothCallsOfTheLibraryAgree) {
  // PolarOffset takes sine and cosine from one call where the library offers it; the values
  // must be exactly those of the separate calls, since the footprint centres decide bytes.
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> unit(0, 1);
  for (int i = 0; i < 20000; ++i) {
    Extended d = Extended(unit(random)) * 3.2L;
    if (i % 4 == 1) d = ldexpl(Extended(unit(random)), -int(random() % 80));  // tiny arguments
    if (i % 4 == 2) d = Pi / 4 + (Extended(unit(random)) - 0.5L) * 1e-15L;    // reduction edge
    Extended s, c;
    SineCosine(d, s, c);
    const Extended sl = sinl(d), cl = cosl(d);
    ASSERT_EQ(std::memcmp(&s, &sl, 10), 0) << Text(d);
    ASSERT_EQ(std::memcmp(&c, &cl, 10), 0) << Text(d);
  }
}

TEST(RotatePoint, TurnsClockwiseAboutTheCentre) {
  const struct {
    Extended px, py, a, x, y;
  } cases[] = {
      {5, 0, 90, 6, 1},   // above the centre (5, 1) by 1: turns to its right
      {6, 1, 90, 5, 2},   // right turns to below
      {5, 0, 180, 5, 2},  // a half turn
      {5, 0, 270, 4, 1},  // three quarters: to the left
      {5, 0, 450, 6, 1},  // whole turns drop out
      {5, 0, 0, 5, 0},    // no turn
      {5, 1, 123, 5, 1},  // the centre stays where it is
  };
  for (const auto& c : cases) {
    const PlanePoint p = RotatePoint(c.px, c.py, 5, 1, c.a);
    EXPECT_NEAR(double(p.X), double(c.x), 1e-15)
        << double(c.px) << "," << double(c.py) << " by " << double(c.a);
    EXPECT_NEAR(double(p.Y), double(c.y), 1e-15)
        << double(c.px) << "," << double(c.py) << " by " << double(c.a);
  }
  const PlanePoint same = RotatePoint(5, 1, 5, 1, 77);
  EXPECT_EQ(same.X, 5);
  EXPECT_EQ(same.Y, 1);
}

TEST(RotatePoint, CornersOfTheWorkedExamples) {
  const Extended h = sqrtl(0.5L);
  // A 1 x 1 image by 45 degrees about its middle.
  const PlanePoint c1 = RotatePoint(0, 0, 0.5L, 0.5L, 45), c2 = RotatePoint(1, 0, 0.5L, 0.5L, 45);
  const PlanePoint c3 = RotatePoint(1, 1, 0.5L, 0.5L, 45), c4 = RotatePoint(0, 1, 0.5L, 0.5L, 45);
  EXPECT_NEAR(double(c1.X), 0.5, 1e-15);
  EXPECT_NEAR(double(c1.Y), double(0.5L - h), 1e-15);
  EXPECT_NEAR(double(c2.X), double(0.5L + h), 1e-15);
  EXPECT_NEAR(double(c2.Y), 0.5, 1e-15);
  EXPECT_NEAR(double(c3.X), 0.5, 1e-15);
  EXPECT_NEAR(double(c3.Y), double(0.5L + h), 1e-15);
  EXPECT_NEAR(double(c4.X), double(0.5L - h), 1e-15);
  EXPECT_NEAR(double(c4.Y), 0.5, 1e-15);
  // A 3 x 2 image by 90 degrees about (0.5, 0.5): the corners land on grid points up to an
  // error far below the frame's allowance.
  const struct {
    Extended px, py, x, y;
  } quarter[] = {{0, 0, 1, 0}, {3, 0, 1, 3}, {3, 2, -1, 3}, {0, 2, -1, 0}};
  for (const auto& c : quarter) {
    const PlanePoint p = RotatePoint(c.px, c.py, 0.5L, 0.5L, 90);
    EXPECT_NEAR(double(p.X), double(c.x), 1e-15);
    EXPECT_NEAR(double(p.Y), double(c.y), 1e-15);
  }
}

TEST(RotatedFrame, WorkedExamples) {
  const struct {
    std::int32_t w, h;
    Extended cx, cy, a;
    OutputFrame frame;
  } cases[] = {
      {1, 1, 0.5L, 0.5L, 45, {-1, -1, 3, 3}},
      {3, 2, 0.5L, 0.5L, 90, {-1, 0, 2, 3}},
      {200, 100, 100.5L, 50, 90, {50, -51, 101, 201}},
      {200, 100, 100, 50, 89, {48, -51, 104, 202}},
      {100, 100, 50, 50, 10, {-8, -8, 116, 116}},
      // Each quarter hands the extreme roles to other corners: a half and three quarters
      // of a turn of a 3 x 2 image about (1, 1) keep it on whole pixels.
      {3, 2, 1, 1, 180, {-1, 0, 3, 2}},
      {3, 2, 1, 1, 270, {0, -1, 2, 3}},
      {3, 2, 1.5L, 1, 90, {0, -1, 3, 4}},
      // A centre an ulp off a half-integer still gives the exact frame.
      {3, 2, nextafterl(0.5L, 1), 0.5L, 90, {-1, 0, 2, 3}},
  };
  for (const auto& c : cases) {
    const OutputFrame f = RotatedFrame(c.w, c.h, c.cx, c.cy, c.a);
    EXPECT_EQ(f.Left, c.frame.Left) << c.w << "x" << c.h << " by " << double(c.a);
    EXPECT_EQ(f.Top, c.frame.Top) << c.w << "x" << c.h << " by " << double(c.a);
    EXPECT_EQ(f.Width, c.frame.Width) << c.w << "x" << c.h << " by " << double(c.a);
    EXPECT_EQ(f.Height, c.frame.Height) << c.w << "x" << c.h << " by " << double(c.a);
  }
}

TEST(RotatedFrame, HoldsTheTurnedImageTightly) {
  // For random sizes, centres and angles every turned corner lies in the frame, and each
  // edge of the frame is within one pixel of a corner.
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> angle(0.001, 359.999), centre(-300, 300);
  for (int i = 0; i < 2000; ++i) {
    const std::int32_t w = 1 + std::int32_t(random() % 300), h = 1 + std::int32_t(random() % 300);
    const Extended cx = centre(random), cy = centre(random), a = angle(random);
    const OutputFrame f = RotatedFrame(w, h, cx, cy, a);
    Extended minX = 1e30L, maxX = -1e30L, minY = 1e30L, maxY = -1e30L;
    for (const PlanePoint corner : {RotatePoint(0, 0, cx, cy, a), RotatePoint(w, 0, cx, cy, a),
                                    RotatePoint(w, h, cx, cy, a), RotatePoint(0, h, cx, cy, a)}) {
      minX = std::min(minX, corner.X), maxX = std::max(maxX, corner.X);
      minY = std::min(minY, corner.Y), maxY = std::max(maxY, corner.Y);
    }
    ASSERT_LE(f.Left, minX + 1e-9L);
    ASSERT_GT(f.Left, minX - 1);
    ASSERT_LE(f.Top, minY + 1e-9L);
    ASSERT_GT(f.Top, minY - 1);
    ASSERT_GE(f.Left + f.Width, maxX - 1e-9L);
    ASSERT_LT(f.Left + f.Width, maxX + 1);
    ASSERT_GE(f.Top + f.Height, maxY - 1e-9L);
    ASSERT_LT(f.Top + f.Height, maxY + 1);
  }
}

TEST(RotatedFrame, RefusesFramesOutsideThePlaneItCanAddress) {
  // A centre far away moves the frame beyond 32-bit coordinates.
  EXPECT_EQ(TestSupport::ErrorOf([] { RotatedFrame(10, 10, 1e12L, 0, 180); }),
            "The centre of rotation is too far from the image");
  EXPECT_THROW(RotatedFrame(10, 10, 1e4000L, 0, 180), ImageError);
  for (const Extended bad :
       {std::numeric_limits<Extended>::quiet_NaN(), std::numeric_limits<Extended>::infinity()}) {
    EXPECT_THROW(RotatedFrame(10, 10, bad, 0, 30), ImageError);
    EXPECT_THROW(RotatedFrame(10, 10, 0, bad, 30), ImageError);
    EXPECT_THROW(RotatedFrame(10, 10, 0, 0, bad), ImageError);
  }
  // A frame that fits the coordinates is given in full, whatever its size.
  const FrameEdges edges = RotatedFrameEdges(100000, 1, 0, 0, 45);
  EXPECT_EQ(edges.Right - edges.Left, 70712);
  EXPECT_EQ(edges.Bottom - edges.Top, 70712);
}

TEST(FootprintTilt, RemainderOfTheBackAngleInAQuarterTurn) {
  const struct {
    Extended back, tilt;
  } cases[] = {{0, 0},   {45, 45},         {90, 0}, {270.5L, 0.5L}, {359.25L, 89.25L},
               {180, 0}, {135.75L, 45.75L}};
  for (const auto& c : cases) EXPECT_EQ(FootprintTilt(c.back), c.tilt) << Text(c.back);
}

TEST(RotatePointError, BoundsThePolarRouteAlsoNextToTheHorizontal) {
  // The polar route against the turn with its sine and cosine taken once (itself within a
  // few units in the last place of the radius): within the bound everywhere, including rows
  // a hair from the centre's, where the arcsine of a ratio next to +-1 loses half its bits.
  std::mt19937_64 random(3);
  std::uniform_real_distribution<double> unit(0, 1);
  constexpr Extended u = 0x1p-64L;
  Extended worst = 0;
  for (int i = 0; i < 20000; ++i) {
    const Extended cx = Extended(2000 * unit(random) - 1000), cy = Extended(2000 * unit(random));
    const Extended a = Extended(360 * unit(random));
    const Extended reach = i % 2 ? 1e6L : 3000;
    const Extended px = cx + reach * Extended(2 * unit(random) - 1);
    // Every other point lies within 2^-k of the centre's row, k up to 60.
    const Extended dy = i % 2 ? ldexpl(Extended(unit(random)) + 0.5L, -int(random() % 60))
                              : reach * Extended(2 * unit(random) - 1);
    const Extended py = cy + (i % 4 < 2 ? dy : -dy);
    const PlanePoint polar = RotatePoint(px, py, cx, cy, a);
    const PlanePoint turned = TurnPoint(MakePointTurn(cx, cy, a, false), px, py);
    const Extended radius = std::hypot(px - cx, py - cy);
    const Extended size = std::fabs(cx) + std::fabs(cy);
    const Extended bound = RotatePointError(radius, std::fabs(py - cy), size);
    const Extended apart = std::max(std::fabs(polar.X - turned.X), std::fabs(polar.Y - turned.Y));
    ASSERT_LE(apart, bound + 64 * u * (size + 2 * radius))
        << "(" << Text(px) << ", " << Text(py) << ") about (" << Text(cx) << ", " << Text(cy)
        << ") by " << Text(a);
    worst = std::max(worst, apart / bound);
  }
  // The bound is not loose by orders of magnitude where it matters.
  EXPECT_GT(worst, 0.01L);
}

TEST(RowSpanFinder, HoldsEveryPixelThatReachesTheSourceAndLittleElse) {
  // For random images and turns: every output pixel whose back-turned centre lies within the
  // kernel's reach of the source (1 pixel) is inside its row's span, and every pixel of the
  // span lies within the margins of it.
  std::mt19937_64 random(17);
  std::uniform_real_distribution<double> unit(0, 1);
  for (int i = 0; i < 300; ++i) {
    const std::int32_t w = 1 + std::int32_t(random() % 80), h = 1 + std::int32_t(random() % 80);
    const Extended cx = Extended(w) * Extended(3 * unit(random) - 1);
    const Extended cy = Extended(h) * Extended(3 * unit(random) - 1);
    const Extended angle = i % 10 == 0 ? 90 * Extended(1 + i % 3) : Extended(359 * unit(random));
    const OutputFrame frame = RotatedFrame(w, h, cx, cy, angle);
    const RowSpanFinder spans{MakePointTurn(cx, cy, 360 - angle, i % 10 == 0), Extended(w),
                              Extended(h)};
    const Extended allowance = 1e-6L;
    const Extended reach =
        RowSpanFinder::SourceMargin + allowance + RowSpanFinder::ColumnMargin + 1;
    for (std::int32_t y = frame.Top; y < frame.Top + frame.Height; ++y) {
      std::int32_t first = 0, last = 0;
      spans.Span(y, frame.Left, frame.Left + frame.Width, allowance, first, last);
      ASSERT_LE(frame.Left, first);
      ASSERT_LE(first, last);
      ASSERT_LE(last, frame.Left + frame.Width);
      for (std::int32_t x = frame.Left; x < frame.Left + frame.Width; ++x) {
        const PlanePoint c = TurnPoint(spans.Turn, Extended(x) + 0.5L, Extended(y) + 0.5L);
        // How far the centre lies outside the source rectangle, along either axis.
        const Extended outside = std::max({-c.X, c.X - w, -c.Y, c.Y - h, Extended(0)});
        if (outside < 1 + allowance) {
          ASSERT_TRUE(x >= first && x < last) << "pixel " << x << ", " << y << " of turn " << i;
        } else if (x >= first && x < last) {
          ASSERT_LT(outside, reach) << "pixel " << x << ", " << y << " of turn " << i;
        }
      }
    }
  }
}
