// The PNG band encoder (TarnUtils/PngEncodeParallel): every layout, filter and band size gives
// a file whose decoded pixels are the image's, whose zlib stream inflates to exactly the
// filtered rows, and whose bytes are the same on 1, 2 and 4 threads.
#ifndef _WIN32

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "ImageFile.h"
#include "Parallel.h"
#include "PngEncodeParallel.h"
#include "TestSupport.h"

namespace {

using TarnUtils::TBitmap;
using TarnUtils::TLayout;
using TarnUtils::ImageFileDetail::PngCompression;
using TarnUtils::ImageFileDetail::PngFilter;

// Restores the default thread count however the test ends.
struct ThreadsGuard {
  ~ThreadsGuard() { TarnUtils::SetWorkerThreads(0); }
};

std::uint32_t Get32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 |
         std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(v >> shift));
}

// A width x height image of `layout` whose bytes are random (fixed seed), or runs of one
// value when `flat` (long matches for deflate, as in a graphic).
void MakeImage(TBitmap& image, TLayout layout, std::int32_t width, std::int32_t height,
               bool flat = false) {
  image.SetLayout(layout);
  image.SetSize(width, height);
  std::mt19937 random(width * 7919u + height * 31u + layout.Channels * 3u + layout.Bits);
  for (std::int32_t y = 0; y < height; ++y) {
    std::uint8_t* row = image.ScanLine(y);
    const std::size_t n = std::size_t(width) * layout.PixelBytes();
    for (std::size_t i = 0; i < n; ++i)
      row[i] = flat ? std::uint8_t((i / 97 + std::size_t(y) / 13) * 40) : std::uint8_t(random());
  }
}

// The whole file: signature and header chunk as PNG's encoder writes them, then the band
// encoder's image data and end.
std::vector<std::uint8_t> EncodeWith(const TBitmap& image, const PngCompression& settings) {
  std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  static const std::uint8_t colourTypes[] = {0, 4, 2, 6};
  std::vector<std::uint8_t> ihdr = {'I', 'H', 'D', 'R'};
  Put32(ihdr, std::uint32_t(image.Width()));
  Put32(ihdr, std::uint32_t(image.Height()));
  ihdr.insert(ihdr.end(), {image.Layout().Bits, colourTypes[image.Layout().Channels - 1], 0, 0, 0});
  Put32(out, 13);
  out.insert(out.end(), ihdr.begin(), ihdr.end());
  Put32(out, std::uint32_t(crc32(0, ihdr.data(), uInt(ihdr.size()))));
  TarnUtils::ImageFileDetail::AppendPngImageData(image, settings, out);
  return out;
}

// Walks the chunks after the signature: checks each one's CRC, that the file ends with IEND,
// and returns the IDAT chunks' data joined (the zlib stream).
std::vector<std::uint8_t> ImageData(const std::vector<std::uint8_t>& file, std::string& problem) {
  std::vector<std::uint8_t> stream;
  std::size_t at = 8;
  std::string last;
  while (at + 12 <= file.size()) {
    const std::uint32_t length = Get32(file, at);
    if (at + 12 + length > file.size()) break;
    const std::string type(file.begin() + std::ptrdiff_t(at + 4),
                           file.begin() + std::ptrdiff_t(at + 8));
    if (crc32(0, file.data() + at + 4, length + 4) != Get32(file, at + 8 + length))
      problem += "bad CRC in " + type + "; ";
    if (type == "IDAT")
      stream.insert(stream.end(), file.begin() + std::ptrdiff_t(at + 8),
                    file.begin() + std::ptrdiff_t(at + 8 + length));
    last = type;
    at += 12 + length;
  }
  if (at != file.size() || last != "IEND") problem += "the chunks do not end with IEND; ";
  return stream;
}

struct Case {
  TLayout layout;
  std::int32_t width, height;
  PngFilter filter;
  std::size_t bandBytes;  // 0: the default
  int level, strategy;
  bool flat;

  friend void PrintTo(const Case& c, std::ostream* os) {
    *os << int(c.layout.Channels) << " channels of " << int(c.layout.Bits) << " bits, " << c.width
        << " x " << c.height << ", filter " << int(c.filter) << ", bands of " << c.bandBytes
        << " bytes, level " << c.level << ", strategy " << c.strategy << (c.flat ? ", flat" : "");
  }
};

class PngBandEncoder : public ::testing::TestWithParam<Case> {};

TEST_P(PngBandEncoder, DecodesToTheImageAndIsTheSameOnAnyThreadCount) {
  const Case& c = GetParam();
  ThreadsGuard guard;
  TBitmap image;
  MakeImage(image, c.layout, c.width, c.height, c.flat);
  PngCompression settings;
  settings.Filter = c.filter;
  settings.BandBytes = c.bandBytes;
  settings.Level = c.level;
  settings.Strategy = c.strategy;

  TarnUtils::SetWorkerThreads(1);
  const std::vector<std::uint8_t> one = EncodeWith(image, settings);
  for (int threads : {2, 4}) {
    TarnUtils::SetWorkerThreads(threads);
    EXPECT_TRUE(EncodeWith(image, settings) == one) << threads << " threads";
  }

  // The zlib stream (header, Adler-32 and all) inflates to exactly the filtered rows.
  std::string problem;
  const std::vector<std::uint8_t> stream = ImageData(one, problem);
  EXPECT_EQ(problem, "");
  const std::size_t rowBytes = TarnUtils::ImageFileDetail::PngFilteredRowBytes(image);
  std::vector<std::uint8_t> filtered(rowBytes * std::size_t(c.height));
  TarnUtils::ImageFileDetail::FilterPngRows(image, c.filter, 0, c.height, filtered.data());
  std::vector<std::uint8_t> inflated(filtered.size() + 1);
  uLongf inflatedSize = uLongf(inflated.size());
  ASSERT_EQ(uncompress(inflated.data(), &inflatedSize, stream.data(), uLong(stream.size())), Z_OK);
  inflated.resize(inflatedSize);
  EXPECT_TRUE(inflated == filtered);
  for (std::size_t y = 0; y < std::size_t(c.height); ++y)
    ASSERT_LE(inflated[y * rowBytes], 4) << "row " << y;
  if (c.filter != PngFilter::Adaptive) {
    EXPECT_EQ(inflated[0], std::uint8_t(c.filter));
  }

  // libpng decodes it to the image's pixels.
  TBitmap decoded;
  TarnUtils::LoadImageFromMemory(one.data(), one.size(), decoded);
  EXPECT_EQ(TestSupport::FirstDifference(decoded, image), "");
}

std::vector<Case> Cases() {
  std::vector<Case> cases;
  const TLayout layouts[] = {TarnUtils::LayoutG8,    TarnUtils::LayoutGA8,   TarnUtils::LayoutRGB8,
                             TarnUtils::LayoutRGBA8, TarnUtils::LayoutG16,   TarnUtils::LayoutGA16,
                             TarnUtils::LayoutRGB16, TarnUtils::LayoutRGBA16};
  // Every filter on every layout, in bands of a few rows (each band's dictionary and flush
  // joins), with odd sizes.
  for (const TLayout& layout : layouts)
    for (PngFilter f : {PngFilter::None, PngFilter::Sub, PngFilter::Up, PngFilter::Average,
                        PngFilter::Paeth, PngFilter::Adaptive})
      cases.push_back({layout, 37, 23, f, 200, 2, Z_DEFAULT_STRATEGY, false});
  // One pixel, one row, one column; a band of one row each; one band for the whole.
  cases.push_back({TarnUtils::LayoutRGB8, 1, 1, PngFilter::Paeth, 0, 2, Z_DEFAULT_STRATEGY, false});
  cases.push_back({TarnUtils::LayoutRGBA8, 301, 1, PngFilter::Up, 1, 1, Z_RLE, false});
  cases.push_back({TarnUtils::LayoutG16, 1, 301, PngFilter::Sub, 1, 1, Z_RLE, false});
  cases.push_back({TarnUtils::LayoutRGB8, 50, 40, PngFilter::Up, 1 << 30, 6, Z_FILTERED, false});
  // Long matches that reach back over a band's start (the dictionary), and bands wider than
  // deflate's window; the default settings on several default-sized bands.
  cases.push_back(
      {TarnUtils::LayoutRGB8, 3000, 40, PngFilter::Up, 20000, 1, Z_DEFAULT_STRATEGY, true});
  cases.push_back(
      {TarnUtils::LayoutG8, 999, 100, PngFilter::None, 5000, 9, Z_DEFAULT_STRATEGY, true});
  cases.push_back({TarnUtils::LayoutRGBA8, 500, 200, PngFilter::Adaptive, 30000, 1, Z_RLE, true});
  const PngCompression defaults = TarnUtils::ImageFileDetail::DefaultPngCompression();
  cases.push_back({TarnUtils::LayoutRGB8, 700, 1100, defaults.Filter, 0, defaults.Level,
                   defaults.Strategy, false});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, PngBandEncoder, ::testing::ValuesIn(Cases()));

// Bands that runs shrink below an eighth are deflated again with longer matches, and only
// where that is smaller; noise is left to runs alone.
TEST(PngFlatBands, DeflatedAgainWhereThatIsSmaller) {
  PngCompression runs;
  runs.FlatLevel = 0;
  PngCompression again = runs;
  again.FlatLevel = 6;
  TBitmap flat;
  MakeImage(flat, TarnUtils::LayoutRGB8, 800, 300, true);
  EXPECT_LT(EncodeWith(flat, again).size(), EncodeWith(flat, runs).size() * 9 / 10);
  TBitmap noise;
  MakeImage(noise, TarnUtils::LayoutRGB8, 800, 300);
  EXPECT_TRUE(EncodeWith(noise, again) == EncodeWith(noise, runs));
}

// The files the image-file layer writes: pixels back unchanged, the same bytes on any thread
// count, and image data that spans several bands.
TEST(PngSaved, SameBytesOnAnyThreadCountAndPixelsBack) {
  ThreadsGuard guard;
  for (const TLayout layout : {TarnUtils::LayoutRGB8, TarnUtils::LayoutRGBA16}) {
    TBitmap image;
    MakeImage(image, layout, 640, 900);
    TarnUtils::SetWorkerThreads(1);
    const std::vector<std::uint8_t> one = EncodeImage(image, TarnUtils::ImageFormat::Png);
    std::string problem;
    const std::size_t idat = ImageData(one, problem).size();
    EXPECT_EQ(problem, "");
    std::size_t chunks = 0;
    for (std::size_t at = 8; at + 8 <= one.size(); at += 12 + Get32(one, at))
      chunks += std::memcmp(one.data() + at + 4, "IDAT", 4) == 0;
    EXPECT_GT(chunks, 1u) << "image data of " << idat << " bytes in one band";
    for (int threads : {2, 4}) {
      TarnUtils::SetWorkerThreads(threads);
      EXPECT_TRUE(EncodeImage(image, TarnUtils::ImageFormat::Png) == one) << threads;
    }
    TBitmap decoded;
    TarnUtils::LoadImageFromMemory(one.data(), one.size(), decoded);
    EXPECT_EQ(TestSupport::FirstDifference(decoded, image), "");
  }
}

}  // namespace

#endif  // !_WIN32
