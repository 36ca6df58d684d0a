// Area-weighted scaling: coverage lists built once per axis, then either the reference
// route (an extended sum per pixel, a double loop over its cells) or the fast route (the
// same sums separably in double precision or exactly in integers, with the reference
// route recomputing the pixels that lie within the error bound of a rounding boundary).
#include "ScaleImage.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <tuple>

#include "FastRoute.h"
#include "NumericRules.h"
#include "Parallel.h"
#include "RowTables.h"

namespace TarnUtils {

namespace {

// True when every cell of the list lies inside [0, limit).
bool InsideSource(const SpanList& cells, std::int32_t limit) {
  for (const SpanCell& cell : cells)
    if (cell.Index > limit - 1) return false;
  return true;
}

// A coverage list split for the pixel loop: the list rule makes every cell between a
// partial first and a partial last cell exactly 1 wide, and a product with an exact 1 is
// the other factor unchanged, so those multiplications can be left out without changing
// a single bit of the sums.
struct SplitSpan {
  const SpanCell* cells;
  std::int32_t count;
  std::int32_t lead;   // 1 when the first cell is partial
  std::int32_t trail;  // 1 when the last cell is partial (and is not the first)
};

SplitSpan Split(const SpanList& list) {
  SplitSpan split{list.data(), std::int32_t(list.size()), 0, 0};
  if (split.count > 0 && list.front().Weight != 1) split.lead = 1;
  if (split.count > split.lead && list.back().Weight != 1) split.trail = 1;
  return split;
}

// Channel values as doubles (exact for bytes): loading one onto the x87 stack is a plain
// memory load, cheaper than converting the integer.
struct ByteValues {
  double value[256];
  ByteValues() {
    for (int i = 0; i < 256; ++i) value[i] = i;
  }
};
const ByteValues byteValues;

struct Sums {
  Extended r = 0, g = 0, b = 0;
  // sum = sum + value * w, channel by channel.
  void Add(const std::uint8_t* p, Extended w) {
    r = r + Extended(byteValues.value[p[2]]) * w;
    g = g + Extended(byteValues.value[p[1]]) * w;
    b = b + Extended(byteValues.value[p[0]]) * w;
  }
  // The same for w = 1 exactly.
  void AddWhole(const std::uint8_t* p) {
    r = r + Extended(byteValues.value[p[2]]);
    g = g + Extended(byteValues.value[p[1]]);
    b = b + Extended(byteValues.value[p[0]]);
  }
};

// The weighted sum over row cells (outer) and column cells (inner), in list order, each
// product added as sum = sum + value * (row weight * column weight). `checked` selects the
// variant that tests every cell against the source's size and takes the background beyond
// it; both give the same sums for cells inside the source.
template <bool checked, typename Accumulator>
void AddCells(const SplitSpan& rows, const SplitSpan& columns, std::int32_t width,
              std::int32_t height, const std::uint8_t background[3], Accumulator& sums) {
  for (std::int32_t i = 0; i < rows.count; ++i) {
    const SpanCell& r = rows.cells[i];
    const std::uint8_t* line = checked && r.Index > height - 1 ? nullptr : SourceRows[r.Index];
    auto pixel = [&](const SpanCell& c) {
      return checked && (line == nullptr || c.Index > width - 1) ? background
                                                                 : line + 3 * std::size_t(c.Index);
    };
    const std::int32_t middleEnd = columns.count - columns.trail;
    if (r.Weight == 1) {
      if (columns.lead) sums.Add(pixel(columns.cells[0]), columns.cells[0].Weight);
      for (std::int32_t j = columns.lead; j < middleEnd; ++j)
        sums.AddWhole(pixel(columns.cells[j]));
      if (columns.trail) sums.Add(pixel(columns.cells[middleEnd]), columns.cells[middleEnd].Weight);
    } else {
      const Extended rw = r.Weight;
      if (columns.lead) sums.Add(pixel(columns.cells[0]), rw * columns.cells[0].Weight);
      for (std::int32_t j = columns.lead; j < middleEnd; ++j) sums.Add(pixel(columns.cells[j]), rw);
      if (columns.trail)
        sums.Add(pixel(columns.cells[middleEnd]), rw * columns.cells[middleEnd].Weight);
    }
  }
}

// One output pixel: its three sums, each divided by the area and rounded.
template <bool checked>
void ScalePixel(const SplitSpan& rows, const SplitSpan& columns, std::int32_t width,
                std::int32_t height, const std::uint8_t background[3], Extended area,
                std::uint8_t* out) {
  Sums sums;
  AddCells<checked>(rows, columns, width, height, background, sums);
  out[2] = ChannelByte(sums.r / area);
  out[1] = ChannelByte(sums.g / area);
  out[0] = ChannelByte(sums.b / area);
}

}  // namespace

std::int64_t ScaledLength(std::int32_t length, Extended factor) {
  const Extended exact = Extended(length) * std::fabs(factor);
  // RoundOutward keeps the low 32 bits of its result; larger sizes are reported whole.
  if (!(exact <= Extended(std::numeric_limits<std::int32_t>::max() - 1)))
    return std::isfinite(exact) ? std::int64_t(std::min<Extended>(std::ceil(exact), 9.2e18L))
                                : std::numeric_limits<std::int64_t>::max();
  return RoundOutward(exact);
}

std::vector<SpanList> BuildSpans(Extended k, std::int32_t n) {
  std::vector<SpanList> spans(std::size_t(std::max(n, 0)));
  Extended a = 0;
  for (std::int32_t i = 0; i < n; ++i) {
    const Extended b = a + k;
    SpanList& list = spans[std::size_t(i)];
    const auto first = std::int32_t(Trunc(a));
    if (first == RoundOutward(b) - 1) {
      list.push_back({first, b - a});
    } else {
      std::int32_t count = std::int32_t(Trunc(b)) - RoundOutward(a);
      Extended fa = Frac(a), fb = Frac(b);
      if (fa < RoundingTolerance) fa = 0;
      if (fb < RoundingTolerance) fb = 0;
      if (fa > 0) ++count;
      if (fb > 0) ++count;
      list.resize(std::size_t(std::max(count, 0)));
      std::int32_t j0 = 0, last = count - 1;
      if (fa > 0) {
        list[0] = {first, 1 - fa};
        j0 = 1;
      }
      if (fb > 0) {
        list[std::size_t(last)] = {std::int32_t(Trunc(b)), fb};
        --last;
      }
      for (std::int32_t j = j0; j <= last; ++j) list[std::size_t(j)] = {first + j, 1};
    }
    a = b;
  }
  return spans;
}

namespace {

// The reference value of the channels `channels` (bit c: channel c) of one output pixel whose
// cells all lie inside the source: with w = rw * cw for each of the ny row cells (outer) and
// nx column cells (inner), sum = sum + v * w from 0, in that order, then sum / area rounded.
// lines[i] is row cell i's source row, `cells` the offset of the first column cell in it, and
// `products` has room for ny nx values.
void RecomputePixel(const std::uint8_t* const* lines, const Extended* rowWeights,
                    const Extended* columnWeights, std::size_t cells, unsigned channels,
                    Extended area, Extended* products, std::uint8_t* out, int ny, int nx) {
  for (int i = 0; i < ny; ++i)
    for (int j = 0; j < nx; ++j) products[i * nx + j] = rowWeights[i] * columnWeights[j];
  for (int c = 0; c < 3; ++c) {
    if (!(channels >> c & 1)) continue;
    Extended sum = 0;
    const Extended* w = products;
    for (int i = 0; i < ny; ++i) {
      const std::uint8_t* p = lines[i] + cells + c;
      for (int j = 0; j < nx; ++j, ++w) sum = sum + Extended(byteValues.value[p[3 * j]]) * *w;
    }
    out[c] = ChannelByte(sum / area);
  }
}

// The plan shared by both routes: sizes, the coverage lists and their split forms.
struct ScalePlan {
  std::int32_t Width = 0, Height = 0;        // source
  std::int32_t OutWidth = 0, OutHeight = 0;  // target
  Extended Area = 0;
  std::vector<SpanList> ColumnSpans, RowSpans;
  std::vector<SplitSpan> Columns;
  std::vector<char> ColumnInside;
  std::uint8_t Background[3] = {0, 0, 0};  // blue, green, red
};

// The reference value of output pixel x of a row.
void ReferencePixel(const ScalePlan& plan, const SplitSpan& rows, bool rowInside, std::int32_t x,
                    std::uint8_t* out) {
  if (rowInside && plan.ColumnInside[std::size_t(x)])
    ScalePixel<false>(rows, plan.Columns[std::size_t(x)], plan.Width, plan.Height, plan.Background,
                      plan.Area, out);
  else
    ScalePixel<true>(rows, plan.Columns[std::size_t(x)], plan.Width, plan.Height, plan.Background,
                     plan.Area, out);
}

void ScaleReference(const ScalePlan& plan) {
  ParallelRows(plan.OutHeight, [&](std::int32_t firstRow, std::int32_t endRow) {
    for (std::int32_t y = firstRow; y < endRow; ++y) {
      const SplitSpan rows = Split(plan.RowSpans[std::size_t(y)]);
      const bool rowInside = InsideSource(plan.RowSpans[std::size_t(y)], plan.Height);
      std::uint8_t* out = TargetRows[std::size_t(y)];
      for (std::int32_t x = 0; x < plan.OutWidth; ++x, out += 3)
        ReferencePixel(plan, rows, rowInside, x, out);
    }
  });
}

// The weights of one axis's lists, flattened, as doubles and (where every weight has few
// binary places) as whole numbers weight * 2^Places.
struct AxisWeights {
  std::vector<double> Weights;
  std::vector<Extended> ExtendedWeights;  // the same weights as the reference route holds them
  std::vector<std::uint32_t> Whole;
  std::vector<std::int32_t> First, Count, Offset;
  int Places = 0;          // -1: some weight has too many binary places to be exact
  long double MaxSum = 0;  // the largest sum of one list's weights
  std::uint64_t MaxWholeSum = 0;
  std::int32_t MaxCount = 0;
  std::int32_t MinCount = 0;
  std::int32_t EndIndex = 0;  // one past the largest cell index
};

// Weights with up to this many binary places are taken as whole numbers times 2^-places.
constexpr int MaxWeightPlaces = 20;

AxisWeights AnalyseAxis(const std::vector<SpanList>& spans) {
  AxisWeights axis;
  for (const SpanList& list : spans) {
    axis.First.push_back(list.empty() ? 0 : list.front().Index);
    axis.Count.push_back(std::int32_t(list.size()));
    axis.Offset.push_back(std::int32_t(axis.Weights.size()));
    axis.MaxCount = std::max(axis.MaxCount, std::int32_t(list.size()));
    axis.MinCount = axis.First.size() == 1 ? std::int32_t(list.size())
                                           : std::min(axis.MinCount, std::int32_t(list.size()));
    long double sum = 0;
    for (const SpanCell& cell : list) {
      axis.Weights.push_back(double(cell.Weight));
      axis.ExtendedWeights.push_back(cell.Weight);
      sum += cell.Weight;
      axis.EndIndex = std::max(axis.EndIndex, cell.Index + 1);
      const int places = axis.Places < 0 ? -1 : BinaryPlaces(cell.Weight, MaxWeightPlaces);
      axis.Places = places < 0 ? -1 : std::max(axis.Places, places);
    }
    axis.MaxSum = std::max(axis.MaxSum, sum);
  }
  if (axis.Places < 0) return axis;
  for (std::size_t n = 0; n < spans.size(); ++n) {
    std::uint64_t sum = 0;
    for (const SpanCell& cell : spans[n]) {
      const auto whole = std::uint64_t(std::ldexp(cell.Weight, axis.Places));
      axis.Whole.push_back(std::uint32_t(std::min<std::uint64_t>(whole, UINT32_MAX)));
      sum += whole;
    }
    axis.MaxWholeSum = std::max(axis.MaxWholeSum, sum);
  }
  return axis;
}

// The fast route (bounds and exactness: docs/numerics.md, "Scaling").
//
// Per output row y the source rows of its list are combined first, with their weights, into
// one line of channel sums per source column (the vertical pass); the columns' lists then
// combine that line into one sum per output channel (the horizontal pass), which is scaled by
// 1 / area and rounded. Every term v * rw * cw of the reference sum passes through at most
// nx + ny + 7 roundings to double: the two weights' conversions, two products, at most ny
// and nx additions, 1 / area (conversion and division) and the final product. All terms are
// non-negative, so |F - T| <= ((1 + 2^-53)^(nx+ny+7) - 1) T with T the exact sum of the
// reference's own weights. The reference itself rounds each term at most nx ny + 3 times
// in 64 bits. T is at most M = 255 * (largest row-list sum) * (largest column-list sum) /
// area, so E = 1.01 M ((nx + ny + 7) 2^-53 + (nx ny + 3) 2^-64) bounds |F - R|; it is
// doubled as a margin and the half unit of F + 0.5 added.
//
// Enlargements in both axes (lists of one or two cells) form the horizontal sums first, once
// per source row, in single precision: six roundings of 2^-24 and six of 2^-53 per term, so
// E = 1.01 M (6 2^-24 + 6 2^-53 + (nx ny + 3) 2^-64), and the route is taken only where
// 2 E + 2^-15 (the half unit of F + 0.5 in float) stays within FloatBound.
//
// Exact plans: when every weight of both axes is a whole number times 2^-places (places at
// most MaxWeightPlaces) and the area is a power of two, every product and sum of the
// reference route is exact in 64 bits (at most 20 + 20 + 8 significant bits per term, sums
// below 2^32 units) and so is its division, so R is the exact rational T. The integer
// route computes T * 2^p exactly (p = places x + places y + log2 area) and rounds it half up
// with (S + 2^(p-1)) >> p: the same byte, with no fallback even on exact ties.
class ScaleFast {
 public:
  explicit ScaleFast(const ScalePlan& plan)
      : plan_(plan),
        columns_(AnalyseAxis(plan.ColumnSpans)),
        rows_(AnalyseAxis(plan.RowSpans)),
        kernels_(ActiveKernels()) {
    lineColumns_ = std::max(plan.Width, columns_.EndIndex);
    // Two pixels and one value more than any list reads: room for the pair kernels' reads.
    backgroundRow_.resize(3 * std::size_t(lineColumns_ + 2) + 1);
    for (std::size_t k = 0; k < backgroundRow_.size(); ++k)
      backgroundRow_[k] = plan.Background[k % 3];
    columnPlan_ = {columns_.First.data(), columns_.Count.data(), columns_.Offset.data(),
                   std::size_t(plan.OutWidth)};
    DecideExactness();
    const long double nx = columns_.MaxCount, ny = rows_.MaxCount;
    const long double largest = 255 * rows_.MaxSum * columns_.MaxSum / plan.Area * 1.000001L;
    const long double e = 1.01L * largest * ((nx + ny + 7) * 0x1p-53L + (nx * ny + 3) * 0x1p-64L);
    bound_ = double(2 * e) + 0x1p-44;
    inverseArea_ = 1.0 / double(plan.Area);
    // Enlarging rows: each source row serves several output rows, so its horizontal sums
    // are formed once and combined per output row.
    columnsFirst_ = plan.OutHeight > plan.Height && rows_.MaxCount <= 2 && rows_.MinCount >= 1;
    // Enlarging columns: every list has one or two cells, taken as a pair of weights.
    if (columns_.MaxCount <= 2 && columns_.MinCount >= 1) {
      pairColumns_ = true;
      pairWeights_.resize(2 * std::size_t(plan.OutWidth), 0.0);
      pairExtended_.resize(pairWeights_.size(), 0.0L);
      pairSecond_ = columns_.First;
      for (std::size_t x = 0; x < std::size_t(plan.OutWidth); ++x) {
        for (std::int32_t j = 0; j < columns_.Count[x]; ++j) {
          const auto cell = std::size_t(columns_.Offset[x] + j);
          pairWeights_[2 * x + std::size_t(j)] = columns_.Weights[cell];
          pairExtended_[2 * x + std::size_t(j)] = columns_.ExtendedWeights[cell];
        }
        pairSecond_[x] += columns_.Count[x] - 1;
      }
      // Both axes enlarged: single precision where its bound leaves room (see FloatBound).
      const long double eFloat =
          1.01L * largest * (6 * 0x1p-24L + 6 * 0x1p-53L + (nx * ny + 3) * 0x1p-64L);
      floatRoute_ = pairColumns_ && columnsFirst_ && 2 * eFloat + 0x1p-15L <= FloatBound;
      pairWeightsFloat_.assign(pairWeights_.begin(), pairWeights_.end());
    }
  }

  void Run() {
    ParallelRows(plan_.OutHeight, [&](std::int32_t firstRow, std::int32_t endRow) {
      if (narrow_)
        RowsNarrow(firstRow, endRow);
      else if (exact_)
        RowsExact(firstRow, endRow);
      else if (floatRoute_)
        RowsEnlargingFloat(firstRow, endRow);
      else if (columnsFirst_)
        RowsCheckedColumnsFirst(firstRow, endRow);
      else
        RowsChecked(firstRow, endRow);
    });
  }

 private:
  void DecideExactness() {
    exact_ = false;
    if (columns_.Places < 0 || rows_.Places < 0) return;
    int exponent = 0;
    if (std::frexp(plan_.Area, &exponent) != 0.5L) return;  // area = 2^(exponent - 1)
    shift_ = columns_.Places + rows_.Places + exponent - 1;
    if (shift_ < 0 || shift_ > 31) return;
    const long double largest =
        255.0L * columns_.MaxWholeSum * rows_.MaxWholeSum + std::ldexp(1.0L, shift_);
    exact_ = largest < 0x1p32L;
    regular_ = exact_ && Regular(columns_);
    narrow_ = regular_ && largest < 0x1p16L;
  }

  // True when column x's list is the first list moved by x times its length (same count,
  // same weights), as for whole-number reductions.
  static bool Regular(const AxisWeights& axis) {
    if (axis.Count.empty() || axis.Count[0] < 1) return false;
    const std::int32_t n = axis.Count[0];
    for (std::size_t x = 0; x < axis.Count.size(); ++x) {
      if (axis.Count[x] != n || axis.First[x] != axis.First[0] + n * std::int32_t(x)) return false;
      for (std::int32_t j = 0; j < n; ++j)
        if (axis.Whole[std::size_t(axis.Offset[x] + j)] != axis.Whole[std::size_t(j)]) return false;
    }
    return true;
  }

  // Source row pointers of output row y's list, the background row beyond the source.
  void RowPointers(std::int32_t y, std::vector<const std::uint8_t*>& rows) const {
    rows.clear();
    for (const SpanCell& cell : plan_.RowSpans[std::size_t(y)])
      rows.push_back(cell.Index > plan_.Height - 1 ? backgroundRow_.data()
                                                   : SourceRows[std::size_t(cell.Index)]);
  }

  void RowsChecked(std::int32_t firstRow, std::int32_t endRow) const {
    Scratch& scratch = ThreadScratch();
    auto [rows, background, line, sums, near] =
        std::tie(scratch.Rows, scratch.Background, scratch.Line, scratch.Sums, scratch.Near);
    line.resize(3 * std::size_t(lineColumns_));
    sums.resize(3 * std::size_t(plan_.OutWidth));
    near.resize(sums.size());
    const std::size_t inside = 3 * std::size_t(plan_.Width);
    std::int64_t recomputed = 0;
    for (std::int32_t y = firstRow; y < endRow; ++y) {
      RowPointers(y, rows);
      const double* weights = rows_.Weights.data() + rows_.Offset[std::size_t(y)];
      const int count = int(rows.size());
      kernels_.WeightedRows(rows.data(), weights, count, inside, line.data());
      if (line.size() > inside) {
        background.assign(rows.size(), backgroundRow_.data());
        kernels_.WeightedRows(background.data(), weights, count, line.size() - inside,
                              line.data() + inside);
      }
      kernels_.ColumnSums(line.data(), columnPlan_, columns_.Weights.data(), sums.data());
      std::uint8_t* out = TargetRows[std::size_t(y)];
      const std::size_t flagged =
          kernels_.RoundScaled(sums.data(), sums.size(), inverseArea_, bound_, out, near.data());
      if (flagged != 0 && FallbackEnabled()) recomputed += Recompute(y, near, out, scratch);
    }
    CountFallbacks(std::int64_t(endRow - firstRow) * plan_.OutWidth, recomputed);
  }

  // Rows of recent horizontal sums, by source row (Height: the background row). Each thread
  // asks for rows in rising order (within a block, and its blocks come in rising order), so
  // the slot replaced next (the one filled longest ago) never holds the other row of the list
  // being combined.
  template <typename Value>
  struct ColumnSumCacheOf {
    std::array<std::vector<Value>, 3> Sums;
    std::int32_t Index[3] = {-1, -1, -1};
    std::size_t Next = 0;
    std::uint64_t Call = 0;  // the ScaleFast whose rows these are

    // Drops the rows of an earlier call; rows of this thread's earlier blocks serve on.
    void Begin(std::uint64_t call) {
      if (Call != call) *this = ColumnSumCacheOf{std::move(Sums), {-1, -1, -1}, 0, call};
    }
    // The slot of source row `index`, or -1.
    int Find(std::int32_t index) const {
      for (int n = 0; n < 3; ++n)
        if (Index[n] == index) return n;
      return -1;
    }
    // A slot for row `index`: the one filled longest ago.
    std::vector<Value>& Replace(std::int32_t index) {
      const std::size_t slot = Next++ % 3;
      Index[slot] = index;
      return Sums[slot];
    }
  };
  using ColumnSumCache = ColumnSumCacheOf<double>;

  // Working rows of one thread, kept from block to block and call to call: fresh memory
  // for every block would cost a page fault per page.
  struct Scratch {
    std::vector<const std::uint8_t*> Rows, Background;
    std::vector<const double*> Lines;
    std::vector<double> Line, Sums;
    std::vector<std::uint8_t> Near;
    std::vector<std::uint64_t> NearBits;
    std::vector<std::uint32_t> LineExact, SumsExact;
    std::vector<std::uint16_t> LineNarrow, SumsNarrow;
    std::vector<const std::uint8_t*> RecomputeRows;
    std::vector<Extended> Products;
    ColumnSumCache Cache;
    ColumnSumCacheOf<float> CacheFloat;
    std::vector<std::uint8_t> LineBytes;
  };
  static Scratch& ThreadScratch() {
    thread_local Scratch scratch;
    return scratch;
  }

  // The horizontal sums of source row `index` (the background row at Height or beyond).
  const double* ColumnSumsOfRow(std::int32_t index, ColumnSumCache& cache,
                                std::vector<double>& line) const {
    index = std::min(index, plan_.Height);
    if (const int slot = cache.Find(index); slot >= 0) return cache.Sums[std::size_t(slot)].data();
    // Bytes to doubles (times an exact 1), the background beyond the source's width.
    const double one = 1;
    const std::uint8_t* row =
        index == plan_.Height ? backgroundRow_.data() : SourceRows[std::size_t(index)];
    const std::uint8_t* background = backgroundRow_.data();
    const std::size_t inside = 3 * std::size_t(plan_.Width);
    kernels_.WeightedRows(&row, &one, 1, inside, line.data());
    kernels_.WeightedRows(&background, &one, 1, line.size() - inside, line.data() + inside);
    std::vector<double>& sums = cache.Replace(index);
    sums.resize(3 * std::size_t(plan_.OutWidth) + 1);
    if (pairColumns_)
      kernels_.PairColumnSums(line.data(), columns_.First.data(), pairWeights_.data(),
                              std::size_t(plan_.OutWidth), sums.data());
    else
      kernels_.ColumnSums(line.data(), columnPlan_, columns_.Weights.data(), sums.data());
    return sums.data();
  }

  // The horizontal sums of source row `index` in single precision.
  const float* ColumnSumsOfRowFloat(std::int32_t index, ColumnSumCacheOf<float>& cache,
                                    std::vector<std::uint8_t>& line) const {
    index = std::min(index, plan_.Height);
    if (const int slot = cache.Find(index); slot >= 0) return cache.Sums[std::size_t(slot)].data();
    // The row with the background beyond the source's width and room for the kernel's reads.
    const std::uint8_t* row = backgroundRow_.data();
    if (index < plan_.Height) {
      const std::size_t inside = 3 * std::size_t(plan_.Width);
      std::memcpy(line.data(), SourceRows[std::size_t(index)], inside);
      std::memcpy(line.data() + inside, backgroundRow_.data() + inside, line.size() - inside);
      row = line.data();
    }
    std::vector<float>& sums = cache.Replace(index);
    sums.resize(3 * std::size_t(plan_.OutWidth) + 1);
    kernels_.PairColumnSumsFloat(row, columns_.First.data(), pairSecond_.data(),
                                 pairWeightsFloat_.data(), std::size_t(plan_.OutWidth),
                                 sums.data());
    return sums.data();
  }

  // RowsCheckedColumnsFirst in single precision, for lists of one or two cells in both axes
  // (bound: docs/numerics.md, "Scaling").
  void RowsEnlargingFloat(std::int32_t firstRow, std::int32_t endRow) const {
    Scratch& scratch = ThreadScratch();
    ColumnSumCacheOf<float>& cache = scratch.CacheFloat;
    cache.Begin(call_);
    auto [line, nearBits] = std::tie(scratch.LineBytes, scratch.NearBits);
    line.resize(backgroundRow_.size());
    const std::size_t values = 3 * std::size_t(plan_.OutWidth);
    nearBits.resize((values + 63) / 64);
    std::int64_t recomputed = 0;
    for (std::int32_t y = firstRow; y < endRow; ++y) {
      const std::int32_t first = rows_.First[std::size_t(y)];
      const int count = rows_.Count[std::size_t(y)];
      const float* a = ColumnSumsOfRowFloat(first, cache, line);
      const float* b = count > 1 ? ColumnSumsOfRowFloat(first + 1, cache, line) : a;
      const double* rowWeights = rows_.Weights.data() + rows_.Offset[std::size_t(y)];
      const float weights[2] = {float(rowWeights[0] * inverseArea_),
                                count > 1 ? float(rowWeights[1] * inverseArea_) : 0.0f};
      std::uint8_t* out = TargetRows[std::size_t(y)];
      const std::size_t flagged =
          kernels_.BlendRoundFloat(a, b, weights, count, values, FloatBound, out, nearBits.data());
      if (flagged != 0 && FallbackEnabled())
        recomputed += RecomputeBits(y, nearBits, a, b, weights, out, scratch);
    }
    CountFallbacks(std::int64_t(endRow - firstRow) * plan_.OutWidth, recomputed);
  }

  // The same sums as RowsChecked, horizontal pass first (so with the same error bound).
  void RowsCheckedColumnsFirst(std::int32_t firstRow, std::int32_t endRow) const {
    Scratch& scratch = ThreadScratch();
    ColumnSumCache& cache = scratch.Cache;
    cache.Begin(call_);
    auto [lines, line, nearBits] = std::tie(scratch.Lines, scratch.Line, scratch.NearBits);
    line.resize(backgroundRow_.size());
    const std::size_t values = 3 * std::size_t(plan_.OutWidth);
    nearBits.resize((values + 63) / 64);
    std::int64_t recomputed = 0;
    for (std::int32_t y = firstRow; y < endRow; ++y) {
      lines.clear();
      for (const SpanCell& cell : plan_.RowSpans[std::size_t(y)])
        lines.push_back(ColumnSumsOfRow(cell.Index, cache, line));
      // The row weights times 1 / area: the product the other route forms last is formed
      // first, with as many roundings per term.
      const double* rowWeights = rows_.Weights.data() + rows_.Offset[std::size_t(y)];
      const int count = int(lines.size());
      const double weights[2] = {rowWeights[0] * inverseArea_,
                                 count > 1 ? rowWeights[1] * inverseArea_ : 0};
      std::uint8_t* out = TargetRows[std::size_t(y)];
      const std::size_t flagged =
          kernels_.BlendRound(lines[0], lines[std::size_t(count - 1)], weights, count, values,
                              bound_, out, nearBits.data());
      if (flagged != 0 && FallbackEnabled())
        recomputed += RecomputeBits(y, nearBits, lines[0], lines[std::size_t(count - 1)], weights,
                                    out, scratch);
    }
    CountFallbacks(std::int64_t(endRow - firstRow) * plan_.OutWidth, recomputed);
  }

  // Recomputes the flagged channels of output row y on the reference route; returns how
  // many pixels had one.
  //
  // The reference sums v * (rw * cw) over the row cells (outer) and column cells (inner) in
  // list order, leaving out the factors that are exactly 1 (whole cells). A product with an
  // exact 1 is the other factor unchanged, so forming every rw * cw in extended precision,
  // and then sum = sum + v * w from 0 in the same order, gives the reference's sums bit for
  // bit (RecomputePixel). Columns that reach beyond the source's width (the last few) take the
  // reference's own code; rows beyond its height read the background row.
  std::int64_t Recompute(std::int32_t y, const std::vector<std::uint8_t>& near, std::uint8_t* out,
                         Scratch& scratch) const {
    std::vector<const std::uint8_t*>& rows = scratch.RecomputeRows;
    std::vector<Extended>& products = scratch.Products;
    RowPointers(y, rows);
    const int ny = int(rows.size());
    const Extended* rowWeights = rows_.ExtendedWeights.data() + rows_.Offset[std::size_t(y)];
    products.resize(rows.size() * std::size_t(columns_.MaxCount));
    const SplitSpan split = Split(plan_.RowSpans[std::size_t(y)]);
    const bool rowInside = InsideSource(plan_.RowSpans[std::size_t(y)], plan_.Height);
    const Extended area = plan_.Area;
    const std::uint8_t* const* lines = rows.data();
    return ForEachFlaggedPixel(near.data(), near.size(), [&](std::size_t x, unsigned channels) {
      std::uint8_t* pixel = out + 3 * x;
      if (!plan_.ColumnInside[x]) {
        ReferencePixel(plan_, split, rowInside, std::int32_t(x), pixel);
        return;
      }
      const Extended* columnWeights = columns_.ExtendedWeights.data() + columns_.Offset[x];
      RecomputePixel(lines, rowWeights, columnWeights, 3 * std::size_t(columns_.First[x]), channels,
                     area, products.data(), pixel, ny, columns_.Count[x]);
    });
  }

  // Recomputes the flagged values (bit k of nearBits: channel k % 3 of pixel k / 3) of output
  // row y; returns how many pixels had one. Each value is formed on its own, in one pass
  // over the bits without branches on the flags.
  //
  // Lists of one or two cells in both axes take the 2 x 2 sum: a missing second cell takes
  // weight 0 and a cell that exists, so its term v * (rw * 0) or v * (0 * cw) is an exact 0,
  // and sum + 0 is sum (the sums are never negative), which gives the same bits as the
  // shorter sum, as the Recompute comment derives, without branching on list lengths. Their
  // rounding also takes a shortcut: the value was flagged because the fast value F lies
  // within the bound of some j - 1/2, and the reference value R lies within the bound of F,
  // so R + 1/2 lies within twice the bound (far below 1/2) of the whole number j, and
  // RoundHalfUp(R) = floor(R + 1/2) is j when R >= j - 1/2 and j - 1 otherwise. F is formed
  // again from the two lines as BlendRound formed it, and j = (int) (F + 1).
  template <typename Value>
  std::int64_t RecomputeBits(std::int32_t y, const std::vector<std::uint64_t>& nearBits,
                             const Value* lineA, const Value* lineB, const Value* weights,
                             std::uint8_t* out, Scratch& scratch) const {
    std::vector<const std::uint8_t*>& rows = scratch.RecomputeRows;
    RowPointers(y, rows);
    const std::size_t ny = rows.size();
    const Extended* rowWeights = rows_.ExtendedWeights.data() + rows_.Offset[std::size_t(y)];
    const Extended area = plan_.Area;
    const SplitSpan split = Split(plan_.RowSpans[std::size_t(y)]);
    const bool rowInside = InsideSource(plan_.RowSpans[std::size_t(y)], plan_.Height);
    const bool pairs = pairColumns_ && ny <= 2;
    const std::uint8_t* line0 = rows[0];
    const std::uint8_t* line1 = rows[ny - 1];
    const Extended rw0 = rowWeights[0], rw1 = ny > 1 ? rowWeights[1] : 0;
    const Value w0 = weights[0], w1 = ny > 1 ? weights[1] : 0;
    std::vector<Extended>& products = scratch.Products;
    products.resize(ny * std::size_t(columns_.MaxCount));
    std::int64_t pixels = 0;
    std::size_t lastPixel = ~std::size_t(0);
    for (std::size_t n = 0; n < nearBits.size(); ++n) {
      for (std::uint64_t word = nearBits[n]; word != 0; word &= word - 1) {
        const std::size_t k = 64 * n + std::size_t(__builtin_ctzll(word));
        const std::size_t x = k / 3;
        const int c = int(k - 3 * x);
        pixels += x != lastPixel;
        lastPixel = x;
        std::uint8_t* pixel = out + 3 * x;
        if (!plan_.ColumnInside[x]) {
          ReferencePixel(plan_, split, rowInside, std::int32_t(x), pixel);
        } else if (pairs) {
          const Extended cw0 = pairExtended_[2 * x], cw1 = pairExtended_[2 * x + 1];
          const std::size_t first = 3 * std::size_t(columns_.First[x]) + std::size_t(c);
          const std::size_t second = 3 * std::size_t(pairSecond_[x]) + std::size_t(c);
          Extended sum = Extended(byteValues.value[line0[first]]) * (rw0 * cw0);
          sum = sum + Extended(byteValues.value[line0[second]]) * (rw0 * cw1);
          sum = sum + Extended(byteValues.value[line1[first]]) * (rw1 * cw0);
          sum = sum + Extended(byteValues.value[line1[second]]) * (rw1 * cw1);
          const Value fast = ny > 1 ? w0 * lineA[k] + w1 * lineB[k] : w0 * lineA[k];
          const auto j = std::int32_t(double(fast) + 1);
          pixel[c] = std::uint8_t(j - (sum / area < Extended(j) - 0.5L ? 1 : 0));
        } else {
          const Extended* columnWeights = columns_.ExtendedWeights.data() + columns_.Offset[x];
          RecomputePixel(rows.data(), rowWeights, columnWeights, 3 * std::size_t(columns_.First[x]),
                         1u << c, area, products.data(), pixel, int(ny), columns_.Count[x]);
        }
      }
    }
    return pixels;
  }

  void RowsExact(std::int32_t firstRow, std::int32_t endRow) const {
    Scratch& scratch = ThreadScratch();
    auto [rows, background, line, sums] =
        std::tie(scratch.Rows, scratch.Background, scratch.LineExact, scratch.SumsExact);
    line.resize(3 * std::size_t(lineColumns_));
    // RegularColumnsExact needs 3 n values per output column.
    sums.resize(3 * std::size_t(plan_.OutWidth) * std::size_t(regular_ ? columns_.Count[0] : 1));
    const std::size_t inside = 3 * std::size_t(plan_.Width);
    for (std::int32_t y = firstRow; y < endRow; ++y) {
      RowPointers(y, rows);
      const std::uint32_t* weights = rows_.Whole.data() + rows_.Offset[std::size_t(y)];
      const int count = int(rows.size());
      kernels_.WeightedRowsExact(rows.data(), weights, count, inside, line.data());
      if (line.size() > inside) {
        background.assign(rows.size(), backgroundRow_.data());
        kernels_.WeightedRowsExact(background.data(), weights, count, line.size() - inside,
                                   line.data() + inside);
      }
      if (regular_) {
        kernels_.RegularColumnsExact(line.data(), columns_.Whole.data(), columns_.Count[0],
                                     std::size_t(columns_.First[0]), columnPlan_.Columns, shift_,
                                     sums.data(), TargetRows[std::size_t(y)]);
        continue;
      }
      kernels_.ColumnSumsExact(line.data(), columnPlan_, columns_.Whole.data(), sums.data());
      kernels_.RoundExact(sums.data(), sums.size(), shift_, TargetRows[std::size_t(y)]);
    }
    CountFallbacks(std::int64_t(endRow - firstRow) * plan_.OutWidth, 0);
  }

  // RowsExact for regular plans whose sums fit 16 bits: twice the values per vector.
  void RowsNarrow(std::int32_t firstRow, std::int32_t endRow) const {
    Scratch& scratch = ThreadScratch();
    auto [rows, background, line, sums] =
        std::tie(scratch.Rows, scratch.Background, scratch.LineNarrow, scratch.SumsNarrow);
    line.resize(3 * std::size_t(lineColumns_));
    sums.resize(3 * std::size_t(plan_.OutWidth) * std::size_t(columns_.Count[0]));
    const std::size_t inside = 3 * std::size_t(plan_.Width);
    for (std::int32_t y = firstRow; y < endRow; ++y) {
      RowPointers(y, rows);
      const std::uint32_t* weights = rows_.Whole.data() + rows_.Offset[std::size_t(y)];
      const int count = int(rows.size());
      kernels_.WeightedRowsExact16(rows.data(), weights, count, inside, line.data());
      if (line.size() > inside) {
        background.assign(rows.size(), backgroundRow_.data());
        kernels_.WeightedRowsExact16(background.data(), weights, count, line.size() - inside,
                                     line.data() + inside);
      }
      kernels_.RegularColumnsExact16(line.data(), columns_.Whole.data(), columns_.Count[0],
                                     std::size_t(columns_.First[0]), columnPlan_.Columns, shift_,
                                     sums.data(), TargetRows[std::size_t(y)]);
    }
    CountFallbacks(std::int64_t(endRow - firstRow) * plan_.OutWidth, 0);
  }

  const ScalePlan& plan_;
  AxisWeights columns_, rows_;
  const FastKernels& kernels_;
  std::int32_t lineColumns_ = 0;
  std::vector<std::uint8_t> backgroundRow_;
  ColumnPlan columnPlan_{};
  bool exact_ = false;
  bool regular_ = false;
  bool narrow_ = false;  // regular, and every sum fits 16 bits
  bool columnsFirst_ = false;
  bool pairColumns_ = false;
  // For pairColumns_, two per output column: the weights as doubles and as the reference
  // holds them (0 for a missing second cell), and the second cell (the first when missing).
  std::vector<double> pairWeights_;
  std::vector<Extended> pairExtended_;
  std::vector<std::int32_t> pairSecond_;
  // Single precision for enlargements in both axes, with the weights as floats.
  bool floatRoute_ = false;
  std::vector<float> pairWeightsFloat_;
  // The flagging bound of the single-precision route: 2^-12, exact with 1 - 2^-12 in float.
  static constexpr float FloatBound = 0x1p-12f;
  int shift_ = 0;
  double bound_ = 0, inverseArea_ = 0;
  std::uint64_t call_ = NextCall();

  static std::uint64_t NextCall() {
    static std::atomic<std::uint64_t> calls{0};
    return ++calls;
  }
};

void Scale(const TBitmap& source, TBitmap& target, Extended scaleX, Extended scaleY, std::uint8_t r,
           std::uint8_t g, std::uint8_t b, bool fast) {
  const Extended sx = std::fabs(scaleX), sy = std::fabs(scaleY);
  ScalePlan plan;
  plan.Width = source.Width();
  plan.Height = source.Height();

  const std::int64_t targetWidth = ScaledLength(plan.Width, sx);
  const std::int64_t targetHeight = ScaledLength(plan.Height, sy);
  CheckImageSize(targetWidth, targetHeight);
  target.SetSize(std::int32_t(targetWidth), std::int32_t(targetHeight));
  target.SetPixelFormat(TPixelFormat::pf24bit);
  plan.OutWidth = target.Width();
  plan.OutHeight = target.Height();

  if (sx == 1 && sy == 1) {
    BitBltCopy(target.Canvas(), 0, 0, target.Width(), target.Height(), source.Canvas(), 0, 0);
    return;
  }

  // From here on SourceRows holds the rows of `source` and TargetRows those of `target`.
  BindRowTables(source, target);

  // The plan: step sizes, the area of one output pixel, and the coverage lists.
  const Extended kx = 1 / sx, ky = 1 / sy;
  plan.Area = kx * ky;
  plan.ColumnSpans = BuildSpans(kx, plan.OutWidth);
  plan.RowSpans = BuildSpans(ky, plan.OutHeight);

  // Columns whose cells all lie inside the source skip the per-cell test.
  plan.ColumnInside.resize(plan.ColumnSpans.size());
  plan.Columns.resize(plan.ColumnSpans.size());
  for (std::size_t x = 0; x < plan.ColumnSpans.size(); ++x) {
    plan.ColumnInside[x] = InsideSource(plan.ColumnSpans[x], plan.Width);
    plan.Columns[x] = Split(plan.ColumnSpans[x]);
  }
  plan.Background[0] = b;
  plan.Background[1] = g;
  plan.Background[2] = r;

  if (fast && plan.OutWidth > 0 && plan.OutHeight > 0)
    ScaleFast(plan).Run();
  else
    ScaleReference(plan);
}

}  // namespace

void ScaleImage(const TBitmap& source, TBitmap& target, Extended scaleX, Extended scaleY,
                std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  Scale(source, target, scaleX, scaleY, r, g, b, true);
}

void ScaleImageReference(const TBitmap& source, TBitmap& target, Extended scaleX, Extended scaleY,
                         std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  Scale(source, target, scaleX, scaleY, r, g, b, false);
}

}  // namespace TarnUtils
