#include "optics/cavity_field.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "common/units.h"
#include "lattice/spline.h"

namespace kelta {
namespace {

constexpr double kElectronMass = kElectronMassMeV;
constexpr double kProtonMass = kProtonMassMeV;

// A field profile sampled at `points` equidistant knots over [z0, z0 + length], with the
// natural spline through them, as the lattice analysis builds it from a field file.
FileReference sampledProfile(double z0, double length, int points,
                             const std::function<double(double)>& field) {
  FileReference f;
  for (int i = 0; i < points; ++i) {
    const double z = z0 + length * i / (points - 1);
    f.x.push_back(z);
    f.y.push_back(field(z));
  }
  f.secondDerivatives = naturalSplineSecondDerivatives(f.x, f.y);
  return f;
}

// Standing-wave cell(s) centred on z = 0: cos(cells*pi*z/L), zero at both ends; an odd number of
// cells is a pi-mode structure whose field changes sign from cell to cell.
FileReference cosineCells(double length, int points, int cells, double amplitude = 1.0) {
  return sampledProfile(-0.5 * length, length, points,
                        [=](double z) { return amplitude * std::cos(cells * kPi * z / length); });
}

FileReference cosineSquaredCell(double length, int points) {
  return sampledProfile(-0.5 * length, length, points, [=](double z) {
    const double c = std::cos(kPi * z / length);
    return c * c;
  });
}

Element wCavity(double length, double gain, double phaseDegrees, double waveLength) {
  Element e;
  e.setName("w1");
  e.L = length;
  e.G = gain;
  e.S = phaseDegrees;
  e.Tilt = waveLength;
  e.N = 0;
  return e;
}

struct MapResult {
  int code = -1;
  TransferMatrix m{};
  double exitEnergy = 0;
};

MapResult fieldMap(const FileReference& f, double energy, double mass, const Element& e,
                   int stepsPerWavelength = 110) {
  MapResult r;
  r.code = cavityFieldMap(f, energy, mass, e, stepsPerWavelength, r.m, r.exitEnergy);
  return r;
}

double betaOf(double energy, double mass) { return momentumMeV(energy, mass) / (energy + mass); }
double gammaOf(double energy, double mass) { return 1.0 + energy / mass; }

void expectDrift(const TransferMatrix& m, double length) {
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) {
      const double expected = (i == j) ? 1.0 : ((i == 0 && j == 1) || (i == 2 && j == 3)) ? length : 0.0;
      EXPECT_EQ(m[i][j], expected) << "M[" << i << "][" << j << "]";
    }
}

// ---------------------------------------------------------------------------------------------
// Spline look-up

TEST(CavitySpline, ReproducesACubicGivenItsSecondDerivatives) {
  // A cubic is its own cubic spline: with the exact p'' at the knots every interval's cubic is p.
  auto p = [](double z) { return 1.0 + 2.0 * z - 0.5 * z * z + 0.3 * z * z * z; };
  auto dp = [](double z) { return 2.0 - z + 0.9 * z * z; };
  auto d2p = [](double z) { return -1.0 + 1.8 * z; };
  const std::vector<double> x{-2.0, -1.3, 0.0, 0.4, 1.5, 3.0};
  std::vector<double> y, y2;
  for (double v : x) {
    y.push_back(p(v));
    y2.push_back(d2p(v));
  }
  // Knots, interior points, and points beyond both ends (the end cubics continue).
  for (double z : {-2.0, -1.3, 0.0, 0.4, 1.5, 3.0, -1.7, 0.2, 2.2, -2.5, 3.6}) {
    double value = 0, slope = 0;
    ASSERT_EQ(splineValue(x, y, y2, z, value), kCavityOk);
    ASSERT_EQ(splineSlope(x, y, y2, z, slope), kCavityOk);
    EXPECT_NEAR(value, p(z), 1e-12) << z;
    EXPECT_NEAR(slope, dp(z), 1e-12) << z;
  }
}

TEST(CavitySpline, NaturalSplineInterpolatesKnotsAndKeepsStraightLines) {
  const std::vector<double> x{0.0, 1.0, 2.5, 3.0, 5.0, 7.5};
  std::vector<double> cubic, line;
  for (double v : x) {
    cubic.push_back(v * v * v - 4.0 * v);
    line.push_back(0.7 * v - 2.0);
  }
  const std::vector<double> cubicY2 = naturalSplineSecondDerivatives(x, cubic);
  const std::vector<double> lineY2 = naturalSplineSecondDerivatives(x, line);
  for (size_t i = 0; i < x.size(); ++i) {
    double value = 0;
    ASSERT_EQ(splineValue(x, cubic, cubicY2, x[i], value), kCavityOk);
    EXPECT_NEAR(value, cubic[i], 1e-12);
  }
  // A straight line has zero second derivatives: value and slope exact everywhere.
  for (double z : {-1.0, 0.0, 0.3, 2.5, 2.7, 4.0, 7.5, 9.0}) {
    double value = 0, slope = 0;
    ASSERT_EQ(splineValue(x, line, lineY2, z, value), kCavityOk);
    ASSERT_EQ(splineSlope(x, line, lineY2, z, slope), kCavityOk);
    EXPECT_NEAR(value, 0.7 * z - 2.0, 1e-13);
    EXPECT_NEAR(slope, 0.7, 1e-13);
  }
}

TEST(CavitySpline, BisectionPicksTheIntervalHoldingZ) {
  // A broken line with a different slope on each interval: a wrong interval gives a wrong slope.
  const std::vector<double> x{0.0, 1.0, 2.0, 4.0, 7.0};
  const std::vector<double> y{0.0, 1.0, -1.0, 5.0, 5.0};
  const std::vector<double> y2(x.size(), 0.0);
  struct Case {
    double z, slope, value;
  };
  const Case cases[] = {
      {-0.5, 1.0, -0.5},  // before the first knot: the first interval continued
      {0.0, 1.0, 0.0},   {0.5, 1.0, 0.5}, {1.0, -2.0, 1.0},  // a knot belongs to the interval it starts
      {1.5, -2.0, 0.0},  {3.0, 3.0, 2.0}, {4.0, 0.0, 5.0},
      {6.9, 0.0, 5.0},   {7.0, 0.0, 5.0}, {8.0, 0.0, 5.0},  // at and beyond the last knot: the last interval
  };
  for (const Case& c : cases) {
    double value = 0, slope = 0;
    ASSERT_EQ(splineValue(x, y, y2, c.z, value), kCavityOk);
    ASSERT_EQ(splineSlope(x, y, y2, c.z, slope), kCavityOk);
    EXPECT_DOUBLE_EQ(slope, c.slope) << "z = " << c.z;
    EXPECT_NEAR(value, c.value, 1e-14) << "z = " << c.z;
  }
}

TEST(CavitySpline, DegenerateIntervalsAndTooFewPointsGiveCodeOne) {
  // The bisection lands on the last interval, of zero length, for z at or beyond its end.
  const std::vector<double> repeated{0.0, 1.0, 2.0, 2.0}, values{0.0, 1.0, 2.0, 3.0}, zeros(4, 0.0);
  double v = 0;
  EXPECT_EQ(splineValue(repeated, values, zeros, 2.0, v), kCavitySplineError);
  EXPECT_EQ(splineSlope(repeated, values, zeros, 2.5, v), kCavitySplineError);
  EXPECT_EQ(splineValue(repeated, values, zeros, 1.5, v), kCavityOk);  // a sound interval still works
  // Falling X: the interval found has a negative length.
  const std::vector<double> falling{0.0, 2.0, 1.0}, three{0.0, 1.0, 2.0}, threeZeros(3, 0.0);
  EXPECT_EQ(splineValue(falling, three, threeZeros, 3.0, v), kCavitySplineError);
  const std::vector<double> one{1.0}, none;
  EXPECT_EQ(splineValue(one, one, one, 1.0, v), kCavitySplineError);
  EXPECT_EQ(splineSlope(none, none, none, 0.0, v), kCavitySplineError);
  const std::vector<double> shortY2{0.0, 0.0};
  EXPECT_EQ(splineValue(values, values, shortY2, 1.5, v), kCavitySplineError);
}

// ---------------------------------------------------------------------------------------------
// Fixed-step integration

int cubicRhs(double z, const CavityState&, CavityState& dydz, const CavityRun&) {
  dydz[0] = 3.0 * z * z + 1.0;
  return kCavityOk;
}

int growthRhs(double, const CavityState& y, CavityState& dydz, const CavityRun&) {
  dydz[0] = y[0];
  dydz[1] = -2.0 * y[1];
  return kCavityOk;
}

int failingRhs(double z, const CavityState& y, CavityState& dydz, const CavityRun&) {
  dydz[0] = y[0];
  return z > 0.5 ? kCavitySplineError : kCavityOk;
}

TEST(CavityIntegration, KuttaRuleIsSimpsonForAQuadrature) {
  // y' = 3z^2 + 1 has y(2) - y(0) = 10; Simpson's rule is exact for cubics, so any step count is.
  CavityRun run;
  for (int steps : {1, 3, 7}) {
    CavityState y{0.0, 0.0, 0.0, 0.0};
    ASSERT_EQ(integrateFixedStep(0.0, 2.0, y, 1, steps, cubicRhs, run), kCavityOk);
    EXPECT_NEAR(y[0], 10.0, 1e-13) << steps;
  }
}

TEST(CavityIntegration, GlobalErrorFallsWithTheCubeOfTheStep) {
  // y' = y, y' = -2y over [0, 1]: exact e and e^-2. A third-order rule's error drops 8-fold per
  // halving of the step.
  CavityRun run;
  double previous[2] = {0, 0};
  for (int steps : {8, 16, 32, 64}) {
    CavityState y{1.0, 1.0, 0.0, 0.0};
    ASSERT_EQ(integrateFixedStep(0.0, 1.0, y, 2, steps, growthRhs, run), kCavityOk);
    const double error[2] = {std::fabs(y[0] - std::exp(1.0)), std::fabs(y[1] - std::exp(-2.0))};
    if (steps > 8) {
      for (int i = 0; i < 2; ++i) {
        EXPECT_GT(previous[i] / error[i], 7.0) << steps;
        EXPECT_LT(previous[i] / error[i], 9.0) << steps;
      }
    }
    previous[0] = error[0];
    previous[1] = error[1];
    // Components past the size are not touched.
    EXPECT_EQ(y[2], 0.0);
  }
}

TEST(CavityIntegration, ACodeFromTheRightHandSideEndsTheRunUnchanged) {
  CavityRun run;
  CavityState y{1.0, 0.0, 0.0, 0.0};
  EXPECT_EQ(integrateFixedStep(0.0, 1.0, y, 1, 10, failingRhs, run), kCavitySplineError);
  EXPECT_EQ(y[0], 1.0);  // the state is replaced only by a finished run
  EXPECT_EQ(integrateFixedStep(0.0, 1.0, y, 1, 0, growthRhs, run), kCavityTooFewSteps);
}

// ---------------------------------------------------------------------------------------------
// The calibrated cavity

struct Beam {
  const char* name;
  double energy, mass, gain, waveLength;
};

// A 30 cm cell: slow protons with a large relative gain, electrons from a gun (beta ~ 0.94), and
// GeV electrons whose beta is 1 to ten digits.
const Beam kBeams[] = {
    {"protons 10 MeV", 10.0, kProtonMass, 2.0, 400.0},
    {"electrons 1 MeV", 1.0, kElectronMass, 1.0, 60.0},
    {"electrons 10 GeV", 10000.0, kElectronMass, 1.0, 60.0},
};

struct Profile {
  const char* name;
  FileReference field;
};

std::vector<Profile> profiles() {
  return {
      {"cosine cell", cosineCells(30.0, 101, 1)},
      {"cosine squared cell", cosineSquaredCell(30.0, 151)},
      // Three pi-mode cells, strongest field negative at the centre.
      {"three cells of both signs", cosineCells(30.0, 181, 3, -2.5)},
  };
}

TEST(CavityFieldMap, PhaseZeroRidesTheCrestAndGainsA) {
  for (const Profile& p : profiles()) {
    for (const Beam& b : kBeams) {
      SCOPED_TRACE(std::string(p.name) + ", " + b.name);
      // A pi-mode structure of three 10 cm cells is in step with the particle at 3x shorter waves.
      const double waveLength = std::string(p.name).starts_with("three") ? b.waveLength / 3.0 : b.waveLength;
      const MapResult crest = fieldMap(p.field, b.energy, b.mass, wCavity(30.0, b.gain, 0.0, waveLength));
      ASSERT_EQ(crest.code, kCavityOk);
      EXPECT_NEAR(crest.exitEnergy - b.energy, b.gain, 1e-7 * b.gain);
      for (double phase = -180.0; phase <= 180.0; phase += 7.5) {
        const MapResult r = fieldMap(p.field, b.energy, b.mass, wCavity(30.0, b.gain, phase, waveLength));
        ASSERT_EQ(r.code, kCavityOk) << phase;
        EXPECT_LE(r.exitEnergy, crest.exitEnergy + 1e-9 * b.gain) << phase;
      }
    }
  }
}

TEST(CavityFieldMap, GainFollowsCosineOfPhaseWhenTheSpeedHardlyChanges) {
  // With beta constant through the cell the gain is Re(e^{i phi} * crest gain) = A cos(phi).
  const FileReference f = cosineCells(30.0, 101, 1);
  const Beam beams[] = {{"electrons 10 GeV", 10000.0, kElectronMass, 1.0, 60.0},
                        {"electrons 50 MeV", 50.0, kElectronMass, 0.5, 60.0},
                        {"protons 1 GeV, 0.01 MeV", 1000.0, kProtonMass, 0.01, 80.0}};
  for (const Beam& b : beams) {
    for (double phase : {-150.0, -90.0, -45.0, 20.0, 60.0, 90.0, 135.0, 180.0}) {
      const MapResult r = fieldMap(f, b.energy, b.mass, wCavity(30.0, b.gain, phase, b.waveLength));
      ASSERT_EQ(r.code, kCavityOk);
      EXPECT_NEAR(r.exitEnergy - b.energy, b.gain * std::cos(phase * kDegToRad), 2e-6 * b.gain)
          << b.name << " at " << phase;
    }
  }
}

TEST(CavityFieldMap, CalibrationFindsTheTransitTimeFactorAndTheCrestPhase) {
  // A cell cos(pi*(z - L/2)/L) on [0, L] seen by a particle of constant speed beta: the crest
  // gain is k*|I| with I = int E(z) exp(i*kappa*(z - L/2)) dz = 2(pi/L)cos(kappa L/2)/((pi/L)^2 - kappa^2),
  // kappa = omega/beta, reached when the phase omega*tau - psi is 0 at the cell centre, tau = L/(2 beta).
  const double length = 30.0;
  const FileReference f =
      sampledProfile(0.0, length, 201, [=](double z) { return std::cos(kPi * (z - 0.5 * length) / length); });
  const Beam beams[] = {{"electrons 10 GeV", 10000.0, kElectronMass, 0.01, 80.0},
                        {"protons 100 MeV", 100.0, kProtonMass, 0.001, 160.0}};
  for (const Beam& b : beams) {
    SCOPED_TRACE(b.name);
    CavityRun run;
    run.slot = &f;
    run.mass = b.mass;
    run.waveLength = b.waveLength;
    ASSERT_EQ(calibrateCavity(run, b.energy, b.gain, 2000), kCavityOk);
    const double beta = betaOf(b.energy, b.mass);
    const double omega = 2.0 * kPi / b.waveLength, kappa = omega / beta, q = kPi / length;
    const double integral = 2.0 * q * std::cos(0.5 * kappa * length) / (q * q - kappa * kappa);
    ASSERT_GT(integral, 0.0);
    EXPECT_NEAR(run.fieldScale * integral / b.gain, 1.0, 1e-5);
    const double crestOffset = omega * 0.5 * length / beta;
    EXPECT_NEAR(std::remainder(run.phaseOffset - crestOffset, 2.0 * kPi), 0.0, 1e-4);
    EXPECT_EQ(run.phase, 0.0);
  }
}

TEST(CavityFieldMap, TransverseBlocksAreEqualDampedAndUncoupled) {
  // The map of (x, beta*gamma*x') is area preserving, so the (x, x') blocks have det = p_in/p_out.
  const FileReference f = cosineCells(30.0, 101, 1);
  const Beam beams[] = {{"protons 10 MeV", 10.0, kProtonMass, 2.0, 400.0},
                        {"electrons 1 MeV", 1.0, kElectronMass, 1.0, 60.0},
                        {"protons 2 MeV, 1 MeV gain", 2.0, kProtonMass, 1.0, 800.0}};
  for (const Beam& b : beams) {
    for (double phase : {-120.0, -60.0, -20.0, 0.0, 35.0, 90.0}) {
      SCOPED_TRACE(std::string(b.name) + " at " + std::to_string(phase));
      const MapResult r = fieldMap(f, b.energy, b.mass, wCavity(30.0, b.gain, phase, b.waveLength));
      ASSERT_EQ(r.code, kCavityOk);
      const TransferMatrix& m = r.m;
      const double det = m[0][0] * m[1][1] - m[0][1] * m[1][0];
      EXPECT_NEAR(det * momentumMeV(r.exitEnergy, b.mass) / momentumMeV(b.energy, b.mass), 1.0, 1e-7);
      for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) EXPECT_EQ(m[i][j], m[i + 2][j + 2]);
      for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) {
          const bool inBlock = (i < 2 && j < 2) || (i >= 2 && i < 4 && j >= 2 && j < 4);
          if (!inBlock) {
            EXPECT_EQ(m[i][j], i == j ? 1.0 : 0.0) << i << "," << j;
          }
        }
    }
  }
}

TEST(CavityFieldMap, WeakCellFocusesLikeAThinRfLens) {
  // Thin-lens RF focusing of a short gap at constant speed: the kick
  // delta(beta*gamma*x') = -(pi*A*sin(phi)/(m*lambda*beta^2*gamma^2)) x, so
  // M[1][0] = -pi*A*sin(phi)/(m*lambda*beta^3*gamma^3); no first-order kick on the crest.
  const FileReference f = cosineCells(30.0, 101, 1);
  const double energy = 10.0, gain = 0.05, waveLength = 400.0;
  const double beta = betaOf(energy, kProtonMass), gamma = gammaOf(energy, kProtonMass);
  const double strength = kPi * gain / (kProtonMass * waveLength * std::pow(beta * gamma, 3));
  for (double phase : {-150.0, -90.0, -30.0, 30.0, 60.0, 120.0}) {
    const MapResult r = fieldMap(f, energy, kProtonMass, wCavity(30.0, gain, phase, waveLength));
    ASSERT_EQ(r.code, kCavityOk);
    EXPECT_NEAR(r.m[1][0], -strength * std::sin(phase * kDegToRad), 0.02 * strength) << phase;
  }
  const MapResult crest = fieldMap(f, energy, kProtonMass, wCavity(30.0, gain, 0.0, waveLength));
  EXPECT_NEAR(crest.m[1][0], 0.0, 0.002 * strength);
}

TEST(CavityFieldMap, OnlyTheShapeOfTheProfileMatters) {
  const FileReference unit = cosineCells(30.0, 101, 1), doubled = cosineCells(30.0, 101, 1, 2.0);
  for (double phase : {0.0, 40.0, -100.0}) {
    const Element e = wCavity(30.0, 1.5, phase, 400.0);
    const MapResult a = fieldMap(unit, 5.0, kProtonMass, e), b = fieldMap(doubled, 5.0, kProtonMass, e);
    ASSERT_EQ(a.code, kCavityOk);
    ASSERT_EQ(b.code, kCavityOk);
    EXPECT_NEAR(a.exitEnergy, b.exitEnergy, 1e-10);
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j) EXPECT_NEAR(a.m[i][j], b.m[i][j], 1e-9 * (1.0 + std::fabs(a.m[i][j])));
  }
}

TEST(CavityFieldMap, IntegratesWithTheStepCountOfTheGainAndWavelength) {
  // n = floor((4*sqrt(A*lambda/(E*L)) + 1) * stepsPerWavelength): A = 1 MeV, lambda = 10 cm,
  // E = 1 MeV, L = 10 cm and 110 steps per wave length give 550 steps.
  const FileReference f = cosineCells(10.0, 101, 1);
  const Element e = wCavity(10.0, 1.0, 30.0, 10.0);
  const MapResult r = fieldMap(f, 1.0, kElectronMass, e, 110);
  ASSERT_EQ(r.code, kCavityOk);
  auto direct = [&](int steps) {
    CavityRun run;
    run.slot = &f;
    run.mass = kElectronMass;
    run.waveLength = 10.0;
    MapResult d;
    d.code = calibrateCavity(run, 1.0, 1.0, steps);
    run.phase = 30.0 * kDegToRad;
    if (d.code == kCavityOk) d.code = cavityMatrix(run, 1.0, steps, d.m, d.exitEnergy);
    return d;
  };
  const MapResult at550 = direct(550), at549 = direct(549);
  ASSERT_EQ(at550.code, kCavityOk);
  EXPECT_EQ(r.exitEnergy, at550.exitEnergy);
  EXPECT_EQ(r.m, at550.m);
  EXPECT_NE(r.exitEnergy, at549.exitEnergy);
  // One step per wave length gives n = 5, too few for the coarse stage; two give 10.
  EXPECT_EQ(fieldMap(f, 1.0, kElectronMass, e, 1).code, kCavityTooFewSteps);
  EXPECT_EQ(fieldMap(f, 1.0, kElectronMass, e, 2).code, kCavityOk);
}

TEST(CavityFieldMap, DoublingTheStepsChangesResultsAtTheThirdOrder) {
  // With the calibration held fixed, the exit energy's change per halving of the step falls 8-fold.
  const FileReference f = cosineCells(30.0, 101, 1);
  CavityRun run;
  run.slot = &f;
  run.mass = kProtonMass;
  run.waveLength = 400.0;
  ASSERT_EQ(calibrateCavity(run, 10.0, 2.0, 2000), kCavityOk);
  run.phase = 0.5;
  double energies[4];
  for (int i = 0; i < 4; ++i) {
    TransferMatrix m;
    ASSERT_EQ(cavityMatrix(run, 10.0, 80 << i, m, energies[i]), kCavityOk);
  }
  for (int i = 0; i < 2; ++i) {
    const double ratio = (energies[i + 1] - energies[i]) / (energies[i + 2] - energies[i + 1]);
    EXPECT_GT(ratio, 6.5);
    EXPECT_LT(ratio, 9.5);
  }
  // The whole map at the default and at twice the default density agree to the accuracy the
  // determinant check asks for.
  for (double phase : {-50.0, 0.0, 70.0}) {
    const Element e = wCavity(30.0, 2.0, phase, 400.0);
    const MapResult coarse = fieldMap(f, 10.0, kProtonMass, e, 110),
                    fine = fieldMap(f, 10.0, kProtonMass, e, 220);
    EXPECT_NEAR(coarse.exitEnergy, fine.exitEnergy, 1e-6 * 2.0);
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j)
        EXPECT_NEAR(coarse.m[i][j], fine.m[i][j], 1e-6 * (1.0 + std::fabs(fine.m[i][j])));
  }
}

// ---------------------------------------------------------------------------------------------
// Inputs outside the formulas

TEST(CavityFieldMap, SwitchedOffCavityIsADrift) {
  const FileReference f = cosineCells(30.0, 101, 1);
  const MapResult r = fieldMap(f, 10.0, kProtonMass, wCavity(30.0, 0.0, 25.0, 400.0));
  EXPECT_EQ(r.code, kCavityOk);
  EXPECT_EQ(r.exitEnergy, 10.0);
  expectDrift(r.m, 30.0);
}

TEST(CavityFieldMap, UnusableInputsEndWithACodeADriftAndTheEntryEnergy) {
  const FileReference good = cosineCells(30.0, 101, 1);
  FileReference onePoint;
  onePoint.x = {0.0};
  onePoint.y = {1.0};
  onePoint.secondDerivatives = {0.0};
  FileReference notGrowing = good;
  notGrowing.x[50] = notGrowing.x[49];
  FileReference shortSecondDerivatives = good;
  shortSecondDerivatives.secondDerivatives.pop_back();
  const FileReference empty;
  struct Case {
    const char* what;
    const FileReference* field;
    double energy, mass, gain;
    int stepsPerWavelength;
    int code;
    double waveLength = 400.0;
  };
  const Case cases[] = {
      {"negative amplitude", &good, 10.0, kProtonMass, -1.0, 110, kCavityNegativeAmplitude},
      {"zero energy", &good, 0.0, kProtonMass, 1.0, 110, kCavityNonPositiveEnergy},
      {"negative energy", &good, -3.0, kProtonMass, 1.0, 110, kCavityNonPositiveEnergy},
      {"zero mass", &good, 10.0, 0.0, 1.0, 110, kCavityNonPositiveEnergy},
      {"no steps", &good, 10.0, kProtonMass, 1.0, 0, kCavityTooFewSteps},
      {"negative steps", &good, 10.0, kProtonMass, 1.0, -110, kCavityTooFewSteps},
      {"negative wave length", &good, 10.0, kProtonMass, 1.0, 110, kCavityTooFewSteps, -400.0},
      // n grows as 1/sqrt(E): an entry energy of 1e-12 MeV asks for 1.6e9 steps.
      {"step count past any sense", &good, 1e-12, kProtonMass, 1.0, 110, kCavityTooManySteps},
      {"one point", &onePoint, 10.0, kProtonMass, 1.0, 110, kCavitySplineError},
      {"repeated X", &notGrowing, 10.0, kProtonMass, 1.0, 110, kCavitySplineError},
      {"missing second derivative", &shortSecondDerivatives, 10.0, kProtonMass, 1.0, 110, kCavitySplineError},
      {"empty slot", &empty, 10.0, kProtonMass, 1.0, 110, kCavitySplineError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const MapResult r =
        fieldMap(*c.field, c.energy, c.mass, wCavity(30.0, c.gain, 10.0, c.waveLength), c.stepsPerWavelength);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.exitEnergy, c.energy);
    expectDrift(r.m, 30.0);
  }
}

TEST(CavityFieldMap, FieldlessProfileFailsTheCalibrationButStillGivesItsMatrix) {
  // No field: every phase gains nothing, the search walks until its iterations run out; the
  // matrix run then finds the drift the particle really goes through.
  const FileReference f = sampledProfile(-15.0, 30.0, 51, [](double) { return 0.0; });
  const MapResult r = fieldMap(f, 10.0, kProtonMass, wCavity(30.0, 1.0, 0.0, 400.0));
  EXPECT_EQ(r.code, kCavityPhaseNoConvergence);
  EXPECT_STREQ(cavityErrorText(r.code), "No convergency for cavity phase");
  EXPECT_NEAR(r.exitEnergy, 10.0, 1e-12);
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) {
      const double drift = i == j ? 1.0 : ((i == 0 && j == 1) || (i == 2 && j == 3)) ? 30.0 : 0.0;
      EXPECT_NEAR(r.m[i][j], drift, 1e-12);
    }
}

TEST(CavityFieldMap, ParticleStoppedByTheFieldGivesACodeNotNumbers) {
  // A flat 5 MeV decelerating field against 1 MeV protons stops and turns them back.
  const FileReference flat = sampledProfile(
      -15.0, 30.0, 61, [](double z) { return std::fabs(z) < 14.0 ? 1.0 : (15.0 - std::fabs(z)); });
  const MapResult r = fieldMap(flat, 1.0, kProtonMass, wCavity(30.0, 5.0, 180.0, 1000.0));
  EXPECT_EQ(r.code, kCavityParticleStopped);
  EXPECT_EQ(r.exitEnergy, 1.0);
  expectDrift(r.m, 30.0);
}

TEST(CavityFieldMap, EveryCodeHasItsText) {
  EXPECT_STREQ(cavityErrorText(kCavitySplineError), "Error of spline approximation");
  EXPECT_STREQ(cavityErrorText(kCavityStepUnderflow), "Step size underflow");
  EXPECT_STREQ(cavityErrorText(kCavityTooManySteps), "Too many steps in routine odeint");
  EXPECT_STREQ(cavityErrorText(kCavityPhaseNoConvergence), "No convergency for cavity phase");
  for (int code :
       {kCavityNegativeAmplitude, kCavityNonPositiveEnergy, kCavityTooFewSteps, kCavityParticleStopped})
    EXPECT_GT(std::string(cavityErrorText(code)).size(), 10u) << code;
}

}  // namespace
}  // namespace kelta
