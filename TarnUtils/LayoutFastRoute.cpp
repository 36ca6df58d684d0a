// The fast route of images of any layout: values as doubles, WriteSums' decisions with a
// bound, and the separable scaling route. The bounds: docs/numerics.md, "Images of any
// layout".
#include "LayoutFastRoute.h"

#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

#include "BoxKernels.h"
#include "CpuFeatures.h"
#include "FastRoute.h"
#include "LayoutIntegerScale.h"
#include "NearHalf.h"
#include "Parallel.h"
#include "RowTables.h"
#include "ScaleFastRoute.h"

namespace TarnUtils {

namespace {

constexpr long double UnitDouble = 0x1p-53L, UnitExtended = 0x1p-64L;

// The values of two 8-bit RGBA pixels keeping alpha from their 8 bytes, in 16-bit lanes:
// (a c0, a c1, a c2, a) for each, a c <= 255 * 255 fitting 16 bits.
inline __m128i Rgba8Products(const std::uint8_t* row) {
  const __m128i colourLanes = _mm_setr_epi16(-1, -1, -1, 0, -1, -1, -1, 0);
  const __m128i alphaOnes = _mm_setr_epi16(0, 0, 0, 1, 0, 0, 0, 1);
  const __m128i samples = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row)),
                                            _mm_setzero_si128());
  const __m128i alphas = _mm_shufflehi_epi16(_mm_shufflelo_epi16(samples, 0xFF), 0xFF);
  const __m128i factors = _mm_or_si128(_mm_and_si128(alphas, colourLanes), alphaOnes);
  return _mm_mullo_epi16(samples, factors);
}

// ValuesLine for one kind of map: the number type of the values, the sample type's width, the
// mode, the colours summed, and whether the source is grey and has alpha. The values are
// formed in that type, where every product and sum of them is exact: whole numbers below
// 2^33 in double; in the integer types, which the integer route picks wide enough for every
// sum, below 2^32.
template <typename Value, int Bits, AlphaMode Mode, int Colours, bool Grey, bool Alpha>
void ValuesOf(const ValueMap& map, const std::uint8_t* row, std::size_t pixels, Value* out) {
  constexpr int channels = (Grey ? 1 : 3) + (Alpha ? 1 : 0);
  constexpr int sums = Colours + (Mode == AlphaMode::Transparent ? 1 : 0);
  constexpr std::size_t bytes = std::size_t(channels) * (Bits / 8);
  const Value m = Value(map.Max);
  Value background[3] = {0, 0, 0};
  for (int k = 0; k < Colours; ++k) background[k] = Value(map.BackgroundSamples[k]);
  std::size_t n = 0;
  if constexpr (Mode == AlphaMode::Opaque && channels == Colours &&
                !std::is_same_v<Value, double>) {
    // The samples are the values, one for one: a flat loop the compiler turns into vector code.
    const std::size_t samples = pixels * std::size_t(channels);
    for (std::size_t k = 0; k < samples; ++k) {
      if constexpr (Bits == 8) {
        out[k] = Value(row[k]);
      } else {
        std::uint16_t v;
        std::memcpy(&v, row + 2 * k, 2);
        out[k] = Value(v);
      }
    }
    return;
  }
  constexpr bool rgba8 =
      Bits == 8 && Mode == AlphaMode::Transparent && Colours == 3 && !Grey && Alpha;
  if constexpr (rgba8 && std::is_same_v<Value, std::uint32_t>) {
    // The same products as below, two pixels at a time, widened to 32 bits.
    const __m128i zero = _mm_setzero_si128();
    for (; n + 2 <= pixels; n += 2, row += 2 * bytes, out += 2 * sums) {
      const __m128i products = Rgba8Products(row);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(products, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), _mm_unpackhi_epi16(products, zero));
    }
  }
  if constexpr (rgba8 && std::is_same_v<Value, double>) {
    // 8-bit colour with alpha, two pixels at a time: a c <= 255 * 255 fits 16 bits, so the
    // products of the 16-bit lanes are the whole values, converted to double exactly.
    const __m128i zero = _mm_setzero_si128();
    for (; n + 2 <= pixels; n += 2, row += 2 * bytes, out += 2 * sums) {
      const __m128i products = Rgba8Products(row);
      const __m128i first = _mm_unpacklo_epi16(products, zero);
      const __m128i second = _mm_unpackhi_epi16(products, zero);
      _mm_storeu_pd(out, _mm_cvtepi32_pd(first));
      _mm_storeu_pd(out + 2, _mm_cvtepi32_pd(_mm_srli_si128(first, 8)));
      _mm_storeu_pd(out + 4, _mm_cvtepi32_pd(second));
      _mm_storeu_pd(out + 6, _mm_cvtepi32_pd(_mm_srli_si128(second, 8)));
    }
  }
  for (; n < pixels; ++n, row += bytes, out += sums) {
    Value c[3];
    c[0] = Value(SampleAt(row, 0, Bits));
    c[1] = Grey ? c[0] : Value(SampleAt(row, 1, Bits));
    c[2] = Grey ? c[0] : Value(SampleAt(row, 2, Bits));
    const Value a = Alpha ? Value(SampleAt(row, channels - 1, Bits)) : m;
    for (int k = 0; k < Colours; ++k) {
      if constexpr (Mode == AlphaMode::Opaque)
        out[k] = c[k];
      else if constexpr (Mode == AlphaMode::Composite)
        out[k] = a * c[k] + (m - a) * background[k];
      else
        out[k] = a * c[k];
    }
    if constexpr (Mode == AlphaMode::Transparent) out[Colours] = a;
  }
}

template <typename Value>
using ValuesFunction = void (*)(const ValueMap&, const std::uint8_t*, std::size_t, Value*);

template <typename Value, int Bits, AlphaMode Mode, bool Grey, bool Alpha>
ValuesFunction<Value> ChooseColours(const ValueMap& map) {
  if constexpr (Grey)
    if (map.Colours == 1) return ValuesOf<Value, Bits, Mode, 1, Grey, Alpha>;
  return ValuesOf<Value, Bits, Mode, 3, Grey, Alpha>;
}

template <typename Value, int Bits, AlphaMode Mode>
ValuesFunction<Value> ChooseSource(const ValueMap& map) {
  const bool grey = map.Source.IsGrey(), alpha = map.Source.HasAlpha();
  if (grey)
    return alpha ? ChooseColours<Value, Bits, Mode, true, true>(map)
                 : ChooseColours<Value, Bits, Mode, true, false>(map);
  return alpha ? ChooseColours<Value, Bits, Mode, false, true>(map)
               : ChooseColours<Value, Bits, Mode, false, false>(map);
}

template <typename Value, int Bits>
ValuesFunction<Value> ChooseMode(const ValueMap& map) {
  switch (map.Mode) {
    case AlphaMode::Opaque:
      return ChooseSource<Value, Bits, AlphaMode::Opaque>(map);
    case AlphaMode::Composite:
      return ChooseSource<Value, Bits, AlphaMode::Composite>(map);
    default:
      return ChooseSource<Value, Bits, AlphaMode::Transparent>(map);
  }
}

// The values of a row in any of the route's number types.
template <typename Value>
void ValuesLineOf(const ValueMap& map, const std::uint8_t* row, std::size_t pixels, Value* out) {
  (map.Source.Bits == 8 ? ChooseMode<Value, 8>(map) : ChooseMode<Value, 16>(map))(map, row, pixels,
                                                                                  out);
}

// The horizontal sums of `columns` output columns whose cells are two source pixels each, of
// whole weight 1, from the row's first, where the samples are the values (opaque, the
// result's colours those of the source): a plain loop the compiler turns into vector code.
template <typename Number, int Bits, int Sums>
void PairedSamples(const std::uint8_t* __restrict row, std::size_t columns,
                   Number* __restrict out) {
  for (std::size_t x = 0; x < columns; ++x)
    for (std::size_t k = 0; k < Sums; ++k) {
      const std::size_t first = Sums * 2 * x + k, second = first + Sums;
      if constexpr (Bits == 8) {
        out[Sums * x + k] = Number(row[first] + row[second]);
      } else {
        std::uint16_t a, b;
        std::memcpy(&a, row + 2 * first, 2);
        std::memcpy(&b, row + 2 * second, 2);
        out[Sums * x + k] = Number(std::uint32_t(a) + b);
      }
    }
}

// The horizontal sums of `columns` output columns of RGBA keeping alpha whose cells are two
// source pixels each, of whole weight 1, from the row's first: (a c + a' c', ..., a + a') per
// column. At 8 bits the products a c <= 255 * 255 are formed in 16-bit lanes as ValuesOf forms
// them and summed in 32 bits; at 16 bits a c < 2^32 and the sums below 2^33 are exact in
// double.
void PairedSums(const std::uint8_t* row, std::size_t columns, std::uint32_t* out) {
  const __m128i zero = _mm_setzero_si128();
  for (std::size_t x = 0; x < columns; ++x, row += 8, out += 4) {
    const __m128i products = Rgba8Products(row);
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(out),
        _mm_add_epi32(_mm_unpacklo_epi16(products, zero), _mm_unpackhi_epi16(products, zero)));
  }
}

// The same over two rows: the sums of blocks of 2 x 2 pixels, row by row as the vertical sums
// add them (the sums of whole numbers are the same in any order).
void PairedSums(const std::uint8_t* row0, const std::uint8_t* row1, std::size_t columns,
                std::uint32_t* out) {
  const __m128i zero = _mm_setzero_si128();
  for (std::size_t x = 0; x < columns; ++x, row0 += 8, row1 += 8, out += 4) {
    const __m128i products0 = Rgba8Products(row0), products1 = Rgba8Products(row1);
    const __m128i sum0 =
        _mm_add_epi32(_mm_unpacklo_epi16(products0, zero), _mm_unpackhi_epi16(products0, zero));
    const __m128i sum1 =
        _mm_add_epi32(_mm_unpacklo_epi16(products1, zero), _mm_unpackhi_epi16(products1, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_add_epi32(sum0, sum1));
  }
}

// The values of two 16-bit RGBA pixels keeping alpha from their 16 bytes, as the sums of the
// two: (a c0 + a' c0', a c1 + a' c1') in `low`, (a c2 + a' c2', a + a') in `high`, each
// product below 2^32 and each sum below 2^33, exact in double.
inline void Rgba16PairValues(const std::uint8_t* row, __m128d& low, __m128d& high) {
  const __m128i zero = _mm_setzero_si128();
  const __m128d alphaOne = _mm_setr_pd(0, 1);
  const __m128d colourMask = _mm_castsi128_pd(_mm_setr_epi32(-1, -1, 0, 0));
  const __m128i samples = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
  low = _mm_setzero_pd();
  high = _mm_setzero_pd();
  for (const __m128i pixel :
       {_mm_unpacklo_epi16(samples, zero), _mm_unpackhi_epi16(samples, zero)}) {
    const __m128d c01 = _mm_cvtepi32_pd(pixel);
    const __m128d c2a = _mm_cvtepi32_pd(_mm_srli_si128(pixel, 8));
    const __m128d a = _mm_unpackhi_pd(c2a, c2a);
    low = _mm_add_pd(low, _mm_mul_pd(c01, a));
    // (c2 a, a): a times (c2, 1).
    high = _mm_add_pd(high, _mm_mul_pd(_mm_or_pd(_mm_and_pd(c2a, colourMask), alphaOne), a));
  }
}

void PairedSums(const std::uint8_t* row, std::size_t columns, double* out) {
  for (std::size_t x = 0; x < columns; ++x, row += 16, out += 4) {
    __m128d low, high;
    Rgba16PairValues(row, low, high);
    _mm_storeu_pd(out, low);
    _mm_storeu_pd(out + 2, high);
  }
}

void PairedSums(const std::uint8_t* row0, const std::uint8_t* row1, std::size_t columns,
                double* out) {
  for (std::size_t x = 0; x < columns; ++x, row0 += 16, row1 += 16, out += 4) {
    __m128d low0, high0, low1, high1;
    Rgba16PairValues(row0, low0, high0);
    Rgba16PairValues(row1, low1, high1);
    _mm_storeu_pd(out, _mm_add_pd(low0, low1));
    _mm_storeu_pd(out + 2, _mm_add_pd(high0, high1));
  }
}

}  // namespace

void ValuesLine(const ValueMap& map, const std::uint8_t* row, std::size_t pixels, double* out) {
  ValuesLineOf(map, row, pixels, out);
}

void BackgroundLine(const ValueMap& map, std::size_t pixels, double* out) {
  for (std::size_t n = 0; n < pixels; ++n)
    for (int k = 0; k < map.Sums; ++k) *out++ = double(map.Background[k]);
}

LayoutRounding::LayoutRounding(const ValueMap& map, const SumBounds& bounds) : map_(map) {
  const double divisor = double(bounds.Divisor);
  const double m = double(map.Max);
  alphaScale_ = 1.0 / divisor;
  scale_ = map.Mode == AlphaMode::Composite ? 1.0 / (divisor * m) : alphaScale_;
  const long double sums = bounds.Fast + bounds.Reference;
  // Quotients by D (and M): the divisor's conversion, its product with M, the division and the
  // product in double; one or two divisions in extended.
  const long double relative = 1.01L * (sums + 4 * UnitDouble + 2 * UnitExtended);
  // P / A: both sums' errors and one division in each route.
  const long double ratio = 1.02L * (2 * sums + UnitDouble + UnitExtended);
  relative_ = double(relative);
  ratioRelative_ = double(ratio);
  // WriteRow decides every quotient of a row with one bound, the larger where there are two
  // (flagging more is always sound); exact plans are checked with it.
  const long double rowRelative =
      map.Mode == AlphaMode::Transparent ? std::max(relative, ratio) : relative;
  rowRelative_ = double(rowRelative);
  DecideExact(bounds, rowRelative, rowRelative);
  // WriteBlend's one bound: RoundQuotients' at the largest quotient, which is at most the
  // largest of S / D (which bounds A / D and S / D / M too) and M (P / A <= M, each term
  // a c <= M a), each within far less than the margin 2^-20 of it in the fast route.
  const long double largest = std::max<long double>(bounds.LargestQuotient, m) * (1 + 0x1p-20L);
  const bool ratio3 = map.Mode != AlphaMode::Transparent || map.Colours == 3;
  if (!exact_ && ratio3 && largest + 1 < 0x1p17L) {
    kernels_ = &ActiveKernels();
    blendBound_ = double(2 * rowRelative * (largest + 1) + 0x1p-35L);
  }
  const bool grey = map.Colours == 1;
  if (map.Result.Bits == 8)
    row_ = grey ? ChooseRowMode<8, 1>() : ChooseRowMode<8, 3>();
  else
    row_ = grey ? ChooseRowMode<16, 1>() : ChooseRowMode<16, 3>();
}

void LayoutRounding::DecideExact(const SumBounds& bounds, long double relative, long double ratio) {
  const double m = double(map_.Max);
  if (!bounds.Exact) return;
  // Exact sums S = N 2^-Places and D = Dw 2^-DivisorPlaces: a quotient is a half or lies at
  // least Gap from one. The flagging bound at the largest quotient must stay below half that.
  const long double dw = std::ldexp(bounds.Divisor, bounds.DivisorPlaces);
  const long double gap = std::ldexp(0.5L, -bounds.Places) / dw;
  const long double largest = std::max<long double>(bounds.LargestQuotient, m) + 1;
  auto flagBound = [&](long double r) { return 2 * r * largest + 0x1p-35L; };
  bool settled = dw >= 1 && dw < 0x1p40L && flagBound(relative) * 2 < gap;
  if (map_.Mode == AlphaMode::Composite) settled = settled && flagBound(relative) * 2 < gap / m;
  if (map_.Mode == AlphaMode::Transparent)
    settled = settled && bounds.LargestAlphaUnits > 0 &&
              flagBound(ratio) * 2 < 0.5L / bounds.LargestAlphaUnits;
  exact_ = settled;
}

namespace {

// Round's decisions for `length` quotients q, in one pass without branches that the compiler
// turns into vector code: the values rounded half up, and (for plans that are not exact) a
// flag 1 for each q within the bound `relative` (q + 1) of a half. Exact plans flag nothing:
// such a q is a tie of the exact value, which rounds up (just above the half t is just above
// i, just below it t is just below i + 1).
template <bool IsExact>
void RoundQuotients(const double* __restrict q, std::size_t length, double relative,
                    std::uint32_t* __restrict values, std::uint8_t* __restrict flags) {
  std::size_t k = 0;
  // Two at a time, as the loop below computes them: the same operations on the same doubles.
  const __m128d half = _mm_set1_pd(0.5), one = _mm_set1_pd(1), twice = _mm_set1_pd(2 * relative),
                unit = _mm_set1_pd(0x1p-35);
  for (; k + 2 <= length; k += 2) {
    const __m128d v = _mm_loadu_pd(q + k);
    const __m128d t = _mm_add_pd(v, half);
    const __m128i i = _mm_cvttpd_epi32(t);
    const __m128d fraction = _mm_sub_pd(t, _mm_cvtepi32_pd(i));
    const __m128d bound = _mm_add_pd(_mm_mul_pd(twice, _mm_add_pd(v, one)), unit);
    const __m128d high = _mm_cmpge_pd(fraction, _mm_sub_pd(one, bound));
    if constexpr (IsExact) {
      // The masks' low words are -1 where high: subtracted, they add 1.
      const __m128i up = _mm_shuffle_epi32(_mm_castpd_si128(high), 0x08);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(values + k), _mm_sub_epi32(i, up));
    } else {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(values + k), i);
      const int mask = _mm_movemask_pd(_mm_or_pd(_mm_cmple_pd(fraction, bound), high));
      flags[k] = std::uint8_t(mask & 1);
      flags[k + 1] = std::uint8_t(mask >> 1);
    }
  }
  for (; k < length; ++k) {
    // q < 2^17: t is within 2^-37 of q + 1/2, and t - i is exact.
    const double t = q[k] + 0.5;
    const auto i = std::int32_t(t);
    const double fraction = t - double(i);
    const double bound = 2 * relative * (q[k] + 1) + 0x1p-35;
    if constexpr (IsExact) {
      values[k] = std::uint32_t(i + std::int32_t(fraction >= 1 - bound));
    } else {
      values[k] = std::uint32_t(i);
      flags[k] = std::uint8_t((fraction <= bound) | (fraction >= 1 - bound));
    }
  }
}

template <int Bits>
void StoreSamples(const std::uint32_t* __restrict values, std::size_t length,
                  std::uint8_t* __restrict out) {
  if constexpr (Bits == 8) {
    for (std::size_t k = 0; k < length; ++k) out[k] = std::uint8_t(values[k]);
  } else {
    for (std::size_t k = 0; k < length; ++k) {
      const std::uint16_t w = std::uint16_t(values[k]);
      std::memcpy(out + 2 * k, &w, 2);
    }
  }
}

// A row's working values, kept per thread from row to row.
struct RowScratch {
  std::vector<double> Quotients;
  std::vector<std::uint32_t> Values;
  std::vector<std::uint8_t> Flags;
};

// Appends the pixels (Period values each) with a flag among `length` flags (bytes 0 or 1),
// each once, in order, and where `values` is given, bit k of the pixel's entry there for each
// flagged value k; eight flags are read at a time, since most are 0.
template <std::size_t Period>
void AppendFlaggedOf(const std::uint8_t* flags, std::size_t length,
                     std::vector<std::int32_t>& flagged, std::vector<std::uint8_t>* values) {
  for (std::size_t start = 0; start < length; start += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, flags + start, std::min<std::size_t>(length - start, 8));
    while (word != 0) {
      const std::size_t k = start + std::size_t(__builtin_ctzll(word)) / 8;
      const std::size_t pixel = k / Period;
      if (flagged.empty() || flagged.back() != std::int32_t(pixel)) {
        flagged.push_back(std::int32_t(pixel));
        if (values != nullptr) values->push_back(0);
      }
      if (values != nullptr) values->back() |= std::uint8_t(1u << (k - pixel * Period));
      word &= word - 1;
    }
  }
}

void AppendFlagged(const std::uint8_t* flags, std::size_t length, std::size_t period,
                   std::vector<std::int32_t>& flagged, std::vector<std::uint8_t>* values) {
  switch (period) {
    case 1:
      return AppendFlaggedOf<1>(flags, length, flagged, values);
    case 2:
      return AppendFlaggedOf<2>(flags, length, flagged, values);
    case 3:
      return AppendFlaggedOf<3>(flags, length, flagged, values);
    default:
      return AppendFlaggedOf<4>(flags, length, flagged, values);
  }
}

}  // namespace

bool LayoutRounding::WriteBlend(const double* a, const double* b, double w0, double w1,
                                std::size_t count, std::uint8_t* out,
                                std::vector<std::int32_t>& flagged,
                                std::vector<std::uint8_t>& values) const {
  if (kernels_ == nullptr) return false;
  thread_local std::vector<std::uint8_t> flags;
  const bool ratio = map_.Mode == AlphaMode::Transparent;
  const std::size_t length = count * std::size_t(map_.Sums);
  flags.resize(length);
  const int bits = map_.Result.Bits;
  const std::size_t found = ratio
                                ? kernels_->LayoutRoundRatio(a, b, w0, w1, alphaScale_, count,
                                                             blendBound_, bits, out, flags.data())
                                : kernels_->LayoutRoundScaled(a, b, w0, w1, scale_, length,
                                                              blendBound_, bits, out, flags.data());
  if (found != 0) AppendFlagged(flags.data(), length, std::size_t(map_.Sums), flagged, &values);
  return true;
}

template <int Bits, AlphaMode Mode, int Colours, bool IsExact>
void LayoutRounding::RowOf(const double* sums, std::size_t count, std::uint8_t* out,
                           std::vector<std::int32_t>& flagged) const {
  constexpr int period = Colours + (Mode == AlphaMode::Transparent ? 1 : 0);
  thread_local RowScratch scratch;
  const std::size_t length = count * std::size_t(period);
  scratch.Quotients.resize(length);
  scratch.Values.resize(length);
  scratch.Flags.resize(IsExact ? 0 : length);
  double* __restrict q = scratch.Quotients.data();
  if constexpr (Mode != AlphaMode::Transparent) {
    const double scale = scale_;
    for (std::size_t k = 0; k < length; ++k) q[k] = sums[k] * scale;
  } else {
    // A sum of non-negative terms is 0 in either route exactly when every term is: with
    // A = 0 every P is 0, and P / 1 = 0 rounds to the 0 such a pixel takes.
    const double alphaScale = alphaScale_;
    for (std::size_t n = 0; n < length; n += period) {
      const double a = sums[n + Colours];
      const double divisor = a > 0 ? a : 1.0;
      for (int k = 0; k < Colours; ++k) q[n + std::size_t(k)] = sums[n + std::size_t(k)] / divisor;
      q[n + Colours] = a * alphaScale;
    }
  }
  RoundQuotients<IsExact>(q, length, rowRelative_, scratch.Values.data(), scratch.Flags.data());
  StoreSamples<Bits>(scratch.Values.data(), length, out);
  if constexpr (!IsExact) AppendFlagged(scratch.Flags.data(), length, period, flagged, nullptr);
}

template <int Bits, AlphaMode Mode, int Colours>
LayoutRounding::RowFunction LayoutRounding::ChooseRow() const {
  return exact_ ? &LayoutRounding::RowOf<Bits, Mode, Colours, true>
                : &LayoutRounding::RowOf<Bits, Mode, Colours, false>;
}

template <int Bits, int Colours>
LayoutRounding::RowFunction LayoutRounding::ChooseRowMode() const {
  switch (map_.Mode) {
    case AlphaMode::Opaque:
      return ChooseRow<Bits, AlphaMode::Opaque, Colours>();
    case AlphaMode::Composite:
      return ChooseRow<Bits, AlphaMode::Composite, Colours>();
    default:
      return ChooseRow<Bits, AlphaMode::Transparent, Colours>();
  }
}

namespace {

// The separable scaling route for any layout. Per output row: each source row of its list
// becomes a line of values, summed over each output column's cells (horizontal sums, kept
// for the next rows), then the rows' horizontal sums are combined with the row weights
// (vertical sums), and the samples are written. The sums are formed as one of these numbers
// (Number):
//   double                 LayoutRounding writes the samples, flagged pixels are recomputed
//                          by the reference route's ReferencePixel;
//   std::uint16_t or       exact plans whose sums fit (docs/numerics.md, "Sums in integers"):
//   std::uint32_t          the values, the whole weights (weight * 2^Places) and the sums are
//                          whole numbers, and ExactRounding decides exactly; nothing is
//                          flagged. The narrower type where the largest sum fits (16 bits
//                          for 8-bit opaque images at 0.5);
//   double, exact          exact plans whose sums need more than 32 bits (16-bit alpha):
//                          every sum is N 2^-Places exactly in double (below 2^53 units),
//                          and ExactRounding decides on it.
class LayoutScale {
 public:
  LayoutScale(const ScalePlan& plan, const ValueMap& map)
      : plan_(plan),
        map_(map),
        columns_(AnalyseAxis(plan.ColumnSpans)),
        rows_(AnalyseAxis(plan.RowSpans)),
        bounds_(Bounds()),
        rounding_(map, bounds_),
        pairs_(MakePairWeights(columns_)) {
    lineColumns_ = std::max(plan.Width, columns_.EndIndex);
    background_.resize(std::size_t(lineColumns_) * std::size_t(map.Sums));
    BackgroundLine(map, std::size_t(lineColumns_), background_.data());
    slots_ = rows_.MaxCount + 1;
    PrepareIntegers();
    DecideHalving();
    DecideDirect();
  }

  void Run() {
    ParallelRows(plan_.OutHeight, [&](std::int32_t firstRow, std::int32_t endRow) {
      if (!integers_)
        Rows<double>(firstRow, endRow);
      else if (wide_)
        Rows<double>(firstRow, endRow);
      else if (narrow_)
        Rows<std::uint16_t>(firstRow, endRow);
      else
        Rows<std::uint32_t>(firstRow, endRow);
    });
  }

 private:
  // The largest value a pixel (or the background) gives.
  long double LargestValue() const {
    return map_.Mode == AlphaMode::Opaque ? map_.Max
                                          : static_cast<long double>(map_.Max) * map_.Max;
  }

  SumBounds Bounds() const {
    SumBounds b;
    const long double nx = columns_.MaxCount, ny = rows_.MaxCount;
    // Fast: the two weights' conversions, two products, the additions of both passes.
    b.Fast = 1.01L * (nx + ny + 4) * UnitDouble;
    // Reference: rw * cw, its product with v, and nx ny additions.
    b.Reference = 1.01L * (nx * ny + 2) * UnitExtended;
    b.Divisor = plan_.Area;
    b.LargestQuotient = map_.Max * rows_.MaxSum * columns_.MaxSum / plan_.Area * 1.000001L;
    const long double units = static_cast<long double>(rows_.MaxWholeSum) *
                              static_cast<long double>(columns_.MaxWholeSum);
    b.Places = rows_.Places + columns_.Places;
    b.DivisorPlaces = BinaryPlaces(plan_.Area, 40);
    b.LargestAlphaUnits = map_.Max * units;
    b.Exact = rows_.Places >= 0 && columns_.Places >= 0 && b.DivisorPlaces >= 0 &&
              LargestValue() * units < 0x1p53L;
    return b;
  }

  // Takes the integer route where the plan is exact (LayoutRounding's check, which also makes
  // the reference round the exact quotients) and its numbers fit ExactRounding. Every value,
  // the background's included, is a whole number of at most LargestValue(), every whole
  // weight at most 2^20: a horizontal sum is at most LargestValue() MaxWholeSum(columns), a
  // vertical sum at most that times MaxWholeSum(rows) units.
  void PrepareIntegers() {
    if (!rounding_.Exact()) return;
    const long double largest = LargestValue() * static_cast<long double>(rows_.MaxWholeSum) *
                                static_cast<long double>(columns_.MaxWholeSum);
    for (const double v : background_)
      if (v != std::floor(v) || v < 0 || v > LargestValue()) return;
    if (!exact_.Prepare(map_, bounds_, largest)) return;
    integers_ = true;
    wide_ = !(largest < 0x1p32L);
    narrow_ = largest < 0x1p16L;
    regular_ = RegularAxis(columns_);
    // Every column two source pixels of weight 1 from column 0 (reductions by 2), and either
    // RGBA keeping alpha (8 bits in 32-bit sums, 16 bits in exact doubles) or samples that are
    // the values one for one.
    const bool rgba = map_.Mode == AlphaMode::Transparent && map_.Colours == 3 && !narrow_ &&
                      map_.Source == (wide_ ? LayoutRGBA16 : LayoutRGBA8);
    const bool samples =
        map_.Mode == AlphaMode::Opaque && map_.Source.Channels == map_.Colours && !wide_;
    paired_ = regular_ && columns_.Count[0] == 2 && columns_.First[0] == 0 &&
              columns_.Whole[0] == 1 && columns_.Whole[1] == 1 && (rgba || samples);
    // RGBA keeping alpha whose rows pair as its columns do, over an even width: each output
    // pixel a block of 2 x 2 source pixels.
    blocks_ = paired_ && RegularAxis(rows_) && rows_.Count[0] == 2 && rows_.First[0] == 0 &&
              rows_.Whole[0] == 1 && rows_.Whole[1] == 1 && map_.Mode == AlphaMode::Transparent &&
              std::int64_t(plan_.Width) >= 2 * std::int64_t(plan_.OutWidth);
    background16_.assign(background_.begin(), background_.end());
    background32_.assign(background_.begin(), background_.end());
    if (!pairs_.Weights.empty()) {
      // Two whole weights per column, as MakePairWeights lays out the doubles.
      pairWhole_.assign(pairs_.Weights.size(), 0);
      for (std::size_t x = 0; x < columns_.Count.size(); ++x)
        for (std::int32_t j = 0; j < columns_.Count[x]; ++j)
          pairWhole_[2 * x + std::size_t(j)] = columns_.Whole[std::size_t(columns_.Offset[x] + j)];
    }
  }

  // Halving both axes on the integer route: every list of both axes two cells of equal whole
  // weights (Wc, Wr) with S / D = Wc Wr 2^-Places (v1 + .. + v4) / D = (v1 + .. + v4) / 4, and
  // a result laid out as the source: the samples are the values (opaque) or the result keeps
  // alpha. Then ExactRounding's samples are (s1 + .. + s4 + 2) >> 2, or, keeping alpha, alpha
  // (SA + 2) >> 2 and colour RoundHalfUp(Sc / SA) (P / A: the weights cancel), which the box
  // kernels (BoxKernels.h) form straight from the two source rows, for the output columns whose
  // two columns lie inside the source.
  void DecideHalving() {
    if (!integers_ || map_.Source != map_.Result || map_.Mode == AlphaMode::Composite) return;
    if (!RegularAxis(columns_) || !RegularAxis(rows_)) return;
    if (columns_.Count[0] != 2 || rows_.Count[0] != 2) return;
    const std::uint64_t wc = columns_.Whole[0], wr = rows_.Whole[0];
    if (columns_.Whole[1] != wc || rows_.Whole[1] != wr) return;
    if (std::ldexp(static_cast<long double>(4 * wc * wr), -(rows_.Places + columns_.Places)) !=
        plan_.Area)
      return;
    const int channels = map_.Source.Channels;
    if (map_.Mode == AlphaMode::Opaque)
      halfRow_ = map_.Source.Bits == 8 ? BoxHalfRow(channels) : BoxHalfRow16(channels);
    else if (map_.Source.HasAlpha())
      halfRow_ = BoxHalfAlphaRow(map_.Colours, map_.Source.Bits);
    halfColumns_ =
        std::clamp<std::int32_t>((plan_.Width - columns_.First[0]) / 2, 0, plan_.OutWidth);
    if (halfColumns_ == 0) halfRow_ = nullptr;
  }

  // Output row y by the box kernel where its two rows lie inside the source: false otherwise.
  // Columns beyond halfColumns_ (the last of an odd width, half background) take the reference
  // route's pixel.
  bool HalveRow(std::int32_t y, std::uint8_t* out) const {
    const SpanList& list = plan_.RowSpans[std::size_t(y)];
    if (halfRow_ == nullptr || !InsideSource(list, plan_.Height)) return false;
    const std::size_t bytes = map_.Source.PixelBytes();
    const std::size_t first = bytes * std::size_t(columns_.First[0]);
    halfRow_(SourceRows[std::size_t(list.front().Index)] + first,
             SourceRows[std::size_t(list.back().Index)] + first, std::size_t(halfColumns_), out);
    if (halfColumns_ < plan_.OutWidth) {
      const SplitSpan split = Split(list);
      for (std::int32_t x = halfColumns_; x < plan_.OutWidth; ++x)
        ReferencePixel(plan_, map_, split, true, x, out + bytes * std::size_t(x));
    }
    return true;
  }

  // The horizontal sums in doubles of lists of any length straight from the rows, for 8-bit
  // RGBA keeping alpha and 16-bit RGB (opaque, the samples the values): direct_ takes the
  // first directColumns_ columns, whose MaxCount pixels from the list's first lie inside the
  // source; the rest are summed from a line of values from source pixel tailFirst_.
  void DecideDirect() {
    if (integers_ && !wide_) return;
    if (!pairs_.Weights.empty() || plan_.OutWidth <= 0 || columns_.MaxCount < 1) return;
    const bool avx2 = ActiveSimdLevel() == SimdLevel::Avx2;
    if (map_.Mode == AlphaMode::Transparent && map_.Colours == 3 && map_.Source == LayoutRGBA8)
      direct_ = avx2 ? Avx2::LayoutRgba8Sums : Sse2::LayoutRgba8Sums;
    else if (map_.Mode == AlphaMode::Opaque && map_.Colours == 3 && map_.Source == LayoutRGB16)
      direct_ = avx2 ? Avx2::LayoutRgb16Sums : Sse2::LayoutRgb16Sums;
    else
      return;
    // Every column MaxCount terms, its list's weights and then zeros, the pixels they read
    // inside the source.
    directTerms_ = std::size_t(columns_.MaxCount);
    while (directColumns_ < plan_.OutWidth) {
      const auto x = std::size_t(directColumns_);
      if (columns_.First[x] < 0 ||
          std::int64_t(columns_.First[x]) + columns_.MaxCount > std::int64_t(plan_.Width))
        break;
      ++directColumns_;
    }
    directWeights_.assign(directTerms_ * std::size_t(directColumns_), 0.0);
    for (std::size_t x = 0; x < std::size_t(directColumns_); ++x)
      std::copy_n(columns_.Weights.begin() + columns_.Offset[x], columns_.Count[x],
                  directWeights_.begin() + std::ptrdiff_t(directTerms_ * x));
    tailFirst_ = plan_.Width;
    for (std::int32_t x = directColumns_; x < plan_.OutWidth; ++x)
      tailFirst_ = std::clamp(columns_.First[std::size_t(x)], 0, tailFirst_);
  }

  // The weights and the background line in the Number type's form.
  template <typename Number>
  const auto* AxisData(const AxisWeights& axis) const {
    if constexpr (std::is_same_v<Number, double>)
      return axis.Weights.data();
    else
      return axis.Whole.data();
  }
  template <typename Number>
  const auto* PairData() const {
    if constexpr (std::is_same_v<Number, double>)
      return pairs_.Weights.data();
    else
      return pairWhole_.data();
  }
  template <typename Number>
  const std::vector<Number>& BackgroundOf() const {
    if constexpr (std::is_same_v<Number, double>)
      return background_;
    else if constexpr (std::is_same_v<Number, std::uint16_t>)
      return background16_;
    else
      return background32_;
  }

  // Horizontal sums of source rows, by row (Height: the background), in `slots_` slots: a row
  // list's consecutive rows fall in different slots, so a row fetched for a list stays until
  // the list is summed.
  template <typename Number>
  struct Scratch {
    std::vector<std::vector<Number>> Sums;
    std::vector<std::int32_t> Index;
    std::uint64_t Call = 0;
    std::vector<Number> Line, Vertical;
    std::vector<const Number*> Lines;
    std::vector<std::int32_t> Flagged;
    std::vector<std::uint8_t> FlaggedValues;  // per flagged pixel, where known: its values
  };
  template <typename Number>
  static Scratch<Number>& ThreadScratch() {
    thread_local Scratch<Number> scratch;
    return scratch;
  }

  // The reference value of output pixel x of a row whose list `rows` has one or two cells,
  // all inside the source, as are the cells of column x: the reference route's sums (cell by
  // cell, rows outer, sum = sum + v * (rw * cw), where a weight 1 leaves the other factor
  // unchanged) read from the flat pair weights rather than the column's list
  // (docs/numerics.md, "Images of any layout").
  //
  // Only the samples of the values in `mask` (bit k: the pixel's k-th sum) are written: each
  // sum is formed on its own, so the others (but alpha's where a colour of a result keeping
  // alpha needs it) are not formed.
  void PairPixel(const SpanList& rows, std::size_t x, unsigned mask, std::uint8_t* out) const {
    const std::size_t bytes = map_.Source.PixelBytes();
    const std::size_t first = bytes * std::size_t(columns_.First[x]);
    const std::size_t second = bytes * std::size_t(pairs_.Second[x]);
    const bool two = columns_.Count[x] > 1;
    const Extended cw0 = pairs_.ExtendedWeights[2 * x], cw1 = pairs_.ExtendedWeights[2 * x + 1];
    const int sumCount = map_.Sums;
    unsigned needed = mask & ((1u << sumCount) - 1);
    if (map_.Mode == AlphaMode::Transparent && (needed & ((1u << map_.Colours) - 1)) != 0)
      needed |= 1u << map_.Colours;
    Extended sums[4] = {0, 0, 0, 0};
    auto add = [&](const std::uint8_t* pixel, Extended w) {
      std::uint64_t v[4] = {0, 0, 0, 0};
      PixelValues(map_, pixel, v);
      for (int k = 0; k < sumCount; ++k)
        if ((needed >> k) & 1) sums[k] = sums[k] + Extended(v[k]) * w;
    };
    for (const SpanCell& row : rows) {
      const std::uint8_t* line = SourceRows[std::size_t(row.Index)];
      add(line + first, row.Weight * cw0);
      if (two) add(line + second, row.Weight * cw1);
    }
    for (int k = 0; k < sumCount; ++k)
      if ((mask >> k) & 1) WriteSample(map_, sums, plan_.Area, k, out);
  }

  // The row cells' horizontal sums combined with the row weights: w[0] lines[0][n] + w[1]
  // lines[1][n] + ..., added in that order.
  template <typename Number, typename Weight>
  static void VerticalSums(const std::vector<const Number*>& lines, const Weight* w,
                           std::size_t values, Number* __restrict out) {
    if (lines.empty()) {
      std::fill(out, out + values, Number(0));
      return;
    }
    const Number* __restrict first = lines[0];
    const Number w0 = Number(w[0]);
    if constexpr (!std::is_same_v<Number, double>) {
      if (lines.size() == 2 && w[0] == 1 && w[1] == 1) {
        // Whole weights 1: the products are the sums' own.
        const Number* __restrict second = lines[1];
        for (std::size_t n = 0; n < values; ++n) out[n] = first[n] + second[n];
        return;
      }
    }
    if (lines.size() == 2) {
      const Number* __restrict second = lines[1];
      const Number w1 = Number(w[1]);
      for (std::size_t n = 0; n < values; ++n) out[n] = w0 * first[n] + w1 * second[n];
      return;
    }
    for (std::size_t n = 0; n < values; ++n) out[n] = w0 * first[n];
    for (std::size_t i = 1; i < lines.size(); ++i) {
      const Number* __restrict line = lines[i];
      const Number wi = Number(w[i]);
      for (std::size_t n = 0; n < values; ++n) out[n] = out[n] + wi * line[n];
    }
  }

  // Lists of one or two cells (enlarging): w0 v0 + w1 v1, a list of one cell with w1 = 0 and
  // its cell again as the second, which adds an exact 0 to the one product: the same sums.
  template <typename Number, int Sums>
  void PairSums(const Number* __restrict line, Number* __restrict out) const {
    const std::size_t columns = std::size_t(plan_.OutWidth);
    const auto* weights = PairData<Number>();
    for (std::size_t x = 0; x < columns; ++x, out += Sums) {
      const Number* v0 = line + std::size_t(Sums) * std::size_t(columns_.First[x]);
      const Number* v1 = line + std::size_t(Sums) * std::size_t(pairs_.Second[x]);
      const Number w0 = Number(weights[2 * x]), w1 = Number(weights[2 * x + 1]);
      for (int k = 0; k < Sums; ++k) out[k] = w0 * v0[k] + w1 * v1[k];
    }
  }

  // Regular axes (whole reductions; integers only): column x sums the n cells from First[0] +
  // n x with the first list's whole weights, in the list's order, without reading the lists.
  template <typename Number, int Sums>
  void RegularSums(const Number* __restrict line, Number* __restrict out) const {
    const std::size_t columns = std::size_t(plan_.OutWidth);
    const std::int32_t n = columns_.Count[0];
    const Number* __restrict v = line + std::size_t(Sums) * std::size_t(columns_.First[0]);
    const std::uint32_t* w = columns_.Whole.data();
    if (n == 2 && w[0] == 1 && w[1] == 1) {
      // Weights 1 (whole reductions by 2): the products are the values.
      for (std::size_t x = 0; x < columns; ++x)
        for (int k = 0; k < Sums; ++k)
          out[Sums * x + std::size_t(k)] =
              v[Sums * (2 * x) + std::size_t(k)] + v[Sums * (2 * x + 1) + std::size_t(k)];
      return;
    }
    if (n == 2) {
      const Number w0 = Number(w[0]), w1 = Number(w[1]);
      for (std::size_t x = 0; x < columns; ++x)
        for (int k = 0; k < Sums; ++k)
          out[Sums * x + std::size_t(k)] =
              w0 * v[Sums * (2 * x) + std::size_t(k)] + w1 * v[Sums * (2 * x + 1) + std::size_t(k)];
      return;
    }
    const std::size_t stride = std::size_t(Sums) * std::size_t(n);
    for (std::size_t x = 0; x < columns; ++x, v += stride, out += Sums) {
      Number s[Sums] = {};
      for (std::int32_t j = 0; j < n; ++j)
        for (int k = 0; k < Sums; ++k) s[k] = s[k] + Number(w[j]) * v[Sums * j + k];
      for (int k = 0; k < Sums; ++k) out[k] = s[k];
    }
  }

  template <typename Number, int Sums>
  void HorizontalSums(const Number* line, Number* out) const {
    if constexpr (!std::is_same_v<Number, double>) {
      if (regular_) {
        RegularSums<Number, Sums>(line, out);
        return;
      }
    }
    if (!pairs_.Weights.empty()) {
      PairSums<Number, Sums>(line, out);
      return;
    }
    if constexpr (std::is_same_v<Number, double> && Sums == 4) {
      // The same sums, a pixel's four values side by side.
      const double* weights = columns_.Weights.data();
      const ColumnPlan plan{columns_.First.data(), columns_.Count.data(), columns_.Offset.data(),
                            std::size_t(plan_.OutWidth)};
      (ActiveSimdLevel() == SimdLevel::Avx2 ? Avx2::LayoutColumnSums4 : Sse2::LayoutColumnSums4)(
          line, plan, weights, out);
      return;
    }
    ColumnSums<Number, Sums>(line, 0, 0, std::size_t(plan_.OutWidth), out);
  }

  // The horizontal sums of output columns [from, to) into out (column from's), the line
  // holding the values from source pixel lineFirst on.
  template <typename Number, int Sums>
  void ColumnSums(const Number* line, std::int32_t lineFirst, std::size_t from, std::size_t to,
                  Number* out) const {
    const auto* weights = AxisData<Number>(columns_);
    for (std::size_t x = from; x < to; ++x, out += Sums) {
      const auto* w = weights + columns_.Offset[x];
      const Number* v = line + std::size_t(Sums) * std::size_t(columns_.First[x] - lineFirst);
      const std::int32_t count = columns_.Count[x];
      // An empty list (which the list rule should not make) sums to 0, as in the reference.
      Number s[Sums] = {};
      for (int k = 0; count > 0 && k < Sums; ++k) s[k] = Number(w[0]) * v[k];
      for (std::int32_t j = 1; j < count; ++j)
        for (int k = 0; k < Sums; ++k) s[k] = s[k] + Number(w[j]) * v[Sums * j + k];
      for (int k = 0; k < Sums; ++k) out[k] = s[k];
    }
  }

  // RowSums where a direct kernel serves (DecideDirect): the first directColumns_ columns
  // straight from the row's bytes, the rest (near or past the last pixel) from a line of
  // values from the first pixel they take.
  template <int Sums>
  void DirectRow(const std::uint8_t* row, double* out) const {
    direct_(row, columns_.First.data(), std::size_t(directColumns_), directTerms_,
            directWeights_.data(), out);
    if (directColumns_ == plan_.OutWidth) return;
    thread_local std::vector<double> values;
    const std::size_t period = Sums, first = std::size_t(tailFirst_);
    values.assign(background_.begin() + std::ptrdiff_t(period * first), background_.end());
    ValuesLineOf(map_, row + map_.Source.PixelBytes() * first, std::size_t(plan_.Width) - first,
                 values.data());
    ColumnSums<double, Sums>(values.data(), tailFirst_, std::size_t(directColumns_),
                             std::size_t(plan_.OutWidth),
                             out + period * std::size_t(directColumns_));
  }

  // The horizontal sums of the first `whole` columns of paired_ plans straight from the row.
  template <typename Number>
  void PairedColumns(const std::uint8_t* row, std::size_t whole, Number* out) const {
    if (map_.Mode == AlphaMode::Transparent) {
      if constexpr (!std::is_same_v<Number, std::uint16_t>) PairedSums(row, whole, out);
      return;
    }
    if constexpr (!std::is_same_v<Number, double>) {
      const bool grey = map_.Sums == 1;
      if (map_.Source.Bits == 8)
        grey ? PairedSamples<Number, 8, 1>(row, whole, out)
             : PairedSamples<Number, 8, 3>(row, whole, out);
      else
        grey ? PairedSamples<Number, 16, 1>(row, whole, out)
             : PairedSamples<Number, 16, 3>(row, whole, out);
    }
  }

  // RowSums of paired_ plans: the columns whose two cells are source pixels straight from the
  // row (PairedColumns), the rest (the last pixel and the background beyond) from a line of
  // values.
  template <typename Number>
  const Number* PairedRow(std::int32_t index, Scratch<Number>& scratch) const {
    std::vector<Number>& sums = scratch.Sums[std::size_t(index % slots_)];
    const auto columns = std::size_t(plan_.OutWidth);
    const auto period = std::size_t(map_.Sums);
    sums.resize(period * columns);
    const std::size_t whole = std::min(columns, std::size_t(plan_.Width) / 2);
    const std::uint8_t* row = SourceRows[std::size_t(index)];
    PairedColumns(row, whole, sums.data());
    if (whole == columns) return sums.data();
    std::vector<Number>& values = scratch.Line;
    const std::vector<Number>& background = BackgroundOf<Number>();
    const std::size_t first = 2 * whole, inside = std::size_t(plan_.Width) - first;
    values.assign(background.begin() + std::ptrdiff_t(period * first), background.end());
    ValuesLineOf(map_, row + map_.Source.PixelBytes() * first, inside, values.data());
    for (std::size_t x = whole; x < columns; ++x)
      for (std::size_t k = 0; k < period; ++k)
        sums[period * x + k] =
            Number(values[period * (2 * x - first) + k] + values[period * (2 * x + 1 - first) + k]);
    return sums.data();
  }

  template <typename Number>
  const Number* RowSums(std::int32_t index, Scratch<Number>& scratch) const {
    index = std::min(index, plan_.Height);
    const auto slot = std::size_t(index % slots_);
    std::vector<Number>& sums = scratch.Sums[slot];
    if (scratch.Index[slot] == index) return sums.data();
    scratch.Index[slot] = index;
    const std::size_t sumCount = std::size_t(map_.Sums);
    const std::vector<Number>& background = BackgroundOf<Number>();
    if (paired_ && index < plan_.Height) return PairedRow(index, scratch);
    if constexpr (std::is_same_v<Number, double>) {
      if (direct_ != nullptr && index < plan_.Height) {
        sums.resize(std::size_t(plan_.OutWidth) * sumCount);
        if (map_.Sums == 4)
          DirectRow<4>(SourceRows[std::size_t(index)], sums.data());
        else
          DirectRow<3>(SourceRows[std::size_t(index)], sums.data());
        return sums.data();
      }
    }
    const Number* line = background.data();
    if (index < plan_.Height) {
      std::vector<Number>& values = scratch.Line;
      values.resize(background.size());
      const std::size_t inside = std::size_t(plan_.Width);
      ValuesLineOf(map_, SourceRows[std::size_t(index)], inside, values.data());
      std::copy(background.begin() + std::ptrdiff_t(inside * sumCount), background.end(),
                values.begin() + std::ptrdiff_t(inside * sumCount));
      line = values.data();
    }
    sums.resize(std::size_t(plan_.OutWidth) * sumCount);
    switch (map_.Sums) {
      case 1:
        HorizontalSums<Number, 1>(line, sums.data());
        break;
      case 2:
        HorizontalSums<Number, 2>(line, sums.data());
        break;
      case 3:
        HorizontalSums<Number, 3>(line, sums.data());
        break;
      default:
        HorizontalSums<Number, 4>(line, sums.data());
        break;
    }
    return sums.data();
  }

  template <typename Number>
  void Rows(std::int32_t firstRow, std::int32_t endRow) const {
    Scratch<Number>& scratch = ThreadScratch<Number>();
    if (scratch.Call != call_ || scratch.Index.size() != std::size_t(slots_)) {
      scratch.Call = call_;
      scratch.Sums.resize(std::size_t(slots_));
      scratch.Index.assign(std::size_t(slots_), -1);
    }
    const std::size_t values = std::size_t(plan_.OutWidth) * std::size_t(map_.Sums);
    std::vector<Number>& vertical = scratch.Vertical;
    vertical.resize(values);
    const auto* rowWeights = AxisData<Number>(rows_);
    std::int64_t recomputed = 0;
    for (std::int32_t y = firstRow; y < endRow; ++y) {
      const SpanList& list = plan_.RowSpans[std::size_t(y)];
      if (HalveRow(y, TargetRows[std::size_t(y)])) continue;
      if constexpr (!std::is_same_v<Number, std::uint16_t>) {
        // Blocks of 2 x 2 source pixels, weights 1, all inside the source: RGBA's sums
        // straight from the two rows, the same sums without the lines between.
        if (blocks_ && 2 * y + 1 < plan_.Height)
          PairedSums(SourceRows[std::size_t(2 * y)], SourceRows[std::size_t(2 * y + 1)],
                     std::size_t(plan_.OutWidth), vertical.data());
      }
      std::uint8_t* out = TargetRows[std::size_t(y)];
      if constexpr (std::is_same_v<Number, double>) {
        if (!integers_ && rounding_.Blends() &&
            BlendRow(list, rowWeights + rows_.Offset[std::size_t(y)], scratch, out, recomputed))
          continue;
      }
      if (!blocks_ || 2 * y + 1 >= plan_.Height) {
        std::vector<const Number*>& lines = scratch.Lines;
        lines.clear();
        for (const SpanCell& cell : list) lines.push_back(RowSums(cell.Index, scratch));
        VerticalSums(lines, rowWeights + rows_.Offset[std::size_t(y)], values, vertical.data());
      }

      if (integers_) {
        exact_.WriteRow(vertical.data(), std::size_t(plan_.OutWidth), out);
        continue;
      }
      if constexpr (std::is_same_v<Number, double>) {
        std::vector<std::int32_t>& flagged = scratch.Flagged;
        flagged.clear();
        rounding_.WriteRow(vertical.data(), std::size_t(plan_.OutWidth), out, flagged);
        recomputed += Recompute(list, flagged, nullptr, out);
      }
    }
    CountRecomputed(std::int64_t(endRow - firstRow) * plan_.OutWidth, recomputed);
  }

  // The row's samples from its horizontal sums straight through LayoutRounding::WriteBlend
  // (the vertical sums of lists of more than two cells formed first, then taken with weight
  // 1): false where WriteBlend does not serve.
  bool BlendRow(const SpanList& list, const double* weights, Scratch<double>& scratch,
                std::uint8_t* out, std::int64_t& recomputed) const {
    const std::size_t columns = std::size_t(plan_.OutWidth);
    std::vector<std::int32_t>& flagged = scratch.Flagged;
    std::vector<std::uint8_t>& values = scratch.FlaggedValues;
    flagged.clear();
    values.clear();
    bool written = false;
    if (!list.empty() && list.size() <= 2) {
      // One cell: its line again with weight 0, an exact 0 added to each product, the sum
      // VerticalSums forms.
      const double* a = RowSums(list[0].Index, scratch);
      const double* b = list.size() == 2 ? RowSums(list[1].Index, scratch) : a;
      written = rounding_.WriteBlend(a, b, weights[0], list.size() == 2 ? weights[1] : 0.0, columns,
                                     out, flagged, values);
    } else {
      std::vector<const double*>& lines = scratch.Lines;
      lines.clear();
      for (const SpanCell& cell : list) lines.push_back(RowSums(cell.Index, scratch));
      VerticalSums(lines, weights, scratch.Vertical.size(), scratch.Vertical.data());
      // 1 v + 0 v = v exactly.
      written = rounding_.WriteBlend(scratch.Vertical.data(), scratch.Vertical.data(), 1.0, 0.0,
                                     columns, out, flagged, values);
    }
    if (written) recomputed += Recompute(list, flagged, &values, out);
    return written;
  }

  // Settles or recomputes the flagged pixels of an output row (where `values` is given, pairs
  // only their flagged values); how many pixels had a value recomputed on the reference
  // route. Opaque values of 2 x 2 sums go to the near-half decision first (SettleOpaque).
  std::int64_t Recompute(const SpanList& list, const std::vector<std::int32_t>& flagged,
                         const std::vector<std::uint8_t>* values, std::uint8_t* out) const {
    if (flagged.empty() || !RecomputeEnabled()) return 0;
    const std::size_t outBytes = map_.Result.PixelBytes();
    const SplitSpan split = Split(list);
    const bool rowInside = InsideSource(list, plan_.Height);
    const bool pairs = !pairs_.Weights.empty() && list.size() <= 2 && rowInside;
    const NearHalfDecision* decision = pairs && !list.empty() ? OpaqueDecision() : nullptr;
    RowSplit rowSplits[2];
    if (decision != nullptr)
      for (std::size_t a = 0; a < list.size(); ++a)
        rowSplits[a] = decision->SplitRow(list[a].Weight);
    if (decision != nullptr && map_.Source.Bits == 8 && map_.Result.Bits == 8) {
      const std::int64_t recomputed =
          SettleOpaqueBytes(*decision, list, rowSplits, split, flagged, values, out);
      CountSettled(std::int64_t(flagged.size()) - recomputed);
      return recomputed;
    }
    // Lists that PairPixel does not serve, inside the source, of up to MaxSettledCells cells in
    // each axis: the decisions of every mode (SettleValues) before the whole pixel is
    // recomputed. (On pairs, the values of the other modes go to PairPixel straight: it forms
    // just the flagged sums, which costs no more than the decision in doubles.)
    const SettleDecisions* settle =
        !pairs && rowInside && !list.empty() && list.size() <= MaxSettledCells ? Decisions()
                                                                               : nullptr;
    // The row weights on each decision's own grid, and the rows.
    RowSplit listSplits[3][MaxSettledCells];
    const std::uint8_t* listRows[MaxSettledCells];
    if (settle != nullptr)
      for (std::size_t a = 0; a < list.size(); ++a) {
        listRows[a] = SourceRows[std::size_t(list[a].Index)];
        listSplits[0][a] = settle->Plain.SplitRow(list[a].Weight);
        listSplits[1][a] = settle->Composite.SplitRow(list[a].Weight);
        listSplits[2][a] = settle->Ratio.SplitRow(list[a].Weight);
      }
    const unsigned all = (1u << map_.Sums) - 1;
    std::int64_t recomputed = 0;
    for (std::size_t n = 0; n < flagged.size(); ++n) {
      const std::int32_t x = flagged[n];
      std::uint8_t* pixel = out + outBytes * std::size_t(x);
      unsigned mask = (values != nullptr ? (*values)[n] : ~0u) & all;
      const bool inside = plan_.ColumnInside[std::size_t(x)] != 0;
      if (settle != nullptr && inside &&
          std::size_t(columns_.Count[std::size_t(x)]) <= MaxSettledCells) {
        mask = SettleValues(*settle, listRows, int(list.size()), listSplits, std::size_t(x), mask,
                            pixel);
        if (mask == 0) continue;
      }
      if (pairs && inside) {
        if (decision != nullptr)
          mask = SettleOpaque(*decision, list, rowSplits, std::size_t(x), mask, pixel);
        if (mask == 0) continue;
        PairPixel(list, std::size_t(x), mask, pixel);
      } else {
        ReferencePixel(plan_, map_, split, rowInside, x, pixel);
      }
      ++recomputed;
    }
    CountSettled(std::int64_t(flagged.size()) - recomputed);
    return recomputed;
  }

  // The near-half decision (NearHalf.h) for this call's opaque values of 2 x 2 sums, prepared
  // once per call on each thread; null where it does not serve (lists of more cells, alpha
  // in the result or laid over a background, the decision switched off or unusable).
  const NearHalfDecision* OpaqueDecision() const {
    if (pairs_.Weights.empty() || map_.Mode != AlphaMode::Opaque || !NearHalfEnabled())
      return nullptr;
    thread_local struct {
      std::uint64_t Call = 0;
      NearHalfDecision Decision;
    } prepared;
    if (prepared.Call != call_) {
      prepared.Decision.Prepare(columns_, rows_, plan_.Area, pairs_.ExtendedWeights, map_.Max);
      prepared.Call = call_;
    }
    return prepared.Decision.Usable() ? &prepared.Decision : nullptr;
  }

  // The near-half decisions of every mode, prepared once per call on each thread (or null
  // where they do not serve: switched off, or the plan's weights do not fit the grids): Plain
  // for S / D and A / D (values up to M), Composite for S / D / M (values a c + (M - a) B up
  // to M^2, with area M D rounded to extended: one rounding of it and the reference's second
  // division more; only where M^2 fits Prepare, 8 bits), Ratio for the colour P / A of a
  // result keeping alpha.
  struct SettleDecisions {
    NearHalfDecision Plain, Composite, Ratio;
  };
  static constexpr std::size_t MaxSettledCells = 8;

  const SettleDecisions* Decisions() const {
    if (!NearHalfEnabled()) return nullptr;
    thread_local struct {
      std::uint64_t Call = 0;
      SettleDecisions Decisions;
    } prepared;
    SettleDecisions& d = prepared.Decisions;
    if (prepared.Call != call_) {
      const std::vector<Extended> none;
      d.Plain.Prepare(columns_, rows_, plan_.Area, none, map_.Max);
      if (map_.Mode == AlphaMode::Composite)
        d.Composite.Prepare(columns_, rows_, plan_.Area * Extended(map_.Max), none,
                            map_.Max * map_.Max, 2);
      if (map_.Mode == AlphaMode::Transparent) d.Ratio.PrepareRatio(columns_, rows_, map_.Max);
      prepared.Call = call_;
    }
    return d.Plain.Usable() ? &d : nullptr;
  }

  // Settles the values in `mask` of output pixel x of a row whose list of ny <= MaxSettledCells
  // cells (the source rows `lines`) lies inside the source, as do x's cells, in any mode; writes
  // their samples and returns the mask of those left to the reference route. As in SettleOpaque,
  // each value's half comes from an estimate in doubles (S / D, S / D / M, A / D or P / A of
  // the sums with the weights rounded to double, far within 1/2 of the reference's value):
  // with j = (int) (estimate + 1) the sample is j when R > j - 1/2, j - 1 when R < j - 1/2.
  // S / D and A / D go to Plain (their values), S / D / M to Composite, P / A to Ratio with
  // the values u = 2 a c - (2 j - 1) a of each cell (NearHalfDecision::PrepareRatio).
  unsigned SettleValues(const SettleDecisions& d, const std::uint8_t* const* lines, int ny,
                        const RowSplit (*splits)[MaxSettledCells], std::size_t x, unsigned mask,
                        std::uint8_t* out) const {
    // splits: the row weights split for Plain, Composite and Ratio, each on its own grid.
    const RowSplit* rowSplits = splits[0];
    const std::size_t bytes = map_.Source.PixelBytes();
    const int nx = columns_.Count[x];
    const std::size_t cell = std::size_t(columns_.Offset[x]);
    const std::size_t first = bytes * std::size_t(columns_.First[x]);
    const double* cw = columns_.Weights.data() + cell;
    const int sumCount = map_.Sums;
    const int alpha = map_.Colours;
    // The sums needed: those in `mask`, and alpha's for a colour of a result keeping alpha.
    unsigned needed = mask;
    if (map_.Mode == AlphaMode::Transparent && (mask & ((1u << alpha) - 1)) != 0)
      needed |= 1u << alpha;
    // The values of the cells by sum (v[k][nx a + b]) and the needed sums' estimates.
    double v[4][MaxSettledCells * MaxSettledCells];
    double estimate[4] = {0, 0, 0, 0};
    for (int a = 0; a < ny; ++a) {
      const std::uint8_t* line = lines[a] + first;
      double rowSum[4] = {0, 0, 0, 0};
      for (int b = 0; b < nx; ++b) {
        std::uint64_t pixel[4] = {0, 0, 0, 0};
        PixelValues(map_, line + bytes * std::size_t(b), pixel);
        for (int k = 0; k < sumCount; ++k) {
          if (!((needed >> k) & 1)) continue;
          const double value = double(pixel[k]);
          v[k][nx * a + b] = value;
          rowSum[k] = rowSum[k] + value * cw[b];
        }
      }
      for (int k = 0; k < sumCount; ++k) estimate[k] = estimate[k] + rowSplits[a].Whole * rowSum[k];
    }
    const double inverseArea = inverseArea_;
    for (int k = 0; k < sumCount; ++k) {
      if (!((mask >> k) & 1)) continue;
      int sign = 0;
      std::int32_t j = 0;
      if (map_.Mode == AlphaMode::Transparent && k != alpha) {
        // A > 0 in the doubles means A > 0 in the reference (sums of non-negative terms).
        if (!d.Ratio.Usable() || !(estimate[alpha] > 0)) continue;
        j = std::int32_t(estimate[k] / estimate[alpha] + 1);
        double u[MaxSettledCells * MaxSettledCells];
        const double odd = 2 * double(j) - 1;
        for (int n = 0; n < nx * ny; ++n) u[n] = 2 * v[k][n] - odd * v[alpha][n];
        sign = d.Ratio.Values(u, splits[2], ny, cell, nx, j);
      } else if (map_.Mode == AlphaMode::Composite) {
        if (!d.Composite.Usable()) continue;
        j = std::int32_t(estimate[k] * inverseArea / double(map_.Max) + 1);
        sign = d.Composite.Values(v[k], splits[1], ny, cell, nx, j);
      } else {
        j = std::int32_t(estimate[k] * inverseArea + 1);
        sign = d.Plain.Values(v[k], rowSplits, ny, cell, nx, j);
      }
      if (sign == 0) continue;
      StoreSample(out, k, map_.Result.Bits, std::uint32_t(sign > 0 ? j : j - 1));
      mask &= ~(1u << k);
    }
    return mask;
  }

  // The flagged values of a row of opaque 8-bit values on pairs (lists of one or two cells in
  // both axes, the row's inside the source) gathered for the kernel NearHalfPairs as the 8-bit
  // RGB route gathers them (their four bytes, column pair, half and place in the row), decided
  // lanes at a time; those it leaves open, and every value of a pixel whose column reaches
  // beyond the source, go to the reference's sums. The halves come from the same estimate as
  // SettleOpaque's. How many pixels had a value recomputed.
  std::int64_t SettleOpaqueBytes(const NearHalfDecision& decision, const SpanList& rows,
                                 const RowSplit* rowSplits, const SplitSpan& split,
                                 const std::vector<std::int32_t>& flagged,
                                 const std::vector<std::uint8_t>* flaggedValues,
                                 std::uint8_t* out) const {
    thread_local struct {
      std::vector<std::uint32_t> K, Pair, Bytes, Open;
      std::vector<std::int32_t> J;
    } batchValues;
    auto& q = batchValues;
    const std::size_t size = flagged.size() * std::size_t(map_.Sums);
    if (q.K.size() < size) {
      q.K.resize(size);
      q.Pair.resize(size);
      q.Bytes.resize(size);
      q.Open.resize(size);
      q.J.resize(size);
    }
    const std::size_t inBytes = map_.Source.PixelBytes(), outBytes = map_.Result.PixelBytes();
    const bool grey = map_.Source.IsGrey();
    const std::uint8_t* line0 = SourceRows[std::size_t(rows[0].Index)];
    const std::uint8_t* line1 = rows.size() > 1 ? SourceRows[std::size_t(rows[1].Index)] : line0;
    const RowSplit& r0 = rowSplits[0];
    const RowSplit& r1 = rows.size() > 1 ? rowSplits[1] : NearHalfDecision::ZeroRow();
    const unsigned all = (1u << map_.Sums) - 1;
    std::int64_t recomputed = 0;
    std::size_t count = 0;
    for (std::size_t n = 0; n < flagged.size(); ++n) {
      const auto x = std::size_t(flagged[n]);
      if (!plan_.ColumnInside[x]) {
        ReferencePixel(plan_, map_, split, true, std::int32_t(x), out + outBytes * x);
        ++recomputed;
        continue;
      }
      const unsigned mask = (flaggedValues != nullptr ? (*flaggedValues)[n] : ~0u) & all;
      const std::size_t first = inBytes * std::size_t(columns_.First[x]);
      const std::size_t second = inBytes * std::size_t(pairs_.Second[x]);
      const double c0 = pairs_.Weights[2 * x], c1 = pairs_.Weights[2 * x + 1];
      unsigned open = 0;
      for (int k = 0; k < map_.Sums; ++k) {
        if (!((mask >> k) & 1)) continue;
        const std::size_t channel = grey ? 0 : std::size_t(k);
        const std::uint32_t v0 = line0[first + channel], v1 = line0[second + channel],
                            v2 = line1[first + channel], v3 = line1[second + channel];
        const double estimate = (r0.Whole * (double(v0) * c0 + double(v1) * c1) +
                                 r1.Whole * (double(v2) * c0 + double(v3) * c1)) *
                                inverseArea_;
        const auto j = std::int32_t(estimate + 1);
        // Halves for which h * area would not be exact (never met) go to the reference.
        if (std::uint32_t(j - 1) > 255) {
          open |= 1u << k;
          continue;
        }
        q.K[count] = std::uint32_t(outBytes * x + std::size_t(k));
        q.Pair[count] = std::uint32_t(4 * x);
        q.Bytes[count] = v0 | v1 << 8 | v2 << 16 | v3 << 24;
        q.J[count] = j;
        ++count;
      }
      if (open != 0) {
        PairPixel(rows, x, open, out + outBytes * x);
        ++recomputed;
      }
    }
    NearHalfPairBatch batch = decision.PairBatch(r0, r1);
    batch.K = q.K.data();
    batch.Pair = q.Pair.data();
    batch.Bytes = q.Bytes.data();
    batch.J = q.J.data();
    const std::size_t opened = ActiveKernels().NearHalfPairs(batch, count, out, q.Open.data());
    // The open values in rising order, so by pixel. (A pixel sent to the reference above for
    // a half out of range would be counted twice; the estimates of bytes stay below 256, so
    // that is never met.)
    std::size_t lastPixel = ~std::size_t(0);
    for (std::size_t n = 0; n < opened; ++n) {
      const std::size_t k = q.K[q.Open[n]], x = k / outBytes;
      PairPixel(rows, x, 1u << (k - outBytes * x), out + outBytes * x);
      if (x != lastPixel) ++recomputed;
      lastPixel = x;
    }
    return recomputed;
  }

  // Settles the values in `mask` (bit k: the pixel's k-th sum) of output pixel x of a row
  // whose list of one or two cells lies inside the source, as do x's cells, by the near-half
  // decision; writes their samples and returns the mask of those left to the reference route.
  // Each value's half comes from an estimate in doubles (the same sum with the weights
  // rounded to double, within far less than 1/2 of the reference's value): with
  // j = (int) (estimate + 1), the sample is j when R > j - 1/2 and j - 1 when R < j - 1/2,
  // whether the value lies near that half or not.
  unsigned SettleOpaque(const NearHalfDecision& decision, const SpanList& rows,
                        const RowSplit* rowSplits, std::size_t x, unsigned mask,
                        std::uint8_t* out) const {
    const std::size_t bytes = map_.Source.PixelBytes();
    const std::uint8_t* line0 = SourceRows[std::size_t(rows[0].Index)];
    const std::uint8_t* line1 = rows.size() > 1 ? SourceRows[std::size_t(rows[1].Index)] : line0;
    const std::size_t first = bytes * std::size_t(columns_.First[x]);
    const std::size_t second = bytes * std::size_t(pairs_.Second[x]);
    // Opaque values are the samples themselves (a grey source's one sample for each colour).
    const int bits = map_.Source.Bits;
    const bool grey = map_.Source.IsGrey();
    const RowSplit& r0 = rowSplits[0];
    const RowSplit& r1 = rows.size() > 1 ? rowSplits[1] : NearHalfDecision::ZeroRow();
    const double c0 = pairs_.Weights[2 * x], c1 = pairs_.Weights[2 * x + 1];
    const double inverseArea = inverseArea_;
    for (int k = 0; k < map_.Sums; ++k) {
      if (!((mask >> k) & 1)) continue;
      const int channel = grey ? 0 : k;
      const double values[4] = {double(SampleAt(line0 + first, channel, bits)),
                                double(SampleAt(line0 + second, channel, bits)),
                                double(SampleAt(line1 + first, channel, bits)),
                                double(SampleAt(line1 + second, channel, bits))};
      const double estimate = (r0.Whole * (values[0] * c0 + values[1] * c1) +
                               r1.Whole * (values[2] * c0 + values[3] * c1)) *
                              inverseArea;
      const auto j = std::int32_t(estimate + 1);
      const int sign = decision.Pair(values, r0, r1, x, j);
      if (sign == 0) continue;
      StoreSample(out, k, map_.Result.Bits, std::uint32_t(sign > 0 ? j : j - 1));
      mask &= ~(1u << k);
    }
    return mask;
  }

  static std::uint64_t NextCall() {
    static std::atomic<std::uint64_t> calls{0};
    return ++calls;
  }

  const ScalePlan& plan_;
  const ValueMap& map_;
  AxisWeights columns_, rows_;
  SumBounds bounds_;
  LayoutRounding rounding_;
  std::int32_t lineColumns_ = 0;
  std::int32_t slots_ = 1;
  std::vector<double> background_;
  PairWeights pairs_;  // empty unless every column list has one or two cells
  double inverseArea_ = 1 / double(plan_.Area);  // for the settling's estimates
  // The integer route: taken (integers_), in exact doubles (wide_) or 16-bit sums (narrow_),
  // its decisions, the background's values and the pair weights as whole numbers.
  bool integers_ = false, wide_ = false, narrow_ = false;
  bool regular_ = false;  // RegularAxis(columns_), for the integer route
  // RGBA keeping alpha, each column two source pixels of whole weight 1 from column 0
  // (reductions by 2): the horizontal sums straight from the bytes (PairedSums).
  bool paired_ = false;
  bool blocks_ = false;  // paired_ RGBA whose rows pair too (PairedSums of two rows)
  // The horizontal sums straight from the rows (DecideDirect).
  void (*direct_)(const std::uint8_t*, const std::int32_t*, std::size_t, std::size_t, const double*,
                  double*) = nullptr;
  std::int32_t directColumns_ = 0, tailFirst_ = 0;
  std::size_t directTerms_ = 0;
  std::vector<double> directWeights_;  // directTerms_ per column: the list's, then zeros
  // Halving both axes (DecideHalving): the kernel, and the output columns it takes per row.
  BoxHalfRowFunction halfRow_ = nullptr;
  std::int32_t halfColumns_ = 0;
  ExactRounding exact_;
  std::vector<std::uint16_t> background16_;
  std::vector<std::uint32_t> background32_;
  std::vector<std::uint32_t> pairWhole_;
  std::uint64_t call_ = NextCall();
};

}  // namespace

void ScaleAnyLayoutByFastRoute(const ScalePlan& plan, const ValueMap& map) {
  LayoutScale(plan, map).Run();
}

}  // namespace TarnUtils
