#pragma once
// The one linear step of an element near the reference orbit: the element's matrix with what the
// matrix leaves to its kind (offsets, the corrector kick and its chromatic part, the energy
// change of accelerating elements as the particle pass has it, the velocity term of the path).
// The trajectory, its walk inside elements, the linear closure and fast tracking all use it.
#include "lattice/element.h"
#include "optics/transfer_matrix.h"

namespace kelta {

// What the step does besides the matrix, decided once per element.
enum class LinearForm : unsigned char {
  Matrix,        // m v
  PlanarMatrix,  // m v with x and y apart and delta kept: half the products
  Offset,        // Q: m about the element's offset axis
  RolledBend,    // B, D with a roll error: m v and the kick of the rolled part of the bend
  Corrector,     // K: the kick at the middle, L B cos(Tilt) / (B rho (1 + delta))
  Longitudinal,  // Z: a drift and the momentum step of DE
  Sextupole,     // S: its thin kicks at the particle, or the drift of its matrix
  Multipole,     // M of order other than 0: its thin kick at the particle, or its matrix
  EnergyChange,  // E, X: m v, the adiabatic damping and the momentum deviation of a fixed gain
  Cavity,        // A, W: the same with the cells' dependence of the gain on the arrival time
};

// The per-element constants of the step.
struct LinearStep {
  const Element* element = nullptr;
  LinearForm form = LinearForm::Matrix;
  TransferMatrix m = identityMatrix();
  double rigidity = 0;          // B rho at the entrance [kG cm]
  double pathPerDelta = 0;      // L / gamma^2: the velocity term of the path [cm]
  double damping = 1;           // sqrt(p_in / p_out)
  double deltaFactor = 1;       // (p beta)_in / (p beta)_out: delta after a gain the same for all
  double kickX = 0, kickY = 0;  // K: the reference kick [rad]; Z: the momentum step in kickX
  double rollKick = 0, cosTilt = 1, sinTilt = 0;  // B, D: the rolled part of the bend [rad]
  // A, W: (l, delta_in) -> (l_out, delta_out * deltaFactor-free) over all cells, row-major.
  double ll = 1, ld = 0, dl = 0, dd = 1;
};

// Prepares the step of `element` (or one piece of it) whose elementMatrix at the entrance energy
// energyIn [MeV] is m and whose exit energy is energyOut.
LinearStep prepareLinearStep(const Element& element, const TransferMatrix& m, double energyIn,
                             double energyOut, double mass);

// How thin nonlinear elements are passed: strictly linearly (the linear closure), or with the
// thin kicks of sextupoles and multipoles at the particle (the trajectory walk, fast tracking),
// which agree with the linear step to first order. chromaticSextupole scales the sextupole kick
// by 1/(1 + delta).
struct LinearStepOptions {
  bool thinKicks = false;
  bool chromaticSextupole = false;
};

void applyLinearStep(const LinearStep& step, ParticleVector& v, const LinearStepOptions& options = {});

// A coordinate that is not a finite number cannot be followed: every path counts the particle as
// lost.
bool hasNonFinite(const ParticleVector& v);

}  // namespace kelta
