// The shared kicks of the particle pass and the trajectory walks against their closed forms.
#include <gtest/gtest.h>

#include <cmath>

#include "common/units.h"
#include "optics/element_maps.h"
#include "optics/linear_step.h"
#include "optics_test_support.h"

namespace kelta {
namespace {

using test::makeElement;

TEST(ThinKicks, CorrectorKicksAtTheMiddleOfItsLength) {
  ParticleVector v{0.1, 1e-3, -0.2, 2e-3, 0, 0};
  const double L = 40, tx = 3e-4, ty = -5e-4;
  correctorKick(v, tx, ty, L);
  // Half the length with the old angle, half with the new one.
  EXPECT_NEAR(v[0], 0.1 + L / 2 * 1e-3 + L / 2 * (1e-3 + tx), 1e-15);
  EXPECT_NEAR(v[1], 1e-3 + tx, 1e-18);
  EXPECT_NEAR(v[2], -0.2 + L / 2 * 2e-3 + L / 2 * (2e-3 + ty), 1e-15);
  EXPECT_NEAR(v[3], 2e-3 + ty, 1e-18);
}

struct RollCase {
  double tiltDegrees;
  double dxp, dyp;  // per unit of eps
};

TEST(ThinKicks, RollErrorTurnsTheBendOutOfThePlaneOfItsTilt) {
  // Untilted: the lost part of a horizontal bend kicks vertically; tilted 90 degrees, horizontally.
  const RollCase cases[] = {{0, 0, -1}, {90, 1, 0}, {180, 0, 1}, {30, 0.5, -std::sqrt(3.0) / 2}};
  for (const RollCase& c : cases) {
    SCOPED_TRACE(c.tiltDegrees);
    ParticleVector v{};
    const double eps = 1e-4, L = 200, tau = c.tiltDegrees * kDegToRad;
    rollErrorKick(v, eps, std::cos(tau), std::sin(tau), L);
    EXPECT_NEAR(v[1], c.dxp * eps, 1e-18);
    EXPECT_NEAR(v[3], c.dyp * eps, 1e-18);
    EXPECT_NEAR(v[0], L / 2 * c.dxp * eps, 1e-15);
    EXPECT_NEAR(v[2], L / 2 * c.dyp * eps, 1e-15);
  }
}

TEST(ThinKicks, EnergyChangeKeepsTheNormalisedAmplitudeAndTheEnergyDeviation) {
  const double m = kProtonMassMeV, e0 = 100, e1 = 150;
  const double p0 = std::sqrt(e0 * (e0 + 2 * m)), p1 = std::sqrt(e1 * (e1 + 2 * m));
  // An accelerating section without length: its normalised matrix is the identity's momentum step.
  const Element section = makeElement("E1", 0, e1 - e0);
  ParticleVector v{0.3, 2e-3, -0.1, 1e-3, 0, 1e-3};
  const ParticleVector in = v;
  applyLinearStep(prepareLinearStep(section, identityMatrix(), e0, e1, m), v);
  for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(v[i] * std::sqrt(p1), in[i] * std::sqrt(p0), 1e-14);
  // Every particle gains the same energy, so the energy deviation p^2/W delta stays.
  EXPECT_NEAR(v[5] * p1 * p1 / (e1 + m), in[5] * p0 * p0 / (e0 + m), 1e-15);

  ParticleVector w = in;
  adiabaticDamping(w, p0, p1);
  for (size_t i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(w[i], v[i]);
  EXPECT_EQ(w[5], in[5]);
}

TEST(ThinKicks, LongitudinalCorrectorDriftsAndStepsTheMomentum) {
  const double e = 200, m = kElectronMassMeV;
  ParticleVector v{0.1, 1e-3, 0.2, -2e-3, 0, 0};
  const Element z = makeElement("Z1", 50, 0, 0.4);
  TransferMatrix drift = identityMatrix();
  drift[0][1] = drift[2][3] = 50;
  applyLinearStep(prepareLinearStep(z, drift, e, e, m), v);
  EXPECT_NEAR(v[0], 0.1 + 50 * 1e-3, 1e-15);
  EXPECT_NEAR(v[2], 0.2 - 50 * 2e-3, 1e-15);
  // dp/p = dE W / p^2.
  EXPECT_NEAR(v[5], 0.4 * (e + m) / (e * (e + 2 * m)), 1e-15);
}

}  // namespace
}  // namespace kelta
