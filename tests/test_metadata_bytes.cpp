// Metadata added to encoded files by their bytes (MetadataBytes.h), read back by the platform's
// own decoders (libpng, libjpeg and libtiff on Linux, the Windows Imaging Component on
// Windows): the same profile, EXIF and XMP bytes and an equivalent resolution; the encoder's
// own resolution replaced; PNG chunks read with their checksums and lengths checked; and
// saves through the image layer, which write it this way where the platform's encoder cannot.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "ImageFile.h"
#include "ImageFileCodecs.h"
#include "MetadataBytes.h"
#include "MetadataFixtures.h"
#include "TestSupport.h"

using namespace TarnUtils;
using TestSupport::ErrorOf;

namespace {

// An EXIF record (little-endian): the camera's make "Tarn!" stored apart from its entry, and
// orientation 1 (what a save writes).
std::vector<std::uint8_t> Exif() {
  return {'I',  'I',  42,  0,   8,   0, 0, 0,               // header, directory at 8
          2,    0,                                          // two entries
          0x0F, 0x01, 2,   0,   6,   0, 0, 0, 38, 0, 0, 0,  // 271 ASCII 6 at 38
          0x12, 0x01, 3,   0,   1,   0, 0, 0, 1,  0, 0, 0,  // 274 SHORT 1 = 1
          0,    0,    0,   0,                               // no next directory
          'T',  'a',  'r', 'n', '!', 0};
}

std::vector<std::uint8_t> Xmp() {
  const std::string text =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/"
      "22-rdf-syntax-ns#\"/></x:xmpmeta>";
  return {text.begin(), text.end()};
}

ImageMetadata Everything(std::size_t profileBytes, ImageResolution resolution) {
  ImageMetadata m;
  m.IccProfile = MetadataFixtures::MakeProfile(profileBytes);
  m.Exif = Exif();
  m.Xmp = Xmp();
  m.Resolution = resolution;
  return m;
}

// The 7 x 5 image every file here holds.
const TBitmap& SmallImage() {
  static TBitmap image;
  if (image.Empty())
    TestSupport::MakeImage(image, 7, 5, [](std::int32_t x, std::int32_t y) {
      return TestSupport::Rgb{std::uint8_t(30 * x), std::uint8_t(40 * y), 90};
    });
  return image;
}

std::vector<std::uint8_t> WithMetadata(ImageFormat format, const std::vector<std::uint8_t>& file,
                                       const ImageMetadata& m) {
  return format == ImageFormat::Png    ? PngWithMetadata(file, m)
         : format == ImageFormat::Jpeg ? JpegWithMetadata(file, m)
                                       : TiffWithMetadata(file, m);
}

// Pixels per inch, for comparing resolutions given in different units.
double PerInch(double value, ResolutionUnit unit) {
  return ResolutionIn(value, unit, ResolutionUnit::Inch);
}

// The EXIF record a file of `format` gives back for `written`: the same bytes, or in a TIFF
// file the same pieces laid out anew; none when the format holds no EXIF.
std::vector<std::uint8_t> ExifGivenBack(ImageFormat format,
                                        const std::vector<std::uint8_t>& written) {
  if (!MetadataHeld(format).Exif) return {};
  return format == ImageFormat::Tiff ? MetadataFixtures::AsTiffGivesIt(written) : written;
}

// `read` holds what `written` holds as far as `format` holds it: the same profile, EXIF and
// XMP bytes (EXIF as the format gives it back), and the resolution up to the rounding of the
// format's own units.
void ExpectCarried(ImageFormat format, const ImageMetadata& written, const ImageMetadata& read) {
  EXPECT_TRUE(read.Warnings.empty()) << read.Warnings.front();
  EXPECT_EQ(read.IccProfile, written.IccProfile);
  EXPECT_EQ(read.Exif, ExifGivenBack(format, written.Exif));
  EXPECT_EQ(read.Xmp, written.Xmp);
  ASSERT_EQ(read.Resolution.has_value(), written.Resolution.has_value());
  if (!written.Resolution) return;
  const ImageResolution& w = *written.Resolution;
  const ImageResolution& r = *read.Resolution;
  EXPECT_EQ(r.Unit == ResolutionUnit::None, w.Unit == ResolutionUnit::None);
  EXPECT_NEAR(PerInch(r.X, r.Unit), PerInch(w.X, w.Unit), 0.05);
  EXPECT_NEAR(PerInch(r.Y, r.Unit), PerInch(w.Y, w.Unit), 0.05);
}

constexpr ImageFormat kFormats[] = {ImageFormat::Png, ImageFormat::Jpeg, ImageFormat::Tiff};

// The resolutions tried: each unit, values whole in every unit the formats convert them to
// (a JPEG density is a whole number per inch or centimetre).
const ImageResolution kResolutions[] = {
    {300, 150, ResolutionUnit::Inch},
    {40, 40, ResolutionUnit::Centimetre},
    {3937, 7874, ResolutionUnit::Metre},  // 100 and 200 per inch, near enough for JPEG
    {2, 1, ResolutionUnit::None},
};

TEST(MetadataBytes, EachFormatsDecoderReadsWhatIsAddedToTheEncodersFile) {
  const TBitmap& image = SmallImage();
  for (const ImageFormat format : kFormats)
    for (const ImageResolution& resolution : kResolutions) {
      SCOPED_TRACE(FormatName(format) + " unit " + std::to_string(int(resolution.Unit)));
      const std::vector<std::uint8_t> plain = EncodeImage(image, format);
      // As MetadataForSave gives it for the format.
      const ImageMetadata m =
          MetadataForSave(Everything(700, resolution), MetadataStrip::None, format, 7, 5);
      const std::vector<std::uint8_t> file = WithMetadata(format, plain, m);
      TBitmap back, expected;
      ImageMetadata read;
      ASSERT_NO_THROW(LoadImageFromMemory(file.data(), file.size(), back, &read));
      LoadImageFromMemory(plain.data(), plain.size(), expected);
      EXPECT_TRUE(TestSupport::SameImage(back, expected)) << "the pixels are the encoder's";
      ExpectCarried(format, m, read);
    }
}

// A profile beyond one JPEG segment and one stored deflate block: four APP2 chunks, four
// blocks, reassembled in order.
TEST(MetadataBytes, AProfileLargerThanOneSegmentOrBlockComesBackWhole) {
  const TBitmap& image = SmallImage();
  for (const ImageFormat format : kFormats) {
    SCOPED_TRACE(FormatName(format));
    ImageMetadata m;
    m.IccProfile = MetadataFixtures::MakeProfile(4 * 65519 - 100);
    const std::vector<std::uint8_t> file = WithMetadata(format, EncodeImage(image, format), m);
    TBitmap back;
    ImageMetadata read;
    ASSERT_NO_THROW(LoadImageFromMemory(file.data(), file.size(), back, &read));
    EXPECT_TRUE(read.IccProfile == m.IccProfile) << read.IccProfile.size();
    EXPECT_TRUE(read.Warnings.empty());
  }
}

// Added twice, the second resolution replaces the first (as it replaces the encoder's own):
// the file holds one.
TEST(MetadataBytes, AnAddedResolutionReplacesTheFilesOwn) {
  const TBitmap& image = SmallImage();
  ImageMetadata first, second;
  first.Resolution = ImageResolution{300, 300, ResolutionUnit::Inch};
  second.Resolution = ImageResolution{20, 10, ResolutionUnit::Centimetre};
  for (const ImageFormat format : kFormats) {
    SCOPED_TRACE(FormatName(format));
    const std::vector<std::uint8_t> file =
        WithMetadata(format, WithMetadata(format, EncodeImage(image, format), first), second);
    TBitmap back;
    ImageMetadata read;
    ASSERT_NO_THROW(LoadImageFromMemory(file.data(), file.size(), back, &read));
    ExpectCarried(format, second, read);
    if (format == ImageFormat::Png) {
      const std::string bytes(file.begin(), file.end());
      EXPECT_EQ(bytes.find("pHYs"), bytes.rfind("pHYs")) << "one pHYs chunk";
    }
  }
}

// An encoder's JPEG without a JFIF header gets one for the resolution, right after SOI.
TEST(MetadataBytes, AJpegWithoutAJfifHeaderGetsOne) {
  std::vector<std::uint8_t> plain = EncodeImage(SmallImage(), ImageFormat::Jpeg);
  ASSERT_EQ(plain[3], 0xE0);
  const std::size_t app0 = 2 + (std::size_t(plain[4]) << 8 | plain[5]);
  plain.erase(plain.begin() + 2, plain.begin() + 2 + std::ptrdiff_t(app0));
  ImageMetadata m;
  m.Resolution = ImageResolution{72, 72, ResolutionUnit::Inch};
  const std::vector<std::uint8_t> file = JpegWithMetadata(plain, m);
  EXPECT_EQ(std::string(file.begin() + 6, file.begin() + 11), std::string("JFIF\0", 5));
  TBitmap back;
  ImageMetadata read;
  ASSERT_NO_THROW(LoadImageFromMemory(file.data(), file.size(), back, &read));
  ExpectCarried(ImageFormat::Jpeg, m, read);
}

// A file no encoder writes is refused with a message, not written past.
TEST(MetadataBytes, FilesThatAreNotAnEncodersAreRefused) {
  ImageMetadata m = Everything(500, {300, 300, ResolutionUnit::Inch});
  const std::vector<std::uint8_t> png = EncodeImage(SmallImage(), ImageFormat::Png);
  const std::vector<std::uint8_t> tiff = EncodeImage(SmallImage(), ImageFormat::Tiff);
  std::vector<std::uint8_t> tiffFar = tiff;
  tiffFar[4] = tiffFar[5] = tiffFar[6] = 0x7F;  // the directory far beyond the end
  std::vector<std::uint8_t> pngLong = png;
  pngLong[33] = 0x7F;  // the chunk after IHDR claims far more than the file holds
  const struct {
    const char* name;
    ImageFormat format;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"empty PNG", ImageFormat::Png, {}},
      {"PNG cut before IEND", ImageFormat::Png, {png.begin(), png.end() - 12}},
      {"PNG chunk too long", ImageFormat::Png, pngLong},
      {"no SOI", ImageFormat::Jpeg, {0xFF, 0xD9, 0, 0}},
      {"JPEG of one byte", ImageFormat::Jpeg, {0xFF}},
      {"TIFF header only", ImageFormat::Tiff, {tiff.begin(), tiff.begin() + 8}},
      {"TIFF directory beyond the end", ImageFormat::Tiff, tiffFar},
      {"TIFF cut in its directory", ImageFormat::Tiff, {tiff.begin(), tiff.begin() + 12}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string error = ErrorOf([&] { WithMetadata(c.format, c.bytes, m); });
    EXPECT_NE(error.find("encoding failed"), std::string::npos) << error;
  }
}

// The offset of the first chunk of `type` in a PNG file (its length field).
std::size_t ChunkAt(const std::vector<std::uint8_t>& png, const char* type) {
  const std::string bytes(png.begin(), png.end());
  const std::size_t at = bytes.find(type);
  return at == std::string::npos ? at : at - 4;
}

void FixCrc(std::vector<std::uint8_t>& png, std::size_t chunk) {
  const std::size_t length = std::size_t(png[chunk]) << 24 | std::size_t(png[chunk + 1]) << 16 |
                             std::size_t(png[chunk + 2]) << 8 | png[chunk + 3];
  const std::uint32_t crc = MetadataFixtures::Crc32(png.data() + chunk + 4, length + 4);
  for (int i = 0; i < 4; ++i) png[chunk + 8 + length + i] = std::uint8_t(crc >> (24 - 8 * i));
}

// The PNG chunk reader on damaged chunks: each broken piece is dropped with one warning, the
// others kept, nothing read beyond the data.
TEST(MetadataBytes, PngChunksThatCannotBeReadAreDroppedAndTheRestKept) {
  const ImageMetadata m = Everything(300, {1000, 1000, ResolutionUnit::Metre});
  const std::vector<std::uint8_t> good =
      PngWithMetadata(EncodeImage(SmallImage(), ImageFormat::Png), m);
  const std::size_t exif = ChunkAt(good, "eXIf"), itxt = ChunkAt(good, "iTXt");
  ASSERT_NE(exif, std::string::npos);
  ASSERT_NE(itxt, std::string::npos);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool profile, exif, xmp, resolution;
    const char* warning;  // part of the one warning, or null for none
  };
  std::vector<Case> cases;
  cases.push_back({"whole", good, true, true, true, true, nullptr});
  Case badCrc{"EXIF checksum wrong", good, true, false, true, true, "checksum"};
  badCrc.bytes[exif + 8 + 3] ^= 1;
  cases.push_back(badCrc);
  Case badExif{"EXIF directory beyond its record", good, true, false, true, true, "EXIF record"};
  badExif.bytes[exif + 8 + 4] = 200;  // the first directory at 200 of a 38-byte record
  FixCrc(badExif.bytes, exif);
  cases.push_back(badExif);
  Case compressed{"XMP compressed", good, true, true, false, true, "compressed"};
  compressed.bytes[itxt + 8 + 18] = 1;  // the compression flag after the keyword
  FixCrc(compressed.bytes, itxt);
  cases.push_back(compressed);
  const std::vector<std::uint8_t> cut(good.begin(), good.begin() + std::ptrdiff_t(itxt + 20));
  cases.push_back({"cut inside the XMP chunk", cut, true, true, false, true, "truncated"});
  const std::vector<std::uint8_t> signature(good.begin(), good.begin() + 5);
  cases.push_back({"cut in the signature", signature, false, false, false, false, nullptr});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageMetadata read;
    EXPECT_EQ(ReadPngMetadataChunks(c.bytes.data(), c.bytes.size(), read), c.profile)
        << "whether an iCCP chunk is there";
    EXPECT_EQ(read.Exif, c.exif ? m.Exif : std::vector<std::uint8_t>{});
    EXPECT_EQ(read.Xmp, c.xmp ? m.Xmp : std::vector<std::uint8_t>{});
    EXPECT_EQ(read.Resolution.has_value(), c.resolution);
    if (c.resolution) {
      EXPECT_EQ(*read.Resolution, *m.Resolution);
    }
    ASSERT_EQ(read.Warnings.size(), c.warning ? 1u : 0u);
    if (c.warning) {
      EXPECT_NE(read.Warnings[0].find(c.warning), std::string::npos);
    }
  }
}

// Saved through the image layer with a file's metadata, each format keeps the profile byte
// for byte, the EXIF record as a save makes it (orientation 1, the saved size) where it holds
// one, the XMP packet and the resolution; the strip levels drop what they say.
TEST(MetadataBytes, SavesThroughTheLayerKeepWhatTheFormatHolds) {
  const TBitmap& image = SmallImage();
  ImageMetadata source = Everything(1200, {300, 300, ResolutionUnit::Inch});
  source.Exif[8 + 2 + 12 + 8] = 6;  // the file's orientation: 6
  for (const ImageFormat format : kFormats)
    for (const MetadataStrip strip :
         {MetadataStrip::None, MetadataStrip::AllButProfile, MetadataStrip::All}) {
      SCOPED_TRACE(FormatName(format) + " strip " + std::to_string(int(strip)));
      ImageSaveOptions options;
      options.Metadata = &source;
      options.Strip = strip;
      const std::vector<std::uint8_t> file = EncodeImage(image, format, options);
      TBitmap back;
      ImageMetadata read;
      ASSERT_NO_THROW(LoadImageFromMemory(file.data(), file.size(), back, &read));
      EXPECT_EQ(back.Width(), 7);
      const ImageMetadata expected = MetadataForSave(source, strip, format, 7, 5);
      EXPECT_EQ(read.IccProfile,
                strip == MetadataStrip::All ? std::vector<std::uint8_t>{} : source.IccProfile);
      EXPECT_EQ(read.Exif, ExifGivenBack(format, expected.Exif));
      if (!read.Exif.empty()) {
        EXPECT_EQ(ExifOrientation(read.Exif.data(), read.Exif.size()), 1);
      }
      EXPECT_EQ(read.Xmp, expected.Xmp);
      // Stripped, the file holds no resolution, or only what its encoder writes of its own
      // (a JPEG file's JFIF header always has a density).
      const bool kept = read.Resolution &&
                        std::abs(PerInch(read.Resolution->X, read.Resolution->Unit) - 300) < 0.05;
      EXPECT_EQ(kept, strip == MetadataStrip::None);
      EXPECT_TRUE(read.Warnings.empty());
    }
}

}  // namespace

namespace {

// A RIFF WebP file of the given chunks (type, data), each padded to an even size.
std::vector<std::uint8_t> WebpChunks(
    const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& chunks) {
  std::vector<std::uint8_t> out{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'};
  auto put32 = [&](std::size_t at, std::size_t v) {
    for (int i = 0; i < 4; ++i) out[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
  };
  for (const auto& [type, data] : chunks) {
    out.insert(out.end(), type.begin(), type.end());
    out.resize(out.size() + 4);
    put32(out.size() - 4, data.size());
    out.insert(out.end(), data.begin(), data.end());
    if (data.size() % 2) out.push_back(0);
  }
  put32(4, out.size() - 8);
  return out;
}

}  // namespace

// A WebP file's profile, EXIF record and XMP packet come from its chunks on every platform
// (Windows decoders give none of them): odd-sized chunks padded, "Exif\0\0" before the record
// taken off, bytes after the RIFF form not read as chunks; a chunk running past the end drops
// what is not yet found, with one warning.
TEST(MetadataBytes, WebpChunksGiveProfileExifAndXmp) {
  using MetadataFixtures::CameraExif;
  const std::vector<std::uint8_t> profile = MetadataFixtures::MakeProfile(501, 4);
  const std::vector<std::uint8_t> exif = CameraExif(true, 6, 7, 5, false);
  std::vector<std::uint8_t> prefixed = exif;
  prefixed.insert(prefixed.begin(), {'E', 'x', 'i', 'f', 0, 0});
  const std::vector<std::uint8_t> vp8x(10, 0), pixels(33, 7);
  std::vector<std::uint8_t> file = WebpChunks(
      {{"VP8X", vp8x}, {"ICCP", profile}, {"VP8L", pixels}, {"EXIF", prefixed}, {"XMP ", Xmp()}});
  file.insert(file.end(), {'J', 'U', 'N', 'K', 0xFF, 0xFF, 0xFF, 0xFF});

  ImageMetadata read;
  ImageFileDetail::ReadWebpChunkMetadata(file.data(), file.size(), read);
  EXPECT_EQ(read.IccProfile, profile);
  EXPECT_EQ(read.Exif, exif);
  EXPECT_EQ(read.Xmp, Xmp());
  EXPECT_TRUE(read.Warnings.empty());
  EXPECT_EQ(ImageFileDetail::WebpExifOrientation(file.data(), file.size()), 6);

  // The pixel chunk claims more than the file holds: the profile before it is kept.
  std::vector<std::uint8_t> cut = WebpChunks({{"ICCP", profile}, {"VP8L", pixels}});
  cut.resize(cut.size() - 10);
  ImageMetadata partial;
  ImageFileDetail::ReadWebpChunkMetadata(cut.data(), cut.size(), partial);
  EXPECT_EQ(partial.IccProfile, profile);
  ASSERT_EQ(partial.Warnings.size(), 1u);
  EXPECT_EQ(partial.Warnings[0], "The metadata was dropped: the file's chunks cannot be read");
  EXPECT_EQ(ImageFileDetail::WebpExifOrientation(cut.data(), cut.size()), 1);
}
