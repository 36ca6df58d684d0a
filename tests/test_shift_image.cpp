// Sub-pixel shift: worked examples, plane geometry, the exact sums, threads and sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "NumericRules.h"
#include "Parallel.h"
#include "RowTables.h"
#include "ShiftImage.h"
#include "TestSupport.h"

using namespace TarnUtils;
using TestSupport::MakeImage;
using TestSupport::MakeRandomImage;
using TestSupport::PixelAt;
using TestSupport::Rgb;
using TestSupport::SameImage;

namespace {

// A grey image from values listed row by row, top row first.
void GreyImage(TBitmap& image, std::int32_t width, std::int32_t height,
               const std::vector<int>& values) {
  MakeImage(image, width, height, [&](std::int32_t x, std::int32_t y) {
    const auto v = std::uint8_t(values[std::size_t(y * width + x)]);
    return Rgb{v, v, v};
  });
}

std::string Shift(Extended sx, Extended sy) {
  std::ostringstream text;
  text.precision(21);
  text << "shift (" << sx << ", " << sy << ")";
  return text.str();
}

Extended Channel(const Rgb& p, int k) {
  return k == 0 ? p.B : k == 1 ? p.G : p.R;
}

// Shifts worth trying on a W x H image: fractions of both signs and all sizes, whole
// steps, halves (exact ties), the frame's size and beyond it.
std::vector<Extended> ShiftsFor(std::int32_t width, std::mt19937& random) {
  const Extended size = width;
  // Whole or none; exact weights, where many sums end on a half; weights with all 64 bits
  // in use; weights far below the range of double.
  std::vector<Extended> shifts = {0,     1,      -1,           0.5L,     -0.5L,
                                  0.25L, -0.75L, 1.25L,        -2.75L,   0.3L,
                                  -0.3L, 1e-7L,  1 + 0x1p-63L, 1e-4000L, -0x1p-1040L};
  // The frame's size and beyond.
  for (const Extended s : {size - 0.5L, size, size + 0.25L, size + 3.5L}) {
    shifts.push_back(s);
    shifts.push_back(-s);
  }
  std::uniform_real_distribution<double> any(-size - 1.0, size + 1.0);
  for (int i = 0; i < 4; ++i) shifts.push_back(any(random));
  return shifts;
}

struct Size {
  std::int32_t width, height;
};

// Shifts a random image of each size by every amount ShiftsFor gives, against a random
// background, and hands each result of the right size to check(source, target, sx, sy, bg).
template <typename Check>
void ForEachShiftOfRandomImages(std::initializer_list<Size> sizes, std::uint32_t seed,
                                std::mt19937& random, Check check) {
  for (const Size& size : sizes) {
    TBitmap source, target;
    MakeRandomImage(source, size.width, size.height, seed++);
    const Rgb bg{std::uint8_t(random()), std::uint8_t(random()), std::uint8_t(random())};
    for (const Extended sx : ShiftsFor(size.width, random)) {
      for (const Extended sy : ShiftsFor(size.height, random)) {
        ShiftImage(source, target, sx, sy, bg.R, bg.G, bg.B);
        ASSERT_EQ(target.Width(), size.width) << Shift(sx, sy);
        ASSERT_EQ(target.Height(), size.height) << Shift(sx, sy);
        check(source, target, sx, sy, bg);
      }
    }
  }
}

}  // namespace

TEST(ShiftImage, WorkedExamples) {
  const struct Case {
    const char* name;
    std::int32_t width, height;
    std::vector<int> pixels;
    int background;
    Extended sx, sy;
    std::vector<int> expected;
  } cases[] = {
      {"half right", 3, 1, {10, 20, 30}, 0, 0.5L, 0, {5, 15, 25}},
      {"half left", 3, 1, {10, 20, 30}, 0, -0.5L, 0, {15, 25, 15}},
      // bg*0.25 + p0*0.75 = 7.5 and p0*0.25 + p1*0.75 = 17.5 round up.
      {"one and a quarter", 3, 1, {10, 20, 30}, 0, 1.25L, 0, {0, 8, 18}},
      {"minus 0.3", 3, 1, {10, 20, 30}, 0, -0.3L, 0, {13, 23, 21}},
      {"width", 3, 1, {10, 20, 30}, 7, 3, 0, {7, 7, 7}},
      {"minus width", 3, 1, {10, 20, 30}, 7, -3, 0, {7, 7, 7}},
      {"height", 3, 1, {10, 20, 30}, 7, 0.5L, 1, {7, 7, 7}},
      {"width less a half",
       3,
       2,
       {10, 20, 30, 40, 50, 60},
       100,
       2.5L,
       0,
       {100, 100, 55, 100, 100, 70}},
      {"minus width less a half",
       3,
       2,
       {10, 20, 30, 40, 50, 60},
       100,
       -2.5L,
       0,
       {65, 100, 100, 80, 100, 100}},
      {"single pixel corner", 1, 1, {100}, 0, 0.5L, 0.5L, {25}},
      {"two by two down right", 2, 2, {40, 80, 120, 160}, 0, 0.5L, 0.5L, {10, 30, 40, 100}},
      {"two by two up left", 2, 2, {40, 80, 120, 160}, 0, -0.5L, -0.5L, {100, 60, 70, 40}},
      {"half rounds up across", 1, 1, {0}, 255, 0.5L, 0, {128}},
      {"half rounds up down", 1, 1, {0}, 255, 0, -0.5L, {128}},
      {"whole pixels",
       3,
       4,
       {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120},
       200,
       -1,
       2,
       {200, 200, 200, 200, 200, 200, 20, 30, 200, 50, 60, 200}},
      {"fraction across, whole up",
       3,
       4,
       {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120},
       200,
       0.3L,
       -2,
       {109, 77, 87, 130, 107, 117, 200, 200, 200, 200, 200, 200}},
      {"whole across, fraction down",
       5,
       3,
       {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150},
       200,
       3,
       0.5L,
       {200, 200, 200, 105, 110, 200, 200, 200, 35, 45, 200, 200, 200, 85, 95}},
  };
  for (const Case& c : cases) {
    TBitmap source, target;
    GreyImage(source, c.width, c.height, c.pixels);
    const auto bg = std::uint8_t(c.background);
    ShiftImage(source, target, c.sx, c.sy, bg, bg, bg);
    TBitmap expected;
    GreyImage(expected, c.width, c.height, c.expected);
    EXPECT_TRUE(SameImage(target, expected))
        << c.name << "\nexpected " << TestSupport::Describe(expected) << "got "
        << TestSupport::Describe(target);
  }
}

TEST(ShiftImage, BackgroundChannelsPairWithTheirBytes) {
  TBitmap source, target;
  MakeImage(source, 1, 1, [](std::int32_t, std::int32_t) { return Rgb{10, 20, 30}; });
  // Corner: bg*0.75 + S*0.25, per channel; red 152.5 rounds up.
  ShiftImage(source, target, 0.5L, 0.5L, 200, 100, 50);
  EXPECT_EQ(PixelAt(target, 0, 0), (Rgb{153, 80, 45}));
  // One fraction: bg*0.5 + S*0.5.
  ShiftImage(source, target, -0.5L, 0, 200, 100, 50);
  EXPECT_EQ(PixelAt(target, 0, 0), (Rgb{105, 60, 40}));
  // Pure background outside the written block, from the canvas fill.
  MakeImage(source, 2, 1, [](std::int32_t, std::int32_t) { return Rgb{10, 20, 30}; });
  ShiftImage(source, target, 1.5L, 0, 200, 100, 50);
  EXPECT_EQ(PixelAt(target, 0, 0), (Rgb{200, 100, 50}));
}

// Every output pixel against the area that each moved source square covers of it, worked
// out from the plane alone. Where the exact value lies on a half, rounding of the sums may
// land on either side, so one level either way is allowed there only.
TEST(ShiftImage, MatchesOverlapAreasOfTheMovedPixels) {
  std::mt19937 random(11);
  ForEachShiftOfRandomImages(
      {{1, 1}, {5, 4}, {7, 1}, {1, 6}, {9, 8}}, 1, random,
      [](const TBitmap& source, const TBitmap& target, Extended sx, Extended sy, const Rgb& bg) {
        const std::int32_t width = source.Width(), height = source.Height();
        for (std::int32_t r = 0; r < height; ++r) {
          for (std::int32_t c = 0; c < width; ++c) {
            // Output square [c, c+1] x [r, r+1]; source pixel (i, j) moved to
            // [j + sx, j + sx + 1] x [i + sy, i + sy + 1].
            Extended value[3] = {0, 0, 0}, covered = 0;
            for (std::int32_t i = 0; i < height; ++i) {
              const Extended top = std::max<Extended>(r, i + sy);
              const Extended bottom = std::min<Extended>(r + 1, i + sy + 1);
              if (bottom <= top) continue;
              for (std::int32_t j = 0; j < width; ++j) {
                const Extended left = std::max<Extended>(c, j + sx);
                const Extended right = std::min<Extended>(c + 1, j + sx + 1);
                if (right <= left) continue;
                const Extended area = (right - left) * (bottom - top);
                covered += area;
                const Rgb p = PixelAt(source, j, i);
                for (int k = 0; k < 3; ++k) value[k] += area * Channel(p, k);
              }
            }
            const Rgb got = PixelAt(target, c, r);
            for (int k = 0; k < 3; ++k) {
              const Extended exact = value[k] + (1 - covered) * Channel(bg, k);
              const Extended low = std::floor(exact);
              const Extended actual = Channel(got, k);
              const bool tie = std::fabs(exact - low - 0.5L) < 1e-9L;
              if (tie)
                EXPECT_TRUE(actual == low || actual == low + 1)
                    << Shift(sx, sy) << " pixel " << c << "," << r << " exact " << double(exact);
              else
                EXPECT_EQ(actual, std::floor(exact + 0.5L))
                    << Shift(sx, sy) << " pixel " << c << "," << r << " exact " << double(exact)
                    << " size " << width << "x" << height;
            }
          }
        }
      });
}

namespace {

// One output channel worked out pixel by pixel: which input pixel is the own one, which
// neighbours exist, then the sum written for that position, left to right, rounded once.
std::uint8_t SummedChannel(const TBitmap& source, std::int32_t r, std::int32_t c, int k,
                           Extended sx, Extended sy, const Rgb& background) {
  const std::int32_t w = source.Width(), h = source.Height();
  const Extended bg = Channel(background, k);
  if (std::fabs(sx) >= w || std::fabs(sy) >= h) return std::uint8_t(bg);
  const auto tx = std::int32_t(std::trunc(sx)), ty = std::int32_t(std::trunc(sy));
  const Extended fx = sx - tx, fy = sy - ty;
  const std::int32_t i = r - ty, j = c - tx;
  auto inside = [&](std::int32_t y, std::int32_t x) { return y >= 0 && y < h && x >= 0 && x < w; };
  if (!inside(i, j)) return std::uint8_t(bg);
  auto at = [&](std::int32_t y, std::int32_t x) { return Channel(PixelAt(source, x, y), k); };
  const Extended s = at(i, j);
  if (fx == 0 && fy == 0) return std::uint8_t(s);
  const std::int32_t hj = fx > 0 ? j - 1 : j + 1, vi = fy > 0 ? i - 1 : i + 1;
  const Extended a = std::fabs(fx), b = std::fabs(fy);
  Extended sum;
  if (fy == 0) {
    sum = inside(i, hj) ? at(i, hj) * a + s * (1 - a) : bg * a + s * (1 - a);
  } else if (fx == 0) {
    sum = inside(vi, j) ? at(vi, j) * b + s * (1 - b) : bg * b + s * (1 - b);
  } else {
    const Extended wO = (1 - a) * (1 - b), wH = a * (1 - b), wV = (1 - a) * b, wD = a * b;
    const bool hasH = inside(i, hj), hasV = inside(vi, j);
    if (!hasH && !hasV)
      sum = bg * (1 - wO) + s * wO;
    else if (!hasH)
      sum = bg * (wH + wD) + at(vi, j) * wV + s * wO;
    else if (!hasV)
      sum = bg * (wV + wD) + at(i, hj) * wH + s * wO;
    else if (fx < 0 && fy < 0)
      sum = s * wO + at(vi, j) * wV + at(i, hj) * wH + at(vi, hj) * wD;
    else
      sum = s * wO + at(i, hj) * wH + at(vi, j) * wV + at(vi, hj) * wD;
  }
  return ChannelByte(sum);
}

}  // namespace

// The sums in their fixed order, rounded by the shared rule, byte for byte: this is what
// decides values on a half, which the plane geometry above leaves open.
TEST(ShiftImage, EverySumInItsOrderByteForByte) {
  std::mt19937 random(5);
  ForEachShiftOfRandomImages(
      {{1, 1}, {2, 3}, {6, 5}, {33, 17}}, 100, random,
      [](const TBitmap& source, const TBitmap& target, Extended sx, Extended sy, const Rgb& bg) {
        int wrong = 0;
        for (std::int32_t r = 0; r < source.Height(); ++r)
          for (std::int32_t c = 0; c < source.Width(); ++c)
            for (int k = 0; k < 3; ++k) {
              const std::uint8_t want = SummedChannel(source, r, c, k, sx, sy, bg);
              const auto got = std::uint8_t(Channel(PixelAt(target, c, r), k));
              if (got != want && wrong++ < 5)
                ADD_FAILURE() << Shift(sx, sy) << " size " << source.Width() << "x"
                              << source.Height() << " pixel " << c << "," << r << " byte " << k
                              << ": got " << int(got) << ", sum gives " << int(want);
            }
      });
}

TEST(ShiftImageThreads, SameBytesOnAnyNumberOfThreads) {
  const TestSupport::WorkerThreadsGuard restore;
  TBitmap source, single, several;
  MakeRandomImage(source, 257, 190, 3);
  const Extended shifts[][2] = {{0.5L, 0.25L},  {-2.75L, 3},    {0.3L, -0.7L}, {-0.4L, -5.5L},
                                {12.6L, 0},     {0, -0.125L},   {3, 7},        {-256.5L, 0.5L},
                                {0.5L, 189.5L}, {-0.01L, 0.99L}};
  for (const auto& shift : shifts) {
    SetWorkerThreads(1);
    ShiftImage(source, single, shift[0], shift[1], 9, 120, 240);
    for (const int threads : {0, 2, 3}) {
      SetWorkerThreads(threads);
      ShiftImage(source, several, shift[0], shift[1], 9, 120, 240);
      EXPECT_TRUE(SameImage(single, several))
          << Shift(shift[0], shift[1]) << " on " << threads << " threads";
    }
  }
}

TEST(ShiftImage, ShiftThatIsNoNumberLeavesTheBackground) {
  TBitmap source, target, background;
  MakeRandomImage(source, 4, 3, 2);
  MakeImage(background, 4, 3, [](std::int32_t, std::int32_t) { return Rgb{1, 2, 3}; });
  const Extended nan = std::numeric_limits<Extended>::quiet_NaN();
  const Extended infinity = std::numeric_limits<Extended>::infinity();
  const Extended shifts[][2] = {{nan, 0.5L}, {0.5L, nan}, {nan, 0}, {infinity, 0}, {0, -infinity}};
  for (const auto& shift : shifts) {
    ShiftImage(source, target, shift[0], shift[1], 1, 2, 3);
    EXPECT_TRUE(SameImage(target, background)) << Shift(shift[0], shift[1]) << "\n"
                                               << TestSupport::Describe(target);
  }
}

TEST(ShiftImage, EmptyInputGivesEmptyOutputOfItsSize) {
  const std::int32_t sizes[][2] = {{0, 5}, {5, 0}, {0, 0}};
  const Extended shifts[][2] = {{0.5L, 0.5L}, {1, 0}, {0, -0.25L}, {-3, 2.5L}};
  for (const auto& size : sizes) {
    for (const auto& shift : shifts) {
      TBitmap source, target;
      source.SetSize(size[0], size[1]);
      target.SetSize(4, 4);
      ShiftImage(source, target, shift[0], shift[1], 1, 2, 3);
      EXPECT_EQ(target.Width(), size[0]) << Shift(shift[0], shift[1]);
      EXPECT_EQ(target.Height(), size[1]) << Shift(shift[0], shift[1]);
    }
  }
}

TEST(ShiftImage, ReplacesWhateverTheOutputHeldBefore) {
  TBitmap source;
  MakeRandomImage(source, 6, 5, 21);
  const Extended shifts[][2] = {{0.5L, -0.25L}, {2, -1}, {6, 0}, {0, 0.75L}};
  for (const auto& shift : shifts) {
    TBitmap fresh;
    ShiftImage(source, fresh, shift[0], shift[1], 40, 50, 60);
    for (const auto& before : {std::pair{11, 9}, std::pair{2, 3}, std::pair{6, 1}}) {
      TBitmap reused;
      MakeImage(reused, before.first, before.second, [](std::int32_t, std::int32_t) {
        return Rgb{77, 77, 77};
      });
      ShiftImage(source, reused, shift[0], shift[1], 40, 50, 60);
      EXPECT_TRUE(SameImage(fresh, reused)) << Shift(shift[0], shift[1]) << " into an image of "
                                            << before.first << " x " << before.second << ":\n"
                                            << TestSupport::Describe(reused);
    }
  }
}

TEST(ShiftImage, RowTablesPointAtTheImagesOnlyWhenPixelsWereMixed) {
  TBitmap source, target, other;
  MakeRandomImage(source, 4, 3, 8);
  ShiftImage(source, target, 0.5L, 0, 0, 0, 0);
  ASSERT_EQ(SourceRows.size(), 3u);
  ASSERT_EQ(TargetRows.size(), 3u);
  for (std::int32_t r = 0; r < 3; ++r) {
    EXPECT_EQ(SourceRows[std::size_t(r)], source.ScanLine(r));
    EXPECT_EQ(TargetRows[std::size_t(r)], target.ScanLine(r));
  }
  // A block copy and a shift out of the frame leave the tables as they were.
  MakeRandomImage(other, 2, 7, 9);
  const RowTable sourceBefore = SourceRows, targetBefore = TargetRows;
  TBitmap copied;
  ShiftImage(other, copied, 1, -1, 0, 0, 0);
  ShiftImage(other, copied, 0.5L, 7, 0, 0, 0);
  EXPECT_EQ(SourceRows, sourceBefore);
  EXPECT_EQ(TargetRows, targetBefore);
}
