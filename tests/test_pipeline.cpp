// The shared pipeline: stage order, skip rules, angle handling and image routing.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Pipeline.h"
#include "RotateImage.h"
#include "ScaleImage.h"
#include "ShiftImage.h"
#include "TestSupport.h"

using namespace TarnUtils;
using TestSupport::SameImage;

namespace {

// Marks an image so that a test can tell whether a run replaced it.
void MakeSentinel(TBitmap& image, std::uint8_t value) {
  // Fills a 2 x 1 image with one grey level; IsSentinel builds a fresh one and compares, so a work
  // image that a run replaced no longer matches.
  TestSupport::MakeImage(image, 2, 1, [&](int, int) {
    return TestSupport::Rgb{value, value, value};
  });
}

bool IsSentinel(const TBitmap& image, std::uint8_t value) {
  TBitmap sentinel;
  MakeSentinel(sentinel, value);
  return SameImage(image, sentinel);
}

// Hooks whose direction question always answers clockwise; the other hooks stay at their defaults.
PipelineHooks Clockwise() {
  PipelineHooks hooks;
  hooks.CounterClockwise = [] { return false; };
  return hooks;
}

}  // namespace

TEST(ReduceAngle, WholeTurnsComeOff) {
  const struct {
    Extended angle, expected;
  } cases[] = {{0, 0}, {359.5L, 359.5L}, {360, 0}, {450, 90}, {720, 0}, {1e5L, 280}, {-30, -30}};
  // Whole turns come off, as 1e5 = 277 x 360 + 280 gives 280; a negative angle such as -30 comes
  // back unchanged rather than moved into [0, 360).
  for (const auto& c : cases) EXPECT_EQ(ReduceAngle(c.angle), c.expected) << double(c.angle);
  // Beyond the 64-bit product the result still lies in [0, 360).
  for (Extended big : {1e17L, 1e30L, 1e4000L, std::nextafter(720.0L, 0.0L)}) {
    const Extended reduced = ReduceAngle(big);
    EXPECT_GE(reduced, 0) << double(big);
    EXPECT_LT(reduced, 360) << double(big);
  }
}

// Which stages run, what each work image holds afterwards and which one is the result.
TEST(RunPipeline, RoutesAllEightCombinationsAsTheTableSays) {
  enum Stages { kScale = 1, kRotate = 2, kShift = 4 };
  enum class Holds { Untouched, Scaled, Rotated, Shifted };
  // Outputs alternate between the work images: one stage writes A, two write A then B, and a third
  // writes back into A, so B keeps the rotated image and A is the result.
  const struct {
    int stages;
    Holds a, b;
    ImageSlot result;
  } routes[] = {
      {0, Holds::Untouched, Holds::Untouched, ImageSlot::Source},
      {kScale, Holds::Scaled, Holds::Untouched, ImageSlot::WorkA},
      {kRotate, Holds::Rotated, Holds::Untouched, ImageSlot::WorkA},
      {kShift, Holds::Shifted, Holds::Untouched, ImageSlot::WorkA},
      {kScale | kRotate, Holds::Scaled, Holds::Rotated, ImageSlot::WorkB},
      {kScale | kShift, Holds::Scaled, Holds::Shifted, ImageSlot::WorkB},
      {kRotate | kShift, Holds::Rotated, Holds::Shifted, ImageSlot::WorkB},
      {kScale | kRotate | kShift, Holds::Shifted, Holds::Rotated, ImageSlot::WorkA},
  };
  TBitmap source;
  TestSupport::MakeRandomImage(source, 9, 7, 11);
  TBitmap original;
  // A copy taken before any run, to show that no route writes the source.
  original.Assign(source);

  for (const auto& route : routes) {
    const bool scale = route.stages & kScale, rotate = route.stages & kRotate,
               shift = route.stages & kShift;
    SCOPED_TRACE("scale " + std::to_string(scale) + " rotate " + std::to_string(rotate) +
                 " shift " + std::to_string(shift));
    TransformParams params;
    // Neutral values (scale 1, angle 0, shift 0) stand for a skipped stage; the centre is set on
    // every route so the rotation always turns about the same point.
    params.ScaleX = scale ? 1.5L : 1;
    params.ScaleY = scale ? 0.75L : 1;
    params.Angle = rotate ? 30 : 0;
    params.CentreX = 4.25L;
    params.CentreY = 3;
    params.ShiftX = shift ? 0.5L : 0;
    params.ShiftY = shift ? -1.25L : 0;
    params.BackgroundColour = {10, 20, 30};

    // The same stages by hand.
    TBitmap scaled, rotated, shifted;
    // The expected chain calls each stage directly on the previous stage's output with the same
    // background, so current ends at the final image.
    const TBitmap* current = &source;
    if (scale) {
      ScaleImage(*current, scaled, 1.5L, 0.75L, 10, 20, 30);
      current = &scaled;
    }
    if (rotate) {
      RotateImage(*current, rotated, 30, 4.25L, 3, 10, 20, 30);
      current = &rotated;
    }
    if (shift) {
      ShiftImage(*current, shifted, 0.5L, -1.25L, 10, 20, 30);
      current = &shifted;
    }
    const auto expected = [&](Holds holds) -> const TBitmap* {
      switch (holds) {
        case Holds::Scaled:
          return &scaled;
        case Holds::Rotated:
          return &rotated;
        case Holds::Shifted:
          return &shifted;
        case Holds::Untouched:
          break;
      }
      return nullptr;
    };

    // Different sentinels in A and B show which work image a run left alone.
    TBitmap workA, workB;
    MakeSentinel(workA, 1);
    MakeSentinel(workB, 2);
    const PipelineOutcome outcome = RunPipeline(params, Clockwise(), source, workA, workB);
    ASSERT_TRUE(outcome.Ok) << outcome.Error;
    EXPECT_TRUE(SameImage(source, original)) << "the source is never written";
    EXPECT_EQ(outcome.Result, route.result);
    if (const TBitmap* a = expected(route.a))
      EXPECT_TRUE(SameImage(workA, *a));
    else
      EXPECT_TRUE(IsSentinel(workA, 1)) << "A is not written";
    if (const TBitmap* b = expected(route.b))
      EXPECT_TRUE(SameImage(workB, *b));
    else
      EXPECT_TRUE(IsSentinel(workB, 2)) << "B is not written";
    // ImageInSlot turns the reported slot back into one of the three images; it must be the
    // hand-built final image, which is the source itself when no stage runs.
    EXPECT_TRUE(SameImage(ImageInSlot(outcome.Result, source, workA, workB), *current));
    EXPECT_EQ(outcome.Scaled, scale);
    EXPECT_EQ(outcome.Rotated, rotate);
    EXPECT_EQ(outcome.Shifted, shift);
    EXPECT_GE(outcome.Seconds, 0);
  }
}

TEST(RunPipeline, AngleIsReducedAndTurnedForCounterClockwise) {
  TBitmap source, workA, workB;
  TestSupport::MakeRandomImage(source, 4, 3, 3);
  // An angle of whole turns reduces to 0 and runs no rotation; counter-clockwise turns the reduced
  // angle into 360 minus it, so 450 gives 90 and then 270.
  const struct {
    Extended angle;
    bool ccw;
    Extended expected;
    bool rotated;
  } cases[] = {{360, false, 0, false}, {720, true, 0, false}, {450, false, 90, true},
               {450, true, 270, true}, {90, true, 270, true}, {30, false, 30, true}};
  for (const auto& c : cases) {
    TransformParams params;
    params.Angle = c.angle;
    params.CentreX = 2;
    params.CentreY = 1;
    int asked = 0;
    PipelineHooks hooks;
    hooks.CounterClockwise = [&] {
      ++asked;
      return c.ccw;
    };
    // params goes in by reference, and the reduced, turned angle is written back into it.
    const PipelineOutcome outcome = RunPipeline(params, hooks, source, workA, workB);
    ASSERT_TRUE(outcome.Ok);
    EXPECT_EQ(params.Angle, c.expected) << "angle written back for " << double(c.angle);
    EXPECT_EQ(outcome.Rotated, c.rotated);
    EXPECT_EQ(asked, c.rotated ? 1 : 0) << "the direction is asked only when rotating";
  }
}

TEST(RunPipeline, AFailingStageLeavesEveryImageAsItWas) {
  TBitmap source, workA, workB;
  TestSupport::MakeRandomImage(source, 50, 40, 4);
  TBitmap original;
  original.Assign(source);
  MakeSentinel(workA, 1);
  MakeSentinel(workB, 2);
  TransformParams params;
  // Scaling 50 x 40 by 100000 asks for 5000000 x 4000000 pixels, which the size check refuses
  // before any image is written.
  params.ScaleX = 100000;
  params.ScaleY = 100000;
  params.Angle = 10;
  const PipelineOutcome outcome = RunPipeline(params, Clockwise(), source, workA, workB);
  EXPECT_FALSE(outcome.Ok);
  EXPECT_EQ(outcome.Error, "The result would be too large: 5000000 x 4000000 pixels");
  EXPECT_TRUE(SameImage(source, original));
  EXPECT_TRUE(IsSentinel(workA, 1));
  EXPECT_TRUE(IsSentinel(workB, 2));

  // A later stage failing after an earlier one succeeded changes nothing either.
  params = TransformParams{};
  params.ScaleX = 2;
  params.Angle = 45;
  params.CentreX = 1e12L;  // the turned frame is absurdly far away and large
  const PipelineOutcome second = RunPipeline(params, Clockwise(), source, workA, workB);
  EXPECT_FALSE(second.Ok);
  EXPECT_TRUE(IsSentinel(workA, 1));
  EXPECT_TRUE(IsSentinel(workB, 2));
}

TEST(RunPipeline, NonFiniteParametersAreRefused) {
  TBitmap source, workA, workB;
  source.SetSize(2, 2);
  TransformParams params;
  // One infinite parameter is enough for a refusal that carries a message.
  params.ShiftX = INFINITY;
  const PipelineOutcome outcome = RunPipeline(params, Clockwise(), source, workA, workB);
  EXPECT_FALSE(outcome.Ok);
  EXPECT_FALSE(outcome.Error.empty());
}

TEST(RunPipeline, CommitHookRunsTheSwapAndProgressIsReported) {
  TBitmap source, workA, workB;
  TestSupport::MakeRandomImage(source, 300, 300, 8);
  TransformParams params;
  params.ScaleX = params.ScaleY = 0.5L;
  params.ShiftX = 0.5L;
  int commits = 0;
  double lastFraction = -1;
  int lastStage = -1, stageCount = 0;
  PipelineHooks hooks = Clockwise();
  // Commit is handed the step that stores the results; workA is still empty when it arrives,
  // calling step is what puts the images in place, and it happens once per run.
  hooks.Commit = [&](const std::function<void()>& step) {
    ++commits;
    EXPECT_EQ(workA.Width(), 0) << "nothing is replaced before the commit";
    step();
  };
  std::vector<PipelineStage> kinds;
  // Each report names the stage kind, its index, the number of stages and the fraction done; the
  // first report for an index records its kind and later ones must repeat it.
  hooks.Progress = [&](PipelineStage kind, int stage, int stages, double fraction) {
    if (kinds.size() <= std::size_t(stage)) kinds.push_back(kind);
    EXPECT_EQ(kinds[std::size_t(stage)], kind) << "one kind per stage";
    lastStage = stage;
    stageCount = stages;
    lastFraction = fraction;
  };
  const PipelineOutcome outcome = RunPipeline(params, hooks, source, workA, workB);
  ASSERT_TRUE(outcome.Ok);
  EXPECT_EQ(commits, 1);
  // 300 x 0.5 gives a width of 150 in A, which holds the scaled image.
  EXPECT_EQ(workA.Width(), 150);
  // Angle 0 skips the rotation, so the run counts two stages, scaling then shifting, and ends with
  // the last stage at fraction 1.
  EXPECT_EQ(stageCount, 2);
  EXPECT_EQ(lastStage, 1);
  EXPECT_EQ(lastFraction, 1.0);
  EXPECT_EQ(kinds, (std::vector<PipelineStage>{PipelineStage::Scaling, PipelineStage::Shifting}));
}

// The kinds the progress reports name are the stages that run, in their order, whatever the
// skip rules leave out; a whole number of turns runs no rotation.
TEST(RunPipeline, ProgressNamesTheKindOfEachStageThatRuns) {
  using K = PipelineStage;
  // A scale of 1, a whole number of turns and a zero shift each leave their stage out: 720 runs no
  // rotation, while 390 reduces to 30 and does.
  const struct {
    Extended scale, angle, shift;
    std::vector<PipelineStage> kinds;
  } cases[] = {
      {1, 0, 0, {}},
      {2, 0, 0, {K::Scaling}},
      {1, 30, 0, {K::Rotating}},
      {1, 0, 0.5L, {K::Shifting}},
      {0.5L, 30, 0, {K::Scaling, K::Rotating}},
      {1, 720, 0.5L, {K::Shifting}},
      {1.5L, 390, -2.25L, {K::Scaling, K::Rotating, K::Shifting}},
  };
  TBitmap source;
  TestSupport::MakeRandomImage(source, 200, 150, 5);  // large enough for every stage to report
  for (const auto& c : cases) {
    SCOPED_TRACE("scale " + std::to_string(double(c.scale)) + " angle " +
                 std::to_string(double(c.angle)) + " shift " + std::to_string(double(c.shift)));
    TransformParams params;
    params.ScaleX = params.ScaleY = c.scale;
    params.Angle = c.angle;
    params.CentreX = 7;
    params.CentreY = 5.5L;
    params.ShiftX = c.shift;
    std::vector<PipelineStage> kinds;
    PipelineHooks hooks = Clockwise();
    hooks.Progress = [&](PipelineStage kind, int stage, int stages, double) {
      // Every report gives the count of the stages that actually run, not all three.
      EXPECT_EQ(stages, int(c.kinds.size()));
      if (std::size_t(stage) == kinds.size()) kinds.push_back(kind);
      ASSERT_LT(std::size_t(stage), kinds.size()) << "stages are reported in order";
      EXPECT_EQ(kinds[std::size_t(stage)], kind);
    };
    TBitmap workA, workB;
    ASSERT_TRUE(RunPipeline(params, hooks, source, workA, workB).Ok);
    EXPECT_EQ(kinds, c.kinds);
  }
}

// The middle of the image that reaches the rotation: the scaled size's when scaling runs.
TEST(DefaultCentre, IsTheMiddleOfTheImageThatReachesTheRotation) {
  // Each centre is half the width and height after scaling, with scaled sizes rounded outward: X
  // is 4 / 2 = 2 and Y is 14 / 2 = 7 in the third row.
  const struct {
    std::int32_t width, height;
    Extended scaleX, scaleY, x, y;
  } cases[] = {
      {10, 7, 1, 1, 5, 3.5L},        // no scaling: the source's middle
      {10, 7, 0.5L, 1, 2.5L, 3.5L},  // one side scaled, the other kept
      {10, 7, 0.33L, 2, 2, 7},       // 3.3 pixels round outward to 4
      {0, 0, 3, 3, 0, 0},            // no pixels: the origin
  };
  for (const auto& c : cases) {
    TransformParams params;
    params.ScaleX = c.scaleX;
    params.ScaleY = c.scaleY;
    // Only ScaleX and ScaleY are set; the angle, shift and centre keep their defaults.
    const PlanePoint centre = DefaultCentre(params, c.width, c.height);
    EXPECT_EQ(centre.X, c.x) << c.width << " x " << c.height;
    EXPECT_EQ(centre.Y, c.y) << c.width << " x " << c.height;
  }
}
