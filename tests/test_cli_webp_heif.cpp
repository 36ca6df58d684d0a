// tarnutil-cli with WebP, AVIF and HEIC: photos scaled and turned keep their alpha, depth,
// colour profile and EXIF where the output holds them, --lossless and --quality 100 write every
// byte, an animation's first frame is read with a note, HEIC is refused as an output before any
// work, and
// --recursive finds the new extensions.
#include <gtest/gtest.h>

#include <filesystem>

#include "CliRun.h"
#include "ImageFile.h"
#include "ImageMetadata.h"
#include "TestSupport.h"

using namespace TarnUtils;
using TestSupport::Cli;
using TestSupport::CliRun;
using TestSupport::FileBytes;
using TestSupport::Join;

namespace {

std::string Fixture(const std::string& name) {
  return TestSupport::TestDataPath("webp-heif/" + name);
}

[[maybe_unused]] ImageFormat FormatOfFile(const std::string& path) {
  const std::vector<std::uint8_t> bytes = FileBytes(path);
  return SniffFormat(bytes.data(), bytes.size());
}

// The alpha of pixel (x, y) of an 8-bit RGBA image.
[[maybe_unused]] std::uint8_t AlphaAt(const TBitmap& image, std::int32_t x, std::int32_t y) {
  return image.ScanLine(y)[std::size_t(x) * 4 + 3];
}

class CliWebpHeifTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return Join(dir_.Path(), name); }
  TestSupport::ScopedTempDir dir_;
};

}  // namespace

#ifndef _WIN32
// A WebP with alpha, scaled and turned, written as WebP, AVIF and PNG: alpha stays, and what
// the turn leaves uncovered is transparent.
TEST_F(CliWebpHeifTest, AlphaSurvivesScalingAndTurning) {
  for (const char* output : {"turned.webp", "turned.avif", "turned.png"}) {
    SCOPED_TRACE(output);
    const CliRun run = Cli({"--scale", "2", "--angle", "30", "--lossless",
                            Fixture("webp-lossless-rgba.webp"), Path(output)});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    TBitmap result;
    LoadImageFile(Path(output), result);
    ASSERT_EQ(result.Layout(), LayoutRGBA8);
    EXPECT_EQ(AlphaAt(result, 0, 0), 0);  // a corner the turned picture does not reach
    EXPECT_GT(AlphaAt(result, result.Width() / 2, result.Height() / 2), 0);
  }
  // The lossless outputs hold the same pixels.
  TBitmap webp, avif, png;
  LoadImageFile(Path("turned.webp"), webp);
  LoadImageFile(Path("turned.avif"), avif);
  LoadImageFile(Path("turned.png"), png);
  EXPECT_EQ(TestSupport::FirstDifference(webp, png), "");
  EXPECT_EQ(TestSupport::FirstDifference(avif, png), "");
}
#endif  // !_WIN32

#ifndef _WIN32
// 10- and 12-bit photos become 16-bit images: PNG keeps the depth, --depth 8 and AVIF round
// it to 8 (AVIF with a note).
TEST_F(CliWebpHeifTest, DeepPhotosKeepTheirDepthWhereTheOutputHoldsIt) {
  const struct {
    const char* input;
    std::vector<std::string> options;
    const char* output;
    TLayout layout;
    const char* note;
  } cases[] = {
      {"heic-rgb10.heic", {"--angle", "90"}, "heic.png", LayoutRGB16, ""},
      {"avif-rgba10.avif", {"--scale", "0.5"}, "avif.png", LayoutRGBA16, ""},
      {"avif-rgb12.avif", {"--depth", "8"}, "depth8.png", LayoutRGB8, ""},
      {"heic-rgb10.heic",
       {"--scale", "0.5"},
       "heic.avif",
       LayoutRGB8,
       "AVIF holds 8 bits per sample: 16-bit samples were rounded to 8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    std::vector<std::string> args = c.options;
    args.push_back(Fixture(c.input));
    args.push_back(Path(c.output));
    const CliRun run = Cli(args);
    ASSERT_EQ(run.status, 0) << run.err;
    if (*c.note == '\0') {
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_NE(run.err.find(c.note), std::string::npos) << run.err;
    }
    TBitmap result;
    LoadImageFile(Path(c.output), result);
    EXPECT_EQ(result.Layout(), c.layout);
  }
  // Turned a quarter: 29 x 19 becomes 19 x 29.
  TBitmap turned;
  LoadImageFile(Path("heic.png"), turned);
  EXPECT_EQ(turned.Width(), 19);
  EXPECT_EQ(turned.Height(), 29);
}
#endif  // !_WIN32

#ifndef _WIN32
// --lossless, and --quality 100, write WebP and AVIF that give back every pixel of a PNG
// converted without an operation; a lower quality gives a smaller, lossy file.
TEST_F(CliWebpHeifTest, LosslessAndQuality) {
  const std::string input = Path("noise.png");
  TBitmap original;
  TestSupport::MakeRandomImage(original, 40, 30, 7);
  SaveImageFile(original, input, ImageFormat::Png);
  const struct {
    std::vector<std::string> options;
    const char* output;
    bool exact;
  } cases[] = {
      {{"--lossless"}, "lossless.webp", true},  {{"--quality", "100"}, "q100.webp", true},
      {{"--lossless"}, "lossless.avif", true},  {{"--quality", "100"}, "q100.avif", true},
      {{"--quality", "30"}, "q30.webp", false}, {{"--quality", "30"}, "q30.avif", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    std::vector<std::string> args = c.options;
    args.push_back(input);
    args.push_back(Path(c.output));
    const CliRun run = Cli(args);
    ASSERT_EQ(run.status, 0) << run.err;
    TBitmap back;
    LoadImageFile(Path(c.output), back);
    EXPECT_EQ(TestSupport::FirstDifference(back, original) == "", c.exact);
  }
  EXPECT_LT(FileBytes(Path("q30.webp")).size(), FileBytes(Path("q100.webp")).size());
  EXPECT_LT(FileBytes(Path("q30.avif")).size(), FileBytes(Path("q100.avif")).size());
}
#endif  // !_WIN32

// HEIC is read, never written: an output named .heic or --format heic is a usage error
// before any work; --format webp and avif are known.
TEST_F(CliWebpHeifTest, HeicIsNotAnOutput) {
  const std::string input = Fixture("heic-rgb8.heic");
  const struct {
    std::vector<std::string> args;
    const char* mentions;
  } cases[] = {
      {{input, Path("out.heic")}, "heic files are read, not written"},
      {{input, Path("out.HEIF")}, "heic files are read, not written"},
      {{"--format", "heic", input, Path("out.png")}, "--format: \"heic\""},
      {{"--out-dir", dir_.Path(), input}, "heic files are read, not written"},
  };
  for (const auto& c : cases) {
    const CliRun run = Cli(c.args);
    EXPECT_EQ(run.status, 2) << c.mentions;
    EXPECT_NE(run.err.find(c.mentions), std::string::npos) << run.err;
  }
  EXPECT_TRUE(TestSupport::Listing(dir_.Path()).empty());
#ifndef _WIN32  // Windows has no decoder for HEIC under Wine, and no WebP or AVIF encoder
  for (const char* format : {"webp", "avif"}) {
    const CliRun run = Cli({"--format", format, input, Path(std::string("out.") + format)});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(FormatName(FormatOfFile(Path(std::string("out.") + format))), format);
  }
#endif
}

#ifndef _WIN32
// An animated WebP gives its first frame and a note, from a file and from standard input.
TEST_F(CliWebpHeifTest, AnimationsGiveTheirFirstFrameWithANote) {
  const std::string input = Fixture("webp-animated.webp");
  const CliRun run = Cli({input, Path("first.png")});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "tarnutil-cli: " + input +
                         ": the WebP file is animated: only its first frame was read\n");
  TBitmap first, reference;
  LoadImageFile(Path("first.png"), first);
  LoadImageFile(TestSupport::TestDataPath("formats/rgba8.png"), reference);
  EXPECT_EQ(TestSupport::FirstDifference(first, reference), "");
  const CliRun still = Cli({Fixture("webp-lossy-alpha.webp"), Path("still.png")});
  ASSERT_EQ(still.status, 0) << still.err;
  EXPECT_EQ(still.err, "");
}
#endif  // !_WIN32

#ifndef _WIN32
// --recursive takes .webp, .avif, .heic and .heif files (any case) from the folders.
TEST_F(CliWebpHeifTest, RecursiveFindsTheNewExtensions) {
  const std::string in = Path("in"), out = Path("out");
  std::filesystem::create_directories(TestSupport::PathOf(Join(in, "sub")));
  std::filesystem::create_directories(TestSupport::PathOf(out));
  const struct {
    const char* fixture;
    const char* name;
  } files[] = {{"webp-lossy-rgb.webp", "a.webp"},
               {"avif-rgb8.avif", "sub/b.AVIF"},
               {"heic-rgb8.heic", "c.heic"},
               {"heic-rgb10.heic", "sub/d.heif"}};
  for (const auto& f : files)
    std::filesystem::copy_file(TestSupport::PathOf(Fixture(f.fixture)),
                               TestSupport::PathOf(Join(in, f.name)));
  const CliRun run = Cli({"--recursive", "--format", "png", "--out-dir", out, in});
  ASSERT_EQ(run.status, 0) << run.err;
  for (const char* written : {"a.png", "sub/b.png", "c.png", "sub/d.png"})
    EXPECT_EQ(FormatOfFile(Join(out, written)), ImageFormat::Png) << written;
}
#endif  // !_WIN32

#ifndef _WIN32
// A phone's HEIC photo with a colour profile and an EXIF record, scaled and turned into JPEG,
// PNG and AVIF, and that AVIF turned again into PNG: every result keeps the profile byte for
// byte and the record as a save edits it (orientation 1, the result's size).
TEST_F(CliWebpHeifTest, PhotosKeepTheirProfileAndExifThroughTheBatchCommand) {
  const auto metadataFixture = [](const char* name) {
    return FileBytes(TestSupport::TestDataPath(std::string("webp-heif-metadata/") + name));
  };
  const std::vector<std::uint8_t> profile = metadataFixture("profile.icc");
  const std::vector<std::uint8_t> exif = metadataFixture("exif.tiff");
  ASSERT_FALSE(profile.empty());
  ASSERT_FALSE(exif.empty());
  const std::string heic = TestSupport::TestDataPath("webp-heif-metadata/heic-profile-exif.heic");
  const struct {
    std::string input;
    const char* output;
  } jobs[] = {{heic, "photo.jpg"},
              {heic, "photo.png"},
              {heic, "photo.avif"},
              {Path("photo.avif"), "again.png"}};
  for (const auto& job : jobs) {
    SCOPED_TRACE(job.output);
    const CliRun run = Cli({"--scale", "1.5", "--angle", "30", job.input, Path(job.output)});
    ASSERT_EQ(run.status, 0) << run.err;
    TBitmap result;
    ImageMetadata metadata;
    LoadImageFile(Path(job.output), result, nullptr, &metadata);
    EXPECT_TRUE(metadata.Warnings.empty());
    EXPECT_EQ(metadata.IccProfile, profile);
    EXPECT_EQ(metadata.Exif, ExifForSave(exif.data(), exif.size(), std::uint32_t(result.Width()),
                                         std::uint32_t(result.Height())));
    EXPECT_EQ(ExifOrientation(metadata.Exif.data(), metadata.Exif.size()), 1);
  }
}
#endif  // !_WIN32
