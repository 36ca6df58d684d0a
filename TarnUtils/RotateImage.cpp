// Rotation of an image: a block copy for whole turns, byte moves for quarter turns about a
// whole-number centre, and otherwise the area-exact path through the coverage kernel, by the
// reference route or by the fast route that gives the same bytes.
#include "RotateImage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "FastRoute.h"
#include "NumericRules.h"
#include "Parallel.h"
#include "PixelCoverage.h"
#include "PixelValues.h"
#include "RotationFastRoute.h"
#include "RotationGeometry.h"
#include "RowTables.h"

namespace TarnUtils {

namespace {

// The clockwise angle brought into [0, 360): whole turns removed, and a negative angle
// (which callers should not pass) turned into the same clockwise turn.
Extended ClockwiseAngle(Extended angle) {
  if (angle < 0) {
    const Extended reduced = fmodl(angle, 360) + 360;
    return reduced < 360 ? reduced : 0;
  }
  return ReduceAngle(angle);
}

// Quarter turns about a whole-number centre: every source pixel lands on one output pixel.
// The work is split by output rows; each block reads the source and writes its own rows.
// The target has its size and the row tables are bound. Pixels are `Bytes` bytes each.
template <std::size_t Bytes>
void QuarterTurn(std::int64_t quarter, std::int32_t width, std::int32_t height) {
  const std::int32_t outRows = quarter == 2 ? height : width;
  const auto copyPixel = [](std::uint8_t* to, const std::uint8_t* from) {
    for (std::size_t i = 0; i < Bytes; ++i) to[i] = from[i];
  };
  if (quarter == 2) {
    ParallelRows(outRows, [&](std::int32_t first, std::int32_t last) {
      // Output row H - 1 - y is source row y, back to front.
      for (std::int32_t row = first; row < last; ++row) {
        const std::uint8_t* from = SourceRows[std::size_t(height - 1 - row)];
        std::uint8_t* to = TargetRows[std::size_t(row)];
        for (std::int32_t x = 0; x < width; ++x)
          copyPixel(to + Bytes * std::size_t(width - 1 - x), from + Bytes * std::size_t(x));
      }
    });
    return;
  }
  // A quarter turn makes source columns into output rows. The output rows go in bands of 64:
  // walking down the source, each source row gives 64 adjacent pixels (whole cache lines,
  // read once) and each row of the band receives one pixel next to the one before.
  constexpr std::int32_t band = 64;
  const std::int32_t bands = (outRows + band - 1) / band;
  ParallelRows(bands, [&](std::int32_t firstBand, std::int32_t lastBand) {
    std::uint8_t* rows[band];
    for (std::int32_t b = firstBand; b < lastBand; ++b) {
      const std::int32_t first = b * band, count = std::min(band, outRows - first);
      for (std::int32_t i = 0; i < count; ++i) rows[i] = TargetRows[std::size_t(first + i)];
      for (std::int32_t y = 0; y < height; ++y) {
        const std::uint8_t* from = SourceRows[std::size_t(y)];
        if (quarter == 1) {
          // Source (row y, column x) goes to output row x, column H - 1 - y.
          const std::size_t column = Bytes * std::size_t(height - 1 - y);
          for (std::int32_t i = 0; i < count; ++i)
            copyPixel(rows[i] + column, from + Bytes * std::size_t(first + i));
        } else {
          // Source (row y, column x) goes to output row W - 1 - x, column y.
          const std::size_t column = Bytes * std::size_t(y);
          for (std::int32_t i = 0; i < count; ++i)
            copyPixel(rows[i] + column, from + Bytes * std::size_t(width - 1 - (first + i)));
        }
      }
    }
  });
}

void QuarterTurnPixels(std::size_t pixelBytes, std::int64_t quarter, std::int32_t width,
                       std::int32_t height) {
  switch (pixelBytes) {
    case 1:
      return QuarterTurn<1>(quarter, width, height);
    case 2:
      return QuarterTurn<2>(quarter, width, height);
    case 3:
      return QuarterTurn<3>(quarter, width, height);
    case 4:
      return QuarterTurn<4>(quarter, width, height);
    case 6:
      return QuarterTurn<6>(quarter, width, height);
    default:
      return QuarterTurn<8>(quarter, width, height);
  }
}

// Sets the `width` pixels of a row to `pixel` (pixelBytes bytes: blue, green, red for 8-bit RGB).
void FillRow(std::uint8_t* row, std::int32_t width, const std::uint8_t* pixel,
             std::size_t pixelBytes = 3) {
  if (width <= 0) return;
  std::memcpy(row, pixel, pixelBytes);
  // Doubling copies: each copies what the ones before wrote.
  const std::size_t bytes = pixelBytes * std::size_t(width);
  for (std::size_t done = pixelBytes; done < bytes; done *= 2)
    std::memcpy(row + done, row, std::min(done, bytes - done));
}

// Everything about one area-exact turn that the pixel loops read: each output pixel is found
// by turning it back into the source, and the tilt of the footprints and their trigonometry
// are worked out once per image.
struct RotationPlan {
  std::int32_t Width = 0, Height = 0;  // source
  OutputFrame Frame;
  Extended Back = 0;  // the clockwise turn from output to source
  Extended CentreX = 0, CentreY = 0;
  FootprintTrig Trig;
  PointTurn Turn;
  // Every output pixel centre lies within Radius of the centre of rotation; CentreSize is
  // |cx| + |cy|.
  Extended Radius = 0, CentreSize = 0;
  std::uint8_t Background[3] = {0, 0, 0};  // blue, green, red
  // For any layout but 8-bit RGB on an opaque background: how pixels are summed; null otherwise.
  const ValueMap* Map = nullptr;
  std::size_t PixelBytes = 3;  // of the result
  const std::uint8_t* BackgroundPixel = Background;
};

RotationPlan MakeRotationPlan(std::int32_t width, std::int32_t height, const OutputFrame& frame,
                              Extended angle, Extended centreX, Extended centreY, std::uint8_t r,
                              std::uint8_t g, std::uint8_t b) {
  RotationPlan plan;
  plan.Width = width;
  plan.Height = height;
  plan.Frame = frame;
  plan.Back = 360 - angle;
  plan.CentreX = centreX;
  plan.CentreY = centreY;
  plan.Trig = MakeFootprintTrig(FootprintTilt(plan.Back), width, height);
  plan.Turn = BackTurn(plan.Back, centreX, centreY, plan.Trig);
  Extended radius = 0;
  for (const Extended x : {Extended(frame.Left), Extended(frame.Left) + frame.Width})
    for (const Extended y : {Extended(frame.Top), Extended(frame.Top) + frame.Height})
      radius =
          std::max(radius, sqrtl((x - centreX) * (x - centreX) + (y - centreY) * (y - centreY)));
  plan.Radius = radius * (1 + 0x1p-50L) + 1;
  plan.CentreSize = std::fabs(centreX) + std::fabs(centreY);
  plan.Background[0] = b;
  plan.Background[1] = g;
  plan.Background[2] = r;
  return plan;
}

// The reference route for output pixel (x, y), whose row TurnRowStart(plan.Turn, y + 1/2)
// starts: the footprint centre through RotatePoint (at tilt 0 the exact centre of the turn),
// the kernel's cells summed in slot order, cells outside the source with the background
// colour. Writes the pixel's bytes (blue, green, red) at `out`, or leaves them alone where
// the footprint misses the source (the background stays).
void ReferencePixel(const RotationPlan& plan, std::int32_t x, std::int32_t y,
                    const PlanePoint& rowStart, std::uint8_t* out) {
  const Extended px = Extended(x) + 0.5L;
  const PlanePoint centre =
      plan.Trig.AxisAligned
          ? TurnInRow(plan.Turn, rowStart, px)
          : RotatePoint(px, Extended(y) + 0.5L, plan.CentreX, plan.CentreY, plan.Back);
  const CoverageList list = FootprintCoverage(centre.X, centre.Y, plan.Trig);
  if (IsOutside(list)) return;  // keeps the background
  const Extended backgroundR = plan.Background[2], backgroundG = plan.Background[1],
                 backgroundB = plan.Background[0];
  Extended sumR = 0, sumG = 0, sumB = 0;
  for (const CoverageEntry& entry : list) {
    const Extended w = entry.Weight;
    if (!(w > RoundingTolerance)) continue;
    if (entry.Row < 0 || entry.Col < 0 || entry.Row > plan.Height - 1 ||
        entry.Col > plan.Width - 1) {
      sumR += backgroundR * w;
      sumG += backgroundG * w;
      sumB += backgroundB * w;
    } else {
      const std::uint8_t* pixel = SourceRows[std::size_t(entry.Row)] + 3 * std::size_t(entry.Col);
      sumR += Extended(pixel[2]) * w;
      sumG += Extended(pixel[1]) * w;
      sumB += Extended(pixel[0]) * w;
    }
  }
  out[2] = ChannelByte(sumR);
  out[1] = ChannelByte(sumG);
  out[0] = ChannelByte(sumB);
}

// The same for an image of any layout: the same cells in the same order, summed through the
// plan's value map.
void ReferencePixelAnyLayout(const RotationPlan& plan, std::int32_t x, std::int32_t y,
                             const PlanePoint& rowStart, std::uint8_t* out) {
  const Extended px = Extended(x) + 0.5L;
  const PlanePoint centre =
      plan.Trig.AxisAligned
          ? TurnInRow(plan.Turn, rowStart, px)
          : RotatePoint(px, Extended(y) + 0.5L, plan.CentreX, plan.CentreY, plan.Back);
  const CoverageList list = FootprintCoverage(centre.X, centre.Y, plan.Trig);
  if (IsOutside(list)) return;  // keeps the background
  const ValueMap& map = *plan.Map;
  const std::size_t bytes = map.Source.PixelBytes();
  ValueSums sums;
  for (const CoverageEntry& entry : list) {
    const Extended w = entry.Weight;
    if (!(w > RoundingTolerance)) continue;
    if (entry.Row < 0 || entry.Col < 0 || entry.Row > plan.Height - 1 || entry.Col > plan.Width - 1)
      sums.AddBackground(map, w);
    else
      sums.Add(map, SourceRows[std::size_t(entry.Row)] + bytes * std::size_t(entry.Col), w);
  }
  WriteSums(map, sums.S, 1, out);
}

// The area-exact path: every output pixel whose footprint may touch the source, by the
// reference route or the fast route, every row of the target written whole (the background
// where no footprint reaches). The target has its size and the tables are bound.
void AreaExactTurn(const RotationPlan& plan, bool fastRoute) {
  const OutputFrame& frame = plan.Frame;
  const FootprintTrig& trig = plan.Trig;
  const RowSpanFinder spans{plan.Turn, Extended(plan.Width), Extended(plan.Height)};
  // Axis-aligned footprints take their exact centres from the turn; the fast route is for
  // tilted ones.
  std::optional<FastRotation> fast;
  const std::size_t pixelBytes = plan.PixelBytes;
  const auto reference = plan.Map != nullptr ? ReferencePixelAnyLayout : ReferencePixel;
  if (fastRoute && !trig.AxisAligned) fast.emplace(trig, plan.Turn, plan.Radius, plan.CentreSize);
  // Images of any layout: the kernel sums the value map's values.
  const FastValueMap values = plan.Map != nullptr ? MakeFastValueMap(*plan.Map) : FastValueMap{};
  const bool recompute = RecomputeEnabled();

  const std::int32_t frameRight = frame.Left + frame.Width;
  ParallelRows(frame.Height, [&](std::int32_t firstRow, std::int32_t lastRow) {
    // The block's rows are walked in tiles a few dozen pixels wide: the source pixels under
    // a tile lie close together, where a whole output row would sweep across hundreds of
    // source rows.
    constexpr std::int32_t tileWidth = 64;
    constexpr std::int32_t maxRows = 64;
    std::int32_t first[maxRows], last[maxRows];
    PlanePoint rowStart[maxRows];
    FastRowBounds bounds[maxRows];
    double rowX[maxRows], rowY[maxRows];
    std::int32_t flagged[tileWidth];
    std::int64_t pixels = 0, recomputed = 0;
    const std::uint8_t* const* sourceRows = SourceRows.data();  // this thread's table, read once
    for (std::int32_t blockRow = firstRow; blockRow < lastRow; blockRow += maxRows) {
      const std::int32_t rows = std::min(maxRows, lastRow - blockRow);
      for (std::int32_t i = 0; i < rows; ++i)
        FillRow(TargetRows[std::size_t(blockRow + i)], frame.Width, plan.BackgroundPixel,
                pixelBytes);
      std::int32_t from = frameRight, to = frame.Left;
      for (std::int32_t i = 0; i < rows; ++i) {
        const std::int32_t y = frame.Top + blockRow + i;
        const Extended py = Extended(y) + 0.5L;
        // RotatePoint's centres lie within its error of the turn's line; exact ones on it.
        const Extended allowance =
            trig.AxisAligned
                ? 0
                : RotatePointError(plan.Radius, std::fabs(py - plan.CentreY), plan.CentreSize);
        spans.Span(y, frame.Left, frameRight, allowance, first[i], last[i]);
        if (first[i] < last[i]) from = std::min(from, first[i]), to = std::max(to, last[i]);
        rowStart[i] = TurnRowStart(plan.Turn, py);
        if (fast) {
          bounds[i] = fast->RowBounds(py);
          rowX[i] = double(rowStart[i].X);
          rowY[i] = double(rowStart[i].Y);
        }
      }
      for (std::int32_t tile = from; tile < to; tile += tileWidth) {
        for (std::int32_t i = 0; i < rows; ++i) {
          const std::int32_t y = frame.Top + blockRow + i;
          std::uint8_t* out = TargetRows[std::size_t(blockRow + i)];
          const std::int32_t begin = std::max(first[i], tile);
          const std::int32_t end = std::min(last[i], tile + tileWidth);
          if (begin >= end) continue;
          if (fast) pixels += end - begin;
          // A row whose bound is of no use goes to the reference route whole.
          if (!fast || !bounds[i].Usable) {
            for (std::int32_t x = begin; x < end; ++x)
              reference(plan, x, y, rowStart[i], out + pixelBytes * std::size_t(x - frame.Left));
            if (fast) recomputed += end - begin;
            continue;
          }
          std::uint8_t* run = out + pixelBytes * std::size_t(begin - frame.Left);
          std::int32_t count = 0;
          if (plan.Map != nullptr)
            count = recompute ? fast->RunLayout<true>(rowX[i], rowY[i], begin, end, bounds[i],
                                                      sourceRows, values, run, flagged)
                              : fast->RunLayout<false>(rowX[i], rowY[i], begin, end, bounds[i],
                                                       sourceRows, values, run, flagged);
          else
            count = recompute ? fast->Run<true>(rowX[i], rowY[i], begin, end, bounds[i], sourceRows,
                                                plan.Background, run, flagged)
                              : fast->Run<false>(rowX[i], rowY[i], begin, end, bounds[i],
                                                 sourceRows, plan.Background, run, flagged);
          recomputed += count;
          for (std::int32_t n = 0; n < count; ++n) {
            const std::int32_t x = flagged[n];
            reference(plan, x, y, rowStart[i], out + pixelBytes * std::size_t(x - frame.Left));
          }
        }
      }
    }
    if (fast) CountRecomputed(pixels, recomputed);
  });
}

void Rotate(const TBitmap& source, TBitmap& target, Extended angle, Extended centreX,
            Extended centreY, const BackgroundColour& background, bool fastRoute) {
  if (&source == &target) {
    // Turning an image into itself would overwrite the pixels still to be read.
    TBitmap copy;
    copy.Assign(source);
    Rotate(copy, target, angle, centreX, centreY, background, fastRoute);
    // The copy is gone: the source's rows are the image's own again.
    FillRowTable(SourceRows, target);
    return;
  }
  const std::uint8_t r = background.R, g = background.G, b = background.B;
  // 8-bit RGB on an opaque background has its own routes; every other case sums through a
  // value map.
  const ValueMap map = MakeValueMap(source.Layout(), background);
  const bool anyLayout = !map.PlainRgb8();
  const std::int32_t width = source.Width();
  const std::int32_t height = source.Height();
  const bool empty = width == 0 || height == 0;  // nothing to turn: no pixels either

  // The path and the size of the result. Exact quarter turns about a whole-number centre move
  // pixels; everything else goes through the kernel into the frame of the turned image.
  const std::int64_t quarter = Trunc(angle / 90);
  const bool byteMoves = !empty && Frac(centreX) == 0 && Frac(centreY) == 0 &&
                         angle - Extended(90) * Extended(quarter) == 0;
  if (anyLayout && !empty && (byteMoves || angle == 0) && !(map.Result == map.Source)) {
    // Whole pixels only move: converted once, then moved.
    TBitmap converted;
    ConvertPixels(source, converted, map);
    Rotate(converted, target, angle, centreX, centreY, background, fastRoute);
    FillRowTable(SourceRows, source);
    return;
  }
  if (!(target.Layout() == map.Result)) {
    target.DiscardPixels();
    target.SetLayout(map.Result);
  }
  target.SetPixelFormat(TPixelFormat::pf24bit);

  // The public calls have brought the angle into [0, 360).
  if (!empty && angle == 0) {
    // A block copy; the row tables keep what they held.
    target.SetSize(width, height);
    BitBltCopy(target.Canvas(), 0, 0, width, height, source.Canvas(), 0, 0);
    return;
  }

  OutputFrame frame;
  if (byteMoves) {
    frame.Width = quarter == 2 ? width : height;
    frame.Height = quarter == 2 ? height : width;
  } else if (!empty) {
    const FrameEdges edges = RotatedFrameEdges(width, height, centreX, centreY, angle);
    CheckImageSize(edges.Right - edges.Left, edges.Bottom - edges.Top, map.Result.PixelBytes());
    frame = FrameFromEdges(edges);
  }
  if (empty || byteMoves) {
    target.SetSize(frame.Width, frame.Height);
    BindRowTables(source, target);
    if (byteMoves) QuarterTurnPixels(map.Result.PixelBytes(), quarter, width, height);
    return;
  }
  // The turned image goes into an image of its own whose pixels start unset: the workers
  // write every row whole, background and turned pixels, so that no pass over the whole
  // image (zeroing, then filling) runs on one thread first. The target takes it when it is
  // complete, and keeps its own pixels should anything fail before. A target emptied by
  // DiscardPixels has none to keep: it lends its store, and gets it back on failure.
  TBitmap result;
  const bool lent = result.TakeStoreOf(target);
  if (!lent) result.DiscardPixels();
  try {
    result.SetLayout(map.Result);
    result.SetSize(frame.Width, frame.Height);
    BindRowTables(source, result);
    RotationPlan plan = MakeRotationPlan(width, height, frame, angle, centreX, centreY, r, g, b);
    if (anyLayout) {
      plan.Map = &map;
      plan.PixelBytes = map.Result.PixelBytes();
      plan.BackgroundPixel = map.BackgroundPixel;
    }
    AreaExactTurn(plan, fastRoute);
  } catch (...) {
    if (lent) {
      result.DiscardPixels();
      target.TakeStoreOf(result);
    }
    BindRowTables(source, target);  // not on the pixels about to go
    throw;
  }
  result.SetFilePixelFormat(target.FilePixelFormat());
  result.Canvas().Brush = target.Canvas().Brush;
  result.Canvas().Brush.Color = MakeColor(r, g, b);
  target.Swap(result);  // the row tables stay on the same pixels, now the target's
}

}  // namespace

void RotateImage(const TBitmap& source, TBitmap& target, Extended angle, Extended centreX,
                 Extended centreY, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  Rotate(source, target, ClockwiseAngle(angle), centreX, centreY, BackgroundColour{r, g, b}, true);
}

void RotateImageReference(const TBitmap& source, TBitmap& target, Extended angle, Extended centreX,
                          Extended centreY, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  Rotate(source, target, ClockwiseAngle(angle), centreX, centreY, BackgroundColour{r, g, b}, false);
}

void RotateImage(const TBitmap& source, TBitmap& target, Extended angle, Extended centreX,
                 Extended centreY, const BackgroundColour& background) {
  Rotate(source, target, ClockwiseAngle(angle), centreX, centreY, background, true);
}

void RotateImageReference(const TBitmap& source, TBitmap& target, Extended angle, Extended centreX,
                          Extended centreY, const BackgroundColour& background) {
  Rotate(source, target, ClockwiseAngle(angle), centreX, centreY, background, false);
}

}  // namespace TarnUtils
