// The fast routes of scaling and shifting against their reference routes: every byte, on
// random and tie-heavy images, at every vector level and thread count.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "CpuFeatures.h"
#include "FastRoute.h"
#include "Parallel.h"
#include "ScaleImage.h"
#include "ShiftImage.h"
#include "TestSupport.h"

using namespace TarnUtils;
using TestSupport::MakeImage;
using TestSupport::Rgb;

namespace {

// Puts every switch these tests turn back to its default at the end of a test.
struct SwitchesGuard {
  SwitchesGuard() = default;
  SwitchesGuard(const SwitchesGuard&) = delete;
  SwitchesGuard& operator=(const SwitchesGuard&) = delete;
  ~SwitchesGuard() {
    ForceBaselineSimd(false);
    SetFallbackEnabled(true);
    SetWorkerThreads(0);
  }
};

enum class Pattern { Random, TwoColours, Columns, Rows, Checkerboard };
constexpr Pattern AllPatterns[] = {Pattern::Random, Pattern::TwoColours, Pattern::Columns,
                                   Pattern::Rows, Pattern::Checkerboard};

const char* Name(Pattern pattern) {
  switch (pattern) {
    case Pattern::Random:
      return "random";
    case Pattern::TwoColours:
      return "two colours";
    case Pattern::Columns:
      return "columns";
    case Pattern::Rows:
      return "rows";
    case Pattern::Checkerboard:
      return "checkerboard";
  }
  return "?";
}

// Two colours whose channels differ by odd amounts, so that equal shares of them sum to
// halves: the ties that decide a rounding only in the last bits.
void MakePattern(TBitmap& image, Pattern pattern, std::int32_t width, std::int32_t height,
                 std::uint32_t seed) {
  std::mt19937 random(seed);
  if (pattern == Pattern::Random) {
    TestSupport::MakeRandomImage(image, width, height, seed);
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

std::string Describe(const char* what, long double x, long double y) {
  std::ostringstream text;
  text.precision(21);
  text << what << " (" << x << ", " << y << ")";
  return text.str();
}

// The first pixel where the two images differ, or "" when they are the same.
std::string FirstDifference(const TBitmap& fast, const TBitmap& reference) {
  if (fast.Width() != reference.Width() || fast.Height() != reference.Height())
    return "sizes differ";
  for (std::int32_t y = 0; y < fast.Height(); ++y)
    for (std::int32_t x = 0; x < fast.Width(); ++x) {
      const Rgb f = TestSupport::PixelAt(fast, x, y), r = TestSupport::PixelAt(reference, x, y);
      if (!(f == r)) {
        std::ostringstream text;
        text << "pixel " << x << "," << y << ": fast " << int(f.R) << "," << int(f.G) << ","
             << int(f.B) << ", reference " << int(r.R) << "," << int(r.G) << "," << int(r.B);
        return text.str();
      }
    }
  return "";
}

// Both vector levels the processor has on one thread, and the best on three threads. Threads
// are slow to start under Wine, so the three-thread setting runs on the part of each corpus
// whose images have rows enough to share out (Several).
struct Setting {
  bool baseline;
  int threads;
  bool Several() const { return threads > 1; }
};
std::vector<Setting> Settings() {
  std::vector<Setting> settings = {{true, 1}};
  if (DetectedCpuFeatures().Avx2) settings.push_back({false, 1});
  settings.push_back({false, 3});
  return settings;
}

using Operation = std::function<void(const TBitmap&, TBitmap&, Extended, Extended, std::uint8_t,
                                     std::uint8_t, std::uint8_t)>;

// Runs the fast and the reference route of one operation and returns the first difference.
std::string Compare(const Operation& fast, const Operation& reference, const TBitmap& source,
                    Extended x, Extended y, const Rgb& bg) {
  TBitmap fastResult, referenceResult;
  fast(source, fastResult, x, y, bg.R, bg.G, bg.B);
  reference(source, referenceResult, x, y, bg.R, bg.G, bg.B);
  return FirstDifference(fastResult, referenceResult);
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
  for (const Pattern pattern : AllPatterns)
    for (const Size& size : CorpusSizes) {
      if (tallOnly && size.height <= 9) continue;
      TBitmap source;
      MakePattern(source, pattern, size.width, size.height, seed++);
      const Rgb bg{std::uint8_t(seed * 37), std::uint8_t(seed * 91), std::uint8_t(seed * 13)};
      for (const Extended x : amounts)
        for (const Extended y : amounts) {
          std::ostringstream where;
          where << Name(pattern) << " " << size.width << " x " << size.height;
          check(where.str(), source, x, y, bg);
        }
    }
}

}  // namespace

TEST(FastRoutes, ScaleMatchesTheReferenceOnTieHeavyImages) {
  const SwitchesGuard restore;
  for (const Setting& setting : Settings()) {
    ForceBaselineSimd(setting.baseline);
    SetWorkerThreads(setting.threads);
    ForTieCorpus(TieFactors, setting.Several(),
                 [&](const std::string& where, const TBitmap& source, Extended x, Extended y,
                     const Rgb& bg) {
                   EXPECT_EQ(Compare(ScaleImage, ScaleImageReference, source, x, y, bg), "")
                       << where << ", " << Describe("factors", x, y) << ", "
                       << SimdLevelName(ActiveSimdLevel()) << ", " << setting.threads << " threads";
                 });
  }
}

TEST(FastRoutes, ShiftMatchesTheReferenceOnTieHeavyImages) {
  const SwitchesGuard restore;
  for (const Setting& setting : Settings()) {
    ForceBaselineSimd(setting.baseline);
    SetWorkerThreads(setting.threads);
    ForTieCorpus(TieShifts, setting.Several(),
                 [&](const std::string& where, const TBitmap& source, Extended x, Extended y,
                     const Rgb& bg) {
                   EXPECT_EQ(Compare(ShiftImage, ShiftImageReference, source, x, y, bg), "")
                       << where << ", " << Describe("shift", x, y) << ", "
                       << SimdLevelName(ActiveSimdLevel()) << ", " << setting.threads << " threads";
                 });
  }
}

TEST(FastRoutes, MatchTheReferenceOnRandomImagesAndAmounts) {
  const SwitchesGuard restore;
  std::mt19937 random(2024);
  std::uniform_real_distribution<double> factor(0.04, 3.5), fraction(-1, 1);
  for (const Setting& setting : Settings()) {
    ForceBaselineSimd(setting.baseline);
    SetWorkerThreads(setting.threads);
    for (int trial = 0; trial < (setting.Several() ? 15 : 60); ++trial) {
      TBitmap source;
      const std::int32_t w = 1 + std::int32_t(random() % 70), h = 1 + std::int32_t(random() % 50);
      TestSupport::MakeRandomImage(source, w, h, random());
      const Rgb bg{std::uint8_t(random()), std::uint8_t(random()), std::uint8_t(random())};
      const Extended fx = factor(random), fy = factor(random);
      EXPECT_EQ(Compare(ScaleImage, ScaleImageReference, source, fx, fy, bg), "")
          << w << " x " << h << ", " << Describe("factors", fx, fy);
      // Whole steps up to the size and a fraction; a fraction of 0 in either axis now and then.
      const Extended sx = Extended(std::int32_t(random() % std::uint32_t(w))) + fraction(random);
      const Extended sy = trial % 5 == 0 ? 0 : Extended(fraction(random)) * 3;
      EXPECT_EQ(Compare(ShiftImage, ShiftImageReference, source, sx, sy, bg), "")
          << w << " x " << h << ", " << Describe("shift", sx, sy);
    }
  }
}

// A photo-sized region with large flat areas: a row longer than any vector, and the row
// split into blocks over threads.
TEST(FastRoutes, MatchTheReferenceOnWideImages) {
  const SwitchesGuard restore;
  TBitmap source;
  MakeImage(source, 1203, 37, [](std::int32_t x, std::int32_t y) {
    return Rgb{std::uint8_t(x / 7), std::uint8_t((x * y) % 251), std::uint8_t(x % 2 ? 10 : 11)};
  });
  // 1/16 and 1/32: whole-number reductions whose sums fit 16 and 32 bits.
  for (const Extended f : {0.5L, 0.3L, 1.7L, 0.25L, 0.0625L, 0.03125L})
    EXPECT_EQ(Compare(ScaleImage, ScaleImageReference, source, f, f, {1, 2, 3}), "")
        << Describe("factors", f, f);
  for (const Extended s : {0.5L, -0.25L, 0.3L})
    EXPECT_EQ(Compare(ShiftImage, ShiftImageReference, source, s, s / 2, {1, 2, 3}), "")
        << Describe("shift", s, s / 2);
}

// Without the recomputation of boundary pixels the fast values alone differ from the
// reference on ties: the error bound and the fallback are what make the routes agree.
TEST(FastRoutes, WithoutTheFallbackTiesComeOutWrong) {
  const SwitchesGuard restore;
  SetFallbackEnabled(false);
  SetWorkerThreads(1);
  int scaleDifferences = 0, shiftDifferences = 0;
  ForTieCorpus(
      TieFactors, false,
      [&](const std::string&, const TBitmap& source, Extended x, Extended y, const Rgb& bg) {
        scaleDifferences += Compare(ScaleImage, ScaleImageReference, source, x, y, bg) != "";
      });
  ForTieCorpus(
      TieShifts, false,
      [&](const std::string&, const TBitmap& source, Extended x, Extended y, const Rgb& bg) {
        shiftDifferences += Compare(ShiftImage, ShiftImageReference, source, x, y, bg) != "";
      });
  EXPECT_GT(scaleDifferences, 0);
  EXPECT_GT(shiftDifferences, 0);
}

// Plans whose weights all have few binary places are computed exactly: no pixel falls back,
// although many sums of such plans end on a half. Others recompute their ties.
TEST(FastRoutes, ExactPlansNeedNoFallback) {
  const SwitchesGuard restore;
  TBitmap source, target;
  TestSupport::MakeRandomImage(source, 40, 30, 5);
  const struct {
    bool scale;
    Extended x, y;
    bool exact;
  } cases[] = {{true, 0.5L, 0.5L, true},  {true, 0.25L, 2, true},     {true, 4, 0.5L, true},
               {true, 1.5L, 1.5L, false}, {false, 0.5L, 0.25L, true}, {false, -0.75L, 0, true},
               {false, 0, 2.5L, true},    {false, 0.1L, 0.1L, false}, {false, 0.1L, 0, false}};
  for (const auto& c : cases) {
    ResetFallbackCount();
    if (c.scale)
      ScaleImage(source, target, c.x, c.y, 1, 2, 3);
    else
      ShiftImage(source, target, c.x, c.y, 1, 2, 3);
    const FallbackCount count = ReadFallbackCount();
    const std::string what = Describe(c.scale ? "scale" : "shift", c.x, c.y);
    EXPECT_GT(count.Pixels, target.Width() * target.Height() / 2) << what;
    if (c.exact)
      EXPECT_EQ(count.Recomputed, 0) << what;
    else
      EXPECT_GT(count.Recomputed, 0) << what;
  }
}

TEST(CpuFeatures, BaselineCanBeForced) {
  const SwitchesGuard restore;
  EXPECT_TRUE(DetectedCpuFeatures().Sse2) << "every x86-64 processor has SSE2";
  ForceBaselineSimd(true);
  EXPECT_EQ(ActiveSimdLevel(), SimdLevel::Sse2);
  EXPECT_EQ(&ActiveKernels(), &Sse2::Kernels());
  ForceBaselineSimd(false);
  const SimdLevel best = DetectedCpuFeatures().Avx2 ? SimdLevel::Avx2 : SimdLevel::Sse2;
  EXPECT_EQ(ActiveSimdLevel(), best);
  EXPECT_EQ(&ActiveKernels(), best == SimdLevel::Avx2 ? &Avx2::Kernels() : &Sse2::Kernels());
}
