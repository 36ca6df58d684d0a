// tarnutil-cli and what a file says about itself: a photo's colour profile and EXIF kept by
// default, --strip and --strip all, and a broken piece dropped with one warning line.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "CliRun.h"
#include "ImageFile.h"
#include "ImageMetadata.h"
#include "MetadataFixtures.h"
#include "TestSupport.h"

using namespace TarnUtils;
using namespace MetadataFixtures;
using TestSupport::Cli;
using TestSupport::CliRun;
using TestSupport::Join;

namespace {

class CliMetadataTest : public ::testing::Test {
 protected:
  // A phone's photo: 40 x 30 pixels stored on their side (orientation 6), a wide-gamut
  // profile in two chunks, EXIF with a thumbnail, and a resolution of 72 dpi.
  void SetUp() override {
    TBitmap stored;
    TestSupport::MakeRandomImage(stored, 40, 30, 11);
    ImageSaveOptions options;
    options.JpegQuality = 95;
    const Bytes plain = EncodeImage(stored, ImageFormat::Jpeg, options);
    profile_ = MakeProfile(70000, 12);
    exif_ = CameraExif(false, 6, 40, 30, true);
    const Bytes first(profile_.begin(), profile_.begin() + 60000),
        second(profile_.begin() + 60000, profile_.end());
    const Bytes photo = WithJpegSegments(plain, {{0xE1, ExifSegment(exif_)},
                                                 {0xE2, IccChunk(first, 1, 2)},
                                                 {0xE2, IccChunk(second, 2, 2)}});
    input_ = Path("photo.jpg");
    SaveFile(input_, photo);
  }
  std::string Path(const std::string& name) const { return Join(dir_.Path(), name); }
  static void SaveFile(const std::string& path, const Bytes& bytes) {
    std::ofstream file(TestSupport::PathOf(path), std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    ASSERT_TRUE(file.good());
  }
  static ImageMetadata Read(const std::string& path, TBitmap* image = nullptr) {
    TBitmap read;
    ImageMetadata m;
    LoadImageFile(path, read, nullptr, &m);
    if (image) image->Swap(read);
    return m;
  }

  TestSupport::ScopedTempDir dir_;
  std::string input_;
  Bytes profile_, exif_;
};

TEST_F(CliMetadataTest, HalfSizeKeepsTheProfileAndEditsTheExif) {
  for (const char* name : {"half.jpg", "half.png"}) {
    SCOPED_TRACE(name);
    const std::string out = Path(name);
    const CliRun run = Cli({"--scale", "0.5", input_, out});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    TBitmap image;
    const ImageMetadata m = Read(out, &image);
    // Turned upright on reading (30 x 40), then halved; the EXIF now says so.
    EXPECT_EQ(image.Width(), 15);
    EXPECT_EQ(image.Height(), 20);
    EXPECT_EQ(m.IccProfile, profile_);
    EXPECT_EQ(m.Exif, CameraExif(false, 1, 15, 20, false));
  }
}

TEST_F(CliMetadataTest, StripLevels) {
  struct Case {
    std::vector<std::string> args;
    bool profile, exif;
  };
  const std::string out = Path("out.jpg");
  for (const Case& c : {Case{{}, true, true}, Case{{"--strip"}, true, false},
                        Case{{"--strip", "all"}, false, false}}) {
    std::vector<std::string> args = c.args;
    args.push_back(input_);
    args.push_back(out);
    SCOPED_TRACE(c.args.empty() ? "kept" : c.args.size() == 1 ? "--strip" : "--strip all");
    const CliRun run = Cli(args);
    ASSERT_EQ(run.status, 0) << run.err;
    const ImageMetadata m = Read(out);
    EXPECT_EQ(!m.IccProfile.empty(), c.profile);
    EXPECT_EQ(!m.Exif.empty(), c.exif);
  }
  // A file named "all" is an input after --strip when written as a path.
  const CliRun named = Cli({"--strip", Path("all"), out});
  EXPECT_EQ(named.status, 1);
}

TEST_F(CliMetadataTest, ABrokenPieceGivesOneWarningLineAndTheImageIsWritten) {
  ExifBuilder b(false);
  const Bytes loop = b.Build({Directory{{b.ShortEntry(274, 1)}, 0}});
  TBitmap stored;
  TestSupport::MakeRandomImage(stored, 8, 6, 3);
  const Bytes plain = EncodeImage(stored, ImageFormat::Jpeg);
  const std::string broken = Path("broken.jpg");
  SaveFile(broken,
           WithJpegSegments(
               plain, {{0xE1, ExifSegment(loop)},
                       {0xE2, IccChunk(Bytes(profile_.begin(), profile_.begin() + 500), 1, 2)}}));
  const std::string out = Path("out.png");
  const CliRun run = Cli({broken, out});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2) << run.err;
  EXPECT_NE(run.err.find("broken.jpg: The EXIF record was dropped"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("broken.jpg: The colour profile was dropped"), std::string::npos)
      << run.err;
  const ImageMetadata m = Read(out);
  EXPECT_TRUE(m.IccProfile.empty());
  EXPECT_TRUE(m.Exif.empty());
  // --strip all reads no metadata, so nothing is said about it.
  const CliRun stripped = Cli({"--strip", "all", broken, out});
  ASSERT_EQ(stripped.status, 0);
  EXPECT_EQ(stripped.err, "");
}

}  // namespace
