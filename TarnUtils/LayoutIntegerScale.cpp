// WriteSums' decisions on whole-number sums. Why they are the reference route's:
// docs/numerics.md, "Images of any layout", "Sums in integers".
#include "LayoutIntegerScale.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

namespace TarnUtils {

namespace {

template <int Bits>
inline void Store(std::uint8_t* out, std::size_t k, std::uint32_t value) {
  if constexpr (Bits == 8) {
    out[k] = std::uint8_t(value);
  } else {
    const std::uint16_t w = std::uint16_t(value);
    std::memcpy(out + 2 * k, &w, 2);
  }
}

// RoundHalfUp(N / 2^shift) for every value of a row: (N + 2^(shift-1)) >> shift, N itself for
// shift 0. Sums held in double are N 2^-Places exactly: N 2^-shift is s scaled by `scale` =
// 2^(Places - shift), adding 1/2 keeps it exact (N + 2^(shift-1) < 2^53), and truncating it
// is the floor. Loops the compiler turns into vector code.
template <typename Sum, int Bits>
void RoundShifted(const Sum* __restrict sums, std::size_t length, int shift, double scale,
                  std::uint8_t* __restrict out) {
  if constexpr (std::is_same_v<Sum, double>) {
    for (std::size_t k = 0; k < length; ++k)
      Store<Bits>(out, k, std::uint32_t(std::int32_t(sums[k] * scale + 0.5)));
  } else {
    const std::uint64_t half = shift > 0 ? std::uint64_t(1) << (shift - 1) : 0;
    for (std::size_t k = 0; k < length; ++k)
      Store<Bits>(out, k, std::uint32_t((std::uint64_t(sums[k]) + half) >> shift));
  }
}

}  // namespace

bool ExactRounding::Prepare(const ValueMap& map, const SumBounds& bounds,
                            long double largestUnits) {
  map_ = &map;
  if (!bounds.Exact || bounds.Places < 0 || bounds.DivisorPlaces < 0) return false;
  // D = Dw 2^-DivisorPlaces with Dw whole; S / D = N 2^DivisorPlaces / (Dw 2^Places), the
  // common powers of two taken out.
  const long double dw = std::ldexp(static_cast<long double>(bounds.Divisor), bounds.DivisorPlaces);
  if (!(dw >= 1 && dw < 0x1p40L) || dw != std::floor(dw)) return false;
  const int s = bounds.Places - bounds.DivisorPlaces;
  up_ = s < 0 ? -s : 0;
  long double den = std::ldexp(dw, s > 0 ? s : 0);
  if (map.Mode == AlphaMode::Composite) den *= map.Max;
  // The largest numerator (N 2^up; P / A has N_P <= largestUnits) and denominator (P / A has
  // N_A <= largestUnits): RoundRatio's bound on 2 num + 2 den.
  const long double top = 2 * (std::ldexp(largestUnits, up_) + std::max(den, largestUnits));
  if (!(top < 0x1p53L && bounds.LargestQuotient < 0x1p17L)) return false;
  float_ = top < 0x1p24L;
  smallQuotients_ = bounds.LargestQuotient < 512;
  den_ = std::uint64_t(den);
  shift_ = -1;
  if (map.Mode != AlphaMode::Composite && up_ == 0 && (den_ & (den_ - 1)) == 0)
    shift_ = __builtin_ctzll(den_);
  units_ = std::ldexp(1.0, bounds.Places + up_);
  shiftScale_ = std::ldexp(1.0, bounds.Places - shift_);
  return true;
}

template <typename Sum, int Bits, AlphaMode Mode, int Colours>
void ExactRounding::RowOf(const Sum* sums, std::size_t count, std::uint8_t* out) const {
  if constexpr (Mode == AlphaMode::Opaque) {
    if (shift_ >= 0) {
      RoundShifted<Sum, Bits>(sums, count * Colours, shift_, shiftScale_, out);
      return;
    }
  }
  if (float_)
    RatiosOf<float, Sum, Bits, Mode, Colours>(sums, count, out);
  else
    RatiosOf<double, Sum, Bits, Mode, Colours>(sums, count, out);
}

// Every quotient of a row as a ratio of whole numbers in Real: the numerators and
// denominators laid out first, then rounded in one pass the compiler turns into vector code.
template <typename Real, typename Sum, int Bits, AlphaMode Mode, int Colours>
void ExactRounding::RatiosOf(const Sum* sums, std::size_t count, std::uint8_t* out) const {
  if constexpr (std::is_same_v<Real, float> && std::is_same_v<Sum, std::uint32_t> && Bits == 8 &&
                Mode == AlphaMode::Transparent && Colours == 3)
    if (smallQuotients_) {
      // 8-bit colour with alpha, one pixel (P0, P1, P2, A) a vector: the same ratios, numerators
      // and denominators as below (A = 0 taken as 1, the alpha lane N_A 2^up_ over den_), each
      // whole number below 2^24 exact in float. The quotient only has to lie within 1/2 of the
      // exact one (RoundRatio): num times the approximate reciprocal (relative error below
      // 1.5 2^-12 by the instruction's definition, whichever processor forms it) is within 2^-2
      // of quotients below 512, and the comparison of whole numbers settles the result, so
      // every processor writes the same bytes.
      const __m128 one = _mm_set1_ps(1), two = _mm_set1_ps(2);
      const __m128 numScale = _mm_setr_ps(1, 1, 1, std::ldexp(1.0f, up_));
      const __m128 colourLanes = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
      const __m128 alphaDen = _mm_setr_ps(0, 0, 0, float(den_));
      auto pixel = [&](const Sum* p) {
        const __m128 v = _mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        const __m128 num = _mm_mul_ps(v, numScale);
        const __m128 a = _mm_shuffle_ps(v, v, 0xFF);
        const __m128 den = _mm_or_ps(_mm_and_ps(colourLanes, _mm_max_ps(a, one)), alphaDen);
        const __m128i i = _mm_cvttps_epi32(_mm_mul_ps(num, _mm_rcp_ps(den)));
        const __m128 fi = _mm_cvtepi32_ps(i);
        const __m128 up = _mm_cmpge_ps(_mm_mul_ps(two, num),
                                       _mm_mul_ps(_mm_add_ps(_mm_mul_ps(two, fi), one), den));
        return _mm_sub_epi32(i, _mm_castps_si128(up));
      };
      std::size_t n = 0;
      for (; n + 4 <= count; n += 4, sums += 16, out += 16) {
        const __m128i low = _mm_packs_epi32(pixel(sums), pixel(sums + 4));
        const __m128i high = _mm_packs_epi32(pixel(sums + 8), pixel(sums + 12));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(low, high));
      }
      for (; n < count; ++n, sums += 4, out += 4) {
        const __m128i words = _mm_packs_epi32(pixel(sums), pixel(sums));
        const int bytes = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
        std::memcpy(out, &bytes, 4);
      }
      return;
    }
  if constexpr (std::is_same_v<Real, double> && std::is_same_v<Sum, double> && Bits == 16 &&
                Mode == AlphaMode::Transparent && Colours == 3) {
    // 16-bit colour with alpha, sums N 2^-Places in double: the same ratios as below, two
    // values a vector. The quotient only has to lie within 1/2 of the exact one: num and den
    // rounded to float and divided there (three roundings of 2^-24, quotients below 2^17) are
    // within 2^-5; the comparison, in double, is exact.
    const __m128d one = _mm_set1_pd(1), two = _mm_set1_pd(2);
    const __m128d zero = _mm_setzero_pd();
    const __m128d alphaScale = _mm_setr_pd(1, units_);
    const __m128d alphaDen = _mm_setr_pd(0, double(den_));
    const __m128d colourLane = _mm_castsi128_pd(_mm_setr_epi32(-1, -1, 0, 0));
    const __m128i offset = _mm_set1_epi32(32768);
    const __m128i flip = _mm_set1_epi16(-32768);
    auto pixel = [&](const double* p) {
      const __m128d num0 = _mm_loadu_pd(p);
      const __m128d last = _mm_loadu_pd(p + 2);  // (P2, A)
      const __m128d num1 = _mm_mul_pd(last, alphaScale);
      const __m128d a = _mm_unpackhi_pd(last, last);
      // A, or 1 where A = 0 (every P is then 0).
      const __m128d positive = _mm_cmpgt_pd(a, zero);
      const __m128d den0 = _mm_or_pd(_mm_and_pd(positive, a), _mm_andnot_pd(positive, one));
      const __m128d den1 = _mm_or_pd(_mm_and_pd(colourLane, den0), alphaDen);
      const __m128 numF = _mm_movelh_ps(_mm_cvtpd_ps(num0), _mm_cvtpd_ps(num1));
      const __m128 denF = _mm_movelh_ps(_mm_cvtpd_ps(den0), _mm_cvtpd_ps(den1));
      const __m128i i = _mm_cvttps_epi32(_mm_div_ps(numF, denF));
      const __m128d i0 = _mm_cvtepi32_pd(i), i1 = _mm_cvtepi32_pd(_mm_srli_si128(i, 8));
      const __m128d up0 = _mm_cmpge_pd(_mm_mul_pd(two, num0),
                                       _mm_mul_pd(_mm_add_pd(_mm_mul_pd(two, i0), one), den0));
      const __m128d up1 = _mm_cmpge_pd(_mm_mul_pd(two, num1),
                                       _mm_mul_pd(_mm_add_pd(_mm_mul_pd(two, i1), one), den1));
      // The masks' low halves as four 32-bit lanes, -1 where the result is i + 1.
      const __m128i up = _mm_castps_si128(
          _mm_shuffle_ps(_mm_castpd_ps(up0), _mm_castpd_ps(up1), _MM_SHUFFLE(2, 0, 2, 0)));
      // Below 2^16: moved by 2^15 into the signed range to be packed to 16 bits.
      return _mm_sub_epi32(_mm_sub_epi32(i, up), offset);
    };
    std::size_t n = 0;
    for (; n + 2 <= count; n += 2, sums += 8, out += 16) {
      const __m128i words = _mm_packs_epi32(pixel(sums), pixel(sums + 4));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_xor_si128(words, flip));
    }
    if (n < count) {
      const __m128i words = _mm_xor_si128(_mm_packs_epi32(pixel(sums), pixel(sums)), flip);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out), words);
    }
    return;
  }
  constexpr int period = Colours + (Mode == AlphaMode::Transparent ? 1 : 0);
  const std::size_t length = count * std::size_t(period);
  thread_local std::vector<Real> numbers;
  numbers.resize(2 * length);
  Real* __restrict num = numbers.data();
  Real* __restrict den = num + length;
  const Real divisor = Real(den_);
  if constexpr (Mode != AlphaMode::Transparent) {
    for (std::size_t k = 0; k < length; ++k) {
      num[k] = Numerator<Real>(sums[k]);
      den[k] = divisor;
    }
  } else {
    for (std::size_t n = 0; n < length; n += period) {
      // P / A = N_P / N_A (the units cancel). A = 0 exactly when every term is 0, and then
      // every P is 0 too: 0 / 1 gives the colour 0 such a pixel takes.
      const Sum a = sums[n + Colours];
      const Real alpha = a > 0 ? Real(a) : Real(1);
      for (int k = 0; k < Colours; ++k) {
        num[n + std::size_t(k)] = Real(sums[n + std::size_t(k)]);
        den[n + std::size_t(k)] = alpha;
      }
      num[n + Colours] = Numerator<Real>(a);
      den[n + Colours] = divisor;
    }
  }
  for (std::size_t k = 0; k < length; ++k) Store<Bits>(out, k, RoundRatio(num[k], den[k]));
}

template <typename Sum, int Bits, int Colours>
void ExactRounding::RowOfMode(const Sum* sums, std::size_t count, std::uint8_t* out) const {
  switch (map_->Mode) {
    case AlphaMode::Opaque:
      return RowOf<Sum, Bits, AlphaMode::Opaque, Colours>(sums, count, out);
    case AlphaMode::Composite:
      return RowOf<Sum, Bits, AlphaMode::Composite, Colours>(sums, count, out);
    default:
      return RowOf<Sum, Bits, AlphaMode::Transparent, Colours>(sums, count, out);
  }
}

template <typename Sum>
void ExactRounding::WriteRow(const Sum* sums, std::size_t count, std::uint8_t* out) const {
  const bool grey = map_->Colours == 1;
  if (map_->Result.Bits == 8)
    grey ? RowOfMode<Sum, 8, 1>(sums, count, out) : RowOfMode<Sum, 8, 3>(sums, count, out);
  else
    grey ? RowOfMode<Sum, 16, 1>(sums, count, out) : RowOfMode<Sum, 16, 3>(sums, count, out);
}

template void ExactRounding::WriteRow(const std::uint16_t*, std::size_t, std::uint8_t*) const;
template void ExactRounding::WriteRow(const std::uint32_t*, std::size_t, std::uint8_t*) const;
template void ExactRounding::WriteRow(const double*, std::size_t, std::uint8_t*) const;

}  // namespace TarnUtils
