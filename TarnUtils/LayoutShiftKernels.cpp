// Shifts of any layout in whole numbers (LayoutShiftKernels.h).
//
// With every weight a whole number k times 2^-P (P <= 32; each fraction of at most 16 places),
// the reference route's sums are exact: the values are whole numbers v <= M^2 < 2^32, each
// product v k < 2^64 fits the 64-bit significand of extended, and the weights sum to 1, so
// every partial sum is a whole number of units 2^-P below M^2 2^P < 2^64. Here the same sums
// are formed as 64-bit integers N (units of 2^-P) and rounded as RoundHalfUp rounds the exact
// quotient, which is what the reference's quotients round to (docs/numerics.md):
//   S        (N + 2^(P-1)) >> P
//   S / M    Y = (N + M 2^(P-1)) >> P, then trunc((Y + 1/2) / M): Y < 2^32, and (Y + 1/2) / M
//            lies at least 1/(2M) from every whole number, far beyond the 2^-36 that
//            multiplying by a rounded 1/M can err at quotients below 2^16
//   P / A    q = P * (1 / A) in double, within 3.01 * 2^-53 M of the exact quotient, which is
//            a half or lies at least 1 / (2 A) >= 1 / (2 M 2^P) from every half; rounded up
//            from 1/2 - 1 / (4 M 2^P) on, which is proven while 16 M^2 2^P <= 2^53
//            (every plan at 8 bits; 16 bits up to P = 17). A = 0 makes every P = 0: 0.
#include "LayoutShiftKernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "FastRoute.h"

namespace TarnUtils {

namespace {

template <int Bits>
inline std::uint32_t Sample(const std::uint8_t* pixel, int i) {
  if constexpr (Bits == 8) {
    return pixel[i];
  } else {
    std::uint16_t v;
    std::memcpy(&v, pixel + 2 * i, 2);
    return v;
  }
}

template <int Bits>
inline void Store(std::uint8_t* pixel, int i, std::uint32_t v) {
  if constexpr (Bits == 8) {
    pixel[i] = std::uint8_t(v);
  } else {
    const std::uint16_t w = std::uint16_t(v);
    std::memcpy(pixel + 2 * i, &w, 2);
  }
}

// One kind of map: sample width, mode, colours summed, grey source, source alpha, terms. The
// run is taken in blocks: the sums of a block, one array per value, then its samples, so that
// both loops run over plain arrays (the compiler vectorises them). The sums are formed in
// double, where every product and partial sum is a whole number below 2^53 (M^2 2^P < 2^49),
// exactly the integers N.
template <int Bits, AlphaMode Mode, int Colours, bool Grey, bool Alpha, int Terms>
void RowOf(const ExactLayoutShift& plan, const std::uint8_t* const* from, std::size_t count,
           std::uint8_t* out) {
  constexpr int channels = (Grey ? 1 : 3) + (Alpha ? 1 : 0);
  constexpr std::size_t inBytes = std::size_t(channels) * (Bits / 8);
  constexpr bool keepsAlpha = Mode == AlphaMode::Transparent;
  constexpr int sumCount = Colours + (keepsAlpha ? 1 : 0);
  constexpr std::size_t outBytes = std::size_t(sumCount) * (Bits / 8);
  constexpr double m = Bits == 8 ? 255 : 65535;
  constexpr std::size_t block = 256;
  const double unit = std::ldexp(1.0, -plan.Places);
  const double half = double(plan.Half), halfOfMax = double(plan.HalfOfMax);
  const double inverseMax = plan.InverseMax, roundUpAt = plan.RoundUpAt;
  double background[3];
  for (int k = 0; k < 3; ++k) background[k] = plan.Background[k];
  alignas(64) double sums[sumCount][block];
  for (std::size_t first = 0; first < count; first += block, out += outBytes * block) {
    const std::size_t length = std::min(block, count - first);
    for (int k = 0; k < sumCount; ++k)
      for (std::size_t n = 0; n < length; ++n) sums[k][n] = 0;
    for (int t = 0; t < Terms; ++t) {
      const double w = plan.Whole[t];
      const std::uint8_t* __restrict row = from[t] + inBytes * first;
      for (std::size_t n = 0; n < length; ++n) {
        const std::uint8_t* p = row + inBytes * n;
        const double c0 = Sample<Bits>(p, 0);
        const double c1 = Grey ? c0 : double(Sample<Bits>(p, 1));
        const double c2 = Grey ? c0 : double(Sample<Bits>(p, 2));
        const double a = Alpha ? double(Sample<Bits>(p, channels - 1)) : m;
        const double c[3] = {c0, c1, c2};
        for (int k = 0; k < Colours; ++k) {
          double v;
          if constexpr (Mode == AlphaMode::Opaque)
            v = c[k];
          else if constexpr (Mode == AlphaMode::Composite)
            v = a * c[k] + (m - a) * background[k];
          else
            v = a * c[k];
          sums[k][n] += w * v;
        }
        if constexpr (keepsAlpha) sums[Colours][n] += w * a;
      }
    }
    std::uint8_t* __restrict o = out;
    for (std::size_t n = 0; n < length; ++n, o += outBytes) {
      if constexpr (Mode == AlphaMode::Opaque) {
        for (int k = 0; k < Colours; ++k)
          Store<Bits>(o, k, std::uint32_t(std::int32_t((sums[k][n] + half) * unit)));
      } else if constexpr (Mode == AlphaMode::Composite) {
        for (int k = 0; k < Colours; ++k) {
          // Y = floor((N + M 2^(P-1)) 2^-P) below 2^32, then trunc((Y + 1/2) / M).
          const double x = (sums[k][n] + halfOfMax) * unit;
          const double y = double(std::int64_t(x));
          Store<Bits>(o, k, std::uint32_t(std::int32_t((y + 0.5) * inverseMax)));
        }
      } else {
        const double alpha = sums[Colours][n];
        Store<Bits>(o, Colours, std::uint32_t(std::int32_t((alpha + half) * unit)));
        const double inverse = 1 / std::max(alpha, 1.0);
        for (int k = 0; k < Colours; ++k) {
          const double q = sums[k][n] * inverse;
          const auto whole = std::int32_t(q);
          Store<Bits>(o, k, std::uint32_t(whole + (q - double(whole) >= roundUpAt ? 1 : 0)));
        }
      }
    }
  }
}

using RowFunction = void (*)(const ExactLayoutShift&, const std::uint8_t* const*, std::size_t,
                             std::uint8_t*);

template <int Bits, AlphaMode Mode, int Colours, bool Grey, bool Alpha>
RowFunction ChooseTerms(int terms) {
  return terms == 2 ? RowOf<Bits, Mode, Colours, Grey, Alpha, 2>
                    : RowOf<Bits, Mode, Colours, Grey, Alpha, 4>;
}

template <int Bits, AlphaMode Mode>
RowFunction ChooseSource(const ValueMap& map, int terms) {
  const bool alpha = map.Source.HasAlpha();
  if (!map.Source.IsGrey())
    return alpha ? ChooseTerms<Bits, Mode, 3, false, true>(terms)
                 : ChooseTerms<Bits, Mode, 3, false, false>(terms);
  if (map.Colours == 1)
    return alpha ? ChooseTerms<Bits, Mode, 1, true, true>(terms)
                 : ChooseTerms<Bits, Mode, 1, true, false>(terms);
  return alpha ? ChooseTerms<Bits, Mode, 3, true, true>(terms)
               : ChooseTerms<Bits, Mode, 3, true, false>(terms);
}

template <int Bits>
RowFunction ChooseMode(const ValueMap& map, int terms) {
  switch (map.Mode) {
    case AlphaMode::Opaque:
      return ChooseSource<Bits, AlphaMode::Opaque>(map, terms);
    case AlphaMode::Composite:
      return ChooseSource<Bits, AlphaMode::Composite>(map, terms);
    default:
      return ChooseSource<Bits, AlphaMode::Transparent>(map, terms);
  }
}

}  // namespace

ExactLayoutShift::ExactLayoutShift(const ValueMap& map, Extended a, Extended b) {
  if (!(a >= 0 && a < 1 && b >= 0 && b < 1) || (a == 0 && b == 0)) return;
  if (BinaryPlaces(a, 16) < 0 || BinaryPlaces(b, 16) < 0) return;
  // The weights as MixAnyLayout's reference forms them; with at most 16 places per fraction
  // each is exact, of at most 32 places, and they sum to 1.
  Extended weights[4];
  if (b == 0) {
    terms_ = 2;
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
  RoundUpAt = 0.5 - double(std::ldexp(1.0L / (4.0L * m), -Places));
  row_ = map.Source.Bits == 8 ? ChooseMode<8>(map, terms_) : ChooseMode<16>(map, terms_);
}

}  // namespace TarnUtils
