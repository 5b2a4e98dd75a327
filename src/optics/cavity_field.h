#pragma once
// Particle motion through a cavity whose axial field comes from a file, integrated step by step.
#include "lattice/element.h"
#include "optics/transfer_matrix.h"

namespace kelta {

// Result codes of the integration; 0 is success.
enum CavityError : int {
  kCavityOk = 0,
  kCavitySplineError = 1,        // "Error of spline approximation"
  kCavityStepUnderflow = 2,      // "Step size underflow"
  kCavityTooManySteps = 3,       // "Too many steps in routine odeint"
  kCavityPhaseNoConvergence = 4, // "No convergency for cavity phase"
};

// The message of a nonzero code.
const char* cavityErrorText(int code);

// The physical-coordinate matrix of a W element through the field of its file reference slot,
// for a particle entering with kinetic energy `energy`; exitEnergy receives the exit kinetic
// energy. Returns a CavityError code.
int cavityFieldMap(const FileReference& slot, double energy, double mass, const Element& cavity,
                   int stepsPerWavelength, TransferMatrix& m, double& exitEnergy);

}  // namespace kelta
