#include "optics/twiss.h"

#include <cmath>

#include "common/units.h"
#include "optics/element_maps.h"

namespace kelta {

namespace {

// A phase step this far below zero is a wrap of atan2, not round-off of a zero step.
constexpr double kPhaseWrapTolerance = 1e-13;
// Below this |v1[y]|^2 the horizontal mode has no vertical part to speak of.
constexpr double kCouplingThreshold = 1e-8;

// M <- E M, skipping the zeros of E: element matrices are sparse and this is the inner loop of
// every closing.
void accumulate(TransferMatrix& m, const TransferMatrix& e) {
  TransferMatrix r{};
  for (size_t i = 0; i < 6; ++i)
    for (size_t k = 0; k < 6; ++k) {
      const double f = e[i][k];
      if (f == 0.0) continue;
      for (size_t j = 0; j < 6; ++j) r[i][j] += f * m[k][j];
    }
  m = r;
}

struct PlaneSolution {
  bool stable = false;
  double beta = 0, alfa = 0, tune = 0, disp = 0, dispPr = 0;
};

// Periodic solution of one plane whose 2x2 block starts at row and column k.
PlaneSolution closePlane(const TransferMatrix& m, size_t k) {
  const double m00 = m[k][k], m01 = m[k][k + 1], m10 = m[k + 1][k], m11 = m[k + 1][k + 1];
  const double m05 = m[k][5], m15 = m[k + 1][5];
  PlaneSolution p;
  const double halfTrace = (m00 + m11) / 2.0;
  p.tune = halfTrace;
  // M01 = 0 with |cos mu| < 1 is no symplectic block; no periodic beta exists for it.
  if (std::fabs(halfTrace) >= 1.0 || m01 == 0.0) return p;
  p.stable = true;
  p.beta = std::fabs(m01) / std::sqrt(1.0 - halfTrace * halfTrace);
  const double sinMu = m01 / p.beta;
  const double mu = std::atan2(sinMu, halfTrace);
  p.tune = mu / kTwoPi;
  if (p.tune < 0.0) p.tune += 1.0;
  p.alfa = (m00 - m11) / (2.0 * sinMu);
  // (I - A) D = column, solved by Cramer's rule with det(A) = 1.
  const double denominator = 2.0 - m00 - m11;
  p.disp = ((1.0 - m11) * m05 + m15 * m01) / denominator;
  p.dispPr = ((1.0 - m00) * m15 + m05 * m10) / denominator;
  return p;
}

double phaseStep(const Complex& before, const Complex& after) {
  // arg(after/before) without the division, so that a zero component gives no NaN.
  const Complex product = after * std::conj(before);
  if (product.real() == 0.0 && product.imag() == 0.0) return 0.0;
  double step = -std::atan2(product.imag(), product.real()) / kTwoPi;
  if (step < -kPhaseWrapTolerance) step += 1.0;
  return step;
}

}  // namespace

PeriodMatrix periodMatrix(const Lattice& lattice, const ControlParameters* control, Ui* ui) {
  const OpticsContext context{&lattice, control, ui};
  PeriodMatrix result;
  double energy = lattice.header.Energy;
  double pitch = lattice.header.tetaY;
  TransferMatrix element;
  for (size_t i = 0; i < lattice.positions.size(); ++i) {
    elementMatrix(context, energy, lattice.header.Mass, pitch, lattice.elementAt(i), element, 0.0,
                  kBothFringes);
    accumulate(result.matrix, element);
  }
  result.finalEnergy = energy;
  return result;
}

double momentumCompaction(const TransferMatrix& m, const TwissState& t, double length) {
  if (length == 0.0) return 0.0;
  return (t.dispX * m[4][0] + t.dispPrX * m[4][1] + t.dispY * m[4][2] + t.dispPrY * m[4][3] + m[4][5]) /
         length;
}

PeriodicSolution periodicSolution(const TransferMatrix& m, double periodLength) {
  PeriodicSolution s;
  const PlaneSolution x = closePlane(m, 0), y = closePlane(m, 2);
  TwissState& t = s.twiss;
  t.nuX = x.tune;
  t.nuY = y.tune;
  if (x.stable) {
    t.betaX = x.beta;
    t.alfaX = x.alfa;
    t.dispX = x.disp;
    t.dispPrX = x.dispPr;
  }
  if (y.stable) {
    t.betaY = y.beta;
    t.alfaY = y.alfa;
    t.dispY = y.disp;
    t.dispPrY = y.dispPr;
  }
  s.status = (x.stable ? 0 : kUnstableX) | (y.stable ? 0 : kUnstableY);
  if (s.status == kClosed) s.momentumCompaction = momentumCompaction(m, t, periodLength);
  return s;
}

TwissState lineInitialState(const LatticeHeader& header) {
  TwissState t;
  t.betaX = header.BetaX;
  t.alfaX = header.AlfaX;
  t.betaY = header.BetaY;
  t.alfaY = header.AlfaY;
  t.dispX = header.DispersX;
  t.dispPrX = header.Dsp_PrimeX;
  t.dispY = header.DispersY;
  t.dispPrY = header.DspPrimeY;
  return t;
}

PeriodicSolution initialState(const Lattice& lattice, const ControlParameters& control, Ui* ui) {
  if (!control.isRing()) {
    PeriodicSolution s;
    s.twiss = lineInitialState(lattice.header);
    return s;
  }
  return periodicSolution(periodMatrix(lattice, &control, ui).matrix, lattice.totalLength);
}

std::string closeErrorText(int status) {
  std::string text = "Cannot close for ";
  switch (status) {
    case kUnstableX: return text + "X";
    case kUnstableY: return text + "Y";
    case kUnstableXY: return text + "X&Y";
    default: return {};
  }
}

bool reportCloseError(Ui& ui, int status) {
  if (status == kClosed) return true;
  ui.message(closeErrorText(status), std::string(kCloseErrorCaption));
  return false;
}

EigenState eigenFromTwiss(const TwissState& t) {
  EigenState e;
  const double rx = std::sqrt(t.betaX), ry = std::sqrt(t.betaY);
  e.v1 = {Complex(rx, 0.0), -Complex(t.alfaX, 1.0) / rx, Complex(0.0), Complex(0.0)};
  e.v2 = {Complex(0.0), Complex(0.0), Complex(ry, 0.0), -Complex(t.alfaY, 1.0) / ry};
  e.dispersion = {t.dispX, t.dispPrX, t.dispY, t.dispPrY};
  return e;
}

void propagate(const TransferMatrix& m, TwissState& t, EigenState& e) {
  ComplexVector4 v1{}, v2{};
  for (size_t i = 0; i < 4; ++i)
    for (size_t j = 0; j < 4; ++j) {
      v1[i] += m[i][j] * e.v1[j];
      v2[i] += m[i][j] * e.v2[j];
    }
  t.nuX += phaseStep(e.v1[0], v1[0]);
  t.nuY += phaseStep(e.v2[2], v2[2]);
  e.v1 = v1;
  e.v2 = v2;

  const double beta1x = std::norm(v1[0]);
  const double alfa1x = -(v1[1] * std::conj(v1[0])).real();
  const double beta2y = std::norm(v2[2]);
  const double alfa2y = -(v2[3] * std::conj(v2[2])).real();
  const double u = std::norm(v1[2]) > kCouplingThreshold ? -(std::conj(v1[2]) * v1[3]).imag() : 0.0;
  const double scale = 1.0 / (1.0 - u);
  t.betaX = beta1x * scale;
  t.alfaX = alfa1x * scale;
  t.betaY = beta2y * scale;
  t.alfaY = alfa2y * scale;

  const std::array<double, 4> d{t.dispX, t.dispPrX, t.dispY, t.dispPrY};
  std::array<double, 4> out{};
  for (size_t i = 0; i < 4; ++i) {
    double sum = m[i][5];
    for (size_t j = 0; j < 4; ++j) sum += m[i][j] * d[j];
    out[i] = sum;
  }
  t.dispX = out[0];
  t.dispPrX = out[1];
  t.dispY = out[2];
  t.dispPrY = out[3];
  e.dispersion = out;
}

TransferMatrix mirroredMatrix(const TransferMatrix& m) {
  TransferMatrix r = identityMatrix();
  for (size_t k : {size_t{0}, size_t{2}}) {
    // The reversed line is T M^-1 T, T changing the sign of the angle: [[a, b], [c, d]] becomes
    // [[d, b], [c, a]] and the dispersion column (e, f) becomes (b f - d e, a f - c e).
    r[k][k] = m[k + 1][k + 1];
    r[k][k + 1] = m[k][k + 1];
    r[k + 1][k] = m[k + 1][k];
    r[k + 1][k + 1] = m[k][k];
    r[k][5] = m[k][k + 1] * m[k + 1][5] - m[k + 1][k + 1] * m[k][5];
    r[k + 1][5] = m[k][k] * m[k + 1][5] - m[k + 1][k] * m[k][5];
  }
  return r;
}

ClosedLattice closeLattice(const Lattice& lattice, const ControlParameters* control, Ui* ui) {
  ClosedLattice c;
  const PeriodMatrix period = periodMatrix(lattice, control, ui);
  c.closedMatrix = period.matrix;
  c.finalEnergy = period.finalEnergy;
  c.beamLineLength = lattice.totalLength;
  c.periods = lattice.periods;
  c.solution = periodicSolution(period.matrix, lattice.totalLength);
  return c;
}

ClosedLattice closeSymmetric(const Lattice& lattice, const ControlParameters* control, Ui* ui) {
  ClosedLattice c;
  const PeriodMatrix half = periodMatrix(lattice, control, ui);
  c.mirrored = mirroredMatrix(half.matrix);
  matrixProduct(c.closedMatrix, c.mirrored, half.matrix);
  c.finalEnergy = half.finalEnergy;
  c.beamLineLength = lattice.totalLength;
  c.periods = lattice.periods;
  c.solution = periodicSolution(c.closedMatrix, 2.0 * lattice.totalLength);
  // The mirrored matrix carries no path-length row; both halves lengthen the path alike.
  if (c.solution.status == kClosed)
    c.solution.momentumCompaction = momentumCompaction(half.matrix, c.solution.twiss, lattice.totalLength);
  return c;
}

void storeClosedSolution(LatticeHeader& header, const TwissState& t) {
  header.BetaX = t.betaX;
  header.BetaY = t.betaY;
  header.AlfaX = t.alfaX;
  header.AlfaY = t.alfaY;
  header.DispersX = t.dispX;
  header.DispersY = t.dispY;
  header.Dsp_PrimeX = t.dispPrX;
  header.DspPrimeY = t.dispPrY;
  header.Qx = 0.0;
  header.Qy = 0.0;
}

}  // namespace kelta
