// Polar angles and offsets, the rotation of a point and the frame of a rotated image, in
// the plane and with the angle convention stated in RotationGeometry.h.
#include "RotationGeometry.h"

#include <cmath>
#include <limits>

#include "Bitmap.h"
#include "NumericRules.h"
#include "TrigFunctions.h"

namespace TarnUtils {

Extended PolarAngle(Extended x, Extended y, Extended cx, Extended cy, Extended r) {
  if (r == 0) return 0;
  const Extended dx = x - cx;
  const Extended dy = y - cy;
  // |dx| <= r holds for every normal number; only distances in the subnormal range can round
  // the quotient past 1, and an arcsine of such a value would be undefined.
  Extended ratio = dx / r;
  if (ratio > 1) ratio = 1;
  if (ratio < -1) ratio = -1;
  const Extended alpha = (asinl(ratio) * 180) / Pi;
  if (dy >= 0) return 180 - alpha;
  if (dx >= 0) return alpha;
  return alpha + 360;
}

PlanePoint PolarOffset(Extended t, Extended r) {
  // The lower half turn is measured from up, the upper one from down, so that the argument
  // of sine and cosine stays below 180 degrees.
  const Extended halfTurns = t / 180;
  if (halfTurns >= 1 && halfTurns < 2) {  // Trunc(t / 180) = 1
    const Extended d = (Pi * (t - 180)) / 180;
    Extended sine, cosine;
    SineCosine(d, sine, cosine);
    return {-sine * r, cosine * r};
  }
  const Extended d = (Pi * t) / 180;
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
    SineCosine((a * Pi) / 180, turn.Sin, turn.Cos);
  }
  return turn;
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
