// Magnetic and electrostatic lenses and bends: Q, L, F, C, B/D, G, R and the thin multipole M.
// Lengths cm, fields kG, gradients kG/cm (Ge kV/cm^2, E kV/cm), angles degrees in the element.
#include <cmath>

#include "common/units.h"
#include "optics/element_maps_detail.h"

namespace kelta {

namespace {

void uncoupledChannel(TransferMatrix& m, double Kx, double Ky, double length) {
  detail::placeBlock(m, 0, focusingBlock(Kx, length));
  detail::placeBlock(m, 1, focusingBlock(Ky, length));
}

}  // namespace

// u = aR; the polynomial fits of the fringe of a solenoid of aperture R.
TransferMatrix solenoidFringeMatrix(double a, double aperture, int side) {
  TransferMatrix m = identityMatrix();
  const double u = a * aperture, u2 = u * u;
  const double p = 1.0 - 0.4 * u2 + 0.25 * u2 * u2;
  const double q = aperture * u2 * (-0.4108463434675431 + 0.4 * u2 - 0.3225806451612903 * u2 * u2);
  const double s = a * u * (0.5 - 0.381 * u2 + 0.30303030303030304 * u2 * u2);
  const double unit = (1.0 + q * s) / p;  // closes the block to determinant 1
  if (side != kEntranceFringe && side != kExitFringe) return m;
  for (int i : {0, 2}) {
    m[i][i] = side == kEntranceFringe ? p : unit;
    m[i + 1][i + 1] = side == kEntranceFringe ? unit : p;
    m[i][i + 1] = q;
    m[i + 1][i] = s;
  }
  return m;
}

namespace detail {

// Q: L, G [kG/cm], Tilt. Positive G focuses horizontally.
void quadrupoleMatrix(const Element& e, const Kinematics& k, TransferMatrix& m) {
  if (e.G == 0.0) {
    placeDrift(m, e.L);
    return;
  }
  const double K = e.G / k.rigidity;
  uncoupledChannel(m, K, -K, e.L);
  applyTilt(e.Tilt, m);
}

// L: L, Ge [kV/cm^2] in slot G; no tilt.
void electrostaticQuadrupoleMatrix(const Element& e, const Kinematics& k, TransferMatrix& m) {
  if (e.G == 0.0) {
    placeDrift(m, e.L);
    return;
  }
  const double K = e.G / (kElectricPerMagnetic * k.beta) / k.rigidity;
  uncoupledChannel(m, K, -K, e.L);
}

// F: L, j [kA/cm^2] in slot G; a positive current focuses both planes.
void lithiumLensMatrix(const Element& e, const Kinematics& k, TransferMatrix& m) {
  if (e.G == 0.0) {
    placeDrift(m, e.L);
    return;
  }
  const double K = kLithiumGradientPerCurrent * e.G / k.rigidity;
  uncoupledChannel(m, K, K, e.L);
}

// C: L, B [kG], Aperture [cm]. A name starting "CC" keeps the focusing and drops the rotation.
void solenoidMatrix(const Element& e, const Kinematics& kin, int fringeSides, TransferMatrix& m) {
  if (e.B == 0.0) {
    placeDrift(m, e.L);
    return;
  }
  const double k = e.B / kin.rigidity, phi = k * e.L;
  if (typeLetterOf(e.name[1]) == 'C') {
    const double c = std::cos(phi / 2.0), s = std::sin(phi / 2.0);
    for (int i : {0, 2}) {
      m[i][i] = m[i + 1][i + 1] = c;
      m[i][i + 1] = 2.0 * s / k;
      m[i + 1][i] = -(k / 2.0) * s;
    }
  } else {
    const double co = std::cos(phi), si = std::sin(phi);
    const double diagonal = (1.0 + co) / 2.0, half = si / 2.0;
    m[0][0] = m[1][1] = m[2][2] = m[3][3] = diagonal;
    m[0][1] = m[2][3] = si / k;
    m[1][0] = m[3][2] = -k * si / 4.0;
    m[0][2] = m[1][3] = half;
    m[2][0] = m[3][1] = -half;
    m[0][3] = (1.0 - co) / k;
    m[2][1] = -(1.0 - co) / k;
    m[1][2] = -k * (1.0 - co) / 4.0;
    m[3][0] = k * (1.0 - co) / 4.0;
  }
  if (e.Aperture > 0.0) {
    const double a = k / 2.0;
    if (fringeSides & kEntranceFringe)
      matrixProduct(m, m, solenoidFringeMatrix(a, e.Aperture, kEntranceFringe));
    if (fringeSides & kExitFringe) matrixProduct(m, solenoidFringeMatrix(a, e.Aperture, kExitFringe), m);
  }
}

// B, D: L, B [kG], G [kG/cm], Tilt. The edges are separate G elements.
double sectorDipoleMatrix(const Element& e, const Kinematics& k, double& pitchDegrees,
                          double entryRollDegrees, TransferMatrix& m) {
  const double h = e.B / k.rigidity, K1 = e.G / k.rigidity;
  const double Kx = h * h + K1;
  placeBlock(m, 1, focusingBlock(-K1, e.L));
  const FocusingBlock horizontal = focusingBlock(Kx, e.L);
  placeBlock(m, 0, horizontal);
  placeBendTerms(m, Kx, e.L, horizontal, h, h);
  // A piece of a cut bend enters with the roll its predecessor left, even when untilted.
  if (e.Tilt == 0.0 && entryRollDegrees == 0.0 && pitchDegrees == 0.0) return 0.0;
  return bendFrameRotation(e.Tilt + entryRollDegrees, h * e.L, pitchDegrees, &m);
}

// G: B [kG], Angle [deg] in slot G, EffLen [cm] in slot S, Tilt.
void edgeMatrix(const Element& e, const Kinematics& k, TransferMatrix& m) {
  if (e.B == 0.0) return;
  const double h = std::fabs(e.B) / k.rigidity;  // edge focusing ignores the bending direction
  const double t = std::tan(e.G * kDegToRad);
  m[1][0] = h * t;
  m[3][2] = e.S * h * h - h * t;
  applyTilt(e.Tilt, m);
}

// R: L, B [kG], Gb [kG/cm] in G, E [kV/cm] in S, Ge [kV/cm^2] in Tilt; no tilt.
void combinedBendMatrix(const Element& e, const Kinematics& k, TransferMatrix& m) {
  const double p = k.momentum, beta = k.beta, mass = k.mass;
  const double eField = kMVPerKV * e.S;  // MV/cm
  const double Ky = -(e.Tilt / (kElectricPerMagnetic * beta) + e.G) / k.rigidity;
  const double h = combinedBendCurvature(e, p, beta, k.rigidity);
  const double hE = eField * mass / (p * p);
  const double Kx = h * h + hE * hE - Ky;
  const double hDispersion = h + eField * mass * mass / (p * p * k.total);
  placeBlock(m, 1, focusingBlock(Ky, e.L));
  const FocusingBlock horizontal = focusingBlock(Kx, e.L);
  placeBlock(m, 0, horizontal);
  placeBendTerms(m, Kx, e.L, horizontal, hDispersion, h);
}

// M: order m in N, Bm*L [kG/cm^(m-1)] in S, Tilt. Orders above 1 do not act on the axis.
void thinMultipoleMatrix(const Element& e, const Kinematics& k, double& pitchDegrees, TransferMatrix& m) {
  const double K = e.S / k.rigidity;
  switch (e.N) {
    case 1:
      m[1][0] = -K;
      m[3][2] = K;
      applyTilt(e.Tilt, m);
      break;
    case -1: m[1][0] = m[3][2] = -K; break;
    case 0: {
      // A kick of angle K; the path row follows the dispersion column as for thick bends.
      const double tau = e.Tilt * kDegToRad;
      m[1][5] = m[4][0] = K * std::cos(tau);
      m[3][5] = m[4][2] = K * std::sin(tau);
      if (e.Tilt != 0.0 || pitchDegrees != 0.0) bendFrameRotation(e.Tilt, K, pitchDegrees, nullptr);
      break;
    }
    default: break;
  }
}

}  // namespace detail
}  // namespace kelta
