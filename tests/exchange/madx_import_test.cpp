// MAD-X decks written here, imported whole: optics against closed forms, the classes that become
// drifts, matrices and cavities, and the refusals with their file and line.
#include "exchange/madx_import.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "common/format.h"
#include "exchange/exchange_test_support.h"
#include "optics/twiss.h"

namespace kelta {
namespace {

MadxImportResult importDeck(const std::string& text) {
  return importMadxText(text, {"deck.madx", "deck.opt"});
}

std::string report(const MadxImportResult& r) {
  std::string s;
  for (const std::string& line : r.conversion.windowLines) s += line + "\n";
  return s;
}

Lattice analysed(const MadxImportResult& r) {
  EXPECT_TRUE(r.conversion.ok) << report(r);
  Lattice lattice;
  EXPECT_TRUE(test::analyseText(r.conversion.output, lattice)) << r.conversion.output;
  return lattice;
}

using Matrix2 = std::array<double, 4>;  // m11, m12, m21, m22

Matrix2 times(const Matrix2& a, const Matrix2& b) {
  return {a[0] * b[0] + a[1] * b[2], a[0] * b[1] + a[1] * b[3], a[2] * b[0] + a[3] * b[2],
          a[2] * b[1] + a[3] * b[3]};
}

// A thick quadrupole of strength k [m^-2] (focusing when k > 0) and length l in one plane.
Matrix2 quadrupole(double k, double l) {
  const double r = std::sqrt(std::fabs(k)), phi = r * l;
  if (k > 0) return {std::cos(phi), std::sin(phi) / r, -r * std::sin(phi), std::cos(phi)};
  return {std::cosh(phi), std::sinh(phi) / r, r * std::sinh(phi), std::cosh(phi)};
}

Matrix2 drift(double l) { return {1, l, 0, 1}; }

// The FODO cell QF D QD D with thick quadrupoles: cos mu = (m11 + m22)/2, beta = m12/sin mu and
// alpha = (m11 - m22)/(2 sin mu) at the entry of QF.
struct CellOptics {
  double mu = 0, beta = 0, alpha = 0;
};
CellOptics fodoCell(double k, double lq, double ld) {
  const Matrix2 m = times(drift(ld), times(quadrupole(-k, lq), times(drift(ld), quadrupole(k, lq))));
  const double mu = std::acos((m[0] + m[3]) / 2);  // m12 > 0: 0 < mu < pi
  return {mu, m[1] / std::sin(mu), (m[0] - m[3]) / (2 * std::sin(mu))};
}

constexpr double kQuadK = 0.5, kQuadL = 0.4, kDriftL = 2.6;
constexpr int kCells = 8;

// The same ring written as a SEQUENCE with drifts filled in, and as a LINE of explicit drifts.
const char* const kFodoDecks[] = {
    R"(beam, particle=proton, energy=2;
kq := 0.5; lq = 0.4; lc = 2*(lq + 2.6);
qf: quadrupole, l=lq, k1:=kq;
qd: quadrupole, l=lq, k1:=-kq;
cell: sequence, l=lc, refer=entry;
  qf, at=0; qd, at=lc/2;
endsequence;
ring: sequence, l=8*lc, refer=entry;
  cell, at=0; cell, at=lc; cell, at=2*lc; cell, at=3*lc;
  cell, at=4*lc; cell, at=5*lc; cell, at=6*lc; cell, at=7*lc;
endsequence;
use, sequence=ring;
twiss;
)",
    R"(beam, particle=electron, pc=0.5;
qf: quadrupole, l=0.4, k1=0.5;
qd: qf, k1=-0.5;
d: drift, l=2.6;
ring: line=(8*(qf, d, qd, d));
use, period=ring;
)",
};

class MadxFodoRing : public testing::TestWithParam<const char*> {};

TEST_P(MadxFodoRing, ClosesWithTheThickLensTunesAndBetas) {
  const MadxImportResult r = importDeck(GetParam());
  const Lattice lattice = analysed(r);
  const CellOptics x = fodoCell(kQuadK, kQuadL, kDriftL);
  const CellOptics y = fodoCell(-kQuadK, kQuadL, kDriftL);
  // The header holds the periodic solution at the entry of the first QF [cm].
  EXPECT_NEAR(lattice.header.BetaX, 100 * x.beta, 1e-8 * 100 * x.beta);
  EXPECT_NEAR(lattice.header.BetaY, 100 * y.beta, 1e-8 * 100 * y.beta);
  EXPECT_NEAR(lattice.header.AlfaX, x.alpha, 1e-9);
  EXPECT_NEAR(lattice.header.AlfaY, y.alpha, 1e-9);
  const PeriodicSolution p = periodicSolution(periodMatrix(lattice).matrix, lattice.totalLength);
  ASSERT_EQ(p.status, kClosed);
  // Q = N mu / 2 pi, below 1 here, so the fractional tune is the tune.
  EXPECT_NEAR(p.twiss.nuX, kCells * x.mu / (2 * std::numbers::pi), 1e-10);
  EXPECT_NEAR(p.twiss.nuY, kCells * y.mu / (2 * std::numbers::pi), 1e-10);
  EXPECT_NEAR(lattice.totalLength, 100 * kCells * 2 * (kQuadL + kDriftL), 1e-9);
}

INSTANTIATE_TEST_SUITE_P(SequenceAndLine, MadxFodoRing, testing::ValuesIn(kFodoDecks));

// An RBEND of chord c and angle a is the SBEND of arc c (a/2)/sin(a/2) with pole faces a/2 added
// to its E1 and E2; with RBARC false its L is that arc already.
TEST(MadxDeckImport, RbendWithRbarcOnAndOffIsItsSectorBend) {
  const double angle = 0.2, chord = 2.0;
  const double arc = chord * (angle / 2) / std::sin(angle / 2);
  const std::string cell = R"(
qf: quadrupole, l=0.4, k1=0.4;
qd: quadrupole, l=0.4, k1=-0.4;
d: drift, l=1.5;
ring: line=(4*(qf, d, mb, d, qd, d, mb, d));
use, period=ring;
)";
  const std::string beam = "beam, particle=proton, energy=3;\n";
  const std::string fringe = "fint=0.5, hgap=0.02, k1=0.01";
  const std::string decks[] = {
      beam + format("mb: sbend, l=%.17g, angle=0.2, e1=0.1+0.01, e2=0.1-0.02, %s;", arc, fringe.c_str()) +
          cell,
      beam + "mb: rbend, l=2, angle=0.2, e1=0.01, e2=-0.02, " + fringe + ";" + cell,
      beam +
          format("option, rbarc=false;\nmb: rbend, l=%.17g, angle=0.2, e1=0.01, e2=-0.02, %s;", arc,
                 fringe.c_str()) +
          cell,
  };
  const Lattice sbend = analysed(importDeck(decks[0]));
  const TransferMatrix expected = periodMatrix(sbend).matrix;
  for (size_t d = 1; d < std::size(decks); ++d) {
    SCOPED_TRACE(decks[d]);
    const Lattice rbend = analysed(importDeck(decks[d]));
    EXPECT_NEAR(rbend.totalLength, sbend.totalLength, 1e-9);
    const TransferMatrix m = periodMatrix(rbend).matrix;
    for (size_t i = 0; i < 6; ++i)
      for (size_t j = 0; j < 6; ++j) EXPECT_NEAR(m[i][j], expected[i][j], 1e-10) << i << j;
    EXPECT_NEAR(rbend.header.BetaX, sbend.header.BetaX, 1e-8 * sbend.header.BetaX);
    EXPECT_NEAR(rbend.header.BetaY, sbend.header.BetaY, 1e-8 * sbend.header.BetaY);
  }
}

// The classes that have no element of their own here.
TEST(MadxDeckImport, ClassesWithoutAnElementOfTheirOwn) {
  const std::string deck = R"(beam, particle=proton, energy=2;
c1: rcollimator, l=0.5;
c2: ecollimator, l=0.25;
p1: placeholder, l=0.75;
s1: elseparator, l=1, ex=2;
y0: yrotation, angle=0;
m1: matrix, l=0.5, rm11=1, rm12=0.5, rm22=1, rm33=1, rm34=0.5, rm44=1, rm55=1, rm66=1;
cav: rfcavity, l=0.5, volt=0, lag=0, harmon=10;
q: quadrupole, l=0.2, k1=0.3;
line1: line=(c1, c2, p1, s1, y0, m1, cav, q);
use, period=line1;
twiss, betx=5, bety=5;
)";
  const MadxImportResult r = importDeck(deck);
  const Lattice l = analysed(r);
  const std::string said = report(r);
  struct Drift {
    const char* name;
    double lengthCm;
  };
  for (const Drift& d : {Drift{"oC1", 50}, Drift{"oC2", 25}, Drift{"oP1", 75}, Drift{"oS1", 100}})
    EXPECT_DOUBLE_EQ(test::elementNamed(l, d.name).L, d.lengthCm) << d.name;
  EXPECT_NE(said.find("deck.madx, line 2: RCOLLIMATOR C1 of 0.5 m is written as a drift"), std::string::npos)
      << said;
  EXPECT_NE(said.find("deck.madx, line 5: ELSEPARATOR S1 of 1 m is written as a drift"), std::string::npos)
      << said;
  EXPECT_NE(said.find("deck.madx, line 6: YROTATION Y0 of no length is left out"), std::string::npos) << said;
  // MATRIX: RM12 [m/rad] is 100 times larger in cm per rad.
  ASSERT_EQ(l.userMatrices.size(), 1u);
  EXPECT_DOUBLE_EQ(l.userMatrices[0][0][1], 50);
  EXPECT_DOUBLE_EQ(l.userMatrices[0][2][3], 50);
  EXPECT_DOUBLE_EQ(l.userMatrices[0][0][0], 1);
  // HARMON: a wave length of the machine's length (3.7 m) over HARMON, divided by beta.
  const double gamma = 2 / 0.93827208816, beta = std::sqrt(1 - 1 / (gamma * gamma));
  EXPECT_NEAR(test::elementNamed(l, "aCAV").Tilt, 370.0 / (10 * beta), 1e-8);
  // A line's start values come from its TWISS [cm].
  EXPECT_DOUBLE_EQ(l.header.BetaX, 500);
  EXPECT_DOUBLE_EQ(l.header.BetaY, 500);
}

TEST(MadxDeckImport, AnUnstableMachineWithoutTwissStartValuesIsWrittenWithOneMetreAndSaysSo) {
  const MadxImportResult r =
      importDeck("beam; q: quadrupole, l=1, k1=2; d: drift, l=3; l1: line=(q, d, q, d); use, period=l1;");
  const Lattice l = analysed(r);
  EXPECT_DOUBLE_EQ(l.header.BetaX, 100);
  EXPECT_NE(report(r).find("Cannot close for X&Y: the machine is no stable ring"), std::string::npos)
      << report(r);
}

// Refusals: the reason with file and line, and no lattice text.
TEST(MadxDeckImport, RefusalsNameFileAndLineAndGiveNoOutput) {
  struct Case {
    const char* deck;
    const char* said;
  };
  const Case cases[] = {
      {"beam;\nq: quadrupole, l=1;\ny1: yrotation, angle=0.01;\nl1: line=(q, y1); use, period=l1;",
       "deck.madx, line 3: YROTATION Y1 of ANGLE = 0.01 rad turns the reference orbit"},
      {"beam;\nq: wiggler, l=1;\nl1: line=(q); use, period=l1;", "deck.madx, line 2: WIGGLER: no such class"},
      {"beam;\nq: quadrupole, l=1;\nl1: line=(q); use, period=l1;\ntwiss, betx=-1, bety=3;",
       "deck.madx, line 4: TWISS: BETX = -1 and BETY = 3 m must be above 0"},
      {"beam;\nq: quadrupole, l=1;\ns: sequence, l=2;\nq, at=0.8;\nq, at=1.2;\nendsequence;\nuse, "
       "sequence=s;",
       "deck.madx, line 5"},
      {"beam, particle=proton, energy=2;\na: rfcavity, l=1, volt=-5000, lag=0.25, freq=100;\n"
       "l1: line=(a); use, period=l1;",
       "deck.madx, line 2: the kinetic energy after the cavity A is"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.deck);
    const MadxImportResult r = importDeck(c.deck);
    EXPECT_FALSE(r.conversion.ok);
    EXPECT_TRUE(r.conversion.output.empty());
    ASSERT_FALSE(r.conversion.windowLines.empty());
    EXPECT_EQ(r.conversion.windowLines.back().rfind(c.said, 0), 0u) << report(r);
  }
}

}  // namespace
}  // namespace kelta
