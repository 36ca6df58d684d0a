// The coverage kernel in extended precision: the per-image trigonometry, the outside test and
// the offset, around the corner placement, arrangement choice and closed-form areas of
// CoverageFormulas.h.
#include "PixelCoverage.h"

#include <algorithm>
#include <cmath>

#include "CoverageFormulas.h"
#include "NumericRules.h"
#include "RotationGeometry.h"
#include "TrigFunctions.h"

namespace TarnUtils {

FootprintTrig MakeFootprintTrig(Extended t, std::int32_t sourceWidth, std::int32_t sourceHeight) {
  // A footprint tilted by less than a few units in the last place of its corner coordinates
  // is taken as axis-aligned. Its corners then lie so close together across the tilt that
  // rounding them one by one can give an arrangement no tilted square has (one corner pushed
  // onto the next grid line), and the formulas would put the whole weight into the
  // neighbouring cell. The coordinates stay below the larger source side plus 12 (the shift
  // of 10 and the footprint's reach); 16 units in their last place is the margin, and the
  // areas change by about as little.
  const Extended reach = Extended(std::max(sourceWidth, sourceHeight)) + 12;
  const Extended snap = RadiansToDegrees(16 * reach * 0x1p-63L);
  if (t < snap || t > 90 - snap) t = 0;
  FootprintTrig trig;
  // Deliberate forms (cos t as sin(90 - t), and so on): keep each exactly as written, since
  // another form of the same value changes its last bits and with them output bytes.
  const Extended rootHalf = sqrtl(0.5L);
  trig.HalfDiagX = rootHalf * sinl(DegreesToRadians(t + 45));
  trig.HalfDiagY = -rootHalf * cosl(DegreesToRadians(t + 45));
  trig.CotHalf = tanl(DegreesToRadians(90 - t)) / 2;
  trig.TanHalf = tanl(DegreesToRadians(t)) / 2;
  trig.CosT = sinl(DegreesToRadians(90 - t));
  trig.SinT = cosl(DegreesToRadians(90 - t));
  trig.TwoCos = 2 * cosl(DegreesToRadians(t));
  trig.TwoSin = 2 * trig.SinT;
  trig.SinCosHalf = cosl(DegreesToRadians(t)) * sinl(DegreesToRadians(t)) / 2;
  trig.TwoSinCos = trig.CosT * trig.TwoSin;
  trig.SourceWidth = sourceWidth;
  trig.SourceHeight = sourceHeight;
  trig.AxisAligned = t == 0;
  if (trig.AxisAligned) {
    // The trigonometry leaves the y component an ulp short of -0.5; exact halves make the
    // corners of every axis-aligned footprint pair up in rows and columns, so that it always
    // falls into the one arrangement whose formulas avoid the near-zero sine.
    trig.HalfDiagX = 0.5L;
    trig.HalfDiagY = -0.5L;
  }
  return trig;
}

namespace {

using namespace CoverageFormulas;

// The kernel after the footprint centre is known; `arrangement` receives the case (0 when
// the footprint cannot touch the source).
inline CoverageList Coverage(Extended xc, Extended yc, const FootprintTrig& trig,
                             int& arrangement) {
  CoverageList list;
  // The footprint reaches at most sqrt(0.5) from its centre.
  if (!(xc > -1 && yc > -1 && xc < Extended(trig.SourceWidth) + 1 &&
        yc < Extended(trig.SourceHeight) + 1)) {
    list[0].Weight = OutsideMarker;
    arrangement = 0;
    return list;
  }
  // Near the top and left edges every coordinate is moved right and down by 10 cells, so
  // that the corners (never more than sqrt(0.5) past -1) stay positive.
  const std::int32_t off = xc >= 3 && yc >= 3 ? 0 : 10;
  Corners<Extended> k = PlaceCorners(xc, yc, trig, Extended(off));
  if (trig.AxisAligned) SquareUpAxisAligned(k);
  arrangement = ChooseArrangement(k);
  const Areas<Extended, FootprintTrig> areas(k, trig);
  Writer<Extended, CoverageList> writer(list, k);
  WriteArrangement(arrangement, areas, writer, [](Extended k) { return k > 0; });
  if (off != 0) {
    for (CoverageEntry& entry : list) {
      entry.Row -= off;
      entry.Col -= off;
    }
  }
  return list;
}

}  // namespace

CoverageList FootprintCoverage(Extended xc, Extended yc, const FootprintTrig& trig) {
  int arrangement;
  return Coverage(xc, yc, trig, arrangement);
}

int FootprintArrangement(Extended xc, Extended yc, const FootprintTrig& trig) {
  int arrangement;
  Coverage(xc, yc, trig, arrangement);
  return arrangement;
}

CoverageList PixelCoverage(std::int32_t x, std::int32_t y, Extended centreX, Extended centreY,
                           Extended angle, const FootprintTrig& trig) {
  const PlanePoint centre =
      RotatePoint(Extended(x) + 0.5L, Extended(y) + 0.5L, centreX, centreY, angle);
  return FootprintCoverage(centre.X, centre.Y, trig);
}

}  // namespace TarnUtils
