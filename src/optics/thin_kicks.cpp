// Kicks on one particle vector (x, x', y, y', l, dP/P) for the single-particle pass and the
// trajectory walks; x' and y' are treated as angles.
#include <cmath>

#include "common/units.h"
#include "optics/element_maps.h"

namespace kelta {

namespace {

// (x, y) and (x', y') expressed in axes rolled by phi: x~ = x cos + y sin, y~ = -x sin + y cos.
void roll(ParticleVector& v, double phi) {
  const double c = std::cos(phi), s = std::sin(phi);
  for (int i : {0, 1}) {
    const double x = v[i], y = v[i + 2];
    v[i] = x * c + y * s;
    v[i + 2] = -x * s + y * c;
  }
}

double factorial(int n) {
  double f = 1.0;
  for (int i = 2; i <= n; ++i) f *= i;
  return f;
}

}  // namespace

// S: L, S [kG/cm^2], Tilt. Three thin kicks between drifts L/6, L/3, L/3, L/6.
void sextupoleKick(ParticleVector& v, const Element& sextupole, double rigidity) {
  const double tau = sextupole.Tilt * kDegToRad;
  if (tau != 0.0) roll(v, tau);
  const double step = sextupole.L / 6.0;
  const double kick = sextupole.S * sextupole.L / (3.0 * rigidity);
  auto drift = [&v](double length) {
    v[0] += length * v[1];
    v[2] += length * v[3];
  };
  auto push = [&v, kick]() {
    const double x = v[0], y = v[2];
    v[1] += kick / 2.0 * (y * y - x * x);
    v[3] += kick * x * y;
  };
  drift(step);
  push();
  drift(2.0 * step);
  push();
  drift(2.0 * step);
  push();
  drift(step);
  if (tau != 0.0) roll(v, -tau);
}

// M: order m in N, Bm*L [kG/cm^(m-1)] in S, Tilt. x' - i y' changes by -K (x + i y)^m / m!.
void multipoleKick(ParticleVector& v, const Element& multipole, double rigidity) {
  const int order = multipole.N;
  if (order == 0) return;  // the thin dipole belongs to the caller
  const double K = multipole.S / rigidity;
  if (order < 0) {
    // Axially symmetric lens of order n: a radial kick K r^n / n!.
    const int n = -order;
    const double x = v[0], y = v[2];
    const double strength = K * std::pow(std::sqrt(x * x + y * y), n - 1) / factorial(n);
    v[1] -= strength * x;
    v[3] -= strength * y;
    return;
  }
  const double tau = multipole.Tilt * kDegToRad;
  if (tau != 0.0) roll(v, tau);
  // (x + i y)^m by repeated multiplication: r^m cos(m phi) and r^m sin(m phi) without angles.
  const double x = v[0], y = v[2];
  double re = x, im = y;
  for (int i = 1; i < order; ++i) {
    const double next = re * x - im * y;
    im = re * y + im * x;
    re = next;
  }
  const double scale = K / factorial(order);
  v[1] -= scale * re;
  v[3] += scale * im;
  if (tau != 0.0) roll(v, -tau);
}

// The fringe of a solenoid of aperture R with a = k/2: the linear block of solenoidFringeMatrix
// and the cubic term of the end field.
void solenoidFringeKick(ParticleVector& v, double a, double aperture, int side) {
  if (aperture <= 0.0) return;  // no aperture, no fringe (as in elementMatrix)
  const double r2 = v[0] * v[0] + v[2] * v[2];
  const TransferMatrix f = solenoidFringeMatrix(a, aperture, side);
  for (int i : {0, 2}) {
    const double x = v[i], xp = v[i + 1];
    v[i] = f[i][i] * x + f[i][i + 1] * xp;
    v[i + 1] = f[i + 1][i] * x + f[i + 1][i + 1] * xp;
  }
  const double cubic = a * a * r2 / (6.0 * aperture);
  v[1] -= cubic * v[0];
  v[3] -= cubic * v[2];
}

void correctorKick(ParticleVector& v, double thetaX, double thetaY, double length) {
  v[0] += (thetaX / 2.0 + v[1]) * length;
  v[1] += thetaX;
  v[2] += (thetaY / 2.0 + v[3]) * length;
  v[3] += thetaY;
}

void rollErrorKick(ParticleVector& v, double eps, double cosTilt, double sinTilt, double length) {
  const double dxp = sinTilt * eps, dyp = -cosTilt * eps;
  v[0] += length / 2.0 * dxp;
  v[1] += dxp;
  v[2] += length / 2.0 * dyp;
  v[3] += dyp;
}

void adiabaticDamping(ParticleVector& v, double momentumIn, double momentumOut) {
  const double damping = std::sqrt(momentumIn / momentumOut);
  for (size_t i = 0; i < 4; ++i) v[i] *= damping;
}

double combinedBendCurvature(const Element& bend, double momentum, double beta, double rigidity) {
  return bend.B / rigidity + kMVPerKV * bend.S / (momentum * beta);
}

}  // namespace kelta
