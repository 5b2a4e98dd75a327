// Radiation integrals, chromaticities and ring parameters against closed forms.
#include "optics/radiation_integrals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/format.h"
#include "common/units.h"
#include "optics_test_support.h"

namespace kelta {
namespace {

constexpr double kElectronMass = kElectronMassMeV;
constexpr double kProtonMass = kProtonMassMeV;
// Sands' constants for electrons: C_gamma = 4 pi r_e / (3 (m c^2)^3) = 8.8463e-5 m/GeV^3 and
// C_q = 55 hbar c / (32 sqrt(3) m c^2) = 3.8319e-13 m, quoted for m = 0.51099895 MeV. With r_e
// going as 1/m they scale as m^-4 and 1/m to the mass of the lattices here.
constexpr double kQuotedMass = 0.51099895;
const double kCGamma = 8.8463e-5 * std::pow(kQuotedMass / kElectronMass, 4);
const double kCqCm = 3.8319e-11 * (kQuotedMass / kElectronMass);

using test::makeElement;
using test::makeLattice;
using test::ring;

RadiationIntegrals integrate(const Lattice& lattice, double step = 2.0) {
  const PeriodicSolution start = initialState(lattice, ring());
  EXPECT_EQ(start.status, kClosed);
  const OpticsContext context{&lattice, nullptr, nullptr};
  return computeRadiationIntegrals(lattice, start.twiss, step, context);
}

// FODO cell from the centre of QF: QF/2, O, QD, O, QF/2; quadrupoles lq long, centres d apart,
// focal length f = B rho / (G lq).
Lattice fodo(double d, double f, double lq, int periods = 1) {
  const double brho = rigidity(1000, kProtonMass);
  const double g = brho / (f * lq);
  return makeLattice(
      {makeElement("QF", lq / 2, 0, g), makeElement("O1", d - lq), makeElement("QD", lq, 0, -g)},
      {0, 1, 2, 1, 0}, 1000, kProtonMass, periods);
}

// A ring of identical sector magnets of radius rho with field index n (k = -n h^2), one magnet
// per period: beta = rho/sqrt(1-n), D = rho/(1-n) everywhere, Qx = sqrt(1-n), Qy = sqrt(n).
Lattice weakFocusingRing(double energy, double rho, double n, int magnets) {
  const double brho = rigidity(energy, kElectronMass);
  const double b = brho / rho, g = -n * b / rho;
  return makeLattice({makeElement("B1", kTwoPi * rho / magnets, b, g)}, {0}, energy, kElectronMass, magnets);
}

TEST(RadiationIntegrals, RingWithoutDipolesNeitherRadiatesNorShiftsThePartition) {
  const RadiationIntegrals r = integrate(fodo(500, 400, 20));
  EXPECT_EQ(r.energyLoss, 0.0);
  EXPECT_EQ(r.fluctuation, 0.0);
  EXPECT_EQ(r.jx, 1.0);
  EXPECT_EQ(r.jy, 1.0);
  EXPECT_EQ(r.jz, 2.0);
  EXPECT_EQ(r.equilibriumEmittanceX, 0.0);
  EXPECT_EQ(r.equilibriumEmittanceY, 0.0);
  EXPECT_EQ(r.momentumSpread, 0.0);
  const auto lines = radiationIntegralLines(r);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 3], "Damping parameters: gx = 1 \tgy = 1 \tgz = 2 ");
  EXPECT_EQ(lines.back(), "Equilibrium relative rms momentum spread:  = 0 ");
}

TEST(RadiationIntegrals, EnergyLossOfAOneGeVElectronInATenKiloGaussDipole) {
  const Lattice line = makeLattice({makeElement("B1", 100, 10)}, {0}, 1000, kElectronMass);
  const OpticsContext context{&line, nullptr, nullptr};
  const RadiationIntegrals r = computeRadiationIntegrals(line, lineInitialState(line.header), 2.0, context);
  // U0 = C_gamma E^4 I2 / (2 pi) with I2 = L / rho^2 the integral of the curvature squared
  // (Sands): E = 1.000511 GeV total, rho = B rho / B = 3.3356 p / B = 3.33735 m, L = 1 m.
  const double energyGeV = (1000 + kElectronMass) / 1000;
  const double rhoM = rigidity(1000, kElectronMass) / 10 / 100;
  const double expectedKeV = kCGamma * std::pow(energyGeV, 4) * (1.0 / (rhoM * rhoM)) / kTwoPi * 1e6;
  EXPECT_NEAR(r.energyLoss, 1.27, 0.005);
  EXPECT_NEAR(r.energyLoss, expectedKeV, 1e-4 * expectedKeV);
  EXPECT_DOUBLE_EQ(r.i2, 100.0 * 10 * 10);  // sum of B^2 ds over the magnet
}

// Weak-focusing rings: every quantity has a closed form (Sands). D = rho/(1-n), so
// I4/I2 = D h (h^2 + 2k) / h^2 = (1-2n)/(1-n) and Jx = n/(1-n); Jy = 1; Robinson's sum is 4.
// H = D^2/beta = rho/(1-n)^(3/2) gives eps_x = C_q gamma^2 H h / Jx = C_q gamma^2 / (Jx (1-n)^(3/2))
// and sigma_delta^2 = C_q gamma^2 h / Jz; U0 = C_gamma E^4 / rho.
struct WeakRingCase {
  double n;
};

class WeakFocusingRing : public ::testing::TestWithParam<WeakRingCase> {};

TEST_P(WeakFocusingRing, PartitionEmittanceAndSpreadFollowTheClosedForms) {
  const double n = GetParam().n, rho = 500, energy = 1000;
  const int magnets = 8;
  const RadiationIntegrals r = integrate(weakFocusingRing(energy, rho, n, magnets));
  const double jx = n / (1 - n);
  EXPECT_NEAR(r.jx, jx, 1e-6);
  EXPECT_NEAR(r.jy, 1.0, 1e-12);
  EXPECT_NEAR(r.jx + r.jy + r.jz, 4.0, 1e-12);
  EXPECT_NEAR(r.end.nuX * magnets, std::sqrt(1 - n), 1e-9);
  EXPECT_NEAR(r.end.nuY * magnets, std::sqrt(n), 1e-9);
  EXPECT_NEAR(r.momentumCompaction, 1 / (1 - n), 1e-9);
  const double gamma = energy / kElectronMass + 1;
  const double energyGeV = gamma * kElectronMass / 1000;
  const double lossKeV = kCGamma * std::pow(energyGeV, 4) / (rho / 100) * 1e6 / magnets;
  EXPECT_NEAR(r.energyLoss, lossKeV, 1e-3 * lossKeV);
  const double emittance = kCqCm * gamma * gamma / (jx * std::pow(1 - n, 1.5));
  EXPECT_NEAR(r.equilibriumEmittanceX, emittance, 2e-3 * emittance);
  EXPECT_NEAR(r.equilibriumEmittanceY, 0.0, 1e-20);
  const double spread = std::sqrt(kCqCm * gamma * gamma / rho / (3 - jx));
  EXPECT_NEAR(r.momentumSpread, spread, 2e-3 * spread);
}

INSTANTIATE_TEST_SUITE_P(FieldIndex, WeakFocusingRing,
                         ::testing::Values(WeakRingCase{0.25}, WeakRingCase{0.5}, WeakRingCase{0.6}));

TEST(RadiationIntegrals, VerticalBendsMoveTheDampingToTheVerticalPlane) {
  // The weak-focusing ring turned by 90 degrees: the partition of the planes is exchanged.
  Lattice lattice = weakFocusingRing(1000, 500, 0.25, 8);
  lattice.elements[0].Tilt = 90;
  const RadiationIntegrals r = integrate(lattice);
  EXPECT_NEAR(r.jy, 0.25 / 0.75, 1e-6);
  EXPECT_NEAR(r.jx, 1.0, 1e-9);
  EXPECT_NEAR(r.jx + r.jy + r.jz, 4.0, 1e-12);
}

TEST(RadiationIntegrals, FodoChromaticityApproachesTheThinLensValue) {
  // xi = -(1/4 pi) sum beta k L over the quadrupoles; for thin lenses at beta max and min,
  // (beta_max - beta_min)/f = 4 tan(mu/2), so xi = -tan(mu/2)/pi per cell in both planes.
  const double d = 500;
  for (double muDeg : {60.0, 90.0, 120.0}) {
    const double mu = muDeg * kTwoPi / 360;
    const double f = d / (2 * std::sin(mu / 2));  // sin(mu/2) = Lcell/(4f), Lcell = 2d
    const RadiationIntegrals r = integrate(fodo(d, f, 1));
    const double expected = -std::tan(mu / 2) / (kTwoPi / 2);
    EXPECT_NEAR(r.chromaticityX, expected, 0.01 * std::fabs(expected)) << muDeg;
    EXPECT_NEAR(r.chromaticityY, expected, 0.01 * std::fabs(expected)) << muDeg;
    EXPECT_NEAR(r.end.nuX, mu / kTwoPi, 0.01) << muDeg;
  }
}

TEST(RadiationIntegrals, ThinQuadrupolesInMultipoleFormGiveTheSameChromaticity) {
  // An order-1 multipole of strength G*L is the thin limit of the quadrupole.
  const double d = 500, f = d / (2 * std::sin(kTwoPi / 16)), brho = rigidity(1000, kProtonMass);
  Element qf = makeElement("MF", 0), qd = makeElement("MD", 0);
  qf.N = qd.N = 1;
  qf.S = brho / f;
  qd.S = -brho / f;
  const Lattice lattice = makeLattice({qf, makeElement("O1", d), qd}, {0, 1, 2, 1}, 1000, kProtonMass);
  const RadiationIntegrals r = integrate(lattice);
  const double expected = -std::tan(kTwoPi / 16) / (kTwoPi / 2);
  EXPECT_NEAR(r.chromaticityX, expected, 1e-9);
  EXPECT_NEAR(r.chromaticityY, expected, 1e-9);
}

// Chromatic terms of single magnets in a line that starts at a waist (alpha0 = 0, beta0 = 1000 cm)
// with dispersion D0 = 100 cm and D0' = 0: through a length L taken as a drift,
// int beta ds = beta0 L + L^3/(3 beta0), and D stays D0.
struct MagnetCase {
  const char* name;
  double tilt;       // deg
  double expectedX;  // in units of int beta ds * strength / (4 pi B rho)
  double expectedY;
};

TEST(RadiationIntegrals, ChromaticTermsOfTiltedQuadrupolesAndSextupoles) {
  const MagnetCase cases[] = {
      // quadrupole: xi_x = -cos(2 tau) G int beta_x / (4 pi B rho), xi_y the opposite
      {"Q1", 0, -1, 1},
      {"Q1", 45, 0, 0},
      {"Q1", 90, 1, -1},
      // sextupole: xi_x = cos(3 tau) D S int beta_x / (4 pi B rho), xi_y the opposite
      {"S1", 0, 100, -100},
      {"S1", 30, 0, 0},
      {"S1", 60, -100, 100},
  };
  const double length = 20, strength = 0.01;
  const double intBeta = 1000 * length + std::pow(length, 3) / (3 * 1000);
  for (const MagnetCase& c : cases) {
    Element e = makeElement(c.name, length, 0, 0, c.tilt);
    if (c.name[0] == 'Q') {
      // a very weak gradient keeps beta that of the drift
      e.G = strength * 1e-6;
    } else {
      e.S = strength;
    }
    Lattice line = makeLattice({e}, {0}, 1000, kProtonMass);
    line.header.BetaY = 1000;
    line.header.DispersX = 100;
    const OpticsContext context{&line, nullptr, nullptr};
    const RadiationIntegrals r = computeRadiationIntegrals(line, lineInitialState(line.header), 0.5, context);
    const double unit = intBeta * (c.name[0] == 'Q' ? e.G : e.S) / (2 * kTwoPi * rigidity(1000, kProtonMass));
    EXPECT_NEAR(r.chromaticityX, c.expectedX * unit, 1e-4 * std::fabs(100 * unit)) << c.name << " " << c.tilt;
    EXPECT_NEAR(r.chromaticityY, c.expectedY * unit, 1e-4 * std::fabs(100 * unit)) << c.name << " " << c.tilt;
  }
}

TEST(RadiationIntegrals, EdgeFocusingEntersTheFourthIntegralOfItsPlane) {
  // A pole face rotated by the angle t adds -D h^2 tan(t) to I4 (Helm, Lee, Morton), here in
  // field units -D B^2 tan(t), in the plane towards which the edge's magnet bends.
  for (double tilt : {0.0, 90.0}) {
    Element edge = makeElement("G1", 0, 10, 20, tilt);  // B = 10 kG, edge angle 20 deg
    Lattice line = makeLattice({edge}, {0}, 1000, kProtonMass);
    line.header.DispersX = 100;
    line.header.DispersY = 50;
    const OpticsContext context{&line, nullptr, nullptr};
    const RadiationIntegrals r = computeRadiationIntegrals(line, lineInitialState(line.header), 2.0, context);
    const double t = std::tan(20 * kTwoPi / 360);
    EXPECT_NEAR(r.i4x, tilt == 0 ? -100 * 100 * t : 0.0, 1e-9) << tilt;
    EXPECT_NEAR(r.i4y, tilt == 0 ? 0.0 : -50 * 100 * t, 1e-9) << tilt;
    EXPECT_EQ(r.i2, 0.0);
  }
}

TEST(RadiationIntegrals, SeveralPeriodsScaleLengthTunesChromaticityAndLosses) {
  const RadiationIntegrals one = integrate(weakFocusingRing(1000, 500, 0.5, 1));
  Lattice three = weakFocusingRing(1000, 500, 0.5, 1);
  three.periods = 3;
  const RadiationIntegrals r = integrate(three);
  const auto lines1 = radiationIntegralLines(one);
  const auto lines3 = radiationIntegralLines(r);
  ASSERT_EQ(lines3.size(), lines1.size() + 6);
  const size_t block = 19;  // heading, 2 state lines, empty line, matrix title and heading, 6 rows, 7 results
  EXPECT_EQ(lines1[block], " Parameters below are for storage ring");
  EXPECT_EQ(lines3[block], " Parameters below are given for 3 periods");
  double s = 0, qx = 0, qy = 0, xi1 = 0, xi2 = 0, u = 0, rms = 0, ru = 0, rrms = 0;
  ASSERT_EQ(
      std::sscanf(lines3[block + 1].c_str(), "Total Length=%lg  \t Tunes: Qx=%lg     Qy=%lg ", &s, &qx, &qy),
      3);
  ASSERT_EQ(std::sscanf(lines3[block + 2].c_str(), "Chromaticity: nuxp=%lg \t nuyp=%lg", &xi1, &xi2), 2);
  ASSERT_EQ(std::sscanf(lines3[block + 3].c_str(),
                        "SR losses: VSR = %lg keV  \tRMS fluctuations of VSR = %lg keV", &u, &rms),
            2);
  ASSERT_EQ(std::sscanf(lines3[block + 4].c_str(),
                        "Relative: SR losses: VSR/E0 = %lg  \tRMS fluctuations of VSR/V0 = %lg", &ru, &rrms),
            2);
  EXPECT_EQ(lines3[block + 5], "");
  const double rel = 1e-5;  // six significant digits printed
  EXPECT_NEAR(s, 3 * one.totalLength, rel * s);
  EXPECT_NEAR(qx, 3 * one.end.nuX, rel * qx);
  EXPECT_NEAR(qy, 3 * one.end.nuY, rel * qy);
  EXPECT_NEAR(xi1, 3 * one.chromaticityX, rel * std::fabs(xi1));
  EXPECT_NEAR(xi2, 3 * one.chromaticityY, rel * std::fabs(xi2));
  EXPECT_NEAR(u, 3 * one.energyLoss, rel * u);
  EXPECT_NEAR(rms, std::sqrt(3.0) * std::sqrt(one.fluctuation), rel * rms);
  EXPECT_NEAR(ru, u / (1000 * one.finalEnergy), rel * ru);
  EXPECT_NEAR(rrms, rms / (1000 * one.finalEnergy), rel * rrms);
}

TEST(RadiationIntegrals, CavityGainsItsEnergyOnceWhateverTheStep) {
  Element cavity = makeElement("A1", 30);
  cavity.N = 1;       // cells
  cavity.B = 20;      // effective length [cm]
  cavity.G = 2.0;     // amplitude [MV]
  cavity.Tilt = 100;  // wavelength [cm]
  const Lattice line = makeLattice({makeElement("O1", 100), cavity}, {0, 1, 0}, 100, kElectronMass);
  const OpticsContext context{&line, nullptr, nullptr};
  const TwissState start = lineInitialState(line.header);
  const double coarse = computeRadiationIntegrals(line, start, 50, context).finalEnergy;
  const double fine = computeRadiationIntegrals(line, start, 0.5, context).finalEnergy;
  EXPECT_GT(coarse, 100.0);
  EXPECT_DOUBLE_EQ(coarse, fine);
}

TEST(RadiationIntegrals, ElectrostaticSectionShareItsGainAmongThePieces) {
  Element section = makeElement("E1", 100);
  section.B = 10.0;  // Delta_E [MeV]
  const Lattice line = makeLattice({section}, {0}, 100, kProtonMass);
  const OpticsContext context{&line, nullptr, nullptr};
  const RadiationIntegrals r = computeRadiationIntegrals(line, lineInitialState(line.header), 3.0, context);
  EXPECT_NEAR(r.finalEnergy, 110.0, 1e-9);
  EXPECT_NEAR(r.totalLength, 100.0, 1e-9);
}

TEST(RadiationIntegrals, NonPositiveStepTakesElementsWhole) {
  const RadiationIntegrals r = integrate(fodo(500, 400, 20), 0.0);
  EXPECT_TRUE(std::isfinite(r.chromaticityX));
  EXPECT_NEAR(r.totalLength, 1000.0, 1e-9);
}

}  // namespace
}  // namespace kelta
