// Images of every layout through the image-file layer: what each format writes of each layout
// and depth, what it reads back, and the files made here field by field that take the readers'
// rarer paths (TIFF palettes and associated alpha, BMP alpha masks).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Background.h"
#include "ImageFile.h"
#include "LayoutConvert.h"
#include "TestSupport.h"

using namespace TarnUtils;
using TestSupport::BmpSpec;
using TestSupport::BuildBmp;
using TestSupport::ErrorOf;
using TestSupport::Put32;

namespace {

const TLayout kLayouts[] = {LayoutG8,  LayoutGA8,  LayoutRGB8,  LayoutRGBA8,
                            LayoutG16, LayoutGA16, LayoutRGB16, LayoutRGBA16};

std::uint32_t Sample(const TBitmap& image, std::int32_t x, std::int32_t y, int i) {
  const std::uint8_t* p = image.ScanLine(y) + std::size_t(x) * image.PixelBytes();
  if (image.Layout().Bits == 8) return p[i];
  std::uint16_t v;
  std::memcpy(&v, p + 2 * i, 2);
  return v;
}

void SetSample(TBitmap& image, std::int32_t x, std::int32_t y, int i, std::uint32_t v) {
  std::uint8_t* p = image.ScanLine(y) + std::size_t(x) * image.PixelBytes();
  if (image.Layout().Bits == 8) {
    p[i] = std::uint8_t(v);
  } else {
    const std::uint16_t w = std::uint16_t(v);
    std::memcpy(p + 2 * i, &w, 2);
  }
}

// An image of `layout` whose samples run through the whole range, each sample different from
// its neighbours (so that a swapped channel or byte shows), alpha included.
void MakeLayoutImage(TBitmap& image, const TLayout& layout, std::int32_t width,
                     std::int32_t height) {
  image.SetLayout(layout);
  image.SetSize(width, height);
  std::uint32_t state = 12345;
  for (std::int32_t y = 0; y < height; ++y)
    for (std::int32_t x = 0; x < width; ++x)
      for (int i = 0; i < layout.Channels; ++i) {
        state = state * 1103515245u + 12345u;
        SetSample(image, x, y, i, (state >> 8) % (layout.MaxSample() + 1));
      }
  // The ends of the range somewhere.
  for (int i = 0; i < layout.Channels; ++i) {
    SetSample(image, 0, 0, i, 0);
    SetSample(image, 1, 0, i, layout.MaxSample());
  }
}

// Every sample of both images is the same, and so is their layout.
void ExpectSameSamples(const TBitmap& a, const TBitmap& b) {
  ASSERT_EQ(LayoutText(a.Layout()), LayoutText(b.Layout()));
  ASSERT_EQ(a.Width(), b.Width());
  ASSERT_EQ(a.Height(), b.Height());
  for (std::int32_t y = 0; y < a.Height(); ++y)
    ASSERT_EQ(std::memcmp(a.ScanLine(y), b.ScanLine(y), std::size_t(a.Width()) * a.PixelBytes()), 0)
        << "row " << y;
}

// A little-endian, uncompressed TIFF file of one strip, described field by field.
struct TiffSpec {
  std::uint32_t width = 2, height = 1;
  std::vector<std::uint16_t> bits = {8};  // one per sample
  std::uint16_t photometric = 2;          // 1 grey, 2 RGB, 3 palette
  std::vector<std::uint16_t> colourMap;   // red entries, then green, then blue
  std::vector<std::uint16_t> extraSamples;
  std::vector<std::uint8_t> pixels;
};

std::vector<std::uint8_t> BuildTiff(const TiffSpec& spec) {
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count;
    std::vector<std::uint8_t> data;
  };
  auto shorts = [](std::uint16_t tag, const std::vector<std::uint16_t>& values) {
    Entry e{tag, 3, std::uint32_t(values.size()), {}};
    for (std::uint16_t v : values)
      e.data.insert(e.data.end(), {std::uint8_t(v), std::uint8_t(v >> 8)});
    return e;
  };
  auto longValue = [](std::uint16_t tag, std::uint32_t v) {
    return Entry{
        tag,
        4,
        1,
        {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)}};
  };
  std::vector<Entry> entries = {
      longValue(256, spec.width),
      longValue(257, spec.height),
      shorts(258, spec.bits),
      shorts(259, {1}),
      shorts(262, {spec.photometric}),
      longValue(273, 0),  // the strip's place, filled in below
      shorts(277, {std::uint16_t(spec.bits.size())}),
      longValue(278, spec.height),
      longValue(279, std::uint32_t(spec.pixels.size())),
  };
  if (!spec.colourMap.empty()) entries.push_back(shorts(320, spec.colourMap));
  if (!spec.extraSamples.empty()) entries.push_back(shorts(338, spec.extraSamples));
  // Header, directory, then the values too long for their entries, then the pixels.
  std::vector<std::uint8_t> out = {'I', 'I', 42, 0, 8, 0, 0, 0};
  const std::size_t directoryBytes = 2 + 12 * entries.size() + 4;
  std::vector<std::uint8_t> outside;
  std::vector<std::uint8_t> directory(directoryBytes, 0);
  directory[0] = std::uint8_t(entries.size());
  std::size_t stripEntry = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::uint8_t* e = directory.data() + 2 + 12 * i;
    const Entry& entry = entries[i];
    e[0] = std::uint8_t(entry.tag), e[1] = std::uint8_t(entry.tag >> 8);
    e[2] = std::uint8_t(entry.type);
    std::memcpy(e + 4, &entry.count, 4);
    if (entry.tag == 273) stripEntry = 2 + 12 * i + 8;
    if (entry.data.size() <= 4) {
      std::memcpy(e + 8, entry.data.data(), entry.data.size());
    } else {
      const std::uint32_t at = std::uint32_t(8 + directoryBytes + outside.size());
      std::memcpy(e + 8, &at, 4);
      outside.insert(outside.end(), entry.data.begin(), entry.data.end());
      if (outside.size() % 2) outside.push_back(0);
    }
  }
  const std::uint32_t pixelsAt = std::uint32_t(8 + directoryBytes + outside.size());
  std::memcpy(directory.data() + stripEntry, &pixelsAt, 4);
  out.insert(out.end(), directory.begin(), directory.end());
  out.insert(out.end(), outside.begin(), outside.end());
  out.insert(out.end(), spec.pixels.begin(), spec.pixels.end());
  return out;
}

void LoadWhole(const std::vector<std::uint8_t>& bytes, TBitmap& image) {
  LoadImageFromMemory(bytes.data(), bytes.size(), image);
}

// (a c + (255 - a) b) / 255 rounded half up: alpha laid over the background at 8 bits.
int Over(int c, int a, int b) {
  return (2 * (a * c + (255 - a) * b) + 255) / 510;
}

}  // namespace

// Every layout at both depths goes through PNG and TIFF and comes back sample for sample, in
// memory and through a file.
TEST(ImageFileLayouts, PngAndTiffKeepEveryLayoutAndDepth) {
  const TestSupport::ScopedTempDir temp;
  const std::string dir = temp.Path();
  for (const TLayout& layout : kLayouts)
    for (ImageFormat format : {ImageFormat::Png, ImageFormat::Tiff}) {
      SCOPED_TRACE(LayoutText(layout) + " " + FormatName(format));
      TBitmap image, want;
      MakeLayoutImage(image, layout, 7, 3);
      const TLayout saved = SavedLayout(layout, format, {});
#ifdef _WIN32
      // The Windows Imaging Component writes grey + alpha as RGBA, without loss.
      EXPECT_EQ(saved, (layout.Channels == 2 ? TLayout{4, layout.Bits} : layout));
#else
      EXPECT_EQ(saved, layout);
#endif
      const std::vector<std::uint8_t> bytes = EncodeImage(image, format);
      TBitmap loaded;
      LoadWhole(bytes, loaded);
#ifdef _WIN32
      // An encoder without 16-bit grey (Wine's TIFF) is given 16-bit RGB, R = G = B.
      if (layout == LayoutG16 && loaded.Layout() == LayoutRGB16) {
        ConvertLayout(image, want, LayoutRGB16);
      } else {
        ConvertLayout(image, want, saved);
      }
#else
      ConvertLayout(image, want, saved);
#endif
      ExpectSameSamples(want, loaded);

      const std::string path = TestSupport::Join(dir, "image" + FormatExtension(format));
      SaveImageFile(image, path, format);
      TBitmap back;
      ImageFormat read = ImageFormat::Bmp;
      LoadImageFile(path, back, &read);
      EXPECT_EQ(read, format);
      ExpectSameSamples(want, back);
    }
}

// What each format holds of each layout, and the sentence a changed layout gives.
TEST(ImageFileLayouts, SavedLayoutsAndWhatTheySay) {
  ImageSaveOptions grey, colour, depth8;
  grey.Background = {90, 90, 90};
  colour.Background = {200, 100, 50};
  depth8.MaxBits = 8;
  const struct {
    TLayout from;
    ImageFormat format;
    const ImageSaveOptions& options;
    TLayout saved;
  } cases[] = {
      {LayoutRGBA16, ImageFormat::Jpeg, grey, LayoutRGB8},
      {LayoutGA16, ImageFormat::Jpeg, grey, LayoutG8},
      {LayoutGA8, ImageFormat::Jpeg, colour, LayoutRGB8},
      {LayoutG16, ImageFormat::Jpeg, colour, LayoutG8},
      {LayoutG8, ImageFormat::Bmp, grey, LayoutRGB8},
      {LayoutGA8, ImageFormat::Bmp, grey, LayoutRGB8},
      {LayoutRGBA16, ImageFormat::Bmp, colour, LayoutRGB8},
      {LayoutRGBA16, ImageFormat::Png, depth8, LayoutRGBA8},
#ifdef _WIN32
      {LayoutGA16, ImageFormat::Tiff, depth8, LayoutRGBA8},  // no grey + alpha in the component
#else
      {LayoutGA16, ImageFormat::Tiff, depth8, LayoutGA8},
#endif
      {LayoutRGB8, ImageFormat::Png, depth8, LayoutRGB8},
#ifdef _WIN32
      {LayoutGA8, ImageFormat::Png, colour, LayoutRGBA8},  // no grey + alpha in the component
#else
      {LayoutGA8, ImageFormat::Png, colour, LayoutGA8},
#endif
  };
  for (const auto& c : cases)
    EXPECT_EQ(LayoutText(SavedLayout(c.from, c.format, c.options)), LayoutText(c.saved))
        << LayoutText(c.from) << " as " << FormatName(c.format);

  EXPECT_EQ(LayoutChangeText(LayoutRGBA8, LayoutRGB8, ImageFormat::Jpeg),
            "JPEG holds no alpha: transparent parts were laid over the background colour");
  EXPECT_EQ(LayoutChangeText(LayoutRGB16, LayoutRGB8, ImageFormat::Jpeg),
            "JPEG holds 8 bits per sample: 16-bit samples were rounded to 8");
  EXPECT_EQ(LayoutChangeText(LayoutRGBA16, LayoutRGB8, ImageFormat::Bmp),
            "BMP holds no alpha: transparent parts were laid over the background colour; BMP "
            "holds 8 bits per sample: 16-bit samples were rounded to 8");
  EXPECT_EQ(LayoutChangeText(LayoutRGB16, LayoutRGB8, ImageFormat::Png),
            "16-bit samples were rounded to 8 bits, as asked");
  EXPECT_EQ(LayoutChangeText(LayoutG8, LayoutRGB8, ImageFormat::Bmp),
            "BMP holds no grey: grey was written as RGB");
  EXPECT_EQ(LayoutChangeText(LayoutGA8, LayoutRGB8, ImageFormat::Jpeg),
            "JPEG holds no alpha: transparent parts were laid over the background colour; grey "
            "laid over a background colour that is not grey became RGB");
  for (const TLayout& layout : kLayouts)
    EXPECT_EQ(LayoutChangeText(layout, layout, ImageFormat::Png), "");
}

// Alpha laid over the save's background where the format holds none: one pixel against the
// formula, exactly in BMP, within JPEG's loss in JPEG; grey + alpha over a grey background
// stays grey in JPEG, over a colour it becomes RGB.
TEST(ImageFileLayouts, AlphaIsLaidOverTheBackgroundWhereTheFormatHoldsNone) {
  const std::uint32_t bgra[4] = {10, 20, 30, 100};
  TBitmap image;
  image.SetLayout(LayoutRGBA8);
  image.SetSize(16, 16);
  for (std::int32_t y = 0; y < 16; ++y)
    for (std::int32_t x = 0; x < 16; ++x)
      for (int i = 0; i < 4; ++i) SetSample(image, x, y, i, bgra[i]);
  ImageSaveOptions options;
  options.Background = {200, 100, 50};
  const int want[3] = {Over(10, 100, 50), Over(20, 100, 100), Over(30, 100, 200)};  // B, G, R
  EXPECT_EQ(want[0], 34);  // (100 * 10 + 155 * 50) / 255 = 34.3
  for (ImageFormat format : {ImageFormat::Bmp, ImageFormat::Jpeg}) {
    SCOPED_TRACE(FormatName(format));
    TBitmap back;
    LoadWhole(EncodeImage(image, format, options), back);
    ASSERT_EQ(back.Layout(), LayoutRGB8);
    for (int i = 0; i < 3; ++i)
      EXPECT_NEAR(int(Sample(back, 5, 5, i)), want[i], format == ImageFormat::Bmp ? 0 : 1) << i;
  }

  TBitmap greyAlpha;
  greyAlpha.SetLayout(LayoutGA8);
  greyAlpha.SetSize(8, 8);
  for (std::int32_t y = 0; y < 8; ++y)
    for (std::int32_t x = 0; x < 8; ++x) {
      SetSample(greyAlpha, x, y, 0, 40);
      SetSample(greyAlpha, x, y, 1, 128);
    }
  ImageSaveOptions grey;
  grey.Background = {90, 90, 90};
  TBitmap onGrey;
  LoadWhole(EncodeImage(greyAlpha, ImageFormat::Jpeg, grey), onGrey);
  EXPECT_EQ(onGrey.Layout(), LayoutG8);
  EXPECT_NEAR(int(Sample(onGrey, 3, 3, 0)), Over(40, 128, 90), 1);
  TBitmap onColour;
  LoadWhole(EncodeImage(greyAlpha, ImageFormat::Jpeg, options), onColour);
  EXPECT_EQ(onColour.Layout(), LayoutRGB8);
  EXPECT_NEAR(int(Sample(onColour, 3, 3, 2)), Over(40, 128, 200), 1);
  EXPECT_NEAR(int(Sample(onColour, 3, 3, 0)), Over(40, 128, 50), 1);
}

// 16 bits become 8 as v / 257 rounded half up, where the format holds no more or the save
// asks for 8.
TEST(ImageFileLayouts, SixteenBitsBecomeEightRoundedHalfUp) {
  TBitmap image;
  image.SetLayout(LayoutRGB16);
  image.SetSize(2, 1);
  // 33024 / 257 = 128.498..., 33025 / 257 = 128.502..., 65535 - 128 = 254.50... * 257.
  const std::uint32_t values[2][3] = {{33024, 33025, 65407}, {0, 65535, 128}};
  const std::uint32_t want[2][3] = {{128, 129, 255}, {0, 255, 0}};
  for (std::int32_t x = 0; x < 2; ++x)
    for (int i = 0; i < 3; ++i) SetSample(image, x, 0, i, values[x][i]);
  ImageSaveOptions depth8;
  depth8.MaxBits = 8;
  for (ImageFormat format : {ImageFormat::Png, ImageFormat::Tiff, ImageFormat::Bmp}) {
    SCOPED_TRACE(FormatName(format));
    TBitmap back;
    LoadWhole(EncodeImage(image, format, depth8), back);
    ASSERT_EQ(back.Layout(), LayoutRGB8);
    for (std::int32_t x = 0; x < 2; ++x)
      for (int i = 0; i < 3; ++i) EXPECT_EQ(Sample(back, x, 0, i), want[x][i]) << x << " " << i;
  }
}

// JPEG keeps grey as 8-bit grey; the colour fixture reads as 8-bit RGB.
TEST(ImageFileLayouts, JpegGreyStaysGrey) {
  TBitmap grey;
  MakeLayoutImage(grey, LayoutG8, 16, 8);
  TBitmap back;
  LoadWhole(EncodeImage(grey, ImageFormat::Jpeg), back);
  EXPECT_EQ(back.Layout(), LayoutG8);
  TBitmap file;
  LoadImageFile(TestSupport::TestDataPath("formats/grey.jpg"), file);
  EXPECT_EQ(file.Layout(), LayoutG8);
  LoadImageFile(TestSupport::TestDataPath("formats/baseline.jpg"), file);
  EXPECT_EQ(file.Layout(), LayoutRGB8);
}

// TIFF palettes give each 16-bit map entry's high byte: maps written as v * 256 and as v * 257
// both give v (255 * 256 gives 255, not 254).
TEST(ImageFileLayouts, TiffPalettesTakeTheHighByte) {
  TiffSpec spec;
  spec.width = 4;
  spec.bits = {8};
  spec.photometric = 3;
  spec.colourMap.assign(3 * 256, 0);
  const std::uint16_t entries[4][3] = {{255 * 256, 128 * 256, 1 * 256},
                                       {255 * 257, 128 * 257, 1 * 257},
                                       {65535, 0, 255},
                                       {0x80FF, 0x7F00, 0x0100}};
  for (int i = 0; i < 4; ++i)
    for (int c = 0; c < 3; ++c) spec.colourMap[std::size_t(c * 256 + i)] = entries[i][c];
  spec.pixels = {0, 1, 2, 3};
  TBitmap image;
  LoadWhole(BuildTiff(spec), image);
  ASSERT_EQ(image.Layout(), LayoutRGB8);
  const std::uint32_t want[4][3] = {{255, 128, 1}, {255, 128, 1}, {255, 0, 0}, {128, 127, 1}};
  for (std::int32_t x = 0; x < 4; ++x)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(Sample(image, x, 0, 2 - c), want[x][c]) << x << " " << c;
}

// TIFF associated alpha becomes straight: c * M / a rounded half up once; a colour above its
// alpha (not a valid premultiplied value) gives the largest value, alpha 0 gives 0. 16-bit
// grey stays 16-bit grey.
TEST(ImageFileLayouts, TiffAssociatedAlphaBecomesStraight) {
  TiffSpec rgba;
  rgba.width = 3;
  rgba.bits = {8, 8, 8, 8};
  rgba.extraSamples = {1};  // associated alpha
  rgba.pixels = {100, 50, 0, 128, 200, 128, 1, 128, 9, 9, 9, 0};
  TBitmap image;
  LoadWhole(BuildTiff(rgba), image);
  ASSERT_EQ(image.Layout(), LayoutRGBA8);
  // 100 * 255 / 128 = 199.2, 50 * 255 / 128 = 99.6, 1 * 255 / 128 = 1.99.
  const std::uint32_t want[3][4] = {{0, 100, 199, 128}, {2, 255, 255, 128}, {0, 0, 0, 0}};
  for (std::int32_t x = 0; x < 3; ++x)
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Sample(image, x, 0, i), want[x][i]) << x << " " << i;

  TiffSpec grey16;
  grey16.bits = {16};
  grey16.photometric = 1;
  grey16.pixels = {0x01, 0x81, 0xFF, 0xFF};  // 33025, 65535 little-endian
  TBitmap grey;
  LoadWhole(BuildTiff(grey16), grey);
  ASSERT_EQ(grey.Layout(), LayoutG16);
  EXPECT_EQ(Sample(grey, 0, 0, 0), 33025u);
  EXPECT_EQ(Sample(grey, 1, 0, 0), 65535u);
}

// A 32-bit BMP with bit fields and an alpha mask reads as 8-bit RGBA through the whole-image
// reads (V5 header, 56-byte header, alpha bit fields after a 40-byte header); alpha 0
// everywhere reads opaque as 8-bit RGB; TBitmap's own loads drop alpha as before.
TEST(ImageFileLayouts, BmpAlphaMasksGiveRgba) {
  auto file = [](std::uint32_t headerSize, std::uint32_t compression, std::uint32_t alphaMask,
                 std::uint32_t first, std::uint32_t second) {
    BmpSpec s;
    s.headerSize = headerSize, s.width = 2, s.height = 1, s.bitCount = 32;
    s.compression = compression;
    s.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, alphaMask};
    s.pixels.resize(8);
    Put32(s.pixels, 0, first);
    Put32(s.pixels, 4, second);
    return BuildBmp(s);
  };
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
    TLayout layout;
    std::uint32_t alpha[2];
  } cases[] = {
      {"V5", file(124, 3, 0xFF000000, 0x80102030, 0xFF405060), LayoutRGBA8, {0x80, 0xFF}},
      {"56-byte header", file(56, 3, 0xFF000000, 0x00102030, 0x01405060), LayoutRGBA8, {0, 1}},
      {"alpha bit fields", file(40, 6, 0xFF000000, 0x7F102030, 0x00405060), LayoutRGBA8, {0x7F, 0}},
      {"alpha 0 everywhere", file(124, 3, 0xFF000000, 0x00102030, 0x00405060), LayoutRGB8, {}},
      {"no alpha mask", file(124, 3, 0, 0x80102030, 0xFF405060), LayoutRGB8, {}},
      {"alpha mask over a colour",
       file(124, 3, 0xFF0000FF, 0x80102030, 0xFF405060),
       LayoutRGB8,
       {}},
      {"BI_RGB", file(124, 0, 0xFF000000, 0x80102030, 0xFF405060), LayoutRGB8, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TBitmap image;
    ASSERT_EQ(ErrorOf([&] { LoadImageFromMemory(c.bytes.data(), c.bytes.size(), image); }), "");
    ASSERT_EQ(LayoutText(image.Layout()), LayoutText(c.layout));
    EXPECT_EQ(Sample(image, 0, 0, 0), 0x30u);
    EXPECT_EQ(Sample(image, 0, 0, 2), 0x10u);
    EXPECT_EQ(Sample(image, 1, 0, 1), 0x50u);
    if (c.layout.HasAlpha()) {
      EXPECT_EQ(Sample(image, 0, 0, 3), c.alpha[0]);
      EXPECT_EQ(Sample(image, 1, 0, 3), c.alpha[1]);
    }
    TBitmap plain;
    plain.LoadFromMemory(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(plain.Layout(), LayoutRGB8);
    EXPECT_EQ(Sample(plain, 0, 0, 0), 0x30u);
  }
}

// EXIF orientation turns an image of any layout whole pixels at a time.
TEST(ImageFileLayouts, ExifOrientationTurnsEveryLayout) {
  for (const TLayout& layout : kLayouts) {
    SCOPED_TRACE(LayoutText(layout));
    TBitmap image, turned;
    MakeLayoutImage(image, layout, 3, 2);
    turned.SetLayout(layout);
    turned.SetSize(3, 2);
    for (std::int32_t y = 0; y < 2; ++y)
      std::memcpy(turned.ScanLine(y), image.ScanLine(y), std::size_t(3) * layout.PixelBytes());
    ApplyExifOrientation(6, turned);  // 90 degrees clockwise
    ASSERT_EQ(turned.Layout(), layout);
    ASSERT_EQ(turned.Width(), 2);
    ASSERT_EQ(turned.Height(), 3);
    for (std::int32_t y = 0; y < 3; ++y)
      for (std::int32_t x = 0; x < 2; ++x)
        for (int i = 0; i < layout.Channels; ++i)
          EXPECT_EQ(Sample(turned, x, y, i), Sample(image, y, 1 - x, i));
  }
}
