#pragma once
// One particle through one element (nonlinear where the element is), and the rebuilding of a
// lattice around an excited orbit so that the orbit becomes the new reference orbit.
//
// Particle vector (x, x', y, y', l, delta): offsets [cm] and angles [rad] to the reference
// orbit, l [cm] the distance by which the particle is ahead of the reference particle, delta
// the momentum deviation relative to the reference momentum at the element entrance.
#include "common/settings.h"
#include "common/ui.h"
#include "lattice/element.h"
#include "optics/element_maps.h"
#include "optics/transfer_matrix.h"

namespace kelta {

// What passElement needs of an element besides its parameters, computed once per element and
// reference energy so that the per-particle work has no trigonometry of fixed angles.
struct PassRecord {
  double mass = 0.0;      // [MeV]
  double p = 0.0;         // reference momentum [MeV/c]
  double v = 0.0;         // reference velocity [cm/s]
  double rigidity = 0.0;  // reference B*rho [kG cm]
  double h = 0.0;         // curvature B/B*rho (B, D, G) [1/cm]
  double rho = 0.0;       // radius 1/h, signed (B, D, G with B != 0) [cm]
  // Entry rotation by the element's Tilt (B, D, G, and the tilted types Q, M, H, T, U).
  double cosTilt = 1.0, sinTilt = 0.0;
  // Exit rotation: the exit roll of a bend, the tilt of an edge.
  double cosExit = 1.0, sinExit = 0.0;
  double theta = 0.0;  // bend angle L*h (B, D); edge angle [rad] (G)
  double cosTheta = 1.0, sinTheta = 0.0, tanTheta = 0.0;
  double correctorX = 0.0, correctorY = 0.0;  // K: L*B*cos(Tilt), L*B*sin(Tilt) [kG cm]
  double sign = 1.0;                          // +1 when B >= 0, -1 when B < 0 (B, D, G)
  bool entranceEdge = false;                  // G: first position, or not after a B or D
  double neighbourGradient = 0.0;             // G: gradient of the dipole the edge belongs to
  // The element's linear matrix at the reference energy, for B and D with B != 0 and for G with
  // B != 0; passed when the exact treatment does not apply (a gradient in the body).
  TransferMatrix matrix = identityMatrix();
};

// Loss codes of a LossRecord.
enum LossCode : int {
  kLostFar = 1,      // |x| or |y| beyond 1000 cm or a coordinate not a number, or energy below zero
  kLostStopped = 2,  // aperture, momentum below zero, or no crossing of a bend's exit face
};

// Written by passElement only when the particle is lost (the record is not reset otherwise, so
// a caller can carry one record over many elements).
struct LossRecord {
  int code = 0;
  int position = 0;  // 1-based position in the beam line
  int number = 0;    // the caller's number: the turn in tracking, 0 elsewhere
};

// Results of passElement.
enum PassResult : int {
  kPassed = 0,
  kNegativeMomentum = 1,  // momentum below zero at the entrance; nothing else changed
  kParticleLost = 2,      // stopped by an aperture, or |x| or |y| above 1000 cm at the exit
};

// Fills the record for `element` at `position` (0-based index into the beam line) entered at
// kinetic energy referenceEnergy [MeV] with pitch angle pitchDegrees. Edges look at their
// neighbours in context.lattice->positions; without a lattice an edge is an entrance edge of a
// dipole without gradient. The caller's pitch angle and energy are not changed.
void preparePassRecord(const OpticsContext& context, const Element& element, double referenceEnergy,
                       double mass, double pitchDegrees, int position, PassRecord& record);

// Passes the particle v through the element. referenceEnergy is advanced by the elements that
// change it (A, W, E, X). Types E, X, L, R (and letters without an own map) use elementMatrix,
// for which context supplies the user matrices. Returns a PassResult; the LossRecord may also
// be marked (code 2 when a bend face is not reached, code 1 when a cavity drives an energy
// below zero) while the result comes from the final bound test. Allocates nothing.
int passElement(const OpticsContext& context, const Element& element, double& referenceEnergy, int position,
                int lossNumber, const PassRecord& record, ParticleVector& v, LossRecord& loss);

// The cells an A or W element is passed in: A its Ncell; W, whose N is its file reference, as
// many (at least one).
inline int cavityCellCount(const Element& cavity) { return cavity.N > 1 ? static_cast<int>(cavity.N) : 1; }

// Rebuilds the lattice around the orbit that starts with `orbit` (its delta is the momentum
// deviation of the orbit): the new element table and beam line replace the old ones and the
// header energy becomes that of the orbit's momentum. Messages go to `ui`; `control` serves the
// cavity integration of W elements. Returns 0 on success, 1 after a message with the lattice
// unchanged.
int Analyse2(Lattice& lattice, const ParticleVector& orbit, Ui& ui, const ControlParameters& control);

}  // namespace kelta
