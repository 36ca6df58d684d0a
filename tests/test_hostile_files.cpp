// Files made to hurt the reader: sizes of gigabytes in a few bytes, palettes of billions of
// colours, RLE streams that run past the row or the image, degenerate bit-field masks. Each
// is refused with a message before anything large is allocated, or decoded within bounds;
// the peak memory of the batch command loading them shows the first.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "BmpCodec.h"
#include "ChildProcess.h"
#include "TestSupport.h"

using namespace TarnUtils;
using TestSupport::BmpSpec;
using TestSupport::BuildBmp;
using TestSupport::DecodeMessage;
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

struct HostileCase {
  const char* what;
  std::vector<std::uint8_t> bytes;
  std::uint64_t claimedBytes;  // the 24-bit store the header asks for
  const char* error;           // "" when the file decodes
};

// The files of the peak-memory test: each claims far more than 64 MiB of pixels.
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
  return {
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
}

[[maybe_unused]] void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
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
        TestSupport::ErrorOf([&] { image.LoadFromMemory(c.bytes.data(), c.bytes.size()); });
    EXPECT_EQ(message, c.error) << c.what;
    EXPECT_TRUE(TestSupport::SameImage(image, before)) << c.what;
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
// the limit is 64 MiB above the peak of `tarnutil-cli --help`. A small RLE file that really
// decodes to 300 MB shows that the measure sees what a load allocates.
#ifndef _WIN32
using HostileFilesCommand = TestSupport::CliProcessTest;

TEST_F(HostileFilesCommand, PeakMemoryStaysSmall) {
  const std::string input = Join(Dir(), "hostile.bmp"), output = Join(Dir(), "out.bmp");
  const long baselineKiB = Run({"--help"}).peakRssKiB;
  const long limitKiB = baselineKiB + 64 * 1024;
  std::printf("  peak %6ld KiB for --help\n", baselineKiB);

  for (const HostileCase& c : HostileCases()) {
    SCOPED_TRACE(c.what);
    WriteFile(input, c.bytes);
    const TestSupport::ChildResult run = Run({input, output});
    ASSERT_TRUE(run.exited) << "ended by signal " << run.signal << "\n" << run.err;
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.err, "tarnutil-cli: " + input + ": " + c.error + "\n");
    EXPECT_FALSE(std::filesystem::exists(output));
    EXPECT_LT(run.peakRssKiB, limitKiB) << "claimed " << (c.claimedBytes >> 20) << " MiB";
    std::printf("  peak %6ld KiB, header claims %7llu MiB: %s\n", run.peakRssKiB,
                static_cast<unsigned long long>(c.claimedBytes >> 20), c.what);
  }

  // The control: 16000 x 16000 grey pixels in 2 MB of RLE8 runs decode for real; the save
  // then fails on a path through a file, so nothing large is written to disk. The image
  // (768 MB) is far larger than the limit, which includes whatever this test program held
  // when it started the command: its peak counts toward the command's, and in a sanitizer
  // build after many tests it can be some hundred megabytes.
  constexpr std::int32_t side = 16000;
  BmpSpec control;
  control.width = control.height = side, control.bitCount = 8, control.compression = 1;
  control.colorsUsed = 1, control.palette = {0x404040};
  for (std::int32_t y = 0; y < side; ++y) {
    for (std::int32_t x = 0; x < side; x += 250)
      control.pixels.insert(control.pixels.end(), {250, 0});  // 250 pixels of colour 0
    control.pixels.insert(control.pixels.end(), {0, 0});      // end of the row
  }
  control.pixels.insert(control.pixels.end(), {0, 1});  // end of the image
  WriteFile(input, BuildBmp(control));
  const TestSupport::ChildResult run = Run({input, input + "/out.bmp"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("the file cannot be created"), std::string::npos) << run.err;
  EXPECT_GT(run.peakRssKiB, limitKiB);
  std::printf("  peak %6ld KiB for an RLE8 file of %d x %d pixels (%zu KiB) that decodes\n",
              run.peakRssKiB, side, side, std::size_t(RowStrideFor(side) * side / 1024));
}
#endif
