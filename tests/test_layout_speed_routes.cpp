// The faster forms of the fast routes for images of any layout against the reference route,
// byte for byte: scaling with column lists of one or two cells (taken as pairs of weights),
// exact plans whose ties are decided without recomputing, rows written by the routine of each
// depth, mode and colour count, and the shift's sums formed for whole runs. Every layout and
// kind of background, random and tie-heavy samples, at both vector levels.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "CpuFeatures.h"
#include "FastRoute.h"
#include "PixelValues.h"
#include "RouteHarness.h"
#include "ScaleImage.h"
#include "ShiftImage.h"
#include "TestSupport.h"

using namespace TarnUtils;
using TestSupport::AllLayouts;
using TestSupport::CorpusKind;
using TestSupport::MakeCorpusImage;

namespace {

const struct {
  BackgroundColour colour;
  const char* name;
} Backgrounds[] = {{{200, 10, 90}, "opaque colour"},
                   {{77, 77, 77}, "opaque grey"},
                   {TransparentBackground, "transparent"},
                   {{40, 220, 5, 130}, "alpha 130"}};

struct Job {
  bool scale;
  long double x, y;
  // Every weight a binary fraction of few places: the fast route decides each tie itself.
  bool exact;
  std::string Name() const {
    std::ostringstream text;
    text << (scale ? "scale (" : "shift (") << x << ", " << y << ")";
    return text.str();
  }
};

// Enlargements with column lists of one and two cells (in one axis or both, beside
// reductions in the other), exact reductions and exact and inexact shifts.
const Job Jobs[] = {
    {true, 1.7L, 1.7L, false}, {true, 2.5L, 1.25L, false},   {true, 3, 3, false},
    {true, 1.3L, 0.6L, false}, {true, 0.45L, 1.9L, false},   {true, 0.5L, 0.5L, true},
    {true, 0.25L, 0.5L, true}, {true, 1 / 3.0L, 0.5L, true}, {true, 0.5L, 1 / 6.0L, true},
    {true, 2, 0.75L, false},   {false, 0.5L, 0.25L, true},   {false, -0.75L, 0, true},
    {false, 0, 0.125L, true},  {false, 0.3L, -0.6L, false},  {false, 0.1L, 0, false},
    {false, 0, -0.7L, false},  {false, -1.5L, 2.25L, true}};

std::string Compare(const Job& job, const TBitmap& source, const BackgroundColour& background) {
  TBitmap fast, reference;
  if (job.scale) {
    ScaleImage(source, fast, job.x, job.y, background);
    ScaleImageReference(source, reference, job.x, job.y, background);
  } else {
    ShiftImage(source, fast, job.x, job.y, background);
    ShiftImageReference(source, reference, job.x, job.y, background);
  }
  return TestSupport::FirstDifference(fast, reference);
}

// Calls check(what, job, source, background) for every layout, corpus, background and job, on
// one thread at each vector level the processor has (recompute on or off), and puts the
// settings back at the end.
template <typename Check>
void ForEachCase(bool recompute, Check check) {
  const RouteSettingsGuard restore;
  std::vector<bool> baselines = {true};
  if (DetectedCpuFeatures().Avx2) baselines.push_back(false);
  for (const bool baseline : baselines) {
    RouteSettingsGuard::Apply(baseline, recompute, 1);
    const std::string level = SimdLevelName(ActiveSimdLevel());
    std::uint32_t seed = 5;
    for (const TLayout& layout : AllLayouts)
      for (const CorpusKind kind :
           {CorpusKind::Random, CorpusKind::Ties, CorpusKind::Checkerboard}) {
        // 13 x 11 leaves a last output column and row that reach beyond the source at 1.7.
        TBitmap source;
        MakeCorpusImage(source, layout, kind, 13, 11, ++seed);
        const char* corpus = kind == CorpusKind::Random ? " random, "
                             : kind == CorpusKind::Ties ? " ties, "
                                                        : " checkerboard, ";
        for (const auto& [background, name] : Backgrounds)
          for (const Job& job : Jobs)
            check(LayoutText(layout) + corpus + name + ", " + job.Name() + ", " + level, job,
                  source, background);
      }
  }
}

}  // namespace

TEST(LayoutSpeedRoutes, SameBytesAsTheReference) {
  ForEachCase(true, [](const std::string& what, const Job& job, const TBitmap& source,
                       const BackgroundColour& background) {
    EXPECT_EQ(Compare(job, source, background), "") << what;
  });
}

// With the recomputation off, the exact plans still give the reference's bytes (their ties are
// decided by the fast route itself), while the other plans leave flagged values wrong on the
// tie corpus: opaque, laid over a background and kept transparent, scaled and shifted, and
// grey shifted on a grey background.
TEST(LayoutSpeedRoutes, WithoutRecomputingOnlyExactPlansStayRight) {
  int wrongScales = 0, wrongShifts = 0, wrongOpaque = 0, wrongTransparent = 0, wrongGreyShifts = 0;
  ForEachCase(false, [&](const std::string& what, const Job& job, const TBitmap& source,
                         const BackgroundColour& background) {
    const std::string difference = Compare(job, source, background);
    if (job.exact) {
      EXPECT_EQ(difference, "") << what;
      return;
    }
    if (difference.empty()) return;
    (job.scale ? wrongScales : wrongShifts)++;
    if (!source.Layout().HasAlpha() && background.A == 255) ++wrongOpaque;
    if (background.A == 0) ++wrongTransparent;
    // Grey on grey: the shift sums the samples by the 8-bit kernels.
    if (!job.scale && source.Layout() == LayoutG8 && background.R == background.G &&
        background.G == background.B && background.A == 255)
      ++wrongGreyShifts;
  });
  EXPECT_GT(wrongGreyShifts, 0);
  EXPECT_GT(wrongScales, 0);
  EXPECT_GT(wrongShifts, 0);
  EXPECT_GT(wrongOpaque, 0);
  EXPECT_GT(wrongTransparent, 0);
}

// Rows wide enough for several blocks of work on three threads, enlarged with pairs of
// weights and reduced exactly.
TEST(LayoutSpeedRoutes, SameBytesOnWideImagesOnThreeThreads) {
  const RouteSettingsGuard restore(false, true, 3);
  for (const TLayout& layout : {LayoutG8, LayoutRGBA8, LayoutRGB16, LayoutGA16}) {
    TBitmap source;
    MakeCorpusImage(source, layout, CorpusKind::Random, 1501, 41, 3);
    for (const BackgroundColour& background :
         {TransparentBackground, BackgroundColour{3, 2, 1}, BackgroundColour{9, 9, 9, 100}})
      for (const Job& job : {Job{true, 1.7L, 1.7L, false}, Job{true, 0.5L, 0.5L, true},
                             Job{false, 0.5L, 0.25L, true}})
        EXPECT_EQ(Compare(job, source, background), "")
            << LayoutText(layout) << " alpha " << int(background.A) << ", " << job.Name();
  }
}
