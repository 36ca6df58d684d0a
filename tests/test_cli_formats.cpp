// tarnutil-cli with PNG, JPEG and TIFF: the output's format from its extension or --format,
// --quality, transparency over the background colour, and usage errors for names whose
// format is unknown.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "CliRun.h"
#include "ImageFile.h"
#include "TestSupport.h"

using namespace TarnUtils;
using TestSupport::FileBytes;
using TestSupport::Join;
using TestSupport::PixelAt;
using TestSupport::Rgb;

using TestSupport::Cli;
using TestSupport::CliRun;

namespace {

ImageFormat FormatOfFile(const std::string& path) {
  const std::vector<std::uint8_t> bytes = FileBytes(path);
  return SniffFormat(bytes.data(), bytes.size());
}

class CliFormatsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestSupport::MakeRandomImage(image_, 12, 9, 4);
    input_ = Join(dir_.Path(), "in.bmp");
    image_.SaveToFile(input_);
  }
  std::string Path(const std::string& name) const { return Join(dir_.Path(), name); }

  TestSupport::ScopedTempDir dir_;
  std::string input_;
  TBitmap image_;
};

}  // namespace

// Each extension writes its format; the lossless ones read back to the same pixels, and a
// conversion with no operation converts only.
TEST_F(CliFormatsTest, TheOutputNameChoosesTheFormat) {
  const struct {
    const char* name;
    ImageFormat format;
  } cases[] = {{"out.png", ImageFormat::Png},   {"out.TIF", ImageFormat::Tiff},
               {"out.tiff", ImageFormat::Tiff}, {"out.jpg", ImageFormat::Jpeg},
               {"out.jpeg", ImageFormat::Jpeg}, {"out.bmp", ImageFormat::Bmp}};
  for (const auto& c : cases) {
    const CliRun run = Cli({input_, Path(c.name)});
    ASSERT_EQ(run.status, 0) << c.name << ": " << run.err;
    EXPECT_EQ(FormatOfFile(Path(c.name)), c.format) << c.name;
    TBitmap back;
    LoadImageFile(Path(c.name), {}, back);
    if (c.format != ImageFormat::Jpeg) {
      EXPECT_TRUE(TestSupport::SameImage(back, image_)) << c.name;
    }
  }
  // And back from PNG to BMP, through a scale of 2 that the BMP route gives the same.
  ASSERT_EQ(Cli({"--scale", "2", Path("out.png"), Path("twice-from-png.bmp")}).status, 0);
  ASSERT_EQ(Cli({"--scale", "2", input_, Path("twice-from-bmp.bmp")}).status, 0);
  EXPECT_EQ(FileBytes(Path("twice-from-png.bmp")), FileBytes(Path("twice-from-bmp.bmp")));
}

TEST_F(CliFormatsTest, FormatAndQualityOptions) {
  // --format decides for a name without a known extension, and under --out-dir gives the
  // results its extension.
  ASSERT_EQ(Cli({"--format", "png", input_, Path("result.out")}).status, 0);
  EXPECT_EQ(FormatOfFile(Path("result.out")), ImageFormat::Png);
  std::filesystem::create_directory(TestSupport::PathOf(Path("dir")));
  const CliRun run = Cli({"--format", "jpeg", "--out-dir", Path("dir"), input_});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(TestSupport::Listing(Path("dir")), std::vector<std::string>{"in.jpg"});
  EXPECT_EQ(FormatOfFile(Path("dir/in.jpg")), ImageFormat::Jpeg);

  // A lower quality makes a smaller file; the default is 92.
  ASSERT_EQ(Cli({"--quality", "20", input_, Path("q20.jpg")}).status, 0);
  ASSERT_EQ(Cli({"--quality", "92", input_, Path("q92.jpg")}).status, 0);
  ASSERT_EQ(Cli({input_, Path("default.jpg")}).status, 0);
#ifndef _WIN32
  // Wine's JPEG encoder ignores the quality it is given (Windows' own applies it).
  EXPECT_LT(FileBytes(Path("q20.jpg")).size(), FileBytes(Path("q92.jpg")).size());
#endif
  EXPECT_EQ(FileBytes(Path("default.jpg")), FileBytes(Path("q92.jpg")));
}

TEST_F(CliFormatsTest, UnknownFormatsAreUsageErrorsBeforeAnyWork) {
  const struct {
    std::vector<std::string> args;
    const char* mentions;
  } cases[] = {
      {{"in.bmp", "out.gif"}, "\".gif\""},
      {{"in.bmp", "out"}, "\"out\" has no extension"},
      {{"--format", "gif", "in.bmp", "out.bmp"}, "--format: \"gif\""},
      {{"--format", "png", "in.bmp", "out.bmp"}, "does not match the output name \"out.bmp\""},
      {{"--quality", "0", "in.bmp", "out.jpg"}, "--quality"},
      {{"--quality", "101", "in.bmp", "out.jpg"}, "--quality"},
      {{"--quality", "high", "in.bmp", "out.jpg"}, "--quality"},
      {{"--out-dir", ".", "a.bmp", "scan.dat"}, "\".dat\""},
  };
  for (const auto& c : cases) {
    const CliRun run = Cli(c.args);
    EXPECT_EQ(run.status, 2) << c.mentions;
    EXPECT_NE(run.err.find(c.mentions), std::string::npos) << run.err;
  }
  EXPECT_EQ(TestSupport::Listing(dir_.Path()), std::vector<std::string>{"in.bmp"});
}

// Transparent parts of a PNG take the background colour given for the run, the colour that
// also fills what the rotation leaves uncovered.
TEST_F(CliFormatsTest, TransparencyTakesTheBackgroundColour) {
  const std::string rgba = TestSupport::TestDataPath("formats/palette2-trns.png");
  ASSERT_EQ(Cli({"--background", "10,200,30", rgba, Path("on-green.bmp")}).status, 0);
  ASSERT_EQ(Cli({"--background", "250,0,0", rgba, Path("on-red.bmp")}).status, 0);
  TBitmap green, red;
  green.LoadFromFile(Path("on-green.bmp"));
  red.LoadFromFile(Path("on-red.bmp"));
  // Palette entry 1 is fully transparent: the pixel (x, y) with (3x + 5y) % 4 == 1.
  EXPECT_EQ(PixelAt(green, 0, 1), (Rgb{10, 200, 30}));
  EXPECT_EQ(PixelAt(red, 0, 1), (Rgb{250, 0, 0}));
  // Entry 0 is opaque: the same on both.
  EXPECT_EQ(PixelAt(green, 0, 0), PixelAt(red, 0, 0));
}

TEST_F(CliFormatsTest, HelpNamesTheFormatsAndRules) {
  const CliRun run = Cli({"--help"});
  for (const char* text : {"--format", "--quality", "PNG", "JPEG", "TIFF", "background colour",
                           "EXIF orientation", "default 92"})
    EXPECT_NE(run.out.find(text), std::string::npos) << text;
}
