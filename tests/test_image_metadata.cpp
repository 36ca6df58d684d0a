// What a file says about itself: the colour profile, EXIF, XMP and resolution read from each
// format and written back, the EXIF edits of a save, the strip levels, and broken pieces
// dropped with a warning while the image is still read.
#include <gtest/gtest.h>

#include <algorithm>

#include "ImageFile.h"
#include "ImageMetadata.h"
#include "MetadataFixtures.h"
#include "TestSupport.h"

using namespace TarnUtils;
using namespace MetadataFixtures;

namespace {

// An image of distinct pixels, `width` x `height`.
void MakeTestImage(TBitmap& image, std::int32_t width, std::int32_t height) {
  // Each pixel gets red 40 x and green 40 y, cut to a byte, with blue fixed at 128. At the sizes
  // used here (at most 6 wide and 5 high), no value wraps, so every pixel differs: (0, 0) is {0,
  // 0, 128} and (5, 3) is {200, 120, 128}.
  TestSupport::MakeImage(image, width, height, [](std::int32_t x, std::int32_t y) {
    return TestSupport::Rgb{std::uint8_t(40 * x), std::uint8_t(40 * y), 128};
  });
}
// Fills itself in its constructor, so a test can pass a pattern image straight into RoundTrip,
// PlainJpeg or EncodeImage as a temporary.
struct TestImage : TBitmap {
  TestImage(std::int32_t width, std::int32_t height) { MakeTestImage(*this, width, height); }
};

// Every piece of metadata is set. The EXIF record says orientation 6 and carries a thumbnail, so a
// save has to rewrite it. The horizontal and vertical resolutions differ, so a swap between them
// would show.
ImageMetadata FullMetadata(std::uint32_t width, std::uint32_t height) {
  ImageMetadata m;
  m.IccProfile = MakeProfile(3000, 7);
  m.Exif = CameraExif(false, 6, width, height, true);
  m.Xmp.assign(kXmp.begin(), kXmp.end());
  m.Resolution = ImageResolution{300, 150, ResolutionUnit::Inch};
  return m;
}

// Encodes `image` with `metadata` in `format`, and reads the file back with its metadata.
ImageMetadata RoundTrip(const TBitmap& image, ImageFormat format, const ImageMetadata& metadata,
                        MetadataStrip strip = MetadataStrip::None, TBitmap* back = nullptr) {
  // The options hold only a pointer, and `metadata` is a reference that outlives the encode, so
  // the pointer stays valid for the whole call.
  ImageSaveOptions options;
  options.Metadata = &metadata;
  options.Strip = strip;
  const std::vector<std::uint8_t> file = EncodeImage(image, format, options);
  TBitmap read;
  ImageMetadata out;
  // Passing `&out` asks the loader to fill the metadata; a broken file throws ImageError rather
  // than returning.
  LoadImageFromMemory(file.data(), file.size(), read, &out);
  // Swap hands the decoded pixels to a caller that asked for them without copying; callers that
  // pass nothing get only the metadata.
  if (back) back->Swap(read);
  return out;
}

// A JPEG file of `image` with nothing but its pixels.
Bytes PlainJpeg(const TBitmap& image) {
  ImageSaveOptions options;
  // Quality 100 keeps the decoded colours close to the source, so later checks such as "red above
  // 200" hold despite JPEG loss.
  options.JpegQuality = 100;
  return EncodeImage(image, ImageFormat::Jpeg, options);
}

// ---- The EXIF walk and the edits of a save ---------------------------------------------

TEST(ExifForSave, SetsOrientationAndSizeAndDropsTheThumbnailCopyingTheRest) {
  struct Case {
    bool big;
    std::uint32_t width, height;
  };
  // The first two cases cover both byte orders; the trace shows `big` as MM and little as II. The
  // third case's width of 70000 is over 65535, so it cannot fit a 16-bit entry.
  for (const Case& c : {Case{false, 17, 9}, Case{true, 17, 9}, Case{false, 70000, 3}}) {
    SCOPED_TRACE(std::string(c.big ? "MM " : "II ") + std::to_string(c.width));
    // The source record claims 4000 x 3000 with orientation 6 and a thumbnail. Checking it first
    // means a failure further down can only come from ExifForSave.
    const Bytes original = CameraExif(c.big, 6, 4000, 3000, true);
    ASSERT_EQ(ExifProblem(original.data(), original.size()), "");
    EXPECT_EQ(ExifOrientation(original.data(), original.size()), 6);
    const Bytes saved = ExifForSave(original.data(), original.size(), c.width, c.height);
    // ExifForSave must give exactly the bytes of a freshly built record with orientation 1, the
    // new size and no thumbnail, not just an equivalent record.
    Bytes expected = CameraExif(c.big, 1, c.width, c.height, false);
    if (c.width > 0xFFFF) {
      // A width that needs 32 bits turns its SHORT entry into a LONG, in place.
      ExifBuilder b(c.big);
      // Building with width 0 gives the same layout as a SHORT width entry, which is then patched
      // into a LONG by hand.
      const Bytes asLong = CameraExif(c.big, 1, 0, c.height, false);
      expected = asLong;
      const Bytes find = b.Short(40962);
      // The first place the tag's two bytes appear, in the builder's byte order, is taken as the
      // start of the width entry.
      auto at = std::search(expected.begin(), expected.end(), find.begin(), find.end());
      ASSERT_NE(at, expected.end());
      const Bytes type = b.Short(4), value = b.Long(c.width);
      // In a TIFF-style entry the type follows the 2-byte tag at +2, and the 4-byte value sits at
      // +8 after the 4-byte count.
      std::copy(type.begin(), type.end(), at + 2);
      std::copy(value.begin(), value.end(), at + 8);
    }
    EXPECT_EQ(saved, expected);
    EXPECT_EQ(ExifOrientation(saved.data(), saved.size()), 1);
    // The rewritten record must itself pass the walk, so a second save of it would work.
    EXPECT_EQ(ExifProblem(saved.data(), saved.size()), "");
  }
}

TEST(ExifForSave, ClearsAThumbnailThatDoesNotEndTheRecord) {
  Bytes exif = CameraExif(false, 3, 10, 10, true);
  // These four trailing bytes mean the thumbnail cannot simply be cut off the end of the record.
  exif.insert(exif.end(), {'t', 'a', 'i', 'l'});  // bytes after the thumbnail
  const Bytes saved = ExifForSave(exif.data(), exif.size(), 5, 5);
  // The size is unchanged, so the thumbnail is cleared in place and offsets to anything after it
  // stay valid.
  ASSERT_EQ(saved.size(), exif.size());
  EXPECT_EQ(ExifOrientation(saved.data(), saved.size()), 1);
  const Bytes thumb = {0xFF, 0xD8, 0xFF, 0xDB};
  // None of the thumbnail's first four bytes remain anywhere in the record.
  EXPECT_EQ(std::search(saved.begin(), saved.end(), thumb.begin(), thumb.end()), saved.end());
  // The bytes after the thumbnail survive untouched.
  EXPECT_TRUE(std::equal(saved.end() - 4, saved.end(), exif.end() - 4));
}

TEST(ExifProblem, RefusesRecordsThatCannotBeWalkedSafely) {
  ExifBuilder b(false);
  struct Case {
    const char* name;
    Bytes exif;
  };
  Bytes outside = CameraExif(false, 1, 1, 1, false);
  // Byte 4 is the low byte of the little-endian first-directory offset held in bytes 4 to 7.
  outside[4] = 0xF0;  // the first directory far past the end
  // A count of 100000 with no data, so the entry's value would lie far beyond the record.
  Bytes valueOutside = b.Build({Directory{{Entry{270, 2, 100000, {}, -1}}}});
  Bytes cut = CameraExif(false, 1, 1, 1, true);
  cut.resize(cut.size() - 5);  // the thumbnail runs past the end
  Bytes tableCut = CameraExif(false, 1, 1, 1, false);
  // Twenty bytes keep the header but cut into the first directory's entry table.
  tableCut.resize(20);
  // Each case breaks one rule of the walk: a bad header, a cut, an offset past the end, a loop, or
  // a directory that shares bytes with another.
  const std::vector<Case> cases = {
      {"no header", {'X', 'X', 42, 0, 8, 0, 0, 0}},
      {"too short", {'I', 'I', 42, 0}},
      {"first directory outside", outside},
      {"value outside", valueOutside},
      {"thumbnail outside", cut},
      {"directory cut", tableCut},
      {"loop through next", b.Build({Directory{{b.ShortEntry(274, 1)}, 0}})},
      {"loop through a pointer", b.Build({Directory{{ExifBuilder::Pointer(34665, 1)}},
                                          Directory{{ExifBuilder::Pointer(40965, 0)}}})},
      {"pointer of another type", b.Build({Directory{{b.ShortEntry(34665, 8)}}})},
      // A GPS table inside the first directory's width entry (its count the entry's type, 0):
      // setting the width's type would give the GPS directory entries beyond the record.
      {"directories overlap",
       {'M',  'M',  0, 42, 0, 0, 0, 8, 0, 2,         // header, directory at 8 of two entries
        1,    0,    0, 0,  0, 0, 0, 0, 0, 0, 0, 0,   // 256 of type 0 (unknown), count 0
        0x88, 0x25, 0, 4,  0, 0, 0, 1, 0, 0, 0, 12,  // 34853 LONG 1: the GPS directory at 12
        0,    0,    0, 0}},                          // no next directory
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A refused record must fail all three entry points together: it has a problem text, a save
    // gives no EXIF at all, and its orientation falls back to 1.
    EXPECT_NE(ExifProblem(c.exif.data(), c.exif.size()), "");
    EXPECT_TRUE(ExifForSave(c.exif.data(), c.exif.size(), 4, 4).empty());
    EXPECT_EQ(ExifOrientation(c.exif.data(), c.exif.size()), 1);
  }
}

TEST(IccProfileProblem, ChecksTheHeaderAndTagTableOnly) {
  struct Case {
    const char* name;
    Bytes profile;
    bool sound;
  };
  Bytes wrongLength = MakeProfile(500);
  // The first big-endian word is the profile's stated length, here 600 against the 500 bytes that
  // are actually present.
  PutBig32(wrongLength, 0, 600);
  Bytes noSignature = MakeProfile(500);
  // Overwrites one byte of the signature the header is expected to hold at offset 36.
  noSignature[36] = 'x';
  Bytes tagOutside = MakeProfile(500);
  // Sets a word of the first tag entry to 1000, which reaches past the 500-byte profile.
  PutBig32(tagOutside, 140, 1000);
  Bytes tooManyTags = MakeProfile(500);
  // The tag count at 128 becomes so large that its 12-byte entries could never fit in the profile.
  PutBig32(tooManyTags, 128, 0x10000000);
  const std::vector<Case> cases = {
      {"sound", MakeProfile(500), true},
      {"short", Bytes(100, 0), false},
      {"wrong length", wrongLength, false},
      {"no signature", noSignature, false},
      {"tag outside", tagOutside, false},
      {"tag table too long", tooManyTags, false},
      {"larger than 16 MB", MakeProfile((16 << 20) + 4), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only emptiness matters: a sound profile gives an empty string, and a broken one gives any
    // text at all.
    EXPECT_EQ(IccProfileProblem(c.profile.data(), c.profile.size()).empty(), c.sound);
  }
}

// ---- Round trips per format --------------------------------------------------------------

TEST(MetadataRoundTrip, EachFormatKeepsWhatItHolds) {
  const TestImage image(6, 4);
  const ImageMetadata metadata = FullMetadata(6, 4);
  // A save applies ExifForSave's edits, so this record, resized to 6 x 4 with orientation 1 and no
  // thumbnail, is what comes back.
  const Bytes expectedExif = ExifForSave(metadata.Exif.data(), metadata.Exif.size(), 6, 4);
  for (const ImageFormat format :
       {ImageFormat::Png, ImageFormat::Jpeg, ImageFormat::Tiff, ImageFormat::Bmp}) {
    SCOPED_TRACE(FormatName(format));
    // MetadataHeld says which pieces a format can store, so one loop can check all four formats
    // against the same source metadata.
    const MetadataHolds holds = MetadataHeld(format);
    TBitmap back;
    const ImageMetadata read = RoundTrip(image, format, metadata, MetadataStrip::None, &back);
    // A width of 4 here would mean orientation 6 had been applied to pixels that were already
    // saved upright.
    EXPECT_EQ(back.Width(), 6);  // the saved orientation is 1: not turned again
    // gtest builds the failure message only when the check fails, so front() is read only when
    // there is a warning.
    EXPECT_TRUE(read.Warnings.empty()) << read.Warnings.front();
    EXPECT_EQ(read.IccProfile, holds.Profile ? metadata.IccProfile : Bytes());
    // A TIFF file holds the record's pieces and gives them back laid out anew.
    EXPECT_EQ(read.Exif, !holds.Exif                   ? Bytes()
                         : format == ImageFormat::Tiff ? AsTiffGivesIt(expectedExif)
                                                       : expectedExif);
    EXPECT_EQ(read.Xmp, holds.Xmp ? metadata.Xmp : Bytes());
    ASSERT_TRUE(read.Resolution.has_value());
    // Every format gives the same lengths back in its own unit.
    const ImageResolution& r = *read.Resolution;
    // A format that stores whole pixels per metre keeps 300 per inch as 11811 (from 11811.02),
    // which reads back as about 299.9994. The 0.02 tolerance allows for this.
    EXPECT_NEAR(ResolutionIn(r.X, r.Unit, ResolutionUnit::Inch), 300, 0.02);
    EXPECT_NEAR(ResolutionIn(r.Y, r.Unit, ResolutionUnit::Inch), 150, 0.02);
  }
}

TEST(MetadataRoundTrip, ProfilesOfManyChunksAndGreyImages) {
  // A profile of three JPEG chunks; a grey profile with a grey image.
  const ImageMetadata big{MakeProfile(150000, 3), {}, {}, {}, {}};
  EXPECT_EQ(RoundTrip(TestImage(3, 3), ImageFormat::Jpeg, big).IccProfile, big.IccProfile);
  TBitmap grey;
  grey.SetLayout(LayoutG8);
  grey.SetSize(5, 5);
  // A profile whose colour space is GRAY, written with a one-channel image in each format that can
  // carry it.
  const ImageMetadata greyProfile{MakeProfile(700, 4, "GRAY"), {}, {}, {}, {}};
  for (const ImageFormat format : {ImageFormat::Png, ImageFormat::Jpeg, ImageFormat::Tiff})
    EXPECT_EQ(RoundTrip(grey, format, greyProfile).IccProfile, greyProfile.IccProfile)
        << FormatName(format);
}

TEST(MetadataRoundTrip, StripLevels) {
  const TestImage image(4, 4);
  const ImageMetadata metadata = FullMetadata(4, 4);
  for (const ImageFormat format : {ImageFormat::Png, ImageFormat::Jpeg}) {
    SCOPED_TRACE(FormatName(format));
    const ImageMetadata profileOnly =
        RoundTrip(image, format, metadata, MetadataStrip::AllButProfile);
    EXPECT_EQ(profileOnly.IccProfile, metadata.IccProfile);
    EXPECT_TRUE(profileOnly.Exif.empty());
    EXPECT_TRUE(profileOnly.Xmp.empty());
    const ImageMetadata nothing = RoundTrip(image, format, metadata, MetadataStrip::All);
    EXPECT_TRUE(nothing.IccProfile.empty());
    EXPECT_TRUE(nothing.Exif.empty());
    EXPECT_TRUE(nothing.Xmp.empty());
  }
  // Without metadata a file is written as before: no resolution of its own in PNG.
  const Bytes plain = EncodeImage(image, ImageFormat::Png);
  // Only the metadata is read here; no image pointer is passed.
  EXPECT_FALSE(ReadMetadata(plain).Resolution.has_value());
}

TEST(MetadataRoundTrip, SaveImageFileWritesTheMetadataToo) {
  TestSupport::ScopedTempDir dir;
  const TestImage image(5, 3);
  const ImageMetadata metadata = FullMetadata(5, 3);
  ImageSaveOptions options;
  options.Metadata = &metadata;
  for (const char* name : {"a.bmp", "a.png"}) {
    const std::string path = TestSupport::Join(dir.Path(), name);
    // The format comes from the file's extension.
    SaveImageFile(image, path, *FormatFromPath(path), options);
    TBitmap back;
    ImageMetadata read;
    // The nullptr skips the middle output while still asking for the metadata.
    LoadImageFile(path, back, nullptr, &read);
    EXPECT_EQ(read.IccProfile, metadata.IccProfile) << name;
    EXPECT_TRUE(TestSupport::SameImage(back, image)) << name;
  }
}

// ---- JPEG: orientation, and metadata read from its segments ---------------------------------

TEST(JpegMetadata, OrientationSixComesOutUprightWithOrientationOne) {
  // A 4 x 2 picture whose file says "turn 90 degrees clockwise".
  TBitmap stored;
  // The left half is red and the right half blue, so after turning it shows which half ended up
  // where.
  TestSupport::MakeImage(stored, 16, 8, [](std::int32_t x, std::int32_t) {
    return x < 8 ? TestSupport::Rgb{255, 0, 0} : TestSupport::Rgb{0, 0, 255};
  });
  const Bytes exif = CameraExif(true, 6, 16, 8, true);
  // The record says orientation 6 for a 16 x 8 picture in big-endian order, with a thumbnail,
  // inserted as its own segment.
  const Bytes file = WithJpegSegments(PlainJpeg(stored), {{0xE1, ExifSegment(exif)}});
  TBitmap upright;
  const ImageMetadata read = ReadMetadata(file, &upright);
  // A quarter turn swaps the sides: 16 x 8 becomes 8 x 16.
  ASSERT_EQ(upright.Width(), 8);
  ASSERT_EQ(upright.Height(), 16);
  // (4, 2) lies in the upper half and (4, 13) in the lower; red on top means the stored left half
  // went to the top.
  EXPECT_GT(TestSupport::PixelAt(upright, 4, 2).R, 200);  // the left half went to the top
  EXPECT_GT(TestSupport::PixelAt(upright, 4, 13).B, 200);
  // Reading returns the record as stored, with orientation 6 and its thumbnail. The edits happen
  // only when saving.
  EXPECT_EQ(read.Exif, exif);
  const ImageMetadata again = RoundTrip(upright, ImageFormat::Jpeg, read);
  EXPECT_EQ(ExifOrientation(again.Exif.data(), again.Exif.size()), 1);
  // Saving the upright image writes orientation 1, the swapped size 8 x 16, and no thumbnail.
  EXPECT_EQ(again.Exif, CameraExif(true, 1, 8, 16, false));
}

TEST(JpegMetadata, ProfileChunksAreReassembledInOrderOrDroppedWithAWarning) {
  const Bytes profile = MakeProfile(900, 9);
  const Bytes a(profile.begin(), profile.begin() + 300),
      b(profile.begin() + 300, profile.begin() + 600), c(profile.begin() + 600, profile.end());
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint8_t, Bytes>> segments;
    bool kept;
  };
  // Chunks are kept only when numbers 1 to n each appear once and all agree on n, in any order.
  // The joined bytes must also pass the profile check.
  const std::vector<Case> cases = {
      {"in order",
       {{0xE2, IccChunk(a, 1, 3)}, {0xE2, IccChunk(b, 2, 3)}, {0xE2, IccChunk(c, 3, 3)}},
       true},
      {"out of order",
       {{0xE2, IccChunk(c, 3, 3)}, {0xE2, IccChunk(a, 1, 3)}, {0xE2, IccChunk(b, 2, 3)}},
       true},
      {"a gap", {{0xE2, IccChunk(a, 1, 3)}, {0xE2, IccChunk(c, 3, 3)}}, false},
      {"a duplicate",
       {{0xE2, IccChunk(a, 1, 3)},
        {0xE2, IccChunk(a, 1, 3)},
        {0xE2, IccChunk(b, 2, 3)},
        {0xE2, IccChunk(c, 3, 3)}},
       false},
      {"counts differ",
       {{0xE2, IccChunk(a, 1, 3)}, {0xE2, IccChunk(b, 2, 4)}, {0xE2, IccChunk(c, 3, 3)}},
       false},
      {"number 0", {{0xE2, IccChunk(profile, 0, 1)}}, false},
      {"not a profile", {{0xE2, IccChunk(Bytes(200, 7), 1, 1)}}, false},
      {"chunk without its numbers",
       {{0xE2, Bytes{'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0}}},
       false},
  };
  // Built once; each case only adds its segments to the same pixel file.
  const Bytes plain = PlainJpeg(TestImage(6, 5));
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TBitmap image;
    const ImageMetadata read = ReadMetadata(WithJpegSegments(plain, k.segments), &image);
    // However the profile chunks are broken, the pixels are still decoded.
    EXPECT_EQ(image.Width(), 6);
    EXPECT_EQ(read.IccProfile, k.kept ? profile : Bytes());
    // A dropped profile gives exactly one warning, however many chunks were wrong.
    ASSERT_EQ(read.Warnings.size(), k.kept ? 0u : 1u);
    if (!k.kept) {
      EXPECT_NE(read.Warnings[0].find("colour profile"), std::string::npos);
    }
  }
}

TEST(JpegMetadata, BrokenExifIsDroppedWithOneWarningAndTheImageRead) {
  ExifBuilder b(false);
  const Bytes loop = b.Build({Directory{{b.ShortEntry(274, 1)}, 0}});
  Bytes outside = CameraExif(false, 6, 1, 1, false);
  // The first-directory offset's low byte becomes 0xFF, pointing past this small record.
  outside[4] = 0xFF;
  for (const Bytes& exif : {loop, outside}) {
    TBitmap image;
    const ImageMetadata read = ReadMetadata(
        WithJpegSegments(PlainJpeg(TestImage(6, 5)), {{0xE1, ExifSegment(exif)}}), &image);
    // The image is decoded even though its EXIF is thrown away.
    EXPECT_EQ(image.Width(), 6);
    EXPECT_TRUE(read.Exif.empty());
    ASSERT_EQ(read.Warnings.size(), 1u);
    EXPECT_NE(read.Warnings[0].find("EXIF"), std::string::npos);
  }
}

TEST(JpegMetadata, JfifDensityAndXmp) {
  Bytes xmpBody;
  const char ns[] = "http://ns.adobe.com/xap/1.0/";
  // sizeof includes the string's terminating zero, so the namespace is followed by one zero byte
  // and then the packet.
  xmpBody.assign(ns, ns + sizeof ns);
  xmpBody.insert(xmpBody.end(), kXmp.begin(), kXmp.end());
  const Bytes file = WithJpegSegments(PlainJpeg(TestImage(3, 3)), {{0xE1, xmpBody}});
  const ImageMetadata read = ReadMetadata(file);
  // The namespace prefix is stripped; only the packet comes back.
  EXPECT_EQ(read.Xmp, Bytes(kXmp.begin(), kXmp.end()));
  // The encoder's JFIF header says 1:1 without a unit.
  ASSERT_TRUE(read.Resolution.has_value());
  EXPECT_EQ(*read.Resolution, (ImageResolution{1, 1, ResolutionUnit::None}));
}

// ---- PNG and BMP: broken chunks and headers -------------------------------------------------

TEST(PngMetadata, BrokenChunksAreDroppedWithOneWarningEach) {
  const Bytes plain = EncodeImage(TestImage(4, 3), ImageFormat::Png);
  const Bytes profile = MakeProfile(400, 2);
  Bytes claims100Mb = profile;
  // The profile's header claims 100 MiB while only 400 bytes follow.
  PutBig32(claims100Mb, 0, 100u << 20);  // a header that claims 100 MB
  ExifBuilder b(true);
  const Bytes loop = b.Build({Directory{{b.ShortEntry(274, 1)}, 0}});
  Bytes cutChunk = PngChunk("eXIf", CameraExif(true, 1, 4, 3, false));
  // Losing ten bytes takes the chunk's 4-byte check value and six bytes of its data.
  cutChunk.resize(cutChunk.size() - 10);
  // A chunk that claims 1.28 GB in a file of a few hundred bytes: skipped, not allocated.
  Bytes hugeChunk = PngChunk("eXIf", CameraExif(true, 1, 4, 3, false));
  // The length word is rewritten. This case checks the whole warning text, so changing that
  // wording breaks it.
  PutBig32(hugeChunk, 0, 1280591134u);
  // Sound EXIF ahead of the image header, where no chunk may come.
  Bytes exifFirst(plain.begin(), plain.begin() + 8);
  const Bytes early = PngChunk("eXIf", CameraExif(true, 1, 4, 3, false));
  exifFirst.insert(exifFirst.end(), early.begin(), early.end());
  exifFirst.insert(exifFirst.end(), plain.begin() + 8, plain.end());
  struct Case {
    const char* name;
    Bytes file;
    // The warning is a substring to find, except the 1.28 GB case, which gives the full text.
    const char* warning;  // "" for none
  };
  const std::vector<Case> cases = {
      {"sound profile", WithPngChunks(plain, PngChunk("iCCP", IccpData(profile))), ""},
      {"profile claiming 100 MB", WithPngChunks(plain, PngChunk("iCCP", IccpData(claims100Mb))),
       "colour profile"},
      {"profile over 16 MB",
       WithPngChunks(plain, PngChunk("iCCP", IccpData(MakeProfile((16 << 20) + 1000)))),
       "colour profile"},
      {"EXIF that loops", WithPngChunks(plain, PngChunk("eXIf", loop)), "EXIF"},
      {"EXIF after the pixels, cut", WithPngChunks(plain, cutChunk, true), "EXIF"},
      {"EXIF after the pixels claiming 1.28 GB", WithPngChunks(plain, hugeChunk, true),
       "EXIF record was dropped: its chunk runs past the end of the file"},
#ifndef _WIN32
      {"EXIF before the image header", exifFirst, "before the image header"},
#endif
      {"file cut after the pixels", Bytes(plain.begin(), plain.end() - 6), "after the pixels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TBitmap image;
    const ImageMetadata read = ReadMetadata(c.file, &image);
    EXPECT_EQ(image.Width(), 4);
    // An empty warning marks the one sound case, which must keep its profile and give no warnings.
    if (*c.warning == 0) {
      EXPECT_TRUE(read.Warnings.empty());
      EXPECT_EQ(read.IccProfile, profile);
      continue;
    }
    ASSERT_EQ(read.Warnings.size(), 1u) << read.Warnings[0] << " / " << read.Warnings.back();
    EXPECT_NE(read.Warnings[0].find(c.warning), std::string::npos) << read.Warnings[0];
    // Each broken file carries one piece, and that piece is dropped; nothing else appears in its
    // place.
    EXPECT_TRUE(read.IccProfile.empty());
    EXPECT_TRUE(read.Exif.empty());
  }
}

TEST(PngMetadata, OrientationIsAppliedAndSavedAsOne) {
  const TestImage stored(5, 3);
  // Orientation 8 on a 5 x 3 image in little-endian order, with no thumbnail.
  const Bytes exif = CameraExif(false, 8, 5, 3, false);
  const Bytes file = WithPngChunks(EncodeImage(stored, ImageFormat::Png), PngChunk("eXIf", exif));
  TBitmap upright;
  const ImageMetadata read = ReadMetadata(file, &upright);
  TBitmap expected;
  MakeTestImage(expected, 5, 3);
  // The expected image applies the same orientation with the library's own routine, so the test
  // checks that the reader uses it, not the turn itself.
  ApplyExifOrientation(8, expected);
  EXPECT_TRUE(TestSupport::SameImage(upright, expected))
      << TestSupport::FirstDifference(upright, expected);
  EXPECT_EQ(read.Exif, exif);
  TBitmap again;
  const ImageMetadata saved =
      RoundTrip(upright, ImageFormat::Png, read, MetadataStrip::None, &again);
  EXPECT_TRUE(TestSupport::SameImage(again, expected));  // not turned a second time
  // The saved record has orientation 1 and the turned size of 3 x 5.
  EXPECT_EQ(saved.Exif, CameraExif(false, 1, 3, 5, false));
}

TEST(TiffMetadata, AProfileThatFailsItsCheckIsDroppedWithAWarning) {
  const TestImage image(4, 3);
  const ImageMetadata metadata{MakeProfile(500, 6), {}, {}, {}, {}};
  ImageSaveOptions options;
  options.Metadata = &metadata;
  Bytes file = EncodeImage(image, ImageFormat::Tiff, options);
  // The profile's own header in the file now claims another length.
  const auto at = std::search(file.begin(), file.end(), metadata.IccProfile.begin(),
                              metadata.IccProfile.begin() + 40);
  ASSERT_NE(at, file.end());
  // Byte 3 is the lowest byte of the big-endian length: 500 (00 00 01 F4) becomes 0x177, which is
  // 375.
  at[3] = 0x77;
  TBitmap back;
  const ImageMetadata read = ReadMetadata(file, &back);
  // The pixels are still read correctly; only the profile is dropped.
  EXPECT_TRUE(TestSupport::SameImage(back, image));
  EXPECT_TRUE(read.IccProfile.empty());
  ASSERT_EQ(read.Warnings.size(), 1u);
  EXPECT_NE(read.Warnings[0].find("colour profile"), std::string::npos);
}

TEST(BmpMetadata, EmbeddedProfileAndResolution) {
  const TestImage image(3, 2);
  const ImageMetadata metadata{
      MakeProfile(600, 5), {}, {}, ImageResolution{4000, 2000, ResolutionUnit::Metre}, {}};
  ImageSaveOptions options;
  options.Metadata = &metadata;
  const Bytes file = EncodeImage(image, ImageFormat::Bmp, options);
  TBitmap back;
  const ImageMetadata read = ReadMetadata(file, &back);
  EXPECT_TRUE(TestSupport::SameImage(back, image));
  EXPECT_EQ(read.IccProfile, metadata.IccProfile);
  EXPECT_EQ(read.Resolution, metadata.Resolution);
  // A profile that lies outside the file, or is larger than 16 MB: dropped with a warning.
  for (const std::uint32_t bytes : {100u << 20, 700u}) {
    Bytes broken = file;
    // The word at byte 130 of this file is changed to two sizes. 100 MiB is over the 16 MiB limit,
    // and 700 is 100 bytes more than the profile written.
    TestSupport::Put32(broken, 130, bytes);
    TBitmap again;
    const ImageMetadata r = ReadMetadata(broken, &again);
    EXPECT_TRUE(TestSupport::SameImage(again, image));
    EXPECT_TRUE(r.IccProfile.empty());
    ASSERT_EQ(r.Warnings.size(), 1u);
  }
  // Read without asking for metadata, the file is the image it always was.
  TBitmap plain;
  // Without a metadata pointer the same file must decode to the same pixels.
  LoadImageFromMemory(file.data(), file.size(), plain);
  EXPECT_TRUE(TestSupport::SameImage(plain, image));
}

TEST(MetadataLoad, AFailedLoadLeavesTheMetadataAsItWas) {
  ImageMetadata kept = FullMetadata(2, 2);
  const ImageMetadata before = kept;
  Bytes broken = PlainJpeg(TestImage(4, 4));
  // Cut to 40 bytes, the JPEG ends inside its headers, so decoding throws.
  broken.resize(40);
  TBitmap image;
  EXPECT_THROW(LoadImageFromMemory(broken.data(), broken.size(), image, &kept), ImageError);
  // The output metadata is written only after a load succeeds, so a throw leaves the caller's
  // values as they were.
  EXPECT_EQ(kept.IccProfile, before.IccProfile);
  EXPECT_EQ(kept.Exif, before.Exif);
}

}  // namespace
