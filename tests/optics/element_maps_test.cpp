#include "optics/element_maps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "common/ui.h"
#include "common/units.h"
#include "lattice/spline.h"
#include "optics/cavity_field.h"

namespace kelta {
namespace {

constexpr double kProtonMass = kProtonMassMeV;
constexpr double kEnergy = 200.0;  // MeV kinetic

double momentum(double energy, double mass = kProtonMass) { return momentumMeV(energy, mass); }
// B rho = 3.335640951981521 kG cm per MeV/c
double rigidityAt(double energy, double mass = kProtonMass) { return rigidity(energy, mass); }

struct Params {
  double L = 0, B = 0, G = 0, S = 0, Tilt = 0, Aperture = 0;
  int N = 0;
};

Element makeElement(std::string_view name, Params p) {
  Element e;
  e.setName(name);
  e.L = p.L;
  e.B = p.B;
  e.G = p.G;
  e.S = p.S;
  e.Tilt = p.Tilt;
  e.Aperture = p.Aperture;
  e.N = p.N;
  return e;
}

struct MapResult {
  TransferMatrix m{};
  double energy = 0;
  double pitch = 0;
  double roll = 0;
};

MapResult mapOf(const Element& e, double energy = kEnergy, double pitch = 0, double entryRoll = 0,
                int fringe = kBothFringes, const OpticsContext& context = {}) {
  MapResult r;
  r.energy = energy;
  r.pitch = pitch;
  r.roll = elementMatrix(context, r.energy, kProtonMass, r.pitch, e, r.m, entryRoll, fringe);
  return r;
}

TransferMatrix product(const TransferMatrix& a, const TransferMatrix& b) {
  TransferMatrix z;
  matrixProduct(z, a, b);
  return z;
}

TransferMatrix transpose(const TransferMatrix& a) {
  TransferMatrix t;
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) t[i][j] = a[j][i];
  return t;
}

double largestEntry(const TransferMatrix& m) {
  double largest = 0;
  for (const auto& row : m)
    for (double v : row) largest = std::max(largest, std::fabs(v));
  return largest;
}

// Largest |a - b| relative to the larger matrix's largest entry (at least 1).
double matrixDifference(const TransferMatrix& a, const TransferMatrix& b) {
  double d = 0;
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) d = std::max(d, std::fabs(a[i][j] - b[i][j]));
  return d / std::max({1.0, largestEntry(a), largestEntry(b)});
}

bool allFinite(const TransferMatrix& m) {
  for (const auto& row : m)
    for (double v : row)
      if (!std::isfinite(v)) return false;
  return true;
}

double determinant2(const TransferMatrix& m, int plane) {
  const int i = 2 * plane;
  return m[i][i] * m[i + 1][i + 1] - m[i][i + 1] * m[i + 1][i];
}

// M^T J M - J over the transverse 4x4 part, J = diag of [[0, 1], [-1, 0]].
double symplecticError4(const TransferMatrix& m) {
  double worst = 0;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      double s = 0;
      for (int p = 0; p < 4; p += 2) s += m[p][i] * m[p + 1][j] - m[p + 1][i] * m[p][j];
      const double expected = (i % 2 == 0 && j == i + 1) ? 1.0 : (i % 2 == 1 && j == i - 1) ? -1.0 : 0.0;
      worst = std::max(worst, std::fabs(s - expected));
    }
  return worst;
}

// The same on all six coordinates. l counts a longer path as positive, so the canonical
// longitudinal coordinate is -l: the (l, delta) pair enters J with the opposite sign.
double symplecticError6(const TransferMatrix& m) {
  TransferMatrix j{};
  j[0][1] = j[2][3] = 1;
  j[1][0] = j[3][2] = -1;
  j[4][5] = -1;
  j[5][4] = 1;
  const TransferMatrix s = product(transpose(m), product(j, m));
  return matrixDifference(s, j);
}

// The closed form of an untilted sector dipole of field B, no gradient.
TransferMatrix dipoleClosedForm(double L, double B, double energy = kEnergy) {
  const double rho = rigidityAt(energy) / B, theta = L / rho;
  TransferMatrix m = identityMatrix();
  m[0][0] = m[1][1] = std::cos(theta);
  m[0][1] = rho * std::sin(theta);
  m[1][0] = -std::sin(theta) / rho;
  m[2][3] = L;
  m[0][5] = m[4][1] = rho * (1 - std::cos(theta));  // dispersion
  m[1][5] = m[4][0] = std::sin(theta);
  m[4][5] = rho * (theta - std::sin(theta));  // path lengthening
  return m;
}

// ---------------------------------------------------------------- drifts and identities

TEST(ElementMapsDrift, DriftLikeTypesMoveOnlyPositions) {
  const std::vector<Element> drifts = {
      makeElement("o1", {.L = 10}),
      makeElement("i1", {.L = 10, .Tilt = 20}),
      makeElement("k1", {.L = 10, .B = 0.3, .Tilt = 15}),
      makeElement("s1", {.L = 10, .S = 5, .Tilt = 10}),
      makeElement("T1", {.L = 10, .B = 2}),
      makeElement("u1", {.L = 10, .B = 0.1}),
      makeElement("z1", {.L = 10, .G = 1.5}),  // its energy step belongs to trajectories only
  };
  for (const Element& e : drifts) {
    SCOPED_TRACE(std::string(e.nameView()));
    const MapResult r = mapOf(e);
    TransferMatrix expected = identityMatrix();
    expected[0][1] = expected[2][3] = 10;  // no M[4][5]: no velocity term
    EXPECT_EQ(r.m, expected);
    EXPECT_EQ(r.energy, kEnergy);
    EXPECT_EQ(r.roll, 0);
  }
}

TEST(ElementMapsDrift, ScraperAndLettersWithoutMapAreIdentity) {
  for (const Element& e : {makeElement("h1", {.B = 1, .G = 2, .S = 3, .Tilt = 10, .Aperture = 2, .N = 1}),
                           makeElement("p1", {.L = 10, .B = 1}), makeElement("y1", {.L = 10, .G = 1})}) {
    EXPECT_EQ(mapOf(e).m, identityMatrix()) << e.nameView();
  }
}

// ---------------------------------------------------------------- quadrupole family

TEST(ElementMapsQuadrupole, ThickQuadrupoleClosedForm) {
  const double L = 20, G = 0.8;
  const double k = std::sqrt(G / rigidityAt(kEnergy));
  const MapResult r = mapOf(makeElement("q1", {.L = L, .G = G}));
  EXPECT_NEAR(r.m[0][0], std::cos(k * L), 1e-14);
  EXPECT_NEAR(r.m[0][1], std::sin(k * L) / k, 1e-12);
  EXPECT_NEAR(r.m[1][0], -k * std::sin(k * L), 1e-15);
  EXPECT_NEAR(r.m[1][1], std::cos(k * L), 1e-14);
  EXPECT_NEAR(r.m[2][2], std::cosh(k * L), 1e-14);
  EXPECT_NEAR(r.m[2][3], std::sinh(k * L) / k, 1e-12);
  EXPECT_NEAR(r.m[3][2], k * std::sinh(k * L), 1e-15);
  EXPECT_EQ(r.m[0][2], 0);
  EXPECT_EQ(r.m[0][5], 0);
  EXPECT_EQ(r.m[4][5], 0);
}

TEST(ElementMapsQuadrupole, ZeroGradientIsADrift) {
  TransferMatrix drift = identityMatrix();
  drift[0][1] = drift[2][3] = 20;
  EXPECT_EQ(mapOf(makeElement("q1", {.L = 20, .G = 0, .Tilt = 30})).m, drift);
  EXPECT_EQ(mapOf(makeElement("l1", {.L = 20})).m, drift);
  EXPECT_EQ(mapOf(makeElement("f1", {.L = 20})).m, drift);
}

TEST(ElementMapsQuadrupole, RolledNinetyDegreesEqualsOppositeGradient) {
  const MapResult rolled = mapOf(makeElement("q1", {.L = 25, .G = 0.6, .Tilt = 90}));
  const MapResult opposite = mapOf(makeElement("q2", {.L = 25, .G = -0.6}));
  EXPECT_LT(matrixDifference(rolled.m, opposite.m), 1e-14);
}

TEST(ElementMapsQuadrupole, ShortQuadrupoleIsAThinLens) {
  // Thin lens: M[1][0] = -G L / (B rho), M[3][2] = +G L / (B rho).
  const double L = 0.01, G = 2.0, f = G * L / rigidityAt(kEnergy);
  const MapResult r = mapOf(makeElement("q1", {.L = L, .G = G}));
  // The thick lens differs by (kL)^2/6 relative.
  EXPECT_NEAR(r.m[1][0], -f, 1e-7 * f);
  EXPECT_NEAR(r.m[3][2], f, 1e-7 * f);
}

TEST(ElementMapsQuadrupole, ElectrostaticAndLithiumStrengths) {
  // L: an electric gradient Ge [kV/cm^2] acts like Ge/(299.792458 beta) kG/cm.
  const double beta = momentum(kEnergy) / (kEnergy + kProtonMass);
  const double Ge = 40.0, L = 30.0;
  const double kE = std::sqrt(Ge / (299.792458 * beta) / rigidityAt(kEnergy));
  const MapResult lens = mapOf(makeElement("l1", {.L = L, .G = Ge}));
  EXPECT_NEAR(lens.m[0][0], std::cos(kE * L), 1e-14);
  EXPECT_NEAR(lens.m[2][2], std::cosh(kE * L), 1e-14);
  // F: gradient 0.2 pi j kG/cm, focusing in both planes for positive current.
  const double j = 3.0, kF = std::sqrt(0.2 * kPi * j / rigidityAt(kEnergy));
  const MapResult lithium = mapOf(makeElement("f1", {.L = L, .G = j}));
  for (int i : {0, 2}) {
    EXPECT_NEAR(lithium.m[i][i], std::cos(kF * L), 1e-14);
    EXPECT_NEAR(lithium.m[i + 1][i], -kF * std::sin(kF * L), 1e-15);
  }
}

// ---------------------------------------------------------------- solenoid

TEST(ElementMapsSolenoid, FocusingOnlyVariantClosedFormWithoutCoupling) {
  const double L = 40, B = 8, k = B / rigidityAt(kEnergy), phi = k * L;
  // Larmor frame: focusing (k/2)^2 over L.
  const MapResult cc = mapOf(makeElement("cC1", {.L = L, .B = B}));
  for (int i : {0, 2}) {
    EXPECT_NEAR(cc.m[i][i], std::cos(phi / 2), 1e-14);
    EXPECT_NEAR(cc.m[i][i + 1], 2 * std::sin(phi / 2) / k, 1e-11);
    EXPECT_NEAR(cc.m[i + 1][i], -(k / 2) * std::sin(phi / 2), 1e-15);
  }
  // Also with its aperture fringes.
  const MapResult fringed = mapOf(makeElement("Cc1", {.L = L, .B = B, .Aperture = 2}));
  for (const TransferMatrix& m : {cc.m, fringed.m})
    for (int i = 0; i < 2; ++i)
      for (int j = 2; j < 4; ++j) {
        EXPECT_EQ(m[i][j], 0);
        EXPECT_EQ(m[j][i], 0);
      }
  EXPECT_NE(fringed.m, cc.m);
}

TEST(ElementMapsSolenoid, FullSolenoidIsLarmorRotationTimesFocusing) {
  const double L = 40, B = 8, phi = B / rigidityAt(kEnergy) * L;
  const MapResult full = mapOf(makeElement("c1", {.L = L, .B = B}));
  const MapResult focusing = mapOf(makeElement("cc1", {.L = L, .B = B}));
  // The coordinates turn by phi/2 about the axis on top of the Larmor-frame focusing.
  EXPECT_LT(matrixDifference(full.m, product(tiltMatrix(phi / 2), focusing.m)), 1e-14);
}

TEST(ElementMapsSolenoid, FringesFollowFringeSides) {
  const double L = 30, B = 6, R = 4, a = B / rigidityAt(kEnergy) / 2;
  const Element noAperture = makeElement("c1", {.L = L, .B = B});
  const Element withAperture = makeElement("c1", {.L = L, .B = B, .Aperture = R});
  const TransferMatrix body = mapOf(withAperture, kEnergy, 0, 0, kNoFringe).m;
  EXPECT_EQ(mapOf(noAperture, kEnergy, 0, 0, kBothFringes).m, body);
  const TransferMatrix entrance = solenoidFringeMatrix(a, R, kEntranceFringe);
  const TransferMatrix exit = solenoidFringeMatrix(a, R, kExitFringe);
  EXPECT_LT(matrixDifference(mapOf(withAperture, kEnergy, 0, 0, kEntranceFringe).m, product(body, entrance)),
            1e-15);
  EXPECT_LT(matrixDifference(mapOf(withAperture, kEnergy, 0, 0, kExitFringe).m, product(exit, body)), 1e-15);
  EXPECT_LT(matrixDifference(mapOf(withAperture).m, product(exit, product(body, entrance))), 1e-15);
  EXPECT_NE(entrance, identityMatrix());
}

TEST(ElementMapsSolenoid, FringeBlocksHaveUnitDeterminant) {
  for (double u : {0.0, 0.1, 0.5, 1.0, 1.7})
    for (int side : {kEntranceFringe, kExitFringe}) {
      const double R = 3.0, a = u / R;
      const TransferMatrix f = solenoidFringeMatrix(a, R, side);
      EXPECT_NEAR(determinant2(f, 0), 1.0, 1e-14) << u << " " << side;
      EXPECT_NEAR(determinant2(f, 1), 1.0, 1e-14) << u << " " << side;
      EXPECT_EQ(f[0][0], f[2][2]);
      EXPECT_EQ(f[1][0], f[3][2]);
      EXPECT_EQ(f[0][2], 0);
      EXPECT_EQ(f[4][4], 1);
      // P(u) = 1 - 0.4 u^2 + 0.25 u^4 sits on the side's own diagonal element.
      EXPECT_NEAR(side == kEntranceFringe ? f[0][0] : f[1][1], 1 - 0.4 * u * u + 0.25 * u * u * u * u, 1e-15);
    }
}

TEST(ElementMapsSolenoid, ZeroFieldIsADriftWithoutFringe) {
  TransferMatrix drift = identityMatrix();
  drift[0][1] = drift[2][3] = 30;
  EXPECT_EQ(mapOf(makeElement("c1", {.L = 30, .B = 0, .Aperture = 4})).m, drift);
}

// ---------------------------------------------------------------- bends

TEST(ElementMapsDipole, SectorDipoleClosedForm) {
  const double L = 150, B = 12;
  const MapResult r = mapOf(makeElement("b1", {.L = L, .B = B}));
  EXPECT_LT(matrixDifference(r.m, dipoleClosedForm(L, B)), 1e-14);
  EXPECT_EQ(r.roll, 0);
  EXPECT_EQ(r.pitch, 0);
  EXPECT_EQ(r.energy, kEnergy);
  // D is the same element.
  EXPECT_EQ(mapOf(makeElement("d1", {.L = L, .B = B})).m, r.m);
}

TEST(ElementMapsDipole, GradientDipoleDispersionBothSignsOfKx) {
  // D = h (1 - C)/Kx, D' = h S/k, path = h^2 (kL - S)/(Kx k), with C, S trigonometric for Kx > 0
  // and hyperbolic for Kx < 0 (|Kx| = k^2).
  const double L = 120, B = 6, brho = rigidityAt(kEnergy), h = B / brho;
  for (double G : {0.05, -0.3}) {
    SCOPED_TRACE(G);
    const double Kx = h * h + G / brho, k = std::sqrt(std::fabs(Kx)), x = k * L;
    const double C = Kx > 0 ? std::cos(x) : std::cosh(x), S = Kx > 0 ? std::sin(x) : std::sinh(x);
    const MapResult r = mapOf(makeElement("b1", {.L = L, .B = B, .G = G}));
    EXPECT_NEAR(r.m[0][0], C, 1e-12);
    EXPECT_NEAR(r.m[0][5], h * (1 - C) / Kx, 1e-10);
    EXPECT_NEAR(r.m[1][5], h * S / k, 1e-12);
    EXPECT_NEAR(r.m[4][5], h * h * (x - S) / (Kx * k), 1e-10);
    EXPECT_EQ(r.m[4][0], r.m[1][5]);
    EXPECT_EQ(r.m[4][1], r.m[0][5]);
    const double ky = std::sqrt(std::fabs(G / brho));  // vertical: -G/brho
    EXPECT_NEAR(r.m[2][2], G > 0 ? std::cosh(ky * L) : std::cos(ky * L), 1e-12);
  }
}

TEST(ElementMapsDipole, WeakDipoleKeepsItsDispersion) {
  // theta = 1e-9: the terms must approach h L^2/2, h L and h^2 L^3/6 instead of losing their digits.
  const double L = 100, brho = rigidityAt(kEnergy), B = 1e-11 * brho, h = B / brho;
  const MapResult r = mapOf(makeElement("b1", {.L = L, .B = B}));
  EXPECT_NEAR(r.m[0][5], h * L * L / 2, 1e-9 * h * L * L);
  EXPECT_NEAR(r.m[1][5], h * L, 1e-9 * h * L);
  EXPECT_NEAR(r.m[4][5], h * h * L * L * L / 6, 1e-9 * h * h * L * L * L);
}

TEST(ElementMapsDipole, FieldFreeDipoleIsAGradientBody) {
  // B = 0: no curvature, no dispersion; the gradient acts as in a quadrupole.
  const MapResult bend = mapOf(makeElement("b1", {.L = 40, .B = 0, .G = 0.4}));
  const MapResult quad = mapOf(makeElement("q1", {.L = 40, .G = 0.4}));
  EXPECT_TRUE(allFinite(bend.m));
  EXPECT_LT(matrixDifference(bend.m, quad.m), 1e-15);
  TransferMatrix drift = identityMatrix();
  drift[0][1] = drift[2][3] = 40;
  EXPECT_EQ(mapOf(makeElement("b1", {.L = 40})).m, drift);
  // Tilted and pitched it still gives finite numbers: a rolled gradient.
  const MapResult tilted = mapOf(makeElement("b1", {.L = 40, .G = 0.4, .Tilt = 30}), kEnergy, 2.0);
  EXPECT_TRUE(allFinite(tilted.m));
  EXPECT_NEAR(tilted.roll, 30, 1e-12);
  EXPECT_NEAR(tilted.pitch, 2.0, 1e-12);
}

TEST(ElementMapsDipole, VerticalBendIsTheRolledHorizontalBend) {
  const double L = 100, B = 10, theta = L * B / rigidityAt(kEnergy);
  const MapResult r = mapOf(makeElement("b1", {.L = L, .B = B, .Tilt = 90}));
  EXPECT_NEAR(r.roll, 90, 1e-12);
  EXPECT_NEAR(r.pitch, -theta * kRadToDeg, 1e-12);  // positive B pitches the orbit down
  const TransferMatrix expected =
      product(tiltMatrix(-kPi / 2), product(dipoleClosedForm(L, B), tiltMatrix(kPi / 2)));
  EXPECT_LT(matrixDifference(r.m, expected), 1e-14);
  // The orbit now points down: a following horizontal bend rolls its exit frame.
  const MapResult next = mapOf(makeElement("b2", {.L = L, .B = B}), r.energy, r.pitch);
  EXPECT_GT(std::fabs(next.roll), 1e-3);
}

TEST(ElementMapsDipole, EntryRollRotatesAnUntiltedLevelBend) {
  // The piece of a cut bend enters a frame rolled by its predecessor even when Tilt is 0.
  const double L = 80, B = 9;
  const MapResult r = mapOf(makeElement("b1", {.L = L, .B = B}), kEnergy, 0.0, 30.0);
  const MapResult tilted = mapOf(makeElement("b1", {.L = L, .B = B, .Tilt = 30}));
  EXPECT_NE(r.roll, 0);
  EXPECT_EQ(r.roll, tilted.roll);
  EXPECT_EQ(r.pitch, tilted.pitch);
  EXPECT_LT(matrixDifference(r.m, tilted.m), 1e-15);
}

// Cut into n pieces the way the sampling callers cut a bend: each piece after the first enters
// with (exit roll of the previous piece) - Tilt.
TEST(ElementMapsDipole, CutBendChainsItsFrames) {
  struct Case {
    double tilt, pitch, gradient;
  };
  for (const Case c :
       {Case{0, 0, 0}, Case{90, 0, 0.02}, Case{30, 2.5, 0.02}, Case{-65, -4, -0.05}, Case{0, 7, 0}}) {
    SCOPED_TRACE(testing::Message() << "tilt " << c.tilt << " pitch " << c.pitch);
    const double L = 90, B = 11;
    const MapResult whole =
        mapOf(makeElement("b1", {.L = L, .B = B, .G = c.gradient, .Tilt = c.tilt}), kEnergy, c.pitch);
    const int n = 3;
    const Element piece = makeElement("b1", {.L = L / n, .B = B, .G = c.gradient, .Tilt = c.tilt});
    TransferMatrix total = identityMatrix();
    double pitch = c.pitch, roll = 0, energy = kEnergy;
    for (int i = 0; i < n; ++i) {
      TransferMatrix m;
      roll = elementMatrix({}, energy, kProtonMass, pitch, piece, m, i == 0 ? 0.0 : roll - c.tilt);
      matrixProduct(total, m, total);
    }
    EXPECT_LT(matrixDifference(total, whole.m), 1e-13);
    EXPECT_NEAR(pitch, whole.pitch, 1e-11);
    EXPECT_NEAR(roll, whole.roll, 1e-11);
  }
}

TEST(ElementMapsDipole, EdgeClosedFormAndBendingDirection) {
  const double B = 10, angle = 20, effLen = 3, h = B / rigidityAt(kEnergy), t = std::tan(angle * kDegToRad);
  const MapResult r = mapOf(makeElement("g1", {.B = B, .G = angle, .S = effLen}));
  TransferMatrix expected = identityMatrix();
  expected[1][0] = h * t;                   // horizontal edge defocusing
  expected[3][2] = effLen * h * h - h * t;  // vertical edge focusing with its fringe correction
  EXPECT_LT(matrixDifference(r.m, expected), 1e-16);
  EXPECT_EQ(mapOf(makeElement("g1", {.B = -B, .G = angle, .S = effLen})).m, r.m);
  EXPECT_EQ(mapOf(makeElement("g1", {.B = 0, .G = angle, .S = effLen, .Tilt = 10})).m, identityMatrix());
  const MapResult rolled = mapOf(makeElement("g1", {.B = B, .G = angle, .S = effLen, .Tilt = 90}));
  EXPECT_NEAR(rolled.m[3][2], expected[1][0], 1e-16);
  EXPECT_NEAR(rolled.m[1][0], expected[3][2], 1e-16);
}

TEST(ElementMapsDipole, CombinedBendWithoutElectricFieldIsAGradientDipole) {
  const MapResult r = mapOf(makeElement("r1", {.L = 70, .B = 7, .G = 0.03}));
  const MapResult b = mapOf(makeElement("b1", {.L = 70, .B = 7, .G = 0.03}));
  EXPECT_LT(matrixDifference(r.m, b.m), 1e-15);
  EXPECT_EQ(r.energy, kEnergy);
}

TEST(ElementMapsDipole, ElectrostaticBendCurvature) {
  // A purely electric bend: curvature 0.001 E/(p beta), the dispersion generated by
  // h_d = h + 0.001 E m^2/(p^2 W); Kx = h^2 + (0.001 E m/p^2)^2.
  const double L = 50, eField = 100;  // kV/cm
  const double p = momentum(kEnergy), W = kEnergy + kProtonMass, beta = p / W;
  const double h = 1e-3 * eField / (p * beta), hE = 1e-3 * eField * kProtonMass / (p * p);
  const double hd = h + 1e-3 * eField * kProtonMass * kProtonMass / (p * p * W);
  const double k = std::sqrt(h * h + hE * hE);
  const MapResult r = mapOf(makeElement("r1", {.L = L, .S = eField}));
  EXPECT_NEAR(r.m[0][0], std::cos(k * L), 1e-14);
  EXPECT_NEAR(r.m[1][5], hd * std::sin(k * L) / k, 1e-14);
  EXPECT_NEAR(r.m[4][5], hd * h * (k * L - std::sin(k * L)) / (k * k * k), 1e-12);
  EXPECT_EQ(r.m[2][3], L);
}

// ---------------------------------------------------------------- bend frame rotation

TEST(ElementMapsFrame, LevelVerticalAndStraightUpCases) {
  double pitch = 0;
  EXPECT_EQ(bendFrameRotation(0, 0.3, pitch, nullptr), 0);
  EXPECT_EQ(pitch, 0);
  pitch = 0;
  EXPECT_NEAR(bendFrameRotation(90, 0.3, pitch, nullptr), 90, 1e-12);
  EXPECT_NEAR(pitch, -0.3 * kRadToDeg, 1e-12);
  // Straight up: the exit heading is the limit of a slightly weaker bend, no NaN.
  pitch = 0;
  TransferMatrix m = identityMatrix();
  EXPECT_NEAR(bendFrameRotation(90, kPi / 2, pitch, &m), 90, 1e-9);
  EXPECT_NEAR(pitch, -90, 1e-6);
  EXPECT_TRUE(allFinite(m));
  pitch = 0;
  EXPECT_NEAR(bendFrameRotation(-90, kPi / 2, pitch, nullptr), -90, 1e-9);
  EXPECT_NEAR(pitch, 90, 1e-6);
}

// Exit pitch and roll from the geometry: the orbit turns by theta about the bend's y axis
// away from its x axis; the exit frame is compared with the level frame of the exit direction.
TEST(ElementMapsFrame, AgreesWithRotatedDirectionVectors) {
  using V = std::array<double, 3>;
  auto cross = [](const V& a, const V& b) {
    return V{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  };
  auto dot = [](const V& a, const V& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
  for (double tauDeg : {0.0, 17.0, 90.0, -120.0})
    for (double psiDeg : {0.0, 5.0, -30.0})
      for (double theta : {0.1, -0.4, 1.2}) {
        SCOPED_TRACE(testing::Message() << tauDeg << " " << psiDeg << " " << theta);
        const double tau = tauDeg * kDegToRad, psi = psiDeg * kDegToRad;
        // Entry frame (x right, y up, z forward) pitched by psi.
        const V ex{1, 0, 0}, ey{0, std::cos(psi), -std::sin(psi)}, t{0, std::sin(psi), std::cos(psi)};
        V u, v, tOut;
        for (int i = 0; i < 3; ++i) {
          u[i] = std::cos(tau) * ex[i] + std::sin(tau) * ey[i];
          v[i] = -std::sin(tau) * ex[i] + std::cos(tau) * ey[i];
          tOut[i] = std::cos(theta) * t[i] - std::sin(theta) * u[i];  // positive B bends towards -x
        }
        const double w = std::hypot(tOut[0], tOut[2]);
        const V exOut{tOut[2] / w, 0, -tOut[0] / w};
        const V eyOut = cross(tOut, exOut);
        // The bend's y axis is unchanged; its angle to the level exit frame is the exit roll.
        const double expectedRoll = std::atan2(-dot(v, exOut), dot(v, eyOut)) * kRadToDeg;
        double pitch = psiDeg;
        const double roll = bendFrameRotation(tauDeg, theta, pitch, nullptr);
        EXPECT_NEAR(pitch, std::asin(tOut[1]) * kRadToDeg, 1e-12);
        EXPECT_NEAR(std::remainder(roll - expectedRoll, 360.0), 0.0, 1e-11);
      }
}

// ---------------------------------------------------------------- invariants over the types

struct TypeCase {
  const char* label;
  Element element;
  double pitch = 0;
  double entryRoll = 0;
  int fringe = kBothFringes;
};

std::vector<TypeCase> nonAcceleratingCases() {
  return {
      {"drift", makeElement("o1", {.L = 10})},
      {"tilted drift", makeElement("i1", {.L = 10, .Tilt = 20})},
      {"corrector", makeElement("k1", {.L = 10, .B = 0.5})},
      {"sextupole", makeElement("s1", {.L = 10, .S = 3, .Tilt = 10})},
      {"scattering", makeElement("t1", {.B = 1, .G = 1})},
      {"longitudinal corrector", makeElement("z1", {.L = 5, .G = 0.2})},
      {"scraper", makeElement("h1", {.S = 1, .Aperture = 1})},
      {"quadrupole", makeElement("q1", {.L = 20, .G = 0.8})},
      {"tilted quadrupole", makeElement("q1", {.L = 20, .G = -0.8, .Tilt = 33})},
      {"electrostatic quadrupole", makeElement("l1", {.L = 30, .G = -50})},
      {"lithium lens", makeElement("f1", {.L = 15, .G = 5})},
      {"solenoid", makeElement("c1", {.L = 40, .B = 8})},
      {"solenoid focusing part", makeElement("cc1", {.L = 40, .B = 8, .Aperture = 3})},
      {"solenoid with fringes", makeElement("c1", {.L = 40, .B = -8, .Aperture = 3})},
      {"solenoid entrance fringe", makeElement("c1", {.L = 40, .B = 8, .Aperture = 3}), 0, 0,
       kEntranceFringe},
      {"dipole", makeElement("b1", {.L = 100, .B = 10})},
      {"gradient dipole", makeElement("b1", {.L = 100, .B = 10, .G = 0.05})},
      {"tilted pitched dipole", makeElement("d1", {.L = 100, .B = 10, .G = -0.05, .Tilt = 25}), 3.0},
      {"dipole piece with entry roll", makeElement("b1", {.L = 50, .B = -10, .Tilt = 40}), -2.0, 12.0},
      {"field-free dipole", makeElement("b1", {.L = 50, .G = 0.2, .Tilt = 15})},
      {"edge", makeElement("g1", {.B = 10, .G = 15, .S = 2})},
      {"tilted edge", makeElement("g1", {.B = -10, .G = -15, .S = 2, .Tilt = 10})},
      {"combined bend", makeElement("r1", {.L = 50, .B = 5, .G = 0.01, .S = 60, .Tilt = 10})},
      {"thin quadrupole", makeElement("m1", {.S = 0.3, .Tilt = 20, .N = 1})},
      {"thin axial lens", makeElement("m1", {.S = 0.3, .N = -1})},
      {"thin dipole", makeElement("m1", {.S = 0.01, .Tilt = 30, .N = 0}), 2.0},
      {"thin sextupole", makeElement("m1", {.S = 0.3, .N = 2})},
  };
}

TEST(ElementMapsInvariants, NonAcceleratingMapsAreSymplectic) {
  for (const TypeCase& c : nonAcceleratingCases()) {
    SCOPED_TRACE(c.label);
    const MapResult r = mapOf(c.element, kEnergy, c.pitch, c.entryRoll, c.fringe);
    EXPECT_TRUE(allFinite(r.m));
    EXPECT_LT(symplecticError4(r.m), 1e-12);
    // All six coordinates, with the path row tied to the dispersion column.
    EXPECT_LT(symplecticError6(r.m), 1e-12);
    EXPECT_EQ(r.energy, kEnergy);
  }
}

TEST(ElementMapsInvariants, ZeroLengthAndZeroFieldGiveNoNaN) {
  for (char type : std::string("OIKSTUZHQLFCBDGRMEAX")) {
    for (double field : {0.0, 1.0}) {
      SCOPED_TRACE(testing::Message() << type << " field " << field);
      const std::string name(1, type);
      const Params p{.L = 0,
                     .B = field,
                     .G = field,
                     .S = field,
                     .Tilt = type == 'A' ? 10.0 : 0.0,
                     .Aperture = 2,
                     .N = 1};
      const MapResult r = mapOf(makeElement(name, p), kEnergy, 0.0);
      EXPECT_TRUE(allFinite(r.m));
      EXPECT_TRUE(std::isfinite(r.energy));
      EXPECT_TRUE(std::isfinite(r.pitch));
    }
  }
}

// Uniform elements: n equal pieces, energies chained, multiply to the whole element.
TEST(ElementMapsInvariants, SlicesOfAUniformElementEqualOnePiece) {
  struct Slicing {
    const char* label;
    std::string name;
    Params whole;
    bool splitsGain;  // Delta_E of an E section is shared out with the length
    bool solenoidFringes;
  };
  const std::vector<Slicing> cases = {
      {"drift", "o1", {.L = 30}, false, false},
      {"quadrupole", "q1", {.L = 30, .G = 0.7}, false, false},
      {"tilted quadrupole", "q1", {.L = 30, .G = 0.7, .Tilt = 40}, false, false},
      {"dipole", "b1", {.L = 120, .B = 10}, false, false},
      {"gradient dipole", "b1", {.L = 120, .B = 10, .G = -0.1}, false, false},
      {"electrostatic quadrupole", "l1", {.L = 30, .G = 80}, false, false},
      {"lithium lens", "f1", {.L = 30, .G = 4}, false, false},
      {"solenoid", "c1", {.L = 60, .B = 9}, false, false},
      {"solenoid focusing part", "cc1", {.L = 60, .B = 9}, false, false},
      {"solenoid with fringes", "c1", {.L = 60, .B = 9, .Aperture = 4}, false, true},
      {"combined bend, magnetic curvature", "r1", {.L = 60, .B = 6, .G = 0.02, .Tilt = 20}, false, false},
      {"electrostatic section", "e1", {.L = 50, .B = 30}, true, false},
      {"decelerating section", "e1", {.L = 50, .B = -60}, true, false},
  };
  for (const Slicing& c : cases) {
    SCOPED_TRACE(c.label);
    const MapResult whole = mapOf(makeElement(c.name, c.whole));
    for (int n : {2, 5}) {
      Params p = c.whole;
      p.L /= n;
      if (c.splitsGain) p.B /= n;
      const Element piece = makeElement(c.name, p);
      TransferMatrix total = identityMatrix();
      double energy = kEnergy, pitch = 0;
      for (int i = 0; i < n; ++i) {
        // The sampling callers' fringe choice: entrance on the first piece, exit on the last.
        const int fringe = !c.solenoidFringes ? kBothFringes
                           : i == 0           ? kEntranceFringe
                           : i == n - 1       ? kExitFringe
                                              : kNoFringe;
        TransferMatrix m;
        elementMatrix({}, energy, kProtonMass, pitch, piece, m, 0.0, fringe);
        matrixProduct(total, m, total);
      }
      EXPECT_LT(matrixDifference(total, whole.m), 1e-12) << n << " pieces";
      EXPECT_NEAR(energy, whole.energy, 1e-12);
    }
  }
}

// ---------------------------------------------------------------- accelerating elements

TEST(ElementMapsElectrostatic, NoEnergyChangeIsADrift) {
  TransferMatrix drift = identityMatrix();
  drift[0][1] = drift[2][3] = 25;
  const MapResult r = mapOf(makeElement("e1", {.L = 25, .B = 0}));
  EXPECT_EQ(r.m, drift);
  EXPECT_EQ(r.energy, kEnergy);
}

// Physical map: exit edge * body * entrance edge. The edges kick x' by -+ x q E_z/(2 p beta)
// (E_r = -(r/2) dE_z/dz); in the body p x' is conserved, so x grows by x0' p0 * integral dz/p(z).
// The returned block is that map times sqrt(p1/p0).
TEST(ElementMapsElectrostatic, MatchesEdgesAndDampedBody) {
  for (double gain : {5.0, -40.0, 500.0}) {
    SCOPED_TRACE(gain);
    const double L = 40, m = kProtonMass, e0 = kEnergy, e1 = e0 + gain, field = gain / L;  // MeV/cm
    const double p0 = momentum(e0), p1 = momentum(e1);
    const double b0 = p0 / (e0 + m), b1 = p1 / (e1 + m);
    // Simpson's rule for the integral of p0/p(z), p from the kinetic energy e0 + field z.
    const int steps = 2000;
    double integral = 0;
    for (int i = 0; i <= steps; ++i) {
      const double z = L * i / steps, weight = (i == 0 || i == steps) ? 1 : (i % 2 ? 4 : 2);
      integral += weight * p0 / momentum(e0 + field * z);
    }
    integral *= L / steps / 3;
    const double in = -field / (2 * p0 * b0), out = field / (2 * p1 * b1);
    // [[1,0],[out,1]] [[1, integral],[0, p0/p1]] [[1,0],[in,1]]
    const double m00 = 1 + integral * in, m01 = integral;
    const double m10 = out * m00 + (p0 / p1) * in, m11 = out * integral + p0 / p1;
    const double kappa = std::sqrt(p1 / p0);
    const MapResult r = mapOf(makeElement("e1", {.L = L, .B = gain}));
    for (int i : {0, 2}) {
      EXPECT_NEAR(r.m[i][i], kappa * m00, 1e-10);
      EXPECT_NEAR(r.m[i][i + 1], kappa * m01, 1e-8);
      EXPECT_NEAR(r.m[i + 1][i], kappa * m10, 1e-12);
      EXPECT_NEAR(r.m[i + 1][i + 1], kappa * m11, 1e-10);
      EXPECT_NEAR(determinant2(r.m, i / 2), 1.0, 1e-13);
    }
    EXPECT_EQ(r.m[0][2], 0);
    EXPECT_DOUBLE_EQ(r.energy, e1);
  }
}

TEST(ElementMapsElectrostatic, ZeroLengthSectionOnlyStepsTheMomentum) {
  const MapResult r = mapOf(makeElement("e1", {.L = 0, .B = 20}));
  const double kappa = std::sqrt(momentum(kEnergy + 20) / momentum(kEnergy));
  EXPECT_NEAR(r.m[0][0], kappa, 1e-15);
  EXPECT_NEAR(r.m[1][1], 1 / kappa, 1e-15);
  EXPECT_EQ(r.m[0][1], 0);
  EXPECT_EQ(r.m[1][0], 0);
  EXPECT_DOUBLE_EQ(r.energy, kEnergy + 20);
}

TEST(ElementMapsCavity, GainsAmplitudeTimesCosinePhaseWithUnitDeterminant) {
  for (double phase : {0.0, 30.0, 90.0, -60.0, 180.0})
    for (int cells : {1, 4}) {
      SCOPED_TRACE(testing::Message() << "phase " << phase << " cells " << cells);
      const double amplitude = 12.0;
      const MapResult r =
          mapOf(makeElement("a1", {.L = 60, .B = 8, .G = amplitude, .S = phase, .Tilt = 100, .N = cells}));
      EXPECT_NEAR(r.energy, kEnergy + amplitude * std::cos(phase * kDegToRad), 1e-12);
      EXPECT_NEAR(determinant2(r.m, 0), 1.0, 1e-12);
      EXPECT_NEAR(determinant2(r.m, 1), 1.0, 1e-12);
      for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) {
          EXPECT_EQ(r.m[i][j], r.m[i + 2][j + 2]);
          EXPECT_EQ(r.m[i][j + 2], 0);
        }
      EXPECT_EQ(r.m[0][5], 0);
      EXPECT_EQ(r.m[4][4], 1);
    }
}

TEST(ElementMapsCavity, ZeroAmplitudeIsADriftOfItsLength) {
  for (double effL : {0.0, 8.0}) {
    const MapResult r = mapOf(makeElement("a1", {.L = 60, .B = effL, .G = 0, .S = 20, .Tilt = 100, .N = 3}));
    EXPECT_NEAR(r.m[0][1], 60, 1e-12);
    EXPECT_NEAR(r.m[0][0], 1, 1e-15);
    EXPECT_NEAR(r.m[1][0], 0, 1e-18);
    EXPECT_EQ(r.energy, kEnergy);
  }
}

TEST(ElementMapsCavity, WeakShortGapGivesTheRfDefocusingKick) {
  // Thin gap: x' changes by -pi A sin(phi) x/(m gamma^3 beta^3 lambda) (E_r and v B_theta of
  // a standing wave, integrated at constant velocity); phi > 0 focuses.
  const double amplitude = 0.01, lambda = 100, energy = 100;
  const double gamma = energy / kProtonMass + 1, beta = std::sqrt(1 - 1 / (gamma * gamma));
  for (double phase : {30.0, -45.0, 90.0}) {
    SCOPED_TRACE(phase);
    const double kick = kPi * amplitude * std::sin(phase * kDegToRad) /
                        (kProtonMass * gamma * gamma * gamma * beta * beta * beta * lambda);
    const MapResult r = mapOf(
        makeElement("a1", {.L = 10, .B = 1, .G = amplitude, .S = phase, .Tilt = lambda, .N = 1}), energy);
    EXPECT_NEAR(r.m[1][0], -kick, 0.005 * std::fabs(kick));
  }
}

TEST(ElementMapsCavity, CellsChainLikeSeparateCavities) {
  // N cells at one phase are N one-cell cavities of length L/N and amplitude A/N.
  const Params whole{.L = 60, .B = 7, .G = 15, .S = 25, .Tilt = 70, .N = 3};
  const MapResult r = mapOf(makeElement("a1", whole));
  const Element cell = makeElement("a1", {.L = 20, .B = 7, .G = 5, .S = 25, .Tilt = 70, .N = 1});
  TransferMatrix total = identityMatrix();
  double energy = kEnergy, pitch = 0;
  for (int i = 0; i < 3; ++i) {
    TransferMatrix m;
    elementMatrix({}, energy, kProtonMass, pitch, cell, m);
    matrixProduct(total, m, total);
  }
  EXPECT_LT(matrixDifference(total, r.m), 1e-12);
  EXPECT_NEAR(energy, r.energy, 1e-12);
}

// ---------------------------------------------------------------- cavity with a field file

// Records whether the busy cursor was on while the integration ran.
class BusyRecordingUi : public ScriptedUi {
 public:
  int busyCalls = 0;
  void setBusy(bool busy) override {
    ScriptedUi::setBusy(busy);
    ++busyCalls;
  }
};

// One standing-wave cell cos^2(pi z/L) on [-L/2, L/2], with its natural spline.
FileReference cosineSquaredCell(double length, int points) {
  FileReference f;
  for (int i = 0; i < points; ++i) {
    const double z = -length / 2 + length * i / (points - 1), c = std::cos(kPi * z / length);
    f.x.push_back(z);
    f.y.push_back(c * c);
  }
  f.secondDerivatives = naturalSplineSecondDerivatives(f.x, f.y);
  return f;
}

struct FieldCavityFixture {
  Lattice lattice;
  ControlParameters control;
  BusyRecordingUi ui;
  OpticsContext context() { return {&lattice, &control, &ui}; }
};

constexpr double kCavityEnergy = 20.0;  // MeV, proton

Element fieldCavity(double phase, int slot = 2) {
  return makeElement("w1", {.L = 20, .G = 1.5, .S = phase, .Tilt = 150, .N = slot});
}

TEST(ElementMapsFieldCavity, WithoutFieldDataIsADrift) {
  FieldCavityFixture f;
  TransferMatrix drift = identityMatrix();
  drift[0][1] = drift[2][3] = 20;
  for (int slot : {2, -1, 10}) {
    SCOPED_TRACE(slot);
    const MapResult emptySlot = mapOf(fieldCavity(0, slot), kCavityEnergy, 0, 0, kBothFringes, f.context());
    EXPECT_EQ(emptySlot.m, drift);
    EXPECT_EQ(emptySlot.energy, kCavityEnergy);
  }
  const MapResult noLattice = mapOf(fieldCavity(0), kCavityEnergy);
  EXPECT_EQ(noLattice.m, drift);
  EXPECT_EQ(noLattice.energy, kCavityEnergy);
  EXPECT_TRUE(f.ui.messages.empty());
}

TEST(ElementMapsFieldCavity, NormalisedToUnitDeterminantWithTheExitEnergy) {
  FieldCavityFixture f;
  f.lattice.fileReferences[2] = cosineSquaredCell(20, 81);
  f.control.cavityAccuracy = 1e-2;
  for (double phase : {0.0, 40.0}) {
    SCOPED_TRACE(phase);
    const Element w = fieldCavity(phase);
    const MapResult r = mapOf(w, kCavityEnergy, 0, 0, kBothFringes, f.context());
    EXPECT_NEAR(determinant2(r.m, 0), 1.0, 1e-14);
    EXPECT_NEAR(determinant2(r.m, 1), 1.0, 1e-14);
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j) {
        EXPECT_EQ(r.m[i][j], r.m[i + 2][j + 2]);
        EXPECT_EQ(r.m[i][j + 2], 0);
      }
    // The integrated physical map, scaled by sqrt(p_out/p_in); only M[1][0] is then rebuilt.
    TransferMatrix raw;
    double exitEnergy = 0;
    ASSERT_EQ(cavityFieldMap(f.lattice.fileReferences[2], kCavityEnergy, kProtonMass, w,
                             f.control.stepsPerWavelength, raw, exitEnergy),
              kCavityOk);
    const double scale = std::sqrt(momentum(exitEnergy) / momentum(kCavityEnergy));
    EXPECT_NEAR(r.m[0][0], scale * raw[0][0], 1e-14);
    EXPECT_NEAR(r.m[0][1], scale * raw[0][1], 1e-12);
    EXPECT_NEAR(r.m[1][1], scale * raw[1][1], 1e-14);
    EXPECT_NEAR(r.m[1][0], scale * raw[1][0], 1e-6);  // within the integration's accuracy
    EXPECT_EQ(r.energy, exitEnergy);
    // A crest gain of A at phase 0, A cos(phase) for a short cell, to the integration's accuracy.
    EXPECT_NEAR(r.energy, kCavityEnergy + 1.5 * std::cos(phase * kDegToRad), 0.02);
  }
  EXPECT_TRUE(f.ui.messages.empty());
  EXPECT_GT(f.ui.busyCalls, 0);
  EXPECT_EQ(f.ui.busyDepth, 0);
}

TEST(ElementMapsFieldCavity, PoorAccuracyIsReported) {
  FieldCavityFixture f;
  f.lattice.fileReferences[2] = cosineSquaredCell(20, 81);
  f.control.cavityAccuracy = 1e-300;  // no integration meets it
  f.control.stepsPerWavelength = 20;
  const MapResult r = mapOf(fieldCavity(30), kCavityEnergy, 0, 0, kBothFringes, f.context());
  ASSERT_EQ(f.ui.messages.size(), 1u);
  EXPECT_EQ(f.ui.messages[0].caption, "Runtime err. for ODE integr. in cavity ");
  EXPECT_EQ(f.ui.messages[0].text.rfind("Poor accuracy(", 0), 0u) << f.ui.messages[0].text;
  EXPECT_NE(f.ui.messages[0].text.find("of required 1.000000e-300).Correct parameters in View/Control menu"),
            std::string::npos)
      << f.ui.messages[0].text;
  // The map is still returned, its determinant restored.
  EXPECT_NEAR(determinant2(r.m, 0), 1.0, 1e-14);
  EXPECT_GT(r.energy, kCavityEnergy);
  // Without a Ui the same element computes silently.
  OpticsContext silent{&f.lattice, &f.control, nullptr};
  const MapResult quiet = mapOf(fieldCavity(30), kCavityEnergy, 0, 0, kBothFringes, silent);
  EXPECT_EQ(quiet.m, r.m);
  EXPECT_EQ(f.ui.messages.size(), 1u);
}

TEST(ElementMapsFieldCavity, IntegrationErrorIsReportedAndTheMapStaysFinite) {
  FieldCavityFixture f;
  FileReference broken = cosineSquaredCell(20, 41);
  broken.x[20] = broken.x[19];  // an interval of no length
  f.lattice.fileReferences[2] = broken;
  const MapResult r = mapOf(fieldCavity(0), kCavityEnergy, 0, 0, kBothFringes, f.context());
  ASSERT_EQ(f.ui.messages.size(), 1u);
  EXPECT_EQ(f.ui.messages[0].text, "Error of spline approximation");
  EXPECT_EQ(f.ui.messages[0].caption, "Runtime err. for ODE integr. in cavity ");
  EXPECT_TRUE(allFinite(r.m));
  EXPECT_TRUE(std::isfinite(r.energy));
}

// ---------------------------------------------------------------- user matrix

TEST(ElementMapsUserMatrix, TakesTheLatticeMatrixAndEnergyIncrease) {
  Lattice lattice;
  lattice.userMatrices.resize(2, identityMatrix());
  lattice.userMatrices[1][0][1] = 3;
  lattice.userMatrices[1][1][0] = -0.1;
  lattice.userMatrices[1][4][5] = 0.25;
  OpticsContext context;
  context.lattice = &lattice;
  const Element x = makeElement("x2", {.L = 10, .G = 1.5, .N = 1});
  const MapResult r = mapOf(x, kEnergy, 0, 0, kBothFringes, context);
  EXPECT_EQ(r.m, lattice.userMatrices[1]);
  EXPECT_EQ(r.energy, kEnergy + 1.5);
  // Without a lattice (or a matrix of that number) it keeps its length and its energy step.
  TransferMatrix drift = identityMatrix();
  drift[0][1] = drift[2][3] = 10;
  const MapResult alone = mapOf(x);
  EXPECT_EQ(alone.m, drift);
  EXPECT_EQ(alone.energy, kEnergy + 1.5);
  const MapResult outOfRange =
      mapOf(makeElement("x9", {.L = 10, .N = 7}), kEnergy, 0, 0, kBothFringes, context);
  EXPECT_EQ(outOfRange.m, drift);
}

// ---------------------------------------------------------------- thin multipole

TEST(ElementMapsThinMultipole, LinearMapsByOrder) {
  const double strength = 0.4, K = strength / rigidityAt(kEnergy);
  const MapResult quad = mapOf(makeElement("m1", {.S = strength, .N = 1}));
  TransferMatrix expected = identityMatrix();
  expected[1][0] = -K;
  expected[3][2] = K;
  EXPECT_EQ(quad.m, expected);
  const MapResult axial = mapOf(makeElement("m1", {.S = strength, .N = -1}));
  expected[3][2] = -K;
  EXPECT_EQ(axial.m, expected);
  for (int order : {2, 3, 5, -2})
    EXPECT_EQ(mapOf(makeElement("m1", {.S = strength, .Tilt = 10, .N = order})).m, identityMatrix()) << order;
  // Rolled by 45 degrees the quadrupole is skew: x' -= K y, y' -= K x.
  const MapResult skew = mapOf(makeElement("m1", {.S = strength, .Tilt = 45, .N = 1}));
  EXPECT_NEAR(skew.m[1][2], -K, 1e-17);
  EXPECT_NEAR(skew.m[3][0], -K, 1e-17);
  EXPECT_NEAR(skew.m[1][0], 0, 1e-17);
}

TEST(ElementMapsThinMultipole, ThinDipoleKickAndPitch) {
  const double strength = 50, K = strength / rigidityAt(kEnergy), tilt = 30;
  const MapResult r = mapOf(makeElement("m1", {.S = strength, .Tilt = tilt, .N = 0}));
  EXPECT_NEAR(r.m[1][5], K * std::cos(tilt * kDegToRad), 1e-16);
  EXPECT_NEAR(r.m[3][5], K * std::sin(tilt * kDegToRad), 1e-16);
  EXPECT_EQ(r.m[4][0], r.m[1][5]);  // path row tied to the dispersion column
  EXPECT_EQ(r.m[4][2], r.m[3][5]);
  EXPECT_EQ(r.roll, 0);
  double pitch = 0;
  bendFrameRotation(tilt, K, pitch, nullptr);
  EXPECT_EQ(r.pitch, pitch);
  EXPECT_LT(r.pitch, 0);
  const MapResult level = mapOf(makeElement("m1", {.S = strength, .N = 0}));
  EXPECT_EQ(level.pitch, 0);
}

// ---------------------------------------------------------------- kicks

TEST(ElementMapsKicks, MultipoleKickMatchesComplexField) {
  // x' - i y' changes by -K e^{-i (m+1) tau} (x + i y)^m / m! for a multipole rolled by tau.
  const double rigidity = 1000.0, strength = 2.5, K = strength / rigidity;
  for (int order : {1, 2, 3, 4})
    for (double tiltDeg : {0.0, 30.0, -75.0})
      for (auto [x, y] : {std::pair{0.7, 0.0}, std::pair{-0.7, 0.0}, std::pair{0.3, -1.1}}) {
        SCOPED_TRACE(testing::Message() << order << " " << tiltDeg << " " << x << " " << y);
        ParticleVector v{x, 0.01, y, -0.02, 0.5, 1e-3};
        multipoleKick(v, makeElement("m1", {.S = strength, .Tilt = tiltDeg, .N = order}), rigidity);
        double factorial = 1;
        for (int i = 2; i <= order; ++i) factorial *= i;
        const std::complex<double> z(x, y), turn = std::polar(1.0, -(order + 1) * tiltDeg * kDegToRad);
        const std::complex<double> change = -K * turn * std::pow(z, order) / factorial;
        EXPECT_NEAR(v[1], 0.01 + change.real(), 1e-15);
        EXPECT_NEAR(v[3], -0.02 - change.imag(), 1e-15);
        EXPECT_NEAR(v[0], x, 1e-15);
        EXPECT_NEAR(v[2], y, 1e-15);
        EXPECT_EQ(v[4], 0.5);
        EXPECT_EQ(v[5], 1e-3);
      }
}

TEST(ElementMapsKicks, MultipoleKickOrderOneAndAxialLenses) {
  const double rigidity = 500, K = 0.2 / rigidity;
  for (double x : {1.5, -1.5}) {
    ParticleVector v{x, 0, 0, 0, 0, 0};
    multipoleKick(v, makeElement("m1", {.S = 0.2, .N = 1}), rigidity);
    EXPECT_NEAR(v[1], -K * x, 1e-17);
    EXPECT_EQ(v[3], 0);
  }
  // Axial lens of order n: radial kick K r^n/n!.
  ParticleVector v{0.3, 0, 0.4, 0, 0, 0};  // r = 0.5
  multipoleKick(v, makeElement("m1", {.S = 0.2, .N = -3}), rigidity);
  EXPECT_NEAR(v[1], -K * 0.25 * 0.3 / 6, 1e-17);
  EXPECT_NEAR(v[3], -K * 0.25 * 0.4 / 6, 1e-17);
  ParticleVector dipole{0.3, 0.1, 0.4, 0.2, 0, 0};
  const ParticleVector before = dipole;
  multipoleKick(dipole, makeElement("m1", {.S = 5, .N = 0}), rigidity);
  EXPECT_EQ(dipole, before);
}

TEST(ElementMapsKicks, SextupoleWithoutFieldIsADrift) {
  ParticleVector v{0.2, 0.01, -0.3, 0.02, 1, 2};
  sextupoleKick(v, makeElement("s1", {.L = 25, .S = 0, .Tilt = 20}), 1000);
  EXPECT_NEAR(v[0], 0.2 + 25 * 0.01, 1e-15);
  EXPECT_NEAR(v[1], 0.01, 1e-17);
  EXPECT_NEAR(v[2], -0.3 + 25 * 0.02, 1e-15);
  EXPECT_NEAR(v[3], 0.02, 1e-17);
  EXPECT_EQ(v[4], 1);
  EXPECT_EQ(v[5], 2);
}

TEST(ElementMapsKicks, SextupoleFollowsItsEquationsOfMotion) {
  // x'' = -(S/2 Brho)(x^2 - y^2), y'' = (S/Brho) x y, integrated with small RK4 steps.
  const double L = 20, S = 0.5, rigidity = 3000, tilt = 0;
  ParticleVector v{1.0, 0.002, -0.6, 0.001, 0, 0};
  std::array<double, 4> y{v[0], v[1], v[2], v[3]};
  auto rhs = [&](const std::array<double, 4>& s) {
    return std::array<double, 4>{s[1], -S / (2 * rigidity) * (s[0] * s[0] - s[2] * s[2]), s[3],
                                 S / rigidity * s[0] * s[2]};
  };
  const int steps = 2000;
  const double h = L / steps;
  for (int i = 0; i < steps; ++i) {
    auto add = [](const std::array<double, 4>& a, const std::array<double, 4>& b, double f) {
      return std::array<double, 4>{a[0] + f * b[0], a[1] + f * b[1], a[2] + f * b[2], a[3] + f * b[3]};
    };
    const auto k1 = rhs(y), k2 = rhs(add(y, k1, h / 2)), k3 = rhs(add(y, k2, h / 2)), k4 = rhs(add(y, k3, h));
    for (int j = 0; j < 4; ++j) y[j] += h / 6 * (k1[j] + 2 * k2[j] + 2 * k3[j] + k4[j]);
  }
  sextupoleKick(v, makeElement("s1", {.L = L, .S = S, .Tilt = tilt}), rigidity);
  // Three kicks between drifts follow the thick sextupole to within 1% of its kick (about
  // 2e-3 rad here; a wrong sign or factor would miss by the kick itself).
  const double kick = 2e-3;
  EXPECT_NEAR(v[0], y[0], 0.01 * kick * L);
  EXPECT_NEAR(v[1], y[1], 0.01 * kick);
  EXPECT_NEAR(v[2], y[2], 0.01 * kick * L);
  EXPECT_NEAR(v[3], y[3], 0.01 * kick);
  EXPECT_GT(std::fabs(v[1] - 0.002), kick / 2);
  // A short one is the thin multipole of order 2 with Bm*L = S L.
  ParticleVector shortOne{0.5, 0, -0.2, 0, 0, 0}, thin = shortOne;
  sextupoleKick(shortOne, makeElement("s1", {.L = 1e-6, .S = 3e6, .Tilt = 25}), rigidity);
  multipoleKick(thin, makeElement("m1", {.S = 3.0, .Tilt = 25, .N = 2}), rigidity);
  EXPECT_NEAR(shortOne[1], thin[1], 1e-9);
  EXPECT_NEAR(shortOne[3], thin[3], 1e-9);
}

TEST(ElementMapsKicks, SolenoidFringeKickIsTheFringeBlockPlusACubicTerm) {
  const double a = 0.02, R = 3;
  for (int side : {kEntranceFringe, kExitFringe}) {
    const TransferMatrix f = solenoidFringeMatrix(a, R, side);
    const ParticleVector start{0.4, 0.01, -0.3, 0.02, 7, 8};
    ParticleVector v = start, linear;
    matrixTimesVector(linear, f, start);
    solenoidFringeKick(v, a, R, side);
    const double r2 = 0.4 * 0.4 + 0.3 * 0.3;  // from the incoming position
    EXPECT_NEAR(v[0], linear[0], 1e-16);
    EXPECT_NEAR(v[2], linear[2], 1e-16);
    EXPECT_NEAR(v[1], linear[1] - a * a * linear[0] * r2 / (6 * R), 1e-16);
    EXPECT_NEAR(v[3], linear[3] - a * a * linear[2] * r2 / (6 * R), 1e-16);
    EXPECT_EQ(v[4], 7);
  }
  ParticleVector v{0.4, 0.01, -0.3, 0.02, 0, 0};
  const ParticleVector before = v;
  solenoidFringeKick(v, a, 0.0, kEntranceFringe);
  EXPECT_EQ(v, before);
}

}  // namespace
}  // namespace kelta
