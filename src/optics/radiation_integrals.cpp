/*
 * Integrates radiation and chromatic quantities over one pass of the beam line and formats the
 * result as a report. For each element in turn, lumped terms are added at the entrance, the
 * lattice functions are stepped piece by piece while distributed terms accumulate, and lumped
 * terms are added at the exit. The running state, the kinematics and the sums are shared by these
 * steps, so a helper has to be called while the state stands at the point it describes. After the
 * walk the sums are turned into partition numbers and, if the period radiates, equilibrium values.
 */
#include "optics/radiation_integrals.h"

#include <algorithm>
#include <cmath>

#include "common/format.h"
#include "common/units.h"
#include "lattice/element_kinds.h"
#include "optics/element_pieces.h"

namespace kelta {

namespace {

constexpr double kInverseFourPi = 0.07957747154594767;
// Energy radiated in a dipole: U [keV] = kLossPerField * B^2 [kG^2] * gamma * beta*gamma * L [cm] / m^2
// [MeV^2].
constexpr double kLossPerField = 8.627437274737746e-12;
// Quantum excitation of a dipole: a [keV^2] = kQuantumPerField * |B|^3 * L * gamma^5 / (m^3 * beta*gamma).
constexpr double kQuantumPerField = 1.0128841e-19;
// Above this energy loss [keV] a ring has an equilibrium.
constexpr double kLossThreshold = 1e-10;

// Energy is kinetic, in the unit of mass. The other three values are derived from it and keep
// their old numbers until update() runs. With energy equal to mass, gamma is 2 and betaGamma is
// sqrt(3).
struct Kinematic {
  double energy = 0, mass = 0;
  double gamma = 1, betaGamma = 0, rigidity = 0;
  void update() {
    gamma = energy / mass + 1.0;
    betaGamma = std::sqrt(std::max(gamma * gamma - 1.0, 0.0));
    rigidity = kelta::rigidity(energy, mass);
  }
};

// The tilt's trigonometry, computed once per element.
struct Tilt {
  // The multiples of the angle follow the symmetry of the field: c2 for gradients, c3 and s3 for
  // sextupoles. A gradient tilted by 45 degrees has c2 = 0 and drops out of both chromaticities;
  // at 90 degrees c2 = -1 swaps the planes.
  double c = 1, s = 0, c2 = 1, c3 = 1, s3 = 0;
  explicit Tilt(double degrees) {
    const double t = degrees * kDegToRad;
    c = std::cos(t);
    s = std::sin(t);
    c2 = std::cos(2 * t);
    c3 = std::cos(3 * t);
    s3 = std::sin(3 * t);
  }
};

// loss and fluctuation are added once per dipole, the rest point by point or at element faces.
struct Sums {
  double xiX = 0, xiY = 0, loss = 0, fluctuation = 0, i2 = 0, i4x = 0, i4y = 0, growthX = 0, growthY = 0;
};

// The density terms of one element over a length ds with the state at that point; a is the
// dipole's quantum term, spread over its length L.
void integrand(double ds, const Element& e, const Tilt& tilt, double quantum, const TwissState& w,
               const Kinematic& k, Sums& sums) {
  // ds is a signed weight, not always a step: the caller passes a negative one to correct the last
  // point. Types without a case add nothing here.
  switch (e.type()) {
    case 'Q': {
      const double z = ds * (e.G / k.rigidity) * tilt.c2 * kInverseFourPi;
      sums.xiX -= w.betaX * z;
      sums.xiY += w.betaY * z;
      break;
    }
    case 'S': {
      // The sextupole acts on chromaticity through the dispersion at its place, so where both
      // dispersions are zero it adds nothing. Its signs are opposite to those of the quadrupole.
      const double q = (tilt.c3 * w.dispX + tilt.s3 * w.dispY) * ds * e.S * kInverseFourPi / k.rigidity;
      sums.xiX += w.betaX * q;
      sums.xiY -= w.betaY * q;
      break;
    }
    case 'B':
    case 'D': {
      // h is the curvature of the orbit and kq the normalised gradient; both scale inversely with
      // rigidity.
      const double h = e.B / k.rigidity, kq = e.G / k.rigidity;
      const double ct = tilt.c, st = tilt.s, c2 = tilt.c2;
      // Dispersion projected onto the tilted bending plane; without tilt it is just dispX.
      const double qd = ct * w.dispX + st * w.dispY;
      const double gammaX = (1 + w.alfaX * w.alfaX) / w.betaX;
      const double gammaY = (1 + w.alfaY * w.alfaY) / w.betaY;
      const double f = ds * kInverseFourPi;
      sums.xiX += f * ((((ct * w.dispX + qd) * h - 1) * kq * c2 - ct * ct * h * h) * w.betaX -
                       2 * ct * h * w.alfaX * w.dispPrX + qd * h * gammaX);
      sums.xiY += f * ((kq * c2 * (1 - h * (qd + st * w.dispY)) - st * st * h * h) * w.betaY -
                       2 * st * h * w.alfaY * w.dispPrY + qd * h * gammaY);
      // Kept in field units like i2, so rigidity appears only inside the bracket and the ratio i4x
      // / i2 comes out dimensionless.
      const double b4 = ds * e.B * (2 * e.G + e.B * e.B / k.rigidity);
      sums.i4x += w.dispX * ct * b4;
      sums.i4y += w.dispY * st * b4;
      sums.i2 += ds * e.B * e.B;
      // The quantum term covers the whole dipole and is shared out as ds / L. At zero length ds
      // and quantum are zero too, and 0/0 would leave a NaN in the growth sums.
      if (e.L != 0.0) {
        // The dispersion invariant, gamma D^2 + 2 alfa D D' + beta D'^2, written as a sum of
        // squares. With beta = 100 cm, alfa = 0, D = 200 cm and D' = 0 it is 40000 / 100 = 400 cm.
        const double hx =
            (w.dispX * w.dispX + std::pow(w.betaX * w.dispPrX + w.alfaX * w.dispX, 2)) / w.betaX;
        const double hy =
            (w.dispY * w.dispY + std::pow(w.betaY * w.dispPrY + w.alfaY * w.dispY, 2)) / w.betaY;
        // Converts the energy variance in keV^2 into a relative momentum variance, with mass in
        // MeV, and includes one factor of betaGamma so that the growth is that of the normalised
        // emittance.
        const double excitation = ds * k.gamma * k.gamma * quantum /
                                  (k.mass * k.mass * std::pow(k.betaGamma, 3) * kKeV2PerMeV2 * e.L);
        sums.growthX += hx * excitation;
        sums.growthY += hy * excitation;
      }
      break;
    }
    default: break;
  }
}

// Chromatic terms of the edge g that enters (entrance = true) or leaves the dipole d.
void edgeChromaticity(const Element& g, const Tilt& tilt, const Element& d, bool entrance,
                      const TwissState& w, const Kinematic& k, Sums& sums) {
  // G means the face angle in degrees on the edge element g but the field gradient on the dipole
  // d. Curvature and gradient therefore come from d, and only the angle from g.
  const double t = std::tan(g.G * kDegToRad), t2 = t * t;
  const double h = d.B / k.rigidity, kq = d.G / k.rigidity, ah = std::fabs(h);
  const double ct = tilt.c, st = tilt.s, c2 = tilt.c2;
  const double qd = ct * w.dispX + st * w.dispY;
  const double rd = ct * w.dispPrX + st * w.dispPrY;
  // The part common to both faces. The branches below differ only in the signs of the alfa and
  // dispersion slope terms, as for a dipole passed in the opposite direction.
  const double x0 = (ah - 2 * kq * qd) * t * w.betaX * c2;
  const double y0 = -(ah - 2 * kq * qd) * t * w.betaY * c2;
  if (entrance) {
    const double x1 = x0 - (ah * w.betaX * t - 2 * w.alfaX * c2) * t2 * h * qd;
    sums.xiX += (x1 - (t2 + st) * rd * c2 * w.betaX * h) * kInverseFourPi;
    const double y1 = y0 - (2 * w.alfaY * c2 + ah * w.betaY * t) * t2 * h * qd;
    sums.xiY += ((t2 + ct) * rd * c2 * w.betaY * h + y1) * kInverseFourPi;
  } else {
    const double x1 = x0 - (ah * w.betaX * t + 2 * w.alfaX * c2) * t2 * h * qd;
    sums.xiX += (h * w.betaX * c2 * (t2 + st) * rd + x1) * kInverseFourPi;
    const double y1 = y0 - (ah * w.betaY * t - 2 * w.alfaY * c2) * t2 * h * qd;
    sums.xiY += (y1 - h * w.betaY * c2 * (t2 + ct) * rd) * kInverseFourPi;
  }
}

// The dipole face without an edge element: only its tilt couples the dispersion slope in.
void implicitEdge(const Element& d, const Tilt& tilt, double sign, const TwissState& w, const Kinematic& k,
                  Sums& sums) {
  // Equals edgeChromaticity at a face angle of zero, with sign 1 for the entrance and -1 for the
  // exit, so the two must be changed together. Without tilt xiX gets nothing, while xiY still gets
  // the term with dispPrX. The factor 1/(4 pi) is already inside rd.
  const double h = d.B / k.rigidity;
  const double rd = (tilt.c * w.dispPrX + tilt.s * w.dispPrY) * kInverseFourPi;
  sums.xiX -= sign * tilt.s * rd * tilt.c2 * w.betaX * h;
  sums.xiY += sign * h * tilt.c2 * tilt.c * rd * w.betaY;
}

}  // namespace

// The beta functions in start must be nonzero, because the dipole terms divide by them.
RadiationIntegrals computeRadiationIntegrals(const Lattice& lattice, const TwissState& start, double stepCm,
                                             const OpticsContext& context) {
  RadiationIntegrals r;
  r.start = start;
  r.start.nuX = r.start.nuY = 0;
  r.positions = static_cast<int>(lattice.positions.size());
  r.periods = lattice.periods;
  r.initialEnergy = lattice.header.Energy;

  Kinematic k;
  k.energy = lattice.header.Energy;
  k.mass = lattice.header.Mass;
  k.update();
  double pitch = lattice.header.tetaY;
  TwissState w = r.start;
  EigenState eigen = eigenFromTwiss(w);
  Sums sums;
  double s = 0;
  TransferMatrix m;

  const size_t count = lattice.positions.size();
  for (size_t i = 0; i < count; ++i) {
    const Element& e = lattice.elementAt(i);
    const char type = e.type();
    // Zero stands for no neighbour. The line is not wrapped round, so the first element never sees
    // the last one, and an edge belongs to a dipole only when directly adjacent to it.
    const char before = i > 0 ? lattice.elementAt(i - 1).type() : 0;
    const char after = i + 1 < count ? lattice.elementAt(i + 1).type() : 0;
    const Tilt tilt(e.Tilt);

    // Entrance terms.
    double quantum = 0;
    if (isSectorBend(type)) {
      const double m2 = k.mass * k.mass;
      // Loss and quantum term are taken for the whole dipole at its entrance energy, so they do
      // not depend on the step. Doubling B makes the loss four times and the quantum term eight
      // times as large.
      sums.loss += kLossPerField * e.B * e.B * k.gamma * k.betaGamma * e.L / m2;
      quantum = kQuantumPerField * std::pow(std::fabs(e.B), 3) * e.L * std::pow(k.gamma, 5) /
                (m2 * k.mass * k.betaGamma);
      sums.fluctuation += quantum;
      // A face is counted once: here if no edge element precedes the dipole, otherwise when that
      // edge element is visited.
      if (!isBendEdge(before)) implicitEdge(e, tilt, 1.0, w, k, sums);
    } else if (isBendEdge(type)) {
      // The thin edge adds to i4 with its own B, not that of the neighbouring dipole. With
      // positive dispersion a positive angle lowers i4x and so raises jx.
      const double t = std::tan(e.G * kDegToRad);
      sums.i4x -= w.dispX * tilt.c * e.B * e.B * t;
      sums.i4y -= w.dispY * tilt.s * e.B * e.B * t;
      if (isSectorBend(after)) edgeChromaticity(e, tilt, lattice.elementAt(i + 1), true, w, k, sums);
    } else if (type == 'M' && (e.N == 1 || e.N == 2)) {
      // Thin counterparts of the 'Q' and 'S' cases with the same signs. S is used as an integrated
      // strength, so no length enters. Orders other than 1 and 2 are skipped.
      double z = e.S * kInverseFourPi / k.rigidity;
      z *= e.N == 1 ? tilt.c2 : tilt.c3 * w.dispX + tilt.s3 * w.dispY;
      const double sign = e.N == 1 ? -1.0 : 1.0;
      sums.xiX += sign * z * w.betaX;
      sums.xiY -= sign * z * w.betaY;
    }

    // Trapezoidal rule over the pieces.
    const int pieces = pieceCount(e, stepCm, kIntegralsWalk);
    // Half a weight goes to the entrance, a full one to the exit of each piece, and half of the
    // last is taken back afterwards. For L = 30 in 3 pieces the weights are 5, 10, 10 and 10 - 5 =
    // 5, together 30.
    const double delta = e.L / pieces;
    integrand(delta / 2, e, tilt, quantum, w, k, sums);
    walkElementPieces(context, e, pieces, k.energy, k.mass, pitch, m, [&](int, const Element&, double) {
      // The state has to move through the piece before integrand samples it, since the weight
      // belongs to the exit of the piece.
      propagate(m, w, eigen);
      integrand(delta, e, tilt, quantum, w, k, sums);
      s += delta;
      // The walk advances k.energy by reference, so the derived values must be refreshed before
      // later terms use them.
      k.update();
      return true;
    });
    integrand(-delta / 2, e, tilt, quantum, w, k, sums);

    // Exit terms.
    if (isSectorBend(type) && !isBendEdge(after)) implicitEdge(e, tilt, -1.0, w, k, sums);
    // An edge between two dipoles is handled twice, as the entrance of the next one above and as
    // the exit of the previous one here, after w has passed through it.
    if (isBendEdge(type) && isSectorBend(before))
      edgeChromaticity(e, tilt, lattice.elementAt(i - 1), false, w, k, sums);
  }

  r.end = w;
  r.totalLength = s;
  r.finalEnergy = k.energy;
  r.chromaticityX = sums.xiX;
  r.chromaticityY = sums.xiY;
  r.energyLoss = sums.loss;
  r.fluctuation = sums.fluctuation;
  r.i2 = sums.i2;
  r.i4x = sums.i4x;
  r.i4y = sums.i4y;
  r.growthX = sums.growthX;
  r.growthY = sums.growthY;
  // From normalised to geometric growth, at the energy reached at the end of the line.
  r.emittanceIncreaseX = sums.growthX / k.betaGamma;
  r.emittanceIncreaseY = sums.growthY / k.betaGamma;

  r.periodMatrix = periodMatrix(lattice, context.control, context.ui).matrix;
  const TransferMatrix& pm = r.periodMatrix;
  // The path-length row applied to the dispersion vector with dP/P = 1 gives the lengthening per
  // unit of relative momentum. For a periodic solution the exit dispersion used here equals that
  // at the entrance. A line of zero length keeps 0.
  if (s != 0.0)
    r.momentumCompaction =
        (w.dispX * pm[4][0] + w.dispPrX * pm[4][1] + w.dispY * pm[4][2] + w.dispPrY * pm[4][3] + pm[4][5]) /
        s;

  // Without bending field the defaults of 1 stay and jz becomes 2.
  if (r.i2 != 0.0) {
    r.jx = 1 - r.i4x / r.i2;
    r.jy = 1 - r.i4y / r.i2;
  }
  // The three partition numbers always sum to 4: i4x / i2 = 0.2 with i4y = 0 gives 0.8, 1 and 2.2.
  r.jz = 4 - r.jx - r.jy;
  // Below the threshold the equilibrium values stay 0, which is distinct from the -1 of an
  // undamped plane. kKeVPerMeV brings the energy to the keV of the loss, and dividing by gamma
  // undoes the normalisation of the growth.
  if (r.energyLoss > kLossThreshold) {
    const double e = k.energy, u = r.energyLoss, gamma = k.gamma;
    // A plane whose partition number is not positive is not damped and has no equilibrium.
    r.equilibriumEmittanceX = r.jx > 0 ? r.growthX * (kKeVPerMeV / 2) * e / (r.jx * u * gamma) : -1;
    r.equilibriumEmittanceY = r.jy > 0 ? r.growthY * (kKeVPerMeV / 2) * e / (r.jy * u * gamma) : -1;
    r.momentumSpread = r.jz > 0 ? std::sqrt(r.fluctuation / (e * r.jz * u * (2 * kKeVPerMeV))) : -1;
  }
  return r;
}

std::vector<std::string> radiationIntegralLines(const RadiationIntegrals& r) {
  std::vector<std::string> lines;
  lines.reserve(40);
  // The twelve fields must match the column heading and the argument order in stateLine.
  const char* stateFormat = "%4d  %5.1f\t%g\t%g\t%g\t%g\t%g\t%g\t%g\t%g\t%g\t%g";
  auto stateLine = [&](int n, double s, const TwissState& w) {
    lines.push_back(format(stateFormat, n, s, w.betaX, w.alfaX, w.betaY, w.alfaY, w.dispX, w.dispPrX, w.dispY,
                           w.dispPrY, w.nuX, w.nuY));
  };
  lines.emplace_back("  N    L \tBetaX \tAlfaX \tBetaY \tAlfaY \tDspX \tDspXp \tDspY \tDspYp \tNuX \tNuY");
  stateLine(0, 0.0, r.start);
  // Row 0 is the start and the elements would take 1 to positions, so the end gets the next
  // number.
  stateLine(r.positions + 1, r.totalLength, r.end);
  lines.emplace_back();
  lines.emplace_back("Transfer Matrix for Structure");
  lines.emplace_back("X[cm]\tPx\tY[cm]\tPy\tdL[cm]\tdP/P");
  for (const auto& row : r.periodMatrix) {
    std::string line;
    for (double v : row) line += format("%g\t", v);
    lines.push_back(std::move(line));
  }
  const char* tunes = "Total Length=%g  \t Tunes: Qx=%g     Qy=%g ";
  const char* losses = "SR losses: VSR = %g keV  \tRMS fluctuations of VSR = %g keV";
  // Final kinetic energy in keV, to match the unit of the losses it divides.
  const double e1000 = kKeVPerMeV * r.finalEnergy;
  lines.push_back(format(tunes, r.totalLength, r.end.nuX, r.end.nuY));
  lines.push_back(format("Momentum compaction=%g Chromaticity: nuxp=%g \t nuyp=%g", r.momentumCompaction,
                         r.chromaticityX, r.chromaticityY));
  lines.push_back(
      format("Initial Energy = %g MeV \t\tFinal Energy = %g MeV", r.initialEnergy, r.finalEnergy));
  const double rms = std::sqrt(r.fluctuation);
  lines.push_back(format(losses, r.energyLoss, rms));
  lines.push_back(format("Relative: SR losses: VSR/E0 = %g  \tRMS fluctuations of VSR/E0 = %g",
                         r.energyLoss / e1000, rms / e1000));
  lines.push_back(format("Emittance increase due to SR: ex = %g cm  \tey = %g cm", r.emittanceIncreaseX,
                         r.emittanceIncreaseY));
  lines.push_back(format("Normalized emittance increase: exn = %g cm  \teyn = %g cm", r.growthX, r.growthY));
  // Lengths, tunes, chromaticities and loss grow with n, but the rms grows with sqrt(n) because
  // the variances add. For 4 periods a loss of 10 keV becomes 40 and an rms of 2 keV becomes 4.
  if (r.periods != 1) {
    const double n = r.periods;
    const double loss = n * r.energyLoss, rmsN = std::sqrt(n * r.fluctuation);
    lines.push_back(format(" Parameters below are given for %d periods", r.periods));
    lines.push_back(format(tunes, n * r.totalLength, n * r.end.nuX, n * r.end.nuY));
    lines.push_back(format("Chromaticity: nuxp=%g \t nuyp=%g", n * r.chromaticityX, n * r.chromaticityY));
    lines.push_back(format(losses, loss, rmsN));
    lines.push_back(format("Relative: SR losses: VSR/E0 = %g  \tRMS fluctuations of VSR/V0 = %g",
                           loss / e1000, rmsN / e1000));
    lines.emplace_back();
  }
  // Printed for a transfer line too; the equilibrium values then show whatever the 0 or -1 rules
  // left.
  lines.emplace_back(" Parameters below are for storage ring");
  lines.push_back(format("Damping parameters: gx = %g \tgy = %g \tgz = %g ", r.jx, r.jy, r.jz));
  lines.push_back(format("Equilibrium rms emittances: ex = %g cm  \tey = %g cm", r.equilibriumEmittanceX,
                         r.equilibriumEmittanceY));
  lines.push_back(format("Equilibrium relative rms momentum spread:  = %g ", r.momentumSpread));
  return lines;
}

}  // namespace kelta
