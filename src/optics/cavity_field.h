#pragma once
// Particle motion through a cavity whose axial field comes from a file, integrated step by step.
#include <array>
#include <span>

#include "lattice/element.h"
#include "optics/transfer_matrix.h"

namespace kelta {

// Result codes of the integration; 0 is success.
enum CavityError : int {
  kCavityOk = 0,
  kCavitySplineError = 1,         // "Error of spline approximation"
  kCavityStepUnderflow = 2,       // "Step size underflow"
  kCavityTooManySteps = 3,        // "Too many steps in routine odeint"
  kCavityPhaseNoConvergence = 4,  // "No convergency for cavity phase"
  kCavityNegativeAmplitude = 5,   // A < 0
  kCavityNonPositiveEnergy = 6,   // E <= 0 (or a non-positive mass)
  kCavityTooFewSteps = 7,         // fewer than 8 steps, or no step count at all
  kCavityParticleStopped = 8,     // the particle was stopped (or turned back) by the field
};

// The message of a nonzero code.
const char* cavityErrorText(int code);

// The working record of one cavity computation.
struct CavityRun {
  const FileReference* slot = nullptr;  // the field profile
  double fieldScale = 0;                // k: k*Y is the crest energy gain per length [MeV/cm]
  double mass = 0;                      // rest mass [MeV]
  double waveLength = 0;                // RF wavelength [cm]
  double phase = 0;                     // RF phase relative to the crest [rad]
  double phaseOffset = 0;               // RF phase offset found by the calibration [rad]
};

// State of the integration: (tau = c*t [cm], beta*gamma) or (tau, beta*gamma, x [cm],
// p = beta*gamma*x').
inline constexpr int kCavityStateSize = 4;
using CavityState = std::array<double, kCavityStateSize>;

// A right-hand side: the derivatives by z of the state at z. Returns a CavityError code.
using CavityRhs = int (*)(double z, const CavityState& y, CavityState& dydz, const CavityRun& run);

// The physical-coordinate matrix of a W element through the field of its file reference slot,
// for a particle entering with kinetic energy `energy`; exitEnergy receives the exit kinetic
// energy. Returns a CavityError code. On codes 1, 3, 5, 6 and 7 and on a failed ray the matrix
// is a drift of the element's length and the exit energy is the entry energy.
int cavityFieldMap(const FileReference& slot, double energy, double mass, const Element& cavity,
                   int stepsPerWavelength, TransferMatrix& m, double& exitEnergy);

// Finds fieldScale and phaseOffset of `run` (slot, mass and waveLength set) so that a particle of
// kinetic energy `energy` at phase 0 rides the crest and gains `gain` [MeV]; `steps` is the step
// count of the final integrations. Sets phase to 0. fieldScale and phaseOffset keep their last
// values on failure.
int calibrateCavity(CavityRun& run, double energy, double gain, int steps);

// Two rays through the calibrated field give the transverse blocks (equal in both planes) and
// the exit kinetic energy.
int cavityMatrix(const CavityRun& run, double energy, int steps, TransferMatrix& m, double& exitEnergy);

// Exit kinetic energy of a particle entering with kinetic energy `energy`.
int cavityExitEnergy(const CavityRun& run, double energy, int steps, double& exitEnergy);

// Integrates the first `size` components of y from zStart to zEnd in `steps` equal third-order
// steps; y receives the final state.
int integrateFixedStep(double zStart, double zEnd, CavityState& y, int size, int steps, CavityRhs rhs,
                       const CavityRun& run);

// One step of Kutta's third-order rule from z to z + h; dydz is the derivative at (z, y).
// out may be y.
int rk3Step(const CavityState& y, const CavityState& dydz, int size, double z, double h, CavityRhs rhs,
            const CavityRun& run, CavityState& out);

// (dtau/dz, d(beta*gamma)/dz).
int longitudinalRhs(double z, const CavityState& y, CavityState& dydz, const CavityRun& run);
// (dtau/dz, d(beta*gamma)/dz, dx/dz, dp/dz).
int transverseRhs(double z, const CavityState& y, CavityState& dydz, const CavityRun& run);

// The natural cubic spline through (x, y) with second derivatives y2, and its slope, at z; the
// end cubics continue outside [x.front(), x.back()]. Code 1 on an interval of no positive length
// or when fewer than two points are given.
int splineValue(std::span<const double> x, std::span<const double> y, std::span<const double> y2, double z,
                double& value);
int splineSlope(std::span<const double> x, std::span<const double> y, std::span<const double> y2, double z,
                double& slope);

}  // namespace kelta
