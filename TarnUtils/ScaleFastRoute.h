// What the two routes of scaling share, private to ScaleImage.cpp (the plan and the
// reference route) and ScaleFastRoute.cpp (the fast route): the plan with its split coverage
// lists, and the reference value of one output pixel.
#pragma once

#include <cstdint>
#include <vector>

#include "Extended.h"
#include "ScaleImage.h"

namespace TarnUtils {

// True when every cell of the list lies inside [0, limit).
inline bool InsideSource(const SpanList& cells, std::int32_t limit) {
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

inline SplitSpan Split(const SpanList& list) {
  SplitSpan split{list.data(), std::int32_t(list.size()), 0, 0};
  if (split.count > 0 && list.front().Weight != 1) split.lead = 1;
  if (split.count > split.lead && list.back().Weight != 1) split.trail = 1;
  return split;
}

// Channel values as doubles (exact for bytes): loading one onto the x87 stack is a plain
// memory load, cheaper than converting the integer.
struct ByteValues {
  double value[256] = {};
  constexpr ByteValues() {
    for (int i = 0; i < 256; ++i) value[i] = i;
  }
};
inline constexpr ByteValues byteValues;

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

// The reference value of output pixel x of a row whose list is `rows` (rowInside: every
// cell inside the source): its three bytes, blue, green, red, at out.
void ReferencePixel(const ScalePlan& plan, const SplitSpan& rows, bool rowInside, std::int32_t x,
                    std::uint8_t* out);
// The same for an image of any layout, summed through `map` (PixelValues.h).
struct ValueMap;
void ReferencePixel(const ScalePlan& plan, const ValueMap& map, const SplitSpan& rows,
                    bool rowInside, std::int32_t x, std::uint8_t* out);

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
inline constexpr int MaxWeightPlaces = 20;

AxisWeights AnalyseAxis(const std::vector<SpanList>& spans);

// True when every list of an exact axis is the first list moved by its index times its length
// (same count, same whole weights), as for whole-number reductions.
bool RegularAxis(const AxisWeights& axis);

// An axis whose lists all have one or two cells (enlarging) taken as pairs: two weights per
// list, as doubles and as the reference route holds them (0 for a missing second cell), and
// the second cell (the first when missing). Empty for other axes.
struct PairWeights {
  std::vector<double> Weights;
  std::vector<Extended> ExtendedWeights;
  std::vector<std::int32_t> Second;
};
PairWeights MakePairWeights(const AxisWeights& axis);

// Scales by the fast route (ScaleFastRoute.cpp) into the bound row tables: every output
// byte the reference route's. The plan has at least one output pixel.
void ScaleByFastRoute(const ScalePlan& plan);
// The same for an image of any layout (LayoutFastRoute.cpp).
void ScaleAnyLayoutByFastRoute(const ScalePlan& plan, const ValueMap& map);

}  // namespace TarnUtils
