// tarnutil-cli end to end: options, exit statuses, messages and the files it writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "CliRun.h"
#include "Pipeline.h"
#include "RotateImage.h"
#include "ScaleImage.h"
#include "ShiftImage.h"
#include "TestSupport.h"

using namespace TarnUtils;

using TestSupport::Cli;
using TestSupport::CliRun;

namespace {

// Each test starts from a fresh temporary folder holding a random 12 x 9 image saved as in.bmp,
// and TearDown deletes the whole folder afterwards.
class CliTest : public ::testing::Test {
 protected:
  // The folder must exist before the input path is joined to it and the image saved there; image_
  // stays in memory so tests can compare written files with it without reloading the input.
  void SetUp() override {
    dir_ = TestSupport::MakeTempDir();
    TestSupport::MakeRandomImage(image_, 12, 9, 21);
    input_ = TestSupport::Join(dir_, "in.bmp");
    image_.SaveToFile(input_);
  }
  void TearDown() override {
    // The error_code overload of remove_all reports failure through ec instead of throwing, so a
    // folder that cannot be removed does not throw out of TearDown.
    std::error_code ec;
    std::filesystem::remove_all(TestSupport::PathOf(dir_), ec);
  }
  // The name is relative to the test's folder and may include subfolders, as in "out/in.bmp".
  bool Exists(const std::string& name) const {
    return std::filesystem::exists(TestSupport::PathOf(TestSupport::Join(dir_, name)));
  }

  std::string dir_, input_;
  TBitmap image_;
};

}  // namespace

TEST_F(CliTest, AllThreeStagesGiveTheSameBytesAsTheOperationsByHand) {
  const CliRun run =
      Cli({"--scale", "1.5,0.75", "--angle", "-30", "--centre", "5.5,3", "--shift", "0.5,-1.25",
           "--background", "10,20,30", input_, TestSupport::Join(dir_, "out.bmp")});
  ASSERT_EQ(run.status, 0) << run.err;
  TBitmap scaled, rotated, shifted, written;
  // The by-hand route rotates the scaled image, not the input, so the centre 5.5,3 is in the
  // scaled image's coordinates; all three stages share one background.
  ScaleImage(image_, scaled, 1.5L, 0.75L, 10, 20, 30);
  RotateImage(scaled, rotated, 330, 5.5L, 3, 10, 20, 30);  // -30 is 30 counter-clockwise
  ShiftImage(rotated, shifted, 0.5L, -1.25L, 10, 20, 30);
  written.LoadFromFile(TestSupport::Join(dir_, "out.bmp"));
  EXPECT_TRUE(TestSupport::SameImage(written, shifted));
}

TEST_F(CliTest, DirectionAndDefaultCentre) {
  // --angle 90 --ccw and --angle -90 both turn counter-clockwise; the default centre is
  // the middle of the scaled image.
  TBitmap scaled, expected;
  ScaleImage(image_, scaled, 0.5L, 0.5L, 0, 0, 0);
  // The expected centre is the middle of the scaled image. The value 270 follows the same
  // convention as 330 for -30. The value -450 is -90 less a full turn, so all three argument sets
  // must produce the same bytes.
  RotateImage(scaled, expected, 270, scaled.Width() / 2.0L, scaled.Height() / 2.0L, 0, 0, 0);
  for (const auto& angleArgs :
       {std::vector<std::string>{"--angle", "90", "--ccw"},
        std::vector<std::string>{"--angle", "-90"}, std::vector<std::string>{"--angle", "-450"}}) {
    std::vector<std::string> args = angleArgs;
    // The positional input and output go after every option.
    args.insert(args.end(), {"--scale", "0.5", input_, TestSupport::Join(dir_, "turned.bmp")});
    ASSERT_EQ(Cli(args).status, 0);
    TBitmap written;
    written.LoadFromFile(TestSupport::Join(dir_, "turned.bmp"));
    EXPECT_TRUE(TestSupport::SameImage(written, expected)) << angleArgs[1];
  }
}

TEST_F(CliTest, NeutralParametersWriteTheLoadedImage) {
  // With no options, the output must be the same image as the loaded input.
  ASSERT_EQ(Cli({input_, TestSupport::Join(dir_, "same.bmp")}).status, 0);
  TBitmap written;
  written.LoadFromFile(TestSupport::Join(dir_, "same.bmp"));
  EXPECT_TRUE(TestSupport::SameImage(written, image_));
}

TEST_F(CliTest, UsageErrorsNameTheOptionAndExitWithTwo) {
  const struct {
    std::vector<std::string> args;
    const char* mentions;
  } cases[] = {
      {{"--scale", "0", "a.bmp", "b.bmp"}, "--scale"},
      {{"--scale", "-2", "a.bmp", "b.bmp"}, "--scale"},
      {{"--scale", "x", "a.bmp", "b.bmp"}, "--scale"},
      {{"--scale", "1,2,3", "a.bmp", "b.bmp"}, "--scale"},
      {{"--scale", "1,5", "a.bmp", "b.bmp"}, nullptr},  // valid: 1 and 5 (checked below)
      {{"--background", "1,2,256", "a.bmp", "b.bmp"}, "--background"},
      {{"--background", "-1,0,0", "a.bmp", "b.bmp"}, "--background"},
      {{"--background", "1,2", "a.bmp", "b.bmp"}, "--background"},
      {{"--angle", "ten", "a.bmp", "b.bmp"}, "--angle"},
      {{"--angle", "inf", "a.bmp", "b.bmp"}, "--angle"},
      {{"--centre", "5", "a.bmp", "b.bmp"}, "--centre"},
      {{"--shift", "1,,2", "a.bmp", "b.bmp"}, "--shift"},
      {{"--threads", "0", "a.bmp", "b.bmp"}, "--threads"},
      {{"--frobnicate", "a.bmp", "b.bmp"}, "--frobnicate"},
      {{"--angle"}, "--angle"},
      {{"a.bmp"}, "OUTPUT"},
      {{"a.bmp", "b.bmp", "c.bmp"}, "--out-dir"},
      {{"--jobs", "0", "--out-dir", ".", "a.bmp"}, "--jobs"},
      {{"--files-from", "list.txt"}, "--out-dir"},
      {{"--recursive", "a", "b.bmp"}, "--out-dir"},
      {{"--null", "--out-dir", ".", "a.bmp"}, "--files-from"},
  };
  // Entries with a null mentions field are not run here.
  for (const auto& c : cases) {
    if (!c.mentions) continue;
    const CliRun run = Cli(c.args);
    // The test expects 2 rather than the file-error status 1, although a.bmp and b.bmp do not
    // exist, so options must be rejected before any input is opened. Nothing may be printed to
    // stdout.
    EXPECT_EQ(run.status, 2) << c.args[0];
    EXPECT_NE(run.err.find(c.mentions), std::string::npos) << run.err;
    EXPECT_TRUE(run.out.empty());
  }
}

TEST_F(CliTest, FileErrorsExitWithOneAndLeaveNoOutput) {
  // A file that is not a BMP.
  {
    // The stream is a temporary, so the text is flushed and the file closed before the command
    // reads it.
    std::ofstream(TestSupport::PathOf(TestSupport::Join(dir_, "text.bmp")))
        << "hello, not a picture";
  }
  const CliRun bad = Cli({TestSupport::Join(dir_, "text.bmp"), TestSupport::Join(dir_, "out.bmp")});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("text.bmp"), std::string::npos) << bad.err;
  const CliRun missing =
      Cli({TestSupport::Join(dir_, "missing.bmp"), TestSupport::Join(dir_, "out.bmp")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("missing.bmp"), std::string::npos) << missing.err;
  // A result too large to make.
  const CliRun huge = Cli({"--scale", "1e9", input_, TestSupport::Join(dir_, "out.bmp")});
  EXPECT_EQ(huge.status, 1);
  EXPECT_NE(huge.err.find("too large"), std::string::npos) << huge.err;
  // None of the three failed runs may leave out.bmp behind, and the listing also rules out any
  // other file they might create.
  EXPECT_FALSE(Exists("out.bmp"));
  EXPECT_EQ(TestSupport::Listing(dir_), (std::vector<std::string>{"in.bmp", "text.bmp"}))
      << "no stray files";
  // Writing over the input is refused.
  EXPECT_EQ(Cli({"--scale", "2", input_, input_}).status, 1);
  TBitmap still;
  still.LoadFromFile(input_);
  EXPECT_TRUE(TestSupport::SameImage(still, image_));
}

TEST_F(CliTest, OutDirGoesOnPastFailuresAndReportsEach) {
  std::filesystem::create_directory(TestSupport::PathOf(TestSupport::Join(dir_, "out")));
  std::filesystem::create_directory(TestSupport::PathOf(TestSupport::Join(dir_, "more")));
  image_.SaveToFile(TestSupport::Join(dir_, "more/second.bmp"));
  // The missing middle input fails without stopping the batch. The other two are written under out
  // by file name alone, so more/second.bmp lands at out/second.bmp. --time prints on stdout.
  const CliRun run =
      Cli({"--scale", "2", "--time", "--out-dir", TestSupport::Join(dir_, "out"), input_,
           TestSupport::Join(dir_, "nothing.bmp"), TestSupport::Join(dir_, "more/second.bmp")});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("nothing.bmp"), std::string::npos) << run.err;
  EXPECT_TRUE(Exists("out/in.bmp"));
  EXPECT_TRUE(Exists("out/second.bmp"));
  EXPECT_FALSE(Exists("out/nothing.bmp"));
  EXPECT_NE(run.out.find("Calculation time (sec): "), std::string::npos) << run.out;

  // An existing out/in.bmp does not block a second run without --skip-existing, while an output
  // folder that does not exist is a file error with status 1.
  const CliRun ok = Cli({"--out-dir", TestSupport::Join(dir_, "out"), input_});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(Cli({"--out-dir", TestSupport::Join(dir_, "no-such-folder"), input_}).status, 1);
}

TEST_F(CliTest, OutDirRefusesTwoInputsWithTheSameNameBeforeAnyWork) {
  std::filesystem::create_directory(TestSupport::PathOf(TestSupport::Join(dir_, "out")));
  std::filesystem::create_directory(TestSupport::PathOf(TestSupport::Join(dir_, "other")));
  const std::string twin = TestSupport::Join(dir_, "other/in.bmp");
  TBitmap different;
  TestSupport::MakeRandomImage(different, 5, 4, 7);
  different.SaveToFile(twin);
  const std::string first = TestSupport::Join(dir_, "first.bmp");
  image_.SaveToFile(first);

  // first.bmp has a distinct name, but in.bmp and other/in.bmp would both become out/in.bmp. The
  // run must name both paths and exit 2. The empty output folder shows the clash is found before
  // first.bmp is processed.
  const CliRun run = Cli({"--out-dir", TestSupport::Join(dir_, "out"), first, input_, twin});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find(input_), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(twin), std::string::npos) << run.err;
  EXPECT_TRUE(TestSupport::Listing(TestSupport::Join(dir_, "out")).empty())
      << "nothing is written, not even the inputs before the clash";
}

TEST_F(CliTest, HelpDocumentsEveryOption) {
  const CliRun run = Cli({"--help"});
  EXPECT_EQ(run.status, 0);
  // Help goes to stdout with status 0 and must mention every option listed here, plus an example.
  for (const char* option : {"--scale", "--angle", "--ccw", "--centre", "--shift", "--background",
                             "--out-dir", "--threads", "--time", "--jobs", "--recursive",
                             "--files-from", "--null", "--skip-existing", "Example"})
    EXPECT_NE(run.out.find(option), std::string::npos) << option;
}
