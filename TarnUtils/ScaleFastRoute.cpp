// The fast route of scaling: the same sums as the reference route, separably in double or
// single precision or exactly in integers, with the flagged values recomputed on the
// reference route. The bounds and the exactness argument: docs/numerics.md, "Scaling".
#include "ScaleFastRoute.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "BoxKernels.h"
#include "FastRoute.h"
#include "NearHalf.h"
#include "NumericRules.h"
#include "Parallel.h"
#include "RowTables.h"

namespace TarnUtils {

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

// The number of set bits, in a few operations (the baseline build has no bit-count
// instruction, and the library's function is far slower).
inline std::size_t BitCount(std::uint64_t word) {
  word = word - ((word >> 1) & 0x5555555555555555ull);
  word = (word & 0x3333333333333333ull) + ((word >> 2) & 0x3333333333333333ull);
  word = (word + (word >> 4)) & 0x0f0f0f0f0f0f0f0full;
  return std::size_t((word * 0x0101010101010101ull) >> 56);
}

}  // namespace

AxisWeights AnalyseAxis(const std::vector<SpanList>& spans) {
  AxisWeights axis;
  // Most cells of an axis share a few weights (whole cells weigh 1): the binary places and
  // whole numbers of a weight are found once for each run of equal weights.
  long double lastWeight = 0;
  int lastPlaces = BinaryPlaces(lastWeight, MaxWeightPlaces);
  std::size_t cells = 0;
  for (const SpanList& list : spans) cells += list.size();
  for (auto* perList : {&axis.First, &axis.Count, &axis.Offset}) perList->reserve(spans.size());
  axis.Weights.reserve(cells);
  axis.ExtendedWeights.reserve(cells);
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
      if (axis.Places < 0) continue;
      if (!(cell.Weight == lastWeight)) {
        lastWeight = cell.Weight;
        lastPlaces = BinaryPlaces(cell.Weight, MaxWeightPlaces);
      }
      axis.Places = lastPlaces < 0 ? -1 : std::max(axis.Places, lastPlaces);
    }
    axis.MaxSum = std::max(axis.MaxSum, sum);
  }
  if (axis.Places < 0) return axis;
  lastWeight = 0;
  std::uint64_t lastWhole = 0;
  axis.Whole.reserve(cells);
  for (std::size_t n = 0; n < spans.size(); ++n) {
    std::uint64_t sum = 0;
    for (const SpanCell& cell : spans[n]) {
      if (!(cell.Weight == lastWeight)) {
        lastWeight = cell.Weight;
        lastWhole = std::uint64_t(std::ldexp(cell.Weight, axis.Places));
      }
      const std::uint64_t whole = lastWhole;
      axis.Whole.push_back(std::uint32_t(std::min<std::uint64_t>(whole, UINT32_MAX)));
      sum += whole;
    }
    axis.MaxWholeSum = std::max(axis.MaxWholeSum, sum);
  }
  return axis;
}

bool RegularAxis(const AxisWeights& axis) {
  if (axis.Places < 0 || axis.Count.empty() || axis.Count[0] < 1) return false;
  const std::int32_t n = axis.Count[0];
  for (std::size_t x = 0; x < axis.Count.size(); ++x) {
    if (axis.Count[x] != n || axis.First[x] != axis.First[0] + n * std::int32_t(x)) return false;
    for (std::int32_t j = 0; j < n; ++j)
      if (axis.Whole[std::size_t(axis.Offset[x] + j)] != axis.Whole[std::size_t(j)]) return false;
  }
  return true;
}

PairWeights MakePairWeights(const AxisWeights& axis) {
  PairWeights pairs;
  if (axis.MaxCount > 2 || axis.MinCount < 1) return pairs;
  const std::size_t lists = axis.Count.size();
  pairs.Weights.assign(2 * lists, 0.0);
  pairs.ExtendedWeights.assign(2 * lists, 0.0L);
  pairs.Second = axis.First;
  for (std::size_t x = 0; x < lists; ++x) {
    for (std::int32_t j = 0; j < axis.Count[x]; ++j) {
      const auto cell = std::size_t(axis.Offset[x] + j);
      pairs.Weights[2 * x + std::size_t(j)] = axis.Weights[cell];
      pairs.ExtendedWeights[2 * x + std::size_t(j)] = axis.ExtendedWeights[cell];
    }
    pairs.Second[x] += axis.Count[x] - 1;
  }
  return pairs;
}

namespace {

// The fast route of one call. Per output row y the source rows of its list are combined
// first, with their weights, into one line of channel sums per source column (the vertical
// pass); the columns' lists then combine that line into one sum per output channel (the
// horizontal pass), which is scaled by 1 / area and rounded. The bounds, argued in
// docs/numerics.md, "Scaling", with M = 255 (largest row-list sum) (largest column-list sum)
// / area and nx, ny the longest lists:
//   double: E = 1.01 M ((nx + ny + 7) 2^-53 + (nx ny + 3) 2^-64), flagged within 2 E + 2^-44;
//   float:  E = 1.01 M (6 2^-24 + 6 2^-53 + (nx ny + 3) 2^-64), taken where 2 E + 2^-15 stays
//           within FloatBound, flagged within FloatBound;
//   exact:  every weight a whole number times 2^-places (places <= MaxWeightPlaces), the area
//           a power of two: (S + 2^(p-1)) >> p, p = places x + places y + log2 area, nothing
//           flagged.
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
      PairWeights pairs = MakePairWeights(columns_);
      pairWeights_ = std::move(pairs.Weights);
      pairExtended_ = std::move(pairs.ExtendedWeights);
      pairSecond_ = std::move(pairs.Second);
      // Both axes enlarged: single precision where its bound leaves room (see FloatBound).
      const long double eFloat =
          1.01L * largest * (6 * 0x1p-24L + 6 * 0x1p-53L + (nx * ny + 3) * 0x1p-64L);
      floatRoute_ = pairColumns_ && columnsFirst_ && 2 * eFloat + 0x1p-15L <= FloatBound;
      pairWeightsFloat_.assign(pairWeights_.begin(), pairWeights_.end());
    }
    while (insideColumns_ < plan.OutWidth && plan.ColumnInside[std::size_t(insideColumns_)])
      ++insideColumns_;
    if (!exact_) {
      nearHalf_.Prepare(columns_, rows_, plan.Area, pairExtended_);
      settle_ = nearHalf_.Usable() && NearHalfEnabled();
    }
  }

  // Which plans reach which routine (the first that fits), with factors that do:
  //   RowsExact<std::uint16_t>  exact plans whose column lists are all     0.5, 0.25, 1/16
  //                             alike and whose sums fit 16 bits (halving
  //                             both axes: the box kernel, in one pass)
  //   RowsExact<std::uint32_t>  the other exact plans (sums below 2^32)    2, 4, 1/32
  //   RowsEnlargingFloat        both axes enlarged (lists of one or two     1.5, 1.7, 3
  //                             cells) where the float bound leaves room
  //   RowsCheckedColumnsFirst   rows enlarged (one or two cells a list)     x 0.3, y 1.7
  //   RowsChecked               all others                                  0.3, 1/3, 0.7
  void Run() {
    ParallelRows(plan_.OutHeight, [&](std::int32_t firstRow, std::int32_t endRow) {
      if (narrow_)
        RowsExact<std::uint16_t>(firstRow, endRow);
      else if (exact_)
        RowsExact<std::uint32_t>(firstRow, endRow);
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
    regular_ = exact_ && RegularAxis(columns_);
    narrow_ = regular_ && largest < 0x1p16L;
    DecideBox();
  }

  // Halving both axes: every list of two cells, the two whole weights of each axis equal
  // (Wc, Wr) and 4 Wc Wr = 2^shift. Then S = Wc Wr (a + b + c + d) and
  // (S + 2^(shift-1)) >> shift = (a + b + c + d + 2) >> 2, which BoxHalfRow forms straight from
  // the source rows, for the output columns whose cells lie inside the source's width.
  void DecideBox() {
    if (!narrow_ || columns_.Count[0] != 2 || columns_.Whole[0] != columns_.Whole[1]) return;
    const std::uint64_t wc = columns_.Whole[0], wr = rows_.Whole.empty() ? 0 : rows_.Whole[0];
    for (std::size_t y = 0; y < rows_.Count.size(); ++y) {
      const auto cell = std::size_t(rows_.Offset[y]);
      if (rows_.Count[y] != 2 || rows_.Whole[cell] != wr || rows_.Whole[cell + 1] != wr) return;
    }
    if (4 * wc * wr != std::uint64_t(1) << shift_) return;
    boxColumns_ =
        std::clamp<std::int32_t>((plan_.Width - columns_.First[0]) / 2, 0, plan_.OutWidth);
    if (boxColumns_ > 0) boxHalfRow_ = BoxHalfRow(3);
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
    auto [line, sums, flags] = std::tie(scratch.Line, scratch.Sums, scratch.Flags);
    line.resize(3 * std::size_t(lineColumns_));
    sums.resize(3 * std::size_t(plan_.OutWidth));
    flags.resize(sums.size());
    std::int64_t recomputed = 0, settled = 0;
    for (std::int32_t y = firstRow; y < endRow; ++y) {
      VerticalPass(y, kernels_.WeightedRows, rows_.Weights, scratch, line);
      kernels_.ColumnSums(line.data(), columnPlan_, columns_.Weights.data(), sums.data());
      std::uint8_t* out = TargetRows[std::size_t(y)];
      const std::size_t flagged =
          kernels_.RoundScaled(sums.data(), sums.size(), inverseArea_, bound_, out, flags.data());
      if (flagged != 0 && RecomputeEnabled())
        recomputed += Recompute(y, flags, sums.data(), out, scratch, settled);
    }
    CountRecomputed(std::int64_t(endRow - firstRow) * plan_.OutWidth, recomputed);
    CountSettled(settled);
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

  // The vertical sums of the exact route and its column sums, in whole numbers of type Sum.
  template <typename Sum>
  struct ExactLines {
    std::vector<Sum> Line, Sums;
  };

  // The flagged values of one row gathered for the kernel NearHalfPairs (NearHalfPairBatch),
  // and the indices of those it leaves open.
  struct NearHalfValues {
    std::vector<std::uint32_t> K, Pair, Bytes, Open, Flagged;
    std::vector<std::int32_t> J;
    void Resize(std::size_t size) {
      if (K.size() >= size) return;
      Flagged.resize(size + 64);  // room for the junk past the last set bit
      K.resize(size);
      Pair.resize(size);
      Bytes.resize(size);
      Open.resize(size);
      J.resize(size);
    }
  };

  // Working rows of one thread, kept from block to block and call to call: fresh memory
  // for every block would cost a page fault per page.
  struct Scratch {
    std::vector<const std::uint8_t*> Rows, Background;
    std::vector<const double*> Lines;
    std::vector<double> Line, Sums;
    std::vector<std::uint8_t> Flags;
    std::vector<std::uint64_t> FlagBits;
    std::tuple<ExactLines<std::uint32_t>, ExactLines<std::uint16_t>> Exact;
    std::vector<const std::uint8_t*> RecomputeRows;
    std::vector<Extended> Products;
    ColumnSumCache Cache;
    ColumnSumCacheOf<float> CacheFloat;
    std::vector<std::uint8_t> LineBytes;
    NearHalfValues NearHalf;
  };
  static Scratch& ThreadScratch() {
    thread_local Scratch scratch;
    return scratch;
  }

  // The vertical pass of output row y: line[k] = the sum over the row list's cells of its
  // weight times value k of the cell's source row (or of the background row beyond the
  // source's width or height), by the kernel weightedRows with the axis weights `weights`.
  // From source column `fromColumn` on: line[0] then holds the first value of that column.
  template <typename Weight, typename Value>
  void VerticalPass(std::int32_t y,
                    void (*weightedRows)(const std::uint8_t* const*, const Weight*, int,
                                         std::size_t, Value*),
                    const std::vector<Weight>& weights, Scratch& scratch, std::vector<Value>& line,
                    std::int32_t fromColumn = 0) const {
    std::vector<const std::uint8_t*>& rows = scratch.Rows;
    RowPointers(y, rows);
    const std::size_t skip = 3 * std::size_t(fromColumn);
    for (const std::uint8_t*& row : rows) row += skip;
    const Weight* rowWeights = weights.data() + rows_.Offset[std::size_t(y)];
    const int count = int(rows.size());
    const std::size_t length = line.size() - skip;
    const std::size_t width = 3 * std::size_t(plan_.Width);
    const std::size_t inside = width > skip ? std::min(width - skip, length) : 0;
    weightedRows(rows.data(), rowWeights, count, inside, line.data());
    if (length > inside) {
      scratch.Background.assign(rows.size(), backgroundRow_.data());
      weightedRows(scratch.Background.data(), rowWeights, count, length - inside,
                   line.data() + inside);
    }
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
    auto [line, flagBits] = std::tie(scratch.LineBytes, scratch.FlagBits);
    line.resize(backgroundRow_.size());
    const std::size_t values = 3 * std::size_t(plan_.OutWidth);
    flagBits.resize((values + 63) / 64);
    std::int64_t recomputed = 0, settled = 0;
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
          kernels_.BlendRoundFloat(a, b, weights, count, values, FloatBound, out, flagBits.data());
      if (flagged != 0 && RecomputeEnabled())
        recomputed += RecomputeBits(y, flagBits, a, b, weights, out, scratch, settled);
    }
    CountRecomputed(std::int64_t(endRow - firstRow) * plan_.OutWidth, recomputed);
    CountSettled(settled);
  }

  // The same sums as RowsChecked, horizontal pass first (so with the same error bound).
  void RowsCheckedColumnsFirst(std::int32_t firstRow, std::int32_t endRow) const {
    Scratch& scratch = ThreadScratch();
    ColumnSumCache& cache = scratch.Cache;
    cache.Begin(call_);
    auto [lines, line, flagBits] = std::tie(scratch.Lines, scratch.Line, scratch.FlagBits);
    line.resize(backgroundRow_.size());
    const std::size_t values = 3 * std::size_t(plan_.OutWidth);
    flagBits.resize((values + 63) / 64);
    std::int64_t recomputed = 0, settled = 0;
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
                              bound_, out, flagBits.data());
      if (flagged != 0 && RecomputeEnabled())
        recomputed += RecomputeBits(y, flagBits, lines[0], lines[std::size_t(count - 1)], weights,
                                    out, scratch, settled);
    }
    CountRecomputed(std::int64_t(endRow - firstRow) * plan_.OutWidth, recomputed);
    CountSettled(settled);
  }

  // Settles or recomputes the flagged channels of output row y (sums: the row's channel sums,
  // the fast values being sums[k] / area); returns how many pixels had a channel recomputed
  // on the reference route, and adds to `settled` the pixels whose flagged channels the
  // near-half decision settled all. The decision takes j = (int) (F + 1), the byte above the
  // half the value was flagged near (as RecomputeBits). Recomputing forms each rw * cw in
  // extended precision and the sum from 0 in the reference's order (RecomputePixel), which
  // gives the reference's sums bit for bit (docs/numerics.md, "Scaling"). Columns that reach
  // beyond the source's width (the last few) take the reference's own code; rows beyond its
  // height read the background row.
  std::int64_t Recompute(std::int32_t y, const std::vector<std::uint8_t>& flags, const double* sums,
                         std::uint8_t* out, Scratch& scratch, std::int64_t& settled) const {
    std::vector<const std::uint8_t*>& rows = scratch.RecomputeRows;
    std::vector<Extended>& products = scratch.Products;
    RowPointers(y, rows);
    const int ny = int(rows.size());
    const auto rowOffset = std::size_t(rows_.Offset[std::size_t(y)]);
    const Extended* rowWeights = rows_.ExtendedWeights.data() + rowOffset;
    products.resize(rows.size() * std::size_t(columns_.MaxCount));
    const SplitSpan split = Split(plan_.RowSpans[std::size_t(y)]);
    const bool rowInside = InsideSource(plan_.RowSpans[std::size_t(y)], plan_.Height);
    const Extended area = plan_.Area;
    const std::uint8_t* const* lines = rows.data();
    std::int64_t pixels = 0;
    const std::int64_t flaggedPixels =
        ForEachFlaggedPixel(flags.data(), flags.size(), [&](std::size_t x, unsigned channels) {
          std::uint8_t* pixel = out + 3 * x;
          if (!plan_.ColumnInside[x]) {
            ReferencePixel(plan_, split, rowInside, std::int32_t(x), pixel);
            ++pixels;
            return;
          }
          const auto cells = std::size_t(columns_.Offset[x]);
          const std::size_t first = 3 * std::size_t(columns_.First[x]);
          if (settle_) {
            for (int c = 0; c < 3; ++c) {
              if (!(channels >> c & 1)) continue;
              const auto j = std::int32_t(sums[3 * x + std::size_t(c)] * inverseArea_ + 1);
              const int sign =
                  nearHalf_.List(lines, first + std::size_t(c), &nearHalf_.Row(rowOffset), ny,
                                 cells, columns_.Count[x], j);
              if (sign == 0) continue;
              pixel[c] = std::uint8_t(sign > 0 ? j : j - 1);
              channels &= ~(1u << c);
            }
            if (channels == 0) return;
          }
          RecomputePixel(lines, rowWeights, columns_.ExtendedWeights.data() + cells, first,
                         channels, area, products.data(), pixel, ny, columns_.Count[x]);
          ++pixels;
        });
    settled += flaggedPixels - pixels;
    return pixels;
  }

  // Settles or recomputes the flagged values (bit k of flagBits: channel k % 3 of pixel
  // k / 3) of output row y; returns how many pixels had a value recomputed on the reference
  // route and adds to `settled` the pixels whose flagged values were all settled. Each value
  // is formed on its own, in one pass over the bits without branches on the flags. The fast
  // value says where the rounding boundary lies: with j = (int) (F + 1) the byte is j when
  // R >= j - 1/2 and j - 1 otherwise. The near-half decision tells which from the
  // reference's weights where it can; the others are recomputed: lists of one or two cells in
  // both axes take the 2 x 2 sum, a missing second cell with weight 0 (why both give the
  // reference's bytes: docs/numerics.md, "Scaling").
  template <typename Value>
  std::int64_t RecomputeBits(std::int32_t y, const std::vector<std::uint64_t>& flagBits,
                             const Value* lineA, const Value* lineB, const Value* weights,
                             std::uint8_t* out, Scratch& scratch, std::int64_t& settled) const {
    std::vector<const std::uint8_t*>& rows = scratch.RecomputeRows;
    RowPointers(y, rows);
    const std::size_t ny = rows.size();
    const auto rowOffset = std::size_t(rows_.Offset[std::size_t(y)]);
    const Extended* rowWeights = rows_.ExtendedWeights.data() + rowOffset;
    const Extended area = plan_.Area;
    const SplitSpan split = Split(plan_.RowSpans[std::size_t(y)]);
    const bool rowInside = InsideSource(plan_.RowSpans[std::size_t(y)], plan_.Height);
    const bool pairs = pairColumns_ && ny <= 2;
    if (pairs && settle_)
      return SettlePairs(y, flagBits, lineA, lineB, weights, out, scratch, settled);
    const std::uint8_t* line0 = rows[0];
    const std::uint8_t* line1 = rows[ny - 1];
    const Extended rw0 = rowWeights[0], rw1 = ny > 1 ? rowWeights[1] : 0;
    const Value w0 = weights[0], w1 = ny > 1 ? weights[1] : 0;
    const RowSplit* rowSplits = settle_ ? &nearHalf_.Row(rowOffset) : nullptr;
    std::vector<Extended>& products = scratch.Products;
    products.resize(ny * std::size_t(columns_.MaxCount));
    std::int64_t pixels = 0, flaggedPixels = 0;
    std::size_t lastPixel = ~std::size_t(0), lastRecomputed = ~std::size_t(0);
    for (std::size_t n = 0; n < flagBits.size(); ++n) {
      for (std::uint64_t word = flagBits[n]; word != 0; word &= word - 1) {
        const std::size_t k = 64 * n + std::size_t(__builtin_ctzll(word));
        const std::size_t x = k / 3;
        const int c = int(k - 3 * x);
        flaggedPixels += x != lastPixel;
        lastPixel = x;
        std::uint8_t* pixel = out + 3 * x;
        if (!plan_.ColumnInside[x]) {
          ReferencePixel(plan_, split, rowInside, std::int32_t(x), pixel);
          pixels += x != lastRecomputed;
          lastRecomputed = x;
          continue;
        }
        const Value fast = ny > 1 ? w0 * lineA[k] + w1 * lineB[k] : w0 * lineA[k];
        const auto j = std::int32_t(double(fast) + 1);
        const std::size_t first = 3 * std::size_t(columns_.First[x]) + std::size_t(c);
        if (pairs) {
          pixel[c] = PairReference(line0, line1, rw0, rw1, x, first, j);
        } else {
          const auto cells = std::size_t(columns_.Offset[x]);
          const int sign = settle_ ? nearHalf_.List(rows.data(), first, rowSplits, int(ny), cells,
                                                    columns_.Count[x], j)
                                   : 0;
          if (sign != 0) {
            pixel[c] = std::uint8_t(sign > 0 ? j : j - 1);
            continue;
          }
          RecomputePixel(rows.data(), rowWeights, columns_.ExtendedWeights.data() + cells,
                         first - std::size_t(c), 1u << c, area, products.data(), pixel, int(ny),
                         columns_.Count[x]);
        }
        pixels += x != lastRecomputed;
        lastRecomputed = x;
      }
    }
    settled += flaggedPixels - pixels;
    return pixels;
  }

  // The reference's byte of the value at `first` (channel offset included) of pair column x,
  // flagged near j - 1/2: the 2 x 2 sum of the row cells' lines with the row weights rw0, rw1
  // (rw1 = 0 and line1 = line0 for one cell), divided by the area and compared with the half.
  std::uint8_t PairReference(const std::uint8_t* line0, const std::uint8_t* line1, Extended rw0,
                             Extended rw1, std::size_t x, std::size_t first, std::int32_t j) const {
    const std::size_t second = first + 3 * std::size_t(pairSecond_[x] - columns_.First[x]);
    const Extended cw0 = pairExtended_[2 * x], cw1 = pairExtended_[2 * x + 1];
    Extended sum = Extended(byteValues.value[line0[first]]) * (rw0 * cw0);
    sum = sum + Extended(byteValues.value[line0[second]]) * (rw0 * cw1);
    sum = sum + Extended(byteValues.value[line1[first]]) * (rw1 * cw0);
    sum = sum + Extended(byteValues.value[line1[second]]) * (rw1 * cw1);
    return std::uint8_t(j - (sum / area_ < Extended(j) - 0.5L ? 1 : 0));
  }

  // RecomputeBits for 2 x 2 sums with the near-half decision: the flagged values of the row
  // are gathered (their bytes, their column pair, their half), the kernel
  // NearHalfPairs decides them lanes at a time, and only those it leaves open (sign 0) are
  // recomputed. Same results and counts as RecomputeBits.
  template <typename Value>
  std::int64_t SettlePairs(std::int32_t y, const std::vector<std::uint64_t>& flagBits,
                           const Value* lineA, const Value* lineB, const Value* weights,
                           std::uint8_t* out, Scratch& scratch, std::int64_t& settled) const {
    const std::vector<const std::uint8_t*>& rows = scratch.RecomputeRows;  // RecomputeBits's
    const std::size_t ny = rows.size();
    const auto rowOffset = std::size_t(rows_.Offset[std::size_t(y)]);
    const Extended rw0 = rows_.ExtendedWeights[rowOffset];
    const Extended rw1 = ny > 1 ? rows_.ExtendedWeights[rowOffset + 1] : 0;
    const Value w0 = weights[0], w1 = ny > 1 ? weights[1] : 0;
    const std::uint8_t* line0 = rows[0];
    const std::uint8_t* line1 = rows[ny - 1];
    const SplitSpan split = Split(plan_.RowSpans[std::size_t(y)]);
    const bool rowInside = InsideSource(plan_.RowSpans[std::size_t(y)], plan_.Height);
    NearHalfValues& values = scratch.NearHalf;
    values.Resize(3 * std::size_t(plan_.OutWidth));
    std::uint32_t *keys = values.K.data(), *pairs = values.Pair.data(),
                  *bytes = values.Bytes.data();
    std::int32_t* halves = values.J.data();
    const std::int32_t* firstCells = columns_.First.data();
    const std::int32_t* secondCells = pairSecond_.data();
    const Value* lineB1 = ny > 1 ? lineB : lineA;  // with w1 = 0: the same sum as BlendRound's
    const std::size_t insideValues = 3 * std::size_t(insideColumns_);
    // The flagged values' indices first, eight bits of a word at a time without a branch on
    // each (a word has fewer than eight set bits nearly always), then value by value.
    std::uint32_t* flaggedKeys = values.Flagged.data();
    std::size_t flaggedValues = 0;
    for (std::size_t n = 0; n < flagBits.size(); ++n) {
      std::uint64_t word = flagBits[n];
      const std::size_t bits = BitCount(word);
      const auto base = std::uint32_t(64 * n);
      for (std::size_t i = 0; i < 8; ++i) {  // past the set bits: junk, overwritten next
        flaggedKeys[flaggedValues + i] = base + std::uint32_t(__builtin_ctzll(word | 1ull << 63));
        word &= word - 1;
      }
      for (std::size_t i = 8; i < bits; ++i) {
        flaggedKeys[flaggedValues + i] = base + std::uint32_t(__builtin_ctzll(word));
        word &= word - 1;
      }
      flaggedValues += bits;
    }
    std::int64_t pixels = 0, flaggedPixels = 0;
    std::size_t lastPixel = ~std::size_t(0), lastRecomputed = ~std::size_t(0), count = 0;
    for (std::size_t n = 0; n < flaggedValues; ++n) {
      const std::size_t k = flaggedKeys[n];
      const std::size_t x = k / 3;
      const std::size_t c = k - 3 * x;
      flaggedPixels += x != lastPixel;
      lastPixel = x;
      const Value fast = w0 * lineA[k] + w1 * lineB1[k];
      const auto j = std::int32_t(double(fast) + 1);
      const std::size_t first = 3 * std::size_t(firstCells[x]) + c;
      // Columns reaching beyond the source's width (the last few) and halves for which
      // h * area would not be exact (never met) go to the reference route.
      if (__builtin_expect(k >= insideValues || std::uint32_t(j - 1) > 255, 0)) {
        if (!plan_.ColumnInside[x])
          ReferencePixel(plan_, split, rowInside, std::int32_t(x), out + 3 * x);
        else
          out[k] = PairReference(line0, line1, rw0, rw1, x, first, j);
        pixels += x != lastRecomputed;
        lastRecomputed = x;
        continue;
      }
      const std::size_t second = 3 * std::size_t(secondCells[x]) + c;
      bytes[count] = std::uint32_t(line0[first]) | std::uint32_t(line0[second]) << 8 |
                     std::uint32_t(line1[first]) << 16 | std::uint32_t(line1[second]) << 24;
      halves[count] = j;
      keys[count] = std::uint32_t(k);
      pairs[count] = std::uint32_t(4 * x);
      ++count;
    }
    NearHalfPairBatch batch{};
    batch.K = values.K.data();
    batch.Pair = values.Pair.data();
    batch.Bytes = values.Bytes.data();
    batch.J = values.J.data();
    batch.Parts = nearHalf_.PairParts();
    const RowSplit& r0 = nearHalf_.Row(rowOffset);
    const RowSplit& r1 = ny > 1 ? nearHalf_.Row(rowOffset + 1) : NearHalfDecision::ZeroRow();
    for (int a = 0; a < 2; ++a) {
      const RowSplit& r = a == 0 ? r0 : r1;
      batch.Row[a][0] = r.Top;
      batch.Row[a][1] = r.Rest;
      batch.Row[a][2] = r.Whole;
    }
    batch.AreaTop = nearHalf_.AreaTop();
    batch.AreaRest = nearHalf_.AreaRest();
    batch.HalfScale = nearHalf_.HalfScale();
    batch.FixedError = nearHalf_.FixedError();
    const std::size_t opened = kernels_.NearHalfPairs(batch, count, out, values.Open.data());
    // The open values in rising order. A pixel recomputed above for its column (beyond the
    // source's width) is never among them, so each pixel is counted once.
    for (std::size_t n = 0; n < opened; ++n) {
      const std::size_t i = values.Open[n], k = values.K[i];
      const std::size_t x = k / 3;
      const std::size_t first = 3 * std::size_t(columns_.First[x]) + (k - 3 * x);
      out[k] = PairReference(line0, line1, rw0, rw1, x, first, values.J[i]);
      pixels += x != lastRecomputed;
      lastRecomputed = x;
    }
    settled += flaggedPixels - pixels;
    return pixels;
  }

  // The kernels of the exact route for sums of type Sum: the vertical pass and the column
  // sums of regular plans.
  template <typename Sum>
  auto ExactKernels() const {
    if constexpr (std::is_same_v<Sum, std::uint16_t>)
      return std::pair{kernels_.WeightedRowsExact16, kernels_.RegularColumnsExact16};
    else
      return std::pair{kernels_.WeightedRowsExact, kernels_.RegularColumnsExact};
  }

  // The exact route in 32-bit sums, or in 16-bit sums (twice the values per vector) for
  // regular plans whose sums fit them.
  template <typename Sum>
  void RowsExact(std::int32_t firstRow, std::int32_t endRow) const {
    Scratch& scratch = ThreadScratch();
    auto& [line, sums] = std::get<ExactLines<Sum>>(scratch.Exact);
    const auto [weightedRows, regularColumns] = ExactKernels<Sum>();
    line.resize(3 * std::size_t(lineColumns_));
    // RegularColumnsExact needs 3 n values per output column.
    sums.resize(3 * std::size_t(plan_.OutWidth) * std::size_t(regular_ ? columns_.Count[0] : 1));
    for (std::int32_t y = firstRow; y < endRow; ++y) {
      std::uint8_t* out = TargetRows[std::size_t(y)];
      if (regular_) {
        // Rows inside the source's height halved by the box kernel, as far as the columns
        // lie inside its width; the two passes take the rest from source column `from` on.
        std::int32_t done = 0;
        if (boxHalfRow_ != nullptr && plan_.RowSpans[std::size_t(y)].back().Index < plan_.Height) {
          const std::size_t first = 3 * std::size_t(columns_.First[0]);
          const SpanList& cells = plan_.RowSpans[std::size_t(y)];
          boxHalfRow_(SourceRows[std::size_t(cells.front().Index)] + first,
                      SourceRows[std::size_t(cells.back().Index)] + first, std::size_t(boxColumns_),
                      out);
          done = boxColumns_;
          if (done == plan_.OutWidth) continue;
        }
        const std::int32_t from = columns_.First[0] + columns_.Count[0] * done;
        VerticalPass(y, weightedRows, rows_.Whole, scratch, line, from);
        regularColumns(line.data(), columns_.Whole.data(), columns_.Count[0], 0,
                       columnPlan_.Columns - std::size_t(done), shift_, sums.data(),
                       out + 3 * done);
      } else if constexpr (std::is_same_v<Sum, std::uint32_t>) {
        VerticalPass(y, weightedRows, rows_.Whole, scratch, line);
        kernels_.ColumnSumsExact(line.data(), columnPlan_, columns_.Whole.data(), sums.data());
        kernels_.RoundExact(sums.data(), sums.size(), shift_, out);
      }
    }
    CountRecomputed(std::int64_t(endRow - firstRow) * plan_.OutWidth, 0);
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
  // Halving both axes (DecideBox): the kernel, and the output columns it takes per row.
  BoxHalfRowFunction boxHalfRow_ = nullptr;
  std::int32_t boxColumns_ = 0;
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
  Extended area_ = plan_.Area;
  // The near-half decision of flagged values (settle_: prepared, usable and switched on).
  NearHalfDecision nearHalf_;
  bool settle_ = false;
  std::int32_t insideColumns_ = 0;  // the columns before the first not wholly inside the source
  std::uint64_t call_ = NextCall();

  static std::uint64_t NextCall() {
    static std::atomic<std::uint64_t> calls{0};
    return ++calls;
  }
};

}  // namespace

void ScaleByFastRoute(const ScalePlan& plan) {
  ScaleFast(plan).Run();
}

}  // namespace TarnUtils
