// The two routes of the area-exact rotation: the reference route defines every byte, and
// RotateImage's fast route must give exactly those bytes for every angle, centre, image and
// thread count, leaving to the reference route whatever its bound cannot settle.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <vector>

#include "CpuFeatures.h"
#include "Parallel.h"
#include "RotateImage.h"
#include "TestSupport.h"

using namespace TarnUtils;
using TestSupport::MakeImage;
using TestSupport::MakeRandomImage;
using TestSupport::PixelAt;
using TestSupport::Rgb;

namespace {

struct Turn {
  Extended angle, cx, cy;
};

std::string Describe(const Turn& turn) {
  std::ostringstream out;
  out.precision(21);
  out << turn.angle << " about (" << turn.cx << ", " << turn.cy << ")";
  return out.str();
}

// The first pixel where two results differ, or "" when they are the same.
std::string FirstDifference(const TBitmap& a, const TBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return "sizes differ";
  for (std::int32_t y = 0; y < a.Height(); ++y)
    for (std::int32_t x = 0; x < a.Width(); ++x)
      if (!(PixelAt(a, x, y) == PixelAt(b, x, y))) {
        std::ostringstream out;
        const Rgb p = PixelAt(a, x, y), q = PixelAt(b, x, y);
        out << "pixel " << x << ", " << y << ": " << int(p.R) << " " << int(p.G) << " " << int(p.B)
            << " against " << int(q.R) << " " << int(q.G) << " " << int(q.B);
        return out.str();
      }
  return "";
}

// Rotates by both routes and reports the first difference; `fallbacks` adds the pixels the
// fast route left to the reference route.
std::string CompareRoutes(const TBitmap& source, const Turn& turn, Rgb background,
                          std::int64_t* fallbacks = nullptr) {
  TBitmap fast, reference;
  RotateImage(source, fast, turn.angle, turn.cx, turn.cy, background.R, background.G, background.B);
  if (fallbacks) *fallbacks += LastRotationRouteCounts().Reference;
  RotateImageReference(source, reference, turn.angle, turn.cx, turn.cy, background.R, background.G,
                       background.B);
  return FirstDifference(fast, reference);
}

// Images on which rounding ties are common: exact halves between two colours whose sum is
// odd, in stripes, checkerboards and a plain split.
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

// The vector levels the fast route's kernel runs at on this machine: the baseline (forced)
// and whatever the processor offers beyond it. Sets each in turn and restores the default.
template <class Body>
void AtEachSimdLevel(const Body& body) {
  struct Restore {
    ~Restore() { ForceBaselineSimd(false); }
  } restore;
  for (const bool baseline : {true, false}) {
    ForceBaselineSimd(baseline);
    body(std::string(SimdLevelName(ActiveSimdLevel())));
  }
}

// Switches the fast route's fallback off for a scope.
struct FallbackOff {
  FallbackOff() { SetRotationFallback(false); }
  ~FallbackOff() { SetRotationFallback(true); }
  FallbackOff(const FallbackOff&) = delete;
  FallbackOff& operator=(const FallbackOff&) = delete;
};

}  // namespace

TEST(RotationRoutes, SameBytesOnRandomImagesAnglesAndCentres) {
  const TestSupport::WorkerThreadsGuard restore;
  std::mt19937_64 random(1414);
  std::uniform_real_distribution<double> unit(0, 1);
  for (int run = 0; run < 40; ++run) {
    const std::int32_t w = 1 + std::int32_t(random() % 60), h = 1 + std::int32_t(random() % 45);
    TBitmap source;
    MakeRandomImage(source, w, h, std::uint32_t(run));
    // Centres inside, near and far outside the image; angles of every size and sign.
    const Extended spread = run % 4 == 3 ? 1e4L : run % 4 == 2 ? 300 : 1.5L;
    const Turn turn{Extended(720 * unit(random) - 360) * (run % 5 == 4 ? 1e3L : 1),
                    Extended(w) * (spread * Extended(unit(random)) - (spread - 1) / 2),
                    Extended(h) * (spread * Extended(unit(random)) - (spread - 1) / 2)};
    SetWorkerThreads(1 + run % 3);
    const Rgb background{std::uint8_t(random()), std::uint8_t(random()), std::uint8_t(random())};
    AtEachSimdLevel([&](const std::string& level) {
      EXPECT_EQ(CompareRoutes(source, turn, background), "") << Describe(turn) << ", " << level;
    });
  }
}

TEST(RotationRoutes, SameBytesAtFortyFiveDegreesAboutTheMiddle) {
  // Diagonal pixels' footprints are centred on a vertical grid line here: left and right
  // halves of equal area, so exact ties wherever the two columns agree.
  TBitmap source;
  MakeRandomImage(source, 1000, 700, 45);
  std::int64_t fallbacks = 0;
  EXPECT_EQ(CompareRoutes(source, {45, 500, 350}, {0, 0, 0}, &fallbacks), "");
  EXPECT_GT(fallbacks, 0);
}

TEST(RotationRoutes, SameBytesOnThinImagesAndAtTheLastRowAndColumn) {
  // The fast route sums cells well inside the source differently from cells near its edges
  // and in its last row: images one or two pixels thin, and turns whose footprints sweep the
  // last row and column, with a background unlike any pixel.
  const std::pair<std::int32_t, std::int32_t> sizes[] = {{1, 1}, {1, 9}, {9, 1}, {2, 2},
                                                         {2, 7}, {7, 2}, {5, 3}, {16, 11}};
  for (const auto& [w, h] : sizes) {
    TBitmap source;
    MakeRandomImage(source, w, h, std::uint32_t(w * 100 + h));
    for (const Turn& turn : {Turn{30, Extended(w) / 2, Extended(h) / 2}, Turn{200.5L, 0.3L, 0.7L},
                             Turn{47, Extended(w) - 0.2L, Extended(h) - 0.4L}})
      AtEachSimdLevel([&](const std::string& level) {
        EXPECT_EQ(CompareRoutes(source, turn, {255, 0, 128}), "")
            << w << " x " << h << " by " << Describe(turn) << ", " << level;
      });
  }
}

TEST(RotationRoutes, SameBytesOnTieHeavyImages) {
  const Turn turns[] = {
      {45, 9, 7},   {315, 9, 7},   {45, 9.5L, 7.5L},   {135, 0, 0},
      {30, 9, 6},   {60, 9.5L, 6}, {90, 0.25L, 0.75L}, {26.565051177077989L, 8, 8},
      {-45, 20, -3}};
  for (int kind = 0; kind < 4; ++kind) {
    TBitmap source;
    MakeTieImage(source, kind, 18, 14);
    for (const Turn& turn : turns)
      AtEachSimdLevel([&](const std::string& level) {
        EXPECT_EQ(CompareRoutes(source, turn, {3, 4, 5}), "")
            << Describe(turn) << " kind " << kind << ", " << level;
      });
  }
}

TEST(RotationRoutes, SameBytesAFewUlpsFromQuarterTurns) {
  TBitmap source;
  MakeRandomImage(source, 23, 17, 90);
  for (int q = 0; q <= 4; ++q) {
    const Extended quarter = 90 * q;
    // One to four units in the last place either side, tilts just too large to be taken as
    // axis-aligned, and small tilts where the kernel divides by a small sine or cosine.
    std::vector<Extended> angles{quarter - 1e-7L, quarter + 1e-4L, quarter - 0.01L, quarter + 0.3L};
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
        EXPECT_EQ(CompareRoutes(source, turn, {9, 9, 9}), "") << Describe(turn);
      }
    }
  }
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

TEST(RotationRoutes, WithoutTheFallbackTiesComeOutDifferently) {
  // The fallback is what makes the routes agree: without it the fast route's own rounding
  // decides the exact ties of these images, and some come out on the other side.
  const Turn turns[] = {{45, 9, 7}, {315, 9, 7}, {135, 0, 0}, {45, 500, 350}};
  AtEachSimdLevel([&](const std::string& level) {
    int differing = 0;
    const FallbackOff off;
    for (int kind = 0; kind < 4; ++kind) {
      TBitmap source;
      MakeTieImage(source, kind, 18, 14);
      for (const Turn& turn : turns)
        if (!CompareRoutes(source, turn, {3, 4, 5}).empty()) ++differing;
    }
    EXPECT_GT(differing, 0) << level;
  });
  // And with the fallback back on, the same runs agree.
  TBitmap source;
  MakeTieImage(source, 0, 18, 14);
  for (const Turn& turn : turns) EXPECT_EQ(CompareRoutes(source, turn, {3, 4, 5}), "");
}

TEST(RotationRoutes, FastRouteSettlesNearlyEveryPixel) {
  // The bound is narrow enough to be of use: at the benchmark's angles only a small share
  // of pixels falls back.
  TBitmap source;
  MakeRandomImage(source, 200, 150, 7);
  for (const Extended angle : {30.0L, 45.0L, 89.0L, 200.5L}) {
    TBitmap target;
    RotateImage(source, target, angle, 100, 75, 0, 0, 0);
    const RotationRouteCounts counts = LastRotationRouteCounts();
    EXPECT_GT(counts.Fast, 30000) << double(angle);
    EXPECT_LT(counts.Reference * 20, counts.Fast) << double(angle);
  }
}
