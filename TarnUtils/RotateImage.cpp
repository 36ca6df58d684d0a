// Rotation of an image: a block copy for whole turns, byte moves for quarter turns about a
// whole-number centre, and otherwise the area-exact path through the coverage kernel.
#include "RotateImage.h"

#include <algorithm>
#include <cmath>

#include "NumericRules.h"
#include "Parallel.h"
#include "PixelCoverage.h"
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
void QuarterTurn(std::int64_t quarter, std::int32_t width, std::int32_t height, TBitmap& target) {
  const std::int32_t outRows = quarter == 2 ? height : width;
  target.SetSize(quarter == 2 ? width : height, outRows);
  FillRowTable(TargetRows, target);
  const auto copyPixel = [](std::uint8_t* to, const std::uint8_t* from) {
    to[0] = from[0];
    to[1] = from[1];
    to[2] = from[2];
  };
  if (quarter == 2) {
    ParallelRows(outRows, [&](std::int32_t first, std::int32_t last) {
      // Output row H - 1 - y is source row y, back to front.
      for (std::int32_t row = first; row < last; ++row) {
        const std::uint8_t* from = SourceRows[std::size_t(height - 1 - row)];
        std::uint8_t* to = TargetRows[std::size_t(row)];
        for (std::int32_t x = 0; x < width; ++x)
          copyPixel(to + 3 * std::size_t(width - 1 - x), from + 3 * std::size_t(x));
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
          const std::size_t column = 3 * std::size_t(height - 1 - y);
          for (std::int32_t i = 0; i < count; ++i)
            copyPixel(rows[i] + column, from + 3 * std::size_t(first + i));
        } else {
          // Source (row y, column x) goes to output row W - 1 - x, column y.
          const std::size_t column = 3 * std::size_t(y);
          for (std::int32_t i = 0; i < count; ++i)
            copyPixel(rows[i] + column, from + 3 * std::size_t(width - 1 - (first + i)));
        }
      }
    }
  });
}

// The output columns of one row whose footprints may touch the source. The back-turned
// centres of a row's pixels lie on a straight line; the span where that line runs within the
// source rectangle grown by 1.5 pixels, widened by 2 pixels on each side, holds every pixel
// for which the kernel would not give the outside marker (its own test allows 1 pixel, and
// the kernel's centres differ from this line by far less than the extra margin).
struct RowSpanFinder {
  PointTurn turn;
  Extended width, height;

  // [first, last) within [left, right), possibly empty.
  void Span(std::int32_t y, std::int32_t left, std::int32_t right, std::int32_t& first,
            std::int32_t& last) const {
    constexpr Extended margin = 1.5L;
    const Extended cosBack = turn.Cos, sinBack = turn.Sin;
    const Extended centreX = turn.CentreX, centreY = turn.CentreY;
    const Extended dy = (Extended(y) + 0.5L) - centreY;
    // The back-turned centre of the pixel whose centre is at px: (ax px + bx, ay px + by).
    const Extended ax = cosBack, bx = centreX - centreX * cosBack - dy * sinBack;
    const Extended ay = sinBack, by = centreY - centreX * sinBack + dy * cosBack;
    Extended low = Extended(left) + 0.5L, high = Extended(right) - 0.5L;
    const auto clip = [&low, &high](Extended a, Extended b, Extended lo, Extended hi) {
      if (std::fabs(a) < 1e-12L) {
        if (!(b > lo && b < hi)) high = low - 1;
        return;
      }
      Extended p = (lo - b) / a, q = (hi - b) / a;
      if (p > q) std::swap(p, q);
      low = std::max(low, p);
      high = std::min(high, q);
    };
    clip(ax, bx, -margin, width + margin);
    clip(ay, by, -margin, height + margin);
    if (!(low <= high)) {
      first = last = left;
      return;
    }
    const Extended from = std::floor(low - 0.5L) - 2;
    const Extended to = std::ceil(high - 0.5L) + 3;
    first = from <= left ? left : from >= right ? right : std::int32_t(from);
    last = to >= right ? right : to <= first ? first : std::int32_t(to);
  }
};

}  // namespace

void RotateImage(const TBitmap& source, TBitmap& target, Extended angle, Extended centreX,
                 Extended centreY, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  if (&source == &target) {
    // Turning an image into itself would overwrite the pixels still to be read.
    TBitmap copy;
    copy.Assign(source);
    RotateImage(copy, target, angle, centreX, centreY, r, g, b);
    FillRowTable(SourceRows, target);
    return;
  }
  target.SetPixelFormat(TPixelFormat::pf24bit);
  const std::int32_t width = source.Width();
  const std::int32_t height = source.Height();
  if (width == 0 || height == 0) {
    // Nothing to turn: the result has no pixels either.
    target.SetSize(0, 0);
    FillRowTable(SourceRows, source);
    FillRowTable(TargetRows, target);
    return;
  }

  angle = ClockwiseAngle(angle);
  if (angle == 0) {
    target.SetSize(width, height);
    BitBltCopy(target.Canvas(), 0, 0, width, height, source.Canvas(), 0, 0);
    return;
  }

  FillRowTable(SourceRows, source);
  const std::int64_t quarter = Trunc(angle / 90);
  if (Frac(centreX) == 0 && Frac(centreY) == 0 && angle - Extended(90) * Extended(quarter) == 0) {
    QuarterTurn(quarter, width, height, target);
    return;
  }

  // The plan: frame, tilt of the footprints and their trigonometry, all once per image.
  const FrameEdges edges = RotatedFrameEdges(width, height, centreX, centreY, angle);
  CheckImageSize(edges.Right - edges.Left, edges.Bottom - edges.Top);
  const OutputFrame frame = FrameFromEdges(edges);
  // Each output pixel is found by turning it back into the source.
  const Extended back = 360 - angle;
  const Extended tilt = back - Extended(90) * Extended(Trunc(back / 90));
  const FootprintTrig trig = MakeFootprintTrig(tilt, width, height);
  const PointTurn turn = BackTurn(back, centreX, centreY, trig);
  const RowSpanFinder spans{turn, Extended(width), Extended(height)};

  target.SetSize(frame.Width, frame.Height);
  target.Canvas().Brush.Color = MakeColor(r, g, b);
  target.Canvas().FillClipRect();
  FillRowTable(TargetRows, target);

  const Extended backgroundR = r, backgroundG = g, backgroundB = b;
  const std::int32_t frameRight = frame.Left + frame.Width;
  // One output pixel: the kernel's cells summed in slot order, cells outside the source with
  // the background colour.
  const auto computePixel = [&](std::int32_t x, const PlanePoint& rowStart, std::uint8_t* written) {
    const PlanePoint centre = TurnInRow(turn, rowStart, Extended(x) + 0.5L);
    const CoverageList list = FootprintCoverage(centre.X, centre.Y, trig);
    if (IsOutside(list)) return;  // keeps the background
    Extended sumR = 0, sumG = 0, sumB = 0;
    for (const CoverageEntry& entry : list) {
      const Extended w = entry.Weight;
      if (!(w > RoundingTolerance)) continue;
      if (entry.Row < 0 || entry.Col < 0 || entry.Row > height - 1 || entry.Col > width - 1) {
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
    written[2] = ChannelByte(sumR);
    written[1] = ChannelByte(sumG);
    written[0] = ChannelByte(sumB);
  };

  ParallelRows(frame.Height, [&](std::int32_t firstRow, std::int32_t lastRow) {
    // The block's rows are walked in tiles a few dozen pixels wide: the source pixels under
    // a tile lie close together, where a whole output row would sweep across hundreds of
    // source rows.
    constexpr std::int32_t tileWidth = 64;
    constexpr std::int32_t maxRows = 64;
    std::int32_t first[maxRows], last[maxRows];
    PlanePoint rowStart[maxRows];
    for (std::int32_t blockRow = firstRow; blockRow < lastRow; blockRow += maxRows) {
      const std::int32_t rows = std::min(maxRows, lastRow - blockRow);
      std::int32_t from = frameRight, to = frame.Left;
      for (std::int32_t i = 0; i < rows; ++i) {
        const std::int32_t y = frame.Top + blockRow + i;
        spans.Span(y, frame.Left, frameRight, first[i], last[i]);
        if (first[i] < last[i]) from = std::min(from, first[i]), to = std::max(to, last[i]);
        rowStart[i] = TurnRowStart(turn, Extended(y) + 0.5L);
      }
      for (std::int32_t tile = from; tile < to; tile += tileWidth) {
        for (std::int32_t i = 0; i < rows; ++i) {
          std::uint8_t* out = TargetRows[std::size_t(blockRow + i)];
          const std::int32_t end = std::min(last[i], tile + tileWidth);
          for (std::int32_t x = std::max(first[i], tile); x < end; ++x)
            computePixel(x, rowStart[i], out + 3 * std::size_t(x - frame.Left));
        }
      }
    }
  });
}

}  // namespace TarnUtils
