#pragma once
// Linear maps of single elements and the thin nonlinear kicks of the particle pass.
#include "common/settings.h"
#include "common/ui.h"
#include "lattice/element.h"
#include "optics/transfer_matrix.h"

namespace kelta {

// Which fringes of a solenoid with a positive aperture are included.
enum FringeSides : int { kNoFringe = 0, kEntranceFringe = 1, kExitFringe = 2, kBothFringes = 3 };

// What elementMatrix needs besides the element: the lattice's user matrices (X) and field
// files (W), the cavity-integration settings, and where W messages go. Any pointer may be null
// for callers that pass no X or W elements.
struct OpticsContext {
  const Lattice* lattice = nullptr;
  const ControlParameters* control = nullptr;
  Ui* ui = nullptr;
};

// The element's matrix for a particle of kinetic energy `energy` [MeV] and mass [MeV]. energy
// becomes the exit energy, pitchDegrees the exit pitch angle (bends); returns the exit roll in
// degrees (bends with a tilt or pitch), else 0.
double elementMatrix(const OpticsContext& context, double& energy, double mass, double& pitchDegrees,
                     const Element& element, TransferMatrix& m, double entryRollDegrees = 0.0,
                     int fringeSides = kBothFringes);

// The 2x2 map of a uniform channel of strength K [1/cm^2] over a length L [cm]:
// [[Co, Si/k], [-k Si, Co]] focusing, [[Co, Si/k], [k Si, Co]] (hyperbolic) defocusing, a drift
// when K is exactly 0. co, si and k stay available for the dispersion terms of bends.
struct FocusingBlock {
  double co = 1.0;  // cos kL or cosh kL
  double si = 0.0;  // sin kL or sinh kL
  double k = 0.0;   // sqrt(|K|); 0 for the drift
  double m00 = 1.0, m01 = 0.0, m10 = 0.0, m11 = 1.0;
};
FocusingBlock focusingBlock(double K, double L);

// Exit roll alpha [deg]; pitch replaced; when m is given, M <- R(-alpha) M R(tau).
double bendFrameRotation(double tiltDegrees, double bendAngle, double& pitchDegrees, TransferMatrix* m);

// a = k/2 [1/cm], aperture R [cm], side 1 entrance or 2 exit.
TransferMatrix solenoidFringeMatrix(double a, double aperture, int side);

void sextupoleKick(ParticleVector& v, const Element& sextupole, double rigidity);
void multipoleKick(ParticleVector& v, const Element& multipole, double rigidity);
void solenoidFringeKick(ParticleVector& v, double a, double aperture, int side);

// The kick (thetaX, thetaY) [rad] of a corrector K of length L [cm], acting at its middle.
void correctorKick(ParticleVector& v, double thetaX, double thetaY, double length);
// A roll error of a bend of length L turns the part eps [rad] of its bend out of the plane of
// its tilt (cos and sin of the tilt); the kick acts at the middle of the length.
void rollErrorKick(ParticleVector& v, double eps, double cosTilt, double sinTilt, double length);
// A normalised map made physical after an energy change: x, x', y, y' shrink by sqrt(p/p_out).
void adiabaticDamping(ParticleVector& v, double momentumIn, double momentumOut);
// The curvature [1/cm] of the reference orbit in an R element: its magnetic field B [kG] and
// its electric field E [kV/cm] in slot S, for a particle of momentum p [MeV/c], velocity beta
// and rigidity [kG cm].
double combinedBendCurvature(const Element& bend, double momentum, double beta, double rigidity);

}  // namespace kelta
