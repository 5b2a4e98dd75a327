#pragma once
// The linear transverse field of a continuous beam's own charge, added to the focusing of each
// piece of the beam line. The beam is the rms envelope of the two coupled modes: sizes sigma_x,
// sigma_y and their correlation. Units: cm, kG, MeV, A.
#include "coupled/twiss4d.h"
#include "lattice/element.h"
#include "optics/element_maps.h"
#include "optics/transfer_matrix.h"

namespace kelta {

// Below this current [A] the beam has no field worth adding.
inline constexpr double kNoCurrent = 1e-12;

// sigma_x, sigma_y [cm] and z, the correlation as the field formula takes it: in the frame of
// the piece maps the field of a beam whose correlation <xy>/sqrt(<x^2><y^2>) is r is the one
// with z = -r.
struct BeamEnvelope {
  double sigmaX = 0, sigmaY = 0;
  double z = 0;

  double correlation() const { return -z; }
};

// A linear force in units of a magnetic gradient [kG/cm]; the equations of motion are
// x'' = -(Kxx x - Kxy y)/Brho, y'' = -(Kyy y - Kxy x)/Brho.
struct GradientTensor {
  double kxx = 0, kyy = 0, kxy = 0;
};

// The defocusing field of a beam of current I [A] and velocity beta. A beam without extent in
// a direction, or one whose correlation is complete, has no finite field: none is given.
GradientTensor spaceChargeTensor(double current, double beta, const BeamEnvelope& envelope);

// The principal frame of a tensor: turned by thetaDeg, where it is diag(k1, k2), k1 >= k2.
struct PrincipalAxes {
  double thetaDeg = 0;
  double k1 = 0, k2 = 0;  // kG/cm
};
PrincipalAxes principalAxes(const GradientTensor& t);

// The transverse map over L [cm] of x'' = h y' - k1 x, y'' = -h x' - k2 y (the body of a
// solenoid of h = B/Brho with the extra focusing k1, k2 [1/cm^2] along the axes), from the roots
// of lambda^4 + (h^2 + k1 + k2) lambda^2 + k1 k2 = 0; valid for equal and complex roots too.
// Rows and columns 4 and 5 are those of the identity.
TransferMatrix solenoidBodyMatrix(double h, double k1, double k2, double length);

// The beam at a piece's entrance, for its field.
struct SpaceChargeBeam {
  double current = 0;  // A
  BeamEnvelope envelope;
};

// The map of a piece with the beam's own field added to the element's focusing; arguments and
// result as for elementMatrix. Cavities, edges, apertures, thin multipoles, scattering and user
// matrices (A, G, H, M, T, U, W, X) keep their own maps.
double sliceMatrixWithSpaceCharge(const OpticsContext& context, double& energy, double mass,
                                  double& pitchDegrees, const Element& piece, TransferMatrix& m,
                                  double entryRollDegrees, int fringeSides, const SpaceChargeBeam& beam);

// The envelope of the two modes of state at the kinetic energy E [MeV]: the emittances and the
// momentum spread of the header shrink with the momentum from the header's energy on.
BeamEnvelope updateEnvelope(const TwissState4D& state, const LatticeHeader& header, double energy);

}  // namespace kelta
