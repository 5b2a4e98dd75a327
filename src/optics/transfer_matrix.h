#pragma once
// The 6x6 linear map of the coordinate vector (x, x', y, y', l, dP/P) and its small helpers.
// Row-major; the map of a sequence is the product in reverse order of passage.
#include <array>

#include "lattice/element.h"

namespace kelta {

using TransferMatrix = UserMatrix;  // std::array<std::array<double, 6>, 6>
using ParticleVector = std::array<double, 6>;

constexpr TransferMatrix identityMatrix() {
  TransferMatrix m{};
  for (int i = 0; i < 6; ++i) m[i][i] = 1.0;
  return m;
}

// The rotation R(phi): x~ = x cos + y sin, y~ = -x sin + y cos, the same for the angles.
TransferMatrix tiltMatrix(double phi);
// M <- R(-phi) M R(phi), phi = tilt in radians; nothing when the tilt is exactly 0.
void applyTilt(double tiltDegrees, TransferMatrix& m);
// Z = X Y; Z may be X or Y.
void matrixProduct(TransferMatrix& z, const TransferMatrix& x, const TransferMatrix& y);
// w = M v; w may be v.
void matrixTimesVector(ParticleVector& w, const TransferMatrix& m, const ParticleVector& v);

}  // namespace kelta
