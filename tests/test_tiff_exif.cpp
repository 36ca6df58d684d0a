// EXIF in TIFF files: the record a TIFF file gives (its descriptive tags and its EXIF, GPS and
// interoperability directories), carried into JPEG, PNG and TIFF files through the library
// and tarnutil-cli, a JPEG's EXIF through a TIFF and back, broken EXIF pieces of a TIFF file
// dropped with one warning, and the tags a written TIFF keeps of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "CliRun.h"
#include "ImageFile.h"
#include "ImageMetadata.h"
#include "MetadataBytes.h"
#include "MetadataFixtures.h"
#include "TestSupport.h"
#include "TiffExif.h"

using namespace TarnUtils;
using namespace MetadataFixtures;
using TestSupport::Cli;
using TestSupport::CliRun;

namespace {

// A RATIONAL's value (numerator, denominator) in a builder's byte order.
Bytes Rational(const ExifBuilder& b, std::uint32_t numerator, std::uint32_t denominator) {
  Bytes value = b.Long(numerator);
  const Bytes d = b.Long(denominator);
  value.insert(value.end(), d.begin(), d.end());
  return value;
}

// A photo's EXIF pieces as a record: the first directory's descriptive tags (orientation
// `orientation`), an EXIF directory with an exposure time, date, comment and the pixel size,
// a GPS directory and an interoperability directory.
std::vector<Directory> PhotoExifPieces(bool big, std::uint32_t orientation, std::uint32_t width,
                                       std::uint32_t height) {
  ExifBuilder b(big);
  Directory first{
      {ExifBuilder::AsciiEntry(270, "A tarn at dawn"), ExifBuilder::AsciiEntry(271, "TarnCam"),
       ExifBuilder::AsciiEntry(272, "Model 7 with a long name"), b.ShortEntry(274, orientation),
       ExifBuilder::AsciiEntry(305, "Firmware 1.2"),
       ExifBuilder::AsciiEntry(306, "2026:05:04 10:11:12"),
       ExifBuilder::AsciiEntry(315, "A. Walker"), ExifBuilder::AsciiEntry(33432, "Nobody's"),
       ExifBuilder::Pointer(34665, 1), ExifBuilder::Pointer(34853, 2)}};
  Directory exif{{{33434, 5, 1, Rational(b, 1, 250), -1},
                  ExifBuilder::AsciiEntry(36867, "2026:05:04 10:11:12"),
                  {37510, 7, 12, {'A', 'S', 'C', 'I', 'I', 0, 0, 0, 'h', 'i', '!', 0}, -1},
                  b.ShortEntry(40962, width),
                  b.ShortEntry(40963, height),
                  ExifBuilder::Pointer(40965, 3)}};
  Bytes latitude = Rational(b, 61, 1), minutes = Rational(b, 30, 1), seconds = Rational(b, 0, 1);
  latitude.insert(latitude.end(), minutes.begin(), minutes.end());
  latitude.insert(latitude.end(), seconds.begin(), seconds.end());
  Directory gps{
      {{0, 1, 4, {2, 3, 0, 0}, -1}, ExifBuilder::AsciiEntry(1, "N"), {2, 5, 3, latitude, -1}}};
  Directory interop{{ExifBuilder::AsciiEntry(1, "R98"), {2, 7, 4, {'0', '1', '0', '0'}, -1}}};
  return {first, exif, gps, interop};
}

// The 4 x 3 grey pixels of the photo TIFF, one byte each, row by row.
const Bytes kPixels = {0, 20, 40, 60, 80, 100, 120, 140, 160, 180, 200, 220};

// A TIFF file of the 4 x 3 grey pixels holding PhotoPieces (orientation 3) in its first
// directory and the directories it points to; `edit` may change the directories first.
Bytes PhotoTiff(bool big, const std::function<void(std::vector<Directory>&)>& edit = {}) {
  ExifBuilder b(big);
  std::vector<Directory> dirs = PhotoExifPieces(big, 3, 4, 3);
  std::vector<Entry>& first = dirs[0].entries;
  const std::vector<Entry> image = {
      b.ShortEntry(256, 4), b.ShortEntry(257, 3), b.ShortEntry(258, 8),
      b.ShortEntry(259, 1), b.ShortEntry(262, 1), Entry{273, 4, 1, {}, -2},
      b.ShortEntry(277, 1), b.ShortEntry(278, 3), b.LongEntry(279, 12)};
  first.insert(first.end(), image.begin(), image.end());
  if (edit) edit(dirs);
  for (Directory& d : dirs)
    std::stable_sort(d.entries.begin(), d.entries.end(),
                     [](const Entry& x, const Entry& y) { return x.tag < y.tag; });
  return b.Build(dirs, kPixels);
}

Bytes Record(bool big, std::uint32_t orientation, std::uint32_t width, std::uint32_t height) {
  return ExifBuilder(big).Build(PhotoExifPieces(big, orientation, width, height));
}

// The image of a TIFF file read here holds the photo's pixels, turned upright by the file's
// orientation: PhotoTiff's 3 turns them half round, 1 leaves them as stored.
void ExpectPhotoPixels(const TBitmap& image, int orientation = 3) {
  ASSERT_EQ(image.Width(), 4);
  ASSERT_EQ(image.Height(), 3);
  ASSERT_EQ(image.Layout().PixelBytes(), 1u);
  for (std::int32_t y = 0; y < 3; ++y) {
    Bytes row(kPixels.begin() + 4 * y, kPixels.begin() + 4 * y + 4);
    if (orientation == 3) {
      row.assign(kPixels.begin() + 4 * (2 - y), kPixels.begin() + 4 * (2 - y) + 4);
      std::reverse(row.begin(), row.end());
    }
    EXPECT_EQ(Bytes(image.ScanLine(y), image.ScanLine(y) + 4), row);
  }
}

void SaveFile(const std::string& path, const Bytes& bytes) {
  std::ofstream file(TestSupport::PathOf(path), std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  ASSERT_TRUE(file.good());
}

ImageMetadata ReadFile(const std::string& path, TBitmap* image = nullptr) {
  TBitmap read;
  ImageMetadata m;
  LoadImageFile(path, read, nullptr, &m);
  if (image) image->Swap(read);
  return m;
}

constexpr ImageFormat kSaved[] = {ImageFormat::Jpeg, ImageFormat::Png, ImageFormat::Tiff};

TEST(TiffExif, ReadingGivesTheFilesPiecesAsARecordInItsByteOrder) {
  for (const bool big : {false, true}) {
    SCOPED_TRACE(big ? "MM" : "II");
    const Bytes file = PhotoTiff(big);
    TBitmap image;
    const ImageMetadata m = ReadMetadata(file, &image);
    ExpectPhotoPixels(image);
    EXPECT_TRUE(m.Warnings.empty()) << m.Warnings.front();
    ASSERT_FALSE(m.Exif.empty());
    EXPECT_EQ(m.Exif[0], big ? 'M' : 'I');
    EXPECT_EQ(ExifProblem(m.Exif.data(), m.Exif.size()), "");
    // The descriptive tags and directories only (no pixel layout), the file's orientation.
    EXPECT_EQ(ExifPieces(m.Exif), ExifPieces(Record(big, 3, 4, 3)));
    EXPECT_EQ(ExifOrientation(m.Exif.data(), m.Exif.size()), 3);
    // Every platform's reader gives the record the shared byte-level reader makes.
    std::string problem = "unset";
    EXPECT_EQ(m.Exif, ExifFromTiff(file.data(), file.size(), problem));
    EXPECT_EQ(problem, "");
  }
}

TEST(TiffExif, FilesWithoutPiecesGiveNoRecord) {
  ExifBuilder b(false);
  // Only a descriptive tag: a record of the first directory alone.
  const Bytes software = PhotoTiff(false, [&](std::vector<Directory>& dirs) {
    std::vector<Entry>& first = dirs[0].entries;
    const std::vector<std::uint16_t> kept = {256, 257, 258, 259, 262, 273, 277, 278, 279, 305};
    first.erase(std::remove_if(first.begin(), first.end(),
                               [&](const Entry& e) {
                                 return std::find(kept.begin(), kept.end(), e.tag) == kept.end();
                               }),
                first.end());
    dirs.resize(1);
  });
  const ImageMetadata withSoftware = ReadMetadata(software);
  EXPECT_TRUE(withSoftware.Warnings.empty());
  EXPECT_EQ(ExifPieces(withSoftware.Exif),
            ExifPieces(b.Build({Directory{{ExifBuilder::AsciiEntry(305, "Firmware 1.2")}}})));

  TBitmap plainImage;
  TestSupport::MakeRandomImage(plainImage, 5, 4, 2);
  const Bytes plain = EncodeImage(plainImage, ImageFormat::Tiff);
  const ImageMetadata none = ReadMetadata(plain);
  EXPECT_TRUE(none.Exif.empty());
  EXPECT_TRUE(none.Warnings.empty());

  // BigTIFF: its EXIF is not read, and nothing is said about it.
  const Bytes bigTiff = {'I', 'I', 43, 0, 8, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  std::string problem = "unset";
  EXPECT_TRUE(ExifFromTiff(bigTiff.data(), bigTiff.size(), problem).empty());
  EXPECT_EQ(problem, "");
}

TEST(TiffExif, SavedFilesKeepTheTiffsPieces) {
  for (const bool big : {false, true})
    for (const ImageFormat format : kSaved) {
      SCOPED_TRACE(std::string(big ? "MM " : "II ") + FormatName(format));
      TBitmap image;
      const ImageMetadata m = ReadMetadata(PhotoTiff(big), &image);
      ImageSaveOptions options;
      options.Metadata = &m;
      options.JpegQuality = 95;
      TBitmap back;
      const ImageMetadata read = ReadMetadata(EncodeImage(image, format, options), &back);
      EXPECT_TRUE(read.Warnings.empty()) << read.Warnings.front();
      EXPECT_EQ(back.Width(), 4);
      // The same pieces, upright; a JPEG or PNG file holds the saved record's very bytes.
      EXPECT_EQ(ExifPieces(read.Exif), ExifPieces(Record(big, 1, 4, 3)));
      const Bytes saved = ExifForSave(m.Exif.data(), m.Exif.size(), 4, 3);
      if (format != ImageFormat::Tiff) {
        EXPECT_EQ(read.Exif, saved);
      } else if (!big) {
        // Written in its own byte order, the record comes back laid out as the byte-level
        // reader lays out the saved record: the same bytes whichever platform wrote the file.
        EXPECT_EQ(read.Exif, AsTiffGivesIt(saved));
      }
    }
}

TEST(TiffExif, JpegExifSurvivesATiffAndBack) {
  for (const bool big : {false, true}) {
    SCOPED_TRACE(big ? "MM" : "II");
    // A phone's photo stored on its side (orientation 6) with GPS and a thumbnail.
    TBitmap stored;
    TestSupport::MakeRandomImage(stored, 10, 6, 5);
    const Bytes jpeg = WithJpegSegments(EncodeImage(stored, ImageFormat::Jpeg),
                                        {{0xE1, ExifSegment(CameraExif(big, 6, 10, 6, true))}});
    const Bytes upright = CameraExif(big, 1, 6, 10, false);
    TBitmap image;
    ImageMetadata m = ReadMetadata(jpeg, &image);
    ASSERT_EQ(image.Width(), 6);
    for (const ImageFormat format : {ImageFormat::Tiff, ImageFormat::Jpeg}) {
      SCOPED_TRACE(FormatName(format));
      ImageSaveOptions options;
      options.Metadata = &m;
      const ImageMetadata read = ReadMetadata(EncodeImage(image, format, options), &image);
      EXPECT_TRUE(read.Warnings.empty()) << read.Warnings.front();
      EXPECT_EQ(image.Width(), 6);
      EXPECT_EQ(ExifPieces(read.Exif), ExifPieces(upright));
      m = read;
    }
  }
}

TEST(TiffExif, BrokenPiecesAreDroppedWithOneWarningAndTheImageRead) {
  struct Case {
    const char* name;
    std::function<void(std::vector<Directory>&)> edit;
    const char* problem;
  };
  ExifBuilder b(false);
  auto replace = [](std::vector<Entry>& entries, const Entry& entry) {
    for (Entry& e : entries)
      if (e.tag == entry.tag) e = entry;
  };
  const std::vector<Case> cases = {
      {"EXIF pointer outside the file",
       [&](std::vector<Directory>& d) { replace(d[0].entries, b.LongEntry(34665, 0x7FFFFF00)); },
       "a directory lies outside the file"},
      {"EXIF directory pointing at the first",
       [&](std::vector<Directory>& d) { replace(d[0].entries, ExifBuilder::Pointer(34665, 0)); },
       "a directory is reached twice (a loop)"},
      {"interoperability pointer at its own directory",
       [&](std::vector<Directory>& d) { replace(d[1].entries, ExifBuilder::Pointer(40965, 1)); },
       "a directory is reached twice (a loop)"},
      {"GPS pointer of another type",
       [&](std::vector<Directory>& d) { replace(d[0].entries, b.ShortEntry(34853, 2)); },
       "a directory pointer has the wrong type"},
      {"value past the end",
       [&](std::vector<Directory>& d) {
         // 64 bytes from the pixels on, which are the file's last 12.
         d[1].entries.push_back({37500, 7, 64, {}, -2});
       },
       "a value lies outside the file"},
      {"values copied past 16 MB",
       [&](std::vector<Directory>& d) {
         // Many entries of the EXIF directory over the same 12 bytes at the file's end.
         for (std::uint16_t tag = 50000; tag < 50000 + 1500; ++tag)
           d[1].entries.push_back({tag, 7, 12000, {}, -2});
       },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = PhotoTiff(false, c.edit);
    // The "past 16 MB" case needs 12000 bytes behind its entries: the pixels and zeros.
    if (!c.problem) file.resize(file.size() + 12000 - kPixels.size(), 0);
    TBitmap image;
    ImageMetadata m;
    ASSERT_NO_THROW(m = ReadMetadata(file, &image));
    ExpectPhotoPixels(image);
    EXPECT_TRUE(m.Exif.empty());
    ASSERT_EQ(m.Warnings.size(), 1u);
    EXPECT_EQ(m.Warnings[0], std::string("The EXIF record was dropped: ") +
                                 (c.problem ? c.problem : "it is larger than 16 MB"));
  }
}

TEST(TiffExif, AWrittenTiffKeepsItsOwnTagsAndLayout) {
  ExifBuilder b(false);
  // A file whose writer named itself (305) and whose record names a camera's firmware and
  // claims another size in its first directory (256, 257), which is not the file's to take.
  const Bytes file =
      b.Build({Directory{{b.ShortEntry(256, 4), b.ShortEntry(257, 3), b.ShortEntry(258, 8),
                          b.ShortEntry(259, 1), b.ShortEntry(262, 1), Entry{273, 4, 1, {}, -2},
                          b.ShortEntry(277, 1), b.ShortEntry(278, 3), b.LongEntry(279, 12),
                          ExifBuilder::AsciiEntry(305, "The encoder")}}},
              kPixels);
  std::vector<Directory> pieces = PhotoExifPieces(true, 1, 4, 3);
  pieces[0].entries.insert(pieces[0].entries.begin(), {ExifBuilder(true).LongEntry(256, 999),
                                                       ExifBuilder(true).LongEntry(257, 999)});
  ImageMetadata m;
  m.Exif = ExifBuilder(true).Build(pieces);
  const Bytes written = TiffWithMetadata(file, m);
  TBitmap image;
  const ImageMetadata read = ReadMetadata(written, &image);
  ExpectPhotoPixels(image, 1);
  // The record's pieces less the size, with the file's own software.
  std::vector<std::string> expected = ExifPieces(Record(false, 1, 4, 3));
  const std::string encoders =
      ExifPieces(b.Build({Directory{{ExifBuilder::AsciiEntry(305, "The encoder")}}}))[0];
  for (std::string& line : expected)
    if (line.rfind("first 305 ", 0) == 0) line = encoders;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ExifPieces(read.Exif), expected);
  // Written in the file's byte order, and read back in it.
  ASSERT_FALSE(read.Exif.empty());
  EXPECT_EQ(read.Exif[0], 'I');
}

class TiffExifCli : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return TestSupport::Join(dir_.Path(), name); }
  TestSupport::ScopedTempDir dir_;
};

TEST_F(TiffExifCli, ScaledTiffKeepsItsExifUnlessStripped) {
  const std::string input = Path("photo.tif");
  SaveFile(input, PhotoTiff(true));
  for (const char* name : {"big.jpg", "big.png", "big.tif"})
    for (const bool strip : {false, true}) {
      SCOPED_TRACE(std::string(name) + (strip ? " --strip" : ""));
      const std::string out = Path(name);
      std::vector<std::string> args = {"--scale", "2", input, out};
      if (strip) args.insert(args.begin(), "--strip");
      const CliRun run = Cli(args);
      ASSERT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.err, "");
      TBitmap image;
      const ImageMetadata m = ReadFile(out, &image);
      EXPECT_EQ(image.Width(), 8);
      if (strip)
        EXPECT_TRUE(m.Exif.empty());
      else
        EXPECT_EQ(ExifPieces(m.Exif), ExifPieces(Record(true, 1, 8, 6)));
    }
}

TEST_F(TiffExifCli, JpegExifThroughATiffAndBack) {
  TBitmap stored;
  TestSupport::MakeRandomImage(stored, 10, 6, 5);
  const std::string jpeg = Path("photo.jpg"), tiff = Path("photo.tif"), back = Path("back.jpg");
  SaveFile(jpeg, WithJpegSegments(EncodeImage(stored, ImageFormat::Jpeg),
                                  {{0xE1, ExifSegment(CameraExif(false, 6, 10, 6, true))}}));
  for (const auto& [from, to] : {std::pair{jpeg, tiff}, std::pair{tiff, back}}) {
    SCOPED_TRACE(to);
    const CliRun run = Cli({from, to});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(ExifPieces(ReadFile(to).Exif), ExifPieces(CameraExif(false, 1, 6, 10, false)));
  }
}

}  // namespace
