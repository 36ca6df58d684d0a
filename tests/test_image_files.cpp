// PNG, JPEG and TIFF files through the image-file layer: every fixture decodes to its
// reference (made by other tools) composited by the layer's rule, computed here independently;
// every writer's file reads back; damaged files are refused with a message and leave the image
// as it was (files made to hurt the readers are in test_hostile_files.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "Background.h"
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

// A TIFF file's orientation tag turns its pixels on reading as an EXIF orientation turns a
// photo's, on the direct path and on libtiff's own conversion (CMYK; separate planes), which
// must not turn them a second time. Each fixture's tag (274, 1 as written) is set in place.
TEST(ImageFiles, TiffOrientationTurnsThePixelsOnce) {
  std::vector<const char*> names = {"tiff-rgb8-none.tif", "tiff-cmyk8.tif"};
#ifndef _WIN32
  names.push_back("tiff-rgb8-separate.tif");  // Wine's decoder reads no separate planes
#endif
  for (const char* name : names) {
    const std::vector<std::uint8_t> file = FileBytes(FormatsPath(name));
    ASSERT_GT(file.size(), 8u) << name;
    // The first directory's entry for tag 274 (SHORT, one value, little-endian files).
    const std::size_t directory =
        std::size_t(file[4] | file[5] << 8 | file[6] << 16 | file[7] << 24);
    std::size_t entry = 0;
    for (std::size_t i = 0, n = std::size_t(file[directory] | file[directory + 1] << 8); i < n; ++i)
      if ((file[directory + 2 + 12 * i] | file[directory + 3 + 12 * i] << 8) == 274)
        entry = directory + 2 + 12 * i;
    ASSERT_NE(entry, 0u) << name;
    TBitmap stored;
    LoadImageFromMemory(file.data(), file.size(), {}, stored);
    for (int orientation = 1; orientation <= 8; ++orientation) {
      SCOPED_TRACE(std::string(name) + " orientation " + std::to_string(orientation));
      std::vector<std::uint8_t> turned = file;
      turned[entry + 8] = std::uint8_t(orientation);
      TBitmap image;
      LoadImageFromMemory(turned.data(), turned.size(), {}, image);
      TBitmap expected;
      expected.Assign(stored);
      ApplyExifOrientation(orientation, expected);
      EXPECT_TRUE(TestSupport::SameImage(image, expected));
      if (orientation != 6) continue;
      // Turned a quarter clockwise: the stored first column, bottom up, is the first row.
      ASSERT_EQ(image.Width(), stored.Height());
      ASSERT_EQ(image.Height(), stored.Width());
      const std::size_t bytes = stored.PixelBytes();
      for (std::int32_t x = 0; x < image.Width(); ++x)
        EXPECT_EQ(std::memcmp(image.ScanLine(0) + x * bytes,
                              stored.ScanLine(stored.Height() - 1 - x), bytes),
                  0);
    }
  }
}

// The whole-image reads keep what each lossless file holds: its layout (grey below 8 bits as
// 8-bit grey, palettes as RGB or RGBA, a transparent colour as alpha, associated alpha made
// straight) and every sample as its reference has it, at the file's own depth.
TEST(ImageFiles, WholeImagesKeepTheFilesLayoutAndSamples) {
  const struct {
    const char* name;
    TLayout layout;
  } cases[] = {
      {"grey1.png", LayoutG8},
      {"grey4-interlaced.png", LayoutG8},
      {"grey8.png", LayoutG8},
      {"grey16.png", LayoutG16},
      {"grey4-trns.png", LayoutGA8},
      {"grey16-trns.png", LayoutGA16},
      {"rgb8.png", LayoutRGB8},
      {"rgb16-interlaced.png", LayoutRGB16},
      {"rgb8-trns.png", LayoutRGBA8},
      {"greyalpha8.png", LayoutGA8},
      {"greyalpha16.png", LayoutGA16},
      {"rgba8-interlaced.png", LayoutRGBA8},
      {"rgba16.png", LayoutRGBA16},
      {"palette4-interlaced.png", LayoutRGB8},
      {"palette8-trns.png", LayoutRGBA8},
      {"palette1-trns.png", LayoutRGBA8},
      {"tiff-rgb8-none.tif", LayoutRGB8},
      {"tiff-rgb16-lzw.tif", LayoutRGB16},
      {"tiff-grey8-deflate.tif", LayoutG8},
      {"tiff-grey16-packbits.tif", LayoutG16},
      {"tiff-palette8-lzw.tif", LayoutRGB8},
      {"tiff-bilevel-g4.tif", LayoutG8},
      {"tiff-rgba8-deflate.tif", LayoutRGBA8},
      {"tiff-rgba16-associated.tif", LayoutRGBA16},
      {"tiff-rgb16-tiles-lzw.tif", LayoutRGB16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TBitmap image;
    ImageFormat format = ImageFormat::Bmp;
    ASSERT_EQ(ErrorOf([&] { LoadImageFile(FormatsPath(c.name), image, &format); }), "");
    EXPECT_EQ(format, SniffFormat(FileBytes(FormatsPath(c.name)).data(), 8));
    ASSERT_EQ(LayoutText(image.Layout()), LayoutText(c.layout));
    const Pnm colour = ReadPnm(FormatsPath(Stem(c.name) + ".ppm"));
    const std::string alphaPath = FormatsPath(Stem(c.name) + ".alpha.pgm");
    const Pnm alpha = c.layout.HasAlpha() ? ReadPnm(alphaPath) : Pnm{};
    ASSERT_EQ(colour.maxval, c.layout.MaxSample());
    ASSERT_EQ(image.Width(), colour.width);
    ASSERT_EQ(image.Height(), colour.height);
    int wrong = 0;
    for (std::int32_t y = 0; y < image.Height(); ++y)
      for (std::int32_t x = 0; x < image.Width(); ++x) {
        const std::uint8_t* p = image.ScanLine(y) + std::size_t(x) * image.PixelBytes();
        auto sample = [&](int i) -> std::uint32_t {
          if (c.layout.Bits == 8) return p[i];
          std::uint16_t v;
          std::memcpy(&v, p + 2 * i, 2);
          return v;
        };
        std::vector<std::uint32_t> want;
        if (c.layout.IsGrey())
          want = {colour.At(x, y, 0)};
        else
          want = {colour.At(x, y, 2), colour.At(x, y, 1), colour.At(x, y, 0)};
        if (c.layout.HasAlpha()) want.push_back(alpha.At(x, y, 0));
        for (int i = 0; i < int(want.size()); ++i) {
          // The associated-alpha reference rounds its own division: 1 either side.
          const int tolerance = Stem(c.name).ends_with("associated") ? 1 : 0;
          if (std::abs(int(sample(i)) - int(want[std::size_t(i)])) > tolerance && wrong++ < 5)
            ADD_FAILURE() << "at " << x << "," << y << " sample " << i << ": " << sample(i)
                          << ", expected " << want[std::size_t(i)];
        }
      }
  }
}

// What a file's header says the layer reads it into is what it reads: the layout another
// platform's codec is converted to.
TEST(ImageFiles, HeadersTellTheLayoutRead) {
  std::vector<Fixture> files(std::begin(kPngFiles), std::end(kPngFiles));
  files.insert(files.end(), std::begin(kTiffFiles), std::end(kTiffFiles));
  files.insert(files.end(), std::begin(kJpegFiles), std::end(kJpegFiles));
  for (const Fixture& f : files) {
    SCOPED_TRACE(f.name);
    const std::vector<std::uint8_t> bytes = FileBytes(FormatsPath(f.name));
    const ImageFormat format = SniffFormat(bytes.data(), bytes.size());
    const std::optional<TLayout> told =
        ImageFileDetail::FileLayout(format, bytes.data(), bytes.size());
    TBitmap image;
    LoadImageFromMemory(bytes.data(), bytes.size(), image);
    // BigTIFF directories are not read for it.
    if (std::string(f.name).starts_with("bigtiff")) continue;
    ASSERT_TRUE(told.has_value());
    EXPECT_EQ(LayoutText(*told), LayoutText(image.Layout()));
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

// The older reads make 8-bit RGB by one rounding: 16 bits to 8 at the values either side of a
// half, and alpha at its ends, each one pixel of a PNG file the layer writes.
TEST(ImageFiles, SampleConversionRoundsOnceHalfUp) {
  const struct {
    std::vector<std::uint16_t> samples;  // in the layout's order: grey (+ alpha), or B, G, R (, A)
    TLayout layout;
    BackgroundColour background;
    std::uint8_t b, g, r;
  } cases[] = {
      // 33024 / 257 = 128.498..., 33025 / 257 = 128.502...
      {{33024}, LayoutG16, {}, 128, 128, 128},
      {{33025}, LayoutG16, {}, 129, 129, 129},
      {{0}, LayoutG16, {}, 0, 0, 0},
      {{65535}, LayoutG16, {}, 255, 255, 255},
      // RGB 16 of 257, 514 and 65535 - 128 (which is 254.50...).
      {{65407, 514, 257}, LayoutRGB16, {}, 255, 2, 1},
      // 8-bit RGBA: clear takes the background, opaque the colour, half mixes them:
      // (10 * 128 + 250 * 127) / 255 = 129.5... -> 130.
      {{3, 2, 1, 0}, LayoutRGBA8, {9, 8, 7}, 7, 8, 9},
      {{3, 2, 1, 255}, LayoutRGBA8, {9, 8, 7}, 3, 2, 1},
      {{10, 10, 10, 128}, LayoutRGBA8, {250, 250, 250}, 130, 130, 130},
      // Grey + alpha 16, alpha 1: the background, nearly; colour 65535 lifts it by 255 / 65535.
      {{65535, 1}, LayoutGA16, {0, 0, 0}, 0, 0, 0},
      // Grey + alpha over a colour: each channel over its own background value.
      {{200, 0}, LayoutGA8, {10, 20, 30}, 30, 20, 10},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE("case " + std::to_string(i++));
    TBitmap pixel;
    pixel.SetLayout(c.layout);
    pixel.SetSize(1, 1);
    for (std::size_t k = 0; k < c.samples.size(); ++k) {
      if (c.layout.Bits == 16)
        std::memcpy(pixel.ScanLine(0) + 2 * k, &c.samples[k], 2);
      else
        pixel.ScanLine(0)[k] = std::uint8_t(c.samples[k]);
    }
    const std::vector<std::uint8_t> png = EncodeImage(pixel, ImageFormat::Png);
    TBitmap out;
    bool usesBackground = false;
    LoadImageFromMemory(png.data(), png.size(), c.background, out, &usesBackground);
    ASSERT_EQ(out.Layout(), LayoutRGB8);
    // The background counts as used exactly when alpha is below full.
    const bool opaque = !c.layout.HasAlpha() || c.samples.back() == c.layout.MaxSample();
    EXPECT_EQ(usesBackground, !opaque);
    EXPECT_EQ(int(out.ScanLine(0)[0]), c.b);
    EXPECT_EQ(int(out.ScanLine(0)[1]), c.g);
    EXPECT_EQ(int(out.ScanLine(0)[2]), c.r);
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
    ImageSaveOptions options;
    options.JpegQuality = quality;
    const std::vector<std::uint8_t> bytes = EncodeImage(smooth, ImageFormat::Jpeg, options);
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
  ImageSaveOptions noQuality;
  noQuality.JpegQuality = 0;
  EXPECT_EQ(ErrorOf([&] { EncodeImage(smooth, ImageFormat::Jpeg, noQuality); }),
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

// Files of every format are opened the same way, once: a missing file and a folder are named,
// and a file larger than any image of its format the layer reads is refused before it is read
// (on Linux a sparse file, which takes no disk space). Saving over a folder is refused too.
TEST(ImageFiles, OpeningNamesMissingFilesFoldersAndFilesTooLarge) {
  const TestSupport::ScopedTempDir temp;
  TBitmap image, before;
  TestSupport::MakeRandomImage(image, 2, 2, 4);
  before.Assign(image);
  const std::string missing = Join(temp.Path(), "absent.png");
  EXPECT_EQ(ErrorOf([&] { LoadImageFile(missing, {}, image); }), "Cannot open \"" + missing + "\"");
  EXPECT_EQ(ErrorOf([&] { LoadImageFile(temp.Path(), {}, image); }),
            "Cannot open \"" + temp.Path() + "\": it is a folder");
  const std::string folder = Join(temp.Path(), "folder.png");
  std::filesystem::create_directory(TestSupport::PathOf(folder));
  EXPECT_EQ(ErrorOf([&] { SaveImageFile(image, folder, ImageFormat::Png); }),
            "Cannot save \"" + folder + "\": it is a folder");
#ifndef _WIN32
  const struct {
    std::vector<std::uint8_t> start;
    const char* error;
  } large[] = {
      {{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'},
       "The file is too large to be a supported image"},
      {{'B', 'M'}, "The file is too large to be a supported BMP image"},
  };
  const std::string huge = Join(temp.Path(), "huge");
  for (const auto& c : large) {
    {
      std::ofstream out(TestSupport::PathOf(huge), std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(c.start.data()), std::streamsize(c.start.size()));
    }
    std::filesystem::resize_file(TestSupport::PathOf(huge), MaxImageBytes * 2 + 1);
    EXPECT_EQ(ErrorOf([&] { LoadImageFile(huge, {}, image); }), c.error);
  }
  // The bitmap's own reader takes every file for BMP.
  EXPECT_EQ(ErrorOf([&] { image.LoadFromFile(huge); }),
            "The file is too large to be a supported BMP image");
#endif
  EXPECT_TRUE(TestSupport::SameImage(image, before));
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
