// WriteSums' decisions on whole-number sums. Why they are the reference route's:
// docs/numerics.md, "Images of any layout", "Sums in integers".
#include "LayoutIntegerScale.h"

#include <cmath>
#include <cstring>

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

// RoundHalfUp(s / 2^shift) for every value of a row: (s + 2^(shift-1)) >> shift, s itself for
// shift 0. A loop the compiler turns into vector code.
template <typename Sum, int Bits>
void RoundShifted(const Sum* __restrict sums, std::size_t length, int shift,
                  std::uint8_t* __restrict out) {
  const std::uint64_t half = shift > 0 ? std::uint64_t(1) << (shift - 1) : 0;
  for (std::size_t k = 0; k < length; ++k)
    Store<Bits>(out, k, std::uint32_t((std::uint64_t(sums[k]) + half) >> shift));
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
  const long double den = std::ldexp(dw, s > 0 ? s : 0);
  const long double m = map.Max;
  // num < 2^60 and den M < 2^60: 2 num and (2 i + 1) den M <= 2 num + 3 den M stay below 2^63
  // for every i up to the rounded quotient (P / A: N_P <= M N_A, N_A below the same bound).
  if (!(largestUnits < LargestExactUnits && std::ldexp(largestUnits, up_) < LargestExactUnits &&
        den * m < LargestExactUnits && bounds.LargestQuotient < 0x1p17L))
    return false;
  den_ = std::uint64_t(den);
  shift_ = -1;
  if (up_ == 0 && (den_ & (den_ - 1)) == 0) shift_ = __builtin_ctzll(den_);
  inverse_ = 1.0 / double(den_);
  mixedDen_ = den_ * map.Max;
  mixedInverse_ = 1.0 / double(mixedDen_);
  return true;
}

template <typename Sum, int Bits, AlphaMode Mode, int Colours>
void ExactRounding::RowOf(const Sum* sums, std::size_t count, std::uint8_t* out) const {
  constexpr int period = Colours + (Mode == AlphaMode::Transparent ? 1 : 0);
  const std::size_t length = count * std::size_t(period);
  if constexpr (Mode == AlphaMode::Opaque) {
    if (shift_ >= 0) {
      RoundShifted<Sum, Bits>(sums, length, shift_, out);
      return;
    }
    for (std::size_t k = 0; k < length; ++k)
      Store<Bits>(out, k, RoundRatio(std::uint64_t(sums[k]) << up_, den_, inverse_));
  } else if constexpr (Mode == AlphaMode::Composite) {
    for (std::size_t k = 0; k < length; ++k)
      Store<Bits>(out, k, RoundRatio(std::uint64_t(sums[k]) << up_, mixedDen_, mixedInverse_));
  } else {
    const std::uint64_t half = shift_ > 0 ? std::uint64_t(1) << (shift_ - 1) : 0;
    for (std::size_t n = 0; n < length; n += period) {
      const std::uint64_t a = sums[n + Colours];
      Store<Bits>(
          out, n + Colours,
          shift_ >= 0 ? std::uint32_t((a + half) >> shift_) : RoundRatio(a << up_, den_, inverse_));
      // A = 0 exactly when every term is 0 (then every P is 0 too): colour 0.
      if (a == 0) {
        for (int k = 0; k < Colours; ++k) Store<Bits>(out, n + std::size_t(k), 0);
        continue;
      }
      // P / A = N_P / N_A: the units cancel.
      const double inverse = 1.0 / double(a);
      for (int k = 0; k < Colours; ++k)
        Store<Bits>(out, n + std::size_t(k), RoundRatio(sums[n + std::size_t(k)], a, inverse));
    }
  }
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

template void ExactRounding::WriteRow(const std::uint32_t*, std::size_t, std::uint8_t*) const;
template void ExactRounding::WriteRow(const std::uint64_t*, std::size_t, std::uint8_t*) const;

}  // namespace TarnUtils
