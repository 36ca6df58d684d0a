// Polar angles and offsets, the rotation of a point and the frame of a rotated image, in
// the plane and with the angle convention stated in RotationGeometry.h.
#include "RotationGeometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Bitmap.h"
#include "NumericRules.h"
#include "TrigFunctions.h"

namespace TarnUtils {

Extended PolarAngle(Extended x, Extended y, Extended cx, Extended cy, Extended r) {
  // Deliberate forms: the angle through the arcsine of dx / r, as written (see PolarOffset).
  if (r == 0) return 0;
  const Extended dx = x - cx;
  const Extended dy = y - cy;
  // |dx| <= r holds for every normal number; only distances in the subnormal range can round
  // the quotient past 1, and an arcsine of such a value would be undefined.
  Extended ratio = dx / r;
  if (ratio > 1) ratio = 1;
  if (ratio < -1) ratio = -1;
  const Extended alpha = RadiansToDegrees(asinl(ratio));
  if (dy >= 0) return 180 - alpha;
  if (dx >= 0) return alpha;
  return alpha + 360;
}

PlanePoint PolarOffset(Extended t, Extended r) {
  // Deliberate forms: keep the half-turn split and each product as written; an equivalent
  // rewrite changes the last bits of every footprint centre and with them output bytes.
  // The lower half turn is measured from up, the upper one from down, so that the argument
  // of sine and cosine stays below 180 degrees.
  const Extended halfTurns = t / 180;
  if (halfTurns >= 1 && halfTurns < 2) {  // Trunc(t / 180) = 1
    const Extended d = DegreesToRadians(t - 180);
    Extended sine, cosine;
    SineCosine(d, sine, cosine);
    return {-sine * r, cosine * r};
  }
  const Extended d = DegreesToRadians(t);
  Extended sine, cosine;
  SineCosine(d, sine, cosine);
  return {sine * r, -cosine * r};
}

Extended ReduceFullTurns(Extended angle) {
  const std::int64_t turns = Trunc(angle / 360);
  // The whole turns as a 64-bit product; as an extended product it is the same number
  // wherever the 64-bit one exists, and it cannot overflow.
  return angle - Extended(360) * Extended(turns);
}

Extended ReduceAngle(Extended angle) {
  if (!(angle >= 360)) return angle;
  Extended reduced = angle / 360 < Extended(std::numeric_limits<std::int64_t>::max() / 360)
                         ? ReduceFullTurns(angle)
                         : fmodl(angle, 360);
  // The quotient can round up to the next whole turn just below a multiple of 360.
  if (reduced < 0) reduced += 360;
  if (reduced >= 360) reduced -= 360;
  return reduced;
}

PlanePoint RotatePoint(Extended px, Extended py, Extended cx, Extended cy, Extended a) {
  const Extended dx = px - cx;
  const Extended dy = py - cy;
  const Extended r = sqrtl(dx * dx + dy * dy);
  Extended theta = PolarAngle(px, py, cx, cy, r) + a;
  if (theta >= 360) theta = ReduceFullTurns(theta);
  const PlanePoint offset = PolarOffset(theta, r);
  return {offset.X + cx, offset.Y + cy};
}

PointTurn MakePointTurn(Extended cx, Extended cy, Extended a, bool quarter) {
  PointTurn turn;
  turn.CentreX = cx;
  turn.CentreY = cy;
  if (quarter) {
    // The nearest multiple of 90 degrees, as a count of quarters 0 to 3.
    const std::int64_t quarters = ((Trunc(floorl(a / 90 + 0.5L)) % 4) + 4) % 4;
    constexpr Extended cosines[] = {1, 0, -1, 0}, sines[] = {0, 1, 0, -1};
    turn.Cos = cosines[quarters];
    turn.Sin = sines[quarters];
  } else {
    SineCosine(DegreesToRadians(a), turn.Sin, turn.Cos);
  }
  return turn;
}

Extended FootprintTilt(Extended back) {
  return back - Extended(90) * Extended(Trunc(back / 90));
}

// RotatePoint's error, with u = 2^-64 the unit roundoff of the extended format (every
// operation's result within a factor 1 + u of the exact one, the library's arcsine, sine and
// cosine within a few units in the last place):
// - The ratio dx / r of PolarAngle: dx, dx^2 + dy^2, its square root and the quotient carry
//   at most 4.5u of relative error, so the ratio is off by at most 5u.
// - Arcsine. For any p, q in [-1, 1], |asin p - asin q| <= (pi / sqrt 2) sqrt|p - q| (the
//   worst pair is q = 1, where asin 1 - asin(1 - h) = 2 asin sqrt(h / 2) <= pi sqrt(h / 2)),
//   so the angle is off by at most 2.25 sqrt(5u) < 6 sqrt u. Where the exact ratio is p with
//   1 - p^2 = (dy / r)^2 >= 20u, every ratio within 5u of it keeps 1 - p^2 above half that,
//   the derivative 1 / sqrt(1 - p^2) stays below sqrt 2 r / |dy|, and the angle is off by at
//   most 5u sqrt 2 r / |dy| < 8u r / |dy|; that holds when |dy| >= 4.5 sqrt u r.
// - Everything after the arcsine (degrees and back, adding the angle below 720, removing a
//   whole turn exactly, radians again, sine and cosine of an argument below pi) adds at most
//   30u of angle in radians; 72u is allowed.
// - The offset: the angle error times r, the sine or cosine's own error and two roundings
//   times r (7u r together, inside the 72u r above with room), and the additions of the
//   centre, 2u (|cx| + |cy| + 2 r).
Extended RotatePointError(Extended radius, Extended rowOffset, Extended centreSize) {
  constexpr Extended u = 0x1p-64L;
  constexpr Extended rootU = 0x1p-32L;
  Extended angle = 6 * rootU;
  if (rowOffset >= 4.5L * rootU * radius && rowOffset > 0)
    angle = std::min(angle, 8 * u * radius / rowOffset);
  return radius * (angle + 72 * u) + 2 * u * (centreSize + 2 * radius);
}

void RowSpanFinder::Span(std::int32_t row, std::int32_t left, std::int32_t right,
                         Extended allowance, std::int32_t& first, std::int32_t& last) const {
  const Extended margin = SourceMargin + allowance;
  const Extended cosBack = Turn.Cos, sinBack = Turn.Sin;
  const Extended centreX = Turn.CentreX, centreY = Turn.CentreY;
  const Extended dy = (Extended(row) + 0.5L) - centreY;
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
  clip(ax, bx, -margin, Width + margin);
  clip(ay, by, -margin, Height + margin);
  if (!(low <= high)) {
    first = last = left;
    return;
  }
  const Extended from = std::floor(low - 0.5L) - ColumnMargin;
  const Extended to = std::ceil(high - 0.5L) + (ColumnMargin + 1);
  first = from <= left ? left : from >= right ? right : std::int32_t(from);
  last = to >= right ? right : to <= first ? first : std::int32_t(to);
}

namespace {

// Edges beyond this are held there: far outside any image, and still safe to subtract.
constexpr Extended EdgeLimit = 4611686018427387904.0L;  // 2^62

// Largest integer not above v, or the integer just above v when v lies within the tolerance
// below it.
std::int64_t LowEdge(Extended v) {
  if (v <= -EdgeLimit) return -std::int64_t(EdgeLimit);
  if (v >= EdgeLimit) return std::int64_t(EdgeLimit);
  const Extended below = floorl(v);
  if (below + 1 - v <= RoundingTolerance) return std::int64_t(below) + 1;
  return std::int64_t(below);
}

// Smallest integer not below v, or the integer just below v when v lies within the
// tolerance above it.
std::int64_t HighEdge(Extended v) {
  if (v <= -EdgeLimit) return -std::int64_t(EdgeLimit);
  if (v >= EdgeLimit) return std::int64_t(EdgeLimit);
  const Extended above = ceill(v);
  if (v - (above - 1) <= RoundingTolerance) return std::int64_t(above) - 1;
  return std::int64_t(above);
}

}  // namespace

FrameEdges RotatedFrameEdges(std::int32_t width, std::int32_t height, Extended cx, Extended cy,
                             Extended a) {
  if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(a))
    throw ImageError("The rotation angle and centre must be finite numbers");
  const Extended w = width;
  const Extended h = height;
  const PlanePoint c1 = RotatePoint(0, 0, cx, cy, a);
  const PlanePoint c2 = RotatePoint(w, 0, cx, cy, a);
  const PlanePoint c3 = RotatePoint(w, h, cx, cy, a);
  const PlanePoint c4 = RotatePoint(0, h, cx, cy, a);
  // Below 90 degrees the turned top-left corner is topmost, the top-right rightmost, the
  // bottom-right lowest and the bottom-left leftmost; each further quarter passes every
  // role on to the corner before it in the order C1, C2, C3, C4.
  const std::int64_t quarter = ((Trunc(a / 90) % 4) + 4) % 4;
  Extended top, left, right, bottom;
  switch (quarter) {
    case 0:
      top = c1.Y, left = c4.X, right = c2.X, bottom = c3.Y;
      break;
    case 1:
      top = c4.Y, left = c3.X, right = c1.X, bottom = c2.Y;
      break;
    case 2:
      top = c3.Y, left = c2.X, right = c4.X, bottom = c1.Y;
      break;
    default:
      top = c2.Y, left = c1.X, right = c3.X, bottom = c4.Y;
      break;
  }
  return FrameEdges{LowEdge(left), LowEdge(top), HighEdge(right), HighEdge(bottom)};
}

OutputFrame FrameFromEdges(const FrameEdges& edges) {
  constexpr std::int64_t low = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t high = std::numeric_limits<std::int32_t>::max();
  for (const std::int64_t edge : {edges.Left, edges.Top, edges.Right, edges.Bottom})
    if (edge < low || edge > high)
      throw ImageError("The centre of rotation is too far from the image");
  // A frame whose size does not fit 32 bits is refused with the usual size message.
  if (edges.Right - edges.Left > high || edges.Bottom - edges.Top > high)
    CheckImageSize(edges.Right - edges.Left, edges.Bottom - edges.Top);
  return OutputFrame{std::int32_t(edges.Left), std::int32_t(edges.Top),
                     std::int32_t(edges.Right - edges.Left),
                     std::int32_t(edges.Bottom - edges.Top)};
}

OutputFrame RotatedFrame(std::int32_t width, std::int32_t height, Extended cx, Extended cy,
                         Extended a) {
  return FrameFromEdges(RotatedFrameEdges(width, height, cx, cy, a));
}

}  // namespace TarnUtils
