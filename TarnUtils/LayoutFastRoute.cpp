// The fast route of images of any layout: values as doubles, WriteSums' decisions with a
// bound, and the separable scaling route. The bounds: docs/numerics.md, "Images of any
// layout".
#include "LayoutFastRoute.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include "FastRoute.h"
#include "Parallel.h"
#include "RowTables.h"
#include "ScaleFastRoute.h"

namespace TarnUtils {

namespace {

constexpr long double UnitDouble = 0x1p-53L, UnitExtended = 0x1p-64L;

template <int Bits>
void ValuesLineOf(const ValueMap& map, const std::uint8_t* row, std::size_t pixels, double* out) {
  const std::size_t bytes = map.Source.PixelBytes();
  const int sums = map.Sums;
  for (std::size_t n = 0; n < pixels; ++n, row += bytes, out += sums) {
    std::uint64_t v[4] = {0, 0, 0, 0};
    PixelValues(map, row, v);
    for (int k = 0; k < sums; ++k) out[k] = double(v[k]);
  }
}

}  // namespace

void ValuesLine(const ValueMap& map, const std::uint8_t* row, std::size_t pixels, double* out) {
  if (map.Source.Bits == 8)
    ValuesLineOf<8>(map, row, pixels, out);
  else
    ValuesLineOf<16>(map, row, pixels, out);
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

  if (!bounds.Exact) return;
  // Exact sums S = N 2^-Places and D = Dw 2^-DivisorPlaces: a quotient is a half or lies at
  // least Gap from one. The flagging bound at the largest quotient must stay below half that.
  const long double dw = std::ldexp(bounds.Divisor, bounds.DivisorPlaces);
  const long double gap = std::ldexp(0.5L, -bounds.Places) / dw;
  const long double largest = std::max<long double>(bounds.LargestQuotient, m) + 1;
  auto flagBound = [&](long double r) { return 2 * r * largest + 0x1p-35L; };
  bool settled = dw >= 1 && dw < 0x1p40L && flagBound(relative) * 2 < gap;
  if (map.Mode == AlphaMode::Composite) settled = settled && flagBound(relative) * 2 < gap / m;
  if (map.Mode == AlphaMode::Transparent)
    settled = settled && bounds.LargestAlphaUnits > 0 &&
              flagBound(ratio) * 2 < 0.5L / bounds.LargestAlphaUnits;
  exact_ = settled;
}

bool LayoutRounding::Round(double q, double relative, std::uint32_t& value) const {
  // q < 2^17: t is within 2^-37 of q + 1/2, and t - i is exact.
  const double t = q + 0.5;
  const auto i = std::uint32_t(std::int64_t(t));
  const double fraction = t - double(i);
  const double bound = 2 * relative * (q + 1) + 0x1p-35;
  value = i;
  if (fraction > bound && fraction < 1 - bound) return true;
  if (!exact_) return false;
  // A tie of the exact value: the reference rounds it up. Just above the half, t is just above
  // i; just below it, t is just below i + 1.
  value = fraction <= bound ? i : i + 1;
  return true;
}

bool LayoutRounding::Write(const double* sums, std::uint8_t* out) const {
  const int bits = map_.Result.Bits;
  bool settled = true;
  std::uint32_t value = 0;
  if (map_.Mode != AlphaMode::Transparent) {
    for (int k = 0; k < map_.Colours; ++k) {
      settled &= Round(sums[k] * scale_, relative_, value);
      StoreSample(out, k, bits, value);
    }
    return settled;
  }
  const double a = sums[map_.Colours];
  settled &= Round(a * alphaScale_, relative_, value);
  StoreSample(out, map_.Colours, bits, value);
  for (int k = 0; k < map_.Colours; ++k) {
    // A sum of non-negative terms is 0 in either route exactly when every term is.
    value = 0;
    if (a > 0) settled &= Round(sums[k] / a, ratioRelative_, value);
    StoreSample(out, k, bits, value);
  }
  return settled;
}

namespace {

// The separable scaling route for any layout. Per output row: each source row of its list
// becomes a line of values, summed over each output column's cells (horizontal sums, kept
// for the next rows), then the rows' horizontal sums are combined with the row weights
// (vertical sums), and LayoutRounding writes the samples. Flagged pixels are recomputed by
// the reference route's ReferencePixel.
class LayoutScale {
 public:
  LayoutScale(const ScalePlan& plan, const ValueMap& map)
      : plan_(plan),
        map_(map),
        columns_(AnalyseAxis(plan.ColumnSpans)),
        rows_(AnalyseAxis(plan.RowSpans)),
        rounding_(map, Bounds()) {
    lineColumns_ = std::max(plan.Width, columns_.EndIndex);
    background_.resize(std::size_t(lineColumns_) * std::size_t(map.Sums));
    BackgroundLine(map, std::size_t(lineColumns_), background_.data());
    slots_ = rows_.MaxCount + 1;
  }

  void Run() {
    ParallelRows(plan_.OutHeight,
                 [&](std::int32_t firstRow, std::int32_t endRow) { Rows(firstRow, endRow); });
  }

 private:
  SumBounds Bounds() const {
    SumBounds b;
    const long double nx = columns_.MaxCount, ny = rows_.MaxCount;
    // Fast: the two weights' conversions, two products, the additions of both passes.
    b.Fast = 1.01L * (nx + ny + 4) * UnitDouble;
    // Reference: rw * cw, its product with v, and nx ny additions.
    b.Reference = 1.01L * (nx * ny + 2) * UnitExtended;
    b.Divisor = plan_.Area;
    b.LargestQuotient = map_.Max * rows_.MaxSum * columns_.MaxSum / plan_.Area * 1.000001L;
    const long double largestValue =
        map_.Mode == AlphaMode::Opaque ? map_.Max : static_cast<long double>(map_.Max) * map_.Max;
    const long double units = static_cast<long double>(rows_.MaxWholeSum) *
                              static_cast<long double>(columns_.MaxWholeSum);
    b.Places = rows_.Places + columns_.Places;
    b.DivisorPlaces = BinaryPlaces(plan_.Area, 40);
    b.LargestAlphaUnits = map_.Max * units;
    b.Exact = rows_.Places >= 0 && columns_.Places >= 0 && b.DivisorPlaces >= 0 &&
              largestValue * units < 0x1p53L;
    return b;
  }

  // Horizontal sums of source rows, by row (Height: the background), in `slots_` slots: a row
  // list's consecutive rows fall in different slots, so a row fetched for a list stays until
  // the list is summed.
  struct Scratch {
    std::vector<std::vector<double>> Sums;
    std::vector<std::int32_t> Index;
    std::uint64_t Call = 0;
    std::vector<double> Line, Vertical;
    std::vector<const double*> Lines;
    std::vector<std::int32_t> Flagged;
  };
  static Scratch& ThreadScratch() {
    thread_local Scratch scratch;
    return scratch;
  }

  template <int Sums>
  void HorizontalSums(const double* line, double* out) const {
    for (std::size_t x = 0; x < std::size_t(plan_.OutWidth); ++x, out += Sums) {
      const double* w = columns_.Weights.data() + columns_.Offset[x];
      const double* v = line + std::size_t(Sums) * std::size_t(columns_.First[x]);
      const std::int32_t count = columns_.Count[x];
      double s[Sums];
      for (int k = 0; k < Sums; ++k) s[k] = w[0] * v[k];
      for (std::int32_t j = 1; j < count; ++j)
        for (int k = 0; k < Sums; ++k) s[k] = s[k] + w[j] * v[Sums * j + k];
      for (int k = 0; k < Sums; ++k) out[k] = s[k];
    }
  }

  const double* RowSums(std::int32_t index, Scratch& scratch) const {
    index = std::min(index, plan_.Height);
    const auto slot = std::size_t(index % slots_);
    std::vector<double>& sums = scratch.Sums[slot];
    if (scratch.Index[slot] == index) return sums.data();
    scratch.Index[slot] = index;
    const std::size_t sumCount = std::size_t(map_.Sums);
    const double* line = background_.data();
    if (index < plan_.Height) {
      std::vector<double>& values = scratch.Line;
      values.resize(background_.size());
      const std::size_t inside = std::size_t(plan_.Width);
      ValuesLine(map_, SourceRows[std::size_t(index)], inside, values.data());
      std::copy(background_.begin() + std::ptrdiff_t(inside * sumCount), background_.end(),
                values.begin() + std::ptrdiff_t(inside * sumCount));
      line = values.data();
    }
    sums.resize(std::size_t(plan_.OutWidth) * sumCount);
    switch (map_.Sums) {
      case 1:
        HorizontalSums<1>(line, sums.data());
        break;
      case 2:
        HorizontalSums<2>(line, sums.data());
        break;
      case 3:
        HorizontalSums<3>(line, sums.data());
        break;
      default:
        HorizontalSums<4>(line, sums.data());
        break;
    }
    return sums.data();
  }

  void Rows(std::int32_t firstRow, std::int32_t endRow) const {
    Scratch& scratch = ThreadScratch();
    if (scratch.Call != call_ || scratch.Index.size() != std::size_t(slots_)) {
      scratch.Call = call_;
      scratch.Sums.resize(std::size_t(slots_));
      scratch.Index.assign(std::size_t(slots_), -1);
    }
    const std::size_t values = std::size_t(plan_.OutWidth) * std::size_t(map_.Sums);
    const std::size_t outBytes = map_.Result.PixelBytes();
    std::vector<double>& vertical = scratch.Vertical;
    vertical.resize(values);
    std::int64_t recomputed = 0;
    for (std::int32_t y = firstRow; y < endRow; ++y) {
      const SpanList& list = plan_.RowSpans[std::size_t(y)];
      std::vector<const double*>& lines = scratch.Lines;
      lines.clear();
      for (const SpanCell& cell : list) lines.push_back(RowSums(cell.Index, scratch));
      const double* w = rows_.Weights.data() + rows_.Offset[std::size_t(y)];
      for (std::size_t n = 0; n < values; ++n) vertical[n] = w[0] * lines[0][n];
      for (std::size_t i = 1; i < lines.size(); ++i)
        for (std::size_t n = 0; n < values; ++n) vertical[n] = vertical[n] + w[i] * lines[i][n];

      std::uint8_t* out = TargetRows[std::size_t(y)];
      std::vector<std::int32_t>& flagged = scratch.Flagged;
      flagged.clear();
      const double* sums = vertical.data();
      for (std::int32_t x = 0; x < plan_.OutWidth; ++x, sums += map_.Sums)
        if (!rounding_.Write(sums, out + outBytes * std::size_t(x))) flagged.push_back(x);
      if (flagged.empty() || !RecomputeEnabled()) continue;
      const SplitSpan split = Split(list);
      const bool rowInside = InsideSource(list, plan_.Height);
      for (const std::int32_t x : flagged)
        ReferencePixel(plan_, map_, split, rowInside, x, out + outBytes * std::size_t(x));
      recomputed += std::int64_t(flagged.size());
    }
    CountRecomputed(std::int64_t(endRow - firstRow) * plan_.OutWidth, recomputed);
  }

  static std::uint64_t NextCall() {
    static std::atomic<std::uint64_t> calls{0};
    return ++calls;
  }

  const ScalePlan& plan_;
  const ValueMap& map_;
  AxisWeights columns_, rows_;
  LayoutRounding rounding_;
  std::int32_t lineColumns_ = 0;
  std::int32_t slots_ = 1;
  std::vector<double> background_;
  std::uint64_t call_ = NextCall();
};

}  // namespace

void ScaleAnyLayoutByFastRoute(const ScalePlan& plan, const ValueMap& map) {
  LayoutScale(plan, map).Run();
}

}  // namespace TarnUtils
