#pragma once
// Per-family element maps behind elementMatrix. Each takes the element, the kinematics at its
// entrance and the identity matrix to fill.
#include "optics/element_maps.h"

namespace kelta::detail {

// The particle at an element's entrance: kinetic energy, mass, total energy W [MeV], momentum p
// [MeV/c], velocity beta and rigidity [kG cm].
struct Kinematics {
  double energy = 0.0;
  double mass = 0.0;
  double total = 0.0;
  double momentum = 0.0;
  double beta = 0.0;
  double rigidity = 0.0;
};
Kinematics kinematicsOf(double energy, double mass);

// Writes a block into the horizontal (plane 0) or vertical (plane 1) rows and columns.
void placeBlock(TransferMatrix& m, int plane, const FocusingBlock& block);
void placeDrift(TransferMatrix& m, double length);

// x - sin x and sinh x - x without the cancellation of the direct forms at small x.
double xMinusSin(double x);
double sinhMinusX(double x);

// The dispersion and path-length terms of a horizontal bend body: hDispersion generates the
// dispersion, hDispersion*hPath multiplies the path term M[4][5].
void placeBendTerms(TransferMatrix& m, double Kx, double length, const FocusingBlock& block,
                    double hDispersion, double hPath);

// magnets.cpp
void quadrupoleMatrix(const Element& e, const Kinematics& k, TransferMatrix& m);
void electrostaticQuadrupoleMatrix(const Element& e, const Kinematics& k, TransferMatrix& m);
void lithiumLensMatrix(const Element& e, const Kinematics& k, TransferMatrix& m);
void solenoidMatrix(const Element& e, const Kinematics& k, int fringeSides, TransferMatrix& m);
double sectorDipoleMatrix(const Element& e, const Kinematics& k, double& pitchDegrees,
                          double entryRollDegrees, TransferMatrix& m);
void edgeMatrix(const Element& e, const Kinematics& k, TransferMatrix& m);
void combinedBendMatrix(const Element& e, const Kinematics& k, TransferMatrix& m);
void thinMultipoleMatrix(const Element& e, const Kinematics& k, double& pitchDegrees, TransferMatrix& m);

// cavities.cpp; each replaces energy by the exit energy.
void electrostaticSectionMatrix(const Element& e, double& energy, double mass, TransferMatrix& m);
void standingWaveCavityMatrix(const Element& e, double& energy, double mass, TransferMatrix& m);
void fieldFileCavityMatrix(const OpticsContext& context, const Element& e, double& energy, double mass,
                           TransferMatrix& m);

}  // namespace kelta::detail
