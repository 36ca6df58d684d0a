// The fast route of the rotation and the bound that keeps it byte for byte on the reference
// route. The bound is argued in six steps in docs/numerics.md, "Rotation"; this file computes
// it, with u_d = 2^-53 and u_e = 2^-64:
//   corner positions (steps 1 and 2): E = 8 u_d (|cx| + |cy| + 2 R) + u_d
//     + 2 (u_d + u_e) (max(W, H) + 13) + RotatePointError for the row;
//   weights and diagonal terms (steps 4 and 5): the running error analysis below (ErrorBound),
//     the fast run's error plus the reference run's;
//   channel sums (step 6): 255 (sum of the slot bounds) + 10 (u_d + u_e) 255 (sum of the
//     weights' magnitudes), the largest over the arrangements; for images of any layout the
//     same per unit of value (step 7), which the kernel multiplies by the largest value;
// each doubled for the rounding of its own arithmetic, and kept for E at each power of two (a
// row uses the first level at or above its E).
#include "RotationFastRoute.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "CoverageFormulas.h"
#include "NumericRules.h"
#include "RowTables.h"

namespace TarnUtils {

namespace {

constexpr Extended UnitDouble = 0x1p-53L;
constexpr Extended UnitExtended = 0x1p-64L;

// A value of the running error analysis: bounds on the magnitude of the exact value and on
// the distance of the computed value from it. Low is a lower bound on the magnitude, known
// only for the per-image values that the formulas divide by.
struct ErrorBound {
  Extended Mag = 0, Low = 0, Err = 0;
  ErrorBound() = default;
  ErrorBound(double constant) : Mag(std::fabs(constant)), Low(std::fabs(constant)) {}
  ErrorBound(Extended mag, Extended low, Extended err) : Mag(mag), Low(low), Err(err) {}
};

// The unit roundoff of the analysis in progress.
thread_local Extended unit = UnitDouble;

ErrorBound operator+(const ErrorBound& a, const ErrorBound& b) {
  const Extended mag = a.Mag + b.Mag;
  return {mag, 0, a.Err + b.Err + unit * (mag + a.Err + b.Err)};
}
ErrorBound operator-(const ErrorBound& a, const ErrorBound& b) {
  return a + b;  // magnitudes add either way
}
ErrorBound operator*(const ErrorBound& a, const ErrorBound& b) {
  return {a.Mag * b.Mag, a.Low * b.Low,
          a.Mag * b.Err + b.Mag * a.Err + a.Err * b.Err + unit * (a.Mag + a.Err) * (b.Mag + b.Err)};
}
ErrorBound operator/(const ErrorBound& a, const ErrorBound& b) {
  const Extended low = b.Low - b.Err;  // the computed divisor is at least this
  if (!(low > 0)) return {INFINITY, 0, INFINITY};
  return {a.Mag / b.Low, 0,
          a.Err / low + a.Mag * b.Err / (b.Low * low) + unit * (a.Mag + a.Err) / low};
}

struct BoundTrig {
  ErrorBound HalfDiagX, HalfDiagY, CotHalf, TanHalf, CosT, SinT;
  ErrorBound TwoCos, TwoSin, SinCosHalf, TwoSinCos;
};

// The same for the fast route, which multiplies by reciprocals instead of dividing.
struct BoundTrigWithReciprocals : BoundTrig {
  ErrorBound InvSinT, InvCosT, InvTwoSin, InvTwoCos, InvTwoSinCos;
};

struct BoundEntry {
  ErrorBound Weight;
  std::int32_t Row = 0, Col = 0;
};
using BoundList = std::array<BoundEntry, 9>;

// Bounds of one run of the analysis over every arrangement.
struct RunBounds {
  // Per arrangement and slot.
  std::array<std::array<ErrorBound, 9>, 24> Slots{};
  Extended Diagonal = 0;
};

// One run: u is the unit roundoff of the route analysed, inputError the bound on its
// fractions' distance from the reference route's, conversion the relative error of its
// per-image values (the rounding to double, or 0 for the reference route itself). G is
// BoundTrigWithReciprocals for the fast route: each reciprocal is within an extended division
// and a rounding to double of the exact reciprocal of the reference route's value, a relative
// error below 2 u_d.
template <class G>
RunBounds Analyse(const FootprintTrig& trig, Extended u, Extended inputError, Extended conversion) {
  using namespace CoverageFormulas;
  unit = u;
  const auto known = [conversion](Extended v) {
    const Extended m = std::fabs(v);
    return ErrorBound{m, m, conversion * m};
  };
  G g;
  if constexpr (std::is_same_v<G, BoundTrigWithReciprocals>) {
    const auto reciprocal = [](Extended v) {
      const Extended m = 1 / std::fabs(v);
      return ErrorBound{m, m, 2 * UnitDouble * m};
    };
    g.InvSinT = reciprocal(trig.SinT);
    g.InvCosT = reciprocal(trig.CosT);
    g.InvTwoSin = reciprocal(trig.TwoSin);
    g.InvTwoCos = reciprocal(trig.TwoCos);
    g.InvTwoSinCos = reciprocal(trig.TwoSinCos);
  }
  g.HalfDiagX = known(trig.HalfDiagX);
  g.HalfDiagY = known(trig.HalfDiagY);
  g.CotHalf = known(trig.CotHalf);
  g.TanHalf = known(trig.TanHalf);
  g.CosT = known(trig.CosT);
  g.SinT = known(trig.SinT);
  g.TwoCos = known(trig.TwoCos);
  g.TwoSin = known(trig.TwoSin);
  g.SinCosHalf = known(trig.SinCosHalf);
  g.TwoSinCos = known(trig.TwoSinCos);
  Corners<ErrorBound> k{};
  const ErrorBound fraction{1, 0, inputError};
  k.fxT = k.fyT = k.fxR = k.fyR = k.fxB = k.fyB = k.fxL = k.fyL = fraction;
  const Areas<ErrorBound, G> areas(k, g);
  RunBounds run;
  for (const ErrorBound& d : {areas.kTL(), areas.kTR(), areas.kBL(), areas.kBR()})
    run.Diagonal = std::max(run.Diagonal, d.Err);
  for (int arrangement = 1; arrangement <= 23; ++arrangement) {
    BoundList list{};
    Writer<ErrorBound, BoundList> writer(list, k);
    // Both branches of every diagonal test: the term's bound covers 0 as well.
    WriteArrangement(arrangement, areas, writer, [](const ErrorBound&) { return true; });
    for (std::size_t slot = 0; slot < 9; ++slot)
      run.Slots[std::size_t(arrangement)][slot] = list[slot].Weight;
  }
  unit = UnitDouble;
  return run;
}

}  // namespace

FastValueMap MakeFastValueMap(const ValueMap& map) {
  FastValueMap fast;
  fast.Mode = map.Mode;
  fast.Colours = map.Colours;
  fast.Bits = map.Source.Bits;
  fast.Grey = map.Source.IsGrey();
  fast.SourceAlpha = map.Source.HasAlpha();
  fast.AlphaSample = map.Source.Channels - 1;
  fast.SourceBytes = map.Source.PixelBytes();
  fast.ResultBytes = map.Result.PixelBytes();
  fast.Max = double(map.Max);
  fast.InvMax = 1.0 / fast.Max;
  const bool keepsAlpha = map.Mode == AlphaMode::Transparent;
  fast.AlphaLane = keepsAlpha ? 1 : 0;
  fast.Alpha = keepsAlpha ? fast.Max : 1;
  // Lane l of the colours takes the result's colour l, or its one colour.
  for (int lane = 0; lane < 3; ++lane) {
    const int k = map.Colours == 1 ? 0 : lane;
    fast.Background[lane] = double(map.Background[k]);
    if (map.Mode == AlphaMode::Composite) fast.Fill[lane] = map.BackgroundSamples[k];
  }
  if (keepsAlpha) fast.Background[3] = double(map.Background[map.Colours]);
  return fast;
}

FastRotation::FastRotation(const FootprintTrig& trig, const PointTurn& turn, Extended radius,
                           Extended centreSize)
    : level_(ActiveSimdLevel()), centreY_(turn.CentreY), radius_(radius), centreSize_(centreSize) {
  kernel_.Width = trig.SourceWidth;
  kernel_.Height = trig.SourceHeight;
  kernel_.CentreX = double(turn.CentreX);
  kernel_.Cos = double(turn.Cos);
  kernel_.Sin = double(turn.Sin);
  FastTrig& trig_ = kernel_.Trig;
  trig_ = FastTrig{double(trig.HalfDiagX), double(trig.HalfDiagY), double(trig.CotHalf),
                   double(trig.TanHalf),   double(trig.CosT),      double(trig.SinT),
                   double(trig.TwoCos),    double(trig.TwoSin),    double(trig.SinCosHalf),
                   double(trig.TwoSinCos)};
  trig_.InvSinT = double(1 / trig.SinT);
  trig_.InvCosT = double(1 / trig.CosT);
  trig_.InvTwoSin = double(1 / trig.TwoSin);
  trig_.InvTwoCos = double(1 / trig.TwoCos);
  trig_.InvTwoSinCos = double(1 / trig.TwoSinCos);
  // (x, y) steps from the centre to the corners R, B, L and T, as PlaceCorners takes them.
  const double hx = trig_.HalfDiagX, hy = trig_.HalfDiagY;
  const double steps[8] = {hx, hy, -hy, hx, -hx, -hy, hy, -hx};
  std::copy(steps, steps + 8, kernel_.CornerSteps);
  const Extended lambda = Extended(std::max(trig.SourceWidth, trig.SourceHeight)) + 13;
  // Steps 1 and 2 without the reference centre's part, which depends on the row.
  fixedError_ = 8 * UnitDouble * (centreSize + 2 * radius) + UnitDouble +
                2 * (UnitDouble + UnitExtended) * lambda;
  const RunBounds reference = Analyse<BoundTrig>(trig, UnitExtended, 0, 0);
  for (int e = firstLevel_; e <= lastLevel_; ++e) {
    const RunBounds fast =
        Analyse<BoundTrigWithReciprocals>(trig, UnitDouble, ldexpl(1, e), UnitDouble);
    Level level;
    Extended sum = 0, unitSum = 0, weight = 0;
    for (std::size_t a = 1; a <= 23; ++a) {
      Extended spread = 0, size = 0;
      for (std::size_t slot = 0; slot < 9; ++slot) {
        const ErrorBound& f = fast.Slots[a][slot];
        const Extended err = f.Err + reference.Slots[a][slot].Err;
        spread += err;
        size += f.Mag + err;
        weight = std::max(weight, err);
      }
      sum = std::max(sum, 255 * spread + 10 * (UnitDouble + UnitExtended) * 255 * size);
      unitSum = std::max(unitSum, spread + 10 * (UnitDouble + UnitExtended) * size);
    }
    // Doubled for the rounding of the analysis itself.
    level.Weight = double(2 * weight);
    level.Diagonal = double(2 * (fast.Diagonal + reference.Diagonal));
    level.Sum = double(2 * sum);
    level.Unit = double(2 * unitSum);
    levels_[std::size_t(e - firstLevel_)] = level;
  }
}

FastRotation::Level FastRotation::LevelFor(double positionError) const {
  int e = 0;
  std::frexp(positionError, &e);  // positionError < 2^e
  if (e < firstLevel_) e = firstLevel_;
  if (e > lastLevel_) return Level{INFINITY, INFINITY, INFINITY, INFINITY};
  return levels_[std::size_t(e - firstLevel_)];
}

FastRowBounds FastRotation::RowBounds(Extended py) const {
  const Extended position =
      2 * (fixedError_ + RotatePointError(radius_, std::fabs(py - centreY_), centreSize_));
  const Level level = LevelFor(double(position));
  FastRowBounds bounds;
  bounds.Position = double(position);
  bounds.Weight = level.Weight;
  bounds.Diagonal = level.Diagonal;
  bounds.Sum = level.Sum;
  bounds.Unit = level.Unit;
  // Far beyond these the route would leave nearly every pixel to the reference anyway, and
  // the sums' rounding in Pixel relies on the sum bound staying below a quarter.
  bounds.Usable = position < 0.01L && level.Sum < 0.25;
  return bounds;
}

template <bool Recompute>
std::int32_t FastRotation::Run(double rowX, double rowY, std::int32_t begin, std::int32_t end,
                               const FastRowBounds& bounds, const std::uint8_t* const* rows,
                               const std::uint8_t* background, std::uint8_t* out,
                               std::int32_t* flagged) const {
  return level_ == SimdLevel::Avx2
             ? RotationAvx2::Run<Recompute>(kernel_, rowX, rowY, begin, end, bounds, rows,
                                            background, out, flagged)
             : RotationSse2::Run<Recompute>(kernel_, rowX, rowY, begin, end, bounds, rows,
                                            background, out, flagged);
}

template <bool Recompute>
std::int32_t FastRotation::RunLayout(double rowX, double rowY, std::int32_t begin, std::int32_t end,
                                     const FastRowBounds& bounds, const std::uint8_t* const* rows,
                                     const FastValueMap& map, std::uint8_t* out,
                                     std::int32_t* flagged) const {
  return level_ == SimdLevel::Avx2
             ? RotationAvx2::RunLayout<Recompute>(kernel_, rowX, rowY, begin, end, bounds, rows,
                                                  map, out, flagged)
             : RotationSse2::RunLayout<Recompute>(kernel_, rowX, rowY, begin, end, bounds, rows,
                                                  map, out, flagged);
}

template std::int32_t FastRotation::RunLayout<true>(double, double, std::int32_t, std::int32_t,
                                                    const FastRowBounds&,
                                                    const std::uint8_t* const*, const FastValueMap&,
                                                    std::uint8_t*, std::int32_t*) const;
template std::int32_t FastRotation::RunLayout<false>(double, double, std::int32_t, std::int32_t,
                                                     const FastRowBounds&,
                                                     const std::uint8_t* const*,
                                                     const FastValueMap&, std::uint8_t*,
                                                     std::int32_t*) const;

template std::int32_t FastRotation::Run<true>(double, double, std::int32_t, std::int32_t,
                                              const FastRowBounds&, const std::uint8_t* const*,
                                              const std::uint8_t*, std::uint8_t*,
                                              std::int32_t*) const;
template std::int32_t FastRotation::Run<false>(double, double, std::int32_t, std::int32_t,
                                               const FastRowBounds&, const std::uint8_t* const*,
                                               const std::uint8_t*, std::uint8_t*,
                                               std::int32_t*) const;

}  // namespace TarnUtils
