#include "optics/twiss.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "common/units.h"
#include "optics_test_support.h"

namespace kelta {
namespace {

using test::combinedDipole;
using test::drift;
using test::placeChannel;
using test::placeTwissBlock;
using test::product;
using test::thinLens;

// Thin-lens FODO cell from the centre of QF (focal f) through QD (-f), quads d apart, with an
// optional dipole of curvature h filling the middle of each drift.
std::vector<TransferMatrix> fodoCell(double d, double f, double h = 0, double dipoleLength = 0) {
  const double rest = (d - dipoleLength) / 2;
  std::vector<TransferMatrix> half;
  auto gap = [&] {
    if (h == 0) return std::vector<TransferMatrix>{drift(d)};
    return std::vector<TransferMatrix>{drift(rest), combinedDipole(h, 0, dipoleLength), drift(rest)};
  };
  std::vector<TransferMatrix> cell{thinLens(2 * f)};
  for (const auto& e : gap()) cell.push_back(e);
  cell.push_back(thinLens(-f));
  for (const auto& e : gap()) cell.push_back(e);
  cell.push_back(thinLens(2 * f));
  return cell;
}

void expectSameTwiss(const TwissState& a, const TwissState& b, double tol, bool phases = true) {
  EXPECT_NEAR(a.betaX, b.betaX, tol * std::fabs(b.betaX));
  EXPECT_NEAR(a.betaY, b.betaY, tol * std::fabs(b.betaY));
  EXPECT_NEAR(a.alfaX, b.alfaX, tol);
  EXPECT_NEAR(a.alfaY, b.alfaY, tol);
  EXPECT_NEAR(a.dispX, b.dispX, tol * (1 + std::fabs(b.dispX)));
  EXPECT_NEAR(a.dispPrX, b.dispPrX, tol);
  EXPECT_NEAR(a.dispY, b.dispY, tol * (1 + std::fabs(b.dispY)));
  EXPECT_NEAR(a.dispPrY, b.dispPrY, tol);
  if (phases) {
    EXPECT_NEAR(a.nuX, b.nuX, tol);
    EXPECT_NEAR(a.nuY, b.nuY, tol);
  }
}

TEST(TwissPeriodic, ThinLensFodoCellMatchesTheClosedForm) {
  // Quads d apart: sin(mu/2) = d/(2f), so cos mu = 1 - 2 sin^2(mu/2) = 1 - d^2/(2 f^2); at the
  // centre of QF beta = Lc (1 + sin(mu/2))/sin mu with Lc = 2d, at QD Lc (1 - sin(mu/2))/sin mu;
  // the cell is mirror-symmetric about its start, so alfa = 0 there.
  struct Case {
    double d, f;
  };
  for (const Case c : {Case{200, 300}, Case{100, 400}, Case{250, 130}}) {
    const double mu = std::acos(1 - c.d * c.d / (2 * c.f * c.f));
    const double s = c.d / (2 * c.f);
    const double betaMax = 2 * c.d * (1 + s) / std::sin(mu);
    const double betaMin = 2 * c.d * (1 - s) / std::sin(mu);
    const PeriodicSolution p = periodicSolution(product(fodoCell(c.d, c.f)), 2 * c.d);
    ASSERT_EQ(p.status, kClosed);
    EXPECT_NEAR(p.twiss.nuX, mu / kTwoPi, 1e-12);
    EXPECT_NEAR(p.twiss.nuY, mu / kTwoPi, 1e-12);
    EXPECT_NEAR(p.twiss.betaX, betaMax, 1e-9 * betaMax);
    EXPECT_NEAR(p.twiss.betaY, betaMin, 1e-9 * betaMin);
    EXPECT_NEAR(p.twiss.alfaX, 0, 1e-12);
    EXPECT_NEAR(p.twiss.alfaY, 0, 1e-12);
    EXPECT_EQ(p.twiss.dispX, 0);  // no bend
    EXPECT_EQ(p.momentumCompaction, 0);
  }
}

TEST(TwissPeriodic, RecoversBetaAlfaTuneAndDispersionOfAKnownPeriod) {
  // A period built from its own lattice functions; the dispersion column is (I - A) D so that
  // D is periodic. Tunes above one half come from phase advances beyond 180 degrees.
  struct Case {
    double betaX, alfaX, muX, betaY, alfaY, muY, dispX, dispPrX, dispY, dispPrY;
  };
  const Case cases[] = {
      {1200, 0.0, 0.3 * kTwoPi, 800, 0.0, 0.2 * kTwoPi, 150, 0, 0, 0},
      {350, -1.7, 0.71 * kTwoPi, 90, 2.5, 0.93 * kTwoPi, -20, 0.03, 4, -0.002},
      {5, 0.4, 0.02 * kTwoPi, 40000, -0.1, 0.5001 * kTwoPi, 1, 0.5, 0, 0},
  };
  for (const Case& c : cases) {
    TransferMatrix m = identityMatrix();
    placeTwissBlock(m, 0, c.betaX, c.alfaX, c.muX);
    placeTwissBlock(m, 2, c.betaY, c.alfaY, c.muY);
    const double d[4] = {c.dispX, c.dispPrX, c.dispY, c.dispPrY};
    for (size_t i = 0; i < 4; ++i) {
      m[i][5] = d[i];
      for (size_t j = 0; j < 4; ++j) m[i][5] -= m[i][j] * d[j];
    }
    const PeriodicSolution p = periodicSolution(m, 1000);
    ASSERT_EQ(p.status, kClosed);
    const TwissState expected{c.betaX,   c.alfaX, c.betaY,   c.alfaY,        c.dispX,
                              c.dispPrX, c.dispY, c.dispPrY, c.muX / kTwoPi, c.muY / kTwoPi};
    expectSameTwiss(p.twiss, expected, 1e-9);
    EXPECT_GE(p.twiss.nuX, 0);
    EXPECT_LT(p.twiss.nuX, 1);
  }
}

TEST(TwissPeriodic, WeakFocusingRingHasTheSmoothDispersionAndCompaction) {
  // A ring of sector magnets with field index n: Kx = (1 - n)/rho^2, Ky = n/rho^2 everywhere, so
  // beta_x = rho/sqrt(1 - n), beta_y = rho/sqrt(n), alfa = 0, D = h/Kx = rho/(1 - n), D' = 0, the
  // tunes of the ring sqrt(1 - n) and sqrt(n), and alpha_c = <D h> = 1/(1 - n) = 1/Qx^2.
  const double rho = 500, n = 0.3;
  const int periods = 8;
  const double length = kTwoPi * rho / periods;
  const PeriodicSolution p = periodicSolution(combinedDipole(1 / rho, n, length), length);
  ASSERT_EQ(p.status, kClosed);
  const TwissState expected{
      rho / std::sqrt(1 - n), 0, rho / std::sqrt(n), 0, rho / (1 - n), 0, 0, 0, std::sqrt(1 - n) / periods,
      std::sqrt(n) / periods};
  expectSameTwiss(p.twiss, expected, 1e-12);
  EXPECT_NEAR(p.momentumCompaction, 1 / (1 - n), 1e-12);

  // Rolled by 90 degrees the magnets bend vertically: the planes exchange, the compaction stays.
  TransferMatrix rolled = combinedDipole(1 / rho, n, length);
  applyTilt(90.0, rolled);
  const PeriodicSolution r = periodicSolution(rolled, length);
  ASSERT_EQ(r.status, kClosed);
  const TwissState exchanged{expected.betaY, 0, expected.betaX, 0,           0, 0,
                             expected.dispX, 0, expected.nuY,   expected.nuX};
  expectSameTwiss(r.twiss, exchanged, 1e-12);
  EXPECT_NEAR(r.momentumCompaction, 1 / (1 - n), 1e-12);
}

TEST(TwissPeriodic, UnstablePlanesGiveTheirStatusAndHalfTrace) {
  // n > 1 defocuses horizontally, n < 0 vertically; a bare drift has half trace 1 in both.
  struct Case {
    TransferMatrix m;
    int status;
    const char* message;
  };
  const double rho = 500, length = 300;
  const Case cases[] = {
      {combinedDipole(1 / rho, 1.5, length), kUnstableX, "Cannot close for X"},
      {combinedDipole(1 / rho, -0.5, length), kUnstableY, "Cannot close for Y"},
      {drift(100), kUnstableXY, "Cannot close for X&Y"},
  };
  for (const Case& c : cases) {
    const PeriodicSolution p = periodicSolution(c.m, length);
    EXPECT_EQ(p.status, c.status);
    EXPECT_EQ(closeErrorText(p.status), c.message);
    EXPECT_EQ(p.momentumCompaction, 0);
    if (c.status & kUnstableX) {
      EXPECT_EQ(p.twiss.nuX, (c.m[0][0] + c.m[1][1]) / 2);
      EXPECT_EQ(p.twiss.betaX, 0);
      EXPECT_EQ(p.twiss.dispX, 0);
    } else {
      EXPECT_GT(p.twiss.betaX, 0);
    }
    if (c.status & kUnstableY) {
      EXPECT_EQ(p.twiss.nuY, (c.m[2][2] + c.m[3][3]) / 2);
      EXPECT_EQ(p.twiss.betaY, 0);
    } else {
      EXPECT_GT(p.twiss.betaY, 0);
    }
  }
  EXPECT_EQ(closeErrorText(kClosed), "");
}

TEST(TwissPeriodic, CloseErrorIsShownWithItsCaption) {
  ScriptedUi ui;
  EXPECT_TRUE(reportCloseError(ui, kClosed));
  EXPECT_TRUE(ui.messages.empty());
  EXPECT_FALSE(reportCloseError(ui, kUnstableXY));
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, "Cannot close for X&Y");
  EXPECT_EQ(ui.messages[0].caption, "Close Error");
}

TEST(TwissPropagate, SingleElementsFollowTheTextbookTransport) {
  // beta2 = (M00 sqrt(b) - M01 a/sqrt(b))^2 + (M01/sqrt(b))^2,
  // alfa2 = -M00 M10 b + (M00 M11 + M01 M10) a - M01 M11 g, tan(dpsi) = M01/(M00 b - M01 a).
  const double beta = 250, alfa = -0.8;
  TransferMatrix focusing = identityMatrix(), defocusing = identityMatrix();
  placeChannel(focusing, 0, 1e-4, 120);
  placeChannel(focusing, 2, -1e-4, 120);
  placeChannel(defocusing, 0, -3e-4, 50);
  placeChannel(defocusing, 2, 3e-4, 50);
  for (const TransferMatrix& m : {drift(150), thinLens(80), thinLens(-45), focusing, defocusing}) {
    TwissState t{beta, alfa, beta, alfa, 0, 0, 0, 0, 0.25, 3.0};
    EigenState e = eigenFromTwiss(t);
    propagate(m, t, e);
    for (size_t k : {size_t{0}, size_t{2}}) {
      const double m00 = m[k][k], m01 = m[k][k + 1], m10 = m[k + 1][k], m11 = m[k + 1][k + 1];
      const double gamma = (1 + alfa * alfa) / beta;
      const double b2 = std::pow(m00 * std::sqrt(beta) - m01 * alfa / std::sqrt(beta), 2) +
                        std::pow(m01 / std::sqrt(beta), 2);
      const double a2 = -m00 * m10 * beta + (m00 * m11 + m01 * m10) * alfa - m01 * m11 * gamma;
      double dpsi = std::atan2(m01, m00 * beta - m01 * alfa);  // short elements: below pi
      if (dpsi < 0) dpsi += kTwoPi;
      EXPECT_NEAR(k == 0 ? t.betaX : t.betaY, b2, 1e-10 * b2);
      EXPECT_NEAR(k == 0 ? t.alfaX : t.alfaY, a2, 1e-12);
      EXPECT_NEAR(k == 0 ? t.nuX : t.nuY, (k == 0 ? 0.25 : 3.0) + dpsi / kTwoPi, 1e-14);
    }
  }
}

TEST(TwissPropagate, PhaseBeyondHalfATurnInOneElement) {
  // A matched beam in a uniform focusing channel (beta = 1/k, alfa = 0) advances by k L, here
  // 4 and 6 radians, both beyond half a turn in one step.
  const double K = 1e-4, k = std::sqrt(K);
  for (double kL : {4.0, 6.0}) {
    TransferMatrix m = identityMatrix();
    placeChannel(m, 0, K, kL / k);
    placeChannel(m, 2, K / 4, kL / k);
    TwissState t{1 / k, 0, 2 / k, 0, 0, 0, 0, 0, 0, 0};
    EigenState e = eigenFromTwiss(t);
    propagate(m, t, e);
    EXPECT_NEAR(t.nuX, kL / kTwoPi, 1e-12);
    EXPECT_NEAR(t.nuY, kL / 2 / kTwoPi, 1e-12);
    EXPECT_NEAR(t.betaX, 1 / k, 1e-9);
    EXPECT_NEAR(t.alfaX, 0, 1e-12);
  }
  // A zero step stays zero rather than becoming a whole turn.
  TwissState t{100, 0, 100, 0, 0, 0, 0, 0, 0, 0};
  EigenState e = eigenFromTwiss(t);
  propagate(identityMatrix(), t, e);
  EXPECT_EQ(t.nuX, 0);
  EXPECT_EQ(t.nuY, 0);
}

TEST(TwissPropagate, PeriodicSolutionComesBackAfterEachPeriod) {
  // Thin-lens FODO cells with bends in the drifts, and the weak-focusing ring cut in pieces:
  // after every period the lattice functions return and the phases grow by the tunes.
  struct Case {
    std::vector<TransferMatrix> period;
    double length;
  };
  const double rho = 500, n = 0.3;
  const double piece = kTwoPi * rho / 8;
  const std::vector<TransferMatrix> ring(8, combinedDipole(1 / rho, n, piece));
  const Case cases[] = {
      {fodoCell(200, 300, 1 / 2000.0, 120), 400},
      {fodoCell(100, 60, 1 / 900.0, 80), 200},
      {ring, 8 * piece},  // tunes sqrt(0.7), sqrt(0.3): above and near one half
  };
  for (const Case& c : cases) {
    const PeriodicSolution p = periodicSolution(product(c.period), c.length);
    ASSERT_EQ(p.status, kClosed);
    TwissState t = p.twiss;
    t.nuX = t.nuY = 0;
    EigenState e = eigenFromTwiss(t);
    const int turns = 5;
    double pathLength = 0;  // integral of h D ds as a check of the compaction
    for (int turn = 1; turn <= turns; ++turn) {
      for (const TransferMatrix& m : c.period) {
        const double before = t.dispX * m[4][0] + t.dispPrX * m[4][1] + m[4][5];
        pathLength += before;
        propagate(m, t, e);
        EXPECT_EQ(e.dispersion[0], t.dispX);
      }
      TwissState expected = p.twiss;
      expected.nuX *= turn;
      expected.nuY *= turn;
      expectSameTwiss(t, expected, 1e-9);
    }
    EXPECT_NEAR(pathLength / (turns * c.length), p.momentumCompaction,
                1e-9 * std::fabs(p.momentumCompaction));
  }
  // The ring of magnets with index 0.3: alpha_c = 1/Qx^2 = 1/0.7.
  EXPECT_NEAR(periodicSolution(product(ring), 8 * piece).momentumCompaction, 1 / 0.7, 1e-12);
}

TEST(TwissPropagate, EigenvectorsOfTheInitialState) {
  const TwissState t{400, -1.5, 25, 0.5, 10, 0.1, -2, 0.01, 0, 0};
  const EigenState e = eigenFromTwiss(t);
  // v1 = (sqrt(b), -(a + i)/sqrt(b), 0, 0): |x|^2 = beta, and the symplectic norm
  // 2 Im(conj(x) x') ... = 2 of a normalised eigenvector.
  EXPECT_NEAR(std::norm(e.v1[0]), 400, 1e-12);
  EXPECT_NEAR(std::norm(e.v2[2]), 25, 1e-12);
  EXPECT_EQ(e.v1[2], Complex(0));
  EXPECT_EQ(e.v2[0], Complex(0));
  ComplexVector4 v1 = e.v1, v2 = e.v2;
  EXPECT_EQ(symplecticNormalize(v1), 0);
  EXPECT_EQ(symplecticNormalize(v2), 0);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(std::abs(v1[i] - e.v1[i]), 0, 1e-14);
    EXPECT_NEAR(std::abs(v2[i] - e.v2[i]), 0, 1e-14);
  }
  EXPECT_EQ(e.dispersion, (std::array<double, 4>{10, 0.1, -2, 0.01}));
}

TEST(TwissClose, MirroredHalfIsTheReversedHalf) {
  // Each element here is symmetric in itself, so the half cell passed backwards is the product
  // of the same matrices in reverse order.
  const std::vector<TransferMatrix> half{thinLens(600), drift(40), combinedDipole(1 / 1500.0, 0.1, 100),
                                         drift(60), thinLens(-600)};
  const std::vector<TransferMatrix> reversed(half.rbegin(), half.rend());
  const TransferMatrix mirrored = mirroredMatrix(product(half));
  const TransferMatrix expected = product(reversed);
  for (size_t i = 0; i < 4; ++i) {
    for (size_t j = 0; j < 4; ++j) EXPECT_NEAR(mirrored[i][j], expected[i][j], 1e-13) << i << j;
    EXPECT_NEAR(mirrored[i][5], expected[i][5], 1e-13 * (1 + std::fabs(expected[i][5]))) << i;
  }
  // A full period closed from the mirrored half equals the whole cell closed directly.
  std::vector<TransferMatrix> whole = half;
  whole.insert(whole.end(), reversed.begin(), reversed.end());
  TransferMatrix symmetric;
  matrixProduct(symmetric, mirrored, product(half));
  const PeriodicSolution a = periodicSolution(symmetric, 400);
  const PeriodicSolution b = periodicSolution(product(whole), 400);
  ASSERT_EQ(a.status, kClosed);
  expectSameTwiss(a.twiss, b.twiss, 1e-10);
  EXPECT_NEAR(a.twiss.alfaX, 0, 1e-12);
  EXPECT_NEAR(a.twiss.dispPrX, 0, 1e-14);
}

}  // namespace
}  // namespace kelta

namespace kelta {
namespace {

// Lattices built as the analysis would leave them, passed through the element maps.
constexpr double kProtonMass = kProtonMassMeV;
constexpr double kKinetic = 1000.0;  // MeV
const double kRigidity = rigidity(kKinetic, kProtonMass);

using test::makeElement;
using test::ring;

Lattice makeLattice(const std::vector<Element>& elements, const std::vector<int>& line, int periods = 1) {
  return test::makeLattice(elements, line, kKinetic, kProtonMass, periods);
}

// FODO cell of quadrupoles of length lq centred d apart, focal length f = B rho/(G lq), from the
// centre of QF: QF/2, O, QD, O, QF/2.
Lattice fodoRing(double d, double f, double lq, int periods) {
  const double g = kRigidity / (f * lq);
  return makeLattice(
      {makeElement("QF", lq / 2, 0, g), makeElement("O1", d - lq), makeElement("QD", lq, 0, -g)},
      {0, 1, 2, 1, 0}, periods);
}

TEST(TwissLattice, FodoRingOfShortQuadrupolesApproachesTheThinLensTune) {
  // cos mu = 1 - d^2/(2 f^2) for thin lenses. A quadrupole of length lq and K = 1/(f lq) focuses
  // with 1/f' = sqrt(K) sin(sqrt(K) lq) = (1 - lq/(6 f) + ...)/f, so the thin limit is reached
  // linearly in lq: a quarter of the length, about a quarter of the error.
  const double d = 200, f = 300;
  const double thin = 1 - d * d / (2 * f * f);
  double previousError = 1;
  for (double lq : {2.0, 0.5, 0.125}) {
    const Lattice lattice = fodoRing(d, f, lq, 12);
    const PeriodicSolution p = initialState(lattice, ring());
    ASSERT_EQ(p.status, kClosed);
    EXPECT_GT(p.twiss.nuX, 0);
    EXPECT_LT(p.twiss.nuX, 0.5);
    const double error = std::fabs(std::cos(kTwoPi * p.twiss.nuX) - thin);
    EXPECT_LT(error, previousError / 3.5) << lq;
    EXPECT_LT(std::fabs(std::cos(kTwoPi * p.twiss.nuY) - thin), 2 * error + 1e-12);
    previousError = error;
    EXPECT_NEAR(p.twiss.alfaX, 0, 1e-12);
    EXPECT_NEAR(p.twiss.alfaY, 0, 1e-12);
  }
  EXPECT_LT(previousError, 1e-4);

  // The one-period matrix of passive elements: energy unchanged, unit determinants.
  const PeriodMatrix m = periodMatrix(fodoRing(d, f, 2, 12));
  EXPECT_EQ(m.finalEnergy, kKinetic);
  for (size_t k : {size_t{0}, size_t{2}})
    EXPECT_NEAR(m.matrix[k][k] * m.matrix[k + 1][k + 1] - m.matrix[k][k + 1] * m.matrix[k + 1][k], 1, 1e-13);
}

TEST(TwissLattice, WeakFocusingRingOfSectorMagnets) {
  // Eight 45-degree sector magnets with field index n: G = -n h B gives Kx = h^2 (1 - n),
  // Ky = h^2 n; D = rho/(1 - n), alpha_c = 1/(1 - n) (see the hand-built case above).
  const double rho = 500, n = 0.3;
  const double b = kRigidity / rho, length = kTwoPi * rho / 8;
  const Lattice lattice = makeLattice({makeElement("B1", length, b, -n * b / rho)}, {0, 0, 0, 0, 0, 0, 0, 0});
  const ClosedLattice c = closeLattice(lattice);
  ASSERT_EQ(c.solution.status, kClosed);
  EXPECT_NEAR(c.solution.twiss.betaX, rho / std::sqrt(1 - n), 1e-9);
  EXPECT_NEAR(c.solution.twiss.betaY, rho / std::sqrt(n), 1e-9);
  EXPECT_NEAR(c.solution.twiss.dispX, rho / (1 - n), 1e-9);
  EXPECT_NEAR(c.solution.twiss.dispPrX, 0, 1e-12);
  EXPECT_NEAR(c.solution.twiss.nuX, std::sqrt(1 - n), 1e-12);  // above one half
  EXPECT_NEAR(c.solution.twiss.nuY, std::sqrt(n), 1e-12);
  EXPECT_NEAR(c.solution.momentumCompaction, 1 / (1 - n), 1e-10);
  EXPECT_EQ(c.periods, 1);
  EXPECT_EQ(c.finalEnergy, kKinetic);
  EXPECT_NEAR(c.beamLineLength, kTwoPi * rho, 1e-9);
}

TEST(TwissLattice, CloseSymmetricOfAHalfCellEqualsClosingTheWholeCell) {
  // Half cell from the centre of QF to the centre of QD with a sector dipole between them.
  const double g = kRigidity / (300 * 10.0);
  const double b = kRigidity / 2000;
  const std::vector<Element> elements{makeElement("QF", 5, 0, g), makeElement("O1", 40),
                                      makeElement("B1", 100, b, 0), makeElement("O2", 50),
                                      makeElement("QD", 5, 0, -g)};
  const Lattice half = makeLattice(elements, {0, 1, 2, 3, 4}, 6);
  const Lattice whole = makeLattice(elements, {0, 1, 2, 3, 4, 4, 3, 2, 1, 0}, 3);
  const ClosedLattice symmetric = closeSymmetric(half);
  const ClosedLattice direct = closeLattice(whole);
  ASSERT_EQ(symmetric.solution.status, kClosed);
  ASSERT_EQ(direct.solution.status, kClosed);
  expectSameTwiss(symmetric.solution.twiss, direct.solution.twiss, 1e-10);
  EXPECT_NEAR(symmetric.solution.twiss.alfaX, 0, 1e-12);
  EXPECT_NEAR(symmetric.solution.twiss.alfaY, 0, 1e-12);
  EXPECT_NEAR(symmetric.solution.twiss.dispPrX, 0, 1e-14);
  EXPECT_GT(symmetric.solution.twiss.dispX, 0);  // positive B, positive dispersion
  EXPECT_NEAR(symmetric.solution.momentumCompaction, direct.solution.momentumCompaction,
              1e-12 * direct.solution.momentumCompaction);
  EXPECT_GT(direct.solution.momentumCompaction, 0);
  // The closed matrix is the mirrored half times the half.
  TransferMatrix expected;
  matrixProduct(expected, symmetric.mirrored, periodMatrix(half).matrix);
  EXPECT_EQ(symmetric.closedMatrix, expected);
  EXPECT_NEAR(symmetric.tuneTimesPeriodsX(), 6 * symmetric.solution.twiss.nuX, 1e-15);

  LatticeHeader header = half.header;
  header.Qx = 0.3;
  storeClosedSolution(header, symmetric.solution.twiss);
  EXPECT_EQ(header.BetaX, symmetric.solution.twiss.betaX);
  EXPECT_EQ(header.AlfaY, symmetric.solution.twiss.alfaY);
  EXPECT_EQ(header.DispersX, symmetric.solution.twiss.dispX);
  EXPECT_EQ(header.Dsp_PrimeX, symmetric.solution.twiss.dispPrX);
  EXPECT_EQ(header.Qx, 0);
  EXPECT_EQ(header.Energy, kKinetic);
}

TEST(TwissLattice, InitialStateOfRingsAndLines) {
  // A bare drift as a ring has half trace 1 in both planes.
  const Lattice drift = makeLattice({makeElement("O1", 100)}, {0});
  const PeriodicSolution closed = initialState(drift, ring());
  EXPECT_EQ(closed.status, kUnstableXY);
  ScriptedUi ui;
  EXPECT_FALSE(reportCloseError(ui, closed.status));
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, "Cannot close for X&Y");

  // As a line it starts from the header, phases 0, whatever the header's initial phases.
  Lattice line = drift;
  line.header = {};
  line.header.BetaX = 1200;
  line.header.AlfaX = -0.5;
  line.header.BetaY = 300;
  line.header.AlfaY = 0.25;
  line.header.DispersX = 80;
  line.header.Dsp_PrimeX = 0.1;
  line.header.DispersY = -3;
  line.header.DspPrimeY = 0.02;
  line.header.Qx = 0.4;
  for (const char* mode : {"LINE", "transfer line", ""}) {
    ControlParameters control;
    control.mode = mode;
    const PeriodicSolution s = initialState(line, control);
    EXPECT_EQ(s.status, kClosed);
    expectSameTwiss(s.twiss, {1200, -0.5, 300, 0.25, 80, 0.1, -3, 0.02, 0, 0}, 0);
    EXPECT_EQ(s.momentumCompaction, 0);
  }
}

TEST(TwissLattice, PeriodMatrixFollowsTheEnergyThroughAcceleratingSections) {
  Element accelerator = makeElement("E1", 50);
  accelerator.B = 5;  // Delta_E [MeV]
  const Lattice line = makeLattice({makeElement("O1", 30), accelerator}, {0, 1, 0, 1});
  const PeriodMatrix m = periodMatrix(line);
  EXPECT_NEAR(m.finalEnergy, kKinetic + 10, 1e-12);
}

}  // namespace
}  // namespace kelta
