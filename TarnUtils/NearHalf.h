// Settling flagged values of scaling without the reference route: the sign of R - h, where R
// is the reference's value of a channel and h = j - 1/2 the half it was flagged near, from
// D = (sum of v rw cw with the reference's own extended weights) - h area, formed in doubles:
// each weight and the area cut on a grid, the parts on the grid summed exactly, the rests
// (small) rounded within a proven bound. Only values whose D lies within the bound of 0
// (true near-ties) go to the reference route. The argument: docs/numerics.md, "Scaling",
// "Settling near-halves".
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "Extended.h"
#include "FastRoute.h"
#include "ScaleFastRoute.h"

namespace TarnUtils {

// For tests and benchmarks only: with false every flagged value of scaling goes to the
// reference route, as it did before the decision existed. On by default.
void SetNearHalfEnabled(bool enabled);
bool NearHalfEnabled();

// Pixels with a flagged value whose flagged values the decision settled all (none sent to
// the reference route), over all calls since the last reset. Like RecomputedCount, a test
// resets it first and runs one operation at a time; flagged pixels = settled + recomputed.
std::int64_t ReadSettledCount();
void ResetSettledCount();
void CountSettled(std::int64_t pixels);

// A row weight W as the decision holds it: Top = W cut to a multiple of 2^-p (exact),
// Rest = W - Top and Whole = W, both rounded to double.
struct RowSplit {
  double Top = 0, Rest = 0, Whole = 0;
};

class NearHalfDecision {
 public:
  // The splits of a plan's weights: `pairColumns` the column weights in pairs (two per output
  // column, 0 for a missing second cell; empty when the columns are not paired). Usable()
  // is false when a weight or the area is too small or large for the grids (outside
  // [2^-500, 2^500]), and then every flagged value goes to the reference route.
  // maxValue: the largest value v summed (255 for bytes, up to 65535 for 16-bit samples).
  // extraRoundings: roundings the reference makes beyond those of S / area (with `area` itself
  // rounded counted among them): 2 for S / D / M decided with area = M D rounded to extended.
  void Prepare(const AxisWeights& columns, const AxisWeights& rows, Extended area,
               const std::vector<Extended>& pairColumns, std::uint32_t maxValue = 255,
               int extraRoundings = 0);
  // The decision for the colour of a result keeping alpha, R = RoundHalfUp(P / A) with
  // P = sum of a c w, A = sum of a w (a, c up to maxValue): the sign of 2 (P - h A) =
  // sum of W C u over the cells with the signed whole values u = 2 a c - (2 j - 1) a (no area
  // term), decided by Values with a bound that holds for every A the plan can give.
  void PrepareRatio(const AxisWeights& columns, const AxisWeights& rows, std::uint32_t maxValue);
  bool Usable() const { return usable_; }

  // The split of row weight `cell` (flattened as AxisWeights::ExtendedWeights), or a zero
  // weight (the missing second cell of a pair).
  const RowSplit& Row(std::size_t cell) const { return rows_[cell]; }
  // The split of any row weight on this plan's grid (for lists read from the plan itself).
  RowSplit SplitRow(Extended w) const;
  static const RowSplit& ZeroRow() {
    static const RowSplit zero;
    return zero;
  }

  // The 2 x 2 sums (lists of one or two cells in both axes) are decided by the kernel
  // NearHalfPairs (FastKernels.inc), vector lanes at a time, with the same steps as List,
  // from these parts: the column weights of output column x in pairs cut on the grid, as
  // PairParts()[4x ...] = top 0, top 1, rest 0, rest 1; the area (AreaTop() + AreaRest())
  // and the bound at the half h, HalfScale() h + FixedError() (the small part's error at
  // the largest its terms can sum to, where List and Pair take their own sum).
  const double* PairParts() const { return pairParts_.data(); }
  // A batch for NearHalfPairs with these parts, the two row weights r0, r1 (ZeroRow() for a
  // missing second) and the bound; the values (K, Pair, Bytes, J) are the caller's.
  NearHalfPairBatch PairBatch(const RowSplit& r0, const RowSplit& r1) const {
    NearHalfPairBatch batch{};
    batch.Parts = PairParts();
    for (int a = 0; a < 2; ++a) {
      const RowSplit& r = a == 0 ? r0 : r1;
      batch.Row[a][0] = r.Top;
      batch.Row[a][1] = r.Rest;
      batch.Row[a][2] = r.Whole;
    }
    batch.AreaTop = areaTop_;
    batch.AreaRest = areaRest_;
    batch.HalfScale = halfScale_;
    batch.FixedError = fixedError_;
    return batch;
  }
  double AreaTop() const { return areaTop_; }
  double AreaRest() const { return areaRest_; }
  double HalfScale() const { return halfScale_; }
  double FixedError() const { return fixedError_; }

  // The decision for one 2 x 2 sum of pair column x with the values v[2 a + b] (row cell a,
  // column cell b) and the row weights r0, r1 (ZeroRow() for a missing second row): the same
  // steps as the kernel NearHalfPairs, one value at a time, for values up to maxValue.
  int Pair(const double v[4], const RowSplit& r0, const RowSplit& r1, std::size_t x,
           std::int32_t j) const {
    if (j < 1 || j > maxJ_) return 0;  // h * AreaTop() exact only for these
    const double* parts = pairParts_.data() + 4 * x;
    const double sumTop0 = v[0] * parts[0] + v[1] * parts[1];
    const double sumTop1 = v[2] * parts[0] + v[3] * parts[1];
    const double sumRest0 = v[0] * parts[2] + v[1] * parts[3];
    const double sumRest1 = v[2] * parts[2] + v[3] * parts[3];
    const double h = double(j) - 0.5;
    const double main = (r0.Top * sumTop0 + r1.Top * sumTop1) - h * areaTop_;
    const double positive =
        (r0.Whole * sumRest0 + r0.Rest * sumTop0) + (r1.Whole * sumRest1 + r1.Rest * sumTop1);
    return Sign(main + (positive - h * areaRest_), h, positive);
  }

  // The decision for one value of output column x, near the half h = j - 1/2: +1 when
  // R > h (the byte is j), -1 when R < h (the byte is j - 1), 0 when the bound cannot tell
  // (the reference route decides). ny row cells (splits `rowSplits`, values from lines[a] +
  // at) times the column list of x (nx cells from `columnCell` in the flattened column
  // weights, values 3 bytes apart).
  int List(const std::uint8_t* const* lines, std::size_t at, const RowSplit* rowSplits, int ny,
           std::size_t columnCell, int nx, std::int32_t j) const {
    if (j < 1 || j > maxJ_) return 0;  // h * AreaTop() exact only for these
    const double* top = top_.data() + columnCell;
    const double* rest = rest_.data() + columnCell;
    // main: sum of Top(rw) * (sum of v * Top(cw)) - h * AreaTop(), every step exact (all on
    // the grid 2^-(p + q), below 2^53 of its units); small: the rest parts, rounded.
    const double h = double(j) - 0.5;
    double main = 0, small = 0;
    for (int a = 0; a < ny; ++a) {
      const std::uint8_t* p = lines[a] + at;
      double sumTop = 0, sumRest = 0;
      for (int b = 0; b < nx; ++b) {
        const double v = p[3 * b];
        sumTop = sumTop + v * top[b];
        sumRest = sumRest + v * rest[b];
      }
      const RowSplit& r = rowSplits[a];
      main = main + r.Top * sumTop;
      small = small + (r.Whole * sumRest + r.Rest * sumTop);
    }
    main = main - h * areaTop_;
    return Sign(main + (small - h * areaRest_), h, small);
  }

  // The same steps for values held as doubles (whole numbers, row cell a's at v + nx a), of
  // lists of any length in both axes. For PrepareRatio's values, of either sign, the bound
  // takes the small part's terms by magnitude: sum of Wd |Sr'| + |Wr St| with
  // Sr' = sum |v| Cr, which bounds the sum of its terms' magnitudes as the positive terms'
  // sum does for values that are never negative.
  int Values(const double* v, const RowSplit* rowSplits, int ny, std::size_t columnCell, int nx,
             std::int32_t j) const {
    if (j < 1 || j > maxJ_) return 0;  // h * AreaTop() exact only for these
    const double* top = top_.data() + columnCell;
    const double* rest = rest_.data() + columnCell;
    const double h = double(j) - 0.5;
    double main = 0, small = 0, magnitude = 0;
    for (int a = 0; a < ny; ++a, v += nx) {
      double sumTop = 0, sumRest = 0, sumRestMagnitude = 0;
      for (int b = 0; b < nx; ++b) {
        sumTop = sumTop + v[b] * top[b];
        sumRest = sumRest + v[b] * rest[b];
        sumRestMagnitude = sumRestMagnitude + std::fabs(v[b]) * rest[b];
      }
      const RowSplit& r = rowSplits[a];
      main = main + r.Top * sumTop;
      small = small + (r.Whole * sumRest + r.Rest * sumTop);
      magnitude = magnitude + (r.Whole * sumRestMagnitude + r.Rest * std::fabs(sumTop));
    }
    main = main - h * areaTop_;
    return Sign(main + (small - h * areaRest_), h, signed_ ? magnitude : small);
  }

 private:
  // The sign of d beyond the bound at the half h, the small part's positive terms summing to
  // `positive`.
  int Sign(double d, double h, double positive) const {
    const double bound = h * halfScale_ + positive * errorScale_;
    return d > bound ? 1 : d < -bound ? -1 : 0;
  }

  std::vector<double> top_, rest_;  // column weights, flattened: top on the grid
  std::vector<double> pairParts_;   // the same for the pairs, four per column
  std::vector<RowSplit> rows_;
  double areaTop_ = 0, areaRest_ = 0;  // area cut to the grid 2^-(p + q - 1), and the rest
  double halfScale_ = 0, errorScale_ = 0, fixedError_ = 0;
  std::int32_t maxJ_ = 256;  // maxValue + 1
  int rowGrid_ = 0;          // p
  bool usable_ = false;
  bool signed_ = false;  // PrepareRatio's values, of either sign
  // The grids and splits of both axes for values up to `largest` in magnitude and the area
  // term up to `areaTerm` (PrepareRatio's none): false where they do not fit.
  bool SplitAxes(const AxisWeights& columns, const AxisWeights& rows, long double largest,
                 long double areaTerm, const std::vector<Extended>& pairColumns);
  int grid_ = 0;  // G = p + q
};

}  // namespace TarnUtils
