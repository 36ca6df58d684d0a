// Exact coverage of one output pixel of a rotation over the source grid.
//
// An output pixel's unit square, turned back into the source plane (see
// RotationGeometry.h), is its footprint: a unit square tilted by the back angle, of which
// only the remainder t modulo 90 degrees matters. PixelCoverage reports the source cells
// the footprint overlaps, at most nine, each with the exact area of the overlap, from
// closed-form formulas chosen by the arrangement of the footprint's corners in the grid.
#pragma once

#include <array>
#include <cstdint>

#include "Extended.h"
#include "RotationGeometry.h"

namespace TarnUtils {

// Everything about the tilt t (0 <= t < 90 degrees) that the per-pixel formulas need,
// prepared once per image.
struct FootprintTrig {
  Extended HalfDiagX = 0;   // centre-to-corner vector of the footprint: x ...
  Extended HalfDiagY = 0;   // ... and y
  Extended CotHalf = 0;     // cot t / 2
  Extended TanHalf = 0;     // tan t / 2
  Extended CosT = 0;        // cos t
  Extended SinT = 0;        // sin t
  Extended TwoCos = 0;      // 2 cos t
  Extended TwoSin = 0;      // 2 sin t
  Extended SinCosHalf = 0;  // sin t cos t / 2
  Extended TwoSinCos = 0;   // 2 sin t cos t
  std::int32_t SourceWidth = 0;
  std::int32_t SourceHeight = 0;
  // t = 0: the footprint is axis-aligned and always a unit square on the grid's axes.
  bool AxisAligned = false;
};

// The record for tilt t (degrees, 0 <= t < 90) and a source of width x height pixels. A tilt
// within a few units in the last place of the corner coordinates of 0 or 90 degrees is
// taken as 0, and at 0 the corner vector is exactly (0.5, -0.5).
FootprintTrig MakeFootprintTrig(Extended t, std::int32_t sourceWidth, std::int32_t sourceHeight);

// One reported source cell. Row and Col may lie outside the source image.
struct CoverageEntry {
  Extended Weight = 0;  // area of the footprint inside the cell
  std::int32_t Row = 0;
  std::int32_t Col = 0;
};

// Nine slots. Either the outside marker (slot 0 has Weight -1, nothing else means anything)
// or the coverage: each slot holds a reported cell or is empty (Weight 0). Which slot a cell
// lands in is fixed by the arrangement of the footprint; the reported weights add up to 1.
using CoverageList = std::array<CoverageEntry, 9>;

inline constexpr Extended OutsideMarker = -1;

inline bool IsOutside(const CoverageList& list) {
  return list[0].Weight == OutsideMarker;
}

// Checking aid, not used by the rotation: coverage of output pixel (X, Y) (plane coordinates
// of its top-left corner) when its centre is turned clockwise by angle degrees about
// (centreX, centreY) into the source through RotatePoint, with the FootprintTrig of that
// angle's tilt and the source's size.
CoverageList PixelCoverage(std::int32_t x, std::int32_t y, Extended centreX, Extended centreY,
                           Extended angle, const FootprintTrig& trig);

// The same for a footprint whose centre (xc, yc) in the source plane is already known.
CoverageList FootprintCoverage(Extended xc, Extended yc, const FootprintTrig& trig);

// The turn that carries output pixels back into the source for a whole image: clockwise by
// the back angle about the centre of rotation, with the back angle's sine and cosine taken
// once. When the footprints are axis-aligned they are exactly 0 and +-1, so that output
// pixels land on the grid wherever the turned grid meets it.
inline PointTurn BackTurn(Extended back, Extended centreX, Extended centreY,
                          const FootprintTrig& trig) {
  return MakePointTurn(centreX, centreY, back, trig.AxisAligned);
}

// Checking aid, not used by the rotation: the footprint centre of output pixel (x, y) by the
// turn's once-per-image sine and cosine, which the rotation uses for axis-aligned footprints
// (exact there) and for the line of each row; elsewhere RotatePoint's centre up to rounding in
// the last bits.
inline PlanePoint FootprintCentre(const PointTurn& turn, std::int32_t x, std::int32_t y) {
  return TurnPoint(turn, Extended(x) + 0.5L, Extended(y) + 0.5L);
}

// Which of the 23 corner arrangements the footprint centred at (xc, yc) falls into, 1 to 23,
// or 0 when it cannot touch the source: for checking the kernel, not used by rotation.
int FootprintArrangement(Extended xc, Extended yc, const FootprintTrig& trig);

}  // namespace TarnUtils
