// The coverage kernel: corners of the footprint in the grid, the choice among the 23
// arrangements, and the closed-form areas of each arrangement.
//
// Corner names, for 0 <= t < 90: R rightmost, B lowest, L leftmost, T highest. The footprint
// is the unit square turned clockwise by t, so its edges T-R and L-B fall at the angle t
// below the horizontal and its edges L-T and B-R stand at 90 - t. A cell written with two
// corner letters lies in the first corner's row and the second corner's column: TL is the
// cell in T's row and L's column.
#include "PixelCoverage.h"

#include <algorithm>
#include <cmath>

#include "FastTrunc.h"
#include "RotationGeometry.h"

namespace TarnUtils {

namespace {

Extended Radians(Extended degrees) {
  return (degrees * Pi) / 180;
}

}  // namespace

FootprintTrig MakeFootprintTrig(Extended t, std::int32_t sourceWidth, std::int32_t sourceHeight) {
  // A footprint tilted by less than a few units in the last place of its corner coordinates
  // is taken as axis-aligned. Its corners then lie so close together across the tilt that
  // rounding them one by one can give an arrangement no tilted square has (one corner pushed
  // onto the next grid line), and the formulas would put the whole weight into the
  // neighbouring cell. The coordinates stay below the larger source side plus 12 (the shift
  // of 10 and the footprint's reach); 16 units in their last place is the margin, and the
  // areas change by about as little.
  const Extended reach = Extended(std::max(sourceWidth, sourceHeight)) + 12;
  const Extended snap = ((16 * reach * 0x1p-63L) * 180) / Pi;
  if (t < snap || t > 90 - snap) t = 0;
  FootprintTrig trig;
  const Extended rootHalf = sqrtl(0.5L);
  trig.HalfDiagX = rootHalf * sinl(Radians(t + 45));
  trig.HalfDiagY = -rootHalf * cosl(Radians(t + 45));
  trig.CotHalf = tanl(Radians(90 - t)) / 2;
  trig.TanHalf = tanl(Radians(t)) / 2;
  trig.CosT = sinl(Radians(90 - t));
  trig.SinT = cosl(Radians(90 - t));
  trig.TwoCos = 2 * cosl(Radians(t));
  trig.TwoSin = 2 * trig.SinT;
  trig.SinCosHalf = cosl(Radians(t)) * sinl(Radians(t)) / 2;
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

// Cell and position inside the cell of the footprint's four corners. The coordinates are
// shifted so that they are positive: truncation is then rounding down.
struct Corners {
  std::int32_t cT, rT, cR, rR, cB, rB, cL, rL;
  Extended fxT, fyT, fxR, fyR, fxB, fyB, fxL, fyL;  // fractional parts
};

inline void Place(Extended coordinate, std::int32_t& cell, Extended& fraction) {
  cell = FloorToInt32(coordinate);  // the truncation of a positive value
  fraction = coordinate - Extended(cell);
}

inline Corners PlaceCorners(Extended xc, Extended yc, const FootprintTrig& trig, Extended off) {
  Corners k;
  Place((xc + trig.HalfDiagX) + off, k.cR, k.fxR);
  Place((yc + trig.HalfDiagY) + off, k.rR, k.fyR);
  Place((xc - trig.HalfDiagY) + off, k.cB, k.fxB);
  Place((yc + trig.HalfDiagX) + off, k.rB, k.fyB);
  Place((xc - trig.HalfDiagX) + off, k.cL, k.fxL);
  Place((yc - trig.HalfDiagY) + off, k.rL, k.fyL);
  Place((xc + trig.HalfDiagY) + off, k.cT, k.fxT);
  Place((yc - trig.HalfDiagX) + off, k.rT, k.fyT);
  return k;
}

// An axis-aligned footprint is one unit square: T is its top-left corner, R, B and L lie
// exactly one cell to the right, below, or both, at the same positions inside their cells.
// Rounding each corner on its own can contradict that when an edge lies within an ulp of a
// grid line (opposite corners two cells apart, or in the same cell); then the square is
// rebuilt from T.
inline void SquareUpAxisAligned(Corners& k) {
  if (k.rB - k.rT == 1 && k.cR - k.cT == 1) return;
  k.rR = k.rT;
  k.rB = k.rL = k.rT + 1;
  k.cL = k.cT;
  k.cR = k.cB = k.cT + 1;
  k.fyR = k.fyB = k.fyL = k.fyT;
  k.fxR = k.fxB = k.fxL = k.fxT;
}

inline int ChooseArrangement(const Corners& k) {
  if (k.rL == k.rB) {
    if (k.rT == k.rR) {
      if (k.cT == k.cL) return k.cR == k.cB ? 1 : 2;
      return k.cR == k.cB ? 3 : 4;
    }
    if (k.cT == k.cB) {
      if (k.cT == k.cR) return 5;
      return k.cL == k.cB ? 6 : 7;
    }
    return k.cT == k.cL ? 8 : 9;
  }
  if (k.rL == k.rT) {
    if (k.cL == k.cB) {
      if (k.cT == k.cR) return k.rB == k.rR ? 10 : 11;
      return k.rB == k.rR ? 12 : 13;
    }
    if (k.cB == k.cR) {
      if (k.cT == k.cL) return 14;
      return k.rL == k.rR ? 15 : 16;
    }
    return k.rL == k.rR ? 17 : 18;
  }
  if (k.cT == k.cB) {
    if (k.cT == k.cL) return 19;
    return k.cT == k.cR ? 20 : 21;
  }
  return k.cT == k.cL ? 22 : 23;
}

// The closed-form areas. Every primitive is evaluated in the form and order written here;
// the order of the subtractions decides the last bits of the weights.
class Areas {
 public:
  Areas(const Corners& k, const FootprintTrig& trig)
      : k_(k),
        g_(trig),
        gL(1 - k.fxL),
        gR(k.fxR),
        gT(1 - k.fyT),
        gB(k.fyB),
        s(trig.SinT),
        c(trig.CosT) {}

  // Corner triangles beyond the first grid line from each corner.
  Extended DL() const { return gL * gL / g_.TwoSinCos; }
  Extended DR() const { return gR * gR / g_.TwoSinCos; }
  Extended DT() const { return gT * gT / g_.TwoSinCos; }
  Extended DB() const { return gB * gB / g_.TwoSinCos; }

  // Scaled distances of the grid points next to the corners from the footprint's edges:
  // positive when the footprint pokes into the diagonal cell.
  Extended kTL() const { return gL / s + gT / c - 1; }
  Extended kTR() const { return gR / c + gT / s - 1; }
  Extended kBL() const { return gL / c + gB / s - 1; }
  Extended kBR() const { return gR / s + gB / c - 1; }
  Extended q(Extended kXY) const { return kXY * kXY * g_.SinCosHalf; }

  // Strips on either side of one grid line crossing the footprint.
  Extended VS() const { return (gL - gR) / g_.TwoSin + 0.5L; }
  Extended VC() const { return (gL - gR) / g_.TwoCos + 0.5L; }
  Extended VCr() const { return (gR - gL) / g_.TwoCos + 0.5L; }
  Extended HS() const { return (gT - gB) / g_.TwoSin + 0.5L; }
  Extended HC() const { return (gT - gB) / g_.TwoCos + 0.5L; }

  // The corner-cell quadrilaterals of the two arrangements that straddle one vertical and
  // one horizontal line.
  Extended QTt() const {
    const Extended u = 1 - k_.fxT;
    return u * gT + (gT * gT - u * u) * g_.TanHalf;
  }
  Extended QLt() const {
    const Extended v = k_.fyL;
    return gL * v + (gL * gL - v * v) * g_.TanHalf;
  }
  Extended QRc() const {
    const Extended v = k_.fyR;
    return gR * v + (gR * gR - v * v) * g_.CotHalf;
  }
  Extended QTc() const {
    const Extended u = k_.fxT;
    return u * gT + (gT * gT - u * u) * g_.CotHalf;
  }

 private:
  const Corners& k_;
  const FootprintTrig& g_;

 public:
  const Extended gL, gR, gT, gB;

 private:
  const Extended s, c;
};

// Writes the coverage of the arrangement into the list; cells are written as their two
// corner letters, row first.
class Writer {
 public:
  Writer(CoverageList& list, const Corners& k) : list_(list), k_(k) {}

  void TT(int slot, Extended w) { Put(slot, k_.rT, k_.cT, w); }
  void RR(int slot, Extended w) { Put(slot, k_.rR, k_.cR, w); }
  void BB(int slot, Extended w) { Put(slot, k_.rB, k_.cB, w); }
  void LL(int slot, Extended w) { Put(slot, k_.rL, k_.cL, w); }
  void TL(int slot, Extended w) { Put(slot, k_.rT, k_.cL, w); }
  void TR(int slot, Extended w) { Put(slot, k_.rT, k_.cR, w); }
  void BL(int slot, Extended w) { Put(slot, k_.rB, k_.cL, w); }
  void BR(int slot, Extended w) { Put(slot, k_.rB, k_.cR, w); }
  void LT(int slot, Extended w) { Put(slot, k_.rL, k_.cT, w); }
  void RT(int slot, Extended w) { Put(slot, k_.rR, k_.cT, w); }
  void RB(int slot, Extended w) { Put(slot, k_.rR, k_.cB, w); }
  void LB(int slot, Extended w) { Put(slot, k_.rL, k_.cB, w); }
  void BT(int slot, Extended w) { Put(slot, k_.rB, k_.cT, w); }

 private:
  void Put(int slot, std::int32_t row, std::int32_t col, Extended weight) {
    CoverageEntry& entry = list_[std::size_t(slot)];
    entry.Weight = weight;
    entry.Row = row;
    entry.Col = col;
  }
  CoverageList& list_;
  const Corners& k_;
};

// The cells and areas of one arrangement.
inline void WriteArrangement(int arrangement, const Areas& a, Writer& w) {
  // A diagonal triangle whose grid point may lie outside the footprint: reported only when
  // it pokes into its cell, and 0 in the other formulas otherwise.
  const auto optional = [&a](Extended kXY) -> Extended { return kXY > 0 ? a.q(kXY) : 0; };
  switch (arrangement) {
    case 1: {
      const Extended HC = a.HC(), QTt = a.QTt(), QLt = a.QLt();
      w.RR(0, HC - QTt);
      w.BB(1, 1 - HC - QLt);
      w.LL(2, QLt);
      w.TT(3, QTt);
      break;
    }
    case 2: {
      const Extended HC = a.HC(), qBR = a.q(a.kBR()), DR = a.DR();
      w.BR(0, qBR);
      w.TT(1, HC - (DR - qBR));
      w.RR(2, DR - qBR);
      w.BB(3, 1 - HC - qBR);
      break;
    }
    case 3: {
      const Extended HC = a.HC(), qTL = a.q(a.kTL()), DL = a.DL();
      w.TL(0, qTL);
      w.TT(1, HC - qTL);
      w.LL(2, DL - qTL);
      w.BB(3, 1 - HC - (DL - qTL));
      break;
    }
    case 4: {
      const Extended HC = a.HC(), DL = a.DL(), DR = a.DR();
      const Extended kTL = a.kTL(), kBR = a.kBR();
      const Extended qTL = optional(kTL), qBR = optional(kBR);
      if (kTL > 0) w.TL(0, qTL);
      if (kBR > 0) w.BR(1, qBR);
      w.TT(2, HC - qTL - (DR - qBR));
      w.LL(3, DL - qTL);
      w.BB(4, 1 - HC - (DL - qTL) - qBR);
      w.RR(5, DR - qBR);
      break;
    }
    case 5: {
      const Extended qTL = a.q(a.kTL()), DT = a.DT(), DL = a.DL();
      w.TL(0, qTL);
      w.TT(1, DT - qTL);
      w.LL(2, DL - qTL);
      w.LT(3, 1 - qTL - (DT - qTL) - (DL - qTL));
      break;
    }
    case 6: {
      const Extended qTR = a.q(a.kTR()), DT = a.DT(), DR = a.DR();
      w.TR(0, qTR);
      w.TT(1, DT - qTR);
      w.RR(2, DR - qTR);
      w.RT(3, 1 - (DT - qTR) - qTR - (DR - qTR));
      break;
    }
    case 7: {
      const Extended DT = a.DT(), DL = a.DL(), DR = a.DR();
      const Extended kTL = a.kTL(), kTR = a.kTR();
      const Extended qTL = optional(kTL), qTR = optional(kTR);
      if (kTL > 0) w.TL(0, qTL);
      if (kTR > 0) w.TR(1, qTR);
      w.TT(2, DT - qTL - qTR);
      w.LL(3, DL - qTL);
      w.RR(4, DR - qTR);
      w.LT(5, 1 - DT - (DL - qTL) - (DR - qTR));
      break;
    }
    case 8: {
      const Extended qTR = a.q(a.kTR()), DT = a.DT(), VCr = a.VCr();
      w.TR(0, qTR);
      w.TT(1, DT - qTR);
      w.LL(2, 1 - VCr - (DT - qTR));
      w.RR(3, VCr - qTR);
      break;
    }
    case 9: {
      const Extended qTL = a.q(a.kTL()), DT = a.DT(), VS = a.VS();
      w.TL(0, qTL);
      w.TT(1, DT - qTL);
      w.LL(2, VS - qTL);
      w.RR(3, 1 - VS - (DT - qTL));
      break;
    }
    case 10: {
      const Extended HS = a.HS(), QRc = a.QRc(), QTc = a.QTc();
      w.RR(0, QRc);
      w.BB(1, 1 - HS - QRc);
      w.LL(2, HS - QTc);
      w.TT(3, QTc);
      break;
    }
    case 11: {
      const Extended qBR = a.q(a.kBR()), VS = a.VS(), DB = a.DB();
      w.BR(0, qBR);
      w.LL(1, VS - (DB - qBR));
      w.BB(2, DB - qBR);
      w.RR(3, 1 - VS - qBR);
      break;
    }
    case 12: {
      const Extended qTR = a.q(a.kTR()), HS = a.HS(), DR = a.DR();
      w.TR(0, qTR);
      w.TT(1, HS - qTR);
      w.BB(2, 1 - HS - (DR - qTR));
      w.RR(3, DR - qTR);
      break;
    }
    case 13: {
      const Extended qBR = a.q(a.kBR()), DR = a.DR(), DB = a.DB();
      w.BR(0, qBR);
      w.RR(1, DR - qBR);
      w.BB(2, DB - qBR);
      w.RB(3, 1 - (DR - qBR) - (DB - qBR) - qBR);
      break;
    }
    case 14: {
      const Extended qBL = a.q(a.kBL()), DB = a.DB(), VCr = a.VCr();
      w.BL(0, qBL);
      w.BB(1, DB - qBL);
      w.RR(2, VCr - (DB - qBL));
      w.LL(3, 1 - VCr - qBL);
      break;
    }
    case 15: {
      const Extended qBL = a.q(a.kBL()), DL = a.DL(), DB = a.DB();
      w.BL(0, qBL);
      w.LL(1, DL - qBL);
      w.BB(2, DB - qBL);
      w.LB(3, 1 - (DL - qBL) - qBL - (DB - qBL));
      break;
    }
    case 16: {
      const Extended qBL = a.q(a.kBL()), DL = a.DL(), HS = a.HS();
      w.BL(0, qBL);
      w.LL(1, DL - qBL);
      w.TT(2, HS - (DL - qBL));
      w.BT(3, 1 - HS - qBL);
      break;
    }
    case 17: {
      const Extended DL = a.DL(), DR = a.DR(), DB = a.DB();
      const Extended kBL = a.kBL(), kBR = a.kBR();
      const Extended qBL = optional(kBL), qBR = optional(kBR);
      if (kBL > 0) w.BL(0, qBL);
      if (kBR > 0) w.BR(1, qBR);
      w.LL(2, DL - qBL);
      w.RR(3, DR - qBR);
      w.BB(4, DB - qBL - qBR);
      w.LB(5, 1 - (DL - qBL) - (DR - qBR) - DB);
      break;
    }
    case 18: {
      const Extended DL = a.DL(), DR = a.DR(), HS = a.HS();
      const Extended kBL = a.kBL(), kTR = a.kTR();
      const Extended qBL = optional(kBL), qTR = optional(kTR);
      if (kBL > 0) w.BL(0, qBL);
      if (kTR > 0) w.TR(1, qTR);
      w.RR(2, DR - qTR);
      w.BB(3, 1 - HS - qBL - (DR - qTR));
      w.LL(4, DL - qBL);
      w.TT(5, HS - (DL - qBL) - qTR);
      break;
    }
    case 19: {
      const Extended DT = a.DT(), DR = a.DR(), DB = a.DB();
      const Extended kTR = a.kTR(), kBR = a.kBR();
      const Extended qTR = optional(kTR), qBR = optional(kBR);
      if (kTR > 0) w.TR(0, qTR);
      if (kBR > 0) w.BR(1, qBR);
      w.TT(2, DT - qTR);
      w.RR(3, DR - qTR - qBR);
      w.BB(4, DB - qBR);
      w.RB(5, 1 - DR - (DT - qTR) - (DB - qBR));
      break;
    }
    case 20: {
      const Extended DT = a.DT(), DL = a.DL(), DB = a.DB();
      const Extended kTL = a.kTL(), kBL = a.kBL();
      const Extended qTL = optional(kTL), qBL = optional(kBL);
      if (kTL > 0) w.TL(0, qTL);
      if (kBL > 0) w.BL(1, qBL);
      w.TT(2, DT - qTL);
      w.LL(3, DL - qTL - qBL);
      w.BB(4, DB - qBL);
      w.LB(5, 1 - DL - (DT - qTL) - (DB - qBL));
      break;
    }
    case 21: {
      const Extended DT = a.DT(), DL = a.DL(), DR = a.DR(), DB = a.DB();
      const Extended kTL = a.kTL(), kTR = a.kTR(), kBL = a.kBL(), kBR = a.kBR();
      const Extended qTL = optional(kTL), qTR = optional(kTR);
      const Extended qBL = optional(kBL), qBR = optional(kBR);
      if (kTL > 0) w.TL(0, qTL);
      if (kTR > 0) w.TR(1, qTR);
      if (kBL > 0) w.BL(2, qBL);
      if (kBR > 0) w.BR(3, qBR);
      w.LL(4, DL - qTL - qBL);
      w.TT(5, DT - qTL - qTR);
      w.RR(6, DR - qTR - qBR);
      w.BB(7, DB - qBL - qBR);
      w.LT(8, 1 - DL - DR - (DT - qTL - qTR) - (DB - qBL - qBR));
      break;
    }
    case 22: {
      const Extended DT = a.DT(), DB = a.DB(), VC = a.VC();
      const Extended kTR = a.kTR(), kBL = a.kBL();
      const Extended qTR = optional(kTR), qBL = optional(kBL);
      if (kTR > 0) w.TR(0, qTR);
      if (kBL > 0) w.BL(1, qBL);
      w.TT(2, DT - qTR);
      w.LL(3, VC - (DT - qTR) - qBL);
      w.RR(4, 1 - VC - qTR - (DB - qBL));
      w.BB(5, DB - qBL);
      break;
    }
    default: {  // 23
      const Extended DT = a.DT(), DB = a.DB(), VS = a.VS();
      const Extended kTL = a.kTL(), kBR = a.kBR();
      const Extended qTL = optional(kTL), qBR = optional(kBR);
      if (kTL > 0) w.TL(0, qTL);
      if (kBR > 0) w.BR(1, qBR);
      w.TT(2, DT - qTL);
      w.LL(3, VS - qTL - (DB - qBR));
      w.RR(4, 1 - VS - (DT - qTL) - qBR);
      w.BB(5, DB - qBR);
      break;
    }
  }
}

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
  Corners k = PlaceCorners(xc, yc, trig, Extended(off));
  if (trig.AxisAligned) SquareUpAxisAligned(k);
  arrangement = ChooseArrangement(k);
  const Areas areas(k, trig);
  Writer writer(list, k);
  WriteArrangement(arrangement, areas, writer);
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
