// The coverage kernel's formulas, written once for every number type that evaluates them:
// Extended for the reference route, double for the fast route of the rotation, and an
// error-bound type that carries magnitude and rounding-error bounds through the same
// expressions (RotationFastRoute.cpp).
//
// Corner names, for 0 <= t < 90: R rightmost, B lowest, L leftmost, T highest. The footprint
// is the unit square turned clockwise by t, so its edges T-R and L-B fall at the angle t
// below the horizontal and its edges L-T and B-R stand at 90 - t. A cell written with two
// corner letters lies in the first corner's row and the second corner's column: TL is the
// cell in T's row and L's column.
//
// Deliberate numeric forms: every expression below is evaluated in the form and order
// written; do not tidy, reorder or fold any of them, since that changes the last bits of the
// weights and with them output bytes.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "Extended.h"
#include "NumericRules.h"

namespace TarnUtils::CoverageFormulas {

// Rounding down of a positive corner coordinate to its cell.
inline std::int32_t CellOf(Extended coordinate) {
  return std::int32_t(Trunc(coordinate));
}
inline std::int32_t CellOf(double coordinate) {
  return std::int32_t(coordinate);
}

// Cell and position inside the cell of the footprint's four corners. The coordinates are
// shifted so that they are positive: truncation is then rounding down.
template <class T>
struct Corners {
  std::int32_t cT, rT, cR, rR, cB, rB, cL, rL;
  T fxT, fyT, fxR, fyR, fxB, fyB, fxL, fyL;  // fractional parts
};

template <class T>
inline void Place(T coordinate, std::int32_t& cell, T& fraction) {
  cell = CellOf(coordinate);  // rounding down, for a positive value
  fraction = coordinate - T(cell);
}

template <class T, class Trig>
inline Corners<T> PlaceCorners(T xc, T yc, const Trig& trig, T off) {
  Corners<T> k;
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
template <class T>
inline void SquareUpAxisAligned(Corners<T>& k) {
  if (k.rB - k.rT == 1 && k.cR - k.cT == 1) return;
  k.rR = k.rT;
  k.rB = k.rL = k.rT + 1;
  k.cL = k.cT;
  k.cR = k.cB = k.cT + 1;
  k.fyR = k.fyB = k.fyL = k.fyT;
  k.fxR = k.fxB = k.fxL = k.fxT;
}

// The equalities between the corners' rows and columns that decide the arrangement, one bit
// each.
template <class T>
[[gnu::always_inline]] inline unsigned ArrangementTests(const Corners<T>& k) {
  return unsigned(k.rL == k.rB) | unsigned(k.rT == k.rR) << 1 | unsigned(k.cT == k.cL) << 2 |
         unsigned(k.cR == k.cB) << 3 | unsigned(k.cT == k.cB) << 4 | unsigned(k.cT == k.cR) << 5 |
         unsigned(k.cL == k.cB) << 6 | unsigned(k.rL == k.rT) << 7 | unsigned(k.rB == k.rR) << 8 |
         unsigned(k.rL == k.rR) << 9;
}
inline constexpr unsigned ArrangementTestCount = 10;

// The arrangement for the bits of ArrangementTests.
constexpr int ArrangementOf(unsigned tests) {
  const auto is = [tests](unsigned bit) { return (tests >> bit & 1u) != 0; };
  const bool rLrB = is(0), rTrR = is(1), cTcL = is(2), cRcB = is(3), cTcB = is(4), cTcR = is(5),
             cLcB = is(6), rLrT = is(7), rBrR = is(8), rLrR = is(9);
  if (rLrB) {
    if (rTrR) {
      if (cTcL) return cRcB ? 1 : 2;
      return cRcB ? 3 : 4;
    }
    if (cTcB) {
      if (cTcR) return 5;
      return cLcB ? 6 : 7;
    }
    return cTcL ? 8 : 9;
  }
  if (rLrT) {
    if (cLcB) {
      if (cTcR) return rBrR ? 10 : 11;
      return rBrR ? 12 : 13;
    }
    if (cRcB) {
      if (cTcL) return 14;
      return rLrR ? 15 : 16;
    }
    return rLrR ? 17 : 18;
  }
  if (cTcB) {
    if (cTcL) return 19;
    return cTcR ? 20 : 21;
  }
  return cTcL ? 22 : 23;
}

template <class T>
inline int ChooseArrangement(const Corners<T>& k) {
  return ArrangementOf(ArrangementTests(k));
}

// The closed-form areas. Every primitive is evaluated in the form and order written here;
// the order of the subtractions decides the last bits of the weights.
template <class T, class Trig>
class Areas {
 public:
  // A Trig with reciprocals (InvSinT and the others, a fast route's choice) has every division
  // by one of its values made a multiplication by the reciprocal; the reference route's
  // FootprintTrig has none and divides, as written.
  static constexpr bool Reciprocals = requires(const Trig& t) { t.InvSinT; };

  [[gnu::always_inline]] Areas(const Corners<T>& k, const Trig& trig)
      : k_(k),
        g_(trig),
        gL(1 - k.fxL),
        gR(k.fxR),
        gT(1 - k.fyT),
        gB(k.fyB),
        s(trig.SinT),
        c(trig.CosT) {}

  // Corner triangles beyond the first grid line from each corner.
  [[gnu::always_inline]] T DL() const { return OverTwoSinCos(gL * gL); }
  [[gnu::always_inline]] T DR() const { return OverTwoSinCos(gR * gR); }
  [[gnu::always_inline]] T DT() const { return OverTwoSinCos(gT * gT); }
  [[gnu::always_inline]] T DB() const { return OverTwoSinCos(gB * gB); }

  // Scaled distances of the grid points next to the corners from the footprint's edges:
  // positive when the footprint pokes into the diagonal cell.
  [[gnu::always_inline]] T kTL() const { return OverSin(gL) + OverCos(gT) - 1; }
  [[gnu::always_inline]] T kTR() const { return OverCos(gR) + OverSin(gT) - 1; }
  [[gnu::always_inline]] T kBL() const { return OverCos(gL) + OverSin(gB) - 1; }
  [[gnu::always_inline]] T kBR() const { return OverSin(gR) + OverCos(gB) - 1; }
  [[gnu::always_inline]] T q(T kXY) const { return kXY * kXY * g_.SinCosHalf; }

  // Strips on either side of one grid line crossing the footprint.
  [[gnu::always_inline]] T VS() const { return OverTwoSin(gL - gR) + T(0.5); }
  [[gnu::always_inline]] T VC() const { return OverTwoCos(gL - gR) + T(0.5); }
  [[gnu::always_inline]] T VCr() const { return OverTwoCos(gR - gL) + T(0.5); }
  [[gnu::always_inline]] T HS() const { return OverTwoSin(gT - gB) + T(0.5); }
  [[gnu::always_inline]] T HC() const { return OverTwoCos(gT - gB) + T(0.5); }

  // The corner-cell quadrilaterals of the two arrangements that straddle one vertical and
  // one horizontal line.
  [[gnu::always_inline]] T QTt() const {
    const T u = 1 - k_.fxT;
    return u * gT + (gT * gT - u * u) * g_.TanHalf;
  }
  [[gnu::always_inline]] T QLt() const {
    const T v = k_.fyL;
    return gL * v + (gL * gL - v * v) * g_.TanHalf;
  }
  [[gnu::always_inline]] T QRc() const {
    const T v = k_.fyR;
    return gR * v + (gR * gR - v * v) * g_.CotHalf;
  }
  [[gnu::always_inline]] T QTc() const {
    const T u = k_.fxT;
    return u * gT + (gT * gT - u * u) * g_.CotHalf;
  }

 private:
  [[gnu::always_inline]] T OverSin(const T& x) const {
    if constexpr (Reciprocals)
      return x * g_.InvSinT;
    else
      return x / s;
  }
  [[gnu::always_inline]] T OverCos(const T& x) const {
    if constexpr (Reciprocals)
      return x * g_.InvCosT;
    else
      return x / c;
  }
  [[gnu::always_inline]] T OverTwoSin(const T& x) const {
    if constexpr (Reciprocals)
      return x * g_.InvTwoSin;
    else
      return x / g_.TwoSin;
  }
  [[gnu::always_inline]] T OverTwoCos(const T& x) const {
    if constexpr (Reciprocals)
      return x * g_.InvTwoCos;
    else
      return x / g_.TwoCos;
  }
  [[gnu::always_inline]] T OverTwoSinCos(const T& x) const {
    if constexpr (Reciprocals)
      return x * g_.InvTwoSinCos;
    else
      return x / g_.TwoSinCos;
  }

  const Corners<T>& k_;
  const Trig& g_;

 public:
  const T gL, gR, gT, gB;

 private:
  const T s, c;
};

// Writes the coverage of the arrangement into the list; cells are written as their two
// corner letters, row first.
template <class T, class List>
class Writer {
 public:
  [[gnu::always_inline]] Writer(List& list, const Corners<T>& k) : list_(list), k_(k) {}

  [[gnu::always_inline]] void TT(int slot, T w, bool present = true) {
    Put(slot, k_.rT, k_.cT, w, present);
  }
  [[gnu::always_inline]] void RR(int slot, T w, bool present = true) {
    Put(slot, k_.rR, k_.cR, w, present);
  }
  [[gnu::always_inline]] void BB(int slot, T w, bool present = true) {
    Put(slot, k_.rB, k_.cB, w, present);
  }
  [[gnu::always_inline]] void LL(int slot, T w, bool present = true) {
    Put(slot, k_.rL, k_.cL, w, present);
  }
  [[gnu::always_inline]] void TL(int slot, T w, bool present = true) {
    Put(slot, k_.rT, k_.cL, w, present);
  }
  [[gnu::always_inline]] void TR(int slot, T w, bool present = true) {
    Put(slot, k_.rT, k_.cR, w, present);
  }
  [[gnu::always_inline]] void BL(int slot, T w, bool present = true) {
    Put(slot, k_.rB, k_.cL, w, present);
  }
  [[gnu::always_inline]] void BR(int slot, T w, bool present = true) {
    Put(slot, k_.rB, k_.cR, w, present);
  }
  [[gnu::always_inline]] void LT(int slot, T w, bool present = true) {
    Put(slot, k_.rL, k_.cT, w, present);
  }
  [[gnu::always_inline]] void RT(int slot, T w, bool present = true) {
    Put(slot, k_.rR, k_.cT, w, present);
  }
  [[gnu::always_inline]] void RB(int slot, T w, bool present = true) {
    Put(slot, k_.rR, k_.cB, w, present);
  }
  [[gnu::always_inline]] void LB(int slot, T w, bool present = true) {
    Put(slot, k_.rL, k_.cB, w, present);
  }
  [[gnu::always_inline]] void BT(int slot, T w, bool present = true) {
    Put(slot, k_.rB, k_.cT, w, present);
  }

 private:
  // A cell that is not present (a diagonal triangle that does not poke into its cell) is
  // written nowhere, except to a list that takes it with the flag and leaves it out itself,
  // which spares it a branch.
  [[gnu::always_inline]] void Put(int slot, std::int32_t row, std::int32_t col, T weight,
                                  bool present) {
    if constexpr (requires { list_.Put(slot, row, col, weight, present); }) {
      list_.Put(slot, row, col, weight, present);
    } else if (!present) {
      return;
    } else if constexpr (requires { list_.Put(slot, row, col, weight); }) {
      list_.Put(slot, row, col, weight);  // a list that consumes each cell as it comes
    } else {
      auto& entry = list_[std::size_t(slot)];
      entry.Weight = weight;
      entry.Row = row;
      entry.Col = col;
    }
  }
  List& list_;
  const Corners<T>& k_;
};

// v when keep holds, else 0: in double without a branch, since keep follows the footprint's
// position and is no better predicted than a coin.
template <class T>
inline T KeepIf(bool keep, const T& v) {
  return keep ? v : T(0);
}
[[gnu::always_inline]] inline double KeepIf(bool keep, double v) {
  return std::bit_cast<double>(std::bit_cast<std::uint64_t>(v) & -std::uint64_t(keep));
}

// The cells and areas of one arrangement. Inlined into the kernel, so that the corners and
// the primitives it reads stay where the kernel left them instead of going through a call.
template <class T, class Trig, class List, class Positive>
[[gnu::always_inline]] inline void WriteArrangement(int arrangement, const Areas<T, Trig>& a,
                                                    Writer<T, List>& w, const Positive& positive) {
  // A diagonal triangle whose grid point may lie outside the footprint: reported only when
  // it pokes into its cell, and 0 in the other formulas otherwise.
  const auto optional = [&a, &positive](T kXY) -> T { return KeepIf(positive(kXY), a.q(kXY)); };
  switch (arrangement) {
    case 1: {
      const T HC = a.HC(), QTt = a.QTt(), QLt = a.QLt();
      w.RR(0, HC - QTt);
      w.BB(1, 1 - HC - QLt);
      w.LL(2, QLt);
      w.TT(3, QTt);
      break;
    }
    case 2: {
      const T HC = a.HC(), qBR = a.q(a.kBR()), DR = a.DR();
      w.BR(0, qBR);
      w.TT(1, HC - (DR - qBR));
      w.RR(2, DR - qBR);
      w.BB(3, 1 - HC - qBR);
      break;
    }
    case 3: {
      const T HC = a.HC(), qTL = a.q(a.kTL()), DL = a.DL();
      w.TL(0, qTL);
      w.TT(1, HC - qTL);
      w.LL(2, DL - qTL);
      w.BB(3, 1 - HC - (DL - qTL));
      break;
    }
    case 4: {
      const T HC = a.HC(), DL = a.DL(), DR = a.DR();
      const T kTL = a.kTL(), kBR = a.kBR();
      const T qTL = optional(kTL), qBR = optional(kBR);
      w.TL(0, qTL, positive(kTL));
      w.BR(1, qBR, positive(kBR));
      w.TT(2, HC - qTL - (DR - qBR));
      w.LL(3, DL - qTL);
      w.BB(4, 1 - HC - (DL - qTL) - qBR);
      w.RR(5, DR - qBR);
      break;
    }
    case 5: {
      const T qTL = a.q(a.kTL()), DT = a.DT(), DL = a.DL();
      w.TL(0, qTL);
      w.TT(1, DT - qTL);
      w.LL(2, DL - qTL);
      w.LT(3, 1 - qTL - (DT - qTL) - (DL - qTL));
      break;
    }
    case 6: {
      const T qTR = a.q(a.kTR()), DT = a.DT(), DR = a.DR();
      w.TR(0, qTR);
      w.TT(1, DT - qTR);
      w.RR(2, DR - qTR);
      w.RT(3, 1 - (DT - qTR) - qTR - (DR - qTR));
      break;
    }
    case 7: {
      const T DT = a.DT(), DL = a.DL(), DR = a.DR();
      const T kTL = a.kTL(), kTR = a.kTR();
      const T qTL = optional(kTL), qTR = optional(kTR);
      w.TL(0, qTL, positive(kTL));
      w.TR(1, qTR, positive(kTR));
      w.TT(2, DT - qTL - qTR);
      w.LL(3, DL - qTL);
      w.RR(4, DR - qTR);
      w.LT(5, 1 - DT - (DL - qTL) - (DR - qTR));
      break;
    }
    case 8: {
      const T qTR = a.q(a.kTR()), DT = a.DT(), VCr = a.VCr();
      w.TR(0, qTR);
      w.TT(1, DT - qTR);
      w.LL(2, 1 - VCr - (DT - qTR));
      w.RR(3, VCr - qTR);
      break;
    }
    case 9: {
      const T qTL = a.q(a.kTL()), DT = a.DT(), VS = a.VS();
      w.TL(0, qTL);
      w.TT(1, DT - qTL);
      w.LL(2, VS - qTL);
      w.RR(3, 1 - VS - (DT - qTL));
      break;
    }
    case 10: {
      const T HS = a.HS(), QRc = a.QRc(), QTc = a.QTc();
      w.RR(0, QRc);
      w.BB(1, 1 - HS - QRc);
      w.LL(2, HS - QTc);
      w.TT(3, QTc);
      break;
    }
    case 11: {
      const T qBR = a.q(a.kBR()), VS = a.VS(), DB = a.DB();
      w.BR(0, qBR);
      w.LL(1, VS - (DB - qBR));
      w.BB(2, DB - qBR);
      w.RR(3, 1 - VS - qBR);
      break;
    }
    case 12: {
      const T qTR = a.q(a.kTR()), HS = a.HS(), DR = a.DR();
      w.TR(0, qTR);
      w.TT(1, HS - qTR);
      w.BB(2, 1 - HS - (DR - qTR));
      w.RR(3, DR - qTR);
      break;
    }
    case 13: {
      const T qBR = a.q(a.kBR()), DR = a.DR(), DB = a.DB();
      w.BR(0, qBR);
      w.RR(1, DR - qBR);
      w.BB(2, DB - qBR);
      w.RB(3, 1 - (DR - qBR) - (DB - qBR) - qBR);
      break;
    }
    case 14: {
      const T qBL = a.q(a.kBL()), DB = a.DB(), VCr = a.VCr();
      w.BL(0, qBL);
      w.BB(1, DB - qBL);
      w.RR(2, VCr - (DB - qBL));
      w.LL(3, 1 - VCr - qBL);
      break;
    }
    case 15: {
      const T qBL = a.q(a.kBL()), DL = a.DL(), DB = a.DB();
      w.BL(0, qBL);
      w.LL(1, DL - qBL);
      w.BB(2, DB - qBL);
      w.LB(3, 1 - (DL - qBL) - qBL - (DB - qBL));
      break;
    }
    case 16: {
      const T qBL = a.q(a.kBL()), DL = a.DL(), HS = a.HS();
      w.BL(0, qBL);
      w.LL(1, DL - qBL);
      w.TT(2, HS - (DL - qBL));
      w.BT(3, 1 - HS - qBL);
      break;
    }
    case 17: {
      const T DL = a.DL(), DR = a.DR(), DB = a.DB();
      const T kBL = a.kBL(), kBR = a.kBR();
      const T qBL = optional(kBL), qBR = optional(kBR);
      w.BL(0, qBL, positive(kBL));
      w.BR(1, qBR, positive(kBR));
      w.LL(2, DL - qBL);
      w.RR(3, DR - qBR);
      w.BB(4, DB - qBL - qBR);
      w.LB(5, 1 - (DL - qBL) - (DR - qBR) - DB);
      break;
    }
    case 18: {
      const T DL = a.DL(), DR = a.DR(), HS = a.HS();
      const T kBL = a.kBL(), kTR = a.kTR();
      const T qBL = optional(kBL), qTR = optional(kTR);
      w.BL(0, qBL, positive(kBL));
      w.TR(1, qTR, positive(kTR));
      w.RR(2, DR - qTR);
      w.BB(3, 1 - HS - qBL - (DR - qTR));
      w.LL(4, DL - qBL);
      w.TT(5, HS - (DL - qBL) - qTR);
      break;
    }
    case 19: {
      const T DT = a.DT(), DR = a.DR(), DB = a.DB();
      const T kTR = a.kTR(), kBR = a.kBR();
      const T qTR = optional(kTR), qBR = optional(kBR);
      w.TR(0, qTR, positive(kTR));
      w.BR(1, qBR, positive(kBR));
      w.TT(2, DT - qTR);
      w.RR(3, DR - qTR - qBR);
      w.BB(4, DB - qBR);
      w.RB(5, 1 - DR - (DT - qTR) - (DB - qBR));
      break;
    }
    case 20: {
      const T DT = a.DT(), DL = a.DL(), DB = a.DB();
      const T kTL = a.kTL(), kBL = a.kBL();
      const T qTL = optional(kTL), qBL = optional(kBL);
      w.TL(0, qTL, positive(kTL));
      w.BL(1, qBL, positive(kBL));
      w.TT(2, DT - qTL);
      w.LL(3, DL - qTL - qBL);
      w.BB(4, DB - qBL);
      w.LB(5, 1 - DL - (DT - qTL) - (DB - qBL));
      break;
    }
    case 21: {
      const T DT = a.DT(), DL = a.DL(), DR = a.DR(), DB = a.DB();
      const T kTL = a.kTL(), kTR = a.kTR(), kBL = a.kBL(), kBR = a.kBR();
      const T qTL = optional(kTL), qTR = optional(kTR);
      const T qBL = optional(kBL), qBR = optional(kBR);
      w.TL(0, qTL, positive(kTL));
      w.TR(1, qTR, positive(kTR));
      w.BL(2, qBL, positive(kBL));
      w.BR(3, qBR, positive(kBR));
      w.LL(4, DL - qTL - qBL);
      w.TT(5, DT - qTL - qTR);
      w.RR(6, DR - qTR - qBR);
      w.BB(7, DB - qBL - qBR);
      w.LT(8, 1 - DL - DR - (DT - qTL - qTR) - (DB - qBL - qBR));
      break;
    }
    case 22: {
      const T DT = a.DT(), DB = a.DB(), VC = a.VC();
      const T kTR = a.kTR(), kBL = a.kBL();
      const T qTR = optional(kTR), qBL = optional(kBL);
      w.TR(0, qTR, positive(kTR));
      w.BL(1, qBL, positive(kBL));
      w.TT(2, DT - qTR);
      w.LL(3, VC - (DT - qTR) - qBL);
      w.RR(4, 1 - VC - qTR - (DB - qBL));
      w.BB(5, DB - qBL);
      break;
    }
    default: {  // 23
      const T DT = a.DT(), DB = a.DB(), VS = a.VS();
      const T kTL = a.kTL(), kBR = a.kBR();
      const T qTL = optional(kTL), qBR = optional(kBR);
      w.TL(0, qTL, positive(kTL));
      w.BR(1, qBR, positive(kBR));
      w.TT(2, DT - qTL);
      w.LL(3, VS - qTL - (DB - qBR));
      w.RR(4, 1 - VS - (DT - qTL) - qBR);
      w.BB(5, DB - qBR);
      break;
    }
  }
}

}  // namespace TarnUtils::CoverageFormulas
