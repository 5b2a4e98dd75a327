#include "optics/cavity_field.h"

// Field-file cavity (W): L [cm], A [MeV] crest energy gain, Phase [deg] from the crest,
// WaveL [cm] RF wavelength, FileRef the slot of the axial field Ez(z).
//
// The motion is integrated along z with the state (tau = c*t, beta*gamma) and, for the
// transverse rays, (x, p = beta*gamma*x'). The energy gain dgamma/dz = k*Ez*cos(theta)/m is
// carried by beta*gamma rather than beta: near c a double holds beta to 1e-16, too coarse for
// the change of beta in a GeV electron linac, while beta*gamma keeps full precision at any
// energy. The paraxial transverse force of an axially symmetric RF field is
//   dp/dz = (k*x/(2m)) * (omega*Ez*sin(theta) - Ez'*cos(theta)/beta).

#include <algorithm>
#include <cmath>

#include "common/units.h"

namespace kelta {
namespace {

constexpr double kInitialTrialStep = 0.3;          // rad, first phase trial step
constexpr double kCoarsePhaseTolerance = 0.2;      // rad
constexpr double kFinePhaseTolerance = 1e-5;       // rad
constexpr double kTrialStepShrink = 6.0;           // after an accepted parabola vertex
constexpr double kTrialStepRegrowth = 6.0 * 0.95;  // after each fine stage
constexpr int kMaxPhaseIterations = 50;            // the 52nd iteration fails
constexpr double kFinalScaleTolerance = 1e-8;
constexpr double kMinimumFieldPeak = 1e-7;
constexpr double kSlopeRay = kRadPerMrad;  // second ray starts with x' = 1 mrad
constexpr int kCoarseStepDivisor = 8;
// The step count must fit an int; beyond this the run would last for hours anyway.
constexpr double kMaxSteps = 1e8;

// beta*gamma = p/(m c) from the kinetic energy, and back.
double betaGammaOf(double energy, double mass) { return momentumMeV(energy, mass) / mass; }

// m*(gamma - 1) written as m*(beta*gamma)^2/(gamma + 1), without the cancellation at low energy.
double kineticEnergyOf(double betaGamma, double mass) {
  const double gamma = std::sqrt(1.0 + betaGamma * betaGamma);
  return mass * betaGamma * betaGamma / (gamma + 1.0);
}

bool moving(double betaGamma) { return betaGamma > 0.0 && std::isfinite(betaGamma); }

// The bisection of the profile's knots and the interval's weights.
struct SplinePoint {
  int lo = 0, hi = 0;
  double h = 0, a = 0, b = 0;
};

int locate(std::span<const double> x, std::span<const double> y, std::span<const double> y2, double z,
           SplinePoint& s) {
  const size_t n = x.size();
  if (n < 2 || y.size() < n || y2.size() < n) return kCavitySplineError;
  int lo = 0, hi = static_cast<int>(n) - 1;
  while (hi - lo > 1) {
    const int mid = (hi + lo) / 2;
    if (x[static_cast<size_t>(mid)] > z)
      hi = mid;
    else
      lo = mid;
  }
  const double h = x[static_cast<size_t>(hi)] - x[static_cast<size_t>(lo)];
  if (!(h > 0.0)) return kCavitySplineError;
  s.lo = lo;
  s.hi = hi;
  s.h = h;
  s.a = (x[static_cast<size_t>(hi)] - z) / h;
  s.b = (z - x[static_cast<size_t>(lo)]) / h;
  return kCavityOk;
}

double valueAt(const SplinePoint& s, std::span<const double> y, std::span<const double> y2) {
  const double ylo = y[static_cast<size_t>(s.lo)], yhi = y[static_cast<size_t>(s.hi)];
  const double clo = y2[static_cast<size_t>(s.lo)], chi = y2[static_cast<size_t>(s.hi)];
  return s.a * ylo + s.b * yhi +
         ((s.a * s.a * s.a - s.a) * clo + (s.b * s.b * s.b - s.b) * chi) * s.h * s.h / 6.0;
}

double slopeAt(const SplinePoint& s, std::span<const double> y, std::span<const double> y2) {
  const double ylo = y[static_cast<size_t>(s.lo)], yhi = y[static_cast<size_t>(s.hi)];
  const double clo = y2[static_cast<size_t>(s.lo)], chi = y2[static_cast<size_t>(s.hi)];
  return (yhi - ylo) / s.h + s.h * ((3.0 * s.b * s.b - 1.0) * chi - (3.0 * s.a * s.a - 1.0) * clo) / 6.0;
}

// A profile the integration can use: at least two points, strictly growing X, finite values.
bool usableProfile(const FileReference& f) {
  const size_t n = f.x.size();
  if (n < 2 || f.y.size() != n || f.secondDerivatives.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (!std::isfinite(f.x[i]) || !std::isfinite(f.y[i]) || !std::isfinite(f.secondDerivatives[i]))
      return false;
    if (i > 0 && !(f.x[i] > f.x[i - 1])) return false;
  }
  return true;
}

TransferMatrix driftMatrix(double length) {
  TransferMatrix m = identityMatrix();
  m[0][1] = m[2][3] = length;
  return m;
}

double fieldLength(const FileReference& f) { return f.x.back() - f.x.front(); }

// The phase search of the calibration: the parabola through three exit energies around the
// current offset, with a trial step that shrinks as the vertex is found.
struct PhaseSearch {
  CavityRun& run;
  double energy;
  double offset;                         // psi
  double trialStep = kInitialTrialStep;  // Delta
  // delta; starting above every tolerance keeps a first iteration without a parabola going.
  double correction = kInitialTrialStep;
  double crestEnergy = 0;  // E0 at the current offset
  int iterations = 0;

  // G(psi, s): the exit energy with the phase offset psi.
  int exitEnergyAt(double psi, int steps, double& exitEnergy) {
    run.phaseOffset = psi;
    const int code = cavityExitEnergy(run, energy, steps, exitEnergy);
    run.phaseOffset = offset;
    return code;
  }

  int measure(int steps) { return exitEnergyAt(offset, steps, crestEnergy); }

  int iterate(int steps) {
    double above = 0, below = 0;
    if (int code = exitEnergyAt(offset + trialStep, steps, above)) return code;
    if (int code = exitEnergyAt(offset - trialStep, steps, below)) return code;
    const double curvature = 2.0 * crestEnergy - above - below;
    const double rise = above - below;
    if (curvature > 0.0) {
      correction = 0.5 * trialStep * rise / curvature;
      if (std::fabs(correction) < trialStep) {
        offset += correction;
        trialStep /= kTrialStepShrink;
      } else {
        offset += correction >= 0.0 ? 1.5 * trialStep : -1.5 * trialStep;
      }
    } else {
      // Not concave here: walk uphill.
      offset += rise >= 0.0 ? 0.5 * trialStep : -0.5 * trialStep;
    }
    run.phaseOffset = offset;
    if (int code = measure(steps)) return code;
    if (iterations > kMaxPhaseIterations) return kCavityPhaseNoConvergence;
    ++iterations;
    return kCavityOk;
  }

  // k <- k*A/(E0 - E); a crest that gains nothing (or a scale that overflows) cannot be scaled.
  int rescale(double gain) {
    const double crestGain = crestEnergy - energy;
    if (!(crestGain > 0.0)) return kCavityPhaseNoConvergence;
    const double scale = run.fieldScale * gain / crestGain;
    if (!std::isfinite(scale)) return kCavityPhaseNoConvergence;
    run.fieldScale = scale;
    return kCavityOk;
  }
};

}  // namespace

const char* cavityErrorText(int code) {
  switch (code) {
    case kCavityOk: return "";
    case kCavitySplineError: return "Error of spline approximation";
    case kCavityStepUnderflow: return "Step size underflow";
    case kCavityTooManySteps: return "Too many steps in routine odeint";
    case kCavityPhaseNoConvergence: return "No convergency for cavity phase";
    case kCavityNegativeAmplitude: return "Negative cavity amplitude";
    case kCavityNonPositiveEnergy: return "Non-positive kinetic energy or mass at cavity entrance";
    case kCavityTooFewSteps: return "Too few integration steps per wave length";
    case kCavityParticleStopped: return "Particle stopped in cavity field";
    default: return "Unknown cavity integration error";
  }
}

int splineValue(std::span<const double> x, std::span<const double> y, std::span<const double> y2, double z,
                double& value) {
  SplinePoint s;
  if (int code = locate(x, y, y2, z, s)) return code;
  value = valueAt(s, y, y2);
  return kCavityOk;
}

int splineSlope(std::span<const double> x, std::span<const double> y, std::span<const double> y2, double z,
                double& slope) {
  SplinePoint s;
  if (int code = locate(x, y, y2, z, s)) return code;
  slope = slopeAt(s, y, y2);
  return kCavityOk;
}

int longitudinalRhs(double z, const CavityState& y, CavityState& dydz, const CavityRun& run) {
  if (run.slot == nullptr) return kCavitySplineError;
  const FileReference& f = *run.slot;
  SplinePoint s;
  if (int code = locate(f.x, f.y, f.secondDerivatives, z, s)) return code;
  const double field = valueAt(s, f.y, f.secondDerivatives);
  const double betaGamma = y[1];
  if (!moving(betaGamma)) return kCavityParticleStopped;
  const double omega = 2.0 * kPi / run.waveLength;
  const double theta = omega * y[0] + run.phase - run.phaseOffset;
  const double inverseBeta = std::sqrt(1.0 + betaGamma * betaGamma) / betaGamma;
  dydz[0] = inverseBeta;
  // d(beta*gamma)/dz = (dgamma/dz)/beta
  dydz[1] = run.fieldScale * field * std::cos(theta) * inverseBeta / run.mass;
  return kCavityOk;
}

int transverseRhs(double z, const CavityState& y, CavityState& dydz, const CavityRun& run) {
  if (run.slot == nullptr) return kCavitySplineError;
  const FileReference& f = *run.slot;
  // One look-up serves the value and the slope.
  SplinePoint s;
  if (int code = locate(f.x, f.y, f.secondDerivatives, z, s)) return code;
  const double field = valueAt(s, f.y, f.secondDerivatives);
  const double slope = slopeAt(s, f.y, f.secondDerivatives);
  const double betaGamma = y[1];
  if (!moving(betaGamma)) return kCavityParticleStopped;
  const double omega = 2.0 * kPi / run.waveLength;
  const double theta = omega * y[0] + run.phase - run.phaseOffset;
  const double c = std::cos(theta), sn = std::sin(theta);
  const double inverseBeta = std::sqrt(1.0 + betaGamma * betaGamma) / betaGamma;
  dydz[0] = inverseBeta;
  dydz[1] = run.fieldScale * field * c * inverseBeta / run.mass;
  dydz[2] = y[3] / betaGamma;
  dydz[3] = run.fieldScale * y[2] / (2.0 * run.mass) * (omega * field * sn - slope * c * inverseBeta);
  return kCavityOk;
}

int rk3Step(const CavityState& y, const CavityState& dydz, int size, double z, double h, CavityRhs rhs,
            const CavityRun& run, CavityState& out) {
  const int d = std::clamp(size, 0, kCavityStateSize);
  CavityState k1{}, k2{}, k3{}, trial{}, derivative{};
  for (int i = 0; i < d; ++i) {
    k1[i] = h * dydz[i];
    trial[i] = y[i] + 0.5 * k1[i];
  }
  if (int code = rhs(z + 0.5 * h, trial, derivative, run)) return code;
  for (int i = 0; i < d; ++i) {
    k2[i] = h * derivative[i];
    trial[i] = y[i] - k1[i] + 2.0 * k2[i];
  }
  if (int code = rhs(z + h, trial, derivative, run)) return code;
  for (int i = 0; i < d; ++i) {
    k3[i] = h * derivative[i];
    out[i] = y[i] + (k1[i] + 4.0 * k2[i] + k3[i]) / 6.0;
  }
  return kCavityOk;
}

int integrateFixedStep(double zStart, double zEnd, CavityState& y, int size, int steps, CavityRhs rhs,
                       const CavityRun& run) {
  if (steps < 1) return kCavityTooFewSteps;
  const double h = (zEnd - zStart) / steps;
  CavityState state = y, derivative{};
  for (int i = 0; i < steps; ++i) {
    // z from the step number, so rounding does not pile up over many steps.
    const double z = zStart + i * h;
    if (int code = rhs(z, state, derivative, run)) return code;
    if (int code = rk3Step(state, derivative, size, z, h, rhs, run, state)) return code;
  }
  y = state;
  return kCavityOk;
}

int cavityExitEnergy(const CavityRun& run, double energy, int steps, double& exitEnergy) {
  if (run.slot == nullptr || run.slot->count() < 2) return kCavitySplineError;
  if (!(energy > 0.0) || !(run.mass > 0.0)) return kCavityNonPositiveEnergy;
  const FileReference& f = *run.slot;
  CavityState y{f.x.front(), betaGammaOf(energy, run.mass), 0.0, 0.0};
  if (int code = integrateFixedStep(f.x.front(), f.x.back(), y, 2, steps, longitudinalRhs, run)) return code;
  if (!moving(y[1])) return kCavityParticleStopped;
  exitEnergy = kineticEnergyOf(y[1], run.mass);
  return kCavityOk;
}

int cavityMatrix(const CavityRun& run, double energy, int steps, TransferMatrix& m, double& exitEnergy) {
  if (run.slot == nullptr || run.slot->count() < 2) return kCavitySplineError;
  const FileReference& f = *run.slot;
  // A failed ray leaves no credible numbers: the caller gets a drift and no energy change.
  m = driftMatrix(fieldLength(f));
  exitEnergy = energy;
  if (!(energy > 0.0) || !(run.mass > 0.0)) return kCavityNonPositiveEnergy;
  const double z0 = f.x.front(), z1 = f.x.back();
  const double betaGammaIn = betaGammaOf(energy, run.mass);
  auto exitSlope = [](const CavityState& y) { return y[3] / y[1]; };  // x' = p/(beta*gamma)

  CavityState cosine{z0, betaGammaIn, 1.0, 0.0};
  if (int code = integrateFixedStep(z0, z1, cosine, 4, steps, transverseRhs, run)) return code;
  if (!moving(cosine[1])) return kCavityParticleStopped;

  CavityState sine{z0, betaGammaIn, 0.0, kSlopeRay * betaGammaIn};
  if (int code = integrateFixedStep(z0, z1, sine, 4, steps, transverseRhs, run)) return code;
  if (!moving(sine[1])) return kCavityParticleStopped;

  m = identityMatrix();
  m[0][0] = m[2][2] = cosine[2];
  m[1][0] = m[3][2] = exitSlope(cosine);
  m[0][1] = m[2][3] = sine[2] / kSlopeRay;
  m[1][1] = m[3][3] = exitSlope(sine) / kSlopeRay;
  exitEnergy = kineticEnergyOf(sine[1], run.mass);
  return kCavityOk;
}

int calibrateCavity(CavityRun& run, double energy, double gain, int steps) {
  if (run.slot == nullptr || !usableProfile(*run.slot)) return kCavitySplineError;
  if (!(energy > 0.0) || !(run.mass > 0.0)) return kCavityNonPositiveEnergy;
  if (!(gain > 0.0)) return kCavityNegativeAmplitude;
  if (steps < kCoarseStepDivisor) return kCavityTooFewSteps;
  const FileReference& f = *run.slot;
  const double m = run.mass;
  const double lf = fieldLength(f);

  // Start from the offset that puts the crest at the centre of a profile centred on z = 0,
  // corrected for the particle's slowness by the mean of d(beta*gamma)/d(gamma) over the gain.
  const double gammaIn = energy / m + 1.0, gammaOut = (energy + gain) / m + 1.0;
  const double gammaMid = 0.5 * (gammaIn + gammaOut);
  auto betaGamma = [](double g) { return std::sqrt(g * g - 1.0); };
  run.phaseOffset = ((betaGamma(gammaMid) - betaGamma(gammaIn)) / (gammaOut - gammaIn) - 0.5) * 2.0 * kPi *
                    lf / run.waveLength;
  double peak = kMinimumFieldPeak;
  for (double v : f.y) peak = std::max(peak, std::fabs(v));
  run.fieldScale = 2.0 * std::min(energy, gain) / (lf * peak);
  run.phase = 0.0;

  PhaseSearch search{run, energy, run.phaseOffset};
  const int coarseSteps = steps / kCoarseStepDivisor;
  auto finish = [&](int code) {
    run.phaseOffset = search.offset;
    return code;
  };

  if (int code = search.measure(coarseSteps)) return finish(code);
  do {
    if (int code = search.iterate(coarseSteps)) return finish(code);
  } while (std::fabs(search.correction) > kCoarsePhaseTolerance);

  for (int stageSteps : {coarseSteps, steps}) {
    if (int code = search.measure(stageSteps)) return finish(code);
    do {
      if (int code = search.rescale(gain)) return finish(code);
      if (int code = search.measure(stageSteps)) return finish(code);
      if (int code = search.iterate(stageSteps)) return finish(code);
    } while (std::fabs(search.correction) > kFinePhaseTolerance);
    search.trialStep *= kTrialStepRegrowth;
  }

  // Always true once the crest gains anything: the last scale is taken at the full step count.
  if (std::fabs((search.crestEnergy - energy) / gain) > kFinalScaleTolerance) {
    if (int code = search.measure(steps)) return finish(code);
    if (int code = search.rescale(gain)) return finish(code);
  }
  return finish(kCavityOk);
}

int cavityFieldMap(const FileReference& slot, double energy, double mass, const Element& cavity,
                   int stepsPerWavelength, TransferMatrix& m, double& exitEnergy) {
  // W parameters: L in L, A in G, Phase in S, WaveL in Tilt.
  const double length = cavity.L, gain = cavity.G, phaseDegrees = cavity.S, waveLength = cavity.Tilt;
  m = driftMatrix(length);
  exitEnergy = energy;
  if (!(energy > 0.0) || !(mass > 0.0)) return kCavityNonPositiveEnergy;
  if (!(gain >= 0.0)) return kCavityNegativeAmplitude;
  if (gain == 0.0) return kCavityOk;  // switched off: a drift
  if (!usableProfile(slot)) return kCavitySplineError;

  const double stepCount =
      (4.0 * std::sqrt(gain * waveLength / (energy * length)) + 1.0) * stepsPerWavelength;
  if (!(stepCount >= kCoarseStepDivisor)) return kCavityTooFewSteps;
  if (stepCount > kMaxSteps) return kCavityTooManySteps;
  const int steps = static_cast<int>(stepCount);

  CavityRun run;
  run.slot = &slot;
  run.mass = mass;
  run.waveLength = waveLength;
  const int calibration = calibrateCavity(run, energy, gain, steps);
  run.phase = phaseDegrees * kDegToRad;
  const int matrix = cavityMatrix(run, energy, steps, m, exitEnergy);
  if (matrix != kCavityOk) m = driftMatrix(length);
  return calibration != kCavityOk ? calibration : matrix;
}

}  // namespace kelta
