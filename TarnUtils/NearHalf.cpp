// The splits and the bound of the near-half decision (NearHalf.h); the argument is in
// docs/numerics.md, "Scaling", "Settling near-halves".
#include "NearHalf.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace TarnUtils {

namespace {
std::atomic<bool> nearHalfEnabled{true};
std::atomic<std::int64_t> settledPixels{0};

// Weights and areas outside [2^-500, 2^500] (never met in practice) are left to the
// reference route; 0 is fine (its terms are exact zeros).
bool InRange(long double w) {
  return w == 0 || (std::isfinite(w) && w >= 0x1p-500L && w <= 0x1p500L);
}

// w cut to a multiple of 2^-grid (exact in double: at most grid + 1 bits below 2 for w <= 1,
// and checked by the grid choice otherwise).
long double Cut(long double w, int grid) {
  return std::ldexp(std::floor(std::ldexp(w, grid)), -grid);
}
}  // namespace

void SetNearHalfEnabled(bool enabled) {
  nearHalfEnabled = enabled;
}
bool NearHalfEnabled() {
  return nearHalfEnabled;
}

std::int64_t ReadSettledCount() {
  return settledPixels.load();
}
void ResetSettledCount() {
  settledPixels = 0;
}
void CountSettled(std::int64_t pixels) {
  settledPixels += pixels;
}

bool NearHalfDecision::SplitAxes(const AxisWeights& columns, const AxisWeights& rows,
                                 long double largestValue, long double areaTerm,
                                 const std::vector<Extended>& pairColumns) {
  for (const Extended w : columns.ExtendedWeights)
    if (!InRange(w)) return false;
  for (const Extended w : rows.ExtendedWeights)
    if (!InRange(w)) return false;
  // The grids 2^-p (row weights) and 2^-q (column weights), G = p + q as large as leaves
  // every exact step below 2^53 of its unit: the sums of v * top(cw) (at most M = the largest
  // value's magnitude times the largest column-list sum, units 2^-q), the products top(rw) *
  // those and their sums (at most Q = M (largest row-list sum) (largest column-list sum),
  // units 2^-G), and the area term h * top(area) (at most areaTerm, units 2^-G with
  // top(area) on 2^-(G - 1)).
  const long double m = largestValue;
  const long double columnSum = columns.MaxSum * 1.001L, rowSum = rows.MaxSum * 1.001L;
  const long double q = m * rowSum * columnSum;
  const long double largest = std::max(q, areaTerm) * 1.01L;
  int grid = 0;
  while (grid < 200 && std::ldexp(largest, grid + 1) <= 0x1p52L) ++grid;
  int p = grid / 2, qGrid = grid - p;
  while (qGrid > 0 && std::ldexp(m * columnSum * 1.01L, qGrid) > 0x1p52L) --qGrid, ++p;
  if (grid < 4 || std::ldexp(m * columnSum * 1.01L, qGrid) > 0x1p52L) return false;
  const auto split = [qGrid](const std::vector<Extended>& weights, std::vector<double>& top,
                             std::vector<double>& rest) {
    top.resize(weights.size());
    rest.resize(weights.size());
    for (std::size_t n = 0; n < weights.size(); ++n) {
      const long double cut = Cut(weights[n], qGrid);
      top[n] = double(cut);
      rest[n] = double(weights[n] - cut);
    }
  };
  split(columns.ExtendedWeights, top_, rest_);
  std::vector<double> pairTop, pairRest;
  split(pairColumns, pairTop, pairRest);
  pairParts_.resize(2 * pairColumns.size());
  for (std::size_t x = 0; 2 * x < pairColumns.size(); ++x) {
    pairParts_[4 * x] = pairTop[2 * x];
    pairParts_[4 * x + 1] = pairTop[2 * x + 1];
    pairParts_[4 * x + 2] = pairRest[2 * x];
    pairParts_[4 * x + 3] = pairRest[2 * x + 1];
  }
  rowGrid_ = p;
  grid_ = grid;
  rows_.resize(rows.ExtendedWeights.size());
  for (std::size_t n = 0; n < rows_.size(); ++n) rows_[n] = SplitRow(rows.ExtendedWeights[n]);
  return true;
}

void NearHalfDecision::Prepare(const AxisWeights& columns, const AxisWeights& rows, Extended area,
                               const std::vector<Extended>& pairColumns, std::uint32_t maxValue,
                               int extraRoundings) {
  signed_ = false;
  usable_ = InRange(area) && area > 0 && maxValue > 0 && maxValue <= 65535 && extraRoundings >= 0;
  const long double m = maxValue;
  maxJ_ = std::int32_t(maxValue) + 1;
  if (!usable_) return;
  // h * top(area) is at most (M + 1) area (j <= M + 1, checked where it is used).
  usable_ = SplitAxes(columns, rows, m, (m + 1) * area, pairColumns);
  if (!usable_) return;
  const int p = rowGrid_, grid = grid_;
  const long double columnSum = columns.MaxSum * 1.001L, rowSum = rows.MaxSum * 1.001L;
  int qGrid = grid - p;
  const long double areaCut = Cut(area, grid - 1);
  areaTop_ = double(areaCut);
  areaRest_ = double(area - areaCut);

  // The bound at the half h (docs/numerics.md, "Settling near-halves"): the reference's own
  // rounding, rho T area with T within D / area of h, plus the error of the small part, at
  // most gamma = 1.01 (nx + 2 ny + 6) u times the sum of its terms' magnitudes (the positive
  // terms and h * rest(area)); the margin covers the roundings of d, of the positive terms'
  // sum and of the bound itself.
  const long double u = 0x1p-53L;
  const long double nx = std::max(columns.MaxCount, 2), ny = std::max(rows.MaxCount, 2);
  const long double rho = 1.01L * (nx * ny + 3 + extraRoundings) * 0x1p-64L;
  const long double gamma = 1.01L * (nx + 2 * ny + 6) * u;
  const long double margin = (1 + 0x1p-40L) * (1 + 0x1p-40L);
  errorScale_ = double(gamma * margin);
  // The positive terms sum to at most (sum W) sigma + ny 2^-p M (sum C), sigma = M nx 2^-q.
  const long double sigma = m * nx * std::ldexp(1.0L, -qGrid);
  const long double positive = rowSum * sigma + ny * std::ldexp(1.0L, -p) * m * columnSum;
  fixedError_ = double(gamma * margin * positive * (1 + 0x1p-40L));
  halfScale_ = double((rho * (1 + 2 * rho) * area + gamma * areaRest_ * (1 + u)) * margin);
}

void NearHalfDecision::PrepareRatio(const AxisWeights& columns, const AxisWeights& rows,
                                    std::uint32_t maxValue) {
  signed_ = true;
  usable_ = maxValue > 0 && maxValue <= 65535;
  if (!usable_) return;
  const long double m = maxValue;
  maxJ_ = std::int32_t(maxValue) + 1;
  // |u| = a |2 c - 2 j + 1| <= M (2 M + 1) for 0 <= c <= M and 1 <= j <= M + 1.
  const long double largest = m * (2 * m + 1);
  usable_ = SplitAxes(columns, rows, largest, 0, {});
  if (!usable_) return;
  areaTop_ = areaRest_ = 0;
  // P and A are each the reference's sum of non-negative terms, within 1.01 (nx ny + 2) 2^-64
  // of the exact sums with its own weights; one division more: R within rho T of
  // T = P / A (exact sums). The decision forms E2 = 2 (P - h A) = 2 A (T - h); with
  // |E2| > 2 rho (1 + 2 rho) h A the sign of R - h is that of E2 (docs/numerics.md), and
  // A <= M (largest row-list sum) (largest column-list sum) for every pixel. The small part's
  // error is at most gamma times the sum of its terms' magnitudes, which Values forms (and
  // FixedError() bounds: (sum W) sigma + ny 2^-p U (sum C), sigma = U nx 2^-q).
  const long double u = 0x1p-53L;
  const long double nx = std::max(columns.MaxCount, 2), ny = std::max(rows.MaxCount, 2);
  const long double columnSum = columns.MaxSum * 1.001L, rowSum = rows.MaxSum * 1.001L;
  const long double rho = 1.02L * (2 * (nx * ny + 2) + 1) * 0x1p-64L;
  const long double gamma = 1.01L * (nx + 2 * ny + 6) * u;
  const long double margin = (1 + 0x1p-40L) * (1 + 0x1p-40L);
  const long double largestA = m * rowSum * columnSum;
  const long double sigma = largest * nx * std::ldexp(1.0L, -(grid_ - rowGrid_));
  const long double magnitude =
      rowSum * sigma + ny * std::ldexp(1.0L, -rowGrid_) * largest * columnSum;
  errorScale_ = double(gamma * margin);
  fixedError_ = double(gamma * margin * magnitude * (1 + 0x1p-40L));
  halfScale_ = double(2 * rho * (1 + 2 * rho) * largestA * margin);
}

RowSplit NearHalfDecision::SplitRow(Extended w) const {
  const long double cut = Cut(w, rowGrid_);
  return {double(cut), double(w - cut), double(w)};
}

}  // namespace TarnUtils
