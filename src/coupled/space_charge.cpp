#include "coupled/space_charge.h"

#include <cmath>
#include <complex>
#include <string_view>

#include "common/units.h"
#include "lattice/element_kinds.h"
#include "optics/element_maps_detail.h"

namespace kelta {

namespace {

using detail::Kinematics;

// The field of the beam's charge less the magnetic force of its current, as a gradient: kG/cm
// per ampere and per (beta gamma)^2, for sizes in cm.
constexpr double kSpaceChargeGradient = 0.0004;
// A principal strength below this [1/cm^2] is no focusing.
constexpr double kNoFocusing = 1e-40;
// A solenoid turning less than this over its piece is two uncoupled channels.
constexpr double kNoRotation = 1e-20;
// Roots closer than this, relative to 1/L^2, are taken as one: their divided differences become
// derivatives.
constexpr double kCloseRoots = 1e-5;
// Below this |z| L^2 the series of the solenoid's functions are used.
constexpr double kSeriesLimit = 1e-2;

// R(a) M R(b), a and b in radians, R of tiltMatrix; only the transverse rows and columns mix.
void rotateFrames(TransferMatrix& m, double a, double b) {
  if (b != 0.0) {
    const double c = std::cos(b), s = std::sin(b);
    for (auto& row : m)
      for (size_t j : {0, 1}) {
        const double x = row[j], y = row[j + 2];
        row[j] = x * c - y * s;
        row[j + 2] = x * s + y * c;
      }
  }
  if (a != 0.0) {
    const double c = std::cos(a), s = std::sin(a);
    for (size_t i : {0, 1})
      for (size_t j = 0; j < 6; ++j) {
        const double x = m[i][j], y = m[i + 2][j];
        m[i][j] = c * x + s * y;
        m[i + 2][j] = -s * x + c * y;
      }
  }
}

double focusingOrNone(double k) { return std::fabs(k) < kNoFocusing ? 0.0 : k; }

// The dispersion and path terms of a bend along one principal axis, whose part of the
// curvature generates hDispersion and hPath; the path term adds to the other axis's.
void placeAxisBendTerms(TransferMatrix& m, int axis, double k, double length, const FocusingBlock& block,
                        double hDispersion, double hPath) {
  TransferMatrix t = identityMatrix();
  detail::placeBendTerms(t, k, length, block, hDispersion, hPath);
  const size_t i = 2 * static_cast<size_t>(axis);
  m[i][5] = m[4][i + 1] = t[0][5];
  m[i + 1][5] = m[4][i] = t[1][5];
  m[4][5] += t[4][5];
}

void addFringes(const Element& e, double rigidity, int fringeSides, TransferMatrix& m) {
  if (!(e.Aperture > 0.0)) return;
  const double a = e.B / (2.0 * rigidity);
  if (fringeSides & kEntranceFringe)
    matrixProduct(m, m, solenoidFringeMatrix(a, e.Aperture, kEntranceFringe));
  if (fringeSides & kExitFringe) matrixProduct(m, solenoidFringeMatrix(a, e.Aperture, kExitFringe), m);
}

bool focusingOnlySolenoid(const Element& e) { return typeLetterOf(e.name[1]) == 'C'; }

// The element's own linear focusing as a gradient tensor; zero for drifts and their kin.
GradientTensor ownTensor(const Element& e, const Kinematics& k, double entryRollDegrees) {
  switch (e.type()) {
    case 'Q': {
      const double tau = e.Tilt * kDegToRad;
      return {e.G * std::cos(2 * tau), -e.G * std::cos(2 * tau), -e.G * std::sin(2 * tau)};
    }
    case 'L': {
      const double ge = e.G / (kElectricPerMagnetic * k.beta);
      return {ge, -ge, 0};
    }
    case 'F': {
      const double g = kLithiumGradientPerCurrent * e.G;
      return {g, g, 0};
    }
    case 'C': {
      if (e.B == 0.0) return {};
      const double g = e.B * e.B / (4.0 * k.rigidity);
      return {g, g, 0};
    }
    case 'B':
    case 'D': {
      const double h = e.B / k.rigidity;
      const double chi = -(entryRollDegrees + e.Tilt) * kDegToRad;
      const double gamma = e.B * h / 2.0 + e.G;
      const double weak = e.B * e.B / (2.0 * k.rigidity);
      return {weak + gamma * std::cos(2 * chi), weak - gamma * std::cos(2 * chi), gamma * std::sin(2 * chi)};
    }
    case 'R': {
      const double ky = -(e.G + e.Tilt / (kElectricPerMagnetic * k.beta));
      const double h = combinedBendCurvature(e, k.momentum, k.beta, k.rigidity);
      const double hE = kMVPerKV * e.S * k.mass / (k.momentum * k.momentum);
      return {k.rigidity * (h * h + hE * hE) - ky, ky, 0};
    }
    default: return {};
  }
}

// The full solenoid: the beam's field alone sets the principal frame, where the body turns with
// the extra focusing between the entrance and exit kicks of the field's ends.
void solenoidWithSpaceCharge(const Element& e, const Kinematics& k, const GradientTensor& beam,
                             TransferMatrix& m) {
  const PrincipalAxes p = principalAxes(beam);
  const double h = e.B / k.rigidity;
  const double k1 = focusingOrNone(p.k1 / k.rigidity), k2 = focusingOrNone(p.k2 / k.rigidity);
  if (std::fabs(h * e.L) < kNoRotation) {
    detail::placeBlock(m, 0, focusingBlock(k1, e.L));
    detail::placeBlock(m, 1, focusingBlock(k2, e.L));
  } else {
    TransferMatrix entrance = identityMatrix(), exit = identityMatrix();
    entrance[1][2] = h / 2;
    entrance[3][0] = -h / 2;
    exit[1][2] = -h / 2;
    exit[3][0] = h / 2;
    matrixProduct(m, solenoidBodyMatrix(h, k1, k2, e.L), entrance);
    matrixProduct(m, exit, m);
  }
  const double theta = p.thetaDeg * kDegToRad;
  rotateFrames(m, theta, -theta);
}

// The accelerating section: each principal axis focused along the rising energy. energy becomes
// the exit energy.
void electrostaticSectionWithSpaceCharge(const OpticsContext& context, const Element& e, double& energy,
                                         double mass, const PrincipalAxes& p, TransferMatrix& m) {
  const double e0 = energy, e1 = e0 + e.B;
  const double p0sq = e0 * (e0 + 2 * mass), p1sq = e1 * (e1 + 2 * mass);
  const double p0 = std::sqrt(p0sq), p1 = std::sqrt(p1sq);
  const double bg0 = p0 / mass, bg1 = p1 / mass;  // beta gamma
  const double kappa = std::sqrt(p1 / p0);
  const double g = e.B / (2 * e.L);
  const double a1 = g * (mass + e0) / p0sq, a2 = g * (mass + e1) / p1sq;
  // L (acosh gamma1 - acosh gamma0)/(gamma1 - gamma0), the rapidity step taken as in the
  // section's own map so that a small gain keeps its digits.
  const double rapidityStep = std::log1p(e.B * (1.0 + (e0 + e1 + 2.0 * mass) / (p0 + p1)) / (mass + e0 + p0));
  const double n = e.L * mass * rapidityStep / e.B;
  const double zeta = 0.5 * (1 + bg0 / bg1) * bg0 * kSpeedOfLightMetresPerNs / mass;

  // Without focusing the section's own map, which the two forms below reach in the limit.
  TransferMatrix own;
  double ownEnergy = e0, pitch = 0;
  elementMatrix(context, ownEnergy, mass, pitch, e, own);
  for (int axis = 0; axis < 2; ++axis) {
    const double K = axis == 0 ? p.k1 : p.k2;
    FocusingBlock b;
    if (K == 0.0) {
      b.m00 = own[0][0];
      b.m01 = own[0][1];
      b.m10 = own[1][0];
      b.m11 = own[1][1];
    } else {
      const double w = std::sqrt(std::fabs(K) * zeta);
      const double phi = w * n;
      const double q = w / std::sqrt(bg0 * bg1);  // sqrt(gamma0 gamma1 beta0 beta1) = sqrt(bg0 bg1)
      const double co = K > 0 ? std::cos(phi) : std::cosh(phi);
      const double si = K > 0 ? std::sin(phi) : std::sinh(phi);
      b.m00 = kappa * co - a1 * si / q;
      b.m01 = si / q;
      b.m10 = (kappa * a2 - a1 / kappa) * co + (K > 0 ? -(q + a1 * a2 / q) : (q - a1 * a2 / q)) * si;
      b.m11 = co / kappa + a2 * si / q;
    }
    detail::placeBlock(m, axis, b);
  }
  const double theta = p.thetaDeg * kDegToRad;
  rotateFrames(m, theta, -theta);
  energy = e1;
}

}  // namespace

GradientTensor spaceChargeTensor(double current, double beta, const BeamEnvelope& envelope) {
  const double sx = envelope.sigmaX, sy = envelope.sigmaY, z = envelope.z;
  if (!(sx > 0) || !(sy > 0) || !(z * z < 1)) return {};
  const double d = std::sqrt(1 - z * z);
  const double g =
      (1 / (beta * beta) - 1) * kSpaceChargeGradient * current / (d * (sx * sx + sy * sy + 2 * d * sx * sy));
  return {-g * (d + sy / sx), -g * (d + sx / sy), g * z};
}

PrincipalAxes principalAxes(const GradientTensor& t) {
  PrincipalAxes p;
  const double difference = t.kxx - t.kyy;
  if (t.kxy != 0.0 || difference != 0.0) p.thetaDeg = 0.5 * std::atan2(2 * t.kxy, difference) * kRadToDeg;
  const double root = std::sqrt(difference * difference + 4 * t.kxy * t.kxy);
  p.k1 = (t.kxx + t.kyy + root) / 2;
  p.k2 = (t.kxx + t.kyy - root) / 2;
  return p;
}

TransferMatrix solenoidBodyMatrix(double h, double k1, double k2, double length) {
  using C = std::complex<double>;
  const double L = length, L2 = L * L;
  // exp(A L) = C(A^2) + A S(A^2) with C(z) = cosh(sqrt(z) L) and S(z) = sinh(sqrt(z) L)/sqrt(z),
  // both even in sqrt(z); A^2 has the two roots z of the quartic as eigenvalues, so each function
  // of A^2 is alpha + beta A^2 through its values (or value and slope) at the roots.
  auto cosh = [&](C z) {
    if (std::abs(z) * L2 < kSeriesLimit) {
      const C u = z * L2;
      return 1.0 + u * (0.5 + u * (1.0 / 24 + u * (1.0 / 720 + u / 40320.0)));
    }
    return std::cosh(std::sqrt(z) * L);
  };
  auto sinhc = [&](C z) {
    if (std::abs(z) * L2 < kSeriesLimit) {
      const C u = z * L2;
      return L * (1.0 + u * (1.0 / 6 + u * (1.0 / 120 + u * (1.0 / 5040 + u / 362880.0))));
    }
    const C w = std::sqrt(z);
    return std::sinh(w * L) / w;
  };
  // Slopes: dC/dz = L S/2, dS/dz = (L C - S)/(2z).
  auto coshSlope = [&](C z) { return L * sinhc(z) / 2.0; };
  auto sinhcSlope = [&](C z) {
    if (std::abs(z) * L2 < kSeriesLimit) {
      const C u = z * L2;
      return L * L2 *
             (1.0 / 6 + u * (2.0 / 120 + u * (3.0 / 5040 + u * (4.0 / 362880 + u * (5.0 / 39916800)))));
    }
    return (L * cosh(z) - sinhc(z)) / (2.0 * z);
  };

  const double b = h * h + k1 + k2, c = k1 * k2;
  const C root = std::sqrt(C(b * b - 4 * c, 0.0));
  const C z1 = (-b + root) / 2.0, z2 = (-b - root) / 2.0;
  C alphaC, betaC, alphaS, betaS;
  if (std::abs(z1 - z2) * L2 < kCloseRoots) {
    const C z = (z1 + z2) / 2.0;
    betaC = coshSlope(z);
    betaS = sinhcSlope(z);
    alphaC = cosh(z) - betaC * z;
    alphaS = sinhc(z) - betaS * z;
  } else {
    const C c1 = cosh(z1), s1 = sinhc(z1);
    betaC = (c1 - cosh(z2)) / (z1 - z2);
    betaS = (s1 - sinhc(z2)) / (z1 - z2);
    alphaC = c1 - betaC * z1;
    alphaS = s1 - betaS * z1;
  }

  // (x, x', y, y')' = A (x, x', y, y')
  const double a[4][4] = {{0, 1, 0, 0}, {-k1, 0, 0, h}, {0, 0, 0, 1}, {0, -h, -k2, 0}};
  double a2[4][4] = {}, a3[4][4] = {};
  for (size_t i = 0; i < 4; ++i)
    for (size_t j = 0; j < 4; ++j)
      for (size_t k = 0; k < 4; ++k) a2[i][j] += a[i][k] * a[k][j];
  for (size_t i = 0; i < 4; ++i)
    for (size_t j = 0; j < 4; ++j)
      for (size_t k = 0; k < 4; ++k) a3[i][j] += a[i][k] * a2[k][j];
  TransferMatrix m = identityMatrix();
  for (size_t i = 0; i < 4; ++i)
    for (size_t j = 0; j < 4; ++j)
      m[i][j] = (i == j ? alphaC.real() : 0.0) + betaC.real() * a2[i][j] + alphaS.real() * a[i][j] +
                betaS.real() * a3[i][j];
  return m;
}

double sliceMatrixWithSpaceCharge(const OpticsContext& context, double& energy, double mass,
                                  double& pitchDegrees, const Element& piece, TransferMatrix& m,
                                  double entryRollDegrees, int fringeSides, const SpaceChargeBeam& beam) {
  const char type = piece.type();
  const bool thinSection = type == 'E' && piece.L == 0.0;  // no length for the beam to act over
  if (std::fabs(beam.current) < kNoCurrent || !kindOf(piece).spaceChargeMap || thinSection)
    return elementMatrix(context, energy, mass, pitchDegrees, piece, m, entryRollDegrees, fringeSides);

  m = identityMatrix();
  const Kinematics k = detail::kinematicsOf(energy, mass);
  const GradientTensor field = spaceChargeTensor(beam.current, k.beta, beam.envelope);
  const bool solenoid = type == 'C' && piece.B != 0.0;
  if (solenoid && !focusingOnlySolenoid(piece)) {
    solenoidWithSpaceCharge(piece, k, field, m);
    addFringes(piece, k.rigidity, fringeSides, m);
    return 0.0;
  }
  if (type == 'E' && piece.B != 0.0) {
    electrostaticSectionWithSpaceCharge(context, piece, energy, mass, principalAxes(field), m);
    return 0.0;
  }

  const GradientTensor own = ownTensor(piece, k, entryRollDegrees);
  const PrincipalAxes p = principalAxes({field.kxx + own.kxx, field.kyy + own.kyy, field.kxy + own.kxy});
  const double L = piece.L;
  const double k1 = focusingOrNone(p.k1 / k.rigidity), k2 = focusingOrNone(p.k2 / k.rigidity);
  const FocusingBlock b1 = focusingBlock(k1, L), b2 = focusingBlock(k2, L);
  detail::placeBlock(m, 0, b1);
  detail::placeBlock(m, 1, b2);
  const double theta = p.thetaDeg * kDegToRad;
  double exitRoll = 0.0;
  switch (type) {
    case 'B':
    case 'D': {
      const double h = piece.B / k.rigidity;
      const double tau = entryRollDegrees + piece.Tilt;
      const double phi = -tau * kDegToRad - theta;
      placeAxisBendTerms(m, 0, k1, L, b1, h * std::cos(phi), h * std::cos(phi));
      placeAxisBendTerms(m, 1, k2, L, b2, h * std::sin(phi), h * std::sin(phi));
      if (piece.Tilt != 0.0 || entryRollDegrees != 0.0 || pitchDegrees != 0.0)
        exitRoll = bendFrameRotation(tau, h * L, pitchDegrees, nullptr);
      rotateFrames(m, (tau - exitRoll) * kDegToRad + theta, -theta);
      break;
    }
    case 'R': {
      const double h = combinedBendCurvature(piece, k.momentum, k.beta, k.rigidity);
      const double eField = kMVPerKV * piece.S;
      const double hDispersion = h + eField * mass * mass / (k.momentum * k.momentum * k.total);
      const double phi = -theta;
      placeAxisBendTerms(m, 0, k1, L, b1, hDispersion * std::cos(phi), h * std::cos(phi));
      placeAxisBendTerms(m, 1, k2, L, b2, hDispersion * std::sin(phi), h * std::sin(phi));
      rotateFrames(m, theta, -theta);
      break;
    }
    default: rotateFrames(m, theta, -theta); break;
  }
  if (solenoid) addFringes(piece, k.rigidity, fringeSides, m);
  return exitRoll;
}

BeamEnvelope updateEnvelope(const TwissState4D& t, const LatticeHeader& header, double energy) {
  const double e0 = header.Energy, mass = header.Mass;
  const double rho = e0 * (e0 + 2 * mass) / (energy * (energy + 2 * mass));  // (p0/p)^2
  const double r = std::sqrt(rho);
  const double sigmaP = header.DPP * rho * (energy + mass) / (mass + e0);
  const double sp2 = sigmaP * sigmaP;
  BeamEnvelope e;
  e.sigmaX = std::sqrt(std::fabs(r * t.emit1 * t.betaX1 + r * t.emit2 * t.betaX2 + t.dispX * t.dispX * sp2));
  e.sigmaY = std::sqrt(std::fabs(r * t.emit1 * t.betaY1 + r * t.emit2 * t.betaY2 + t.dispY * t.dispY * sp2));
  const double sxy = e.sigmaX * e.sigmaY;
  if (sxy > 0)
    e.z = -(r * t.emit1 * std::sqrt(t.betaX1 * t.betaY1) * std::cos(t.nu1) +
            r * t.emit2 * std::sqrt(t.betaX2 * t.betaY2) * std::cos(t.nu2) + sp2 * t.dispX * t.dispY) /
          sxy;
  return e;
}

}  // namespace kelta
