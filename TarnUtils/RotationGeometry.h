// Plane geometry of a rotation: polar angles, polar offsets, turning a point and the
// integer frame that holds a rotated image.
//
// The plane: coordinates in pixels of the image being rotated, origin at its top-left
// corner, x to the right, y downward. Source pixel (column i, row j) covers the square
// [i, i+1] x [j, j+1]; a W x H image occupies [0, W] x [0, H].
//
// Angles: degrees, clockwise as seen on screen, measured from straight up (-y). A point at
// angle phi and distance r from a centre (cx, cy) lies at (cx + r sin phi, cy - r cos phi):
// 0 is up, 90 right, 180 down, 270 left. Turning by a clockwise angle a keeps the distance
// and adds a to the angle.
#pragma once

#include <cstdint>

#include "Extended.h"

namespace TarnUtils {

struct PlanePoint {
  Extended X = 0;
  Extended Y = 0;
};

// The integer rectangle of the plane an output image covers: its pixel (column c, row r)
// is the unit square with top-left corner (Left + c, Top + r).
struct OutputFrame {
  std::int32_t Left = 0;
  std::int32_t Top = 0;
  std::int32_t Width = 0;
  std::int32_t Height = 0;
};

// The same rectangle by its four edges, wide enough that no geometry overflows it; what
// the frame is checked against before an image of its size is made.
struct FrameEdges {
  std::int64_t Left = 0;
  std::int64_t Top = 0;
  std::int64_t Right = 0;
  std::int64_t Bottom = 0;
};

// Angle of (x, y) about (cx, cy) in degrees, 0 up to 360; r is the distance between the
// two points, computed by the caller. The centre itself (r = 0) has angle 0.
Extended PolarAngle(Extended x, Extended y, Extended cx, Extended cy, Extended r);

// The offset (r sin t, -r cos t) of the point at angle t (0 <= t < 360) and distance r.
PlanePoint PolarOffset(Extended t, Extended r);

// angle - 360 x Trunc(angle / 360): whole turns removed from a non-negative angle.
Extended ReduceFullTurns(Extended angle);

// Reduces an angle of 360 or more into [0, 360): ReduceFullTurns while the whole turns fit
// a 64-bit product, an exact remainder beyond. Smaller angles come back as they are.
Extended ReduceAngle(Extended angle);

// (px, py) turned clockwise by a degrees (a >= 0) about (cx, cy).
PlanePoint RotatePoint(Extended px, Extended py, Extended cx, Extended cy, Extended a);

// A clockwise turn by one angle about one centre, for turning many points: the angle's sine
// and cosine are computed once instead of going through the polar angle and offset of each
// point. It gives RotatePoint's points up to rounding in the last bits.
struct PointTurn {
  Extended CentreX = 0;
  Extended CentreY = 0;
  Extended Cos = 1;
  Extended Sin = 0;
};

// The turn by a degrees about (cx, cy). With `quarter` set the angle is taken as the nearest
// multiple of 90 degrees and its sine and cosine are exactly 0 and +-1, so that a quarter turn
// about a half-integer centre maps pixel centres exactly onto pixel centres.
PointTurn MakePointTurn(Extended cx, Extended cy, Extended a, bool quarter);

// The part of a turned point that depends only on its y: (cx - dy sin, cy + dy cos) with
// dy = py - cy. Every point of one row shares it.
inline PlanePoint TurnRowStart(const PointTurn& turn, Extended py) {
  const Extended dy = py - turn.CentreY;
  return {turn.CentreX - dy * turn.Sin, turn.CentreY + dy * turn.Cos};
}

// The point (px, py) turned, given TurnRowStart of its py: (dx, dy) becomes
// (dx cos - dy sin, dy cos + dx sin) about the centre (y down, angles clockwise from up).
inline PlanePoint TurnInRow(const PointTurn& turn, const PlanePoint& rowStart, Extended px) {
  const Extended dx = px - turn.CentreX;
  return {rowStart.X + dx * turn.Cos, rowStart.Y + dx * turn.Sin};
}

inline PlanePoint TurnPoint(const PointTurn& turn, Extended px, Extended py) {
  return TurnInRow(turn, TurnRowStart(turn, py), px);
}

// The tilt of every footprint of a rotation whose back angle (the clockwise turn from output
// to source) is `back`: back - 90 x Trunc(back / 90), in [0, 90) for 0 <= back < 360.
Extended FootprintTilt(Extended back);

// A bound on the distance between RotatePoint(px, py, cx, cy, a) and the exact turn of
// (px, py) by the same angle, for 0 <= a < 360, every point with distance at most `radius`
// from the centre and |py - cy| at least `rowOffset`; `centreSize` is at least |cx| + |cy|.
// The polar route loses accuracy close to the horizontal through the centre, where the
// arcsine of a ratio near +-1 turns its rounding into a much larger angle; the bound grows
// there. The argument is beside the definition.
Extended RotatePointError(Extended radius, Extended rowOffset, Extended centreSize);

// The output columns of one row of a rotation whose footprints may touch the source. The
// back-turned centres of a row's pixels lie on a straight line (TurnRowStart, TurnInRow); the
// span where that line runs within the source rectangle grown by SourceMargin plus the
// caller's allowance, widened by ColumnMargin pixels on each side, holds every pixel for which
// the kernel would not give the outside marker: the kernel's own test allows 1 pixel, and
// centres found another way lie within the allowance of the line.
struct RowSpanFinder {
  // The grown source rectangle: the kernel's 1 plus room for the line's own rounding.
  static constexpr Extended SourceMargin = 1.5L;
  // Whole pixels added at each end of the span, for the rounding of its ends.
  static constexpr std::int32_t ColumnMargin = 2;

  PointTurn Turn;
  Extended Width = 0;
  Extended Height = 0;

  // [first, last) within [left, right), possibly empty, for the output row whose pixel
  // centres have y = row + 0.5; `allowance` is added to SourceMargin.
  void Span(std::int32_t row, std::int32_t left, std::int32_t right, Extended allowance,
            std::int32_t& first, std::int32_t& last) const;
};

// Edges of the smallest integer rectangle that holds a W x H image turned clockwise by a
// (0 < a < 360) about (cx, cy), with an allowance of RoundingTolerance for corners that land
// on grid lines. Throws ImageError when the angle or the centre is not a finite number.
// Edges beyond +-2^62 are held at that bound; the caller's size check refuses them.
FrameEdges RotatedFrameEdges(std::int32_t width, std::int32_t height, Extended cx, Extended cy,
                             Extended a);

// The frame of RotatedFrameEdges in 32-bit plane coordinates. Throws ImageError when it
// does not fit them (a centre far outside the image).
OutputFrame FrameFromEdges(const FrameEdges& edges);

// RotatedFrameEdges narrowed by FrameFromEdges.
OutputFrame RotatedFrame(std::int32_t width, std::int32_t height, Extended cx, Extended cy,
                         Extended a);

}  // namespace TarnUtils
