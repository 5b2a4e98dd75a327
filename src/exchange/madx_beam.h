#pragma once
// The beam and the start values of a MAD-X machine, shared by the readers of MAD-X files (the
// language reader, the TWISS table import) and the conversion into a lattice file.
#include <string>

#include "common/units.h"

namespace kelta {

// MAD-X's constants (CODATA 2018, as MAD-X 5.09 has them); masses in GeV.
inline constexpr double kMadxClight = kSpeedOfLightMetresPerSecond;  // m/s
inline constexpr double kMadxElectronMass = 0.51099895000e-3;
inline constexpr double kMadxProtonMass = 0.93827208816;
inline constexpr double kMadxAtomicMass = 0.93149410242;  // MAD-X's nmass
inline constexpr double kMadxMuonMass = 0.1056583755;
inline constexpr double kMadxElectronRadius = 2.8179403262e-15;  // m

struct MadxBeam {
  std::string particle = "POSITRON";  // as MAD-X names it; MAD-X's beam when a deck gives none
  double mass = kMadxElectronMass;    // [GeV]
  double charge = 1;                  // [e]
  double energy = 1;                  // total [GeV]
  double pc = 0;                      // [GeV]
  double gamma = 0;
  double beta = 0;
  double brho = 0;        // [T m]
  double ex = 1, ey = 1;  // emittances [m]
  double sige = 1e-3;     // relative energy spread
  double sigt = 1;        // bunch length [m]
  double npart = 1;
  double length = 0;  // of the sequence [m], for a cavity given by HARMON; 0 when not known
};

// Lattice functions at the start of the beam line, as MAD-X gives them: metres, dispersion per
// PT (that is per dE/(p0 c), not per dP/P).
struct MadxStart {
  double betx = 1, alfx = 0, bety = 1, alfy = 0;
  double dx = 0, dpx = 0, dy = 0, dpy = 0;
  double s = 0;  // [m]
};

}  // namespace kelta
