#include "optics/transfer_matrix.h"

#include <cmath>

#include "optics/units.h"

namespace kelta {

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
  matrixProduct(m, m, tiltMatrix(phi));
  matrixProduct(m, tiltMatrix(-phi), m);
}

void matrixProduct(TransferMatrix& z, const TransferMatrix& x, const TransferMatrix& y) {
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
