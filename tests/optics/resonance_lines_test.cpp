// The resonance lines of the tune diagram against their equation, the window's edges and a
// count by hand.
#include "optics/resonance_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <tuple>

namespace kelta {
namespace {

// (i, k, p) of every line.
std::set<std::tuple<int, int, long long>> equations(const std::vector<ResonanceLine>& lines) {
  std::set<std::tuple<int, int, long long>> out;
  for (const auto& l : lines) out.insert({l.i, l.k, l.p});
  return out;
}

const ResonanceLine* findLine(const std::vector<ResonanceLine>& lines, int i, int k, long long p) {
  for (const auto& l : lines)
    if (l.i == i && l.k == k && l.p == p) return &l;
  return nullptr;
}

TEST(ResonanceLines, OrderOneOnTheUnitSquareIsTheTopAndTheRightEdge) {
  const TuneRange s;
  const auto lines = sumResonanceLines(s, 1);
  // Qx = 0 and Qy = 0 lie on the lower bounds, where p starts above.
  EXPECT_EQ(equations(lines), (std::set<std::tuple<int, int, long long>>{{0, 1, 1}, {1, 0, 1}}));
  const ResonanceLine* qy = findLine(lines, 0, 1, 1);
  EXPECT_EQ(qy->from, (TunePoint{0, 1}));
  EXPECT_EQ(qy->to, (TunePoint{1, 1}));
  const ResonanceLine* qx = findLine(lines, 1, 0, 1);
  // Drawn from the top down, labelled from the bottom up.
  EXPECT_EQ(qx->from, (TunePoint{1, 0}));
  EXPECT_EQ(qx->to, (TunePoint{1, 1}));
  EXPECT_TRUE(qx->drawnReversed);
}

TEST(ResonanceLines, OrderTwoOnTheUnitSquare) {
  const TuneRange s;
  const auto lines = sumResonanceLines(s, 2);
  // Qy = 0.5, Qy = 1, Qx + Qy = 1, Qx = 0.5, Qx = 1; Qx + Qy = 2 only touches the corner (1, 1).
  EXPECT_EQ(equations(lines), (std::set<std::tuple<int, int, long long>>{
                                  {0, 2, 1}, {0, 2, 2}, {1, 1, 1}, {2, 0, 1}, {2, 0, 2}}));
  const ResonanceLine* diagonal = findLine(lines, 1, 1, 1);
  EXPECT_EQ(diagonal->from, (TunePoint{0, 1}));
  EXPECT_EQ(diagonal->to, (TunePoint{1, 0}));

  const auto coupling = couplingResonanceLines(s, 2);
  ASSERT_EQ(coupling.size(), 1u);
  EXPECT_EQ(std::tie(coupling[0].i, coupling[0].k, coupling[0].p), std::make_tuple(1, -1, 0LL));
  EXPECT_EQ(coupling[0].from, (TunePoint{0, 0}));
  EXPECT_EQ(coupling[0].to, (TunePoint{1, 1}));
}

TEST(ResonanceLines, TheIntegerInsideAShiftedRangeIsDrawn) {
  TuneRange s;
  s.qxMin = -0.5;
  s.qxMax = 0.5;
  EXPECT_NE(findLine(sumResonanceLines(s, 1), 1, 0, 0), nullptr);  // Qx = 0
}

// Independent of the code's construction: the line m*Qx + n*Qy = p crosses a box in more than
// one point exactly when p lies strictly between the smallest and largest value of m*Qx + n*Qy
// at the corners, or equals the largest on a whole edge (m or n zero). Every end point must lie
// on the line and on the box's boundary.
TEST(ResonanceLines, EveryLineOfATableOfBoxesLiesOnItsEquationAndTheBoxEdges) {
  const struct {
    double qxMin, qxMax, qyMin, qyMax;
    int maxOrder;
  } boxes[] = {
      {0, 1, 0, 1, 7},       {0.1, 0.45, 0.2, 0.38, 9},   {6.05, 6.5, 4.1, 4.45, 8},
      {-0.5, 0.5, -1, 1, 6}, {0.25, 0.75, 0.25, 0.75, 8},
  };
  for (const auto& b : boxes) {
    TuneRange s;
    s.qxMin = b.qxMin, s.qxMax = b.qxMax, s.qyMin = b.qyMin, s.qyMax = b.qyMax;
    for (int order = 1; order <= b.maxOrder; ++order) {
      for (bool coupling : {false, true}) {
        const auto lines = coupling ? couplingResonanceLines(s, order) : sumResonanceLines(s, order);
        std::set<std::tuple<int, int, long long>> expected;
        for (int m = coupling ? 1 : 0; coupling ? m < order : m <= order; ++m) {
          const int n = coupling ? -(order - m) : order - m;
          const double c[4] = {m * s.qxMin + n * s.qyMin, m * s.qxMin + n * s.qyMax,
                               m * s.qxMax + n * s.qyMin, m * s.qxMax + n * s.qyMax};
          const double low = *std::min_element(c, c + 4), high = *std::max_element(c, c + 4);
          for (long long p = static_cast<long long>(std::floor(low)) - 1; p <= high + 1; ++p) {
            const bool inside = p > low + 1e-9 && p < high - 1e-9;
            const bool onEdge = std::fabs(p - high) < 1e-9 && (m == 0 || n == 0);
            if (inside || onEdge) expected.insert({m, n, p});
          }
        }
        EXPECT_EQ(equations(lines), expected) << "order " << order << " coupling " << coupling;
        for (const auto& l : lines) {
          for (const TunePoint& q : {l.from, l.to}) {
            EXPECT_NEAR(l.i * q.qx + l.k * q.qy, static_cast<double>(l.p), 1e-9);
            EXPECT_GE(q.qx, s.qxMin - 1e-9);
            EXPECT_LE(q.qx, s.qxMax + 1e-9);
            EXPECT_GE(q.qy, s.qyMin - 1e-9);
            EXPECT_LE(q.qy, s.qyMax + 1e-9);
            const bool onBoundary = std::fabs(q.qx - s.qxMin) < 1e-9 || std::fabs(q.qx - s.qxMax) < 1e-9 ||
                                    std::fabs(q.qy - s.qyMin) < 1e-9 || std::fabs(q.qy - s.qyMax) < 1e-9;
            EXPECT_TRUE(onBoundary);
          }
          EXPECT_FALSE(l.from == l.to);
        }
      }
    }
  }
}

// The window 0.1 <= Qx, Qy <= 0.4 counted by hand, order by order: m*Qx + n*Qy runs over
// [0.1 (m + n), 0.4 (m + n)] for a sum line and over [0.1 m - 0.4 n, 0.4 m - 0.1 n] for a coupling
// line m*Qx - n*Qy; every integer strictly inside is one line.
//   order 1: Qx, Qy in [0.1, 0.4]: none.
//   order 2: 2Qx, 2Qy, Qx+Qy in [0.2, 0.8]: none; Qx-Qy in [-0.3, 0.3]: p = 0.
//   order 3: 3Qx, 2Qx+Qy, Qx+2Qy, 3Qy in [0.3, 1.2]: p = 1 each; 2Qx-Qy in [-0.2, 0.7] and
//            Qx-2Qy in [-0.7, 0.2]: p = 0 each.
//   order 4: the five sum lines in [0.4, 1.6]: p = 1 each; 3Qx-Qy in [-0.1, 1.1]: p = 0, 1;
//            2Qx-2Qy in [-0.6, 0.6]: p = 0; Qx-3Qy in [-1.1, 0.1]: p = -1, 0.
TEST(ResonanceLines, ASmallWindowHasTheLinesCountedByHand) {
  using Lines = std::set<std::tuple<int, int, long long>>;
  const struct {
    int order;
    Lines sum, coupling;
  } orders[] = {
      {1, {}, {}},
      {2, {}, {{1, -1, 0}}},
      {3, {{0, 3, 1}, {1, 2, 1}, {2, 1, 1}, {3, 0, 1}}, {{1, -2, 0}, {2, -1, 0}}},
      {4,
       {{0, 4, 1}, {1, 3, 1}, {2, 2, 1}, {3, 1, 1}, {4, 0, 1}},
       {{1, -3, -1}, {1, -3, 0}, {2, -2, 0}, {3, -1, 0}, {3, -1, 1}}},
  };
  const TuneRange window{0.1, 0.4, 0.1, 0.4};
  for (const auto& o : orders) {
    SCOPED_TRACE(o.order);
    EXPECT_EQ(equations(sumResonanceLines(window, o.order)), o.sum);
    EXPECT_EQ(equations(couplingResonanceLines(window, o.order)), o.coupling);
    EXPECT_EQ(resonanceLineCount(window, o.order, false), static_cast<long long>(o.sum.size()));
    EXPECT_EQ(resonanceLineCount(window, o.order, true), static_cast<long long>(o.coupling.size()));
  }
}

}  // namespace
}  // namespace kelta
