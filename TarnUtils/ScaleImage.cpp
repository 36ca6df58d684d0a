// Area-weighted scaling: coverage lists built once per axis, then a double loop per pixel.
#include "ScaleImage.h"

#include <cmath>
#include <limits>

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

// One output pixel: the weighted sum over row cells (outer) and column cells (inner), in
// list order, each product added as sum = sum + value * (row weight * column weight).
// `checked` selects the variant that tests every cell against the source's size and takes
// the background beyond it; both give the same sums for cells inside the source.
template <bool checked>
void ScalePixel(const SplitSpan& rows, const SplitSpan& columns, std::int32_t width,
                std::int32_t height, const std::uint8_t background[3], Extended area,
                std::uint8_t* out) {
  Sums sums;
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

void ScaleImage(const TBitmap& source, TBitmap& target, Extended scaleX, Extended scaleY,
                std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  const Extended sx = std::fabs(scaleX), sy = std::fabs(scaleY);
  const std::int32_t width = source.Width(), height = source.Height();

  const std::int64_t targetWidth = ScaledLength(width, sx);
  const std::int64_t targetHeight = ScaledLength(height, sy);
  CheckImageSize(targetWidth, targetHeight);
  target.SetSize(std::int32_t(targetWidth), std::int32_t(targetHeight));
  target.SetPixelFormat(TPixelFormat::pf24bit);

  if (sx == 1 && sy == 1) {
    BitBltCopy(target.Canvas(), 0, 0, target.Width(), target.Height(), source.Canvas(), 0, 0);
    return;
  }

  // The plan: step sizes, the area of one output pixel, and the coverage lists.
  const Extended kx = 1 / sx, ky = 1 / sy;
  const Extended area = kx * ky;
  FillRowTable(SourceRows, source);
  FillRowTable(TargetRows, target);
  const std::vector<SpanList> columnSpans = BuildSpans(kx, target.Width());
  const std::vector<SpanList> rowSpans = BuildSpans(ky, target.Height());

  // Columns whose cells all lie inside the source skip the per-cell test.
  std::vector<char> columnInside(columnSpans.size());
  std::vector<SplitSpan> columns(columnSpans.size());
  for (std::size_t x = 0; x < columnSpans.size(); ++x) {
    columnInside[x] = InsideSource(columnSpans[x], width);
    columns[x] = Split(columnSpans[x]);
  }
  const std::uint8_t background[3] = {b, g, r};

  ParallelRows(target.Height(), [&](std::int32_t firstRow, std::int32_t endRow) {
    for (std::int32_t y = firstRow; y < endRow; ++y) {
      const SplitSpan rows = Split(rowSpans[std::size_t(y)]);
      const bool rowInside = InsideSource(rowSpans[std::size_t(y)], height);
      std::uint8_t* out = TargetRows[std::size_t(y)];
      for (std::int32_t x = 0; x < target.Width(); ++x, out += 3) {
        if (rowInside && columnInside[std::size_t(x)])
          ScalePixel<false>(rows, columns[std::size_t(x)], width, height, background, area, out);
        else
          ScalePixel<true>(rows, columns[std::size_t(x)], width, height, background, area, out);
      }
    }
  });
}

}  // namespace TarnUtils
