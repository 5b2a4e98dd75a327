#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "common/units.h"
#include "coupled/twiss4d.h"
#include "optics/twiss.h"
#include "ring_matrices.h"

namespace kelta {
namespace {

using namespace kelta::test;

// i v^+ S w for the symplectic unit S with blocks ((0, 1), (-1, 0)): 2 for a normalised mode,
// 0 between eigenvectors whose eigenvalues are not reciprocal.
Complex symplecticProduct(const ComplexVector4& v, const ComplexVector4& w) {
  const Complex i{0, 1};
  return i *
         (std::conj(v[0]) * w[1] - std::conj(v[1]) * w[0] + std::conj(v[2]) * w[3] - std::conj(v[3]) * w[2]);
}

ComplexVector4 times(const TransferMatrix& m, const ComplexVector4& v) {
  ComplexVector4 w{};
  for (size_t r = 0; r < 4; ++r)
    for (size_t c = 0; c < 4; ++c) w[r] += m[r][c] * v[c];
  return w;
}

double distance(const ComplexVector4& a, const ComplexVector4& b) {
  double d = 0;
  for (size_t k = 0; k < 4; ++k) d = std::max(d, std::abs(a[k] - b[k]));
  return d;
}

TEST(EigenAnalysis4D, UncoupledFodoRingGivesTheUncoupledLatticeFunctions) {
  // QF and QD of different strength, so that the two tunes differ.
  struct Case {
    double d, fF, fD;
  };
  for (const Case c : {Case{200, 300, 250}, Case{180, 200, 160}, Case{150, 160, 140}}) {
    SCOPED_TRACE(c.fF);
    const TransferMatrix m = product(fodoCell(c.d, c.fF, c.fD));
    const PeriodicSolution uncoupled = periodicSolution(m, 2 * c.d);
    ASSERT_EQ(uncoupled.status, kClosed);
    ScriptedUi ui;
    Eigenvalues4D lambda;
    EigenVectors4D vectors;
    ASSERT_EQ(eigenAnalysis4D(m, lambda, vectors, ui), 0);
    EXPECT_TRUE(ui.messages.empty());
    TwissState4D s;
    EXPECT_EQ(twiss4DFromEigenvectors(vectors, s), "");
    EXPECT_NEAR(s.betaX2, 0, 1e-12);
    EXPECT_NEAR(s.betaY1, 0, 1e-12);
    EXPECT_NEAR(s.u, 0, 1e-12);
    EXPECT_NEAR(s.alfaY1, 0, 1e-12);
    EXPECT_NEAR(s.alfaX2, 0, 1e-12);
    EXPECT_NEAR(s.betaX1, uncoupled.twiss.betaX, 1e-9 * uncoupled.twiss.betaX);
    EXPECT_NEAR(s.betaY2, uncoupled.twiss.betaY, 1e-9 * uncoupled.twiss.betaY);
    EXPECT_NEAR(s.alfaX1, uncoupled.twiss.alfaX, 1e-9);
    EXPECT_NEAR(s.alfaY2, uncoupled.twiss.alfaY, 1e-9);
    EXPECT_NEAR(tuneFromEigenvalue(lambda[0]), uncoupled.twiss.nuX, 1e-12);
    EXPECT_NEAR(tuneFromEigenvalue(lambda[2]), uncoupled.twiss.nuY, 1e-12);
    EXPECT_NEAR(std::abs(lambda[1] - std::conj(lambda[0])), 0, 1e-12);
    EXPECT_NEAR(std::abs(lambda[3] - std::conj(lambda[2])), 0, 1e-12);
  }
}

struct CoupledRing {
  const char* name;
  TransferMatrix m;
};

std::vector<CoupledRing> coupledRings() {
  const TransferMatrix sol = solenoid(2e-3, 150);
  const TransferMatrix skew = rotatedQuad(4e-5, 30, kPi / 4);
  const TransferMatrix tiltedQuad = rotatedQuad(-6e-5, 20, 0.3);
  return {{"solenoid", product(fodoCell(200, 300, 250, &sol))},
          {"skew quadrupole", product(fodoCell(200, 300, 250, &skew))},
          {"tilted quadrupole", product(fodoCell(150, 220, 260, &tiltedQuad))}};
}

TEST(EigenAnalysis4D, CoupledRingsGiveNormalisedPeriodicModes) {
  for (const CoupledRing& ring : coupledRings()) {
    SCOPED_TRACE(ring.name);
    ScriptedUi ui;
    Eigenvalues4D lambda;
    EigenVectors4D e;
    ASSERT_EQ(eigenAnalysis4D(ring.m, lambda, e, ui), 0);
    // Stable modes on the unit circle, each followed by its conjugate.
    for (const Complex l : lambda) EXPECT_NEAR(std::abs(l), 1, 1e-12);
    EXPECT_NEAR(std::abs(lambda[1] - std::conj(lambda[0])), 0, 1e-10);
    EXPECT_NEAR(std::abs(lambda[3] - std::conj(lambda[2])), 0, 1e-10);
    // Symplectic normalisation and orthogonality of the modes.
    EXPECT_NEAR(std::abs(symplecticProduct(e.v[0], e.v[0]) - 2.0), 0, 1e-10);
    EXPECT_NEAR(std::abs(symplecticProduct(e.v[2], e.v[2]) - 2.0), 0, 1e-10);
    EXPECT_NEAR(std::abs(symplecticProduct(e.v[0], e.v[2])), 0, 1e-8);
    // Periodicity: one period only turns each mode by its eigenvalue.
    const double scale = std::abs(e.v[0][0]) + std::abs(e.v[2][2]);
    for (size_t k : {0u, 1u, 2u, 3u}) {
      ComplexVector4 turned = e.v[k];
      for (Complex& z : turned) z *= lambda[k];
      EXPECT_LT(distance(times(ring.m, e.v[k]), turned), 1e-8 * scale) << "mode " << k;
    }
    // The x part of mode 1 and the y part of mode 2 are real and positive.
    EXPECT_GT(e.v[0][0].real(), 0);
    EXPECT_NEAR(e.v[0][0].imag(), 0, 1e-15 * e.v[0][0].real());
    EXPECT_GT(e.v[2][2].real(), 0);
    EXPECT_NEAR(e.v[2][2].imag(), 0, 1e-15 * e.v[2][2].real());

    TwissState4D s;
    ASSERT_EQ(twiss4DFromEigenvectors(e, s), "");
    EXPECT_GT(s.betaY1, 1e-6);  // the coupling shows in both modes
    EXPECT_GT(s.betaX2, 1e-6);
    // State -> eigenvectors -> state.
    TwissState4D back;
    ASSERT_EQ(twiss4DFromEigenvectors(eigenvectorsFromTwiss4D(s), back), "");
    const double fields[][2] = {{s.betaX1, back.betaX1},
                                {s.alfaX1, back.alfaX1},
                                {s.betaY1, back.betaY1},
                                {s.alfaY1, back.alfaY1},
                                {s.nu1, back.nu1},
                                {s.betaX2, back.betaX2},
                                {s.alfaX2, back.alfaX2},
                                {s.betaY2, back.betaY2},
                                {s.alfaY2, back.alfaY2},
                                {s.nu2, back.nu2},
                                {s.u, back.u}};
    for (const auto& f : fields) EXPECT_NEAR(f[1], f[0], 1e-9 * (1 + std::fabs(f[0])));
    // ... and the eigenvectors rebuilt from the state are the analysed ones.
    const EigenVectors4D rebuilt = eigenvectorsFromTwiss4D(s);
    EXPECT_LT(distance(rebuilt.v[0], e.v[0]), 1e-9 * scale);
    EXPECT_LT(distance(rebuilt.v[2], e.v[2]), 1e-9 * scale);
  }
}

TEST(EigenAnalysis4D, UnstableRingFailsWithTheEigenvaluesUnsorted) {
  // Focal lengths below a quarter of the cell length: the x motion grows without bound.
  const TransferMatrix m = product(fodoCell(200, 60, 250));
  ScriptedUi ui;
  Eigenvalues4D lambda;
  EigenVectors4D e;
  EXPECT_EQ(eigenAnalysis4D(m, lambda, e, ui), 1);
  std::string message;
  RealMatrix block(4);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) block(r, c) = m[static_cast<size_t>(r)][static_cast<size_t>(c)];
  const std::vector<Complex> found = eigenvalues(block, message);
  ASSERT_EQ(found.size(), 4u);
  for (size_t k = 0; k < 4; ++k) EXPECT_EQ(lambda[k], found[k]) << k;
  // The x pair is real and reciprocal: the roots of l^2 - trace l + 1.
  const double halfTrace = (m[0][0] + m[1][1]) / 2;
  const double grow = halfTrace + std::copysign(std::sqrt(halfTrace * halfTrace - 1), halfTrace);
  bool seen = false;
  for (const Complex l : lambda) seen = seen || std::abs(l - grow) < 1e-9 * std::fabs(grow);
  EXPECT_TRUE(seen);
}

TEST(EigenAnalysis4D, InconsistentEigenvectorsAreReported) {
  // Mode 1 of beta 100 cm but twice too long: seen from x its U would be -3, from y it is 0.
  TwissState4D s;
  s.betaX1 = 100;
  s.betaY2 = 100;
  EigenVectors4D e = eigenvectorsFromTwiss4D(s);
  for (Complex& z : e.v[0]) z *= 2.0;
  TwissState4D out;
  EXPECT_EQ(twiss4DFromEigenvectors(e, out), std::string(kInternalError4));
}

TEST(EigenVectors4D, UncoupledStateHasModesInOnePlaneEach) {
  // The state of a new block: beta 100 cm, alfa 0.1 in each mode's own plane, none elsewhere.
  TwissState4D s;
  s.betaX1 = 100;
  s.alfaX1 = 0.1;
  s.betaY2 = 100;
  s.alfaY2 = 0.1;
  const EigenVectors4D e = eigenvectorsFromTwiss4D(s);
  EXPECT_EQ(e.v[0][2], Complex{});
  EXPECT_EQ(e.v[0][3], Complex{});
  EXPECT_EQ(e.v[2][0], Complex{});
  EXPECT_EQ(e.v[2][1], Complex{});
  // e1 = (sqrt(beta), -(alfa + i)/sqrt(beta), 0, 0)
  EXPECT_NEAR(std::abs(e.v[0][1] - Complex{-0.01, -0.1}), 0, 1e-15);
  EXPECT_NEAR(std::abs(symplecticProduct(e.v[0], e.v[0]) - 2.0), 0, 1e-14);
  EXPECT_NEAR(std::abs(symplecticProduct(e.v[2], e.v[2]) - 2.0), 0, 1e-14);
  EXPECT_EQ(e.v[1][1], std::conj(e.v[0][1]));
  TwissState4D back;
  EXPECT_EQ(twiss4DFromEigenvectors(e, back), "");
  EXPECT_NEAR(back.betaX1, 100, 1e-12);
  EXPECT_NEAR(back.alfaX1, 0.1, 1e-14);
  EXPECT_NEAR(back.betaY2, 100, 1e-12);
  EXPECT_NEAR(back.alfaY2, 0.1, 1e-14);
  EXPECT_EQ(back.betaY1, 0);
  EXPECT_EQ(back.betaX2, 0);
  EXPECT_EQ(back.u, 0);
}

TEST(PeriodicDispersion4D, EqualsTheUncoupledPeriodicDispersion) {
  struct Case {
    double h, length;
  };
  for (const Case c : {Case{1.0 / 1000, 100}, Case{1.0 / 300, 60}, Case{-1.0 / 500, 80}}) {
    SCOPED_TRACE(c.h);
    const TransferMatrix bend = sectorDipole(c.h, c.length);
    const TransferMatrix m = product(fodoCell(200, 300, 250, &bend));
    const PeriodicSolution uncoupled = periodicSolution(m, 400 + c.length);
    ASSERT_EQ(uncoupled.status, kClosed);
    ASSERT_GT(std::fabs(uncoupled.twiss.dispX), 1);
    TwissState4D s;
    EXPECT_EQ(periodicDispersion4D(m, s), "");
    EXPECT_NEAR(s.dispX, uncoupled.twiss.dispX, 1e-9 * std::fabs(uncoupled.twiss.dispX));
    EXPECT_NEAR(s.dispXpr, uncoupled.twiss.dispPrX, 1e-12);
    EXPECT_EQ(s.dispY, 0);
    EXPECT_EQ(s.dispYpr, 0);
  }
}

TEST(PeriodicDispersion4D, DispersionOfACoupledRingComesBackAfterOnePeriod) {
  // D = M4 D + m6: the dispersion is the closed orbit of a particle off momentum.
  const TransferMatrix bend = sectorDipole(1.0 / 800, 120);
  const TransferMatrix skew = rotatedQuad(4e-5, 30, kPi / 4);
  const TransferMatrix m = product({product(fodoCell(200, 300, 250, &bend)), skew});
  TwissState4D s;
  ASSERT_EQ(periodicDispersion4D(m, s), "");
  const std::array<double, 4> d{s.dispX, s.dispXpr, s.dispY, s.dispYpr};
  EXPECT_GT(std::fabs(s.dispY), 1e-3);  // the skew quadrupole leaks dispersion into y
  for (size_t r = 0; r < 4; ++r) {
    double turned = m[r][5];
    for (size_t c = 0; c < 4; ++c) turned += m[r][c] * d[c];
    EXPECT_NEAR(turned, d[r], 1e-9 * (1 + std::fabs(d[r]))) << r;
  }
}

TEST(PeriodicDispersion4D, IdentityPeriodHasNoPeriodicDispersion) {
  TwissState4D s;
  EXPECT_EQ(periodicDispersion4D(identityMatrix(), s), "Singular matrix in routine ludcmp. ");
}

}  // namespace
}  // namespace kelta
