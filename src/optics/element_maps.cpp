// elementMatrix: one dispatch on the type letter to the family maps, plus the pieces the
// families share (kinematics, the focusing block, bend terms and the bend frame rotation).
#include "optics/element_maps.h"

#include <algorithm>
#include <cmath>

#include "common/units.h"
#include "optics/element_maps_detail.h"

namespace kelta {

namespace detail {

Kinematics kinematicsOf(double energy, double mass) {
  Kinematics k;
  k.energy = energy;
  k.mass = mass;
  k.total = energy + mass;
  k.momentum = momentumMeV(energy, mass);
  k.beta = k.momentum / k.total;
  k.rigidity = kRigidityPerMeV * k.momentum;
  return k;
}

void placeBlock(TransferMatrix& m, int plane, const FocusingBlock& block) {
  const int i = 2 * plane;
  m[i][i] = block.m00;
  m[i][i + 1] = block.m01;
  m[i + 1][i] = block.m10;
  m[i + 1][i + 1] = block.m11;
}

void placeDrift(TransferMatrix& m, double length) {
  m[0][1] = length;
  m[2][3] = length;
}

// Below this argument the series is used: its truncation error stays under 1e-15 relative.
constexpr double kSeriesLimit = 0.25;

double xMinusSin(double x) {
  if (std::fabs(x) >= kSeriesLimit) return x - std::sin(x);
  const double x2 = x * x;
  // x^3/3! - x^5/5! + x^7/7! - x^9/9! + x^11/11!
  return x * x2 * (1.0 / 6 - x2 * (1.0 / 120 - x2 * (1.0 / 5040 - x2 * (1.0 / 362880 - x2 / 39916800))));
}

double sinhMinusX(double x) {
  if (std::fabs(x) >= kSeriesLimit) return std::sinh(x) - x;
  const double x2 = x * x;
  return x * x2 * (1.0 / 6 + x2 * (1.0 / 120 + x2 * (1.0 / 5040 + x2 * (1.0 / 362880 + x2 / 39916800))));
}

void placeBendTerms(TransferMatrix& m, double Kx, double length, const FocusingBlock& block,
                    double hDispersion, double hPath) {
  double d, dPrime, path;
  if (Kx == 0.0) {
    d = hDispersion * length * length / 2.0;
    dPrime = hDispersion * length;
    path = hDispersion * hPath * length * length * length / 6.0;
  } else {
    // (1 - Co)/Kx and (kL - Si)/(Kx k) written so that a weak bend keeps its digits:
    // 1 - cos x = 2 sin^2(x/2), cosh x - 1 = 2 sinh^2(x/2).
    const double k = block.k, x = k * length;
    const double half = Kx > 0.0 ? std::sin(x / 2.0) : std::sinh(x / 2.0);
    d = hDispersion * 2.0 * half * half / (k * k);
    dPrime = hDispersion * block.si / k;
    path = hDispersion * hPath * (Kx > 0.0 ? xMinusSin(x) : sinhMinusX(x)) / (k * k * k);
  }
  m[0][5] = m[4][1] = d;
  m[1][5] = m[4][0] = dPrime;
  m[4][5] = path;
}

}  // namespace detail

FocusingBlock focusingBlock(double K, double L) {
  FocusingBlock b;
  if (K == 0.0) {
    b.m01 = L;
    return b;
  }
  b.k = std::sqrt(std::fabs(K));
  const double x = b.k * L;
  if (K > 0.0) {
    b.co = std::cos(x);
    b.si = std::sin(x);
    b.m10 = -b.k * b.si;
  } else {
    b.co = std::cosh(x);
    b.si = std::sinh(x);
    b.m10 = b.k * b.si;
  }
  b.m00 = b.m11 = b.co;
  b.m01 = b.si / b.k;
  return b;
}

namespace {

// M <- R(-exit) M R(entry), given the cosines and sines of both angles; only the transverse
// rows and columns change.
void rollFrames(TransferMatrix& m, double ci, double si, double co, double so) {
  for (auto& row : m)
    for (int j : {0, 1}) {
      const double x = row[j], y = row[j + 2];
      row[j] = x * ci - y * si;
      row[j + 2] = x * si + y * ci;
    }
  for (int i : {0, 1})
    for (int j = 0; j < 6; ++j) {
      const double x = m[i][j], y = m[i + 2][j];
      m[i][j] = x * co - y * so;
      m[i + 2][j] = x * so + y * co;
    }
}

}  // namespace

double bendFrameRotation(double tiltDegrees, double bendAngle, double& pitchDegrees, TransferMatrix* m) {
  const double tau = tiltDegrees * kDegToRad, psi = pitchDegrees * kDegToRad;
  const double sinT = std::sin(tau), cosT = std::cos(tau);
  const double sinP = std::sin(psi), cosP = std::cos(psi);
  const double sinB = std::sin(bendAngle), cosB = std::cos(bendAngle);
  // Exit direction (a, b, n) in the frame of the level entry orbit: horizontal, up, forward.
  const double a = -sinB * cosT;
  const double b = std::clamp(cosB * sinP - sinB * sinT * cosP, -1.0, 1.0);
  const double n = sinB * sinT * sinP + cosB * cosP;
  const double w = std::sqrt(a * a + n * n);
  // Horizontal heading of the exit orbit. Leaving straight up or down it has none; take the
  // limit reached from a slightly weaker bend, the horizontal part of the bend's exit x axis.
  double ah, nh;
  constexpr double kVertical = 1e-12;
  if (w > kVertical) {
    ah = a / w;
    nh = n / w;
  } else {
    ah = cosB * cosT;
    nh = sinB * cosP - cosB * sinT * sinP;
    const double norm = std::sqrt(ah * ah + nh * nh);
    ah /= norm;
    nh /= norm;
  }
  const double d = cosP * cosT, e = -cosT * sinP;
  const double p = sinT * ah * b + w * d - b * e * nh;
  const double q = sinT * nh + ah * e;
  const double alpha = std::atan2(q, p);
  pitchDegrees = std::asin(b) * kRadToDeg;
  if (m != nullptr) {
    const double r = std::hypot(p, q);
    rollFrames(*m, cosT, sinT, p / r, q / r);
  }
  return alpha * kRadToDeg;
}

namespace {

// X: the lattice's matrix of this element, already in the normalised form of energy-changing maps.
void userTransferMatrix(const OpticsContext& context, const Element& e, double& energy, TransferMatrix& m) {
  const Lattice* lattice = context.lattice;
  if (lattice != nullptr && e.N >= 0 && static_cast<size_t>(e.N) < lattice->userMatrices.size())
    m = lattice->userMatrices[static_cast<size_t>(e.N)];
  else
    detail::placeDrift(m, e.L);  // no matrix to read: keep the element's length
  energy += e.G;                 // Energy increase [MeV]
}

}  // namespace

double elementMatrix(const OpticsContext& context, double& energy, double mass, double& pitchDegrees,
                     const Element& element, TransferMatrix& m, double entryRollDegrees, int fringeSides) {
  using namespace detail;
  m = identityMatrix();
  double exitRoll = 0.0;
  const Kinematics k = kinematicsOf(energy, mass);
  switch (element.type()) {
    case 'O':
    case 'I':
    case 'K':
    case 'S':
    case 'T':
    case 'U':
    case 'Z': placeDrift(m, element.L); break;
    case 'Q': quadrupoleMatrix(element, k, m); break;
    case 'L': electrostaticQuadrupoleMatrix(element, k, m); break;
    case 'F': lithiumLensMatrix(element, k, m); break;
    case 'C': solenoidMatrix(element, k, fringeSides, m); break;
    case 'B':
    case 'D': exitRoll = sectorDipoleMatrix(element, k, pitchDegrees, entryRollDegrees, m); break;
    case 'G': edgeMatrix(element, k, m); break;
    case 'R': combinedBendMatrix(element, k, m); break;
    case 'M': thinMultipoleMatrix(element, k, pitchDegrees, m); break;
    case 'E': electrostaticSectionMatrix(element, energy, mass, m); break;
    case 'A': standingWaveCavityMatrix(element, energy, mass, m); break;
    case 'W': fieldFileCavityMatrix(context, element, energy, mass, m); break;
    case 'X': userTransferMatrix(context, element, energy, m); break;
    default: break;  // H and letters without a map: identity
  }
  return exitRoll;
}

}  // namespace kelta
