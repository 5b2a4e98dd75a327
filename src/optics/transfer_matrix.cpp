/*
 * Builds, rotates and multiplies the 6x6 matrices that act on a particle vector, with rotations
 * mixing only the two transverse planes.
 */
#include "optics/transfer_matrix.h"

#include <cmath>

#include "common/units.h"

namespace kelta {

// Takes radians, whereas applyTilt takes degrees. At 90 degrees the new x is the old y and the new
// y is minus the old x.
TransferMatrix tiltMatrix(double phi) {
  TransferMatrix m = identityMatrix();
  const double c = std::cos(phi), s = std::sin(phi);
  m[0][0] = m[1][1] = m[2][2] = m[3][3] = c;
  m[0][2] = m[1][3] = s;
  m[2][0] = m[3][1] = -s;
  return m;
}

void applyTilt(double tiltDegrees, TransferMatrix& m) {
  if (tiltDegrees == 0.0) return;
  const double phi = tiltDegrees * kDegToRad;
  const double c = std::cos(phi), s = std::sin(phi);
  // M R(phi): the rotation mixes columns (0, 2) and (1, 3) of every row.
  for (auto& row : m)
    for (int j = 0; j < 2; ++j) {
      // Both old values are saved first, since each new one needs both.
      const double a = row[j], b = row[j + 2];
      row[j] = c * a - s * b;
      row[j + 2] = s * a + c * b;
    }
  // R(-phi) M: rows (0, 2) and (1, 3) mix the same way.
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 6; ++j) {
      const double a = m[i][j], b = m[i + 2][j];
      m[i][j] = c * a - s * b;
      m[i + 2][j] = s * a + c * b;
    }
}

void matrixProduct(TransferMatrix& z, const TransferMatrix& x, const TransferMatrix& y) {
  // The local result lets z be the same object as x or y; writing into z directly would spoil
  // entries still to be read.
  TransferMatrix r;
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) {
      double sum = 0.0;
      for (int k = 0; k < 6; ++k) sum += x[i][k] * y[k][j];
      r[i][j] = sum;
    }
  z = r;
}

void matrixTimesVector(ParticleVector& w, const TransferMatrix& m, const ParticleVector& v) {
  ParticleVector r;
  for (int i = 0; i < 6; ++i) {
    double sum = 0.0;
    for (int k = 0; k < 6; ++k) sum += m[i][k] * v[k];
    r[i] = sum;
  }
  w = r;
}

}  // namespace kelta
