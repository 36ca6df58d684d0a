// The kernels that write the rows of images of any layout scaled by inexact factors
// (FastKernels::LayoutRoundScaled and LayoutRoundRatio): every value they leave unflagged is
// the sample the sums' exact quotient rounds to, A = 0 gives colour 0, and both vector levels
// give the same samples and flags.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "CpuFeatures.h"
#include "FastRoute.h"
#include "NumericRules.h"

namespace {

using namespace TarnUtils;

struct KernelRun {
  std::vector<std::uint8_t> Out, Flags;
  std::size_t Flagged = 0;
};

struct RowCase {
  bool ratio;  // LayoutRoundRatio (four sums per pixel) or LayoutRoundScaled
  int bits;
  std::size_t values;  // a multiple of 4 for the ratio
  bool one;            // one row: b = a, w1 = 0
};

// Sums near halves and whole numbers as well as anywhere, and (for the ratio) pixels whose
// alpha sum is 0 with colour sums 0, as the sums of non-negative terms are.
void MakeSums(const RowCase& c, std::mt19937& random, std::vector<double>& a,
              std::vector<double>& b) {
  const double top = c.bits == 8 ? 255 : 65535;
  std::uniform_real_distribution<double> unit(0, 1);
  a.assign(c.values, 0);
  b.assign(c.values, 0);
  for (std::vector<double>* line : {&a, &b})
    for (std::size_t k = 0; k < c.values; ++k) {
      const double whole = std::floor(unit(random) * top);
      switch (random() % 4) {
        case 0:
          (*line)[k] = whole + 0.5;
          break;
        case 1:
          (*line)[k] = whole;
          break;
        default:
          (*line)[k] = unit(random) * top;
      }
    }
  if (!c.ratio) return;
  for (std::size_t p = 0; p < c.values / 4; ++p) {
    for (std::vector<double>* line : {&a, &b}) {
      double* s = line->data() + 4 * p;
      // The colour sums P = a c <= M A.
      for (int k = 0; k < 3; ++k) s[k] = s[k] * s[3] / top;
      if (p % 5 == 2) s[0] = s[1] = s[2] = s[3] = 0;
    }
  }
}

KernelRun RunKernel(const FastKernels& kernels, const RowCase& c, const std::vector<double>& a,
                    const std::vector<double>& b, double w0, double w1, double scale,
                    double bound) {
  KernelRun run;
  run.Out.assign(c.values * std::size_t(c.bits / 8) + 1, 0xEE);
  run.Flags.assign(c.values + 1, 0xEE);
  const double* second = c.one ? a.data() : b.data();
  const double weight1 = c.one ? 0 : w1;
  run.Flagged = c.ratio
                    ? kernels.LayoutRoundRatio(a.data(), second, w0, weight1, scale, c.values / 4,
                                               bound, c.bits, run.Out.data(), run.Flags.data())
                    : kernels.LayoutRoundScaled(a.data(), second, w0, weight1, scale, c.values,
                                                bound, c.bits, run.Out.data(), run.Flags.data());
  return run;
}

std::uint32_t SampleOf(const KernelRun& run, int bits, std::size_t k) {
  if (bits == 8) return run.Out[k];
  return std::uint32_t(run.Out[2 * k]) | std::uint32_t(run.Out[2 * k + 1]) << 8;
}

TEST(LayoutInexactScale, RowKernelsRoundEveryUnflaggedValueAndAgreeAtBothLevels) {
  const RowCase cases[] = {{false, 8, 1, false},  {false, 8, 37, false},  {false, 8, 200, true},
                           {false, 16, 3, false}, {false, 16, 129, true}, {true, 8, 4, false},
                           {true, 8, 68, false},  {true, 8, 132, true},   {true, 16, 8, false},
                           {true, 16, 260, false}};
  std::mt19937 random(31);
  const double bound = 1e-9;
  for (const RowCase& c : cases) {
    const std::string what = std::string(c.ratio ? "ratio" : "scaled") + " " +
                             std::to_string(c.bits) + " bits, " + std::to_string(c.values) +
                             " values" + (c.one ? ", one row" : "");
    std::vector<double> a, b;
    MakeSums(c, random, a, b);
    // Weights that sum to about 1 and a scale near 1, as a pixel's share of its area.
    const double w0 = 0.3 + 0.01 * double(random() % 20), w1 = 1 - w0;
    const double scale = c.ratio ? 0.97 : 1 / 1.03;
    const KernelRun base = RunKernel(Sse2::Kernels(), c, a, b, w0, w1, scale, bound);
    std::size_t flagged = 0, unflagged = 0;
    for (std::size_t k = 0; k < c.values; ++k) {
      ASSERT_LE(base.Flags[k], 1) << what << ", value " << k;
      flagged += base.Flags[k];
      if (base.Flags[k] != 0) continue;
      ++unflagged;
      // The exact quotient of the same sums, in extended precision.
      const std::size_t p = k - k % 4;
      auto sum = [&](std::size_t n) {
        return Extended(w0) * a[n] + (c.one ? 0 : Extended(w1) * b[n]);
      };
      Extended q;
      if (!c.ratio)
        q = sum(k) * Extended(scale);
      else if (k % 4 == 3)
        q = sum(k) * Extended(scale);
      else
        q = sum(p + 3) > 0 ? sum(k) / sum(p + 3) : 0;
      EXPECT_EQ(SampleOf(base, c.bits, k), std::uint32_t(RoundHalfUp(q)))
          << what << ", value " << k << ", q " << double(q);
    }
    EXPECT_EQ(base.Flagged, flagged) << what;
    EXPECT_GT(unflagged, 0u) << what;
    // Nothing written past the row.
    EXPECT_EQ(base.Out.back(), 0xEE) << what;
    EXPECT_EQ(base.Flags.back(), 0xEE) << what;
    if (!DetectedCpuFeatures().Avx2) continue;
    const KernelRun best = RunKernel(Avx2::Kernels(), c, a, b, w0, w1, scale, bound);
    EXPECT_EQ(best.Out, base.Out) << what;
    EXPECT_EQ(best.Flags, base.Flags) << what;
    EXPECT_EQ(best.Flagged, base.Flagged) << what;
  }
}

// Sums that are halves (before the scale of 1) are flagged; so are those within the bound of
// one, and none farther.
TEST(LayoutInexactScale, RowKernelsFlagValuesWithinTheBoundOfAHalf) {
  const double bound = 1e-6;
  const std::vector<double> sums = {2.5, 2.5 + 0.5e-6, 2.5 - 0.5e-6, 2.5 + 4e-6, 7.0, 0.25, 254.5};
  const std::vector<std::uint8_t> expected = {1, 1, 1, 0, 0, 0, 1};
  for (const FastKernels* kernels : {&Sse2::Kernels(), &Avx2::Kernels()}) {
    if (kernels == &Avx2::Kernels() && !DetectedCpuFeatures().Avx2) continue;
    std::vector<std::uint8_t> out(sums.size()), flags(sums.size());
    const std::size_t flagged = kernels->LayoutRoundScaled(
        sums.data(), sums.data(), 1, 0, 1, sums.size(), bound, 8, out.data(), flags.data());
    EXPECT_EQ(flags, expected);
    EXPECT_EQ(flagged, 4u);
    EXPECT_EQ(out[3], 3);
    EXPECT_EQ(out[4], 7);
    EXPECT_EQ(out[5], 0);
  }
}

}  // namespace
