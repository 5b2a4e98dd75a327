#include "optics/optics_difference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace kelta {
namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;

// A thin-lens FODO cell that starts in the middle of its F lens: half F (focal 2 fF), drift L,
// D lens (fD), drift L, half F. With F = 1/fF and D = 1/fD the one-cell matrix has
//   cos mu = 1 - F L + D L - D F L^2 / 2,   M01 = L (2 + D L),   M00 = M11,
// so at the start alpha = 0 and beta = M01 / sin mu. The vertical plane is the same cell with F
// and D of the other sign. After the half F lens alpha0 = beta0 F / 2, and in the drift
//   beta(s) = beta0 - 2 alpha0 s + gamma0 s^2,   mu(s) = atan2(s, beta0 - alpha0 s).
struct DriftOptics {
  double beta0, alpha0;
  double beta(double s) const { return beta0 - 2 * alpha0 * s + (1 + alpha0 * alpha0) / beta0 * s * s; }
  double alpha(double s) const { return alpha0 - (1 + alpha0 * alpha0) / beta0 * s; }
  double phase(double s) const { return std::atan2(s, beta0 - alpha0 * s) / kTwoPi; }
};

DriftOptics fodoDrift(double F, double D, double L) {
  const double cosMu = 1 - F * L + D * L - D * F * L * L / 2;
  const double beta0 = L * (2 + D * L) / std::sqrt(1 - cosMu * cosMu);
  return {beta0, beta0 * F / 2};
}

// The first drift of the cell sampled at n + 1 points; rows named after the sampling so that
// two samplings of one cell do not pair one to one.
std::vector<OpticsPoint> fodoTable(double fF, double fD, double L, int n, const std::string& name) {
  const DriftOptics x = fodoDrift(1 / fF, 1 / fD, L);
  const DriftOptics y = fodoDrift(-1 / fF, -1 / fD, L);
  std::vector<OpticsPoint> rows;
  for (int i = 0; i <= n; ++i) {
    const double s = L * i / n;
    OpticsPoint p{name + std::to_string(i), s, {}};
    p.twiss.betaX = x.beta(s);
    p.twiss.alfaX = x.alpha(s);
    p.twiss.nuX = x.phase(s);
    p.twiss.betaY = y.beta(s);
    p.twiss.alfaY = y.alpha(s);
    p.twiss.nuY = y.phase(s);
    rows.push_back(p);
  }
  return rows;
}

TEST(OpticsDifference, FodoWithItsFQuadrupoleChangedBeatsAsTheClosedFormsSay) {
  constexpr double L = 300, fD = 400, fF = 400, fF2 = 380;  // cm; F made 5 % stronger
  const std::vector<OpticsPoint> reference = fodoTable(fF, fD, L, 12, "R");
  for (const int samples : {12, 3}) {  // the same rows, and a coarser table to interpolate
    SCOPED_TRACE(samples);
    const std::vector<OpticsPoint> current = fodoTable(fF2, fD, L, samples, samples == 12 ? "R" : "C");
    const OpticsDifference d = compareOptics(reference, current);
    EXPECT_EQ(d.interpolated, samples != 12);
    ASSERT_EQ(d.rows.size(), reference.size());
    EXPECT_EQ(d.outside, 0);
    const DriftOptics x1 = fodoDrift(1 / fF, 1 / fD, L), x2 = fodoDrift(1 / fF2, 1 / fD, L);
    const DriftOptics y1 = fodoDrift(-1 / fF, -1 / fD, L), y2 = fodoDrift(-1 / fF2, -1 / fD, L);
    double maxX = 0, sumX = 0;
    for (const OpticsDifferenceRow& row : d.rows) {
      const double s = row.s;
      const double beatX = x2.beta(s) / x1.beta(s) - 1, beatY = y2.beta(s) / y1.beta(s) - 1;
      // beta in a drift is quadratic in s: the interpolation is exact.
      EXPECT_NEAR(row.beat[0], beatX, 1e-12) << s;
      EXPECT_NEAR(row.beat[1], beatY, 1e-12) << s;
      EXPECT_NEAR(row.current.alfaX, x2.alpha(s), 1e-12) << s;
      EXPECT_NEAR(row.phase[0], x2.phase(s) - x1.phase(s), samples == 12 ? 1e-15 : 2e-4) << s;
      EXPECT_NEAR(row.phase[1], y2.phase(s) - y1.phase(s), samples == 12 ? 1e-15 : 2e-4) << s;
      maxX = std::max(maxX, std::fabs(beatX));
      sumX += beatX * beatX;
    }
    EXPECT_NEAR(d.planes[0].maxBeat, maxX, 1e-12);
    EXPECT_NEAR(d.planes[0].rmsBeat, std::sqrt(sumX / d.rows.size()), 1e-12);
  }
  // A stronger F lens lowers beta_x at its centre: (beta_F' - beta_F) / beta_F < 0.
  const OpticsDifference d = compareOptics(reference, fodoTable(fF2, fD, L, 12, "R"));
  EXPECT_LT(d.rows.front().beat[0], 0);
}

OpticsPoint point(const std::string& name, double s, double betaX, double betaY, double dispX = 0,
                  double nuX = 0) {
  OpticsPoint p{name, s, {}};
  p.twiss.betaX = betaX;
  p.twiss.betaY = betaY;
  p.twiss.dispX = dispX;
  p.twiss.nuX = nuX;
  return p;
}

TEST(OpticsDifference, StatisticsAreTheLargestMagnitudeAndTheRootMeanSquare) {
  const std::vector<OpticsPoint> reference{point("A", 0, 10, 20, 1, 0), point("B", 100, 20, 10, 2, 0.1),
                                           point("C", 200, 10, 20, 1, 0.2)};
  const std::vector<OpticsPoint> current{point("A", 0, 11, 20, 1.5, 0), point("B", 100, 18, 12, 2, 0.12),
                                         point("C", 200, 10, 19, 0, 0.19)};
  const OpticsDifference d = compareOptics(reference, current);
  EXPECT_FALSE(d.interpolated);
  // x beats 0.1, -0.1, 0: max 0.1 at s = 0 (the first of two equal), rms sqrt(0.02 / 3).
  EXPECT_DOUBLE_EQ(d.planes[0].maxBeat, 0.1);
  EXPECT_DOUBLE_EQ(d.planes[0].maxBeatS, 0);
  EXPECT_DOUBLE_EQ(d.planes[0].rmsBeat, std::sqrt(0.02 / 3));
  // y beats 0, 0.2, -0.05: max 0.2 at s = 100, rms sqrt((0.04 + 0.0025) / 3).
  EXPECT_DOUBLE_EQ(d.planes[1].maxBeat, 0.2);
  EXPECT_DOUBLE_EQ(d.planes[1].maxBeatS, 100);
  EXPECT_DOUBLE_EQ(d.planes[1].rmsBeat, std::sqrt(0.0425 / 3));
  // x dispersion differs by 0.5, 0, -1 cm; phases by 0, 0.02, -0.01 turns.
  EXPECT_DOUBLE_EQ(d.planes[0].maxDisp, 1);
  EXPECT_DOUBLE_EQ(d.planes[0].rmsDisp, std::sqrt(1.25 / 3));
  EXPECT_NEAR(d.planes[0].maxPhase, 0.02, 1e-15);
}

TEST(OpticsDifference, UnmeasuredValuesAndPointsOutsideTheLatticeAreLeftOut) {
  const double unknown = std::nan("");
  // A measured optics: y not measured at B, and a monitor beyond the lattice's end.
  const std::vector<OpticsPoint> reference{point("A", 0, 10, 20), point("B", 50, 10, unknown),
                                           point("M", 500, 10, 20)};
  const std::vector<OpticsPoint> current{point("START", 0, 12, 20), point("Q", 100, 12, 20)};
  const OpticsDifference d = compareOptics(reference, current);
  EXPECT_TRUE(d.interpolated);
  EXPECT_EQ(d.outside, 1);
  ASSERT_EQ(d.rows.size(), 2u);
  EXPECT_TRUE(std::isnan(d.rows[1].beat[1]));
  EXPECT_DOUBLE_EQ(d.planes[1].rmsBeat, 0);  // only A counts: beat 0
  EXPECT_DOUBLE_EQ(d.planes[0].rmsBeat, 0.2);
}

TEST(OpticsDifference, DispersionOfADriftInterpolatesExactlyAndThinElementsTakeTheirExit) {
  // D(s) = D0 + D0' s in a drift; a thin lens at s = 100 kicks D' from 0.01 to -0.02.
  auto row = [](const std::string& name, double s, double d, double dp) {
    OpticsPoint p{name, s, {}};
    p.twiss.betaX = p.twiss.betaY = 1000;
    p.twiss.dispX = d;
    p.twiss.dispPrX = dp;
    return p;
  };
  const std::vector<OpticsPoint> table{row("START", 0, 1, 0.01), row("O1", 100, 2, 0.01),
                                       row("Q", 100, 2, -0.02), row("O2", 200, 0, -0.02)};
  EXPECT_NEAR(interpolateOptics(table, 40).dispX, 1.4, 1e-13);
  EXPECT_NEAR(interpolateOptics(table, 150).dispX, 1, 1e-13);
  EXPECT_NEAR(interpolateOptics(table, 150).dispPrX, -0.02, 1e-15);
  EXPECT_DOUBLE_EQ(interpolateOptics(table, 100).dispPrX, -0.02);  // after the lens
  EXPECT_DOUBLE_EQ(interpolateOptics(table, 200).dispX, 0);
}

TEST(OpticsDifference, EmptyTablesGiveNoRows) {
  const std::vector<OpticsPoint> some{point("A", 0, 1, 1)};
  EXPECT_TRUE(compareOptics({}, some).rows.empty());
  EXPECT_TRUE(compareOptics(some, {}).rows.empty());
}

TEST(OpticsSummary, ATableGivesItsPhaseAdvanceAndLeavesTheRestUnknown) {
  const std::vector<OpticsPoint> table{point("A", 0, 1, 1, 0, 0.1), point("B", 10, 1, 1, 0, 1.35)};
  const OpticsSummary s = opticsSummary(table);
  EXPECT_DOUBLE_EQ(s.tuneX, 1.25);
  EXPECT_TRUE(std::isnan(s.chromaticityX));
  EXPECT_TRUE(std::isnan(s.momentumCompaction));
  RadiationIntegrals r;
  r.periods = 4;
  r.end.nuX = 0.3;
  r.end.nuY = 0.2;
  r.chromaticityX = -1.5;
  r.momentumCompaction = 0.01;
  const OpticsSummary ring = opticsSummary(r);
  EXPECT_DOUBLE_EQ(ring.tuneX, 1.2);  // the tunes and chromaticities of all periods
  EXPECT_DOUBLE_EQ(ring.chromaticityX, -6);
  EXPECT_DOUBLE_EQ(ring.momentumCompaction, 0.01);  // the same for one period and the ring
}

}  // namespace
}  // namespace kelta
