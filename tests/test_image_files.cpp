// PNG, JPEG and TIFF files through the image-file layer: every fixture decodes to its
// reference (made by other tools) composited by the layer's rule, computed here independently;
// every writer's file reads back; bad and hostile files are refused with a message and leave
// the image as it was.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "Background.h"
#include "ChildProcess.h"
#include "ImageFile.h"
#include "ImageFileCodecs.h"
#include "TestSupport.h"

using namespace TarnUtils;
using TestSupport::ErrorOf;
using TestSupport::FileBytes;
using TestSupport::Join;
using TestSupport::PixelAt;
using TestSupport::Rgb;

namespace {

// A PPM (P6) or PGM (P5) file of maxval 255 or 65535, as samples widened to 32 bits.
struct Pnm {
  std::int32_t width = 0, height = 0, channels = 0;
  std::uint32_t maxval = 0;
  std::vector<std::uint32_t> samples;
  std::uint32_t At(std::int32_t x, std::int32_t y, int c) const {
    return samples[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * std::size_t(channels) +
                   std::size_t(c)];
  }
};

Pnm ReadPnm(const std::string& path) {
  const std::vector<std::uint8_t> bytes = FileBytes(path);
  Pnm pnm;
  std::size_t at = 0;
  auto token = [&]() {
    while (at < bytes.size() && std::isspace(bytes[at])) ++at;
    std::string text;
    while (at < bytes.size() && !std::isspace(bytes[at])) text += char(bytes[at++]);
    return text;
  };
  const std::string magic = token();
  pnm.channels = magic == "P6" ? 3 : magic == "P5" ? 1 : 0;
  pnm.width = std::stoi(token());
  pnm.height = std::stoi(token());
  pnm.maxval = std::uint32_t(std::stoul(token()));
  ++at;  // the one whitespace byte before the samples
  const std::size_t count =
      std::size_t(pnm.width) * std::size_t(pnm.height) * std::size_t(pnm.channels);
  const std::size_t bytesPer = pnm.maxval > 255 ? 2 : 1;
  if (pnm.channels == 0 || bytes.size() < at + count * bytesPer) return Pnm{};
  for (std::size_t i = 0; i < count; ++i, at += bytesPer)
    pnm.samples.push_back(bytesPer == 2 ? std::uint32_t(bytes[at]) << 8 | bytes[at + 1]
                                        : bytes[at]);
  return pnm;
}

// The layer's rule written out in extended arithmetic: (c a + b (M - a)) 255 / M^2, nearest
// with halves up. No value is ever within 1 / (2 M^2) of a half, far above the error here.
std::uint8_t Composite(std::uint32_t c, std::uint32_t a, std::uint8_t background, std::uint32_t m) {
  const long double b = background * (long double)m / 255;
  const long double v = (c * (long double)a + b * (m - a)) * 255 / ((long double)m * m);
  return std::uint8_t(std::floor(v + 0.5L));
}

struct Fixture {
  const char* name;
  int tolerance;  // 0: lossless, the reference exactly
};

// JPEG decoders differ in their inverse transform and chroma upsampling. The references come
// from the library the Linux build uses; the Windows Imaging Component (and Wine's) upsamples
// 4:2:0 chroma its own way.
#ifdef _WIN32
constexpr int kJpeg = 6;
#else
constexpr int kJpeg = 2;
#endif

// Every PNG colour type and depth, interlaced and not, with and without transparency.
const Fixture kPngFiles[] = {
    {"grey1.png", 0},
    {"grey2.png", 0},
    {"grey4.png", 0},
    {"grey4-interlaced.png", 0},
    {"grey8.png", 0},
    {"grey16.png", 0},
    {"grey4-trns.png", 0},
    {"grey16-trns.png", 0},
    {"rgb8.png", 0},
    {"rgb16.png", 0},
    {"rgb16-interlaced.png", 0},
    {"rgb8-trns.png", 0},
    {"greyalpha8.png", 0},
    {"greyalpha16.png", 0},
    {"rgba8.png", 0},
    {"rgba8-interlaced.png", 0},
    {"rgba16.png", 0},
    {"palette1-trns.png", 0},
    {"palette2-trns.png", 0},
    {"palette4-trns.png", 0},
    {"palette8-trns.png", 0},
    {"palette4-interlaced.png", 0},
};

// TIFF: 8/16-bit RGB and grey, palette, bilevel, alpha, every compression, strips, tiles,
// separate planes, the first page of two, and BigTIFF in both byte orders. The associated-alpha
// file's reference holds colours divided by alpha and rounded, hence 1; CMYK and JPEG are converted
// or lossy.
const Fixture kTiffFiles[] = {
    {"tiff-rgb8-none.tif", 0},
    {"tiff-rgb16-lzw.tif", 0},
    {"tiff-grey8-deflate.tif", 0},
    {"tiff-grey16-packbits.tif", 0},
    {"tiff-palette8-lzw.tif", 0},
    {"tiff-bilevel-g4.tif", 0},
    {"tiff-rgba8-deflate.tif", 0},
    {"tiff-rgba16-associated.tif", 1},
    {"tiff-rgb8-strips4.tif", 0},
    {"tiff-rgb8-tiles-packbits.tif", 0},
    {"tiff-rgb16-tiles-lzw.tif", 0},
    {"tiff-two-pages.tif", 0},
    {"tiff-cmyk8.tif", 2},
#ifndef _WIN32
    // Wine's TIFF decoder reads neither separate planes nor JPEG compression, nor BigTIFF.
    {"tiff-rgb8-separate.tif", 0},
    {"tiff-rgb8-jpeg.tif", 2},
    {"bigtiff-rgb8-strips4.tif", 0},
    {"bigtiff-be-rgba8-deflate.tif", 0},
#endif
};

// JPEG: baseline, 4:4:4, progressive, grey, CMYK, and each EXIF orientation (the references
// stand upright).
const Fixture kJpegFiles[] = {
    {"baseline.jpg", kJpeg},     {"baseline444.jpg", kJpeg},  {"progressive.jpg", kJpeg},
    {"grey.jpg", kJpeg},         {"cmyk.jpg", kJpeg},         {"orientation2.jpg", kJpeg},
    {"orientation3.jpg", kJpeg}, {"orientation4.jpg", kJpeg}, {"orientation5.jpg", kJpeg},
    {"orientation6.jpg", kJpeg}, {"orientation7.jpg", kJpeg}, {"orientation8.jpg", kJpeg},
};

std::string FormatsPath(const std::string& name) {
  return TestSupport::TestDataPath("formats/" + name);
}

std::string Stem(const std::string& name) {
  return name.substr(0, name.rfind('.'));
}

// Loads the fixture over `background` and compares every pixel with its reference.
void ExpectMatchesReference(const Fixture& f, const BackgroundColour& background) {
  SCOPED_TRACE(f.name);
  const Pnm colour = ReadPnm(FormatsPath(Stem(f.name) + ".ppm"));
  ASSERT_EQ(colour.channels, 3) << "reference missing";
  const std::string alphaPath = FormatsPath(Stem(f.name) + ".alpha.pgm");
  const bool hasAlpha = !FileBytes(alphaPath).empty();
  const Pnm alpha = hasAlpha ? ReadPnm(alphaPath) : Pnm{};
  if (hasAlpha) {
    ASSERT_EQ(alpha.width, colour.width);
    ASSERT_EQ(alpha.maxval, colour.maxval);
  }

  TBitmap image;
  ASSERT_EQ(ErrorOf([&] { LoadImageFile(FormatsPath(f.name), background, image); }), "");
  ASSERT_EQ(image.Width(), colour.width);
  ASSERT_EQ(image.Height(), colour.height);
  const std::uint8_t back[3] = {background.R, background.G, background.B};
  int worst = 0, shown = 0;
  for (std::int32_t y = 0; y < colour.height; ++y)
    for (std::int32_t x = 0; x < colour.width; ++x) {
      const Rgb got = PixelAt(image, x, y);
      const std::uint8_t gotRgb[3] = {got.R, got.G, got.B};
      for (int c = 0; c < 3; ++c) {
        const std::uint32_t a = hasAlpha ? alpha.At(x, y, 0) : colour.maxval;
        const int want = Composite(colour.At(x, y, c), a, back[c], colour.maxval);
        const int difference = std::abs(int(gotRgb[c]) - want);
        worst = std::max(worst, difference);
        if (difference > f.tolerance && shown++ < 5)
          ADD_FAILURE() << "at " << x << "," << y << " channel " << c << ": " << int(gotRgb[c])
                        << ", expected " << want;
      }
    }
  EXPECT_LE(worst, f.tolerance);
}

}  // namespace

TEST(ImageFiles, PngFilesMatchTheirReferences) {
  for (const Fixture& f : kPngFiles) {
    ExpectMatchesReference(f, {0, 0, 0});
    ExpectMatchesReference(f, {200, 100, 50});
  }
}

TEST(ImageFiles, TiffFilesMatchTheirReferences) {
  for (const Fixture& f : kTiffFiles) {
    ExpectMatchesReference(f, {0, 0, 0});
    ExpectMatchesReference(f, {255, 255, 255});
  }
}

// A file is kept for compositing again exactly when some pixel of its reference alpha is
// below full, and reading the kept bytes over a later colour gives what loading the file over
// that colour gives.
TEST(ImageFiles, KeptBytesCompositeAgainOverALaterColour) {
  std::vector<Fixture> files(std::begin(kPngFiles), std::end(kPngFiles));
  files.insert(files.end(), std::begin(kTiffFiles), std::end(kTiffFiles));
  files.push_back(kJpegFiles[0]);
  int kept = 0;
  for (const Fixture& f : files) {
    SCOPED_TRACE(f.name);
    const std::string alphaPath = FormatsPath(Stem(f.name) + ".alpha.pgm");
    bool translucent = false;
    if (!FileBytes(alphaPath).empty()) {
      const Pnm alpha = ReadPnm(alphaPath);
      for (std::int32_t y = 0; y < alpha.height; ++y)
        for (std::int32_t x = 0; x < alpha.width; ++x)
          translucent = translucent || alpha.At(x, y, 0) < alpha.maxval;
    }
    TBitmap first;
    std::vector<std::uint8_t> bytes = {1};  // emptied when nothing needs keeping
    LoadImageFile(FormatsPath(f.name), {0, 0, 0}, first, &bytes);
    ASSERT_EQ(!bytes.empty(), translucent);
    if (!translucent) continue;
    ++kept;
    TBitmap again, direct;
    bool usesBackground = false;
    LoadImageFromMemory(bytes.data(), bytes.size(), {200, 100, 50}, again, &usesBackground);
    LoadImageFile(FormatsPath(f.name), {200, 100, 50}, direct);
    EXPECT_TRUE(usesBackground);
    EXPECT_TRUE(TestSupport::SameImage(again, direct));
    EXPECT_FALSE(TestSupport::SameImage(again, first));
  }
  EXPECT_GT(kept, 5);
  // A BMP file is never kept: its reader composites nothing.
  std::vector<std::uint8_t> bytes = {1};
  TBitmap bmp;
  LoadImageFile(TestSupport::TestDataPath("bmpsuite/g/rgb24.bmp"), {}, bmp, &bytes);
  EXPECT_TRUE(bytes.empty());
}

#ifdef _WIN32
// A Windows Imaging Component without a BigTIFF decoder (Wine's) gives a message that says so,
// and one with a decoder reads the files as libtiff does.
TEST(ImageFiles, BigTiffIsReadOrNamedAsUnsupported) {
  for (const char* name : {"bigtiff-rgb8-strips4.tif", "bigtiff-be-rgba8-deflate.tif"}) {
    TBitmap image;
    const std::string message = ErrorOf([&] {
      LoadImageFile(FormatsPath(name), {0, 0, 0}, image);
    });
    if (message.empty())
      ExpectMatchesReference({name, 0}, {0, 0, 0});
    else
      EXPECT_EQ(message,
                "BigTIFF files cannot be read here: this system's Windows Imaging Component has "
                "no decoder for them")
          << name;
  }
}
#endif

TEST(ImageFiles, JpegFilesMatchTheirReferencesUpright) {
  for (const Fixture& f : kJpegFiles) ExpectMatchesReference(f, {0, 0, 0});
  // The turned files are 19 x 29 where the camera's pixels were 29 x 19.
  for (int orientation : {5, 6, 7, 8}) {
    TBitmap image;
    LoadImageFile(FormatsPath("orientation" + std::to_string(orientation) + ".jpg"), {}, image);
    EXPECT_EQ(image.Width(), 19) << orientation;
  }
}

// The 16-to-8-bit rule at the values either side of a half, and alpha at its ends.
TEST(ImageFiles, SampleConversionRoundsOnceHalfUp) {
  using ImageFileDetail::ConvertRow;
  using ImageFileDetail::SampleLayout;
  const struct {
    std::vector<std::uint8_t> samples;
    SampleLayout layout;
    BackgroundColour background;
    std::uint8_t b, g, r;
  } cases[] = {
      // 33024 / 257 = 128.498..., 33025 / 257 = 128.502..., big-endian grey.
      {{0x81, 0x00}, {1, 16, true}, {}, 128, 128, 128},
      {{0x81, 0x01}, {1, 16, true}, {}, 129, 129, 129},
      {{0x00, 0x00}, {1, 16, true}, {}, 0, 0, 0},
      {{0xFF, 0xFF}, {1, 16, true}, {}, 255, 255, 255},
      // Little-endian RGB 16 of 257, 514 and 65535 - 128 (which is 254.50...).
      {{0x01, 0x01, 0x02, 0x02, 0x7F, 0xFF}, {3, 16, false}, {}, 255, 2, 1},
      // 8-bit RGBA: clear takes the background, opaque the colour, half mixes them:
      // (10 * 128 + 250 * 127) / 255 = 129.5... -> 130.
      {{1, 2, 3, 0}, {4, 8}, {9, 8, 7}, 7, 8, 9},
      {{1, 2, 3, 255}, {4, 8}, {9, 8, 7}, 3, 2, 1},
      {{10, 10, 10, 128}, {4, 8}, {250, 250, 250}, 130, 130, 130},
      // Grey + alpha 16, alpha 1: the background, nearly; colour 65535 lifts it by 255 / 65535.
      {{0xFF, 0xFF, 0x00, 0x01}, {2, 16, true}, {0, 0, 0}, 0, 0, 0},
      // Premultiplied: colour already times alpha; (100 * 255 + 200 * 127) / 255 = 199.6...
      {{100, 100, 100, 128}, {4, 8, false, false, true}, {200, 200, 200}, 200, 200, 200},
  };
  int i = 0;
  for (const auto& c : cases) {
    std::uint8_t out[3] = {};
    ImageFileDetail::Backdrop backdrop{c.background};
    ConvertRow(c.samples.data(), c.layout, 1, backdrop, out);
    // The backdrop counts as shown exactly when alpha is below full.
    const bool alpha = c.layout.Channels == 2 || c.layout.Channels == 4;
    const std::size_t alphaBytes = std::size_t(c.layout.Bits / 8);
    const bool opaque = !alpha || std::all_of(c.samples.end() - std::ptrdiff_t(alphaBytes),
                                              c.samples.end(), [](auto v) { return v == 0xFF; });
    EXPECT_EQ(backdrop.Shown, !opaque) << "case " << i;
    EXPECT_EQ(int(out[0]), c.b) << "case " << i;
    EXPECT_EQ(int(out[1]), c.g) << "case " << i;
    EXPECT_EQ(int(out[2]), c.r) << "case " << i;
    ++i;
  }
}

// The first bytes choose the codec: classic TIFF and BigTIFF in both byte orders, PNG and
// JPEG; near misses are left to the BMP reader, which names what is wrong.
TEST(ImageFiles, SignaturesChooseTheCodec) {
  const struct {
    std::vector<std::uint8_t> start;
    ImageFormat format;
  } cases[] = {
      {{'I', 'I', 42, 0}, ImageFormat::Tiff},
      {{'M', 'M', 0, 42}, ImageFormat::Tiff},
      {{'I', 'I', 43, 0, 8, 0, 0, 0}, ImageFormat::Tiff},
      {{'M', 'M', 0, 43, 0, 8, 0, 0}, ImageFormat::Tiff},
      {{'I', 'I', 44, 0}, ImageFormat::Bmp},
      {{'M', 'M', 43, 0}, ImageFormat::Bmp},
      {{'I', 'I', 0, 43}, ImageFormat::Bmp},
      {{'I', 'I', 43}, ImageFormat::Bmp},
      {{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}, ImageFormat::Png},
      {{0xFF, 0xD8, 0xFF}, ImageFormat::Jpeg},
      {{'B', 'M'}, ImageFormat::Bmp},
  };
  int i = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(SniffFormat(c.start.data(), c.start.size()), c.format) << "case " << i;
    ++i;
  }
}

TEST(ImageFiles, FormatsByNameAndExtension) {
  const struct {
    const char* path;
    std::optional<ImageFormat> format;
  } cases[] = {
      {"a.bmp", ImageFormat::Bmp},    {"dir.x/A.PNG", ImageFormat::Png},
      {"b.tif", ImageFormat::Tiff},   {"b.TIFF", ImageFormat::Tiff},
      {"c.jpg", ImageFormat::Jpeg},   {"c.Jpeg", ImageFormat::Jpeg},
      {"d.gif", std::nullopt},        {"noextension", std::nullopt},
      {"dir.png/name", std::nullopt}, {"dir.png\\name", std::nullopt},
      {"trailing.", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatFromPath(c.path), c.format) << c.path;
  for (ImageFormat f : {ImageFormat::Bmp, ImageFormat::Png, ImageFormat::Tiff, ImageFormat::Jpeg}) {
    EXPECT_EQ(FormatFromName(FormatName(f)), f);
    std::string name = "x";
    name += FormatExtension(f);
    EXPECT_EQ(FormatFromPath(name), f);
  }
  EXPECT_EQ(FormatFromName("gif"), std::nullopt);
}

// Every writer's file reads back: PNG, TIFF and BMP to the same bytes, JPEG close, at full
// chroma resolution, and larger at a higher quality.
TEST(ImageFiles, EveryWriterReadsBack) {
  TBitmap image;
  TestSupport::MakeRandomImage(image, 37, 23, 5);
  for (ImageFormat f : {ImageFormat::Bmp, ImageFormat::Png, ImageFormat::Tiff}) {
    const std::vector<std::uint8_t> bytes = EncodeImage(image, f);
    EXPECT_EQ(SniffFormat(bytes.data(), bytes.size()), f);
    TBitmap back;
    LoadImageFromMemory(bytes.data(), bytes.size(), {1, 2, 3}, back);
    EXPECT_TRUE(TestSupport::SameImage(image, back)) << FormatName(f);
  }

  // A smooth picture with sharp colour edges every 4 pixels, which 4:2:0 would blur.
  TBitmap smooth;
  TestSupport::MakeImage(smooth, 64, 48, [](std::int32_t x, std::int32_t y) {
    const bool red = (x / 4 + y / 4) % 2 == 0;
    return Rgb{std::uint8_t(red ? 220 : 20), std::uint8_t(2 * y + 40),
               std::uint8_t(red ? 30 : 230)};
  });
  std::size_t lastSize = 0;
  for (int quality : {50, 92, 100}) {
    const std::vector<std::uint8_t> bytes = EncodeImage(smooth, ImageFormat::Jpeg, {quality});
    TBitmap back;
    LoadImageFromMemory(bytes.data(), bytes.size(), {}, back);
    ASSERT_EQ(back.Width(), 64);
    ASSERT_EQ(back.Height(), 48);
#ifdef _WIN32
    // Wine's JPEG encoder accepts the quality and subsampling options of the Windows Imaging
    // Component but applies neither, so under Wine the file only has to read back.
    (void)lastSize;
    continue;
#endif
    EXPECT_GT(bytes.size(), lastSize) << quality;
    lastSize = bytes.size();
    if (quality < 92) continue;
    int worst = 0;
    for (std::int32_t y = 0; y < 48; ++y)
      for (std::int32_t x = 0; x < 64; ++x) {
        const Rgb a = PixelAt(smooth, x, y), b = PixelAt(back, x, y);
        worst = std::max({worst, std::abs(a.R - b.R), std::abs(a.G - b.G), std::abs(a.B - b.B)});
      }
    EXPECT_LE(worst, quality == 100 ? 4 : 16) << quality;
  }
  EXPECT_EQ(ErrorOf([&] { EncodeImage(smooth, ImageFormat::Jpeg, {0}); }),
            "The JPEG quality must be from 1 to 100, not 0");
}

TEST(ImageFiles, SavesReplaceOnlyWhenComplete) {
  const TestSupport::ScopedTempDir temp;
  TBitmap image;
  TestSupport::MakeRandomImage(image, 9, 7, 3);
  for (ImageFormat f : {ImageFormat::Png, ImageFormat::Tiff, ImageFormat::Jpeg}) {
    const std::string path = Join(temp.Path(), "out" + FormatExtension(f));
    SaveImageFile(image, path, f);
    TBitmap back;
    LoadImageFile(path, {}, back);
    EXPECT_EQ(back.Width(), 9);
    // A save that cannot complete leaves the earlier file as it was.
    const std::vector<std::uint8_t> before = FileBytes(path);
    const std::string through = path + "/inside" + FormatExtension(f);
    EXPECT_EQ(ErrorOf([&] { SaveImageFile(image, through, f); }),
              "Cannot save \"" + through + "\": the file cannot be created");
    EXPECT_EQ(FileBytes(path), before);
  }
  EXPECT_EQ(TestSupport::Listing(temp.Path()),
            (std::vector<std::string>{"out.jpg", "out.png", "out.tif"}));
  TBitmap empty;
  EXPECT_EQ(ErrorOf([&] { SaveImageFile(empty, Join(temp.Path(), "e.png"), ImageFormat::Png); }),
            "Cannot save \"" + Join(temp.Path(), "e.png") +
                "\": The image is empty: 0 x 0 pixels cannot be saved");
}

// Each fixture cut short, or with its data overwritten, is refused with a message or decodes
// to some image; a refusal leaves the image it was loaded into unchanged.
TEST(ImageFiles, DamagedFilesAreRefusedAndTheImageKept) {
  std::vector<const Fixture*> all;
  for (const Fixture& f : kPngFiles) all.push_back(&f);
  for (const Fixture& f : kTiffFiles) all.push_back(&f);
  for (const Fixture& f : kJpegFiles) all.push_back(&f);
  int refused = 0;
  for (const Fixture* f : all) {
    const std::vector<std::uint8_t> whole = FileBytes(FormatsPath(f->name));
    ASSERT_GT(whole.size(), 64u) << f->name;
    std::vector<std::vector<std::uint8_t>> damaged = {
        std::vector<std::uint8_t>(whole.begin(), whole.begin() + 12),
        std::vector<std::uint8_t>(whole.begin(), whole.begin() + long(whole.size() / 2)),
    };
    std::vector<std::uint8_t> scribbled = whole;
    for (std::size_t i = 16; i < scribbled.size(); i += 7) scribbled[i] ^= 0x5A;
    damaged.push_back(scribbled);
    for (const auto& bytes : damaged) {
      TBitmap image;
      TestSupport::MakeRandomImage(image, 3, 2, 9);
      TBitmap before;
      before.Assign(image);
      const std::string message =
          ErrorOf([&] { LoadImageFromMemory(bytes.data(), bytes.size(), {}, image); });
      if (message.empty()) {
        EXPECT_GT(image.Width(), 0) << f->name;
        continue;
      }
      ++refused;
      EXPECT_TRUE(TestSupport::SameImage(image, before)) << f->name << ": " << message;
    }
  }
  // At least every file cut to 12 bytes is refused.
  EXPECT_GE(refused, int(all.size()));
}

// Inputs that once made a reader fail under its fuzz target: each is refused with a message,
// leaving the image as it was, or gives an image that a lossless writer keeps unchanged.
TEST(ImageFiles, FuzzRegressionsAreRefusedOrLoadSanely) {
  const std::string dir = TestSupport::SourcePath("tests/data/fuzz-regressions");
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(TestSupport::PathOf(dir))) {
    const std::string name = entry.path().filename().string();
    const auto format = FormatFromPath(name);
    if (!format || *format == ImageFormat::Bmp) continue;
    ++seen;
    const std::vector<std::uint8_t> bytes = FileBytes(Join(dir, name));
    TBitmap image;
    TestSupport::MakeRandomImage(image, 2, 2, 3);
    TBitmap before;
    before.Assign(image);
    const std::string message =
        ErrorOf([&] { LoadImageFromMemory(bytes.data(), bytes.size(), {}, image); });
    if (!message.empty()) {
      EXPECT_TRUE(TestSupport::SameImage(image, before)) << name << ": " << message;
      continue;
    }
    const std::vector<std::uint8_t> png = EncodeImage(image, ImageFormat::Png);
    TBitmap back;
    LoadImageFromMemory(png.data(), png.size(), {}, back);
    EXPECT_TRUE(TestSupport::SameImage(image, back)) << name;
  }
  EXPECT_GE(seen, 1) << "the regression files are missing";
#ifndef _WIN32
  // The file that claims 65535 samples per pixel is refused for its strip, before the strip
  // is allocated.
  TBitmap image;
  const std::vector<std::uint8_t> bytes = FileBytes(Join(dir, "tiff-65535-samples-per-pixel.tif"));
  EXPECT_EQ(ErrorOf([&] { LoadImageFromMemory(bytes.data(), bytes.size(), {}, image); }),
            "Invalid TIFF: a strip is larger than the image");
#endif
}

namespace {

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

void PutBig32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back(std::uint8_t(v >> (8 * i)));
}

void PngChunk(std::vector<std::uint8_t>& out, const char* kind,
              const std::vector<std::uint8_t>& body) {
  PutBig32(out, std::uint32_t(body.size()));
  const std::size_t start = out.size();
  out.insert(out.end(), kind, kind + 4);
  out.insert(out.end(), body.begin(), body.end());
  PutBig32(out, Crc32(out.data() + start, out.size() - start));
}

// A PNG that claims width x height of 8-bit RGB, with a few bytes of image data; with
// `chunkFirst`, a private ancillary chunk comes before the header.
std::vector<std::uint8_t> ClaimingPng(std::uint32_t width, std::uint32_t height,
                                      bool chunkFirst = false) {
  std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (chunkFirst) PngChunk(out, "zzZz", {1, 2, 3});
  std::vector<std::uint8_t> header;
  PutBig32(header, width);
  PutBig32(header, height);
  header.insert(header.end(), {8, 2, 0, 0, 0});
  PngChunk(out, "IHDR", header);
  PngChunk(out, "IDAT", {0x78, 0x9C, 0x63, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01});
  PngChunk(out, "IEND", {});
  return out;
}

void PutLittle(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}

// A little-endian TIFF of width x height 8-bit grey in strips of `rowsPerStrip` rows, whose
// strip position arrays lie past the end of its 100-odd bytes.
std::vector<std::uint8_t> ClaimingTiff(std::uint32_t width, std::uint32_t height,
                                       std::uint32_t rowsPerStrip, std::uint16_t compression) {
  const std::uint32_t strips = (height + rowsPerStrip - 1) / rowsPerStrip;
  std::vector<std::uint8_t> out = {'I', 'I', 42, 0};
  PutLittle(out, 8, 4);
  const struct {
    std::uint16_t tag, type;
    std::uint32_t count, value;
  } entries[] = {
      {256, 4, 1, width},
      {257, 4, 1, height},
      {258, 3, 1, 8},
      {259, 3, 1, compression},
      {262, 3, 1, 1},
      {273, 4, strips, strips > 1 ? 0x10000000u : 200u},
      {277, 3, 1, 1},
      {278, 4, 1, rowsPerStrip},
      {279, 4, strips, strips > 1 ? 0x20000000u : 16u},
  };
  PutLittle(out, std::size(entries), 2);
  for (const auto& e : entries) {
    PutLittle(out, e.tag, 2);
    PutLittle(out, e.type, 2);
    PutLittle(out, e.count, 4);
    PutLittle(out, e.value, 4);
  }
  PutLittle(out, 0, 4);
  out.resize(216, 0);
  return out;
}

// The same as a BigTIFF file (64-bit positions and counts), big-endian.
std::vector<std::uint8_t> ClaimingBigTiff(std::uint32_t width, std::uint32_t height,
                                          std::uint32_t rowsPerStrip, std::uint16_t compression) {
  const std::uint32_t strips = (height + rowsPerStrip - 1) / rowsPerStrip;
  auto put = [](std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(std::uint8_t(v >> (8 * i)));
  };
  std::vector<std::uint8_t> out = {'M', 'M', 0, 43, 0, 8, 0, 0};
  put(out, 16, 8);
  const struct {
    std::uint16_t tag, type;
    std::uint64_t count, value;
  } entries[] = {
      {256, 16, 1, width},
      {257, 4, 1, height},
      {258, 3, 1, 8},
      {259, 3, 1, compression},
      {262, 3, 1, 1},
      {273, 16, strips, strips > 1 ? 0x10000000u : 300u},
      {277, 3, 1, 1},
      {278, 4, 1, rowsPerStrip},
      {279, 16, strips, strips > 1 ? 0x20000000u : 16u},
  };
  put(out, std::size(entries), 8);
  for (const auto& e : entries) {
    put(out, e.tag, 2);
    put(out, e.type, 2);
    put(out, e.count, 8);
    // A value shorter than the field is held at its start.
    const int bytes = e.type == 3 ? 2 : e.type == 4 ? 4 : 8;
    put(out, e.value, bytes);
    out.resize(out.size() + std::size_t(8 - bytes), 0);
  }
  put(out, 0, 8);
  out.resize(320, 0);
  return out;
}

// A baseline JPEG header that claims width x height, with no scan.
std::vector<std::uint8_t> ClaimingJpeg(std::uint16_t width, std::uint16_t height) {
  return {0xFF,
          0xD8,
          0xFF,
          0xC0,
          0,
          11,
          8,
          std::uint8_t(height >> 8),
          std::uint8_t(height),
          std::uint8_t(width >> 8),
          std::uint8_t(width),
          1,
          1,
          0x11,
          0,
          0xFF,
          0xD9};
}

// A progressive JPEG header of three full-resolution components that claims width x height,
// with its first scan's header and no data. libjpeg holds a progressive image's coefficients
// whole: 6 bytes per pixel here.
[[maybe_unused]] std::vector<std::uint8_t> ClaimingProgressiveJpeg(std::uint16_t width,
                                                                   std::uint16_t height) {
  std::vector<std::uint8_t> out = {0xFF, 0xD8, 0xFF, 0xDB, 0, 67, 0};
  out.resize(out.size() + 64, 1);  // quantisation table 0, all ones
  const std::uint8_t frame[] = {0xFF,
                                0xC2,
                                0,
                                17,
                                8,
                                std::uint8_t(height >> 8),
                                std::uint8_t(height),
                                std::uint8_t(width >> 8),
                                std::uint8_t(width),
                                3,
                                1,
                                0x11,
                                0,
                                2,
                                0x11,
                                0,
                                3,
                                0x11,
                                0};
  const std::uint8_t scan[] = {0xFF, 0xDA, 0, 12, 3, 1, 0, 2, 0, 3, 0, 0, 0, 0, 0xFF, 0xD9};
  out.insert(out.end(), std::begin(frame), std::end(frame));
  out.insert(out.end(), std::begin(scan), std::end(scan));
  return out;
}

struct HostileFile {
  const char* what;
  std::vector<std::uint8_t> bytes;
  const char* error;
};

std::vector<HostileFile> HostileFiles() {
  return {
      {"PNG of 100000 x 100000 pixels", ClaimingPng(100000, 100000),
       "The image is too large: 100000 x 100000 pixels"},
      {"PNG of 20000 x 20000 pixels in 70 bytes", ClaimingPng(20000, 20000),
       "The file is truncated"},
      {"PNG of 0 x 5 pixels", ClaimingPng(0, 5), "Invalid PNG: Invalid IHDR data"},
      // A header after another chunk, whose rows (180 MB) libpng would allocate and clear.
      {"PNG of 60000000 x 1 pixels after another chunk", ClaimingPng(60000000, 1, true),
       "The file is truncated"},
      {"JPEG of 65000 x 65000 pixels", ClaimingJpeg(65000, 65000),
       "The image is too large: 65000 x 65000 pixels"},
#ifndef _WIN32
      // Within the layer's size limit (3.7 GB of 24-bit pixels), but its coefficients (7.4 GB)
      // are more than libjpeg may hold: refused when the decoder starts, before the image is
      // made. JPEG has no least-size bound to refuse it earlier: progressive and arithmetic
      // coding can code many blocks in a bit, and a cut file keeps what it holds.
      {"progressive JPEG of 35000 x 35000 pixels", ClaimingProgressiveJpeg(35000, 35000),
       "Not enough memory to decode the JPEG image of 35000 x 35000 pixels"},
#endif
      {"TIFF of 100000 x 100000 pixels", ClaimingTiff(100000, 100000, 1, 1),
       "The image is too large: 100000 x 100000 pixels"},
      {"TIFF of 1 x 200000000 pixels in 200000000 strips", ClaimingTiff(1, 200000000, 1, 1),
       "The file is truncated"},
      {"TIFF of 20000 x 20000 pixels uncompressed in 216 bytes",
       ClaimingTiff(20000, 20000, 20000, 1), "The file is truncated"},
      {"TIFF of 20000 x 20000 pixels of Deflate in 216 bytes", ClaimingTiff(20000, 20000, 20000, 8),
       "The file is truncated"},
      {"TIFF of 20000 x 20000 pixels of LZW in 216 bytes", ClaimingTiff(20000, 20000, 20000, 5),
       "The file is truncated"},
      {"BigTIFF of 100000 x 100000 pixels", ClaimingBigTiff(100000, 100000, 1, 1),
       "The image is too large: 100000 x 100000 pixels"},
      {"BigTIFF of 1 x 200000000 pixels in 200000000 strips", ClaimingBigTiff(1, 200000000, 1, 1),
       "The file is truncated"},
      {"BigTIFF of 20000 x 20000 pixels of Deflate in 320 bytes",
       ClaimingBigTiff(20000, 20000, 20000, 8), "The file is truncated"},
  };
}

}  // namespace

// The least-size bound of each TIFF compression at its edge, for classic TIFF (216 bytes)
// and BigTIFF (320 bytes) of 8-bit grey 216 pixels wide in one strip: the most rows whose
// bytes, shrunk by the compression's largest ratio (1 for none, 64 for PackBits, 4552 for
// LZW, 1032 for Deflate), still fit pass; one row more is refused before any decoding.
TEST(ImageFiles, TiffLeastSizeBoundsAtTheirEdge) {
  const struct {
    std::uint16_t compression;
    std::uint64_t ratio;
  } cases[] = {{1, 1}, {32773, 64}, {5, 4552}, {8, 1032}};
  constexpr std::uint32_t width = 216;
  for (const auto& c : cases)
    for (const bool big : {false, true}) {
      SCOPED_TRACE(std::to_string(c.compression) + (big ? " BigTIFF" : " TIFF"));
      auto claim = [&](std::uint32_t rows) {
        return big ? ClaimingBigTiff(width, rows, rows, c.compression)
                   : ClaimingTiff(width, rows, rows, c.compression);
      };
      const std::uint64_t size = claim(1).size();
      // The most rows with floor(width * rows / ratio) <= size.
      const auto rows = std::uint32_t(((size + 1) * c.ratio - 1) / width);
      const auto edge = claim(rows), over = claim(rows + 1);
      EXPECT_EQ(ErrorOf([&] {
                  ImageFileDetail::CheckClaimedSize(ImageFormat::Tiff, edge.data(), edge.size());
                }),
                "");
      EXPECT_EQ(ErrorOf([&] {
                  ImageFileDetail::CheckClaimedSize(ImageFormat::Tiff, over.data(), over.size());
                }),
                "The file is truncated");
    }
}

TEST(ImageFiles, HostileFilesAreRefusedBeforeTheyCostMemory) {
  for (const HostileFile& h : HostileFiles()) {
    TBitmap image;
    TestSupport::MakeRandomImage(image, 2, 2, 1);
    TBitmap before;
    before.Assign(image);
    const std::string message =
        ErrorOf([&] { LoadImageFromMemory(h.bytes.data(), h.bytes.size(), {}, image); });
#ifdef _WIN32
    // What the library itself refuses, the Windows Imaging Component words its own way.
    const std::string library = "Invalid PNG: ";
    if (std::string(h.error).rfind(library, 0) == 0)
      EXPECT_EQ(message.substr(0, library.size()), library) << h.what << ": " << message;
    else
#endif
      EXPECT_EQ(message, h.error) << h.what;
    EXPECT_TRUE(TestSupport::SameImage(image, before)) << h.what;
  }
}

// The batch command loading each hostile file: status 1 with the message, nothing written,
// and a peak memory far below what the file claims (64 MiB above that of `--help`, as for
// BMP). A small PNG that really decodes to 75 MB shows that the measure sees a load's memory.
#ifndef _WIN32
using ImageFilesCommand = TestSupport::CliProcessTest;

TEST_F(ImageFilesCommand, HostileFilesKeepThePeakMemorySmall) {
  const long limitKiB = Run({"--help"}).peakRssKiB + 64 * 1024;
  const std::string output = Join(Dir(), "out.bmp");
  for (const HostileFile& h : HostileFiles()) {
    SCOPED_TRACE(h.what);
    const std::string input = Join(Dir(), h.bytes[0] == 0x89   ? "hostile.png"
                                          : h.bytes[0] == 0xFF ? "hostile.jpg"
                                                               : "hostile.tif");
    {
      std::ofstream out(TestSupport::PathOf(input), std::ios::binary);
      out.write(reinterpret_cast<const char*>(h.bytes.data()), std::streamsize(h.bytes.size()));
    }
    const TestSupport::ChildResult run = Run({input, output});
    ASSERT_TRUE(run.exited) << "ended by signal " << run.signal << "\n" << run.err;
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.err, "tarnutil-cli: " + input + ": " + h.error + "\n");
    EXPECT_FALSE(std::filesystem::exists(TestSupport::PathOf(output)));
    EXPECT_LT(run.peakRssKiB, limitKiB);
    std::printf("  peak %6ld KiB: %s\n", run.peakRssKiB, h.what);
  }

  // The control decodes for real: 13000 x 13000 grey pixels (507 MB) are far above the
  // limit, which includes whatever this test program held when it started the command (its
  // peak counts toward the command's; in a sanitizer build after many tests that can be some
  // hundred megabytes).
  constexpr std::int32_t side = 13000;
  TBitmap grey;
  grey.SetSize(side, side);
  grey.Canvas().Brush.Color = MakeColor(64, 64, 64);
  grey.Canvas().FillClipRect();
  const std::string control = Join(Dir(), "grey.png");
  SaveImageFile(grey, control, ImageFormat::Png);
  grey.SetSize(0, 0);
  const TestSupport::ChildResult run = Run({control, control + "/out.bmp"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_GT(run.peakRssKiB, limitKiB);
  std::printf("  peak %6ld KiB for a PNG of %d x %d pixels (%zu KiB) that decodes\n",
              run.peakRssKiB, side, side, std::size_t(FileBytes(control).size() / 1024));
}
#endif
