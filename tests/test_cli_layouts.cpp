// tarnutil-cli keeps the image whole: grey, alpha and 16-bit samples through the operations and
// into the formats that hold them, the background's opacity, --depth, and the note on stderr
// when a format holds less.
#include <gtest/gtest.h>

#include <string>

#include "CliRun.h"
#include "ImageFile.h"
#include "Pipeline.h"
#include "PixelValues.h"
#include "ScaleImage.h"
#include "TestSupport.h"

using namespace TarnUtils;
using TestSupport::Cli;
using TestSupport::CliRun;
using TestSupport::Join;

namespace {

void MakeLayoutImage(TBitmap& image, const TLayout& layout, std::int32_t width, std::int32_t height,
                     std::uint32_t (*sample)(std::int32_t, std::int32_t, int, std::uint32_t)) {
  image.DiscardPixels();
  image.SetLayout(layout);
  image.SetSize(width, height);
  for (std::int32_t y = 0; y < height; ++y)
    for (std::int32_t x = 0; x < width; ++x)
      for (int k = 0; k < layout.Channels; ++k)
        StoreSample(image.ScanLine(y) + layout.PixelBytes() * std::size_t(x), k, layout.Bits,
                    sample(x, y, k, layout.MaxSample()));
}

std::uint32_t Sample(const TBitmap& image, std::int32_t x, std::int32_t y, int k) {
  return SampleAt(image.ScanLine(y) + image.PixelBytes() * std::size_t(x), k, image.Layout().Bits);
}

// A picture with alpha: opaque in the middle, half transparent around it.
std::uint32_t Logo(std::int32_t x, std::int32_t y, int k, std::uint32_t m) {
  if (k == 3) return x > 3 && x < 16 && y > 3 && y < 12 ? m : m / 2;
  return (std::uint32_t(x * 37 + y * 11 + k * 70)) % (m + 1);
}

std::uint32_t Gradient(std::int32_t x, std::int32_t y, int, std::uint32_t) {
  return std::uint32_t(x * 3001 + y * 257 + 1);
}

class CliLayoutsTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return Join(dir_.Path(), name); }
  // The file's layout, and its image in `image`.
  TLayout Load(const std::string& name, TBitmap& image) const {
    LoadImageFile(Path(name), image);
    return image.Layout();
  }
  TLayout LayoutOf(const std::string& name) const {
    TBitmap image;
    return Load(name, image);
  }
  TestSupport::ScopedTempDir dir_;
};

}  // namespace

// A transparent PNG turned by 30 degrees comes back with transparent corners and exactly
// anti-aliased edges: the same bytes as the pipeline on a transparent background.
TEST_F(CliLayoutsTest, TurnedTransparentPngKeepsAlpha) {
  TBitmap logo;
  MakeLayoutImage(logo, LayoutRGBA8, 20, 16, Logo);
  SaveImageFile(logo, Path("logo.png"), ImageFormat::Png);
  const CliRun run = Cli({"--angle", "30", Path("logo.png"), Path("turned.png")});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  TBitmap turned;
  ASSERT_EQ(Load("turned.png", turned), LayoutRGBA8);
  EXPECT_EQ(Sample(turned, 0, 0, 3), 0u);
  EXPECT_EQ(Sample(turned, turned.Width() - 1, turned.Height() - 1, 3), 0u);

  TransformParams params;
  params.Angle = 30;
  params.CentreX = 10;
  params.CentreY = 8;
  params.BackgroundColour = TransparentBackground;
  TBitmap a, b;
  ASSERT_TRUE(RunPipeline(params, {}, logo, a, b).Ok);
  EXPECT_TRUE(TestSupport::SameImage(ImageInSlot(ImageSlot::WorkA, logo, a, b), turned));
}

// A 16-bit grey TIFF scaled by 0.5 comes back 16-bit grey, with the operation's own samples.
// (Wine's imaging component writes no 16-bit grey TIFF, so under Wine the files are PNG.)
TEST_F(CliLayoutsTest, SixteenBitGreyStaysSixteenBitGrey) {
#ifdef _WIN32
  const ImageFormat format = ImageFormat::Png;
#else
  const ImageFormat format = ImageFormat::Tiff;
#endif
  const std::string in = "scan" + FormatExtension(format), out = "small" + FormatExtension(format);
  TBitmap scan, expected;
  MakeLayoutImage(scan, LayoutG16, 21, 14, Gradient);
  SaveImageFile(scan, Path(in), format);
  const CliRun run = Cli({"--scale", "0.5", Path(in), Path(out)});
  ASSERT_EQ(run.status, 0) << run.err;
  TBitmap small;
  ASSERT_EQ(Load(out, small), LayoutG16);
  ScaleImage(scan, expected, 0.5L, 0.5L, BackgroundColour{});
  EXPECT_TRUE(TestSupport::SameImage(small, expected));

  // --depth 8 rounds to 8 bits on purpose, without a note.
  const CliRun eight = Cli({"--depth", "8", Path(in), Path("eight.png")});
  ASSERT_EQ(eight.status, 0) << eight.err;
  EXPECT_EQ(eight.err, "");
  TBitmap reduced;
  ASSERT_EQ(Load("eight.png", reduced), LayoutG8);
  EXPECT_EQ(Sample(reduced, 5, 3, 0), (Sample(scan, 5, 3, 0) * 2 + 257) / 514);
}

// The background decides the result's alpha: opaque R,G,B lays alpha over it, none (or a
// partly transparent colour) gives any input alpha.
TEST_F(CliLayoutsTest, BackgroundOpacityDecidesAlpha) {
  TBitmap logo, plain;
  MakeLayoutImage(logo, LayoutRGBA16, 20, 16, Logo);
  SaveImageFile(logo, Path("logo.png"), ImageFormat::Png);
  TestSupport::MakeRandomImage(plain, 9, 7, 5);
  plain.SaveToFile(Path("plain.bmp"));
  struct Case {
    std::vector<std::string> options;
    const char* input;
    TLayout layout;
  };
  const Case cases[] = {
      {{"--background", "255,255,255", "--scale", "0.5"}, "logo.png", LayoutRGB16},
      {{"--background", "255,255,255"}, "logo.png", LayoutRGB16},
      {{"--scale", "0.5"}, "logo.png", LayoutRGBA16},
      {{"--background", "none", "--shift", "0.5"}, "plain.bmp", LayoutRGBA8},
      {{"--background", "10,20,30,100", "--angle", "10"}, "plain.bmp", LayoutRGBA8},
      {{"--angle", "10"}, "plain.bmp", LayoutRGB8},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::vector<std::string> args = c.options;
    const std::string output = "out" + std::to_string(n++) + ".png";
    args.push_back(Path(c.input));
    args.push_back(Path(output));
    const CliRun run = Cli(args);
    ASSERT_EQ(run.status, 0) << output << ": " << run.err;
    EXPECT_EQ(LayoutOf(output), c.layout) << output;
  }
}

// Where the format holds less, the result is converted and a note on stderr says what was lost.
TEST_F(CliLayoutsTest, FormatsThatHoldLessSayWhatHappened) {
  TBitmap logo;
  MakeLayoutImage(logo, LayoutRGBA16, 20, 16, Logo);
  SaveImageFile(logo, Path("logo.png"), ImageFormat::Png);
  const CliRun jpeg = Cli({"--scale", "0.5", Path("logo.png"), Path("logo.jpg")});
  ASSERT_EQ(jpeg.status, 0) << jpeg.err;
  EXPECT_NE(jpeg.err.find("alpha"), std::string::npos) << jpeg.err;
  EXPECT_NE(jpeg.err.find("logo.jpg"), std::string::npos) << jpeg.err;
  EXPECT_EQ(LayoutOf("logo.jpg"), LayoutRGB8);
  const CliRun bmp = Cli({Path("logo.png"), Path("logo.bmp")});
  ASSERT_EQ(bmp.status, 0) << bmp.err;
  EXPECT_NE(bmp.err.find("8"), std::string::npos) << bmp.err;
  EXPECT_EQ(LayoutOf("logo.bmp"), LayoutRGB8);
}

TEST_F(CliLayoutsTest, BadBackgroundAndDepthAreUsageErrors) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--background", "1,2", "a.bmp", "b.bmp"},
        {"--background", "1,2,3,256", "a.bmp", "b.bmp"},
        {"--background", "transparent", "a.bmp", "b.bmp"},
        {"--depth", "12", "a.bmp", "b.bmp"}}) {
    const CliRun run = Cli(args);
    EXPECT_EQ(run.status, 2) << args[1];
    EXPECT_NE(run.err.find(args[0]), std::string::npos) << run.err;
  }
}
