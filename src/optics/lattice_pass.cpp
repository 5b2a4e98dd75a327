// The single-particle pass: per-element reference data, then one short function per element
// family, dispatched by type letter. Lengths cm, fields kG, energies MeV, angles rad inside.
#include "optics/lattice_pass.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "common/random.h"
#include "common/units.h"
#include "lattice/element_kinds.h"
#include "optics/element_maps_detail.h"

namespace kelta {

namespace {

// The particle at the element entrance: momentum [MeV/c] and rigidity [kG cm].
struct Particle {
  double p = 0.0;
  double rigidity = 0.0;
};

void markLoss(LossRecord& loss, int code, int position, int number) {
  loss.code = code;
  loss.position = position + 1;
  loss.number = number;
}

// Kinetic energy of a momentum, without the cancellation of W - m at small momenta.
double kineticEnergy(double momentum, double mass) {
  return momentum * momentum / (totalEnergyOfMomentum(momentum, mass) + mass);
}

// tan x; below |x| = 0.05 its series to x^11 is exact to rounding (next term < 1e-18 x).
inline double tangent(double x) {
  if (!(std::fabs(x) < 0.05)) return std::tan(x);
  const double u = x * x;
  return x * (1.0 + u * (1.0 / 3.0 + u * (2.0 / 15.0 + u * (17.0 / 315.0 +
                                                            u * (62.0 / 2835.0 + u * (1382.0 / 155925.0))))));
}

// Angles are slopes' arctangents: a drift moves the offsets by L tan(angle).
void driftStep(ParticleVector& v, double length) {
  v[0] += length * tangent(v[1]);
  v[2] += length * tangent(v[3]);
}

// The path difference from the longitudinal velocity of the particle against the reference.
void timeStep(ParticleVector& v, double length, double momentum, const PassRecord& r) {
  const double slopes = 1.0 + v[1] * v[1] + v[3] * v[3];
  const double vz = kSpeedOfLight * momentum / std::sqrt(r.mass * r.mass + momentum * momentum * slopes);
  v[4] += (vz - r.v) * length / r.v;
}

void drift(ParticleVector& v, double length, double momentum, const PassRecord& r) {
  driftStep(v, length);
  timeStep(v, length, momentum, r);
}

// (x, y) and the angles into the frame rotated by the angle whose cosine and sine are given.
void rotateIn(ParticleVector& v, double c, double s) {
  const double x = v[0], y = v[2], xp = v[1], yp = v[3];
  v[0] = c * x + s * y;
  v[2] = -s * x + c * y;
  v[1] = c * xp + s * yp;
  v[3] = -s * xp + c * yp;
}

void rotateOut(ParticleVector& v, double c, double s) { rotateIn(v, c, -s); }

// 1/n! for the series below.
constexpr std::array<double, 31> kInverseFactorial = [] {
  std::array<double, 31> f{};
  double value = 1.0;
  for (int n = 0; n < 31; ++n) {
    if (n > 0) value /= n;
    f[static_cast<size_t>(n)] = value;
  }
  return f;
}();

// Sum of v^m / (4m + offset)! for m = 0 .. 6, grouped (Estrin) for a short dependency chain.
inline double fourthSeries(double v, double v2, double v4, int offset) {
  const auto c = [offset](int m) { return kInverseFactorial[static_cast<size_t>(4 * m + offset)]; };
  return (c(0) + c(1) * v) + v2 * (c(2) + c(3) * v) + v4 * ((c(4) + c(5) * v) + v2 * c(6));
}

// Up to this |K| L^2 the series of cos/cosh and sin/sinh in u = |K| L^2 are exact to rounding
// (the first omitted term is below 1e-19); they need no square root and no libm call.
constexpr double kSeriesPhaseSquared = 2.25;

// F(K, L) in one plane and F(-K, L) in the other.
void quadrupoleBlocks(ParticleVector& v, double K, double L) {
  const double u = std::fabs(K) * L * L;  // (k L)^2
  double co, ch, sinc, sinhc;             // cos, cosh, sin(x)/x, sinh(x)/x at x = k L
  if (u <= kSeriesPhaseSquared) {
    // cos and cosh share the even powers with alternating and equal signs, and so do sin and sinh.
    const double w = u * u, w2 = w * w, w4 = w2 * w2;
    const double even = fourthSeries(w, w2, w4, 0), odd = u * fourthSeries(w, w2, w4, 2);
    const double evenS = fourthSeries(w, w2, w4, 1), oddS = u * fourthSeries(w, w2, w4, 3);
    co = even - odd;
    ch = even + odd;
    sinc = evenS - oddS;
    sinhc = evenS + oddS;
  } else {
    const double x = std::sqrt(u);
    co = std::cos(x);
    sinc = std::sin(x) / x;
    const double em = std::expm1(x);  // cosh and sinh without cancellation
    ch = 1.0 + em * em / (2.0 * (em + 1.0));
    sinhc = em * (em + 2.0) / (2.0 * (em + 1.0)) / x;
  }
  // [[c, L sinc], [-K L sinc, c]] focusing; [[ch, L sinhc], [|K| L sinhc, ch]] defocusing.
  const double kl = std::fabs(K) * L;
  const double focusing[4] = {co, L * sinc, -kl * sinc, co};
  const double defocusing[4] = {ch, L * sinhc, kl * sinhc, ch};
  const double* fx = K > 0.0 ? focusing : defocusing;
  const double* fy = K > 0.0 ? defocusing : focusing;
  const double x = v[0], xp = v[1], y = v[2], yp = v[3];
  v[0] = fx[0] * x + fx[1] * xp;
  v[1] = fx[2] * x + fx[3] * xp;
  v[2] = fy[0] * y + fy[1] * yp;
  v[3] = fy[2] * y + fy[3] * yp;
}

// Q, and B or D without field: the thick lens about the element's offset axis.
void quadrupolePass(const Element& e, const PassRecord& r, const Particle& pt, ParticleVector& v) {
  if (e.G == 0.0) {
    drift(v, e.L, pt.p, r);
    return;
  }
  v[0] -= e.OfsX;
  v[2] -= e.OfsY;
  const bool tilted = e.Tilt != 0.0;
  if (tilted) rotateIn(v, r.cosTilt, r.sinTilt);
  quadrupoleBlocks(v, e.G / pt.rigidity, e.L);
  if (tilted) rotateOut(v, r.cosTilt, r.sinTilt);
  v[0] += e.OfsX;
  v[2] += e.OfsY;
  timeStep(v, e.L, pt.p, r);
}

// F: j [kA/cm^2] in G; the current focuses both planes alike.
void lithiumLensPass(const Element& e, const PassRecord& r, const Particle& pt, ParticleVector& v) {
  if (e.G == 0.0) {
    drift(v, e.L, pt.p, r);
    return;
  }
  const FocusingBlock b = focusingBlock(kLithiumGradientPerCurrent * e.G / pt.rigidity, e.L);
  const double x = v[0], xp = v[1], y = v[2], yp = v[3];
  v[0] = b.m00 * x + b.m01 * xp;
  v[1] = b.m10 * x + b.m11 * xp;
  v[2] = b.m00 * y + b.m01 * yp;
  v[3] = b.m10 * y + b.m11 * yp;
}

// C: the body map at the particle's own rigidity, the fringes as nonlinear kicks.
void solenoidPass(const OpticsContext& context, const Element& e, const PassRecord& r, const Particle& pt,
                  ParticleVector& v) {
  if (e.B == 0.0) {
    drift(v, e.L, pt.p, r);
    return;
  }
  const double a = e.B / pt.rigidity / 2.0;
  const bool fringes = e.Aperture > 0.0;
  if (fringes) solenoidFringeKick(v, a, e.Aperture, kEntranceFringe);
  double energy = kineticEnergy(pt.p, r.mass), pitch = 0.0;
  TransferMatrix m;
  elementMatrix(context, energy, r.mass, pitch, e, m, 0.0, kNoFringe);
  const double x = v[0], xp = v[1], y = v[2], yp = v[3];
  for (int i = 0; i < 4; ++i) v[i] = m[i][0] * x + m[i][1] * xp + m[i][2] * y + m[i][3] * yp;
  if (fringes) solenoidFringeKick(v, a, e.Aperture, kExitFringe);
  timeStep(v, e.L, pt.p, r);
}

// K: L, B [kG], Tilt. The kick acts at the middle of the length.
void correctorPass(const Element& e, const PassRecord& r, const Particle& pt, ParticleVector& v) {
  correctorKick(v, r.correctorX / pt.rigidity, r.correctorY / pt.rigidity, e.L);
  timeStep(v, e.L, pt.p, r);
}

// M: the design kick of order 0 belongs to the reference orbit; only its chromatic part acts.
void multipolePass(const Element& e, const PassRecord& r, const Particle& pt, ParticleVector& v) {
  if (e.N == 0) {
    const double kick = e.S / r.rigidity * v[5];
    v[1] += r.cosTilt * kick;
    v[3] += r.sinTilt * kick;
    return;
  }
  multipoleKick(v, e, pt.rigidity);
}

// H: Ax in S, Ay in Aperture, Shape in N, OffsetX in B, OffsetY in G, Tilt. True when stopped.
bool apertureStops(const Element& e, const PassRecord& r, const ParticleVector& v) {
  const double ax = e.S, ay = e.Aperture;
  if (!(ax > 0.0 && ay > 0.0)) return false;
  const double dx = v[0] - e.B, dy = v[2] - e.G;
  const double X = dx * r.cosTilt + dy * r.sinTilt;
  const double Y = -dx * r.sinTilt + dy * r.cosTilt;
  switch (e.N) {
    case 1: return (X / ax) * (X / ax) + (Y / ay) * (Y / ay) > 1.0;              // ellipse
    case 2: return std::fabs(2.0 * X * Y) > ax * ax || X * X + Y * Y > ay * ay;  // hyperbola
    default: return std::fabs(X) > ax || std::fabs(Y) > ay;                      // rectangle
  }
}

// T and U: the rms value grows linearly across the element along the tilted x.
double scatteringRms(const Element& e, const PassRecord& r, const ParticleVector& v) {
  const double s2 = e.B * e.B * (1.0 + e.G * (v[0] * r.cosTilt + v[2] * r.sinTilt));
  return s2 > 0.0 ? std::sqrt(s2) : 0.0;
}

void transverseScatteringPass(const Element& e, const PassRecord& r, ParticleVector& v) {
  const double sigma = kRadPerMrad * scatteringRms(e, r, v);
  const double xi1 = gaussianRandom();
  const double xi2 = gaussianRandom();
  v[1] += sigma * xi1;
  v[3] += sigma * xi2;
}

void longitudinalScatteringPass(const Element& e, const PassRecord& r, double referenceEnergy,
                                ParticleVector& v) {
  const double sigma = scatteringRms(e, r, v);
  v[5] += gaussianRandom() * sigma * (r.mass + referenceEnergy) / (r.p * r.p);
}

// Z: DE [MeV] in G, turned into a momentum step at the reference energy.
void longitudinalCorrectorPass(const Element& e, const PassRecord& r, const Particle& pt,
                               double referenceEnergy, ParticleVector& v) {
  v[5] += e.G * (referenceEnergy + r.mass) / (r.p * r.p);
  drift(v, e.L, pt.p, r);
}

// E and X: the normalised matrix made physical by sqrt(p_in/p_out); every particle gains the
// reference's energy, which fixes its momentum deviation after the element.
void energyChangingPass(const OpticsContext& context, const Element& e, const PassRecord& r,
                        double& referenceEnergy, int position, int number, ParticleVector& v,
                        LossRecord& loss) {
  double exitEnergy = referenceEnergy, pitch = 0.0;
  TransferMatrix m;
  elementMatrix(context, exitEnergy, r.mass, pitch, e, m);
  matrixTimesVector(v, m, v);
  const double gain = exitEnergy - referenceEnergy;
  referenceEnergy = exitEnergy;
  if (gain == 0.0) return;
  if (!(exitEnergy > 0.0)) {
    markLoss(loss, kLostFar, position, number);
    return;
  }
  const double pOut = momentumMeV(exitEnergy, r.mass);
  adiabaticDamping(v, r.p, pOut);
  const double particleExit = kineticEnergy((1.0 + v[5]) * r.p, r.mass) + gain;
  if (particleExit > 0.0) {
    v[5] = momentumMeV(particleExit, r.mass) / pOut - 1.0;
  } else {
    v[5] = -1.0;
    markLoss(loss, kLostFar, position, number);
  }
}

// L, R and letters without their own pass: the linear matrix at the reference energy.
void linearPass(const OpticsContext& context, const Element& e, const PassRecord& r, double referenceEnergy,
                ParticleVector& v) {
  double energy = referenceEnergy, pitch = 0.0;
  TransferMatrix m;
  elementMatrix(context, energy, r.mass, pitch, e, m);
  matrixTimesVector(v, m, v);
}

struct Block2 {
  double m00 = 1.0, m01 = 0.0, m10 = 0.0, m11 = 1.0;
};

Block2 operator*(const Block2& x, const Block2& y) {
  return {x.m00 * y.m00 + x.m01 * y.m10, x.m00 * y.m01 + x.m01 * y.m11, x.m10 * y.m00 + x.m11 * y.m10,
          x.m10 * y.m01 + x.m11 * y.m11};
}

// One accelerating cell (drift d, gap of length effL with its lenses, drift d) for a particle
// entering at kinetic energy eIn and leaving at eOut with the cell phase phi [rad]. This is the
// physical map: its determinant is p_in/p_out.
Block2 cavityCell(double eIn, double eOut, double mass, double effL, double amplitude, double phi,
                  double lambda, double d) {
  const double pIn = momentumMeV(eIn, mass), pOut = momentumMeV(eOut, mass);
  const double betaIn = pIn / (eIn + mass), betaOut = pOut / (eOut + mass);
  const double transit = kTwoPi * effL / (lambda * betaIn);
  const double sinHalf = std::sin(transit / 2.0), cosHalf = std::cos(transit / 2.0);
  const double g = effL == 0.0 || amplitude == 0.0 ? 0.0 : amplitude * transit / (2.0 * effL * sinHalf);
  const double eta = g * lambda * betaIn * betaIn / (kTwoPi * std::sqrt(pIn * pOut));
  const double cosPhi = std::cos(phi), sinPhi = std::sin(phi);
  const Block2 entrance{1.0, 0.0, -g * std::cos(phi - transit / 2.0) / (2.0 * pIn * betaIn), 1.0};
  const Block2 exit{1.0, 0.0, g * std::cos(phi + transit / 2.0) / (2.0 * pOut * betaOut), 1.0};
  const double ratio = pIn / pOut;
  Block2 gap;
  gap.m00 = 1.0 + (eta / 2.0) * (transit * std::cos(transit / 2.0 - phi) - 2.0 * sinHalf * cosPhi);
  gap.m01 =
      std::sqrt(ratio) * effL - eta * betaIn * lambda / kTwoPi * (transit * cosHalf - 2.0 * sinHalf) * sinPhi;
  const double cos2 = cosPhi * cosPhi, sin2 = sinPhi * sinPhi;
  gap.m10 = (g * betaIn / (4.0 * pOut)) *
            (4.0 * sinPhi * sinHalf + (eta / 2.0) * ((2.0 * cos2 + 1.0) * std::sin(transit) -
                                                     (cos2 - sin2 + 2.0 * cosHalf * cosHalf) * transit));
  gap.m11 = (gap.m01 * gap.m10 + ratio) / gap.m00;
  const Block2 driftBlock{1.0, d, 0.0, 1.0};
  return driftBlock * exit * gap * entrance * driftBlock;
}

// A and W, cell by cell at the particle's own phase. A: Ncell in N, Eff_L in B, A [MeV] in G,
// Phase [deg] in S, WaveL [cm] in Tilt. W: A in G, Phase in S, WaveL in Tilt, and its file
// reference number in N serves as the cell count, with no gap length.
void cavityPass(const Element& e, const PassRecord& r, const Particle& pt, double& referenceEnergy,
                int position, int number, ParticleVector& v, LossRecord& loss) {
  const double m = r.mass;
  const int cells = cavityCellCount(e);
  const double effL = e.type() == 'A' ? e.B : 0.0;
  const double amplitude = e.G / cells, lambda = e.Tilt;
  const double phi = e.S * kDegToRad, cosPhi = std::cos(phi);
  const double cellLength = e.L / cells, d = (cellLength - effL) / 2.0;
  double particleEnergy = kineticEnergy(pt.p, m);
  double reference = referenceEnergy;
  Block2 t;
  for (int cell = 0; cell < cells; ++cell) {
    const double beta = momentumMeV(particleEnergy, m) / (particleEnergy + m);
    const double phase = phi - kTwoPi * v[4] / (lambda * beta);
    const double particleExit = particleEnergy + amplitude * std::cos(phase);
    if (!(particleExit > 0.0)) {
      markLoss(loss, kLostFar, position, number);
      break;
    }
    t = cavityCell(particleEnergy, particleExit, m, effL, amplitude, phase, lambda, d) * t;
    const double vr = kSpeedOfLight * momentumMeV(reference, m) / (m + reference);
    v[4] += (beta * kSpeedOfLight - vr) * cellLength / vr;
    const double referenceExit = reference + amplitude * cosPhi;
    if (!(referenceExit > 0.0)) {
      markLoss(loss, kLostFar, position, number);
      break;
    }
    reference = referenceExit;
    particleEnergy = particleExit;
  }
  const double x = v[0], xp = v[1], y = v[2], yp = v[3];
  v[0] = t.m00 * x + t.m01 * xp;
  v[1] = t.m10 * x + t.m11 * xp;
  v[2] = t.m00 * y + t.m01 * yp;
  v[3] = t.m10 * y + t.m11 * yp;
  v[5] = momentumMeV(particleEnergy, m) / momentumMeV(reference, m) - 1.0;
  referenceEnergy += e.G * cosPhi;
}

// B, D with B != 0 and no gradient: the exact arc of the particle between the entrance and exit
// faces of the sector. Returns false when the arc does not reach the exit face.
bool exactArc(const Element& e, const PassRecord& r, const Particle& pt, ParticleVector& v) {
  rotateIn(v, r.cosTilt, r.sinTilt);
  const double x = v[0], xp = v[1], y = v[2], yp = v[3];
  const double rho = r.rho, theta = r.theta;
  const double cosYp = std::cos(yp);
  const double rhoP = (1.0 + v[5]) * rho * cosYp;  // the particle's arc projected on the bend plane
  const double s1 = rhoP * std::sin(xp);
  const double c1 = rho + x - rhoP * std::cos(xp);
  const double q = s1 * r.cosTheta - c1 * r.sinTheta;
  const double d = rhoP * rhoP - q * q;
  if (d < 0.0) {
    rotateOut(v, r.cosTilt, r.sinTilt);
    return false;
  }
  const double root = r.sign * std::sqrt(d);
  const double R = c1 * r.cosTheta + s1 * r.sinTheta + root;
  // The exit angle is measured from the exit face's normal; taken relative to theta it stays
  // right for arcs beyond 90 degrees.
  const double xpOut = std::atan(q / root);
  const double xOut = R - rho;
  const double path = (theta + xp - xpOut) * rhoP;
  // The vertical motion runs along the helix: rise = projected path * tan(elevation).
  const double yOut = y + path * tangent(yp);
  v[0] = r.cosExit * xOut - r.sinExit * yOut;
  v[2] = r.sinExit * xOut + r.cosExit * yOut;
  v[1] = r.cosExit * xpOut - r.sinExit * yp;
  v[3] = r.sinExit * xpOut + r.cosExit * yp;
  const double vp = kSpeedOfLight * pt.p / totalEnergyOfMomentum(pt.p, r.mass);
  v[4] += cosYp * vp * e.L / r.v - path;
  return true;
}

// B, D: L, B, G, Tilt, TiltError [deg].
void dipolePass(const Element& e, const PassRecord& r, const Particle& pt, int position, int number,
                ParticleVector& v, LossRecord& loss) {
  if (e.B == 0.0) {
    quadrupolePass(e, r, pt, v);
    return;
  }
  if (e.G != 0.0) {
    // The record's matrix already carries the entry tilt and the exit roll.
    matrixTimesVector(v, r.matrix, v);
  } else if (!exactArc(e, r, pt, v)) {
    markLoss(loss, kLostStopped, position, number);
  }
  if (e.TiltError != 0.0) {
    // A roll error of the magnet turns part of its bend into the other plane.
    rollErrorKick(v, e.TiltError * kDegToRad * e.L / r.rho, r.cosTilt, r.sinTilt, e.L);
  }
}

// G with B != 0 and a dipole without gradient: the exact crossing of the rotated pole face,
// between the field-free side and the field of the dipole. Returns false when it has no crossing.
bool exactEdge(const Element& e, const PassRecord& r, const Particle& pt, ParticleVector& v) {
  rotateIn(v, r.cosTilt, r.sinTilt);
  const double x = v[0], xp = v[1], y = v[2], yp = v[3];
  const double rhoP = (1.0 + v[5]) * r.rho;
  const double t = r.tanTheta, eps = r.theta, sg = r.sign;
  const double F = e.S / (rhoP * rhoP) - t / std::fabs(rhoP);
  double xOut, xpOut, yOut, ypOut, ds;
  if (r.entranceEdge) {
    const double rr = x * t * sg / (std::cos(xp) - sg * t * std::sin(xp));
    ypOut = yp + (rr * yp + y) * F;
    yOut = y + (yp - ypOut) * rr;
    const double rhoPrime = rhoP * std::cos(ypOut);
    const double c2 = rhoPrime * std::cos(xp) - rr * std::sin(xp);
    const double d = 1.0 - (rr / c2) * (rr / c2);
    if (d < 0.0) {
      rotateOut(v, r.cosTilt, r.sinTilt);
      return false;
    }
    xOut = x - rr * rr / ((std::sqrt(d) + 1.0) * c2);
    const double s2 = rhoPrime * std::sin(xp) + rr * std::cos(xp);
    const double psi = std::atan(s2 / (xOut - (x - c2)));
    // The field-on image reaches the plane along the arc, the particle along the line.
    ds = (psi - xp) * rhoPrime - rr;
    xpOut = psi;
  } else {
    const double rhoPrime = rhoP * std::cos(yp);
    const double s1 = rhoPrime * std::sin(xp);
    const double c1 = x - rhoPrime * std::cos(xp);
    const double u = x / rhoPrime;
    const double w = 2.0 * std::cos(xp) - u;
    const double v0 = std::cos(eps * sg - xp) - u * r.cosTheta;
    const double d = u * w + v0 * v0;
    if (d < 0.0) {
      rotateOut(v, r.cosTilt, r.sinTilt);
      return false;
    }
    const double uPrime = x * r.cosTheta * w / (std::sqrt(d) + v0);
    const double psi = std::atan((sg * uPrime * t + s1) / (uPrime - c1));
    xOut = (sg * t * std::tan(psi) + 1.0) * uPrime;
    const double rr = uPrime * sg * t / std::cos(psi);
    ypOut = yp + (y - rr * yp) * F;
    yOut = y + (ypOut - yp) * rr;
    ds = (psi - xp) * rhoPrime - rr;
    xpOut = psi;
  }
  v[0] = r.cosExit * xOut - r.sinExit * yOut;
  v[2] = r.sinExit * xOut + r.cosExit * yOut;
  v[1] = r.cosExit * xpOut - r.sinExit * ypOut;
  v[3] = r.sinExit * xpOut + r.cosExit * ypOut;
  const double vp = kSpeedOfLight * pt.p / totalEnergyOfMomentum(pt.p, r.mass);
  v[4] += std::cos(yp) * vp * ds / r.v;
  return true;
}

// G: B, Angle [deg] in G, EffLen [cm] in S, Tilt.
void edgePass(const Element& e, const PassRecord& r, const Particle& pt, int position, int number,
              ParticleVector& v, LossRecord& loss) {
  if (r.neighbourGradient != 0.0) {
    matrixTimesVector(v, r.matrix, v);  // carries the edge's tilt
  } else if (!exactEdge(e, r, pt, v)) {
    markLoss(loss, kLostStopped, position, number);
  }
}

// Whether the edge at `position` enters its dipole, and that dipole's gradient.
void edgeNeighbours(const Lattice* lattice, int position, bool& entrance, double& gradient) {
  entrance = true;
  gradient = 0.0;
  if (lattice == nullptr || position < 0) return;
  const int n = static_cast<int>(lattice->positions.size());
  if (position >= n) return;
  const auto dipoleAt = [&](int i) {
    return i >= 0 && i < n && isSectorBend(lattice->elementAt(static_cast<size_t>(i)).type());
  };
  entrance = !dipoleAt(position - 1);
  const int neighbour = entrance ? position + 1 : position - 1;
  if (dipoleAt(neighbour)) gradient = lattice->elementAt(static_cast<size_t>(neighbour)).G;
}

}  // namespace

void preparePassRecord(const OpticsContext& context, const Element& element, double referenceEnergy,
                       double mass, double pitchDegrees, int position, PassRecord& record) {
  PassRecord& r = record;
  r = PassRecord{};
  r.mass = mass;
  r.p = momentumMeV(referenceEnergy, mass);
  r.v = kSpeedOfLight * r.p / totalEnergyOfMomentum(r.p, mass);
  r.rigidity = kRigidityPerMeV * r.p;
  const double tau = element.Tilt * kDegToRad;
  switch (element.type()) {
    case 'B':
    case 'D': {
      r.cosTilt = std::cos(tau);
      r.sinTilt = std::sin(tau);
      r.sign = element.B >= 0.0 ? 1.0 : -1.0;
      r.h = element.B / r.rigidity;
      r.theta = element.L * r.h;
      r.cosTheta = std::cos(r.theta);
      r.sinTheta = std::sin(r.theta);
      if (element.B != 0.0) {
        r.rho = 1.0 / r.h;
        double energy = referenceEnergy, pitch = pitchDegrees;
        const double roll = elementMatrix(context, energy, mass, pitch, element, r.matrix, 0.0, kBothFringes);
        r.cosExit = std::cos(roll * kDegToRad);
        r.sinExit = std::sin(roll * kDegToRad);
      }
      break;
    }
    case 'G':
      if (element.B != 0.0) {
        r.sign = element.B >= 0.0 ? 1.0 : -1.0;
        r.h = element.B / r.rigidity;
        r.rho = 1.0 / r.h;
        r.cosTilt = r.cosExit = std::cos(tau);
        r.sinTilt = r.sinExit = std::sin(tau);
        r.theta = element.G * kDegToRad;
        r.cosTheta = std::cos(r.theta);
        r.sinTheta = std::sin(r.theta);
        if (r.cosTheta != 0.0) r.tanTheta = r.sinTheta / r.cosTheta;
        double energy = referenceEnergy, pitch = pitchDegrees;
        elementMatrix(context, energy, mass, pitch, element, r.matrix, 0.0, kBothFringes);
        edgeNeighbours(context.lattice, position, r.entranceEdge, r.neighbourGradient);
      }
      break;
    case 'K':
      r.correctorX = element.L * element.B * std::cos(tau);
      r.correctorY = element.L * element.B * std::sin(tau);
      break;
    case 'Q':
    case 'M':
    case 'H':
    case 'T':
    case 'U':
      r.cosTilt = std::cos(tau);
      r.sinTilt = std::sin(tau);
      break;
    default: break;
  }
}

int passElement(const OpticsContext& context, const Element& e, double& referenceEnergy, int position,
                int lossNumber, const PassRecord& r, ParticleVector& v, LossRecord& loss) {
  Particle pt;
  pt.p = (1.0 + v[5]) * r.p;
  // A particle without forward momentum cannot be followed (at zero the rigidity vanishes).
  if (!(pt.p > 0.0)) {
    markLoss(loss, kLostStopped, position, lossNumber);
    return kNegativeMomentum;
  }
  pt.rigidity = kRigidityPerMeV * pt.p;

  switch (e.type()) {
    case 'O':
    case 'I': drift(v, e.L, pt.p, r); break;
    case 'Z': longitudinalCorrectorPass(e, r, pt, referenceEnergy, v); break;
    case 'K': correctorPass(e, r, pt, v); break;
    case 'Q': quadrupolePass(e, r, pt, v); break;
    case 'F': lithiumLensPass(e, r, pt, v); break;
    case 'C': solenoidPass(context, e, r, pt, v); break;
    case 'S': sextupoleKick(v, e, pt.rigidity); break;
    case 'M': multipolePass(e, r, pt, v); break;
    case 'H':
      if (apertureStops(e, r, v)) {
        markLoss(loss, kLostStopped, position, lossNumber);
        return kParticleLost;
      }
      break;
    case 'T': transverseScatteringPass(e, r, v); break;
    case 'U': longitudinalScatteringPass(e, r, referenceEnergy, v); break;
    case 'E':
    case 'X': energyChangingPass(context, e, r, referenceEnergy, position, lossNumber, v, loss); break;
    case 'A':
    case 'W': cavityPass(e, r, pt, referenceEnergy, position, lossNumber, v, loss); break;
    case 'B':
    case 'D': dipolePass(e, r, pt, position, lossNumber, v, loss); break;
    case 'G':
      if (e.B == 0.0) return kPassed;
      edgePass(e, r, pt, position, lossNumber, v, loss);
      break;
    default: linearPass(context, e, r, referenceEnergy, v); break;  // L, R
  }

  // Not a number anywhere (the sum carries it) is lost as well as far out.
  if (!(std::fabs(v[0]) <= kLossLimitCm && std::fabs(v[2]) <= kLossLimitCm) ||
      !std::isfinite(v[1] + v[3] + v[4] + v[5])) {
    markLoss(loss, kLostFar, position, lossNumber);
    return kParticleLost;
  }
  return kPassed;
}

}  // namespace kelta
