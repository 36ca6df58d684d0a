// The BMP reader and writer: the BMP suite's good, questionable and bad files, hostile headers
// built here, bit-field scaling, RLE edge cases and the written file's exact layout.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "BmpCodec.h"
#include "TestSupport.h"

using namespace TarnUtils;
using TestSupport::BmpSpec;
using TestSupport::BuildBmp;
using TestSupport::DecodeMessage;
using TestSupport::PixelAt;
using TestSupport::Put32;
using TestSupport::Rgb;

namespace {

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot open " << path;
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A binary PPM (P6, maxval 255, no comments) as an image.
bool ReadPpm(const std::string& path, TBitmap& image) {
  const std::vector<std::uint8_t> bytes = ReadBytes(path);
  std::string text(bytes.begin(), bytes.end());
  std::istringstream in(text);
  std::string magic;
  int width = 0, height = 0, maxval = 0;
  in >> magic >> width >> height >> maxval;
  if (magic != "P6" || maxval != 255 || width <= 0 || height <= 0) return false;
  const std::size_t start = std::size_t(in.tellg()) + 1;  // one whitespace byte after maxval
  if (bytes.size() < start + std::size_t(width) * height * 3) return false;
  image.SetSize(width, height);
  const std::uint8_t* p = bytes.data() + start;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x, p += 3) TestSupport::SetPixel(image, x, y, {p[0], p[1], p[2]});
  return true;
}

std::string DecodeMessage(const std::vector<std::uint8_t>& bytes) {
  TBitmap image;
  return TestSupport::DecodeMessage(bytes, image);
}

// Largest difference of any channel of two images of the same size.
int MaxDifference(const TBitmap& a, const TBitmap& b) {
  int worst = 0;
  for (std::int32_t y = 0; y < a.Height(); ++y)
    for (std::int32_t x = 0; x < a.Width() * 3; ++x)
      worst = std::max(worst, std::abs(int(a.ScanLine(y)[x]) - int(b.ScanLine(y)[x])));
  return worst;
}

std::string SuitePath(const std::string& name) {
  return TestSupport::TestDataPath("bmpsuite/" + name);
}

}  // namespace

// Every good file decodes to its reference picture exactly, including the 16-bit ones whose
// channels must be widened with rounding.
TEST(BmpSuite, GoodFilesMatchTheirReferences) {
  const struct {
    const char* file;
    const char* reference;
    TPixelFormat format;
  } cases[] = {
      {"pal1", "pal1", TPixelFormat::pf1bit},
      {"pal1bg", "pal1bg", TPixelFormat::pf1bit},
      {"pal1wb", "pal1", TPixelFormat::pf1bit},
      {"pal4", "pal4", TPixelFormat::pf4bit},
      {"pal4gs", "pal4gs", TPixelFormat::pf4bit},
      {"pal4rle", "pal4", TPixelFormat::pf4bit},
      {"pal8-0", "pal8", TPixelFormat::pf8bit},
      {"pal8", "pal8", TPixelFormat::pf8bit},
      {"pal8gs", "pal8gs", TPixelFormat::pf8bit},
      {"pal8nonsquare", "pal8nonsquare", TPixelFormat::pf8bit},
      {"pal8os2", "pal8", TPixelFormat::pf8bit},
      {"pal8rle", "pal8", TPixelFormat::pf8bit},
      {"pal8topdown", "pal8", TPixelFormat::pf8bit},
      {"pal8v4", "pal8", TPixelFormat::pf8bit},
      {"pal8v5", "pal8", TPixelFormat::pf8bit},
      {"pal8w124", "pal8w124", TPixelFormat::pf8bit},
      {"pal8w125", "pal8w125", TPixelFormat::pf8bit},
      {"pal8w126", "pal8w126", TPixelFormat::pf8bit},
      {"rgb16-565", "rgb16-565", TPixelFormat::pf16bit},
      {"rgb16-565pal", "rgb16-565", TPixelFormat::pf16bit},
      {"rgb16", "rgb16", TPixelFormat::pf16bit},
      {"rgb16bfdef", "rgb16", TPixelFormat::pf16bit},
      {"rgb24", "rgb24", TPixelFormat::pf24bit},
      {"rgb24pal", "rgb24", TPixelFormat::pf24bit},
      {"rgb32", "rgb24", TPixelFormat::pf32bit},
      {"rgb32bf", "rgb24", TPixelFormat::pf32bit},
      {"rgb32bfdef", "rgb24", TPixelFormat::pf32bit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TBitmap reference, image;
    ASSERT_TRUE(ReadPpm(SuitePath(std::string("ref/") + c.reference + ".ppm"), reference));
    ASSERT_NO_THROW(image.LoadFromFile(SuitePath(std::string("g/") + c.file + ".bmp")));
    EXPECT_EQ(image.FilePixelFormat(), c.format);
    EXPECT_EQ(image.PixelFormat(), TPixelFormat::pf24bit);
    ASSERT_EQ(image.Width(), reference.Width());
    ASSERT_EQ(image.Height(), reference.Height());
    EXPECT_EQ(MaxDifference(image, reference), 0);
  }
}

// Questionable files: what is accepted (and matches its reference where a PPM of that picture
// exists; tolerance 1 where the file's own encoding rounds the picture) and what is refused.
TEST(BmpSuite, QuestionableFilesAreAcceptedOrRefusedAsListed) {
  const struct {
    const char* file;
    const char* reference;  // "" when no PPM of the picture exists
    int tolerance;
    const char* error;  // "" for accepted files
  } cases[] = {
      {"pal1huffmsb", "", 0, "Unsupported BMP compression: OS/2 Huffman 1D"},
      {"pal1p1", "", 0, ""},
      {"pal2", "", 0, ""},
      {"pal2color", "", 0, ""},
      {"pal4rlecut", "", 0, ""},
      {"pal4rletrns", "", 0, ""},
      {"pal8offs", "pal8", 0, ""},
      {"pal8os2-hs", "pal8", 0, ""},
      {"pal8os2-sz", "pal8", 0, ""},
      {"pal8os2sp", "pal8", 0, ""},
      {"pal8os2v2-16", "pal8", 0, ""},
      {"pal8os2v2-40sz", "pal8", 0, ""},
      {"pal8os2v2-sz", "pal8", 0, ""},
      {"pal8os2v2", "pal8", 0, ""},
      {"pal8oversizepal", "pal8", 0, ""},
      {"pal8rlecut", "", 0, ""},
      {"pal8rletrns", "", 0, ""},
      {"rgb16-231", "", 0, ""},
      {"rgb16-3103", "", 0, ""},
      {"rgb16faketrns", "rgb16", 0, ""},
      {"rgb24jpeg", "", 0, "Unsupported BMP compression: JPEG"},
      {"rgb24largepal", "rgb24", 0, ""},
      {"rgb24lprof", "rgb24", 0, ""},
      {"rgb24png", "", 0, "Unsupported BMP compression: PNG"},
      {"rgb24prof", "rgb24", 0, ""},
      {"rgb24prof2", "", 0, ""},  // colour management is not applied: see below
      {"rgb24rle24", "", 0, "Unsupported BMP compression: OS/2 RLE24"},
      // Its 11-bit values lie just above some originals (red 1690 of 2047 is 210.53, so 211
      // where the 8-bit picture has 210): exact widening differs by 1 in 128 bytes.
      {"rgb32-111110", "rgb24", 1, ""},
      {"rgb32-7187", "", 0, ""},
      {"rgb32-xbgr", "rgb24", 0, ""},
      {"rgb32fakealpha", "rgb24", 0, ""},
      {"rgb32h52", "rgb24", 0, ""},
      {"rgba16-1924", "", 0, ""},
      {"rgba16-4444", "", 0, ""},
      {"rgba16-5551", "", 0, ""},
      {"rgba32-1", "", 0, ""},
      {"rgba32-1010102", "", 0, ""},
      {"rgba32-2", "", 0, ""},
      {"rgba32-61754", "", 0, ""},
      {"rgba32-81284", "", 0, ""},
      {"rgba32abf", "", 0, ""},
      {"rgba32h56", "", 0, ""},
      {"rgba64", "", 0, "Unsupported bit depth: 64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TBitmap image;
    TestSupport::MakeRandomImage(image, 3, 2, 1);
    const std::string message =
        DecodeMessage(ReadBytes(SuitePath(std::string("q/") + c.file + ".bmp")), image);
    EXPECT_EQ(message, c.error);
    if (*c.error) continue;
    EXPECT_EQ(image.Width(), 127);
    EXPECT_EQ(image.Height(), 64);
    if (!*c.reference) continue;
    TBitmap reference;
    ASSERT_TRUE(ReadPpm(SuitePath(std::string("ref/") + c.reference + ".ppm"), reference));
    EXPECT_LE(MaxDifference(image, reference), c.tolerance);
  }
}

// The files with alpha hold the same colours as their plain counterparts: alpha is dropped,
// never applied, so both channel orders and the alpha bit-field variant decode alike.
TEST(BmpSuite, AlphaIsDroppedNotApplied) {
  TBitmap first, second, third;
  first.LoadFromFile(SuitePath("q/rgba32-1.bmp"));
  second.LoadFromFile(SuitePath("q/rgba32-2.bmp"));
  third.LoadFromFile(SuitePath("q/rgba32abf.bmp"));
  EXPECT_TRUE(TestSupport::SameImage(first, second));
  EXPECT_TRUE(TestSupport::SameImage(first, third));
}

// RLE files that skip pixels (deltas, early ends of line and of bitmap) show the full picture
// where they define pixels and black elsewhere. The black counts are those of the suite's
// "-b" renderings, which these decodes match pixel for pixel.
TEST(BmpSuite, RleUndefinedPixelsAreBlack) {
  const struct {
    const char* file;
    const char* picture;
    int black;
  } cases[] = {{"pal8rletrns", "pal8", 1356},
               {"pal8rlecut", "pal8", 2597},
               {"pal4rletrns", "pal4", 2849},
               {"pal4rlecut", "pal4", 4129}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TBitmap image, full;
    image.LoadFromFile(SuitePath(std::string("q/") + c.file + ".bmp"));
    ASSERT_TRUE(ReadPpm(SuitePath(std::string("ref/") + c.picture + ".ppm"), full));
    ASSERT_EQ(image.Width(), full.Width());
    ASSERT_EQ(image.Height(), full.Height());
    int black = 0;
    for (std::int32_t y = 0; y < image.Height(); ++y)
      for (std::int32_t x = 0; x < image.Width(); ++x) {
        const Rgb pixel = PixelAt(image, x, y);
        if (pixel == Rgb{0, 0, 0})
          ++black;
        else
          ASSERT_EQ(pixel, PixelAt(full, x, y)) << x << ", " << y;
      }
    EXPECT_EQ(black, c.black);
  }
}

// rgb24prof2 stores red and green swapped (its embedded profile would swap them back).
TEST(BmpSuite, EmbeddedProfilesAreIgnored) {
  TBitmap image, reference;
  image.LoadFromFile(SuitePath("q/rgb24prof2.bmp"));
  ASSERT_TRUE(ReadPpm(SuitePath("ref/rgb24.ppm"), reference));
  ASSERT_EQ(image.Width(), reference.Width());
  for (std::int32_t y = 0; y < image.Height(); ++y)
    for (std::int32_t x = 0; x < image.Width(); ++x) {
      const Rgb got = PixelAt(image, x, y), want = PixelAt(reference, x, y);
      ASSERT_EQ(got, (Rgb{want.G, want.R, want.B})) << x << ", " << y;
    }
}

// Bad files: refused with the listed message, or loaded where the damage leaves a sensible
// picture (fields that are ignored, palette indices past the palette, RLE runs that are
// clipped at the row's end).
TEST(BmpSuite, BadFilesAreRefusedOrLoadedSafely) {
  const struct {
    const char* file;
    const char* error;  // "" for files that load
  } cases[] = {
      {"badbitcount", "Unsupported bit depth: 30000"},
      {"badbitssize", ""},  // biSizeImage is not used for uncompressed data
      {"baddens1", ""},     // densities are not used
      {"baddens2", ""},
      {"badfilesize", ""},  // bfSize is not used
      {"badheadersize", "Unsupported BMP header size: 66"},
      {"badpalettesize", "Invalid BMP palette size: 305402420 colours"},
      {"badplanes", "Invalid BMP: the number of colour planes is 30000, not 1"},
      {"badrle", ""},  // runs past the row's end are clipped
      {"badrle4", ""},
      {"badrle4bis", ""},
      {"badrle4ter", ""},
      {"badrlebis", ""},
      {"badrleter", ""},
      {"badwidth", "Invalid image width: -127"},
      {"pal8badindex", ""},  // indices past the palette are black
      {"reallybig", "The image is too large: 3000000 x 2000000 pixels"},
      {"rgb16-880", ""},  // no blue mask: blue is 0
      {"rletopdown", "Invalid BMP: compressed images cannot be stored top-down"},
      {"shortfile", "The file is truncated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TBitmap image;
    const std::string message =
        DecodeMessage(ReadBytes(SuitePath(std::string("b/") + c.file + ".bmp")), image);
    EXPECT_EQ(message, c.error);
    if (!*c.error) {
      EXPECT_EQ(image.Width(), 127);
      EXPECT_EQ(image.Height(), 64);
    }
  }
  // The files whose damage is in ignored fields show the picture of their undamaged original.
  TBitmap reference, image;
  ASSERT_TRUE(ReadPpm(SuitePath("ref/pal1.ppm"), reference));
  for (const char* file : {"badbitssize", "baddens1", "baddens2", "badfilesize"}) {
    image.LoadFromFile(SuitePath(std::string("b/") + file + ".bmp"));
    EXPECT_EQ(MaxDifference(image, reference), 0) << file;
  }
}

// Headers that claim more than the data holds, or nonsense, are refused before anything is
// allocated, with a message naming the problem.
TEST(BmpDecode, HostileHeadersAreRefusedWithAReason) {
  auto spec = [](auto change) {
    BmpSpec s;
    s.pixels.assign(16, 0);  // 2 x 2 at 24 bits: two rows of 8 bytes
    change(s);
    return BuildBmp(s);
  };
  std::vector<std::uint8_t> wrongMagic = spec([](BmpSpec&) {});
  wrongMagic[1] = 'A';
  std::vector<std::uint8_t> cutHeader = spec([](BmpSpec&) {});
  cutHeader.resize(40);
  std::vector<std::uint8_t> cutPixels = spec([](BmpSpec&) {});
  cutPixels.resize(cutPixels.size() - 6);  // the last row needs 6 bytes, its padding 2
  std::vector<std::uint8_t> noPadding = spec([](BmpSpec&) {});
  noPadding.resize(noPadding.size() - 2);

  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
    const char* error;
  } cases[] = {
      {"empty data", {}, "Not a BMP file"},
      {"wrong magic", wrongMagic, "Not a BMP file"},
      {"only the magic", {'B', 'M'}, "The file is truncated"},
      {"header cut", cutHeader, "The file is truncated"},
      {"pixels cut", cutPixels, "The file is truncated"},
      {"last row's padding missing", noPadding, ""},
      {"huge size in a tiny file", spec([](BmpSpec& s) { s.width = s.height = 100000; }),
       "The image is too large: 100000 x 100000 pixels"},
      {"plausible size in a tiny file", spec([](BmpSpec& s) { s.width = s.height = 20000; }),
       "The file is truncated"},
      {"RLE size beyond the RLE cap", spec([](BmpSpec& s) {
         s.bitCount = 8, s.compression = 1, s.width = 30000, s.height = 10000;
       }),
       "The image is too large: 30000 x 10000 pixels"},
      {"height of -2^31", spec([](BmpSpec& s) { s.height = INT32_MIN; }),
       "The image is too large: 2 x 2147483648 pixels"},
      {"negative width", spec([](BmpSpec& s) { s.width = -2; }), "Invalid image width: -2"},
      {"zero width", spec([](BmpSpec& s) { s.width = 0; }),
       "The image has no pixels: 0 x 2 pixels"},
      {"zero height", spec([](BmpSpec& s) { s.height = 0; }),
       "The image has no pixels: 2 x 0 pixels"},
      {"two planes", spec([](BmpSpec& s) { s.planes = 2; }),
       "Invalid BMP: the number of colour planes is 2, not 1"},
      {"offset past the end", spec([](BmpSpec& s) { s.offBits = 5000; }),
       "Invalid BMP: the pixel data offset 5000 lies past the end of the file"},
      {"offset inside the headers", spec([](BmpSpec& s) { s.offBits = 20; }),
       "Invalid BMP: the pixel data offset 20 lies inside the headers"},
      {"offset leaves too few pixels", spec([](BmpSpec& s) { s.offBits = 60; }),
       "The file is truncated"},
      {"four billion colours", spec([](BmpSpec& s) { s.bitCount = 8, s.colorsUsed = 4000000000u; }),
       "Invalid BMP palette size: 4000000000 colours"},
      {"palette cut", spec([](BmpSpec& s) { s.bitCount = 8, s.colorsUsed = 200; }),
       "The file is truncated"},
      {"unknown header size", spec([](BmpSpec& s) { s.headerSize = 100; }),
       "Unsupported BMP header size: 100"},
      {"header size 0", spec([](BmpSpec& s) { s.headerSize = 0; }),
       "Unsupported BMP header size: 0"},
      {"bit depth 30000", spec([](BmpSpec& s) { s.bitCount = 30000; }),
       "Unsupported bit depth: 30000"},
      {"bit depth 0", spec([](BmpSpec& s) { s.bitCount = 0; }), "Unsupported bit depth: 0"},
      {"JPEG", spec([](BmpSpec& s) { s.compression = 4; }), "Unsupported BMP compression: JPEG"},
      {"CMYK", spec([](BmpSpec& s) { s.compression = 11; }), "Unsupported BMP compression: CMYK"},
      {"unknown compression", spec([](BmpSpec& s) { s.compression = 77; }),
       "Unsupported BMP compression: code 77"},
      {"RLE8 at 24 bits", spec([](BmpSpec& s) { s.compression = 1; }),
       "Invalid BMP: RLE8 compression needs 8 bits per pixel, not 24"},
      {"RLE4 at 8 bits", spec([](BmpSpec& s) { s.compression = 2, s.bitCount = 8; }),
       "Invalid BMP: RLE4 compression needs 4 bits per pixel, not 8"},
      {"RLE top-down", spec([](BmpSpec& s) { s.compression = 1, s.bitCount = 8, s.height = -2; }),
       "Invalid BMP: compressed images cannot be stored top-down"},
      {"bit fields at 24 bits", spec([](BmpSpec& s) {
         s.compression = 3, s.masks = {1, 2, 4};
       }),
       "Invalid BMP: bit fields need 16 or 32 bits per pixel, not 24"},
      {"masks cut off",
       [] {
         BmpSpec s;
         s.bitCount = 16, s.compression = 3, s.masks = {0xF800, 0x07E0, 0x001F};
         std::vector<std::uint8_t> bytes = BuildBmp(s);
         bytes.resize(60);  // half of the masks
         return bytes;
       }(),
       "The file is truncated"},
      {"overlapping masks", spec([](BmpSpec& s) {
         s.bitCount = 32, s.compression = 3, s.masks = {0xFF00, 0xFF0, 0xF};
       }),
       "Invalid BMP bit fields: the colour masks overlap"},
      {"mask wider than 16 bits", spec([](BmpSpec& s) {
         s.bitCount = 16, s.compression = 3, s.masks = {0x1F0000, 0x7E0, 0x1F};
       }),
       "Invalid BMP bit fields: the red mask is wider than the pixel"},
      {"mask with a gap", spec([](BmpSpec& s) {
         s.bitCount = 32, s.compression = 3, s.masks = {0xFF0000, 0xF0F0, 0xF};
       }),
       "Invalid BMP bit fields: the green mask is not contiguous"},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeMessage(c.bytes), c.error) << c.what;
}

// A failed load leaves the previous image as it was.
TEST(BmpDecode, FailedLoadKeepsThePreviousImage) {
  TBitmap image, copy;
  TestSupport::MakeRandomImage(image, 5, 3, 7);
  copy.Assign(image);
  const std::vector<std::uint8_t> bad = ReadBytes(SuitePath("b/shortfile.bmp"));
  EXPECT_THROW(image.LoadFromMemory(bad.data(), bad.size()), ImageError);
  EXPECT_TRUE(TestSupport::SameImage(image, copy));
  EXPECT_THROW(image.LoadFromFile(SuitePath("b/no-such-file.bmp")), ImageError);
  EXPECT_TRUE(TestSupport::SameImage(image, copy));
}

// Palettes: short ones leave the missing colours black, core headers take 3-byte entries and
// as many as fit before the pixels, and 2-bit rows unpack from the most significant bits.
TEST(BmpDecode, PalettesShortAndCore) {
  BmpSpec s;
  s.width = 4, s.height = 1, s.bitCount = 2, s.colorsUsed = 2;
  s.palette = {0x102030, 0xA0B0C0};
  s.pixels = {0b00011011, 0, 0, 0};  // indices 0, 1, 2, 3: the last two lie past the palette
  TBitmap image;
  ASSERT_EQ(DecodeMessage(BuildBmp(s), image), "");
  EXPECT_EQ(PixelAt(image, 0, 0), (Rgb{0x10, 0x20, 0x30}));
  EXPECT_EQ(PixelAt(image, 1, 0), (Rgb{0xA0, 0xB0, 0xC0}));
  EXPECT_EQ(PixelAt(image, 2, 0), (Rgb{0, 0, 0}));
  EXPECT_EQ(PixelAt(image, 3, 0), (Rgb{0, 0, 0}));
  EXPECT_EQ(image.FilePixelFormat(), TPixelFormat::pf2bit);

  BmpSpec core;
  core.headerSize = 12, core.width = 3, core.height = 2, core.bitCount = 4;
  core.palette = {0x111111, 0x222222, 0x333333};       // 3 of 16 entries, then the pixels
  core.pixels = {0x01, 0x20, 0, 0, 0x21, 0xF0, 0, 0};  // bottom row first
  ASSERT_EQ(DecodeMessage(BuildBmp(core), image), "");
  EXPECT_EQ(PixelAt(image, 0, 1), (Rgb{0x11, 0x11, 0x11}));
  EXPECT_EQ(PixelAt(image, 1, 1), (Rgb{0x22, 0x22, 0x22}));
  EXPECT_EQ(PixelAt(image, 2, 1), (Rgb{0x33, 0x33, 0x33}));
  EXPECT_EQ(PixelAt(image, 0, 0), (Rgb{0x33, 0x33, 0x33}));
  EXPECT_EQ(PixelAt(image, 1, 0), (Rgb{0x22, 0x22, 0x22}));
  EXPECT_EQ(PixelAt(image, 2, 0), (Rgb{0, 0, 0}));  // index 15: past the palette
}

// Bit-field channels of any width are widened exactly: v * 255 / (2^n - 1), rounded; a zero
// mask gives 0; alpha is ignored; masks inside a V5 header are used.
TEST(BmpDecode, BitFieldChannelsScaleExactly) {
  BmpSpec s;
  s.width = 4, s.height = 1, s.bitCount = 16, s.compression = 3;
  s.masks = {0xF800, 0x07E0, 0x001F};
  s.pixels = {0xFF, 0xFF, 0x21, 0x08, 0x00, 0x00, 0xEF, 0x7B};  // white, 1/1/1, 0, 15/31/15
  TBitmap image;
  ASSERT_EQ(DecodeMessage(BuildBmp(s), image), "");
  EXPECT_EQ(PixelAt(image, 0, 0), (Rgb{255, 255, 255}));
  EXPECT_EQ(PixelAt(image, 1, 0), (Rgb{8, 4, 8}));  // 255/31 = 8.2, 255/63 = 4.05
  EXPECT_EQ(PixelAt(image, 2, 0), (Rgb{0, 0, 0}));
  EXPECT_EQ(PixelAt(image, 3, 0), (Rgb{123, 125, 123}));  // 15*255/31 = 123.4, 31*255/63 = 125.5

  BmpSpec wide;
  wide.headerSize = 124, wide.width = 3, wide.height = 1, wide.bitCount = 32;
  wide.compression = 3;
  wide.masks = {0x3FF00000, 0x0, 0x000003FF, 0xC0000000};  // red and blue 10 bits, alpha 2
  wide.pixels.resize(12);
  const std::uint32_t values[] = {0xFFFFFFFF, (512u << 20) | 1, 0xC0000000 | (1022u << 20)};
  for (int i = 0; i < 3; ++i) Put32(wide.pixels, 4 * i, values[i]);
  ASSERT_EQ(DecodeMessage(BuildBmp(wide), image), "");
  EXPECT_EQ(PixelAt(image, 0, 0), (Rgb{255, 0, 255}));
  EXPECT_EQ(PixelAt(image, 1, 0), (Rgb{128, 0, 0}));  // 512*255/1023 = 127.6; 1 -> 0.25
  EXPECT_EQ(PixelAt(image, 2, 0), (Rgb{255, 0, 0}));  // 1022*255/1023 = 254.75
  EXPECT_EQ(image.FilePixelFormat(), TPixelFormat::pf32bit);

  // A full 32-bit channel, and default masks of a V4 header with BI_RGB (its masks ignored).
  wide.masks = {0xFFFFFFFF, 0, 0, 0};
  for (int i = 0; i < 3; ++i) Put32(wide.pixels, 4 * i, std::uint32_t(i) * 0x7FFFFFFFu);
  ASSERT_EQ(DecodeMessage(BuildBmp(wide), image), "");
  EXPECT_EQ(PixelAt(image, 1, 0).R, 127);  // (2^31 - 1) * 255 / (2^32 - 1) = 127.49...
  EXPECT_EQ(PixelAt(image, 2, 0).R, 255);
  wide.headerSize = 108, wide.compression = 0, wide.masks = {1, 2, 4, 8};
  Put32(wide.pixels, 0, 0x00112233);
  ASSERT_EQ(DecodeMessage(BuildBmp(wide), image), "");
  EXPECT_EQ(PixelAt(image, 0, 0), (Rgb{0x11, 0x22, 0x33}));
}

// Rows are bottom-up unless the height is negative.
TEST(BmpDecode, RowOrderFollowsTheSignOfTheHeight) {
  BmpSpec s;
  s.width = 1, s.height = 2;
  s.pixels = {1, 2, 3, 0, 4, 5, 6, 0};
  TBitmap image;
  ASSERT_EQ(DecodeMessage(BuildBmp(s), image), "");
  EXPECT_EQ(PixelAt(image, 0, 0), (Rgb{6, 5, 4}));
  EXPECT_EQ(PixelAt(image, 0, 1), (Rgb{3, 2, 1}));
  s.height = -2;
  ASSERT_EQ(DecodeMessage(BuildBmp(s), image), "");
  EXPECT_EQ(PixelAt(image, 0, 0), (Rgb{3, 2, 1}));
  EXPECT_EQ(PixelAt(image, 0, 1), (Rgb{6, 5, 4}));
}

// RLE: runs, literal runs, deltas and early ends; pixels the data skips are black; runs that
// pass the row's end are clipped and deltas that leave the image end decoding; a stream that
// stops mid-way is a truncated file.
TEST(BmpDecode, RleEdgeCases) {
  const std::vector<std::uint32_t> palette = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
  const Rgb k{0, 0, 0}, r{255, 0, 0}, g{0, 255, 0}, b{0, 0, 255};
  auto decode = [&](std::uint32_t compression, std::vector<std::uint8_t> stream, TBitmap& image) {
    BmpSpec s;
    s.width = 4, s.height = 3, s.bitCount = compression == 1 ? 8 : 4, s.compression = compression;
    s.palette = palette, s.colorsUsed = 4;
    s.pixels = std::move(stream);
    return DecodeMessage(BuildBmp(s), image);
  };
  auto rows = [](const TBitmap& image) {
    std::vector<std::vector<Rgb>> out(image.Height());
    for (std::int32_t y = 0; y < image.Height(); ++y)
      for (std::int32_t x = 0; x < image.Width(); ++x) out[y].push_back(PixelAt(image, x, y));
    return out;
  };
  const struct {
    const char* what;
    std::uint32_t compression;
    std::vector<std::uint8_t> stream;
    std::vector<std::vector<Rgb>> expected;  // top row first
  } cases[] = {
      {"RLE8 runs and a literal run",
       1,
       {2, 1, 2, 2, 0, 0, 0, 3, 3, 2, 1, 0, 1, 3, 0, 0, 4, 2, 0, 1},
       {{g, g, g, g}, {b, g, r, b}, {r, r, g, g}}},
      {"RLE8 run past the row's end is clipped",
       1,
       {9, 1, 0, 0, 255, 2, 0, 0, 0, 1},
       {{k, k, k, k}, {g, g, g, g}, {r, r, r, r}}},
      {"RLE8 literal run past the row's end is clipped",
       1,
       {0, 5, 1, 2, 3, 1, 2, 0, 0, 0, 1, 1, 0, 1},
       {{k, k, k, k}, {r, k, k, k}, {r, g, b, r}}},
      {"RLE8 delta and early end of line leave black",
       1,
       {1, 1, 0, 2, 2, 1, 1, 3, 0, 0, 0, 1},
       {{k, k, k, k}, {k, k, k, b}, {r, k, k, k}}},
      {"RLE8 delta past the top ends decoding",
       1,
       {4, 1, 0, 2, 0, 200, 4, 2, 0, 1},
       {{k, k, k, k}, {k, k, k, k}, {r, r, r, r}}},
      {"RLE8 without end of bitmap after the last row",
       1,
       {4, 1, 0, 0, 4, 2, 0, 0, 4, 3, 0, 0},
       {{b, b, b, b}, {g, g, g, g}, {r, r, r, r}}},
      {"RLE4 alternating run, odd literal run and its padding",
       2,
       {3, 0x12, 0, 0, 0, 3, 0x31, 0x20, 0, 0, 4, 0x33, 0, 1},
       {{b, b, b, b}, {b, r, g, k}, {r, g, r, k}}},
      {"RLE4 run past the row's end is clipped",
       2,
       {7, 0x31, 0, 0, 0, 1},
       {{k, k, k, k}, {k, k, k, k}, {b, r, b, r}}},
  };
  for (const auto& c : cases) {
    TBitmap image;
    ASSERT_EQ(decode(c.compression, c.stream, image), "") << c.what;
    EXPECT_EQ(rows(image), c.expected) << c.what << "\n" << TestSupport::Describe(image);
  }
  TBitmap image;
  EXPECT_EQ(decode(1, {4, 1, 0, 0, 2}, image), "The file is truncated");  // cut inside a pair
  EXPECT_EQ(decode(1, {4, 1, 0, 0}, image), "The file is truncated");     // rows missing
  EXPECT_EQ(decode(1, {0, 6, 1, 2}, image), "The file is truncated");     // cut literal run
  EXPECT_EQ(decode(1, {0, 2, 1}, image), "The file is truncated");        // cut delta
}

// The writer's file: every header byte as a standard reader expects it, bottom-up rows with
// zero padding.
TEST(BmpEncode, HeaderAndRowsAreExact) {
  TBitmap image;
  TestSupport::MakeImage(image, 3, 2, [](std::int32_t x, std::int32_t y) {
    return Rgb{std::uint8_t(10 * x + y), std::uint8_t(100 + x), std::uint8_t(200 + y)};
  });
  const std::vector<std::uint8_t> file = EncodeBmp(image);
  const std::uint8_t header[54] = {
      'B', 'M', 78, 0, 0,    0,    0, 0, 0,    0,    54, 0, 0, 0,  // file size 54 + 2 rows of 12
      40,  0,   0,  0, 3,    0,    0, 0, 2,    0,    0,  0, 1, 0, 24, 0, 0, 0, 0, 0,
      24,  0,   0,  0, 0x13, 0x0B, 0, 0, 0x13, 0x0B, 0,  0, 0, 0, 0,  0, 0, 0, 0, 0};
  ASSERT_EQ(file.size(), 78u);
  EXPECT_EQ(std::vector<std::uint8_t>(file.begin(), file.begin() + 54),
            std::vector<std::uint8_t>(header, header + 54));
  const std::uint8_t rows[24] = {201, 100, 1, 201, 101, 11, 201, 102, 21, 0, 0, 0,   // y = 1
                                 200, 100, 0, 200, 101, 10, 200, 102, 20, 0, 0, 0};  // y = 0
  EXPECT_EQ(std::vector<std::uint8_t>(file.begin() + 54, file.end()),
            std::vector<std::uint8_t>(rows, rows + 24));
}

// Every padding (widths 1 to 5) survives writing and reading unchanged, and the written
// file's size and image size fields agree with the rows.
TEST(BmpEncode, RoundTripIsExactForEveryPadding) {
  for (std::int32_t width = 1; width <= 5; ++width) {
    for (std::int32_t height : {1, 3}) {
      SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
      TBitmap image, back;
      TestSupport::MakeRandomImage(image, width, height, std::uint32_t(width * 10 + height));
      const std::vector<std::uint8_t> file = image.SaveToMemory();
      const std::size_t stride = (std::size_t(width) * 3 + 3) / 4 * 4;
      ASSERT_EQ(file.size(), 54 + stride * height);
      EXPECT_EQ(file[2] | (file[3] << 8), int(file.size()));
      EXPECT_EQ(file[34] | (file[35] << 8), int(stride * height));
      back.LoadFromMemory(file.data(), file.size());
      EXPECT_TRUE(TestSupport::SameImage(image, back)) << TestSupport::Describe(back);
      EXPECT_EQ(back.FilePixelFormat(), TPixelFormat::pf24bit);
    }
  }
}

// An image without pixels is refused: no reader (ours included) accepts a BMP of size zero.
TEST(BmpEncode, EmptyImageIsRefused) {
  TBitmap image;
  EXPECT_EQ(TestSupport::ErrorOf([&] { EncodeBmp(image); }),
            "The image is empty: 0 x 0 pixels cannot be saved as BMP");
  image.SetSize(4, 0);
  EXPECT_THROW(EncodeBmp(image), ImageError);
}
