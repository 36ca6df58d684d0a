// Area-weighted scaling: coverage lists built once per axis, then either the reference
// route (an extended sum per pixel, a double loop over its cells, here) or the fast route
// (ScaleFastRoute.cpp: the same sums separably in double or single precision or exactly in
// integers, with the flagged values recomputed on the reference route).
#include "ScaleImage.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "NumericRules.h"
#include "Parallel.h"
#include "PixelValues.h"
#include "RowTables.h"
#include "ScaleFastRoute.h"

namespace TarnUtils {

namespace {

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
              std::int32_t height, const std::uint8_t* background, Accumulator& sums,
              std::size_t pixelBytes = 3) {
  for (std::int32_t i = 0; i < rows.count; ++i) {
    const SpanCell& r = rows.cells[i];
    const std::uint8_t* line = checked && r.Index > height - 1 ? nullptr : SourceRows[r.Index];
    auto pixel = [&](const SpanCell& c) {
      return checked && (line == nullptr || c.Index > width - 1)
                 ? background
                 : line + pixelBytes * std::size_t(c.Index);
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

// The reference sums of any layout: cells outside the source (passed as the address of the
// map itself, which no pixel has) take the background's values.
struct LayoutSums {
  const ValueMap& map;
  ValueSums sums;
  const std::uint8_t* outside;
  void Add(const std::uint8_t* p, Extended w) {
    if (p == outside)
      sums.AddBackground(map, w);
    else
      sums.Add(map, p, w);
  }
  void AddWhole(const std::uint8_t* p) {
    if (p == outside)
      sums.AddBackground(map, 1);
    else
      sums.AddWhole(map, p);
  }
};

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

void ReferencePixel(const ScalePlan& plan, const ValueMap& map, const SplitSpan& rows,
                    bool rowInside, std::int32_t x, std::uint8_t* out) {
  const auto* outside = reinterpret_cast<const std::uint8_t*>(&map);
  LayoutSums sums{map, {}, outside};
  const std::size_t bytes = map.Source.PixelBytes();
  if (rowInside && plan.ColumnInside[std::size_t(x)])
    AddCells<false>(rows, plan.Columns[std::size_t(x)], plan.Width, plan.Height, outside, sums,
                    bytes);
  else
    AddCells<true>(rows, plan.Columns[std::size_t(x)], plan.Width, plan.Height, outside, sums,
                   bytes);
  WriteSums(map, sums.sums.S, plan.Area, out);
}

namespace {

void ScaleReference(const ScalePlan& plan, const ValueMap* map) {
  if (map != nullptr) {
    const std::size_t bytes = map->Result.PixelBytes();
    ParallelRows(plan.OutHeight, [&](std::int32_t firstRow, std::int32_t endRow) {
      for (std::int32_t y = firstRow; y < endRow; ++y) {
        const SplitSpan rows = Split(plan.RowSpans[std::size_t(y)]);
        const bool rowInside = InsideSource(plan.RowSpans[std::size_t(y)], plan.Height);
        std::uint8_t* out = TargetRows[std::size_t(y)];
        for (std::int32_t x = 0; x < plan.OutWidth; ++x, out += bytes)
          ReferencePixel(plan, *map, rows, rowInside, x, out);
      }
    });
    return;
  }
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

// `map` is null for 8-bit RGB on an opaque background, which has routes of its own.
void Scale(const TBitmap& source, TBitmap& target, Extended scaleX, Extended scaleY,
           const BackgroundColour& background, const ValueMap* map, bool fast) {
  const std::uint8_t r = background.R, g = background.G, b = background.B;
  const Extended sx = std::fabs(scaleX), sy = std::fabs(scaleY);
  ScalePlan plan;
  plan.Width = source.Width();
  plan.Height = source.Height();

  const TLayout layout = map != nullptr ? map->Result : LayoutRGB8;
  const std::int64_t targetWidth = ScaledLength(plan.Width, sx);
  const std::int64_t targetHeight = ScaledLength(plan.Height, sy);
  CheckImageSize(targetWidth, targetHeight, layout.PixelBytes());
  if (sx == 1 && sy == 1 && map != nullptr && !(map->Result == map->Source)) {
    // Every pixel moves whole, into another layout.
    ConvertPixels(source, target, *map);
    return;
  }
  if (!(target.Layout() == layout)) {
    target.DiscardPixels();
    target.SetLayout(layout);
  }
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

  if (map != nullptr)
    ScaleReference(plan, map);
  else if (fast && plan.OutWidth > 0 && plan.OutHeight > 0)
    ScaleByFastRoute(plan);
  else
    ScaleReference(plan, nullptr);
}

void ScaleAnyLayout(const TBitmap& source, TBitmap& target, Extended scaleX, Extended scaleY,
                    const BackgroundColour& background, bool fast) {
  const ValueMap map = MakeValueMap(source.Layout(), background);
  Scale(source, target, scaleX, scaleY, background, map.PlainRgb8() ? nullptr : &map, fast);
}

}  // namespace

void ScaleImage(const TBitmap& source, TBitmap& target, Extended scaleX, Extended scaleY,
                std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  ScaleAnyLayout(source, target, scaleX, scaleY, BackgroundColour{r, g, b}, true);
}

void ScaleImageReference(const TBitmap& source, TBitmap& target, Extended scaleX, Extended scaleY,
                         std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  ScaleAnyLayout(source, target, scaleX, scaleY, BackgroundColour{r, g, b}, false);
}

void ScaleImage(const TBitmap& source, TBitmap& target, Extended scaleX, Extended scaleY,
                const BackgroundColour& background) {
  ScaleAnyLayout(source, target, scaleX, scaleY, background, true);
}

void ScaleImageReference(const TBitmap& source, TBitmap& target, Extended scaleX, Extended scaleY,
                         const BackgroundColour& background) {
  ScaleAnyLayout(source, target, scaleX, scaleY, background, false);
}

}  // namespace TarnUtils
