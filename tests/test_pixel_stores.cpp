// Reuse of pixel memory: an image emptied with DiscardPixels keeps its store for the next
// size, the pipeline's work images lend theirs to a run and every stage writes every pixel
// (so results from reused memory holding leftovers are the same as from fresh memory), and a
// batch run gives each file what single runs give.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Cli.h"
#include "Pipeline.h"
#include "TestSupport.h"

using namespace TarnUtils;
using namespace TestSupport;

// After DiscardPixels the image is empty; the next SetSize that fits takes the same memory and
// zeroes only the padding, and the usual rules (old pixels kept, new ones black) hold again
// for the size change after it.
TEST(PixelStores, DiscardedImageReusesItsStoreOnce) {
  TBitmap image;
  MakeRandomImage(image, 40, 30, 1);
  const std::uint8_t* store = image.Bits();
  image.DiscardPixels();
  EXPECT_TRUE(image.Empty());
  image.SetSize(29, 40);  // rows of 88 bytes: 3520 bytes, within the 3600 of before
  EXPECT_EQ(image.Bits(), store);
  EXPECT_TRUE(PaddingIsZero(image));

  image.Canvas().Brush.Color = MakeColor(1, 2, 3);
  image.Canvas().FillClipRect();
  image.SetSize(31, 42);
  EXPECT_EQ(PixelAt(image, 28, 39), (Rgb{1, 2, 3}));
  EXPECT_EQ(PixelAt(image, 29, 39), (Rgb{0, 0, 0}));
  EXPECT_EQ(PixelAt(image, 5, 40), (Rgb{0, 0, 0}));
  EXPECT_TRUE(PaddingIsZero(image));

  // A size that does not fit takes new memory; the old is given back first.
  image.DiscardPixels();
  image.SetSize(400, 300);
  EXPECT_EQ(image.Width(), 400);
  EXPECT_TRUE(PaddingIsZero(image));
}

// Runs of every routing, once with fresh work images and once with work images that lend
// stores full of leftovers: the same pixels, zero padding, and the lent memory holds the
// result where it fits.
TEST(PixelStores, PipelineResultsFromReusedMemoryMatchFreshOnes) {
  TBitmap source;
  MakeRandomImage(source, 37, 23, 5);
  const struct {
    const char* what;
    Extended scale, angle, centreX, centreY, shiftX, shiftY;
  } cases[] = {
      {"scale", 0.5L, 0, 0, 0, 0, 0},
      {"nothing to do", 1, 0, 0, 0, 0, 0},
      {"rotate", 1, 30, 18.5L, 11.5L, 0, 0},
      {"quarter turn", 1, 90, 18, 11, 0, 0},
      {"half turn", 1, 180, 18, 11, 0, 0},
      {"whole turn", 1, 360, 3, 3, 0, 0},
      {"shift by whole pixels", 1, 0, 0, 0, 3, -2},
      {"shift by fractions", 1, 0, 0, 0, 0.5L, 0.25L},
      {"scale, rotate", 0.75L, 30, 10, 8, 0, 0},
      {"scale, shift", 1.5L, 0, 0, 0, -0.5L, 0.75L},
      {"rotate, shift", 1, 45, 18, 11, 0.25L, 0.5L},
      {"scale, rotate, shift", 0.5L, 30, 9, 6, 0.5L, 0.25L},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto params = [&] {
      TransformParams p;
      p.ScaleX = c.scale;
      p.ScaleY = c.scale == 1 ? 1 : c.scale * 2;
      p.Angle = c.angle;
      p.CentreX = c.centreX;
      p.CentreY = c.centreY;
      p.ShiftX = c.shiftX;
      p.ShiftY = c.shiftY;
      p.BackgroundColour = {10, 20, 30};
      return p;
    };
    TransformParams freshParams = params(), reusedParams = params();
    TBitmap freshA, freshB, reusedA, reusedB;
    MakeDirtyStore(reusedA, 200, 100, 0xA5);
    MakeDirtyStore(reusedB, 200, 100, 0x5A);
    const std::uint8_t* storeA = reusedA.Bits();
    const PipelineOutcome fresh = RunPipeline(freshParams, {}, source, freshA, freshB);
    const PipelineOutcome reused = RunPipeline(reusedParams, {}, source, reusedA, reusedB);
    ASSERT_TRUE(fresh.Ok) << fresh.Error;
    ASSERT_TRUE(reused.Ok) << reused.Error;
    ASSERT_EQ(reused.Result, fresh.Result);
    const TBitmap& expected = ImageInSlot(fresh.Result, source, freshA, freshB);
    const TBitmap& result = ImageInSlot(reused.Result, source, reusedA, reusedB);
    EXPECT_TRUE(SameImage(result, expected));
    EXPECT_TRUE(PaddingIsZero(result));
    EXPECT_TRUE(PaddingIsZero(expected));
    if (reused.Scaled) {
      EXPECT_EQ(reusedA.Bits(), storeA);
    }
  }
}

// A run that fails leaves empty work images empty, and their stores serve the next run.
TEST(PixelStores, FailedRunKeepsTheLentStores) {
  TBitmap source, workA, workB;
  MakeRandomImage(source, 8, 6, 2);
  MakeDirtyStore(workA, 300, 200, 0xA5);
  const std::uint8_t* store = workA.Bits();
  TransformParams tooLarge;
  tooLarge.ScaleX = tooLarge.ScaleY = 1e9L;
  EXPECT_FALSE(RunPipeline(tooLarge, {}, source, workA, workB).Ok);
  EXPECT_TRUE(workA.Empty());
  EXPECT_TRUE(workB.Empty());
  TransformParams twice;
  twice.ScaleX = twice.ScaleY = 2;
  ASSERT_TRUE(RunPipeline(twice, {}, source, workA, workB).Ok);
  EXPECT_EQ(workA.Bits(), store);
  EXPECT_EQ(workA.Width(), 16);
}

// A batch over files of different sizes and depths, large after small and small after large,
// writes for each file exactly what a run on that file alone writes.
TEST(PixelStores, BatchFilesMatchSingleRuns) {
  const ScopedTempDir temp;
  const std::string& dir = temp.Path();
  const std::string batchDir = Join(dir, "batch");
  std::filesystem::create_directory(PathOf(batchDir));
  const std::int32_t sizes[][2] = {{30, 20}, {90, 70}, {11, 7}, {90, 70}, {45, 61}};
  std::vector<std::string> inputs;
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    TBitmap image;
    MakeRandomImage(image, sizes[i][0], sizes[i][1], std::uint32_t(i + 1));
    inputs.push_back(Join(dir, "in" + std::to_string(i) + ".bmp"));
    image.SaveToFile(inputs.back());
  }
  // One input with a palette: its image is converted into the reused store.
  BmpSpec spec;
  spec.width = 5;
  spec.height = 3;
  spec.bitCount = 8;
  spec.colorsUsed = 3;
  spec.palette = {0x102030, 0xFFEEDD, 0x00FF00};
  spec.pixels = {0, 1, 2, 1, 0, 0, 0, 0, 2, 2, 2, 1, 0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0};
  inputs.push_back(Join(dir, "pal8.bmp"));
  {
    const std::vector<std::uint8_t> bytes = BuildBmp(spec);
    std::ofstream(PathOf(inputs.back()), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }

  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"--scale", "0.5"},
        {"--angle", "30"},
        {"--scale", "1.5,0.75", "--angle", "20", "--shift", "0.5,0.25"}}) {
    std::vector<std::string> args = options;
    args.push_back("--out-dir");
    args.push_back(batchDir);
    args.insert(args.end(), inputs.begin(), inputs.end());
    std::ostringstream out, err;
    ASSERT_EQ(TarnCli::RunCli(args, out, err), 0) << err.str();
    for (const std::string& input : inputs) {
      SCOPED_TRACE(input);
      const std::string single = Join(dir, "single.bmp");
      std::vector<std::string> one = options;
      one.push_back(input);
      one.push_back(single);
      std::ostringstream out1, err1;
      ASSERT_EQ(TarnCli::RunCli(one, out1, err1), 0) << err1.str();
      const std::string name = PathOf(input).filename().string();
      EXPECT_EQ(FileBytes(Join(batchDir, name)), FileBytes(single));
    }
  }
}
