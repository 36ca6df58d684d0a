// Halving images of every layout by the 2 x 2 box kernels: each kernel (8-bit and 16-bit
// samples, pixels keeping alpha) at both vector levels against a plain loop of its arithmetic,
// over rows shorter and longer than a vector step, at every row offset, with the samples where
// rounding, overflow, the division and the choice between the plain box and the full arithmetic
// are decided; and scaling by 0.5, which runs on them, against the reference route for every
// layout, widths 1 to 70 and heights 1 to 5, over a transparent and an opaque background.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "Background.h"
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
  BoxHalfRowFunction (*sixteen)(int samples);
  BoxHalfRowFunction (*alpha)(int colours, int bits);
};

// The levels this processor can run.
std::vector<Level> Levels() {
  std::vector<Level> levels = {{"SSE2", Sse2::ChooseBoxHalfRow16, Sse2::ChooseBoxHalfAlphaRow}};
  if (DetectedCpuFeatures().Avx2)
    levels.push_back({"AVX2", Avx2::ChooseBoxHalfRow16, Avx2::ChooseBoxHalfAlphaRow});
  return levels;
}

// A kernel: samples per pixel, their bits, and whether the last is alpha.
struct Kernel {
  int samples, bits;
  bool alpha;
  std::string Name(const Level& level) const {
    return std::string(level.name) + ", " + std::to_string(samples) + " x " + std::to_string(bits) +
           " bits" + (alpha ? " keeping alpha" : "");
  }
  BoxHalfRowFunction Choose(const Level& level) const {
    return alpha ? level.alpha(samples - 1, bits) : level.sixteen(samples);
  }
};
const Kernel Kernels[] = {{1, 16, false}, {2, 16, false}, {3, 16, false}, {4, 16, false},
                          {2, 8, true},   {4, 8, true},   {2, 16, true},  {4, 16, true}};

// Sample draws, by the largest sample m; alpha drawn apart from the colours.
enum class Draws { Random, Extremes, MostlyOpaque, Transparent };
const struct {
  Draws kind;
  const char* name;
} DrawKinds[] = {{Draws::Random, "random"},
                 {Draws::Extremes, "0, 1, M - 1, M"},
                 {Draws::MostlyOpaque, "mostly opaque"},
                 {Draws::Transparent, "alpha 0 and 1"}};

std::uint32_t Draw(Draws kind, bool alpha, std::uint32_t m, std::mt19937& random) {
  const std::uint32_t r = random();
  const std::uint32_t extremes[4] = {0, 1, m - 1, m};
  switch (kind) {
    case Draws::Random:
      return r % (m + 1);
    case Draws::Extremes:
      return extremes[r & 3];
    case Draws::MostlyOpaque:
      // Runs of opaque blocks broken now and then by a block with alpha 1 or M - 1.
      if (alpha) return r % 29 == 0 ? extremes[1 + (r >> 8) % 2] : m;
      return r % (m + 1);
    case Draws::Transparent:
      return alpha ? r & 1 : extremes[r & 3];
  }
  return 0;
}

std::uint32_t Get(const std::vector<std::uint8_t>& row, std::size_t i, int bits) {
  return SampleAt(row.data(), int(i), bits);
}

// What the kernel must write, pixel by pixel in whole numbers: each sample (a + b + c + d + 2)
// / 4; keeping alpha, alpha so and colour the nearest whole number to Sc / SA, halves up, 0
// where SA = 0.
std::vector<std::uint8_t> PlainHalfRow(const std::vector<std::uint8_t>& top,
                                       const std::vector<std::uint8_t>& bottom, std::size_t pixels,
                                       const Kernel& kernel) {
  const auto p = std::size_t(kernel.samples);
  std::vector<std::uint8_t> out(pixels * p * std::size_t(kernel.bits / 8));
  for (std::size_t x = 0; x < pixels; ++x) {
    std::size_t at[4] = {2 * x * p, (2 * x + 1) * p, 2 * x * p, (2 * x + 1) * p};
    auto sample = [&](int i, std::size_t c) -> std::uint64_t {
      return Get(i < 2 ? top : bottom, at[i] + c, kernel.bits);
    };
    std::uint64_t alphaSum = 0;
    for (int i = 0; i < 4; ++i) alphaSum += sample(i, p - 1);
    for (std::size_t c = 0; c < p; ++c) {
      std::uint64_t sum = 0;
      std::uint64_t value = 0;
      if (!kernel.alpha || c == p - 1) {
        for (int i = 0; i < 4; ++i) sum += sample(i, c);
        value = (sum + 2) / 4;
      } else {
        for (int i = 0; i < 4; ++i) sum += sample(i, c) * sample(i, p - 1);
        // sum / alphaSum rounded half up: the whole part, and one more from the half on.
        if (alphaSum > 0) value = sum / alphaSum + (2 * (sum % alphaSum) >= alphaSum ? 1 : 0);
      }
      StoreSample(out.data() + x * p * std::size_t(kernel.bits / 8), int(c), kernel.bits,
                  std::uint32_t(value));
    }
  }
  return out;
}

// Every kernel, output widths 0 to 80 pixels, rows starting `offset` bytes into buffers exactly
// as long as the kernel may read, and a guard byte on each side of the output untouched.
TEST(BoxLayouts, KernelsMatchPlainLoop) {
  for (const Level& level : Levels())
    for (const Kernel& kernel : Kernels) {
      const BoxHalfRowFunction run = kernel.Choose(level);
      ASSERT_NE(run, nullptr) << kernel.Name(level);
      const std::uint32_t m = kernel.bits == 8 ? 255 : 65535;
      const std::size_t sampleBytes = std::size_t(kernel.bits / 8);
      for (const auto& draws : DrawKinds)
        for (std::size_t pixels = 0; pixels <= 80; ++pixels)
          for (std::size_t offset = 0; offset < 4; ++offset) {
            std::mt19937 random(std::uint32_t(1000 * pixels + 10 * offset + kernel.samples));
            const std::size_t samples = 2 * pixels * std::size_t(kernel.samples);
            std::vector<std::uint8_t> top(samples * sampleBytes), bottom(top.size());
            for (std::vector<std::uint8_t>* row : {&top, &bottom})
              for (std::size_t i = 0; i < samples; ++i) {
                const bool alpha = kernel.alpha && i % std::size_t(kernel.samples) ==
                                                       std::size_t(kernel.samples - 1);
                StoreSample(row->data(), int(i), kernel.bits, Draw(draws.kind, alpha, m, random));
              }
            std::vector<std::uint8_t> topAt(offset), bottomAt(offset);
            topAt.insert(topAt.end(), top.begin(), top.end());
            bottomAt.insert(bottomAt.end(), bottom.begin(), bottom.end());
            const std::size_t outBytes = top.size() / 2;
            std::vector<std::uint8_t> result(offset + outBytes + 2, 0x5A);
            run(topAt.data() + offset, bottomAt.data() + offset, pixels,
                result.data() + offset + 1);
            const std::vector<std::uint8_t> written(result.begin() + std::ptrdiff_t(offset + 1),
                                                    result.end() - 1);
            const std::string where = kernel.Name(level) + ", " + draws.name + ", " +
                                      std::to_string(pixels) + " pixels at offset " +
                                      std::to_string(offset);
            ASSERT_EQ(written, PlainHalfRow(top, bottom, pixels, kernel)) << where;
            ASSERT_EQ(result[offset], 0x5A) << where;
            ASSERT_EQ(result.back(), 0x5A) << where;
          }
    }
}

// Whole rows of one 2 x 2 block pattern in every pixel, where the result is known: the box's
// halves and top, and keeping alpha the colour quotients that end on a half, that are not whole,
// of a transparent block, and of blocks whose alpha is M in all four or all but one.
TEST(BoxLayouts, KernelsRoundBlocksKnownInAdvance) {
  // Samples (colour, alpha) of the four pixels and the expected (colour, alpha); M stands for
  // the largest sample m, H for (m + 1) / 2.
  constexpr std::uint32_t M = 1u << 20, H = M - 2;
  const struct {
    std::uint32_t c[4], a[4], colour, alpha;
  } Blocks[] = {
      {{0, 0, 0, 1}, {M, M, M, M}, 0, M},
      {{0, 0, 1, 1}, {M, M, M, M}, 1, M},
      {{M, M, M, M}, {M, M, M, M}, M, M},
      {{M - 1, M - 1, M - 1, M}, {M, M, M, M}, M - 1, M},
      {{M, M, M, M}, {0, 0, 0, 0}, 0, 0},
      {{M, 0, 0, 0}, {1, 0, 0, 0}, M, 0},  // alpha 1/4 rounds to 0, the colour is M
      {{M, 0, 0, 0}, {1, 1, 0, 0}, H, 1},  // M / 2 rounds up, alpha 1/2 to 1
      {{3, 0, 0, 0}, {1, 2, 0, 0}, 1, 1},  // 3 / 3 exactly
      {{2, 0, 0, 0}, {1, 2, 0, 0}, 1, 1},  // 2 / 3 rounds to 1
      {{1, 0, 0, 0}, {1, 2, 0, 0}, 0, 1},  // 1 / 3 rounds to 0
      // 3 M^2 / (3 M + 1) is M - 1/3 and more; alpha (3 M + 1 + 2) >> 2, checked below.
      {{M, M, M, 0}, {M, M, M, 1}, M, 0},
  };
  for (const Level& level : Levels())
    for (const int bits : {8, 16})
      for (const int colours : {1, 3}) {
        const std::uint32_t m = bits == 8 ? 255 : 65535;
        auto value = [&](std::uint32_t v) {
          return v == M ? m : v == M - 1 ? m - 1 : v == H ? (m + 1) / 2 : v;
        };
        const BoxHalfRowFunction run = level.alpha(colours, bits);
        for (const auto& block : Blocks) {
          const std::size_t pixels = 37, p = std::size_t(colours + 1);
          const std::size_t bytes = std::size_t(bits / 8);
          std::vector<std::uint8_t> top(2 * pixels * p * bytes), bottom(top.size()),
              out(pixels * p * bytes);
          for (std::size_t x = 0; x < 2 * pixels; ++x)
            for (std::size_t c = 0; c < p; ++c) {
              const std::size_t i = x % 2;
              const bool alpha = c == p - 1;
              StoreSample(top.data(), int(x * p + c), bits, value(alpha ? block.a[i] : block.c[i]));
              StoreSample(bottom.data(), int(x * p + c), bits,
                          value(alpha ? block.a[2 + i] : block.c[2 + i]));
            }
          run(top.data(), bottom.data(), pixels, out.data());
          // The alpha of {M, M, M, 1}: (3 M + 3) / 4 rounded, M - (M - 3) / 4 rounded down.
          const std::uint32_t alpha =
              block.a[3] == 1 && block.a[0] == M ? (3 * m + 1 + 2) / 4 : value(block.alpha);
          for (std::size_t x = 0; x < pixels; ++x)
            for (std::size_t c = 0; c < p; ++c)
              ASSERT_EQ(SampleAt(out.data(), int(x * p + c), bits),
                        c == p - 1 ? alpha : value(block.colour))
                  << level.name << ", " << colours << " colours, " << bits << " bits, block colour "
                  << block.c[0] << " " << block.c[1] << " " << block.c[2] << " " << block.c[3]
                  << ", alpha " << block.a[0] << " " << block.a[1] << " " << block.a[2] << " "
                  << block.a[3] << ", pixel " << x << ", sample " << c;
        }
      }
}

// Images for the comparison with the reference route, by seed: the extreme samples with
// transparent and opaque blocks, and random colour under mostly opaque alpha.
const struct {
  const char* name;
  Draws kind;
} ImageKinds[] = {{"extremes", Draws::Extremes},
                  {"alpha 0 and 1", Draws::Transparent},
                  {"mostly opaque", Draws::MostlyOpaque}};

// A transparent background (alpha layouts keep alpha), an opaque grey one (grey stays grey) and
// an opaque colour.
const struct {
  BackgroundColour colour;
  const char* name;
} Backgrounds[] = {{TransparentBackground, "transparent"},
                   {{77, 77, 77}, "opaque grey"},
                   {{30, 140, 250}, "opaque colour"}};

// Every layout halved over each background at every setting (both vector levels, three
// threads), every width to 70 and height to 5: odd sides leave a last column or row that covers
// background and takes the other routes.
TEST(BoxLayouts, HalvingMatchesReference) {
  AtEachSetting([&](const RouteSetting& setting) {
    for (const TLayout& layout : TestSupport::AllLayouts)
      for (const auto& image : ImageKinds)
        for (const auto& background : Backgrounds)
          for (std::int32_t height = 1; height <= 5; ++height)
            for (std::int32_t width = 1; width <= 70; ++width) {
              std::mt19937 random(std::uint32_t(100 * width + height));
              TBitmap source, fast, reference;
              TestSupport::FillImage(source, layout, width, height,
                                     [&](std::int32_t, std::int32_t, bool alpha, std::uint32_t m) {
                                       return Draw(image.kind, alpha, m, random);
                                     });
              ScaleImage(source, fast, 0.5L, 0.5L, background.colour);
              ScaleImageReference(source, reference, 0.5L, 0.5L, background.colour);
              ASSERT_EQ(TestSupport::FirstDifference(fast, reference), "")
                  << LayoutText(layout) << ", " << image.name << " over " << background.name << ", "
                  << width << " x " << height << ", " << setting.Name();
            }
  });
}

// A source tall and wide enough for the threads to share its rows and for the vector steps and
// long opaque runs to serve: an alpha ramp at both sides, opaque between, noisy colour.
TEST(BoxLayouts, HalvingLargeRampMatchesReference) {
  AtEachSetting([&](const RouteSetting& setting) {
    for (const TLayout& layout : TestSupport::AllLayouts)
      for (const std::int32_t width : {300, 301}) {
        const std::int32_t height = 41;
        std::mt19937 random{std::uint32_t(width)};
        TBitmap source, fast, reference;
        TestSupport::FillImage(
            source, layout, width, height,
            [&](std::int32_t x, std::int32_t y, bool alpha, std::uint32_t m) -> std::uint32_t {
              if (!alpha) return (random() % 64 + 4 * std::uint32_t(x + y)) % (m + 1);
              const std::int32_t edge = std::min(x, width - 1 - x);
              return edge >= 40 ? m : std::uint32_t(edge) * m / 40;
            });
        for (const auto& background : Backgrounds) {
          ScaleImage(source, fast, 0.5L, 0.5L, background.colour);
          ScaleImageReference(source, reference, 0.5L, 0.5L, background.colour);
          ASSERT_EQ(TestSupport::FirstDifference(fast, reference), "")
              << LayoutText(layout) << " over " << background.name << ", " << width << " x "
              << height << ", " << setting.Name();
        }
      }
  });
}

}  // namespace
