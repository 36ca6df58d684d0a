// Halving 8-bit images by the 2 x 2 box kernel: the kernel at each vector level against a plain
// loop of (a + b + c + d + 2) >> 2 for pixels of 1 to 4 bytes, rows shorter and longer than a
// vector step, row starts at every offset and the bytes where rounding and overflow are decided;
// and scaling by 0.5, which runs on it, against the reference route for every width up to 70
// and heights 1 to 5 (odd sizes leave a last column or row that covers background).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "Bitmap.h"
#include "BoxKernels.h"
#include "CpuFeatures.h"
#include "RouteHarness.h"
#include "ScaleImage.h"
#include "TestSupport.h"

using namespace TarnUtils;
using TestSupport::AtEachSetting;
using TestSupport::RouteSetting;

namespace {

struct Level {
  const char* name;
  BoxHalfRowFunction (*choose)(int pixelBytes);
};

// The levels this processor can run.
std::vector<Level> Levels() {
  std::vector<Level> levels = {{"SSE2", Sse2::ChooseBoxHalfRow}};
  if (DetectedCpuFeatures().Avx2) levels.push_back({"AVX2", Avx2::ChooseBoxHalfRow});
  return levels;
}

// Source samples: random bytes, or bytes drawn from a few values. Blocks of 0 and 1 (or 254 and
// 255) sum to 4 q + 2, which round up; blocks of 255 reach the largest sum.
enum class Bytes { Random, ZeroOne, Top, Extremes };
const struct {
  Bytes kind;
  const char* name;
} ByteKinds[] = {{Bytes::Random, "random"},
                 {Bytes::ZeroOne, "0 and 1"},
                 {Bytes::Top, "254 and 255"},
                 {Bytes::Extremes, "0, 1, 254, 255"}};

std::uint8_t Draw(Bytes kind, std::mt19937& random) {
  const std::uint32_t r = random();
  switch (kind) {
    case Bytes::Random:
      return std::uint8_t(r);
    case Bytes::ZeroOne:
      return std::uint8_t(r & 1);
    case Bytes::Top:
      return std::uint8_t(254 + (r & 1));
    case Bytes::Extremes:
      break;
  }
  const std::uint8_t values[4] = {0, 1, 254, 255};
  return values[r & 3];
}

// What the kernel must write: each output sample from its own four source samples.
std::vector<std::uint8_t> PlainHalfRow(const std::uint8_t* top, const std::uint8_t* bottom,
                                       std::size_t pixels, int pixelBytes) {
  std::vector<std::uint8_t> out(pixels * std::size_t(pixelBytes));
  const auto p = std::size_t(pixelBytes);
  for (std::size_t x = 0; x < pixels; ++x)
    for (std::size_t c = 0; c < p; ++c) {
      const std::size_t left = 2 * x * p + c, right = left + p;
      const int sum = top[left] + top[right] + bottom[left] + bottom[right];
      out[x * p + c] = std::uint8_t((sum + 2) / 4);
    }
  return out;
}

// Every pixel size, output widths 0 to 80 pixels, rows starting `offset` bytes into their
// buffers (each buffer exactly as long as the kernel may read or write, so that a checking build
// sees any access beyond), and the bytes around the output untouched.
TEST(BoxReduction, KernelMatchesPlainLoop) {
  for (const Level& level : Levels())
    for (int pixelBytes = 1; pixelBytes <= 4; ++pixelBytes) {
      const BoxHalfRowFunction kernel = level.choose(pixelBytes);
      ASSERT_NE(kernel, nullptr) << level.name << ", " << pixelBytes << " bytes";
      for (const auto& bytes : ByteKinds)
        for (std::size_t pixels = 0; pixels <= 80; ++pixels)
          for (std::size_t offset = 0; offset < 4; ++offset) {
            std::mt19937 random(std::uint32_t(1000 * pixels + 10 * offset + pixelBytes));
            const std::size_t in = 2 * pixels * std::size_t(pixelBytes);
            const std::size_t out = pixels * std::size_t(pixelBytes);
            std::vector<std::uint8_t> top(offset + in), bottom(offset + in);
            for (auto& b : top) b = Draw(bytes.kind, random);
            for (auto& b : bottom) b = Draw(bytes.kind, random);
            // One guard byte on each side of the output.
            std::vector<std::uint8_t> result(offset + out + 2, 0x5A);
            kernel(top.data() + offset, bottom.data() + offset, pixels, result.data() + offset + 1);
            const std::vector<std::uint8_t> expected =
                PlainHalfRow(top.data() + offset, bottom.data() + offset, pixels, pixelBytes);
            const std::vector<std::uint8_t> written(result.begin() + std::ptrdiff_t(offset + 1),
                                                    result.end() - 1);
            const std::string where = std::string(level.name) + ", " + std::to_string(pixelBytes) +
                                      " bytes, " + bytes.name + ", " + std::to_string(pixels) +
                                      " pixels at offset " + std::to_string(offset);
            ASSERT_EQ(written, expected) << where;
            ASSERT_EQ(result[offset], 0x5A) << where;
            ASSERT_EQ(result.back(), 0x5A) << where;
          }
    }
}

// The bytes whose means are decided by the rounding or reach the top, block by block: each
// 2 x 2 block of a whole row holds one pattern, in every channel.
TEST(BoxReduction, KernelRoundsHalvesUpAndReachesTop) {
  const struct {
    std::uint8_t a, b, c, d, mean;
  } Blocks[] = {{0, 0, 0, 0, 0},           {0, 0, 0, 1, 0},           {0, 0, 1, 1, 1},
                {0, 1, 1, 1, 1},           {255, 255, 255, 255, 255}, {254, 255, 255, 255, 255},
                {254, 254, 255, 255, 255}, {254, 254, 254, 255, 254}, {0, 0, 255, 255, 128},
                {0, 1, 254, 255, 128},     {0, 255, 0, 254, 127}};
  for (const Level& level : Levels())
    for (int pixelBytes = 1; pixelBytes <= 4; ++pixelBytes)
      for (const auto& block : Blocks) {
        const std::size_t pixels = 37, p = std::size_t(pixelBytes);
        std::vector<std::uint8_t> top(2 * pixels * p), bottom(top.size()), out(pixels * p);
        for (std::size_t x = 0; x < 2 * pixels; x += 2)
          for (std::size_t c = 0; c < p; ++c) {
            top[x * p + c] = block.a;
            top[(x + 1) * p + c] = block.b;
            bottom[x * p + c] = block.c;
            bottom[(x + 1) * p + c] = block.d;
          }
        level.choose(pixelBytes)(top.data(), bottom.data(), pixels, out.data());
        EXPECT_EQ(out, std::vector<std::uint8_t>(out.size(), block.mean))
            << level.name << ", " << pixelBytes << " bytes, block " << int(block.a) << " "
            << int(block.b) << " " << int(block.c) << " " << int(block.d);
      }
}

// An image of 8-bit RGB from the given bytes.
void MakeBytesImage(TBitmap& image, std::int32_t width, std::int32_t height, Bytes kind,
                    std::uint32_t seed) {
  std::mt19937 random(seed);
  image.SetSize(width, height);
  for (std::int32_t y = 0; y < height; ++y)
    for (std::int32_t x = 0; x < 3 * width; ++x) image.ScanLine(y)[x] = Draw(kind, random);
}

// Scaling by 0.5 in both axes gives the reference's bytes at every width to 70 and height to 5:
// even and odd sides, over a background that the last column or row of an odd side covers.
TEST(BoxReduction, HalvingMatchesReference) {
  AtEachSetting([](const RouteSetting& setting) {
    for (const auto& bytes : ByteKinds)
      for (std::int32_t height = 1; height <= 5; ++height)
        for (std::int32_t width = 1; width <= 70; ++width) {
          TBitmap source, fast, reference;
          MakeBytesImage(source, width, height, bytes.kind, std::uint32_t(100 * width + height));
          ScaleImage(source, fast, 0.5L, 0.5L, 250, 3, 129);
          ScaleImageReference(source, reference, 0.5L, 0.5L, 250, 3, 129);
          ASSERT_EQ(TestSupport::FirstDifference(fast, reference), "")
              << bytes.name << ", " << width << " x " << height << ", " << setting.Name();
        }
  });
}

// Halving one axis and not the other, or halving one axis twice, leaves the box kernel out;
// scaling by 0.5 a source tall enough for the threads to share its rows takes it on each.
TEST(BoxReduction, NeighbouringPlansMatchReference) {
  const struct {
    long double x, y;
  } Factors[] = {{0.5L, 0.25L}, {0.25L, 0.5L}, {0.5L, 1}, {1, 0.5L}, {0.5L, 2}, {0.5L, 0.5L}};
  AtEachSetting([&](const RouteSetting& setting) {
    for (const auto& factor : Factors)
      for (const std::int32_t width : {63, 64, 131})
        for (const std::int32_t height : {97, 128}) {
          TBitmap source, fast, reference;
          MakeBytesImage(source, width, height, Bytes::Extremes, std::uint32_t(width * height));
          ScaleImage(source, fast, factor.x, factor.y, 7, 8, 9);
          ScaleImageReference(source, reference, factor.x, factor.y, 7, 8, 9);
          ASSERT_EQ(TestSupport::FirstDifference(fast, reference), "")
              << "scale (" << double(factor.x) << ", " << double(factor.y) << "), " << width
              << " x " << height << ", " << setting.Name();
        }
  });
}

// A new image's store is not written before the operation fills it when the system hands it
// out zero-filled (large stores): the image still reads black with zero padding, and an image
// that grows into such a store keeps its old pixels where the sizes overlap.
TEST(BoxReduction, NewLargeImagesStartBlack) {
  // Every byte of the rows from `fromRow` on, padding included, is 0.
  const auto zeroFrom = [](const TBitmap& image, std::int32_t fromRow) {
    for (std::int32_t y = fromRow; y < image.Height(); ++y)
      for (std::size_t k = 0; k < image.RowStride(); ++k)
        if (image.ScanLine(y)[k] != 0) return false;
    return true;
  };
  TBitmap fresh;
  fresh.SetSize(1001, 900);  // 2.7 MB, rows with padding
  EXPECT_TRUE(zeroFrom(fresh, 0));
  TBitmap grown;
  TestSupport::MakeImage(grown, 37, 23, [](std::int32_t x, std::int32_t y) {
    return TestSupport::Rgb{std::uint8_t(x + 1), std::uint8_t(y + 1), 200};
  });
  grown.SetSize(1001, 900);
  for (std::int32_t y = 0; y < 23; ++y) {
    for (std::int32_t x = 0; x < 37; ++x)
      ASSERT_EQ(TestSupport::PixelAt(grown, x, y),
                (TestSupport::Rgb{std::uint8_t(x + 1), std::uint8_t(y + 1), 200}))
          << x << ", " << y;
    for (std::size_t k = 3 * 37; k < grown.RowStride(); ++k) ASSERT_EQ(grown.ScanLine(y)[k], 0);
  }
  EXPECT_TRUE(zeroFrom(grown, 23));
  EXPECT_TRUE(TestSupport::PaddingIsZero(grown));
}

}  // namespace
