#pragma once
// Integrals along one period: natural chromaticities, synchrotron-radiation loss and its
// fluctuation, the damping partition, quantum excitation, and the equilibrium of a storage ring.
#include <string>
#include <vector>

#include "lattice/element.h"
#include "optics/element_maps.h"
#include "optics/transfer_matrix.h"
#include "optics/twiss.h"

namespace kelta {

struct RadiationIntegrals {
  TwissState start;  // phases 0
  TwissState end;    // phases accumulated over the period, in turns
  TransferMatrix periodMatrix = identityMatrix();
  int positions = 0;  // beam-line positions walked
  int periods = 1;
  double totalLength = 0;  // S [cm]
  double momentumCompaction = 0;
  double chromaticityX = 0, chromaticityY = 0;
  double initialEnergy = 0, finalEnergy = 0;  // kinetic [MeV]
  double energyLoss = 0;                      // U [keV]
  double fluctuation = 0;                     // F [keV^2]
  double i2 = 0, i4x = 0, i4y = 0;            // in field units: sum B^2 ds, sum D B (2G + B^2/Brho) ds
  double growthX = 0, growthY = 0;            // normalised emittance growth Gx, Gy [cm]
  double emittanceIncreaseX = 0, emittanceIncreaseY = 0;  // Gx, Gy over beta*gamma [cm]
  double jx = 1, jy = 1, jz = 2;                          // damping partition
  // Storage-ring equilibrium; -1 where a partition number leaves the plane undamped.
  double equilibriumEmittanceX = 0, equilibriumEmittanceY = 0;  // [cm]
  double momentumSpread = 0;
};

// Walks the beam line from `start` (its phases are taken as 0) in pieces of at most stepCm and
// integrates. context.lattice may be null; the lattice's user matrices are then not found.
RadiationIntegrals computeRadiationIntegrals(const Lattice& lattice, const TwissState& start, double stepCm,
                                             const OpticsContext& context);

// The printed report, one string per line, without line ends.
std::vector<std::string> radiationIntegralLines(const RadiationIntegrals& r);

}  // namespace kelta
