// Sub-pixel shift: a block copy for whole pixels, area mixing for fractions.
//
// Output pixel (r, c) has its own source pixel (i, j) = (r - TY, c - TX). With a fraction
// the moved source square straddles the output square, so the output pixel also takes a
// share of the pixel on the side the shift comes from (left for FX > 0, right for FX < 0,
// above for FY > 0, below for FY < 0), or background where that pixel does not exist.
//
// Every channel value is an extended sum evaluated left to right in a fixed order per
// position (the order decides values that fall on a half). The weights are fixed for the
// whole call, so each product "channel value times weight" is looked up in a table of
// 256 entries computed with the same multiplication; the sums themselves are formed per
// pixel, exactly as written. That is the reference route.
//
// The fast route computes the pixels that have all their neighbours (all but one row and one
// column) in double precision with vector code, or exactly in integers when the weights
// have few binary places, and recomputes on the reference route every pixel with a flagged
// channel (ShiftFast below; docs/numerics.md, "Shifting").
#include "ShiftImage.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <vector>

#include "FastRoute.h"
#include "LayoutFastRoute.h"
#include "LayoutShiftKernels.h"
#include "NumericRules.h"
#include "Parallel.h"
#include "PixelValues.h"
#include "RowTables.h"

namespace TarnUtils {

namespace {

// v * weight for every channel value v: the product a pixel loop would form, formed once.
//
// Each product is kept as two doubles whose extended sum is the product exactly: the high
// part is the product rounded to 53 bits, the low part the rounding error, which has at
// most 11 significant bits. Loading two doubles and adding them costs far less on x87
// than loading one 80-bit value, and gives the same extended number. That holds for every
// product of at least 2^-1011. Only a fraction below about 1e-300 makes weights smaller;
// their products lose low bits but cannot change a byte: every other weight is then at
// least 2^-128, so next to any nonzero term they vanish in the rounding either way, and
// alone they round to 0.
class Products {
 public:
  explicit Products(Extended weight) {
    for (int v = 0; v < 256; ++v) {
      const Extended product = Extended(v) * weight;
      parts_[v].High = static_cast<double>(product);
      parts_[v].Low = static_cast<double>(product - parts_[v].High);
    }
  }
  Extended operator[](std::uint8_t v) const { return Extended(parts_[v].High) + parts_[v].Low; }

 private:
  struct Parts {
    double High, Low;
  };
  Parts parts_[256];
};

// Everything about one call that the pixel loops read: the split shift, the written
// block, the neighbour directions and the background's shares, per channel byte.
struct ShiftPlan {
  std::int32_t W = 0, H = 0;
  std::int32_t TX = 0, TY = 0;
  Extended FX = 0, FY = 0;
  // Column and row step from the own pixel to its horizontal and vertical neighbour.
  std::int32_t NeighbourX = 0, NeighbourY = 0;
  // Written block in output coordinates, inclusive.
  std::int32_t FirstRow = 0, LastRow = 0, FirstColumn = 0, LastColumn = 0;
  // The own row that has no vertical neighbour on the shift's side.
  std::int32_t EdgeRow = 0;
  // Background value per pixel byte: 0 blue, 1 green, 2 red.
  Extended Bg[3] = {0, 0, 0};
};

// Background share of one channel: bg times one weight or one sum of weights.
struct BgShare {
  Extended Of[3];

  BgShare(const ShiftPlan& plan, Extended weight) {
    for (int k = 0; k < 3; ++k) Of[k] = plan.Bg[k] * weight;
  }
};

// The fast route of one call (null Kernels: the reference route only). The bound and the
// exact plans are argued in docs/numerics.md, "Shifting": values are flagged within
// Bound = 2 E + 2^-44 of a rounding boundary, E = 1.01 * 256 * 4 (2^-53 + 2^-64) + 2^-998;
// a plan whose weights are all whole numbers times 2^-Shift (Shift <= 16) writes
// (sum of whole weights * v + 2^(Shift - 1)) >> Shift and flags nothing.
struct ShiftFast {
  const FastKernels* Kernels = nullptr;
  bool Exact = false;
  int Shift = 0;
  double Bound = 0;
  double Weights[4] = {0, 0, 0, 0};
  std::uint32_t Whole[4] = {0, 0, 0, 0};

  ShiftFast() = default;
  // The weights in the order the kernels take them.
  ShiftFast(std::initializer_list<Extended> weights) : Kernels(&ActiveKernels()) {
    int places = 0, n = 0;
    for (Extended w : weights) {
      Weights[n++] = double(w);
      const int p = places < 0 ? -1 : BinaryPlaces(w, 16);
      places = p < 0 ? -1 : std::max(places, p);
    }
    Exact = places > 0;
    Shift = std::max(places, 0);
    n = 0;
    if (Exact)
      for (Extended w : weights) Whole[n++] = std::uint32_t(std::ldexp(w, Shift));
    const long double e = 1.01L * 256 * 4 * (0x1p-53L + 0x1p-64L) + 0x1p-998L;
    Bound = double(2 * e) + 0x1p-44;
  }
  bool On() const { return Kernels != nullptr; }
};

// Runs one of the fast kernels over `pixels` pixels (kernel(flags) returns how many values
// it flagged), then recomputes each pixel with a flagged channel by reference(n), whole.
template <typename Kernel, typename Reference>
void RunChecked(std::size_t pixels, Kernel kernel, Reference reference) {
  thread_local std::vector<std::uint8_t> flags;
  flags.resize(3 * pixels);
  std::int64_t recomputed = 0;
  if (kernel(flags.data()) != 0 && RecomputeEnabled())
    recomputed = ForEachFlaggedPixel(flags.data(), flags.size(),
                                     [&](std::size_t n, unsigned) { reference(n); });
  CountRecomputed(std::int64_t(pixels), recomputed);
}

// Output rows are written by blocks on several threads; tiny images are not worth a thread.
void ForWrittenRows(const ShiftPlan& plan,
                    const std::function<void(std::int32_t, std::int32_t)>& row) {
  const std::int32_t rows = plan.LastRow - plan.FirstRow + 1;
  const std::int64_t pixels = std::int64_t(rows) * (plan.LastColumn - plan.FirstColumn + 1);
  auto block = [&](std::int32_t first, std::int32_t last) {
    for (std::int32_t r = plan.FirstRow + first; r < plan.FirstRow + last; ++r) row(r, r - plan.TY);
  };
  if (pixels < 16384)
    block(0, rows);
  else
    ParallelRows(rows, block);
}

// The first written pixel of output row r, and its own pixel in source row i.
std::uint8_t* OutputStart(const ShiftPlan& plan, std::int32_t r) {
  return TargetRows[std::size_t(r)] + 3 * std::size_t(plan.FirstColumn);
}
const std::uint8_t* SourceStart(const ShiftPlan& plan, std::int32_t i) {
  return SourceRows[std::size_t(i)] + 3 * std::ptrdiff_t(plan.FirstColumn - plan.TX);
}

// The pixel of the edge column within a run of count pixels from row: the first when the
// shift comes from the left, else the last. When it is the first, row moves past it, so
// that row then starts the count - 1 pixels that have a horizontal neighbour.
template <typename Byte>
Byte* TakeEdgePixel(Byte*& row, std::int32_t count, bool edgeFirst) {
  if (!edgeFirst) return row + 3 * std::size_t(count - 1);
  Byte* edge = row;
  row += 3;
  return edge;
}

// A written row with its edge column's pixel taken out: Out and Own start the pixels that
// have a horizontal neighbour, EdgeOut and EdgeOwn are the edge column's.
struct SplitRow {
  std::uint8_t* Out;
  const std::uint8_t* Own;
  std::uint8_t* EdgeOut;
  const std::uint8_t* EdgeOwn;
};

SplitRow SplitAtEdgeColumn(const ShiftPlan& plan, std::int32_t r, std::int32_t i) {
  const std::int32_t count = plan.LastColumn - plan.FirstColumn + 1;
  const bool edgeFirst = plan.FX > 0;
  SplitRow row{OutputStart(plan, r), SourceStart(plan, i), nullptr, nullptr};
  row.EdgeOut = TakeEdgePixel(row.Out, count, edgeFirst);
  row.EdgeOwn = TakeEdgePixel(row.Own, count, edgeFirst);
  return row;
}

// Only FX nonzero: Sh*a + S*(1 - a), and bg*a + S*(1 - a) in the edge column.
void MixHorizontal(const ShiftPlan& plan, bool fast) {
  const Extended a = std::fabs(plan.FX);
  const Products shareH(a), shareOwn(1 - a);
  const BgShare bg(plan, a);
  const ShiftFast route = fast ? ShiftFast{a, 1 - a} : ShiftFast{};
  const std::int32_t count = plan.LastColumn - plan.FirstColumn + 1;
  const std::int32_t step = 3 * plan.NeighbourX;
  auto pixel = [&](std::uint8_t* out, const std::uint8_t* own) {
    const std::uint8_t* h = own + step;
    out[0] = ChannelByte(shareH[h[0]] + shareOwn[own[0]]);
    out[1] = ChannelByte(shareH[h[1]] + shareOwn[own[1]]);
    out[2] = ChannelByte(shareH[h[2]] + shareOwn[own[2]]);
  };
  ForWrittenRows(plan, [&](std::int32_t r, std::int32_t i) {
    auto [out, own, edgeOut, edgeOwn] = SplitAtEdgeColumn(plan, r, i);
    for (int k = 0; k < 3; ++k) edgeOut[k] = ChannelByte(bg.Of[k] + shareOwn[edgeOwn[k]]);
    const std::size_t pixels = std::size_t(count - 1), length = 3 * pixels;
    if (route.On() && route.Exact) {
      route.Kernels->Mix2Exact(own + step, own, route.Whole, route.Shift, length, out);
      CountRecomputed(std::int64_t(pixels), 0);
    } else if (route.On()) {
      RunChecked(
          pixels,
          [&](std::uint8_t* flags) {
            return route.Kernels->Mix2(own + step, own, route.Weights, length, route.Bound, out,
                                       flags);
          },
          [&](std::size_t n) { pixel(out + 3 * n, own + 3 * n); });
    } else {
      for (std::int32_t n = count - 1; n > 0; --n, out += 3, own += 3) pixel(out, own);
    }
  });
}

// Only FY nonzero: Sv*b + S*(1 - b), and bg*b + S*(1 - b) in the edge row.
void MixVertical(const ShiftPlan& plan, bool fast) {
  const Extended b = std::fabs(plan.FY);
  const Products shareV(b), shareOwn(1 - b);
  const BgShare bg(plan, b);
  const ShiftFast route = fast ? ShiftFast{b, 1 - b} : ShiftFast{};
  const std::int32_t count = plan.LastColumn - plan.FirstColumn + 1;
  ForWrittenRows(plan, [&](std::int32_t r, std::int32_t i) {
    std::uint8_t* out = OutputStart(plan, r);
    const std::uint8_t* own = SourceStart(plan, i);
    if (i == plan.EdgeRow) {
      for (std::int32_t n = count; n > 0; --n, out += 3, own += 3)
        for (int k = 0; k < 3; ++k) out[k] = ChannelByte(bg.Of[k] + shareOwn[own[k]]);
      return;
    }
    const std::uint8_t* v = SourceStart(plan, i + plan.NeighbourY);
    auto pixel = [&](std::size_t n) {
      const std::uint8_t *pv = v + 3 * n, *po = own + 3 * n;
      std::uint8_t* o = out + 3 * n;
      o[0] = ChannelByte(shareV[pv[0]] + shareOwn[po[0]]);
      o[1] = ChannelByte(shareV[pv[1]] + shareOwn[po[1]]);
      o[2] = ChannelByte(shareV[pv[2]] + shareOwn[po[2]]);
    };
    const std::size_t pixels = std::size_t(count), length = 3 * pixels;
    if (route.On() && route.Exact) {
      route.Kernels->Mix2Exact(v, own, route.Whole, route.Shift, length, out);
      CountRecomputed(std::int64_t(pixels), 0);
    } else if (route.On()) {
      RunChecked(
          pixels,
          [&](std::uint8_t* flags) {
            return route.Kernels->Mix2(v, own, route.Weights, length, route.Bound, out, flags);
          },
          pixel);
    } else {
      for (std::size_t n = 0; n < pixels; ++n) pixel(n);
    }
  });
}

// Both fractions nonzero, away from both edges. With both negative the vertical neighbour
// comes before the horizontal one in the sum.
template <bool VerticalFirst>
void MixInterior(std::uint8_t* out, const std::uint8_t* own, const std::uint8_t* vert,
                 std::int32_t count, std::int32_t step, const Products& wO, const Products& wH,
                 const Products& wV, const Products& wD) {
  for (; count > 0; --count, out += 3, own += 3, vert += 3) {
    const std::uint8_t* h = own + step;
    const std::uint8_t* d = vert + step;
    for (int k = 0; k < 3; ++k) {
      Extended sum = wO[own[k]];
      if constexpr (VerticalFirst) {
        sum += wV[vert[k]];
        sum += wH[h[k]];
      } else {
        sum += wH[h[k]];
        sum += wV[vert[k]];
      }
      sum += wD[d[k]];
      out[k] = ChannelByte(sum);
    }
  }
}

// Both fractions nonzero: corner, edge row, edge column and interior, each with its own sum.
void MixBoth(const ShiftPlan& plan, bool fast) {
  const Extended a = std::fabs(plan.FX), b = std::fabs(plan.FY);
  // The area each displaced source pixel covers of an output square.
  const Extended weightO = (1 - a) * (1 - b);
  const Extended weightH = a * (1 - b);
  const Extended weightV = (1 - a) * b;
  const Extended weightD = a * b;
  const Products wO(weightO), wH(weightH), wV(weightV), wD(weightD);
  const BgShare bgCorner(plan, 1 - weightO);
  const BgShare bgEdgeColumn(plan, weightH + weightD);
  const BgShare bgEdgeRow(plan, weightV + weightD);
  const bool verticalFirst = plan.FX < 0 && plan.FY < 0;
  const ShiftFast route = fast ? ShiftFast{weightO, weightH, weightV, weightD} : ShiftFast{};

  const std::int32_t count = plan.LastColumn - plan.FirstColumn + 1;
  const bool edgeFirst = plan.FX > 0;
  const std::int32_t step = 3 * plan.NeighbourX;
  ForWrittenRows(plan, [&](std::int32_t r, std::int32_t i) {
    auto [out, own, edgeOut, edgeOwn] = SplitAtEdgeColumn(plan, r, i);
    if (i == plan.EdgeRow) {
      // bg*(1 - wO) + S*wO at the corner; bg*(wV + wD) + Sh*wH + S*wO along the row.
      for (int k = 0; k < 3; ++k) edgeOut[k] = ChannelByte(bgCorner.Of[k] + wO[edgeOwn[k]]);
      for (std::int32_t n = count - 1; n > 0; --n, out += 3, own += 3) {
        const std::uint8_t* h = own + step;
        for (int k = 0; k < 3; ++k) {
          Extended sum = bgEdgeRow.Of[k];
          sum += wH[h[k]];
          sum += wO[own[k]];
          out[k] = ChannelByte(sum);
        }
      }
      return;
    }
    const std::uint8_t* vert = SourceStart(plan, i + plan.NeighbourY);
    const std::uint8_t* edgeVert = TakeEdgePixel(vert, count, edgeFirst);
    // bg*(wH + wD) + Sv*wV + S*wO in the edge column.
    for (int k = 0; k < 3; ++k) {
      Extended sum = bgEdgeColumn.Of[k];
      sum += wV[edgeVert[k]];
      sum += wO[edgeOwn[k]];
      edgeOut[k] = ChannelByte(sum);
    }
    auto interior = [&](std::size_t first, std::int32_t pixels) {
      std::uint8_t* o = out + 3 * first;
      const std::uint8_t *po = own + 3 * first, *pv = vert + 3 * first;
      if (verticalFirst)
        MixInterior<true>(o, po, pv, pixels, step, wO, wH, wV, wD);
      else
        MixInterior<false>(o, po, pv, pixels, step, wO, wH, wV, wD);
    };
    const std::size_t pixels = std::size_t(count - 1), length = 3 * pixels;
    if (route.On() && route.Exact) {
      route.Kernels->Mix4Exact(own, own + step, vert, vert + step, route.Whole, route.Shift, length,
                               out);
      CountRecomputed(std::int64_t(pixels), 0);
    } else if (route.On()) {
      RunChecked(
          pixels,
          [&](std::uint8_t* flags) {
            return route.Kernels->Mix4(own, own + step, vert, vert + step, route.Weights, length,
                                       route.Bound, out, flags);
          },
          [&](std::size_t n) { interior(n, 1); });
    } else {
      interior(0, count - 1);
    }
  });
}

// One run of pixels with all their neighbours for MixAnyLayout's fast route: pixel n's sums
// are w[0] a[n] + w[1] b[n] (+ w[2] c[n] + w[3] d[n] with four terms), value by value, from
// rows of values (Sums per pixel), formed for the whole run at once and then written.
struct MixRun {
  const double *A, *B, *C, *D;
  const double* W;
  std::size_t Count, OutBytes;
  std::uint8_t* Out;
};

// Writes the run's pixels; the flagged ones' indices go to `flagged`.
void MixValues(const MixRun& run, int terms, int sums, const LayoutRounding& rounding,
               std::vector<std::int32_t>& flagged) {
  thread_local std::vector<double> mixed;
  const std::size_t values = run.Count * std::size_t(sums);
  mixed.resize(values);
  double* __restrict out = mixed.data();
  const double* __restrict a = run.A;
  const double* __restrict b = run.B;
  const double w0 = run.W[0], w1 = run.W[1];
  if (terms == 2) {
    for (std::size_t k = 0; k < values; ++k) out[k] = w0 * a[k] + w1 * b[k];
  } else {
    const double* __restrict c = run.C;
    const double* __restrict d = run.D;
    const double w2 = run.W[2], w3 = run.W[3];
    for (std::size_t k = 0; k < values; ++k)
      out[k] = ((w0 * a[k] + w1 * b[k]) + w2 * c[k]) + w3 * d[k];
  }
  rounding.WriteRow(out, run.Count, run.Out, flagged);
}

// Lines of `Number`s formed from two source rows (the values of ValuesLine), per thread, for
// one call (`Call`) at a time: every line of a call covers the same pixels.
template <typename Number>
struct RowLines {
  std::vector<Number> Lines[2];
  std::int32_t Index[2] = {-1, -1};
  std::uint64_t Call = 0;

  static RowLines& Of(std::uint64_t call) {
    thread_local RowLines lines;
    if (lines.Call != call) {
      lines.Call = call;
      lines.Index[0] = lines.Index[1] = -1;
    }
    return lines;
  }
  // The line of source row `index`, `size` numbers, kept or formed by form(row, line) in the
  // slot that does not hold row `keep`.
  template <typename Form>
  const Number* Row(std::int32_t index, std::int32_t keep, std::size_t size, Form form) {
    for (int n = 0; n < 2; ++n)
      if (Index[n] == index) return Lines[n].data();
    const int slot = Index[0] == keep ? 1 : 0;
    Lines[slot].resize(size);
    form(SourceRows[std::size_t(index)], Lines[slot].data());
    Index[slot] = index;
    return Lines[slot].data();
  }
};

// The pixels with all their neighbours of a run of `count` pixels from pixel j of a source row
// (jn: the horizontal neighbour of j; vertRow: the row of the vertical neighbours, null when
// only the horizontal fraction is nonzero) when the samples are the values: 8-bit samples,
// `bytes` to a pixel, summed by the 8-bit RGB kernels sample by sample in the order of their
// routes (MixHorizontal, MixVertical, MixBoth); reference(n) recomputes pixel n of the run.
// Why their bytes are the reference's: docs/numerics.md, "Images of any layout".
template <typename Reference>
void MixSampleBytes(const ShiftFast& route, int terms, const std::uint8_t* ownRow,
                    const std::uint8_t* vertRow, std::size_t bytes, std::size_t j, std::size_t jn,
                    std::size_t count, std::uint8_t* out, Reference reference) {
  const std::uint8_t* own = ownRow + bytes * j;
  const std::uint8_t* h = ownRow + bytes * jn;
  const std::uint8_t* v = vertRow != nullptr ? vertRow + bytes * j : nullptr;
  const std::uint8_t* d = vertRow != nullptr ? vertRow + bytes * jn : nullptr;
  // Two terms: the neighbour's share first, then the own pixel's.
  const std::uint8_t* neighbour = v != nullptr ? v : h;
  const std::size_t length = bytes * count;
  const FastKernels& kernels = *route.Kernels;
  if (route.Exact) {
    if (terms == 2)
      kernels.Mix2Exact(neighbour, own, route.Whole, route.Shift, length, out);
    else
      kernels.Mix4Exact(own, h, v, d, route.Whole, route.Shift, length, out);
    CountRecomputed(std::int64_t(count), 0);
    return;
  }
  thread_local std::vector<std::uint8_t> flags;
  flags.resize(length);
  const std::size_t flagged =
      terms == 2
          ? kernels.Mix2(neighbour, own, route.Weights, length, route.Bound, out, flags.data())
          : kernels.Mix4(own, h, v, d, route.Weights, length, route.Bound, out, flags.data());
  std::int64_t recomputed = 0;
  if (flagged != 0 && RecomputeEnabled()) {
    std::size_t last = count;
    for (std::size_t k = 0; k < length; ++k) {
      if (flags[k] == 0 || k / bytes == last) continue;
      last = k / bytes;
      reference(last);
      ++recomputed;
    }
  }
  CountRecomputed(std::int64_t(count), recomputed);
}

// Any layout but 8-bit RGB on an opaque background. The reference route: every written pixel
// is the sum the 8-bit RGB routes form at its place (same terms, same order), over the values
// of `map`. The fast route (`fast`) forms the pixels with all their neighbours from rows of
// values in double precision and decides them by LayoutRounding, recomputing the flagged ones
// on the reference route; where the weights are binary fractions of few places it forms them
// in whole numbers straight from the samples (ExactLayoutShift), which needs no recomputing
// (docs/numerics.md, "Images of any layout").
void MixAnyLayout(const ShiftPlan& plan, const ValueMap& map, bool fast) {
  const Extended a = std::fabs(plan.FX), b = std::fabs(plan.FY);
  const std::size_t inBytes = map.Source.PixelBytes(), outBytes = map.Result.PixelBytes();
  // The weights as the 8-bit RGB routes form them.
  const Extended weightO = (1 - a) * (1 - b), weightH = a * (1 - b), weightV = (1 - a) * b,
                 weightD = a * b;
  const bool verticalFirst = plan.FX < 0 && plan.FY < 0;
  Extended bgH[4], bgV[4], bgCorner[4], bgEdgeColumn[4], bgEdgeRow[4];
  for (int k = 0; k < map.Sums; ++k) {
    bgH[k] = map.Background[k] * a;
    bgV[k] = map.Background[k] * b;
    bgCorner[k] = map.Background[k] * (1 - weightO);
    bgEdgeColumn[k] = map.Background[k] * (weightH + weightD);
    bgEdgeRow[k] = map.Background[k] * (weightV + weightD);
  }
  // The reference value of output pixel (r, c), own pixel row i.
  auto reference = [&](std::int32_t i, std::int32_t c, std::uint8_t* out) {
    const bool hasV = plan.FY != 0 && i != plan.EdgeRow;
    const std::uint8_t* ownRow = SourceRows[std::size_t(i)];
    const std::uint8_t* vertRow = hasV ? SourceRows[std::size_t(i + plan.NeighbourY)] : nullptr;
    const std::int32_t j = c - plan.TX, jn = j + plan.NeighbourX;
    const bool hasH = plan.FX != 0 && jn >= 0 && jn < plan.W;
    const std::uint8_t* own = ownRow + inBytes * std::size_t(j);
    const std::uint8_t* h = hasH ? ownRow + inBytes * std::size_t(jn) : nullptr;
    ValueSums sums;
    if (plan.FY == 0) {
      // Sh*a + S*(1 - a), and bg*a + S*(1 - a) in the edge column.
      if (hasH)
        sums.Add(map, h, a);
      else
        sums.AddTerms(map, bgH);
      sums.Add(map, own, 1 - a);
    } else if (plan.FX == 0) {
      // Sv*b + S*(1 - b), and bg*b + S*(1 - b) in the edge row.
      if (hasV)
        sums.Add(map, vertRow + inBytes * std::size_t(j), b);
      else
        sums.AddTerms(map, bgV);
      sums.Add(map, own, 1 - b);
    } else if (!hasV && !hasH) {
      sums.AddTerms(map, bgCorner);
      sums.Add(map, own, weightO);
    } else if (!hasV) {
      sums.AddTerms(map, bgEdgeRow);
      sums.Add(map, h, weightH);
      sums.Add(map, own, weightO);
    } else if (!hasH) {
      sums.AddTerms(map, bgEdgeColumn);
      sums.Add(map, vertRow + inBytes * std::size_t(j), weightV);
      sums.Add(map, own, weightO);
    } else {
      const std::uint8_t* vert = vertRow + inBytes * std::size_t(j);
      sums.Add(map, own, weightO);
      if (verticalFirst) {
        sums.Add(map, vert, weightV);
        sums.Add(map, h, weightH);
      } else {
        sums.Add(map, h, weightH);
        sums.Add(map, vert, weightV);
      }
      sums.Add(map, vertRow + inBytes * std::size_t(jn), weightD);
    }
    WriteSums(map, sums.S, 1, out);
  };

  // The fast route's weights: own, horizontal, vertical and diagonal neighbour (0 where the
  // fraction of that axis is 0), and its bounds. Per term: the weight's conversion, the
  // product and up to three additions in double; the product and up to three additions in
  // extended. Weights that are all whole numbers times 2^-places make the sums exact.
  const Extended weights[4] = {plan.FY == 0   ? 1 - a
                               : plan.FX == 0 ? 1 - b
                                              : weightO,
                               plan.FY == 0 ? a : weightH, plan.FX == 0 ? b : weightV, weightD};
  const int terms = plan.FX != 0 && plan.FY != 0 ? 4 : 2;
  SumBounds bounds;
  bounds.Fast = 1.01L * 5 * 0x1p-53L;
  bounds.Reference = 1.01L * 4 * 0x1p-64L;
  bounds.LargestQuotient = map.Max * 1.000001L;
  int places = 0;
  double w[4] = {0, 0, 0, 0};
  for (int n = 0; n < 4; ++n) {
    w[n] = double(weights[n]);
    const int p = places < 0 || weights[n] == 0 ? places : BinaryPlaces(weights[n], 16);
    places = p < 0 ? -1 : std::max(places, p);
  }
  const long double largestValue =
      map.Mode == AlphaMode::Opaque ? map.Max : static_cast<long double>(map.Max) * map.Max;
  bounds.Exact = places >= 0 && std::ldexp(largestValue, places) < 0x1p53L;
  bounds.Places = std::max(places, 0);
  bounds.LargestAlphaUnits = std::ldexp(static_cast<long double>(map.Max), bounds.Places);
  const LayoutRounding rounding(map, bounds);
  const std::size_t sumCount = std::size_t(map.Sums);
  // 8-bit samples summed as they are (grey on a grey background, say): each sample is summed
  // as the 8-bit RGB routes sum a channel byte, with the same weights in the same order, and
  // rounded the same way, so their byte kernels and bound apply sample by sample.
  const bool byteSamples =
      fast && map.Mode == AlphaMode::Opaque && map.Source == map.Result && map.Source.Bits == 8;
  const ShiftFast byteRoute = !byteSamples   ? ShiftFast{}
                              : terms == 4   ? ShiftFast{weightO, weightH, weightV, weightD}
                              : plan.FY == 0 ? ShiftFast{a, 1 - a}
                                             : ShiftFast{b, 1 - b};
  // Weights of few binary places: the sums in whole numbers, decided exactly.
  const ExactLayoutShift exact(map, a, b);
  const bool wholeNumbers = fast && !byteRoute.On() && exact.On();
  // The edge row over a background whose values are all 0 (transparent, or opaque black): the
  // background's share adds an exact 0 to each sum, so the edge row's sums are those of the
  // whole-number kernels with a row of pixels whose samples are 0 as the vertical neighbours'
  // where such a pixel's values are all 0 too (a source with alpha, or colour alone; not a
  // source without alpha kept with alpha, whose pixels take alpha M).
  bool zeroBackground = map.Source.HasAlpha() || map.Mode == AlphaMode::Opaque;
  for (int k = 0; k < map.Sums; ++k) zeroBackground = zeroBackground && map.Background[k] == 0;
  const bool zeroEdge = wholeNumbers && plan.FY != 0 && zeroBackground;
  const std::vector<std::uint8_t> zeroRow(zeroEdge ? inBytes * std::size_t(plan.W) : 0, 0);

  static std::atomic<std::uint64_t> calls{0};
  const std::uint64_t call = ++calls;
  ForWrittenRows(plan, [&](std::int32_t r, std::int32_t i) {
    std::uint8_t* out = TargetRows[std::size_t(r)] + outBytes * std::size_t(plan.FirstColumn);
    const bool hasV = plan.FY != 0 && i != plan.EdgeRow;
    if (!fast || (plan.FY != 0 && !hasV && !zeroEdge)) {
      for (std::int32_t c = plan.FirstColumn; c <= plan.LastColumn; ++c, out += outBytes)
        reference(i, c, out);
      return;
    }
    // The pixels with all their neighbours: all but the edge column's.
    std::int32_t first = plan.FirstColumn, last = plan.LastColumn;
    if (plan.FX != 0 && plan.NeighbourX < 0 && plan.TX >= 0) reference(i, first++, out);
    if (plan.FX != 0 && plan.NeighbourX > 0 && plan.TX <= 0) {
      reference(i, last, out + outBytes * std::size_t(last - plan.FirstColumn));
      --last;
    }
    if (first > last) return;
    const std::size_t j = std::size_t(first - plan.TX);
    const std::size_t jn = plan.FX != 0 ? std::size_t(std::int32_t(j) + plan.NeighbourX) : j;
    std::uint8_t* runOut = out + outBytes * std::size_t(first - plan.FirstColumn);
    const auto count = std::size_t(last - first + 1);
    if (byteRoute.On()) {
      const std::uint8_t* vertRow = hasV ? SourceRows[std::size_t(i + plan.NeighbourY)] : nullptr;
      MixSampleBytes(
          byteRoute, terms, SourceRows[std::size_t(i)], vertRow, inBytes, j, jn, count, runOut,
          [&](std::size_t n) { reference(i, first + std::int32_t(n), runOut + outBytes * n); });
      return;
    }
    if (wholeNumbers) {
      const std::uint8_t* ownRow = SourceRows[std::size_t(i)];
      const std::uint8_t* vertRow = hasV       ? SourceRows[std::size_t(i + plan.NeighbourY)]
                                    : zeroEdge ? zeroRow.data()
                                               : nullptr;
      const std::uint8_t* from[4] = {ownRow + inBytes * j, ownRow + inBytes * jn, nullptr, nullptr};
      if (vertRow != nullptr) {
        from[2] = vertRow + inBytes * j;
        from[3] = vertRow + inBytes * jn;
        if (terms == 2) from[1] = from[2];
      }
      exact.Row(from, count, runOut);
      CountRecomputed(std::int64_t(count), 0);
      return;
    }
    // The values of the own row and of the vertical neighbours' row (which a thread's next
    // output row takes as its own row, or the other way round).
    RowLines<double>& lines = RowLines<double>::Of(call);
    const std::size_t lineSize = std::size_t(plan.W) * sumCount;
    auto values = [&](const std::uint8_t* row, double* line) {
      ValuesLine(map, row, std::size_t(plan.W), line);
    };
    const double* ownValues = lines.Row(i, -1, lineSize, values);
    const double* vertValues = hasV ? lines.Row(i + plan.NeighbourY, i, lineSize, values) : nullptr;
    const double* own = ownValues + sumCount * j;
    const double* h = ownValues + sumCount * jn;
    const double* v = hasV ? vertValues + sumCount * j : nullptr;
    const double* d = hasV ? vertValues + sumCount * jn : nullptr;
    const double weights2[2] = {w[0], plan.FY == 0 ? w[1] : w[2]};
    const MixRun run =
        terms == 2
            ? MixRun{own, plan.FY == 0 ? h : v, nullptr, nullptr, weights2, count, outBytes, runOut}
            : MixRun{own, h, v, d, w, count, outBytes, runOut};
    thread_local std::vector<std::int32_t> flagged;
    flagged.clear();
    MixValues(run, terms, map.Sums, rounding, flagged);
    std::int64_t recomputed = 0;
    if (RecomputeEnabled())
      for (const std::int32_t n : flagged) {
        reference(i, first + n, runOut + outBytes * std::size_t(n));
        ++recomputed;
      }
    CountRecomputed(std::int64_t(count), recomputed);
  });
}

// Sets the pixels of columns left to right - 1 in rows top to bottom - 1 of `image` to the
// pixel's bytes at `pixel`.
void FillBlock(TBitmap& image, const std::uint8_t* pixel, std::int32_t left, std::int32_t top,
               std::int32_t right, std::int32_t bottom) {
  if (left >= right || top >= bottom) return;
  const std::size_t bytes = image.PixelBytes();
  const std::size_t rowBytes = bytes * std::size_t(right - left);
  std::uint8_t* first = image.ScanLine(top) + bytes * std::size_t(left);
  for (std::size_t x = 0; x < std::size_t(right - left); ++x)
    std::memcpy(first + bytes * x, pixel, bytes);
  for (std::int32_t y = top + 1; y < bottom; ++y)
    std::memcpy(image.ScanLine(y) + bytes * std::size_t(left), first, rowBytes);
}

void FillImage(TBitmap& image, const std::uint8_t* pixel) {
  FillBlock(image, pixel, 0, 0, image.Width(), image.Height());
}

// Sets every pixel outside the plan's written block to the background pixel: the block's own
// pixels are each written by the mixing.
void FillAroundWrittenBlock(TBitmap& image, const std::uint8_t* pixel, const ShiftPlan& plan) {
  const std::int32_t bottom = plan.LastRow + 1, right = plan.LastColumn + 1;
  FillBlock(image, pixel, 0, 0, plan.W, plan.FirstRow);
  FillBlock(image, pixel, 0, bottom, plan.W, plan.H);
  FillBlock(image, pixel, 0, plan.FirstRow, plan.FirstColumn, bottom);
  FillBlock(image, pixel, right, plan.FirstRow, plan.W, bottom);
}

void Shift(const TBitmap& source, TBitmap& target, Extended shiftX, Extended shiftY,
           const BackgroundColour& background, bool fast) {
  const std::uint8_t r = background.R, g = background.G, b = background.B;
  const ValueMap map = MakeValueMap(source.Layout(), background);
  const bool anyLayout = !map.PlainRgb8();
  ShiftPlan plan;
  plan.W = source.Width();
  plan.H = source.Height();

  if (&source == &target && anyLayout) {
    // The output is written over the background first, which would lose the pixels to read.
    TBitmap copy;
    copy.Assign(source);
    Shift(copy, target, shiftX, shiftY, background, fast);
    return;
  }
  if (!(target.Layout() == map.Result)) {
    target.DiscardPixels();
    target.SetLayout(map.Result);
  }
  // The output starts as background; what no source pixel reaches stays so. (Images of any
  // layout take it around the written block when mixing, below: the block is written whole.)
  target.SetSize(plan.W, plan.H);
  target.SetPixelFormat(TPixelFormat::pf24bit);
  target.Canvas().Brush.Color = MakeColor(r, g, b);
  if (!anyLayout) target.Canvas().FillClipRect();

  // A shift of the full width or height leaves nothing of the source in the frame. Written
  // as "not inside" so that a shift that is not a number also leaves the background.
  if (!(std::fabs(shiftX) < Extended(plan.W)) || !(std::fabs(shiftY) < Extended(plan.H))) {
    if (anyLayout) FillImage(target, map.BackgroundPixel);
    return;
  }

  // Below the size, so the whole parts fit 32 bits and the fractions are exact.
  plan.TX = static_cast<std::int32_t>(Trunc(shiftX));
  plan.TY = static_cast<std::int32_t>(Trunc(shiftY));
  plan.FX = shiftX - plan.TX;
  plan.FY = shiftY - plan.TY;

  if (plan.FX == 0 && plan.FY == 0) {
    if (anyLayout) FillImage(target, map.BackgroundPixel);
    if (anyLayout && !(map.Result == map.Source)) {
      // Whole pixels only move: converted once, then copied.
      TBitmap converted;
      ConvertPixels(source, converted, map);
      BitBltCopy(target.Canvas(), plan.TX, plan.TY, plan.W, plan.H, converted.Canvas(), 0, 0);
    } else {
      BitBltCopy(target.Canvas(), plan.TX, plan.TY, plan.W, plan.H, source.Canvas(), 0, 0);
    }
    return;
  }

  // From here on SourceRows holds the rows of `source` and TargetRows those of `target`.
  BindRowTables(source, target);

  plan.FirstRow = std::max(0, plan.TY);
  plan.LastRow = std::min(plan.H - 1, plan.H - 1 + plan.TY);
  plan.FirstColumn = std::max(0, plan.TX);
  plan.LastColumn = std::min(plan.W - 1, plan.W - 1 + plan.TX);
  plan.NeighbourX = plan.FX > 0 ? -1 : 1;
  plan.NeighbourY = plan.FY > 0 ? -1 : 1;
  plan.EdgeRow = plan.FY > 0 ? 0 : plan.H - 1;
  plan.Bg[0] = b;
  plan.Bg[1] = g;
  plan.Bg[2] = r;

  if (anyLayout) {
    FillAroundWrittenBlock(target, map.BackgroundPixel, plan);
    MixAnyLayout(plan, map, fast);
  } else if (plan.FY == 0)
    MixHorizontal(plan, fast);
  else if (plan.FX == 0)
    MixVertical(plan, fast);
  else
    MixBoth(plan, fast);
}

}  // namespace

void ShiftImage(const TBitmap& source, TBitmap& target, Extended shiftX, Extended shiftY,
                std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  Shift(source, target, shiftX, shiftY, BackgroundColour{r, g, b}, true);
}

void ShiftImageReference(const TBitmap& source, TBitmap& target, Extended shiftX, Extended shiftY,
                         std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  Shift(source, target, shiftX, shiftY, BackgroundColour{r, g, b}, false);
}

void ShiftImage(const TBitmap& source, TBitmap& target, Extended shiftX, Extended shiftY,
                const BackgroundColour& background) {
  Shift(source, target, shiftX, shiftY, background, true);
}

void ShiftImageReference(const TBitmap& source, TBitmap& target, Extended shiftX, Extended shiftY,
                         const BackgroundColour& background) {
  Shift(source, target, shiftX, shiftY, background, false);
}

}  // namespace TarnUtils
