// The coverage kernel against plain geometry: the footprint square clipped against each
// cell of the grid, computed here independently of the kernel's closed forms.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "NumericRules.h"
#include "PixelCoverage.h"
#include "RotationGeometry.h"

using namespace TarnUtils;

namespace {

constexpr std::int32_t Size = 20;  // source width and height of the kernel examples

// The tilt of a footprint turned by `angle`, as the rotation computes it.
Extended TiltOf(Extended angle) {
  return angle - Extended(90) * Extended(Trunc(angle / 90));
}

FootprintTrig TrigFor(Extended angle, std::int32_t width = Size, std::int32_t height = Size) {
  return MakeFootprintTrig(TiltOf(angle), width, height);
}

using Polygon = std::vector<PlanePoint>;

// Sutherland-Hodgman against one half-plane: keeps the points where inside(p) >= 0.
template <class Side>
Polygon ClipAgainst(const Polygon& in, Side side) {
  Polygon out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    const PlanePoint a = in[i], b = in[(i + 1) % in.size()];
    const Extended sa = side(a), sb = side(b);
    if (sa >= 0) out.push_back(a);
    if ((sa >= 0) != (sb >= 0)) {
      const Extended f = sa / (sa - sb);
      out.push_back({a.X + (b.X - a.X) * f, a.Y + (b.Y - a.Y) * f});
    }
  }
  return out;
}

Extended Area(const Polygon& p) {
  Extended twice = 0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const PlanePoint a = p[i], b = p[(i + 1) % p.size()];
    twice += a.X * b.Y - b.X * a.Y;
  }
  return std::fabs(twice) / 2;
}

// The footprint centred at (xc, yc) with tilt t, from its own trigonometry.
Polygon Footprint(Extended xc, Extended yc, Extended t) {
  const Extended d = ((t + 45) * Pi) / 180;
  const Extended hx = sqrtl(0.5L) * sinl(d), hy = -sqrtl(0.5L) * cosl(d);
  return {{xc + hy, yc - hx}, {xc + hx, yc + hy}, {xc - hy, yc + hx}, {xc - hx, yc - hy}};
}

// Area of the footprint in every cell it meets, keyed by (row, column).
std::map<std::pair<std::int32_t, std::int32_t>, Extended> ClippedAreas(const Polygon& square) {
  Extended minX = 1e30L, maxX = -1e30L, minY = 1e30L, maxY = -1e30L;
  for (const PlanePoint& p : square) {
    minX = std::min(minX, p.X), maxX = std::max(maxX, p.X);
    minY = std::min(minY, p.Y), maxY = std::max(maxY, p.Y);
  }
  std::map<std::pair<std::int32_t, std::int32_t>, Extended> areas;
  for (auto row = std::int32_t(floorl(minY)) - 1; row <= std::int32_t(floorl(maxY)) + 1; ++row) {
    for (auto col = std::int32_t(floorl(minX)) - 1; col <= std::int32_t(floorl(maxX)) + 1; ++col) {
      Polygon p = square;
      p = ClipAgainst(p, [&](PlanePoint q) { return q.X - col; });
      p = ClipAgainst(p, [&](PlanePoint q) { return col + 1 - q.X; });
      p = ClipAgainst(p, [&](PlanePoint q) { return q.Y - row; });
      p = ClipAgainst(p, [&](PlanePoint q) { return row + 1 - q.Y; });
      if (p.size() >= 3) {
        const Extended a = Area(p);
        if (a > 0) areas[{row, col}] = a;
      }
    }
  }
  return areas;
}

// The cell each arrangement reports in each of its slots: the corner whose row and the corner
// whose column is meant.
const char* const SlotCells[24][9] = {
    {},
    {"RR", "BB", "LL", "TT"},
    {"BR", "TT", "RR", "BB"},
    {"TL", "TT", "LL", "BB"},
    {"TL", "BR", "TT", "LL", "BB", "RR"},
    {"TL", "TT", "LL", "LT"},
    {"TR", "TT", "RR", "RT"},
    {"TL", "TR", "TT", "LL", "RR", "LT"},
    {"TR", "TT", "LL", "RR"},
    {"TL", "TT", "LL", "RR"},
    {"RR", "BB", "LL", "TT"},
    {"BR", "LL", "BB", "RR"},
    {"TR", "TT", "BB", "RR"},
    {"BR", "RR", "BB", "RB"},
    {"BL", "BB", "RR", "LL"},
    {"BL", "LL", "BB", "LB"},
    {"BL", "LL", "TT", "BT"},
    {"BL", "BR", "LL", "RR", "BB", "LB"},
    {"BL", "TR", "RR", "BB", "LL", "TT"},
    {"TR", "BR", "TT", "RR", "BB", "RB"},
    {"TL", "BL", "TT", "LL", "BB", "LB"},
    {"TL", "TR", "BL", "BR", "LL", "TT", "RR", "BB", "LT"},
    {"TR", "BL", "TT", "LL", "RR", "BB"},
    {"TL", "BR", "TT", "LL", "RR", "BB"},
};

int SlotsUsed(int arrangement) {
  int used = 0;
  while (used < 9 && SlotCells[arrangement][used]) ++used;
  return used;
}

std::string Show(const CoverageList& list) {
  std::ostringstream out;
  out.precision(19);
  for (std::size_t i = 0; i < list.size(); ++i)
    out << "\n  slot " << i << ": (" << list[i].Row << ", " << list[i].Col << ") "
        << list[i].Weight;
  return out.str();
}

// (row, column) of the cell holding corner T, R, B or L of a footprint polygon.
std::pair<std::int32_t, std::int32_t> CornerCell(const Polygon& square, char corner) {
  const PlanePoint p = square[corner == 'T' ? 0 : corner == 'R' ? 1 : corner == 'B' ? 2 : 3];
  return {std::int32_t(floorl(p.Y)), std::int32_t(floorl(p.X))};
}

// Checks one footprint against the clipped areas and the slots of its arrangement; returns
// the arrangement.
int CheckAgainstGeometry(Extended xc, Extended yc, Extended t, const FootprintTrig& trig,
                         const CoverageList& list, const std::string& what) {
  const int arrangement = FootprintArrangement(xc, yc, trig);
  EXPECT_GE(arrangement, 1) << what;
  if (arrangement < 1) return 0;
  const auto areas = ClippedAreas(Footprint(xc, yc, t));
  // The corners by the kernel's names: a tilt within a hair of 0 or 90 degrees counts as no
  // tilt, which names the corners of the same square differently. Where no corner lies near
  // a grid line, the cells of the corners are beyond doubt.
  const Polygon square = Footprint(xc, yc, trig.AxisAligned ? 0 : t);
  bool clearOfGrid = true;
  for (const PlanePoint& p : square)
    for (const Extended v : {p.X, p.Y})
      clearOfGrid = clearOfGrid && std::fabs(v - roundl(v)) > 1e-9L;
  std::set<std::pair<std::int32_t, std::int32_t>> seen;
  Extended total = 0;
  for (std::size_t slot = 0; slot < list.size(); ++slot) {
    const CoverageEntry& e = list[slot];
    if (int(slot) >= SlotsUsed(arrangement)) {
      EXPECT_EQ(e.Weight, 0) << what << " arrangement " << arrangement << Show(list);
      continue;
    }
    if (e.Weight == 0) continue;  // an empty slot or a cell the footprint only touches
    if (clearOfGrid) {
      const char* cell = SlotCells[arrangement][slot];
      EXPECT_EQ(e.Row, CornerCell(square, cell[0]).first) << what << " slot " << slot << Show(list);
      EXPECT_EQ(e.Col, CornerCell(square, cell[1]).second)
          << what << " slot " << slot << Show(list);
    }
    EXPECT_TRUE(seen.insert({e.Row, e.Col}).second)
        << what << " cell reported twice, arrangement " << arrangement << Show(list);
    const auto found = areas.find({e.Row, e.Col});
    const Extended expected = found == areas.end() ? 0 : found->second;
    EXPECT_NEAR(double(e.Weight), double(expected), 1e-12)
        << what << " cell (" << e.Row << ", " << e.Col << "), arrangement " << arrangement
        << Show(list);
    total += e.Weight;
  }
  for (const auto& [cell, area] : areas)
    if (area > 1e-12L) {
      EXPECT_TRUE(seen.count(cell)) << what << " cell (" << cell.first << ", " << cell.second
                                    << ") with area " << double(area) << " not reported,"
                                    << " arrangement " << arrangement << Show(list);
    }
  EXPECT_NEAR(double(total), 1.0, 1e-12) << what << Show(list);
  return arrangement;
}

}  // namespace

TEST(FootprintTrig, ValuesOfTheTilt) {
  const FootprintTrig trig = MakeFootprintTrig(30, 7, 9);
  const long double s = 0.5L, c = sqrtl(3.0L) / 2;
  EXPECT_NEAR(double(trig.HalfDiagX), double((s + c) / 2), 1e-18);
  EXPECT_NEAR(double(trig.HalfDiagY), double((s - c) / 2), 1e-18);
  EXPECT_NEAR(double(trig.CotHalf), double(c / s / 2), 1e-17);
  EXPECT_NEAR(double(trig.TanHalf), double(s / c / 2), 1e-17);
  EXPECT_NEAR(double(trig.CosT), double(c), 1e-18);
  EXPECT_NEAR(double(trig.SinT), double(s), 1e-18);
  EXPECT_EQ(trig.TwoSin, 2 * trig.SinT);
  EXPECT_EQ(trig.TwoSinCos, trig.CosT * trig.TwoSin);
  EXPECT_NEAR(double(trig.TwoCos), double(2 * c), 1e-18);
  EXPECT_NEAR(double(trig.SinCosHalf), double(s * c / 2), 1e-18);
  EXPECT_EQ(trig.SourceWidth, 7);
  EXPECT_EQ(trig.SourceHeight, 9);
  EXPECT_FALSE(trig.AxisAligned);

  // No tilt: exact halves for the corner vector, the tiny sine of the forms kept as it is.
  const FootprintTrig flat = MakeFootprintTrig(0, 7, 9);
  EXPECT_TRUE(flat.AxisAligned);
  EXPECT_EQ(flat.HalfDiagX, 0.5L);
  EXPECT_EQ(flat.HalfDiagY, -0.5L);
  EXPECT_EQ(flat.TanHalf, 0);
  EXPECT_EQ(flat.TwoCos, 2);
  EXPECT_LT(std::fabs(flat.SinT), 1e-18L);
  EXPECT_NE(flat.SinT, 0);
}

TEST(PixelCoverage, WorkedExamples) {
  struct Cell {
    std::int32_t row, col;
    double weight;
  };
  const struct {
    std::int32_t x, y;
    Extended cx, cy, angle;
    int arrangement;
    std::vector<Cell> cells;
  } cases[] = {
      {5, 5, 5.5L, 5.5L, 90, 1, {{5, 5, 1}, {5, 6, 0}, {6, 6, 0}, {6, 5, 0}}},
      {5,
       5,
       5.5L,
       5.5L,
       10,
       21,
       {{5, 5, 0.926588}, {5, 4, 0.018353}, {4, 5, 0.018353}, {5, 6, 0.018353}, {6, 5, 0.018353}}},
      {5,
       5,
       5.5L,
       5.5L,
       30,
       21,
       {{5, 5, 0.845299}, {5, 4, 0.038675}, {4, 5, 0.038675}, {5, 6, 0.038675}, {6, 5, 0.038675}}},
      {5,
       5,
       5.5L,
       5.5L,
       60,
       21,
       {{5, 5, 0.845299}, {5, 4, 0.038675}, {4, 5, 0.038675}, {5, 6, 0.038675}, {6, 5, 0.038675}}},
      {5,
       5,
       5.5L,
       5.5L,
       45,
       21,
       {{5, 5, 0.828427}, {5, 4, 0.042893}, {4, 5, 0.042893}, {5, 6, 0.042893}, {6, 5, 0.042893}}},
      {5,
       5,
       5.625L,
       5.625L,
       180,
       1,
       {{5, 5, 0.5625}, {5, 6, 0.1875}, {6, 5, 0.1875}, {6, 6, 0.0625}}},
      {1,
       5,
       1.5L,
       5.5L,
       30,
       21,
       {{5, 1, 0.845299}, {5, 0, 0.038675}, {4, 1, 0.038675}, {5, 2, 0.038675}, {6, 1, 0.038675}}},
      {-1, 5, 0, 5.5L, 360, 1, {{5, -1, 1}}},
      {20, 5, 20, 5.5L, 360, 1, {{5, 20, 1}}},
  };
  for (const auto& c : cases) {
    const std::string what = "pixel (" + std::to_string(c.x) + ", " + std::to_string(c.y) +
                             ") by " + std::to_string(double(c.angle));
    const FootprintTrig trig = TrigFor(c.angle);
    const CoverageList list = PixelCoverage(c.x, c.y, c.cx, c.cy, c.angle, trig);
    const PlanePoint centre = RotatePoint(c.x + 0.5L, c.y + 0.5L, c.cx, c.cy, c.angle);
    EXPECT_EQ(FootprintArrangement(centre.X, centre.Y, trig), c.arrangement) << what;
    Extended total = 0;
    int used = 0;
    for (const CoverageEntry& e : list) {
      total += e.Weight;
      if (e.Weight == 0) continue;
      ++used;
      bool listed = false;
      for (const Cell& cell : c.cells)
        if (cell.row == e.Row && cell.col == e.Col) {
          listed = true;
          EXPECT_NEAR(double(e.Weight), cell.weight, 5e-7) << what << Show(list);
        }
      EXPECT_TRUE(listed) << what << " unexpected cell" << Show(list);
    }
    int nonZero = 0;
    for (const Cell& cell : c.cells) nonZero += cell.weight != 0;
    EXPECT_EQ(used, nonZero) << what << Show(list);
    EXPECT_NEAR(double(total), 1.0, 1e-15) << what;
  }
}

TEST(PixelCoverage, OutsideMarkerOnlyWhereTheFootprintCannotReachTheSource) {
  const FootprintTrig trig = TrigFor(360);
  EXPECT_TRUE(IsOutside(PixelCoverage(-3, 5, 0, 5.5L, 360, trig)));
  EXPECT_TRUE(IsOutside(PixelCoverage(21, 5, 21, 5.5L, 360, trig)));
  EXPECT_FALSE(IsOutside(PixelCoverage(-1, 5, 0, 5.5L, 360, trig)));
  EXPECT_FALSE(IsOutside(PixelCoverage(20, 5, 20, 5.5L, 360, trig)));
  // The limits are strict: a centre exactly 1 outside gives the marker.
  const FootprintTrig tilted = TrigFor(30);
  for (const auto& [xc, yc] :
       std::vector<std::pair<Extended, Extended>>{{-1, 5}, {5, -1}, {Size + 1, 5}, {5, Size + 1}}) {
    EXPECT_TRUE(IsOutside(FootprintCoverage(xc, yc, tilted))) << double(xc) << ", " << double(yc);
    EXPECT_EQ(FootprintArrangement(xc, yc, tilted), 0);
  }
  EXPECT_FALSE(IsOutside(FootprintCoverage(-0.999L, 5, tilted)));
}

TEST(PixelCoverage, AgreesWithClippedAreasForRandomFootprints) {
  std::mt19937_64 random(2024);
  std::uniform_real_distribution<double> unit(0, 1);
  // Tilts spread over the quarter, and the ones at and next to 0, 45 and 90 degrees.
  const Extended special[] = {0,  1e-12L,     1e-9L,  1e-6L,      0.01L,      44.999999L,
                              45, 45.000001L, 89.99L, 90 - 1e-6L, 90 - 1e-9L, 90 - 1e-12L};
  int count[24] = {};
  for (int i = 0; i < 40000; ++i) {
    // A whole angle of the turn: tilt plus a random number of quarter turns.
    const Extended tilt =
        i % 3 == 0 ? special[std::size_t(i / 3) % std::size(special)] : Extended(unit(random)) * 90;
    const Extended angle = tilt + 90 * Extended(random() % 4);
    const FootprintTrig trig = TrigFor(angle);
    const Extended t = TiltOf(angle);
    std::ostringstream what;
    what.precision(21);
    if (i % 2 == 0) {
      // Through the whole kernel: a pixel and a centre of rotation.
      const auto x = std::int32_t(random() % 26) - 3, y = std::int32_t(random() % 26) - 3;
      const Extended cx = Extended(unit(random)) * 30 - 5, cy = Extended(unit(random)) * 30 - 5;
      const PlanePoint centre = RotatePoint(x + 0.5L, y + 0.5L, cx, cy, angle);
      const CoverageList list = PixelCoverage(x, y, cx, cy, angle, trig);
      if (IsOutside(list)) {
        EXPECT_FALSE(centre.X > -1 && centre.Y > -1 && centre.X < Size + 1 && centre.Y < Size + 1);
        continue;
      }
      what << "pixel " << x << ", " << y << " about " << cx << ", " << cy << " by " << angle;
      ++count[CheckAgainstGeometry(centre.X, centre.Y, t, trig, list, what.str())];
    } else {
      // A footprint centre placed directly, anywhere the kernel answers.
      const Extended xc = Extended(unit(random)) * (Size + 2) - 1;
      const Extended yc = Extended(unit(random)) * (Size + 2) - 1;
      if (!(xc > -1 && yc > -1)) continue;
      what << "footprint " << xc << ", " << yc << " tilt " << t;
      ++count[CheckAgainstGeometry(xc, yc, t, trig, FootprintCoverage(xc, yc, trig), what.str())];
    }
    if (HasFailure()) break;
  }
  for (int arrangement = 1; arrangement <= 23; ++arrangement)
    EXPECT_GT(count[arrangement], 0) << "arrangement " << arrangement << " never reached";
}

TEST(PixelCoverage, AxisAlignedFootprintOnOrNextToTheGrid) {
  // A footprint whose edges lie on grid lines, or an ulp or a few beside them, must put
  // (nearly) all of its weight into the one cell it (nearly) fills: never about half into
  // each of two cells around it, never a cell twice. Rows 21 to 23 with a column below 3
  // are where the shift away from the top-left edge adds a second rounding.
  const FootprintTrig trig = MakeFootprintTrig(0, 40, 40);
  const Extended halves[] = {-0.5L, 0.5L,  1.5L,  2.5L,  3.5L, 7.5L,
                             15.5L, 21.5L, 22.5L, 23.5L, 31.5L};
  for (const Extended hx : halves) {
    for (const Extended hy : halves) {
      for (int dx = -3; dx <= 3; ++dx) {
        for (int dy = -3; dy <= 3; ++dy) {
          Extended xc = hx, yc = hy;
          for (int k = 0; k < std::abs(dx); ++k) xc = nextafterl(xc, dx < 0 ? -1e9L : 1e9L);
          for (int k = 0; k < std::abs(dy); ++k) yc = nextafterl(yc, dy < 0 ? -1e9L : 1e9L);
          const CoverageList list = FootprintCoverage(xc, yc, trig);
          std::ostringstream what;
          what.precision(21);
          what << "footprint at " << xc << ", " << yc;
          ASSERT_EQ(FootprintArrangement(xc, yc, trig), 1) << what.str();
          const auto row = std::int32_t(floorl(hy)), col = std::int32_t(floorl(hx));
          Extended main = 0, rest = 0;
          std::set<std::pair<std::int32_t, std::int32_t>> seen;
          for (const CoverageEntry& e : list) {
            if (e.Weight == 0) continue;
            EXPECT_TRUE(seen.insert({e.Row, e.Col}).second) << what.str() << Show(list);
            if (e.Row == row && e.Col == col)
              main += e.Weight;
            else
              rest += std::fabs(e.Weight);
          }
          EXPECT_GT(main, 1 - 1e-15L) << what.str() << Show(list);
          EXPECT_LT(rest, 1e-15L) << what.str() << Show(list);
          if (dx == 0 && dy == 0) {
            EXPECT_EQ(main, 1) << what.str() << Show(list);
          }
          if (HasFailure()) return;
        }
      }
    }
  }
}
