// WebP, AVIF and HEIC files through the image-file layer: detection by content, every fixture
// decodes to its reference (made by Debian's own tools) in the layout the layer promises,
// lossless writes give every byte back, lossy writes follow --quality, HEIC is refused as an
// output, and damaged or lying files are refused with the layer's messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ImageFile.h"
#include "ImageFileCodecs.h"
#include "LayoutConvert.h"
#include "TestSupport.h"

using namespace TarnUtils;
using TestSupport::ErrorOf;
using TestSupport::FileBytes;

namespace {

std::string FixturePath(const std::string& name) {
  return TestSupport::TestDataPath("webp-heif/" + name);
}

// A PAM file (P7) of TUPLTYPE RGB or RGB_ALPHA, any maxval, as samples widened to 32 bits.
struct Pam {
  std::int32_t width = 0, height = 0, depth = 0;
  std::uint32_t maxval = 0;
  std::vector<std::uint32_t> samples;
  std::uint32_t At(std::int32_t x, std::int32_t y, int c) const {
    return samples[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * std::size_t(depth) +
                   std::size_t(c)];
  }
};

Pam ReadPam(const std::string& path) {
  const std::vector<std::uint8_t> bytes = FileBytes(path);
  const std::string text(bytes.begin(), bytes.end());
  const std::size_t end = text.find("ENDHDR\n");
  if (text.rfind("P7\n", 0) != 0 || end == std::string::npos) return {};
  Pam pam;
  auto field = [&](const char* key) {
    const std::size_t at = text.find(std::string("\n") + key + " ");
    return at < end ? std::stoul(text.substr(at + std::strlen(key) + 2)) : 0ul;
  };
  pam.width = std::int32_t(field("WIDTH"));
  pam.height = std::int32_t(field("HEIGHT"));
  pam.depth = std::int32_t(field("DEPTH"));
  pam.maxval = std::uint32_t(field("MAXVAL"));
  const std::size_t bytesPer = pam.maxval > 255 ? 2 : 1;
  const std::size_t count =
      std::size_t(pam.width) * std::size_t(pam.height) * std::size_t(pam.depth);
  std::size_t at = end + 7;
  if (bytes.size() < at + count * bytesPer) return {};
  for (std::size_t i = 0; i < count; ++i, at += bytesPer)
    pam.samples.push_back(bytesPer == 2 ? std::uint32_t(bytes[at]) << 8 | bytes[at + 1]
                                        : bytes[at]);
  return pam;
}

// A sample of the image: channel c of R, G, B, A (grey's colour channels all give the grey).
[[maybe_unused]] std::uint32_t SampleAt(const TBitmap& image, std::int32_t x, std::int32_t y,
                                        int c) {
  const TLayout layout = image.Layout();
  const int memoryIndex = c == 3 ? layout.Channels - 1 : layout.IsGrey() ? 0 : 2 - c;
  const std::uint8_t* p = image.ScanLine(y) + std::size_t(x) * layout.PixelBytes() +
                          std::size_t(memoryIndex) * layout.SampleBytes();
  if (layout.Bits == 8) return *p;
  std::uint16_t w;
  std::memcpy(&w, p, 2);
  return w;
}

// The layer's rule for n-bit samples, written out: v * 65535 / (2^n - 1), halves up.
[[maybe_unused]] std::uint32_t Widened(std::uint32_t v, std::uint32_t maxval) {
  if (maxval == 255) return v;
  const double exact = double(v) * 65535.0 / double(maxval);
  return std::uint32_t(exact + 0.5);
}

struct Fixture {
  const char* name;
  ImageFormat format;
  TLayout layout;
};

// Every fixture, its format by content, and the layout the layer reads it into. The
// references are the tools' decodes through the same libraries, so every sample must match.
const Fixture kFixtures[] = {
    {"webp-lossless-rgba.webp", ImageFormat::Webp, LayoutRGBA8},
    {"webp-lossless-rgb.webp", ImageFormat::Webp, LayoutRGB8},
    {"webp-lossy-rgb.webp", ImageFormat::Webp, LayoutRGB8},
    {"webp-lossy-alpha.webp", ImageFormat::Webp, LayoutRGBA8},
    {"webp-animated.webp", ImageFormat::Webp, LayoutRGBA8},
    {"webp-animated-offset.webp", ImageFormat::Webp, LayoutRGBA8},
    {"avif-lossless-rgba8.avif", ImageFormat::Avif, LayoutRGBA8},
    {"avif-rgb8.avif", ImageFormat::Avif, LayoutRGB8},
    {"avif-rgba10.avif", ImageFormat::Avif, LayoutRGBA16},
    {"avif-rgb12.avif", ImageFormat::Avif, LayoutRGB16},
    {"avif-irot.avif", ImageFormat::Avif, LayoutRGB8},
    {"avif-grid.avif", ImageFormat::Avif, LayoutRGB8},
    {"heic-rgb8.heic", ImageFormat::Heic, LayoutRGB8},
    {"heic-rgba8.heic", ImageFormat::Heic, LayoutRGBA8},
    {"heic-rgb10.heic", ImageFormat::Heic, LayoutRGB16},
};

}  // namespace

#ifndef _WIN32
TEST(WebpHeifFiles, FixturesMatchTheirReferences) {
  for (const Fixture& f : kFixtures) {
    SCOPED_TRACE(f.name);
    const Pam reference = ReadPam(
        FixturePath(std::string(f.name).substr(0, std::string(f.name).rfind('.')) + ".pam"));
    ASSERT_GE(reference.depth, 3) << "reference missing";
    TBitmap image;
    ImageFormat format = ImageFormat::Bmp;
    ASSERT_EQ(ErrorOf([&] { LoadImageFile(FixturePath(f.name), image, &format); }), "");
    EXPECT_EQ(format, f.format);
    ASSERT_EQ(LayoutText(image.Layout()), LayoutText(f.layout));
    ASSERT_EQ(image.Width(), reference.width);
    ASSERT_EQ(image.Height(), reference.height);
    int wrong = 0;
    for (std::int32_t y = 0; y < image.Height(); ++y)
      for (std::int32_t x = 0; x < image.Width(); ++x)
        for (int c = 0; c < reference.depth; ++c) {
          // dwebp writes alpha for every file: where the image has none it must be opaque.
          const std::uint32_t want = Widened(reference.At(x, y, c), reference.maxval);
          const std::uint32_t got = c == 3 && !image.Layout().HasAlpha()
                                        ? Widened(reference.maxval, reference.maxval)
                                        : SampleAt(image, x, y, c);
          if (got != want && wrong++ < 5)
            ADD_FAILURE() << "at " << x << "," << y << " channel " << c << ": " << got
                          << ", expected " << want;
        }
    EXPECT_EQ(wrong, 0);
    // The layout the header tells, which Windows reads WebP into, is the one read here.
    if (f.format == ImageFormat::Webp) {
      const std::vector<std::uint8_t> bytes = FileBytes(FixturePath(f.name));
      const auto told = ImageFileDetail::FileLayout(f.format, bytes.data(), bytes.size());
      EXPECT_EQ(told ? LayoutText(*told) : "none", LayoutText(f.layout));
    }
  }
}
#endif  // !_WIN32

// The first bytes tell the format: the RIFF form type, and the ftyp box's major brand or, for
// the general HEIF brands, the compatible brands that follow it.
TEST(WebpHeifFiles, FormatsAreToldByContent) {
  auto ftyp = [](const char* major, std::vector<const char*> compatible) {
    const std::uint32_t size = std::uint32_t(16 + 4 * compatible.size());
    std::string box = {0, 0, 0, char(size)};
    box += std::string("ftyp") + major + std::string(4, '\0');
    for (const char* brand : compatible) box += brand;
    return box;
  };
  const struct {
    std::string data;
    ImageFormat format;
  } cases[] = {
      {std::string("RIFF\x10\0\0\0WEBPVP8L", 16), ImageFormat::Webp},
      {std::string("RIFF\x10\0\0\0WAVEfmt ", 16), ImageFormat::Bmp},
      {ftyp("avif", {"mif1", "miaf"}), ImageFormat::Avif},
      {ftyp("avis", {"msf1"}), ImageFormat::Avif},
      {ftyp("heic", {"mif1", "heic"}), ImageFormat::Heic},
      {ftyp("heix", {}), ImageFormat::Heic},
      {ftyp("mif1", {"mif1", "avif"}), ImageFormat::Avif},
      {ftyp("mif1", {"mif1", "heic"}), ImageFormat::Heic},
      {ftyp("isom", {"mp41"}), ImageFormat::Bmp},
      // The box's own size ends its brands: "avif" beyond it does not count.
      {ftyp("mif1", {"heic"}) + "avif", ImageFormat::Heic},
  };
  for (const auto& c : cases) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(c.data.data());
    EXPECT_EQ(SniffFormat(data, c.data.size()), c.format) << c.data.substr(0, 12);
  }
}

TEST(WebpHeifFiles, NamesAndExtensions) {
  const struct {
    const char* path;
    ImageFormat format;
    const char* name;
    const char* extension;
    bool writable;
  } cases[] = {
      {"a.webp", ImageFormat::Webp, "webp", ".webp", true},
      {"a.AVIF", ImageFormat::Avif, "avif", ".avif", true},
      {"a.heic", ImageFormat::Heic, "heic", ".heic", false},
      {"a.HEIF", ImageFormat::Heic, "heic", ".heic", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatFromPath(c.path), c.format) << c.path;
    EXPECT_EQ(FormatName(c.format), c.name);
    EXPECT_EQ(FormatFromName(c.name), c.format);
    EXPECT_EQ(FormatExtension(c.format), c.extension);
    EXPECT_EQ(FormatWritable(c.format), c.writable);
  }
}

// An animated WebP is read as its first frame, and its header says there is more.
TEST(WebpHeifFiles, AnimationsAreNamedAsPartlyRead) {
  const std::vector<std::uint8_t> animated = FileBytes(FixturePath("webp-animated.webp"));
  const std::vector<std::uint8_t> still = FileBytes(FixturePath("webp-lossless-rgba.webp"));
  EXPECT_EQ(UnreadPartsText(animated.data(), animated.size()),
            "the WebP file is animated: only its first frame was read");
  EXPECT_EQ(UnreadPartsText(still.data(), still.size()), "");
  EXPECT_EQ(UnreadPartsText(animated.data(), 16), "");
}

#ifndef _WIN32
// Lossless WebP (asked for, or quality 100) and lossless AVIF give back every byte, alpha
// and the colour under transparent pixels included.
TEST(WebpHeifFiles, LosslessWritesGiveEveryByteBack) {
  TBitmap rgb, rgba;
  TestSupport::MakeRandomImage(rgb, 23, 17, 11);
  TestSupport::MakeRandomImage(rgba, 23, 17, 12);
  {
    TBitmap withAlpha;
    ConvertLayout(rgba, withAlpha, LayoutRGBA8, {});
    for (std::int32_t y = 0; y < withAlpha.Height(); ++y)
      for (std::int32_t x = 0; x < withAlpha.Width(); ++x)
        withAlpha.ScanLine(y)[4 * x + 3] = std::uint8_t((x * 37 + y * 11) % 256);
    rgba.Swap(withAlpha);
  }
  ImageSaveOptions lossless;
  lossless.Lossless = true;
  lossless.JpegQuality = 10;  // not used when lossless
  ImageSaveOptions best;
  best.JpegQuality = 100;
  const struct {
    ImageFormat format;
    const ImageSaveOptions* options;
  } cases[] = {{ImageFormat::Webp, &lossless},
               {ImageFormat::Webp, &best},
               {ImageFormat::Avif, &lossless},
               {ImageFormat::Avif, &best}};
  for (const auto& c : cases)
    for (const TBitmap* image : {&rgb, &rgba}) {
      SCOPED_TRACE(FormatName(c.format) + " " + LayoutText(image->Layout()) +
                   (c.options->Lossless ? " lossless" : " quality 100"));
      const std::vector<std::uint8_t> file = EncodeImage(*image, c.format, *c.options);
      ASSERT_EQ(SniffFormat(file.data(), file.size()), c.format);
      TBitmap back;
      LoadImageFromMemory(file.data(), file.size(), back);
      EXPECT_EQ(TestSupport::FirstDifference(back, *image), "");
    }
}
#endif  // !_WIN32

#ifndef _WIN32
// Lossy writes: the picture comes back near what was written, alpha kept; a lower quality
// gives a smaller file.
TEST(WebpHeifFiles, LossyWritesFollowTheQuality) {
  TBitmap smooth;
  TestSupport::MakeImage(smooth, 64, 48, [](std::int32_t x, std::int32_t y) {
    return TestSupport::Rgb{std::uint8_t(x * 4), std::uint8_t(y * 5), std::uint8_t(128)};
  });
  TBitmap withAlpha;
  ConvertLayout(smooth, withAlpha, LayoutRGBA8, {});
  for (std::int32_t y = 0; y < withAlpha.Height(); ++y)
    for (std::int32_t x = 0; x < withAlpha.Width(); ++x)
      withAlpha.ScanLine(y)[4 * x + 3] = std::uint8_t(255 - x * 3);
  for (ImageFormat format : {ImageFormat::Webp, ImageFormat::Avif})
    for (const TBitmap* image : {&smooth, &withAlpha}) {
      SCOPED_TRACE(FormatName(format) + " " + LayoutText(image->Layout()));
      ImageSaveOptions high, low;
      high.JpegQuality = 95;
      low.JpegQuality = 20;
      const std::vector<std::uint8_t> good = EncodeImage(*image, format, high);
      const std::vector<std::uint8_t> small = EncodeImage(*image, format, low);
      EXPECT_LT(small.size(), good.size());
      TBitmap back;
      LoadImageFromMemory(good.data(), good.size(), back);
      ASSERT_EQ(back.Layout(), image->Layout());
      ASSERT_EQ(back.Width(), image->Width());
      int worst = 0;
      for (std::int32_t y = 0; y < back.Height(); ++y)
        for (std::int32_t x = 0; x < back.Width(); ++x)
          for (int c = 0; c < image->Layout().Channels; ++c)
            worst = std::max(
                worst, std::abs(int(SampleAt(back, x, y, c)) - int(SampleAt(*image, x, y, c))));
      EXPECT_LE(worst, 12);
      EXPECT_GT(worst, 0);  // lossy indeed: a lossless file would have been much larger
    }
}
#endif  // !_WIN32

// What WebP and AVIF hold: grey becomes RGB, 16 bits are rounded to 8, alpha stays; HEIC is
// not written at all, and WebP's side limit is named.
TEST(WebpHeifFiles, WhatTheWritersHold) {
  for (ImageFormat format : {ImageFormat::Webp, ImageFormat::Avif}) {
    EXPECT_EQ(SavedLayout(LayoutG8, format, {}), LayoutRGB8);
    EXPECT_EQ(SavedLayout(LayoutGA16, format, {}), LayoutRGBA8);
    EXPECT_EQ(SavedLayout(LayoutRGBA16, format, {}), LayoutRGBA8);
    EXPECT_EQ(SavedLayout(LayoutRGB8, format, {}), LayoutRGB8);
  }
  EXPECT_EQ(LayoutChangeText(LayoutRGB16, LayoutRGB8, ImageFormat::Webp),
            "WebP holds 8 bits per sample: 16-bit samples were rounded to 8");
  TBitmap image;
  TestSupport::MakeRandomImage(image, 4, 3, 1);
  EXPECT_EQ(ErrorOf([&] { EncodeImage(image, ImageFormat::Heic); }),
            "HEIC files are read, not written: choose another format");
#ifdef _WIN32
  // The imaging component has no WebP or AVIF encoder.
  EXPECT_EQ(ErrorOf([&] { EncodeImage(image, ImageFormat::Webp); }),
            "This Windows has no encoder for WebP images");
  EXPECT_EQ(ErrorOf([&] { EncodeImage(image, ImageFormat::Avif); }),
            "This Windows has no encoder for AVIF images");
#else
  TBitmap wide;
  wide.SetSize(16384, 1);
  EXPECT_EQ(ErrorOf([&] { EncodeImage(wide, ImageFormat::Webp); }),
            "WebP holds at most 16383 pixels a side, not 16384 x 1 pixels");
#endif
}

// Every fixture cut short is refused with a message, and the image keeps what it held.
TEST(WebpHeifFiles, TruncatedFilesAreRefused) {
  TBitmap kept;
  TestSupport::MakeRandomImage(kept, 5, 4, 3);
  for (const Fixture& f : kFixtures) {
    const std::vector<std::uint8_t> whole = FileBytes(FixturePath(f.name));
    for (std::size_t size :
         {std::size_t(13), std::size_t(40), whole.size() / 2, whole.size() - 1}) {
      SCOPED_TRACE(std::string(f.name) + " cut to " + std::to_string(size));
      TBitmap image;
      image.Assign(kept);
      const std::string error = ErrorOf([&] { LoadImageFromMemory(whole.data(), size, image); });
      EXPECT_NE(error, "");
      EXPECT_TRUE(TestSupport::SameImage(image, kept));
    }
  }
}

namespace {

[[maybe_unused]] void Put32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value,
                            bool big) {
  for (int i = 0; i < 4; ++i)
    bytes[at + std::size_t(i)] = std::uint8_t(value >> (big ? 24 - 8 * i : 8 * i));
}

// Where the first box or chunk type `kind` stands in the file, or fails the test.
[[maybe_unused]] std::size_t FindType(const std::vector<std::uint8_t>& bytes, const char* kind) {
  const auto at = std::search(bytes.begin(), bytes.end(), kind, kind + 4);
  EXPECT_NE(at, bytes.end()) << kind;
  return at == bytes.end() ? 4 : std::size_t(at - bytes.begin());
}

}  // namespace

#ifndef _WIN32
// Files that claim more than they hold are refused before any large allocation (the size is
// checked before libheif or libwebp decode anything), with the layer's messages; the image
// keeps what it held.
TEST(WebpHeifFiles, LyingFilesAreRefused) {
  // The value(s) written at `offset` bytes from the box or chunk type: an ISO box's size
  // stands 4 bytes before its type (big-endian), ispe's width 8 after it and its height 12; a
  // RIFF chunk's size 4 after its type (little-endian).
  const struct {
    const char* fixture;
    const char* type;
    int offset;
    std::vector<std::uint32_t> values;
    const char* message;  // what the error starts with
  } cases[] = {
      // An image of 100000 x 100000 pixels in a file of a few hundred bytes.
      {"avif-rgb8.avif",
       "ispe",
       8,
       {100000, 100000},
       "The image is too large: 100000 x 100000 pixels"},
      // An image whose coded picture is smaller than the size it claims.
      {"avif-rgb8.avif",
       "ispe",
       8,
       {20000, 20000},
       "Invalid AVIF: the decoded image is not of the size the file gives"},
      // A grid whose tiles make another size than the grid claims.
      {"avif-grid.avif",
       "ispe",
       8,
       {64, 64},
       "Invalid AVIF: the decoded image is not of the size the file gives"},
      // Boxes and chunks that claim 4 GB.
      {"heic-rgb8.heic", "meta", -4, {0xFFFFFFF0u}, "Invalid HEIC: "},
      {"avif-rgb8.avif", "iloc", -4, {0xFFFFFFF0u}, "Invalid AVIF: "},
      {"webp-lossless-rgba.webp", "RIFF", 4, {0xFFFFFFF0u}, "The file is truncated"},
      // A chunk larger than the RIFF form that holds it.
      {"webp-lossy-rgb.webp", "VP8 ", 4, {0xFFFFFFF0u}, "Invalid WebP: "},
      // An animation's canvas of 8388637 x 19 pixels around a first frame that does not
      // decode: refused before the canvas is allocated (the fuzzer's find, as it was).
      {"../fuzz-regressions/webp-animation-wide-canvas.webp", "RIFF", 0, {}, "Invalid WebP: "},
      // A grid of 128 x 64 pixels whose own record claims 20020 x 26725: refused before
      // libheif allocates the half-gigabyte picture (the fuzzer's find, as it was).
      {"../fuzz-regressions/avif-grid-claims-535-megapixels.avif",
       "ftyp",
       0,
       {},
       "Invalid AVIF: a part of the image claims a larger size than the image (128 x 64)"},
  };
  TBitmap kept;
  TestSupport::MakeRandomImage(kept, 5, 4, 3);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " " + c.type + " " + c.message);
    std::vector<std::uint8_t> bytes = FileBytes(FixturePath(c.fixture));
    const bool riff = c.type[0] == 'R' || c.type[0] == 'V';
    std::size_t at = std::size_t(std::ptrdiff_t(FindType(bytes, c.type)) + c.offset);
    for (std::uint32_t value : c.values) {
      Put32(bytes, at, value, !riff);
      at += 4;
    }
    TBitmap image;
    image.Assign(kept);
    const std::string error =
        ErrorOf([&] { LoadImageFromMemory(bytes.data(), bytes.size(), image); });
    EXPECT_EQ(error.substr(0, std::strlen(c.message)), c.message) << error;
    EXPECT_TRUE(TestSupport::SameImage(image, kept));
  }
}
#endif  // !_WIN32

#ifdef _WIN32
// Windows reads the files through its system extensions where present: each fixture gives an
// image of the reference's size, or the message that names the missing decoder.
TEST(WebpHeifFiles, WindowsReadsThemOrNamesTheMissingDecoder) {
  for (const Fixture& f : kFixtures) {
    SCOPED_TRACE(f.name);
    const std::string stem = std::string(f.name).substr(0, std::string(f.name).rfind('.'));
    const Pam reference = ReadPam(FixturePath(stem + ".pam"));
    TBitmap image;
    const std::string error = ErrorOf([&] { LoadImageFile(FixturePath(f.name), image); });
    const std::string name = f.format == ImageFormat::Webp   ? "WebP"
                             : f.format == ImageFormat::Avif ? "AVIF"
                                                             : "HEIC";
    if (error.empty()) {
      EXPECT_EQ(image.Width(), reference.width);
      EXPECT_EQ(image.Height(), reference.height);
    } else {
      EXPECT_EQ(error, "This Windows has no decoder for " + name + " images");
    }
  }
}
#endif
