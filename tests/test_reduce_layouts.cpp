// The horizontal sums of the layout route formed straight from the rows (LayoutRgba8Sums for
// 8-bit RGBA keeping alpha, LayoutRgb16Sums for 16-bit RGB): each kernel at both vector levels
// against a plain loop of the values and weights, bit for bit, over lists of any length (an
// empty one too) and extreme samples; and scaling by inexact factors, which runs on them, against
// the reference route for every layout, odd and even widths (lists that reach past the last
// pixel take a line of values), at both vector levels and on three threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Bitmap.h"
#include "CpuFeatures.h"
#include "LayoutFastRoute.h"
#include "RouteHarness.h"
#include "ScaleImage.h"
#include "TestSupport.h"

using namespace TarnUtils;
using TestSupport::AtEachSetting;
using TestSupport::RouteSetting;

namespace {

using DirectSums = void (*)(const std::uint8_t*, const std::int32_t*, std::size_t, std::size_t,
                            const double*, double*);

struct DirectKernel {
  const char* name;
  TLayout layout;
  int sums;
  DirectSums sse2, avx2;
};
const DirectKernel DirectKernels[] = {
    {"RGBA8", LayoutRGBA8, 4, Sse2::LayoutRgba8Sums, Avx2::LayoutRgba8Sums},
    {"RGB16", LayoutRGB16, 3, Sse2::LayoutRgb16Sums, Avx2::LayoutRgb16Sums}};

// A pixel's values as the route defines them: (a c0, a c1, a c2, a) keeping alpha, the samples
// when opaque.
void PixelValuesOf(const DirectKernel& kernel, const std::uint8_t* pixel, double* v) {
  const int bits = kernel.layout.Bits;
  if (kernel.sums == 3) {
    for (int k = 0; k < 3; ++k) v[k] = double(SampleAt(pixel, k, bits));
    return;
  }
  const double a = double(SampleAt(pixel, 3, bits));
  for (int k = 0; k < 3; ++k) v[k] = a * double(SampleAt(pixel, k, bits));
  v[3] = a;
}

// Random lists over a row of `width` pixels: counts 0 to `terms` (0 once in a while), each
// starting where `terms` pixels fit, with weights of any binary places; and the kernels'
// weights, `terms` per column: the list's, then zeros.
struct Lists {
  std::vector<std::int32_t> first;
  std::vector<std::vector<double>> weights;
  std::vector<double> padded;
};
Lists MakeLists(std::int32_t width, std::size_t columns, std::size_t terms, std::mt19937& random) {
  Lists lists;
  std::uniform_real_distribution<double> unit(0, 1);
  for (std::size_t x = 0; x < columns; ++x) {
    const std::size_t count = random() % (terms + 1);
    lists.first.push_back(std::int32_t(random() % std::uint32_t(width - std::int32_t(terms) + 1)));
    lists.weights.emplace_back();
    for (std::size_t j = 0; j < terms; ++j) {
      const double w = j < count ? unit(random) : 0.0;
      if (w != 0) lists.weights.back().push_back(w);
      lists.padded.push_back(w);
    }
  }
  return lists;
}

// Each kernel's sums against the list's own sums, w0 v0 and then s + wj vj over the list alone
// (an empty list 0), bit for bit, at both levels.
TEST(ReduceLayouts, DirectSumsMatchPlainLoopAtBothLevels) {
  std::mt19937 random(5);
  for (const DirectKernel& kernel : DirectKernels)
    for (const std::int32_t width : {1, 2, 7, 64, 129})
      for (const std::size_t terms : {1, 2, 4, 5, 7})
        for (const auto kind : {TestSupport::CorpusKind::Random, TestSupport::CorpusKind::Ties,
                                TestSupport::CorpusKind::Checkerboard}) {
          if (std::int32_t(terms) > width) continue;
          TBitmap row;
          TestSupport::MakeCorpusImage(row, kernel.layout, kind, width, 1, random());
          const std::uint8_t* bytes = row.ScanLine(0);
          const std::size_t columns = 40;
          const Lists lists = MakeLists(width, columns, terms, random);
          const auto sums = std::size_t(kernel.sums);
          std::vector<double> expected(columns * sums, 0);
          for (std::size_t x = 0; x < columns; ++x) {
            const std::vector<double>& w = lists.weights[x];
            double* s = expected.data() + sums * x;
            for (std::size_t j = 0; j < w.size(); ++j) {
              double v[4];
              PixelValuesOf(kernel, bytes + kernel.layout.PixelBytes() * (lists.first[x] + j), v);
              for (std::size_t k = 0; k < sums; ++k)
                s[k] = j == 0 ? w[0] * v[k] : s[k] + w[j] * v[k];
            }
          }
          std::vector<DirectSums> levels = {kernel.sse2};
          if (DetectedCpuFeatures().Avx2) levels.push_back(kernel.avx2);
          for (const DirectSums sumsOf : levels) {
            const std::string what = std::string(kernel.name) +
                                     (sumsOf == kernel.sse2 ? ", SSE2" : ", AVX2") + ", width " +
                                     std::to_string(width) + ", terms " + std::to_string(terms);
            // One value more than the sums, which must stay as it is.
            std::vector<double> out(expected.size() + 1, -7.0);
            sumsOf(bytes, lists.first.data(), columns, terms, lists.padded.data(), out.data());
            EXPECT_EQ(out.back(), -7.0) << what;
            out.pop_back();
            EXPECT_EQ(0, std::memcmp(out.data(), expected.data(), expected.size() * sizeof(double)))
                << what;
          }
        }
}

// Alpha 0 to M over a ramp at both sides, noisy colour, and runs of the extreme samples: the
// rows of a source wide enough for the vector steps and tall enough for three threads.
void MakeRampImage(TBitmap& image, const TLayout& layout, std::int32_t width, std::int32_t height,
                   std::uint32_t seed) {
  std::mt19937 random(seed);
  TestSupport::FillImage(
      image, layout, width, height,
      [&](std::int32_t x, std::int32_t y, bool alpha, std::uint32_t m) -> std::uint32_t {
        if (alpha) {
          const std::int32_t edge = std::min(x, width - 1 - x);
          return edge >= 12 ? m : std::uint32_t(edge) * m / 12;
        }
        if ((x / 5 + y) % 7 == 0) return (x + y) % 2 ? m : 0;
        return (random() % 64 + 3 * std::uint32_t(x + y)) % (m + 1);
      });
}

// Every layout scaled by 0.3, 0.7 and 0.45 (and the two last crossed) over each corpus
// background, widths whose last list lies inside the source and widths whose last reaches the
// background, at each setting: the same bytes as the reference route.
TEST(ReduceLayouts, InexactReductionsMatchReference) {
  const struct {
    long double sx, sy;
  } factors[] = {{0.3L, 0.3L}, {0.7L, 0.7L}, {0.45L, 0.45L}, {0.7L, 0.45L}, {0.45L, 0.3L}};
  AtEachSetting([&](const RouteSetting& setting) {
    for (const TLayout& layout : TestSupport::AllLayouts)
      for (const std::int32_t width : {1, 3, 20, 37, 40, 101})
        for (const auto& factor : factors)
          for (const auto& background : TestSupport::CorpusBackgrounds) {
            const std::int32_t height = setting.Several() ? 23 : 9;
            TBitmap source, fast, reference;
            MakeRampImage(source, layout, width, height, std::uint32_t(width));
            ScaleImage(source, fast, factor.sx, factor.sy, background.colour);
            ScaleImageReference(source, reference, factor.sx, factor.sy, background.colour);
            ASSERT_EQ(TestSupport::FirstDifference(fast, reference), "")
                << LayoutText(layout) << " over " << background.name << ", " << width << " x "
                << height << " by " << double(factor.sx) << " x " << double(factor.sy) << ", "
                << setting.Name();
          }
  });
}

// The corpora's images (random, ties, checkerboards of quotients that are not whole), where
// the sums land nearest the rounding boundaries, by 0.3 at each setting.
TEST(ReduceLayouts, CorporaByThreeTenthsMatchReference) {
  AtEachSetting([&](const RouteSetting& setting) {
    for (const TLayout& layout : {LayoutRGBA8, LayoutRGB16, LayoutRGBA16, LayoutGA8})
      for (const auto kind : {TestSupport::CorpusKind::Random, TestSupport::CorpusKind::Ties,
                              TestSupport::CorpusKind::Checkerboard})
        for (const auto& background : TestSupport::CorpusBackgrounds) {
          TBitmap source, fast, reference;
          TestSupport::MakeCorpusImage(source, layout, kind, 83, setting.Several() ? 31 : 13, 11);
          ScaleImage(source, fast, 0.3L, 0.3L, background.colour);
          ScaleImageReference(source, reference, 0.3L, 0.3L, background.colour);
          ASSERT_EQ(TestSupport::FirstDifference(fast, reference), "")
              << LayoutText(layout) << " over " << background.name << ", kind " << int(kind) << ", "
              << setting.Name();
        }
  });
}

}  // namespace
