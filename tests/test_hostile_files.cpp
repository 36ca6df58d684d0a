// Files made to hurt the readers, of every format: sizes of gigabytes in a few bytes, palettes
// of billions of colours, strips by the hundred million, RLE streams that run past the row or
// the image, degenerate bit-field masks. Each is refused with a message before anything large
// is allocated, or decoded within bounds; the peak memory of the batch command loading them
// shows the first.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "BmpCodec.h"
#include "ChildProcess.h"
#include "ImageFile.h"
#include "ImageFileCodecs.h"
#include "TestSupport.h"

using namespace TarnUtils;
using TestSupport::BmpSpec;
using TestSupport::BuildBmp;
using TestSupport::DecodeMessage;
using TestSupport::ErrorOf;
using TestSupport::Join;
using TestSupport::PixelAt;
using TestSupport::Rgb;

namespace {

// Palette entries 0 .. entries - 1, entry i of colour (13 i, 7 i, i).
std::vector<std::uint32_t> Palette(std::uint32_t entries) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t i = 0; i < entries; ++i) out.push_back((i * 13) << 16 | (i * 7) << 8 | i);
  return out;
}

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

enum class TiffKind { Classic, Big };

// A TIFF of width x height 8-bit grey in strips of `rowsPerStrip` rows, whose strip position
// arrays lie past its end: classic TIFF, little-endian, in 216 bytes, or BigTIFF (64-bit
// positions and counts), big-endian, in 320 bytes.
std::vector<std::uint8_t> ClaimingTiff(TiffKind kind, std::uint32_t width, std::uint32_t height,
                                       std::uint32_t rowsPerStrip, std::uint16_t compression) {
  const bool big = kind == TiffKind::Big;
  const std::uint32_t strips = (height + rowsPerStrip - 1) / rowsPerStrip;
  std::vector<std::uint8_t> out;
  auto put = [&](std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
      out.push_back(std::uint8_t(v >> (8 * (big ? bytes - 1 - i : i))));
  };
  // Positions, counts and the value field of an entry: 4 bytes, or 8 in BigTIFF, whose
  // positions are of type LONG8 (16) instead of LONG (4).
  const int wide = big ? 8 : 4;
  const std::uint16_t position = big ? 16 : 4;
  out =
      big ? std::vector<std::uint8_t>{'M', 'M', 0, 43} : std::vector<std::uint8_t>{'I', 'I', 42, 0};
  if (big) put(8, 2), put(0, 2);  // bytes per position, and a reserved field
  put(big ? 16 : 8, wide);        // the first directory, right after the header
  const struct {
    std::uint16_t tag, type;
    std::uint64_t count, value;
  } entries[] = {
      {256, position, 1, width},
      {257, 4, 1, height},
      {258, 3, 1, 8},
      {259, 3, 1, compression},
      {262, 3, 1, 1},
      {273, position, strips,
       strips > 1 ? 0x10000000u
       : big      ? 300u
                  : 200u},
      {277, 3, 1, 1},
      {278, 4, 1, rowsPerStrip},
      {279, position, strips, strips > 1 ? 0x20000000u : 16u},
  };
  put(std::size(entries), big ? 8 : 2);
  for (const auto& e : entries) {
    put(e.tag, 2);
    put(e.type, 2);
    put(e.count, wide);
    // A value shorter than the field is held at its start.
    const int bytes = e.type == 3 ? 2 : e.type == 4 ? 4 : 8;
    put(e.value, bytes);
    put(0, wide - bytes);
  }
  put(0, wide);  // no further directory
  out.resize(big ? 320 : 216, 0);
  return out;
}

// The frame header of a JPEG file of `components` 8-bit components at full resolution, each
// with quantisation table 0, that claims width x height.
std::vector<std::uint8_t> JpegFrame(std::uint8_t marker, std::uint16_t width, std::uint16_t height,
                                    std::uint8_t components) {
  std::vector<std::uint8_t> out = {0xFF,
                                   marker,
                                   0,
                                   std::uint8_t(8 + 3 * components),
                                   8,
                                   std::uint8_t(height >> 8),
                                   std::uint8_t(height),
                                   std::uint8_t(width >> 8),
                                   std::uint8_t(width),
                                   components};
  // Each component: its number, no subsampling, quantisation table 0.
  for (std::uint8_t id = 1; id <= components; ++id) {
    out.push_back(id);
    out.push_back(0x11);
    out.push_back(0);
  }
  return out;
}

// A baseline JPEG header of `components` components (1 grey, 3 colour) that claims
// width x height, with no scan.
std::vector<std::uint8_t> ClaimingJpeg(std::uint16_t width, std::uint16_t height,
                                       std::uint8_t components = 1) {
  std::vector<std::uint8_t> out = {0xFF, 0xD8};
  const std::vector<std::uint8_t> frame = JpegFrame(0xC0, width, height, components);
  out.insert(out.end(), frame.begin(), frame.end());
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

// A progressive JPEG header of three full-resolution components that claims width x height,
// with its first scan's header and no data. libjpeg holds a progressive image's coefficients
// whole: 6 bytes per pixel here.
[[maybe_unused]] std::vector<std::uint8_t> ClaimingProgressiveJpeg(std::uint16_t width,
                                                                   std::uint16_t height) {
  std::vector<std::uint8_t> out = {0xFF, 0xD8, 0xFF, 0xDB, 0, 67, 0};
  out.resize(out.size() + 64, 1);  // quantisation table 0, all ones
  const std::vector<std::uint8_t> frame = JpegFrame(0xC2, width, height, 3);
  const std::uint8_t scan[] = {0xFF, 0xDA, 0, 12, 3, 1, 0, 2, 0, 3, 0, 0, 0, 0, 0xFF, 0xD9};
  out.insert(out.end(), frame.begin(), frame.end());
  out.insert(out.end(), std::begin(scan), std::end(scan));
  return out;
}

struct HostileCase {
  std::string what;
  std::vector<std::uint8_t> bytes;
  std::uint64_t claimedBytes;  // the 24-bit store the header asks for
  const char* error;           // what loading it says
};

// The 24-bit pixels of a width x height image, as the table counts what a file claims.
constexpr std::uint64_t Claimed(std::uint64_t width, std::uint64_t height) {
  return width * height * 3;
}

// The files of every format, each of which claims far more than 64 MiB of pixels, or none.
std::vector<HostileCase> HostileCases() {
  constexpr std::int32_t big = 20000;  // 20000 x 20000 x 3 = 1.2 GB, under the size limit
  constexpr std::uint64_t bigBytes = std::uint64_t(big) * big * 3;
  // A 1 x 1 image with 8 bytes of pixels, changed by `change`.
  auto make = [](auto change) {
    BmpSpec h;
    h.width = h.height = 1;
    h.pixels.assign(8, 0);
    change(h);
    return BuildBmp(h);
  };
  std::vector<HostileCase> cases = {
      {"100000 x 100000 pixels", make([](BmpSpec& h) { h.width = h.height = 100000; }),
       30000000000ull, "The image is too large: 100000 x 100000 pixels"},
      {"2147483647 x 1 pixels", make([](BmpSpec& h) { h.width = INT32_MAX; }),
       std::uint64_t(INT32_MAX) * 3, "The image is too large: 2147483647 x 1 pixels"},
      {"1.2 GB of pixels in a tiny file", make([&](BmpSpec& h) { h.width = h.height = big; }),
       bigBytes, "The file is truncated"},
      {"1.2 GB top-down", make([&](BmpSpec& h) { h.width = big, h.height = -big; }), bigBytes,
       "The file is truncated"},
      {"core header 65535 x 20000 at 1 bit", make([](BmpSpec& h) {
         h.headerSize = 12, h.width = 65535, h.height = 20000, h.bitCount = 1;
       }),
       65535ull * 20000 * 3, "The file is truncated"},
      {"negative width", make([](BmpSpec& h) { h.width = -100000, h.height = 100000; }), 0,
       "Invalid image width: -100000"},
      {"zero height", make([](BmpSpec& h) { h.width = 100000, h.height = 0; }), 0,
       "The image has no pixels: 100000 x 0 pixels"},
      {"offset past the end",
       make([&](BmpSpec& h) { h.width = h.height = big, h.offBits = 1u << 30; }), bigBytes,
       "Invalid BMP: the pixel data offset 1073741824 lies past the end of the file"},
      {"four billion palette colours", make([&](BmpSpec& h) {
         h.width = h.height = big, h.bitCount = 8, h.colorsUsed = 4000000000u;
       }),
       bigBytes, "Invalid BMP palette size: 4000000000 colours"},
      {"zero bit-field masks", make([&](BmpSpec& h) {
         h.width = h.height = big, h.bitCount = 32, h.compression = 3, h.masks = {0, 0, 0};
         h.pixels.clear();
       }),
       bigBytes, "The file is truncated"},
      {"mask wider than the pixel", make([&](BmpSpec& h) {
         h.width = h.height = big, h.bitCount = 16, h.compression = 3;
         h.masks = {0x10000, 0x7E0, 0x1F}, h.pixels.clear();
       }),
       bigBytes, "Invalid BMP bit fields: the red mask is wider than the pixel"},
      {"RLE8 beyond the RLE limit", make([](BmpSpec& h) {
         h.width = 16385, h.height = 16384, h.bitCount = 8, h.compression = 1;
         h.palette = Palette(2), h.pixels = {0, 1}, h.colorsUsed = 2;
       }),
       16385ull * 16384 * 3, "The image is too large: 16385 x 16384 pixels"},
      {"RLE4 beyond the RLE limit", make([](BmpSpec& h) {
         h.width = 100000, h.height = 100000, h.bitCount = 4, h.compression = 2;
         h.palette = Palette(2), h.pixels = {0, 1}, h.colorsUsed = 2;
       }),
       30000000000ull, "The image is too large: 100000 x 100000 pixels"},
  };
  const HostileCase others[] = {
      {"PNG of 100000 x 100000 pixels", ClaimingPng(100000, 100000), Claimed(100000, 100000),
       "The image is too large: 100000 x 100000 pixels"},
      {"PNG of 20000 x 20000 pixels in 70 bytes", ClaimingPng(20000, 20000), Claimed(20000, 20000),
       "The file is truncated"},
      {"PNG of 0 x 5 pixels", ClaimingPng(0, 5), 0, "Invalid PNG: Invalid IHDR data"},
      // A header after another chunk, whose rows (180 MB) libpng would allocate and clear.
      {"PNG of 60000000 x 1 pixels after another chunk", ClaimingPng(60000000, 1, true),
       Claimed(60000000, 1), "The file is truncated"},
      // Colour: 12.7 GB of 8-bit RGB (as grey, 4.2 GB, it would be within the limit).
      {"colour JPEG of 65000 x 65000 pixels", ClaimingJpeg(65000, 65000, 3), Claimed(65000, 65000),
       "The image is too large: 65000 x 65000 pixels"},
#ifndef _WIN32
      // Within the layer's size limit (3.7 GB of 24-bit pixels), but its coefficients (7.4 GB)
      // are more than libjpeg may hold: refused when the decoder starts, before the image is
      // made. JPEG has no least-size bound to refuse it earlier: progressive and arithmetic
      // coding can code many blocks in a bit, and a cut file keeps what it holds.
      {"progressive JPEG of 35000 x 35000 pixels", ClaimingProgressiveJpeg(35000, 35000),
       Claimed(35000, 35000), "Not enough memory to decode the JPEG image of 35000 x 35000 pixels"},
#endif
  };
  cases.insert(cases.end(), std::begin(others), std::end(others));
  // The same claims in classic TIFF and in BigTIFF.
  for (const TiffKind kind : {TiffKind::Classic, TiffKind::Big}) {
    const std::string name = kind == TiffKind::Big ? "BigTIFF of " : "TIFF of ";
    const std::string size = ClaimingTiff(kind, 1, 1, 1, 1).size() == 320 ? "320" : "216";
    const struct {
      std::string what;
      std::uint32_t width, height, rowsPerStrip;
      std::uint16_t compression;
      const char* error;
    } claims[] = {
        {"100000 x 100000 pixels", 100000, 100000, 1, 1,
         "The image is too large: 100000 x 100000 pixels"},
        {"1 x 200000000 pixels in 200000000 strips", 1, 200000000, 1, 1, "The file is truncated"},
        {"20000 x 20000 pixels uncompressed in " + size + " bytes", 20000, 20000, 20000, 1,
         "The file is truncated"},
        {"20000 x 20000 pixels of Deflate in " + size + " bytes", 20000, 20000, 20000, 8,
         "The file is truncated"},
        {"20000 x 20000 pixels of LZW in " + size + " bytes", 20000, 20000, 20000, 5,
         "The file is truncated"},
    };
    for (const auto& c : claims)
      cases.push_back({name + c.what,
                       ClaimingTiff(kind, c.width, c.height, c.rowsPerStrip, c.compression),
                       Claimed(c.width, c.height), c.error});
  }
  return cases;
}

[[maybe_unused]] void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(TestSupport::PathOf(path), std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

}  // namespace

// In-process, so that AddressSanitizer sees every access: each file is refused with its
// message and leaves the image it was loaded into as it was.
TEST(HostileFiles, RefusedWithAMessageAndTheImageKept) {
  for (const HostileCase& c : HostileCases()) {
    TBitmap image;
    TestSupport::MakeRandomImage(image, 3, 2, 7);
    TBitmap before;
    before.Assign(image);
    const std::string message =
        ErrorOf([&] { LoadImageFromMemory(c.bytes.data(), c.bytes.size(), {}, image); });
#ifdef _WIN32
    // What the PNG library itself refuses, the Windows Imaging Component words its own way.
    const std::string library = "Invalid PNG: ";
    if (std::string(c.error).rfind(library, 0) == 0)
      EXPECT_EQ(message.substr(0, library.size()), library) << c.what << ": " << message;
    else
#endif
      EXPECT_EQ(message, c.error) << c.what;
    EXPECT_TRUE(TestSupport::SameImage(image, before)) << c.what;
  }
}

// The least-size bound of each TIFF compression at its edge, for classic TIFF (216 bytes)
// and BigTIFF (320 bytes) of 8-bit grey 216 pixels wide in one strip: the most rows whose
// bytes, shrunk by the compression's largest ratio (1 for none, 64 for PackBits, 4552 for
// LZW, 1032 for Deflate), still fit pass; one row more is refused before any decoding.
TEST(HostileFiles, TiffLeastSizeBoundsAtTheirEdge) {
  const struct {
    std::uint16_t compression;
    std::uint64_t ratio;
  } cases[] = {{1, 1}, {32773, 64}, {5, 4552}, {8, 1032}};
  constexpr std::uint32_t width = 216;
  for (const auto& c : cases)
    for (const TiffKind kind : {TiffKind::Classic, TiffKind::Big}) {
      SCOPED_TRACE(std::to_string(c.compression) + (kind == TiffKind::Big ? " BigTIFF" : " TIFF"));
      auto claim = [&](std::uint32_t rows) {
        return ClaimingTiff(kind, width, rows, rows, c.compression);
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

// RLE commands that leave the row or the image, and bit-field masks at their extremes,
// decode within the image: what lands outside is dropped.
TEST(HostileFiles, RleAndMasksAtTheEdgesDecodeWithinBounds) {
  const Rgb k{0, 0, 0}, c1{13, 7, 1}, c2{26, 14, 2}, c3{39, 21, 3};  // palette entries 1..3
  auto rle = [](std::uint32_t compression, std::vector<std::uint8_t> stream) {
    BmpSpec h;
    h.width = 3, h.height = 2, h.bitCount = compression == 1 ? 8 : 4, h.compression = compression;
    h.colorsUsed = 4, h.palette = Palette(4), h.pixels = std::move(stream);
    return BuildBmp(h);
  };
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::vector<std::vector<Rgb>> rows;  // top row first
  } cases[] = {
      {"RLE4 literal run past the row's end",
       rle(2, {0, 7, 0x12, 0x31, 0x23, 0x10, 0, 1}),
       {{k, k, k}, {c1, c2, c3}}},
      {"RLE8 delta past the row's end, then runs that fall outside",
       rle(1, {1, 1, 0, 2, 250, 0, 255, 2, 0, 3, 2, 3, 0, 0, 0, 0, 2, 3, 0, 1}),
       {{c3, c3, k}, {c1, k, k}}},
      {"RLE8 commands after the top row are ignored",
       rle(1, {3, 1, 0, 0, 3, 2, 0, 0, 0, 0, 0, 0, 3, 3, 0, 1}),
       {{c2, c2, c2}, {c1, c1, c1}}},
      {"RLE8 literal run of 255 in a row of 3",
       [&] {
         std::vector<std::uint8_t> stream{0, 255};
         for (int i = 0; i < 256; ++i) stream.push_back(std::uint8_t(1 + i % 3));
         stream.insert(stream.end(), {0, 1});
         return rle(1, stream);
       }(),
       {{k, k, k}, {c1, c2, c3}}},
  };
  for (const auto& c : cases) {
    TBitmap image;
    ASSERT_EQ(DecodeMessage(c.bytes, image), "") << c.what;
    ASSERT_EQ(image.Width(), 3);
    ASSERT_EQ(image.Height(), 2);
    for (std::int32_t y = 0; y < 2; ++y)
      for (std::int32_t x = 0; x < 3; ++x)
        EXPECT_EQ(PixelAt(image, x, y), c.rows[y][x]) << c.what << " at " << x << "," << y << "\n"
                                                      << TestSupport::Describe(image);
  }

  // Bit fields: all masks zero give black; one mask of all 32 bits scales its full range.
  auto fields = [](std::uint32_t r, std::uint32_t g, std::uint32_t b,
                   std::vector<std::uint8_t> pixels) {
    BmpSpec h;
    h.width = 2, h.height = 1, h.bitCount = 32, h.compression = 3;
    h.masks = {r, g, b}, h.pixels = std::move(pixels);
    return BuildBmp(h);
  };
  TBitmap image;
  ASSERT_EQ(DecodeMessage(fields(0, 0, 0, {255, 255, 255, 255, 1, 2, 3, 4}), image), "");
  EXPECT_EQ(PixelAt(image, 0, 0), k);
  EXPECT_EQ(PixelAt(image, 1, 0), k);
  ASSERT_EQ(DecodeMessage(fields(0xFFFFFFFF, 0, 0, {255, 255, 255, 255, 0, 0, 0, 0x80}), image),
            "");
  EXPECT_EQ(PixelAt(image, 0, 0), (Rgb{255, 0, 0}));
  EXPECT_EQ(PixelAt(image, 1, 0), (Rgb{128, 0, 0}));
}

// The batch command loading each hostile file: it fails with the message and status 1, writes
// nothing, and its peak memory stays far below what the header claims. The peak a child
// reports includes the pages it shared with this process before it started the command, so
// the limit is 64 MiB above the peak of `tarnutil-cli --help`. Two files that really decode,
// of 768 MB each, show that the measure sees what a load allocates, by either route: a BMP
// file read straight into the image's rows, and a PNG file read whole first. (Both are far
// above the limit: a sanitizer build's runtime adds less than its baseline suggests.)
#ifndef _WIN32
using HostileFilesCommand = TestSupport::CliProcessTest;

TEST_F(HostileFilesCommand, PeakMemoryStaysSmall) {
  const std::string output = Join(Dir(), "out.bmp");
  const long baselineKiB = Run({"--help"}).peakRssKiB;
  const long limitKiB = baselineKiB + 64 * 1024;
  std::printf("  peak %6ld KiB for --help\n", baselineKiB);

  for (const HostileCase& c : HostileCases()) {
    SCOPED_TRACE(c.what);
    const std::string input =
        Join(Dir(), "hostile" + FormatExtension(SniffFormat(c.bytes.data(), c.bytes.size())));
    WriteFile(input, c.bytes);
    const TestSupport::ChildResult run = Run({input, output});
    ASSERT_TRUE(run.exited) << "ended by signal " << run.signal << "\n" << run.err;
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.err, "tarnutil-cli: " + input + ": " + c.error + "\n");
    EXPECT_FALSE(std::filesystem::exists(TestSupport::PathOf(output)));
    EXPECT_LT(run.peakRssKiB, limitKiB) << "claimed " << (c.claimedBytes >> 20) << " MiB";
    std::printf("  peak %6ld KiB, header claims %7llu MiB: %s\n", run.peakRssKiB,
                static_cast<unsigned long long>(c.claimedBytes >> 20), c.what.c_str());
    std::filesystem::remove(TestSupport::PathOf(input));
  }

  // The controls decode for real; the save then fails on a path through a file, so nothing
  // large is written to disk. Each image is far larger than the limit, which includes
  // whatever this test program held when it started the command: its peak counts toward the
  // command's, and in a sanitizer build after many tests it can be some hundred megabytes.
  // 16000 x 16000 grey pixels in 2 MB of RLE8 runs:
  constexpr std::int32_t rleSide = 16000;
  BmpSpec rle;
  rle.width = rle.height = rleSide, rle.bitCount = 8, rle.compression = 1;
  rle.colorsUsed = 1, rle.palette = {0x404040};
  for (std::int32_t y = 0; y < rleSide; ++y) {
    for (std::int32_t x = 0; x < rleSide; x += 250)
      rle.pixels.insert(rle.pixels.end(), {250, 0});  // 250 pixels of colour 0
    rle.pixels.insert(rle.pixels.end(), {0, 0});      // end of the row
  }
  rle.pixels.insert(rle.pixels.end(), {0, 1});  // end of the image
  const std::string rleFile = Join(Dir(), "grey.bmp");
  WriteFile(rleFile, BuildBmp(rle));
  rle.pixels.clear();
  // 16000 x 16000 grey pixels in a PNG file:
  constexpr std::int32_t pngSide = 16000;
  const std::string pngFile = Join(Dir(), "grey.png");
  {
    TBitmap grey;
    grey.SetSize(pngSide, pngSide);
    grey.Canvas().Brush.Color = MakeColor(64, 64, 64);
    grey.Canvas().FillClipRect();
    SaveImageFile(grey, pngFile, ImageFormat::Png);
  }
  for (const auto& [file, side] : {std::pair{rleFile, rleSide}, std::pair{pngFile, pngSide}}) {
    const TestSupport::ChildResult run = Run({file, file + "/out.bmp"});
    EXPECT_EQ(run.status, 1) << file << ": " << run.err;
    EXPECT_NE(run.err.find("the file cannot be created"), std::string::npos) << run.err;
    EXPECT_GT(run.peakRssKiB, limitKiB) << file;
    std::printf("  peak %6ld KiB for %s of %d x %d pixels (%zu KiB) that decodes\n", run.peakRssKiB,
                TestSupport::PathOf(file).filename().string().c_str(), side, side,
                std::size_t(TestSupport::FileBytes(file).size() / 1024));
  }
}
#endif
