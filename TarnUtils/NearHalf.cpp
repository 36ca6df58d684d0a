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

void NearHalfDecision::Prepare(const AxisWeights& columns, const AxisWeights& rows, Extended area,
                               const std::vector<Extended>& pairColumns) {
  usable_ = InRange(area) && area > 0;
  for (const Extended w : columns.ExtendedWeights) usable_ = usable_ && InRange(w);
  for (const Extended w : rows.ExtendedWeights) usable_ = usable_ && InRange(w);
  if (!usable_) return;

  // The grids 2^-p (row weights) and 2^-q (column weights), G = p + q as large as leaves
  // every exact step below 2^53 of its unit: the sums of v * top(cw) (at most 255 times the
  // largest column-list sum, units 2^-q), the products top(rw) * those and their sums (at
  // most Q = 255 (largest row-list sum) (largest column-list sum), units 2^-G), and
  // h * top(area) (at most 256 area, units 2^-G with top(area) on 2^-(G - 1)).
  const long double columnSum = columns.MaxSum * 1.001L, rowSum = rows.MaxSum * 1.001L;
  const long double q = 255 * rowSum * columnSum;
  const long double largest = std::max(q, 256 * area) * 1.01L;
  int grid = 0;
  while (grid < 200 && std::ldexp(largest, grid + 1) <= 0x1p52L) ++grid;
  int p = grid / 2, qGrid = grid - p;
  while (qGrid > 0 && std::ldexp(255 * columnSum * 1.01L, qGrid) > 0x1p52L) --qGrid, ++p;
  if (grid < 4 || std::ldexp(255 * columnSum * 1.01L, qGrid) > 0x1p52L) {
    usable_ = false;
    return;
  }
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
  rows_.resize(rows.ExtendedWeights.size());
  for (std::size_t n = 0; n < rows_.size(); ++n) {
    const Extended w = rows.ExtendedWeights[n];
    const long double cut = Cut(w, p);
    rows_[n] = {double(cut), double(w - cut), double(w)};
  }
  const long double areaCut = Cut(area, grid - 1);
  areaTop_ = double(areaCut);
  areaRest_ = double(area - areaCut);

  // The bound (docs/numerics.md, "Settling near-halves"): the reference's own rounding
  // rho T area (T area <= Q) plus the error of the small part, eps.
  const long double u = 0x1p-53L;
  const long double nx = std::max(columns.MaxCount, 2), ny = std::max(rows.MaxCount, 2);
  const long double stepP = std::ldexp(1.0L, -p), stepG = std::ldexp(1.0L, -(grid - 1));
  const long double sigma = 255 * nx * std::ldexp(1.0L, -qGrid);  // sum of v * rest(cw)
  const long double small = 1.01L * (rowSum * sigma + ny * stepP * 255 * columnSum) + 256 * stepG;
  const long double eps = 1.01L * rowSum * (nx + 3) * u * sigma +
                          2 * ny * u * stepP * 255 * columnSum + 2 * u * 256 * stepG +
                          1.01L * (2 * ny + 1) * u * small;
  const long double rho = 1.01L * (nx * ny + 3) * 0x1p-64L;
  bound_ = double((rho * q + eps) * (1 + 0x1p-40L));
}

}  // namespace TarnUtils
