// Shifts of any layout in whole numbers (LayoutShiftKernels.h).
//
// With each fraction a whole number times 2^-16 or coarser, every weight is a whole number k
// times 2^-P (P <= 32), and the reference route's sums are exact: the values are whole numbers
// v <= M^2 < 2^32, each product v k < 2^64 fits the 64-bit significand of extended, and the
// weights sum to 1, so every partial sum is a whole number N of units 2^-P, N <= M^2 2^P.
// The reference then rounds the exact quotient (docs/numerics.md, "Exact plans"). Here the
// same N are formed in double (N <= M^2 2^P <= 2^49 by the plan's test 16 M^2 2^P <= 2^53) or,
// where every N plus the half stays below 2^31, in 32-bit integers; either way exactly. Then:
//   S        (N + 2^(P-1)) 2^-P truncated (or >> P)
//   S / M    Y = floor((N + M 2^(P-1)) 2^-P) < 2^32, then trunc((Y + 1/2) / M): (Y + 1/2) / M
//            lies at least 1 / (2M) from every whole number, far beyond the 2^-36 that
//            multiplying by a rounded 1/M can err at quotients below 2^16
//   P / A    trunc(q + 1/2 + e), q = P * (1 / A) in double and e = 1 / (4 M 2^P). The exact
//            quotient is a half or lies at least 1 / (2 A) >= 2e from every half; q is within
//            2.01 * 2^-53 M of it and the addition errs by at most 2^-53 (M + 1), together
//            below e while 16 M^2 2^P <= 2^53 (every plan at 8 bits; 16 bits up to P = 17):
//            a tie lands above the whole number, anything else on its own side. A = 0 makes
//            every P = 0, and 1 / (A + 2^-60) keeps q = 0. With 32-bit sums and every 2P and
//            (2M + 1) A below 2^31, i = trunc(P / A) in float is R or R - 1, and R = i + 1
//            exactly when A > 0 and 2P >= (2i + 1) A.
// RGBA keeping alpha: where every pixel the terms read has alpha M, A = M 2^P units and
// P = M sum(W c), so P / A = sum(W c) 2^-P exactly and each sample, alpha too, is rounded as S
// (ChooseOpaqueRgba; docs/numerics.md, "Shifts in whole numbers").
#include "LayoutShiftKernels.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "CpuFeatures.h"
#include "FastRoute.h"

namespace TarnUtils {

ExactLayoutShift::ExactLayoutShift(const ValueMap& map, Extended a, Extended b) {
  static std::atomic<std::uint64_t> plans{0};
  Call = ++plans;
  if (!(a >= 0 && a < 1 && b >= 0 && b < 1) || (a == 0 && b == 0)) return;
  if (BinaryPlaces(a, 16) < 0 || BinaryPlaces(b, 16) < 0) return;
  // The weights as MixAnyLayout's reference forms them; with at most 16 places per fraction
  // each is exact, of at most 32 places, and they sum to 1.
  Extended weights[4];
  if (b == 0) {
    terms_ = 2;
    Horizontal = true;
    weights[0] = 1 - a;
    weights[1] = a;
  } else if (a == 0) {
    terms_ = 2;
    weights[0] = 1 - b;
    weights[1] = b;
  } else {
    terms_ = 4;
    weights[0] = (1 - a) * (1 - b);
    weights[1] = a * (1 - b);
    weights[2] = (1 - a) * b;
    weights[3] = a * b;
  }
  for (int t = 0; t < terms_; ++t) Places = std::max(Places, BinaryPlaces(weights[t], 32));
  for (int t = 0; t < terms_; ++t) Whole[t] = std::uint32_t(std::ldexp(weights[t], Places));
  const std::uint32_t m = map.Max;
  Half = std::uint64_t(1) << (Places - 1);
  HalfOfMax = std::uint64_t(m) << (Places - 1);
  for (int k = 0; k < 3; ++k) Background[k] = map.BackgroundSamples[k];
  InverseMax = 1.0 / double(m);
  // Sums below 2^49, exact in double; the quotients' bounds below hold too.
  if (std::ldexp(16.0L * m * m, Places) > 0x1p53L) return;
  RoundUp = 0.5 + double(std::ldexp(1.0L / (4.0L * m), -Places));
  Unit = std::ldexp(1.0, -Places);
  ExactShiftKind kind{map.Source.Bits,       map.Mode, map.Colours, map.Source.IsGrey(),
                      map.Source.HasAlpha(), terms_,   false};
  // The largest N plus what the decisions add to it (2^(P-1), or M 2^(P-1) for S / M), in
  // units of 2^P: (M + 1/2), or M^2 + M/2 for sums of a c + (M - a) B and a c.
  const long double largestSum =
      map.Mode == AlphaMode::Opaque ? m + 0.5L : static_cast<long double>(m) * m + 0.5L * m;
  kind.Narrow = std::ldexp(largestSum, Places) < 0x1p31L;
  SmallRatios = kind.Narrow && map.Mode == AlphaMode::Transparent &&
                std::ldexp(2.0L * m * m, Places) < 0x1p31L &&
                std::ldexp((2.0L * m + 1) * m, Places) < 0x1p31L;
  kind.Flat = map.Mode == AlphaMode::Opaque && map.Source == map.Result && !map.Source.HasAlpha();
  const bool avx2 = ActiveSimdLevel() == SimdLevel::Avx2;
  row_ = avx2 ? Avx2::ChooseExactShiftRow(kind) : Sse2::ChooseExactShiftRow(kind);
  // 8-bit RGBA keeping alpha at up to 7 places: every value a c and a, each sum along the row
  // and across the rows is a whole number below 255^2 2^7 < 2^23, exact in float, as is each
  // (i + 1/2) d of the decisions (i <= 255, d <= 255 2^7): the line kernels.
  lines_ = map.Mode == AlphaMode::Transparent && map.Source == LayoutRGBA8 && map.Colours == 3 &&
           Places <= 7 && FactorWeights(a, b);
  // RGBA keeping alpha: opaque stretches summed sample by sample in whole numbers below
  // M 2^P + 2^(P-1), 16-bit lanes at 8 bits (P <= 7), 32-bit ones at 16 bits (P <= 15); the
  // other pixels by the line kernels (8 bits) or the kernel chosen above (16 bits).
  const bool opaqueRgba = map.Mode == AlphaMode::Transparent && map.Colours == 3 &&
                          map.Source == map.Result &&
                          (lines_ || (map.Source == LayoutRGBA16 && Places <= 15));
  if (opaqueRgba)
    avx2 ? Avx2::ChooseOpaqueRgba(kind, row_, Fallback)
         : Sse2::ChooseOpaqueRgba(kind, row_, Fallback);
}

// With both fractions nonzero, a of pa places and b of pb, each weight is the product of a
// factor along the row ((1 - a) 2^pa or a 2^pa, whole) and one across the rows ((1 - b) 2^pb
// or b 2^pb): Whole = (H0 V0, H1 V0, H0 V1, H1 V1), exactly when Places = pa + pb, which
// holds since a, 1 - a and b, 1 - b have odd numerators over 2^pa and 2^pb; checked here all
// the same. With one fraction 0 the other axis's factors are 1 and 0.
bool ExactLayoutShift::FactorWeights(Extended a, Extended b) {
  if (terms_ == 2) {
    std::uint32_t* factors = Horizontal ? LineWhole : AcrossWhole;
    factors[0] = Whole[0];
    factors[1] = Whole[1];
    return true;
  }
  const int pa = BinaryPlaces(a, 16), pb = BinaryPlaces(b, 16);
  if (pa < 0 || pb < 0 || pa + pb != Places) return false;
  LineWhole[0] = std::uint32_t(std::ldexp(1 - a, pa));
  LineWhole[1] = std::uint32_t(std::ldexp(a, pa));
  AcrossWhole[0] = std::uint32_t(std::ldexp(1 - b, pb));
  AcrossWhole[1] = std::uint32_t(std::ldexp(b, pb));
  for (int t = 0; t < 4; ++t)
    if (LineWhole[t % 2] * AcrossWhole[t / 2] != Whole[t]) return false;
  return true;
}

}  // namespace TarnUtils
