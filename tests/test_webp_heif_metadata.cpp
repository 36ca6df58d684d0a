// The colour profile, EXIF record and XMP packet of WebP and AVIF files: written and read back,
// carried from a JPEG through WebP or AVIF into PNG, and a broken piece of a WebP file dropped
// with one warning while the image is still read.
#ifndef _WIN32

#include <gtest/gtest.h>
#include <webp/mux.h>

#include <fstream>
#include <iterator>
#include <string>

#include "ImageFile.h"
#include "ImageMetadata.h"
#include "MetadataFixtures.h"
#include "TestSupport.h"

using namespace TarnUtils;
using namespace MetadataFixtures;

namespace {

struct TestImage : TBitmap {
  TestImage(std::int32_t width, std::int32_t height) {
    TestSupport::MakeImage(*this, width, height, [](std::int32_t x, std::int32_t y) {
      return TestSupport::Rgb{std::uint8_t(30 * x), std::uint8_t(30 * y), 90};
    });
  }
};

// A profile, an EXIF record (orientation 6, the given size, a thumbnail), an XMP packet and a
// resolution, which neither WebP nor AVIF holds.
ImageMetadata FullMetadata(std::uint32_t width, std::uint32_t height) {
  ImageMetadata m;
  m.IccProfile = MakeProfile(2000, 11);
  m.Exif = CameraExif(true, 6, width, height, true);
  m.Xmp.assign(kXmp.begin(), kXmp.end());
  m.Resolution = ImageResolution{300, 300, ResolutionUnit::Inch};
  return m;
}

Bytes Encode(const TBitmap& image, ImageFormat format, const ImageMetadata* metadata,
             bool lossless = false, MetadataStrip strip = MetadataStrip::None) {
  ImageSaveOptions options;
  options.Metadata = metadata;
  options.Strip = strip;
  options.Lossless = lossless;
  options.JpegQuality = 90;
  return EncodeImage(image, format, options);
}

// `file` (a WebP) with `exif` as its EXIF chunk, through libwebp's muxer.
Bytes WithWebpExif(const Bytes& file, const Bytes& exif) {
  const WebPData image{file.data(), file.size()};
  WebPMux* mux = WebPMuxCreate(&image, 0);
  EXPECT_NE(mux, nullptr);
  if (!mux) return file;
  const WebPData chunk{exif.data(), exif.size()};
  EXPECT_EQ(WebPMuxSetChunk(mux, "EXIF", &chunk, 0), WEBP_MUX_OK);
  WebPData assembled{nullptr, 0};
  EXPECT_EQ(WebPMuxAssemble(mux, &assembled), WEBP_MUX_OK);
  WebPMuxDelete(mux);
  Bytes out(assembled.bytes, assembled.bytes + assembled.size);
  WebPDataClear(&assembled);
  return out;
}

Bytes FixtureBytes(const std::string& name) {
  std::ifstream in(TestSupport::TestDataPath("webp-heif-metadata/" + name), std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct WriteCase {
  const char* name;
  ImageFormat format;
  bool lossless;
};
const WriteCase kWritten[] = {
    {"WebP lossy", ImageFormat::Webp, false},
    {"WebP lossless", ImageFormat::Webp, true},
    {"AVIF lossy", ImageFormat::Avif, false},
    {"AVIF lossless", ImageFormat::Avif, true},
};

}  // namespace

TEST(WebpHeifMetadata, RoundTripsKeepProfileExifAndXmp) {
  const TestImage image(7, 5);
  const ImageMetadata metadata = FullMetadata(7, 5);
  const Bytes expectedExif = ExifForSave(metadata.Exif.data(), metadata.Exif.size(), 7, 5);
  ASSERT_FALSE(expectedExif.empty());
  for (const WriteCase& c : kWritten) {
    SCOPED_TRACE(c.name);
    TBitmap back;
    const ImageMetadata read = ReadMetadata(Encode(image, c.format, &metadata, c.lossless), &back);
    EXPECT_TRUE(read.Warnings.empty()) << read.Warnings.front();
    // Orientation 1 written: the picture is not turned again.
    EXPECT_EQ(back.Width(), 7);
    EXPECT_EQ(read.IccProfile, metadata.IccProfile);
    EXPECT_EQ(read.Exif, expectedExif);
    EXPECT_EQ(ExifOrientation(read.Exif.data(), read.Exif.size()), 1);
    EXPECT_EQ(read.Xmp, metadata.Xmp);
    EXPECT_FALSE(read.Resolution.has_value());
    if (c.lossless) {
      EXPECT_TRUE(TestSupport::SameImage(back, image));
    }
  }
}

TEST(WebpHeifMetadata, StripLevelsAndFilesWithoutMetadata) {
  const TestImage image(4, 4);
  const ImageMetadata metadata = FullMetadata(4, 4);
  for (const WriteCase& c : kWritten) {
    SCOPED_TRACE(c.name);
    const ImageMetadata profileOnly =
        ReadMetadata(Encode(image, c.format, &metadata, c.lossless, MetadataStrip::AllButProfile));
    EXPECT_EQ(profileOnly.IccProfile, metadata.IccProfile);
    EXPECT_TRUE(profileOnly.Exif.empty());
    EXPECT_TRUE(profileOnly.Xmp.empty());
    for (const Bytes& file : {Encode(image, c.format, &metadata, c.lossless, MetadataStrip::All),
                              Encode(image, c.format, nullptr, c.lossless)}) {
      const ImageMetadata nothing = ReadMetadata(file);
      EXPECT_TRUE(nothing.Empty());
      EXPECT_TRUE(nothing.Warnings.empty());
    }
  }
  // Without metadata a WebP file stays a plain one, with no extended header.
  const Bytes plain = Encode(image, ImageFormat::Webp, nullptr);
  ASSERT_GT(plain.size(), 16u);
  EXPECT_NE(std::string(plain.begin() + 12, plain.begin() + 16), "VP8X");
}

TEST(WebpHeifMetadata, JpegThroughWebpOrAvifIntoPngKeepsTheProfile) {
  const TestImage image(9, 6);
  const ImageMetadata metadata = FullMetadata(9, 6);
  ImageMetadata fromJpeg = ReadMetadata(Encode(image, ImageFormat::Jpeg, &metadata));
  ASSERT_EQ(fromJpeg.IccProfile, metadata.IccProfile);
  ASSERT_FALSE(fromJpeg.Exif.empty());
  const Bytes pngExif = ExifForSave(fromJpeg.Exif.data(), fromJpeg.Exif.size(), 9, 6);
  for (const ImageFormat middle : {ImageFormat::Webp, ImageFormat::Avif}) {
    SCOPED_TRACE(FormatName(middle));
    TBitmap pixels;
    const ImageMetadata between = ReadMetadata(Encode(image, middle, &fromJpeg), &pixels);
    const ImageMetadata last = ReadMetadata(Encode(pixels, ImageFormat::Png, &between));
    EXPECT_TRUE(last.Warnings.empty());
    EXPECT_EQ(last.IccProfile, metadata.IccProfile);
    EXPECT_EQ(last.Exif, pngExif);
    EXPECT_EQ(last.Xmp, metadata.Xmp);
  }
}

TEST(WebpHeifMetadata, WebpExifChunks) {
  // A directory that loops; a first directory outside the record; a sound record after the
  // "Exif\0\0" some writers put first.
  ExifBuilder b(false);
  const Bytes loop = b.Build({Directory{{b.ShortEntry(274, 1)}, 0}});
  Bytes outside = CameraExif(false, 1, 5, 4, false);
  outside[4] = 0xFF;
  const Bytes sound = CameraExif(false, 1, 5, 4, false);
  Bytes prefixed{'E', 'x', 'i', 'f', 0, 0};
  prefixed.insert(prefixed.end(), sound.begin(), sound.end());
  struct Case {
    const char* name;
    Bytes chunk;
    Bytes kept;  // empty: dropped with a warning
  };
  const Case cases[] = {
      {"loop", loop, {}},
      {"outside", outside, {}},
      {"prefixed", prefixed, sound},
      {"plain", sound, sound},
  };
  const Bytes plain = Encode(TestImage(5, 4), ImageFormat::Webp, nullptr, true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TBitmap image;
    const ImageMetadata read = ReadMetadata(WithWebpExif(plain, c.chunk), &image);
    EXPECT_TRUE(TestSupport::SameImage(image, TestImage(5, 4)));
    EXPECT_EQ(read.Exif, c.kept);
    if (c.kept.empty()) {
      ASSERT_EQ(read.Warnings.size(), 1u);
      EXPECT_NE(read.Warnings[0].find("EXIF record was dropped"), std::string::npos);
    } else {
      EXPECT_TRUE(read.Warnings.empty());
    }
  }
}

// A WebP photo stands as its EXIF orientation says, as a JPEG or PNG one does, whether or not
// the chunk starts with "Exif\0\0"; saved again, its record says 1 and the picture is not
// turned a second time.
TEST(WebpHeifMetadata, WebpExifOrientationIsApplied) {
  const TestImage image(7, 5);
  const Bytes plain = Encode(image, ImageFormat::Webp, nullptr, true);
  for (const bool prefixed : {false, true})
    for (const std::uint32_t orientation : {3u, 6u, 8u}) {
      SCOPED_TRACE(std::to_string(orientation) + (prefixed ? " prefixed" : ""));
      Bytes chunk = CameraExif(orientation % 2 == 0, orientation, 7, 5, false);
      if (prefixed) chunk.insert(chunk.begin(), {'E', 'x', 'i', 'f', 0, 0});
      TBitmap upright;
      upright.Assign(image);
      ApplyExifOrientation(int(orientation), upright);
      TBitmap read;
      const ImageMetadata metadata = ReadMetadata(WithWebpExif(plain, chunk), &read);
      EXPECT_TRUE(TestSupport::SameImage(read, upright));
      TBitmap again;
      ReadMetadata(Encode(read, ImageFormat::Webp, &metadata, true), &again);
      EXPECT_TRUE(TestSupport::SameImage(again, upright));
    }
}

TEST(WebpHeifMetadata, BrokenWebpProfileIsDroppedWithOneWarning) {
  ImageMetadata metadata;
  metadata.IccProfile = MakeProfile(600, 2);
  Bytes file = Encode(TestImage(3, 3), ImageFormat::Webp, &metadata, true);
  // The profile's header gives another length than its chunk's.
  const std::string text(file.begin(), file.end());
  const std::size_t at = text.find("ICCP");
  ASSERT_NE(at, std::string::npos);
  file[at + 8 + 3] ^= 1;
  TBitmap image;
  const ImageMetadata read = ReadMetadata(file, &image);
  EXPECT_EQ(image.Width(), 3);
  EXPECT_TRUE(read.IccProfile.empty());
  ASSERT_EQ(read.Warnings.size(), 1u);
  EXPECT_NE(read.Warnings[0].find("colour profile was dropped"), std::string::npos);
}

// A HEIC photo from heif-enc (tools/make_heic_metadata_fixture.sh): its profile and EXIF record
// come back as the bytes put in, and are carried into an AVIF; an EXIF block whose header's
// offset lies outside it is dropped with one warning.
TEST(WebpHeifMetadata, HeicProfileAndExifFromHeifEnc) {
  const Bytes heic = FixtureBytes("heic-profile-exif.heic");
  const Bytes profile = FixtureBytes("profile.icc");
  const Bytes exif = FixtureBytes("exif.tiff");
  ASSERT_EQ(profile.size(), 1000u);
  TBitmap image;
  const ImageMetadata read = ReadMetadata(heic, &image);
  EXPECT_TRUE(read.Warnings.empty());
  EXPECT_EQ(image.Width(), 16);
  EXPECT_EQ(read.IccProfile, profile);
  EXPECT_EQ(read.Exif, exif);
  const ImageMetadata avif = ReadMetadata(Encode(image, ImageFormat::Avif, &read));
  EXPECT_EQ(avif.IccProfile, profile);
  EXPECT_EQ(avif.Exif, ExifForSave(exif.data(), exif.size(), 16, 12));

  // The block's offset (0, just before the TIFF header) made to point past its end.
  Bytes broken = heic;
  const std::string text(broken.begin(), broken.end());
  const std::size_t at = text.find(std::string("\0\0\0\0II*\0", 8));
  ASSERT_NE(at, std::string::npos);
  broken[at + 3] = 0xFF;
  const ImageMetadata dropped = ReadMetadata(broken, &image);
  EXPECT_EQ(image.Width(), 16);
  EXPECT_EQ(dropped.IccProfile, profile);
  EXPECT_TRUE(dropped.Exif.empty());
  ASSERT_EQ(dropped.Warnings.size(), 1u);
  EXPECT_NE(dropped.Warnings[0].find("EXIF record was dropped"), std::string::npos);
}

#endif  // !_WIN32
