// The one linear step against the particle pass, kind by kind: its matrix is the Jacobian of the
// pass at the reference orbit, it follows the pass at small amplitudes, and the accelerating
// kinds give the closed-form momentum deviation of a gain the same for every particle.
#include "optics/linear_step.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "common/units.h"
#include "lattice/element_kinds.h"
#include "optics/element_maps.h"
#include "optics/lattice_pass.h"
#include "optics/trajectory.h"
#include "optics/trajectory_walk.h"
#include "optics_test_support.h"

namespace kelta {
namespace {

using test::makeElement;

struct KindCase {
  std::string what;
  Element element;
  double energy;  // MeV
  double mass;    // MeV
};

void PrintTo(const KindCase& c, std::ostream* os) { *os << c.what; }

Element with(Element e, double s, double aperture = 0, int n = 0, double ofsX = 0, double tiltError = 0) {
  e.S = s;
  e.Aperture = aperture;
  e.N = n;
  e.OfsX = ofsX;
  e.TiltError = tiltError;
  return e;
}

// One row per kind (two where a kind has two maps); the user matrix X reads the lattice below.
std::vector<KindCase> kindCases() {
  const double me = kElectronMassMeV, mp = kProtonMassMeV;
  return {
      {"O drift", makeElement("O1", 100), 200, me},
      {"I tilted drift", makeElement("I1", 50, 0, 0, 30), 10, mp},
      {"B sector dipole", makeElement("B1", 100, 5), 200, me},
      {"B dipole with gradient", makeElement("B2", 100, 5, 0.02), 200, me},
      {"D rolled dipole with roll error", with(makeElement("D1", 80, -4, 0, 90), 0, 0, 0, 0, 0.5), 200, me},
      {"G entrance edge", with(makeElement("G1", 0, 5, 10), 0), 200, me},
      {"Q quadrupole", makeElement("Q1", 20, 0, 0.5), 200, me},
      {"Q tilted quadrupole", makeElement("Q2", 20, 0, -0.3, 20), 20, mp},
      {"S sextupole", with(makeElement("S1", 10), 0.1), 200, me},
      {"C solenoid", makeElement("C1", 50, 5), 20, mp},
      {"C solenoid with fringes", with(makeElement("C2", 50, 5), 0, 5), 20, mp},
      {"M thin quadrupole", with(makeElement("M1", 0, 0, 0, 10), 2, 0, 1), 200, me},
      {"M thin dipole", with(makeElement("M0", 0, 0, 0, 30), 20, 0, 0), 200, me},
      {"K corrector", makeElement("K1", 10, 0.5, 0, 30), 20, mp},
      {"Z longitudinal corrector", makeElement("Z1", 10, 0, 0.5), 20, mp},
      {"A cavity", with(makeElement("A1", 90, 10, 5, 100), 20, 0, 3), 200, me},
      {"A cavity, slow protons", with(makeElement("A2", 30, 5, 0.5, 100), -30, 0, 2), 10, mp},
      {"E accelerating section", makeElement("E1", 50, 10), 10, mp},
      {"E decelerating section", makeElement("E2", 50, -3), 20, mp},
      {"X user matrix", makeElement("X1", 30, 0, 5), 200, me},
      {"R combined bend", with(makeElement("R1", 50, 2, 0.01, 0.1), 10), 20, mp},
      {"L electrostatic quadrupole", makeElement("L1", 20, 0, 1), 20, mp},
      {"F lithium lens", makeElement("F1", 10, 0, 1), 200, me},
      {"H aperture", with(makeElement("H1", 0, 0, 0), 5, 5, 1), 200, me},
      {"T transverse scattering without spread", makeElement("T1", 0), 200, me},
      {"U longitudinal scattering without spread", makeElement("U1", 0), 200, me},
  };
}

// A lattice that holds the one user matrix of X elements: a drift of 30 cm with a weak lens.
Lattice userMatrixLattice() {
  Lattice lattice;
  UserMatrix m{};
  for (size_t i = 0; i < 6; ++i) m[i][i] = 1;
  m[0][1] = m[2][3] = 30;
  m[1][0] = -0.001;
  m[3][2] = 0.002;
  m[4][5] = 1.5;
  lattice.userMatrices.push_back(m);
  return lattice;
}

struct Paths {
  explicit Paths(const KindCase& c)
      : kind(c), lattice(userMatrixLattice()), context{&lattice, &control, nullptr} {
    double energy = c.energy, pitch = 0;
    TransferMatrix m;
    elementMatrix(context, energy, c.mass, pitch, c.element, m);
    exitEnergy = energy;
    step = prepareLinearStep(c.element, m, c.energy, energy, c.mass);
    preparePassRecord(context, c.element, c.energy, c.mass, 0, -1, record);
  }

  ParticleVector exact(ParticleVector v) const {
    double energy = kind.energy;
    LossRecord loss;
    EXPECT_EQ(passElement(context, kind.element, energy, -1, 0, record, v, loss), kPassed);
    EXPECT_NEAR(energy, exitEnergy, 1e-9 * std::fabs(exitEnergy));
    return v;
  }

  ParticleVector linear(ParticleVector v, bool thinKicks) const {
    applyLinearStep(step, v, {.thinKicks = thinKicks});
    return v;
  }

  const KindCase& kind;
  Lattice lattice;
  ControlParameters control;
  OpticsContext context;
  double exitEnergy = 0;
  LinearStep step;
  PassRecord record;
};

// Steps of the central differences, per coordinate: small against the scale of each.
constexpr std::array<double, 6> kSteps{1e-5, 1e-7, 1e-5, 1e-7, 1e-4, 1e-7};

class LinearStepByKind : public ::testing::TestWithParam<KindCase> {};

TEST_P(LinearStepByKind, IsTheJacobianOfTheParticlePassAtTheReference) {
  const Paths paths(GetParam());
  const ParticleVector zero{};
  const ParticleVector exact0 = paths.exact(zero), linear0 = paths.linear(zero, false);
  // The reference orbit itself: kicks of correctors, the momentum step of Z.
  for (size_t i : {0, 1, 2, 3, 5})
    EXPECT_NEAR(linear0[i], exact0[i], 1e-12 + 1e-9 * std::fabs(exact0[i])) << "f(0) " << i;
  for (size_t j = 0; j < 6; ++j) {
    ParticleVector up{}, down{};
    up[j] = kSteps[j];
    down[j] = -kSteps[j];
    const ParticleVector eu = paths.exact(up), ed = paths.exact(down);
    const ParticleVector lu = paths.linear(up, false), ld = paths.linear(down, false);
    const ParticleVector fu = paths.linear(up, true), fd = paths.linear(down, true);
    for (size_t i = 0; i < 6; ++i) {
      if (i == 4) continue;  // the path row: see below
      const double jacobian = (eu[i] - ed[i]) / (2 * kSteps[j]);
      const double step = (lu[i] - ld[i]) / (2 * kSteps[j]);
      const double fast = (fu[i] - fd[i]) / (2 * kSteps[j]);
      const double tolerance = 1e-6 * (1 + std::fabs(jacobian));
      EXPECT_NEAR(step, jacobian, tolerance) << "d" << i << "/d" << j;
      EXPECT_NEAR(fast, jacobian, tolerance) << "thin kicks d" << i << "/d" << j;
    }
  }
}

TEST_P(LinearStepByKind, FollowsThePassToSecondOrderInTheAmplitude) {
  const Paths paths(GetParam());
  // The deviation of the fast step from the pass falls at least as the square of the amplitude.
  const auto deviation = [&](double a) {
    const ParticleVector v{0.3 * a, 2e-3 * a, -0.2 * a, 1e-3 * a, 0.5 * a, 1e-3 * a};
    const ParticleVector e = paths.exact(v), f = paths.linear(v, true);
    double worst = 0;
    for (size_t i : {0, 1, 2, 3, 5})
      worst = std::max(worst, std::fabs(e[i] - f[i]) / (std::fabs(v[i]) + 1e-300));
    return worst;
  };
  const double big = deviation(1.0), small = deviation(0.125);
  EXPECT_LE(small, big / 6 + 1e-11) << big;
}

INSTANTIATE_TEST_SUITE_P(EveryKind, LinearStepByKind, ::testing::ValuesIn(kindCases()),
                         [](const ::testing::TestParamInfo<KindCase>& info) {
                           std::string name;
                           for (char c : info.param.what)
                             if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                           return name;
                         });

TEST(LinearStepKinds, CoverEveryKindButTheFieldFileCavity) {
  // W's pass steps through thin cells while its matrix integrates the field file: the two are
  // not the same map, so W has no row above.
  std::string covered;
  for (const KindCase& c : kindCases())
    if (covered.find(c.element.type()) == std::string::npos) covered += c.element.type();
  for (const ElementKind& kind : kElementKinds) {
    if (kind.letter == 'W') continue;
    EXPECT_NE(covered.find(kind.letter), std::string::npos) << kind.letter;
  }
}

// The momentum deviation after a gain the same for every particle: the energy deviation
// (p beta) delta = p^2/W delta stays, so delta scales by (p^2/W)_in / (p^2/W)_out.
struct GainCase {
  const char* what;
  double mass, energyIn, energyOut;
  double deltaOut;  // for delta_in = 1e-4, from the closed form to four digits
};

void PrintTo(const GainCase& c, std::ostream* os) { *os << c.what; }

class EnergyChangingKinds : public ::testing::TestWithParam<GainCase> {};

double closedForm(const GainCase& c, double deltaIn) {
  const auto pBeta = [&](double e) { return e * (e + 2 * c.mass) / (e + c.mass); };
  return deltaIn * pBeta(c.energyIn) / pBeta(c.energyOut);
}

TEST_P(EnergyChangingKinds, GiveTheClosedFormMomentumDeviationOnEveryPath) {
  const GainCase& c = GetParam();
  const double deltaIn = 1e-4, expected = closedForm(c, deltaIn);
  EXPECT_NEAR(expected, c.deltaOut, 5e-4 * c.deltaOut);  // the table's four digits
  const double gain = c.energyOut - c.energyIn;
  // A drift, the section, a drift: the trajectory, the linear closure's pass and the walk.
  const std::vector<Element> elements{makeElement("O1", 10), makeElement("E1", 100, gain)};
  const Lattice lattice = test::makeLattice(elements, {0, 1, 0}, c.energyIn, c.mass);
  ControlParameters control;
  const OpticsContext context{&lattice, &control, nullptr};
  const ParticleVector start{0, 0, 0, 0, 0, deltaIn};
  for (bool linear : {false, true}) {
    TrajectoryClosureSettings settings;
    settings.linearClosure4D = linear;
    ParticleVector end{};
    ASSERT_EQ(transferTrajectory(context, settings, start, end), 0);
    // The pass is exact: it differs from the first-order form by terms in delta^2.
    EXPECT_NEAR(end[5], expected, (linear ? 1e-9 : 5e-4) * expected) << (linear ? "linear" : "exact");
  }
  // Inside the section every piece has gained its share of the energy; from the section's last
  // piece on, the exact pass.
  TrajectoryWalkOptions options;
  options.step = 10;
  int pieces = 0;
  walkTrajectory(context, lattice, start, options, [&](const TrajectoryPiece& p) {
    const GainCase there{c.what, c.mass, c.energyIn, p.energy, 0};
    const double form = closedForm(there, deltaIn);
    EXPECT_NEAR((*p.v)[5], form, (p.position == 1 && p.piece + 1 < p.pieces ? 1e-9 : 5e-4) * form)
        << p.position << " " << p.piece;
    ++pieces;
    return true;
  });
  EXPECT_GT(pieces, 10);
}

INSTANTIATE_TEST_SUITE_P(
    IssueTable, EnergyChangingKinds,
    ::testing::Values(GainCase{"electrons 200 to 600 MeV", kElectronMassMeV, 200, 600, 3.339e-5},
                      GainCase{"protons 10 to 15 MeV", kProtonMassMeV, 10, 15, 6.684e-5},
                      GainCase{"protons decelerated 15 to 10 MeV", kProtonMassMeV, 15, 10, 1.4962e-4}));

TEST(NonFiniteCoordinates, AreALostParticleOnEveryPath) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const std::vector<Element> elements{makeElement("O1", 10), makeElement("Q1", 20, 0, 0.1)};
  const Lattice lattice = test::makeLattice(elements, {0, 1, 0}, 200, kElectronMassMeV);
  ControlParameters control;
  const OpticsContext context{&lattice, &control, nullptr};
  for (size_t i = 0; i < 6; ++i)
    for (double bad : {nan, inf, -inf}) {
      SCOPED_TRACE(std::to_string(i) + " " + std::to_string(bad));
      ParticleVector start{};
      start[i] = bad;
      for (bool linear : {false, true}) {
        TrajectoryClosureSettings settings;
        settings.linearClosure4D = linear;
        ParticleVector end{};
        EXPECT_EQ(transferTrajectory(context, settings, start, end), 1) << linear;
      }
      PassRecord record;
      preparePassRecord(context, elements[1], 200, kElectronMassMeV, 0, 1, record);
      ParticleVector v = start;
      double energy = 200;
      LossRecord loss;
      EXPECT_NE(passElement(context, elements[1], energy, 1, 0, record, v, loss), kPassed);
      TrajectoryWalkOptions options;
      options.step = 5;
      EXPECT_EQ(walkTrajectory(context, lattice, start, options, [](const TrajectoryPiece&) { return true; }),
                TrajectoryWalkEnd::Threshold);
    }
}

}  // namespace
}  // namespace kelta
