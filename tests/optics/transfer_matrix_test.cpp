/*
 * Checks the tilt rotation and the matrix product against hand-worked results, then uses both to
 * verify applyTilt, which takes degrees where tiltMatrix takes radians.
 */
#include "optics/transfer_matrix.h"

#include <gtest/gtest.h>

#include <cmath>

#include "common/units.h"

namespace kelta {
namespace {

TEST(TransferMatrix, TiltRotatesPositionsAndAnglesAlike) {
  const double phi = 0.3;
  const TransferMatrix r = tiltMatrix(phi);
  ParticleVector v{1, 2, 3, 4, 5, 6}, w;
  matrixTimesVector(w, r, v);
  EXPECT_NEAR(w[0], 1 * std::cos(phi) + 3 * std::sin(phi), 1e-15);
  EXPECT_NEAR(w[2], -1 * std::sin(phi) + 3 * std::cos(phi), 1e-15);
  EXPECT_NEAR(w[1], 2 * std::cos(phi) + 4 * std::sin(phi), 1e-15);
  EXPECT_NEAR(w[3], -2 * std::sin(phi) + 4 * std::cos(phi), 1e-15);
  // The last two coordinates lie outside the rotation, so they must come through exactly, without
  // a rounding tolerance.
  EXPECT_EQ(w[4], 5);
  EXPECT_EQ(w[5], 6);
}

TEST(TransferMatrix, ProductMayOverwriteEitherFactor) {
  TransferMatrix a = tiltMatrix(0.2), b = tiltMatrix(0.5), expected = tiltMatrix(0.7);
  matrixProduct(a, a, b);  // R(0.2) R(0.5) = R(0.7)
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) EXPECT_NEAR(a[i][j], expected[i][j], 1e-15);
  TransferMatrix c = tiltMatrix(-0.7);
  // Here the output is the right factor: R(0.7) R(-0.7) must give the identity.
  matrixProduct(c, a, c);
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) EXPECT_NEAR(c[i][j], i == j ? 1.0 : 0.0, 1e-15);
}

TEST(TransferMatrix, TiltOfNinetyDegreesExchangesThePlanes) {
  // A thin lens focusing in x only, rolled by 90 degrees, focuses in y only.
  TransferMatrix m = identityMatrix();
  m[1][0] = -0.1;
  applyTilt(90.0, m);
  EXPECT_NEAR(m[1][0], 0.0, 1e-15);
  EXPECT_NEAR(m[3][2], -0.1, 1e-15);
  TransferMatrix untouched = identityMatrix();
  untouched[1][0] = -0.1;
  applyTilt(0.0, untouched);
  EXPECT_EQ(untouched[1][0], -0.1);
}

TEST(TransferMatrix, ApplyTiltEqualsTheProductOfRotations) {
  TransferMatrix m;
  // Filling every entry without symmetry, e.g. m[0][2] = -0.18 but m[2][0] = 0.3, exposes a
  // reversed tilt sign, which the 90-degree lens cannot show because R(-90) = -R(90) in the
  // transverse block.
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) m[i][j] = 0.1 * (i + 1) - 0.07 * j * j + (i == j);
  const double degrees = 37.0, phi = degrees * kDegToRad;
  TransferMatrix expected;
  matrixProduct(expected, m, tiltMatrix(phi));
  // Completes R(-phi) M R(phi): rotate into the element's axes, pass it, rotate back. Output and
  // right factor coincide, so this relies on the overwriting tested above.
  matrixProduct(expected, tiltMatrix(-phi), expected);
  applyTilt(degrees, m);
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) EXPECT_NEAR(m[i][j], expected[i][j], 1e-14) << i << j;
}

}  // namespace
}  // namespace kelta
