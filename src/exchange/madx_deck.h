#pragma once
// A reader of the MAD-X language: a deck and the files it CALLs become the flat machine of the
// sequence or line it USEs: the beam, and every element in order with its position and its
// attributes evaluated to numbers, drifts filled in between. The result stays in MAD-X's terms
// (metres, radians, GeV, normalised strengths such as K1 [m^-2]); turning it into a lattice
// of this program is a separate step.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/units.h"

namespace kelta {

// MAD-X's constants (CODATA 2018, as MAD-X 5.09 has them); masses in GeV.
inline constexpr double kMadxClight = kSpeedOfLightMetresPerSecond;  // m/s
inline constexpr double kMadxElectronMass = 0.51099895000e-3;
inline constexpr double kMadxProtonMass = 0.93827208816;
inline constexpr double kMadxAtomicMass = 0.93149410242;  // MAD-X's nmass
inline constexpr double kMadxMuonMass = 0.1056583755;
inline constexpr double kMadxElectronRadius = 2.8179403262e-15;  // m

// The element classes of MAD-X (the base keyword an element inherits in the end).
enum class MadxClass : unsigned char {
  Drift,
  Quadrupole,
  Sbend,
  Rbend,
  Sextupole,
  Octupole,
  Multipole,
  Solenoid,
  Hkicker,
  Vkicker,
  Kicker,
  Tkicker,
  Rfcavity,
  Marker,
  Monitor,
  Hmonitor,
  Vmonitor,
  Instrument,
  Placeholder,
  Collimator,
  Ecollimator,
  Rcollimator,
  Elseparator,
  Dipedge,
  Srotation,
  Xrotation,
  Yrotation,
  Translation,
  Matrix,
  Crabcavity,
  Rfmultipole,
  Beambeam,
  Changeref,
  Nllens,
  Twcavity,
  Hacdipole,
  Vacdipole,
};

// "QUADRUPOLE", as MAD-X writes the keyword into its tables.
const char* madxKeyword(MadxClass type);

// The numeric attributes read from element definitions. KNL and KSL are arrays and live apart.
enum class MadxAttribute : unsigned char {
  L,
  Angle,
  K0,
  K1,
  K2,
  K3,
  K1s,
  K2s,
  K3s,
  Tilt,
  E1,
  E2,
  Fint,
  Fintx,
  Hgap,
  H1,
  H2,
  H,  // the curvature of a DIPEDGE
  Ks,
  Ksi,
  Kick,
  Hkick,
  Vkick,
  Volt,
  Lag,
  Freq,
  Harmon,
  Lrad,
  Ex,  // the fields of an ELSEPARATOR [MV/m]
  Ey,
  Dx,  // the shifts of a TRANSLATION [m]
  Dy,
  Ds,
  Kick1,  // the kicks of a MATRIX, KICK1..KICK6
  Kick2,
  Kick3,
  Kick4,
  Kick5,
  Kick6,
  Rm11,  // the transfer matrix of a MATRIX, RM11..RM66 in row order
  Rm66 = Rm11 + 35,
  Count
};

// "K1", as MAD-X writes the attribute.
const char* madxAttributeName(MadxAttribute attribute);
// RMij of a MATRIX, i and j from 1 to 6.
inline MadxAttribute madxMatrixTerm(int i, int j) {
  return static_cast<MadxAttribute>(static_cast<int>(MadxAttribute::Rm11) + 6 * (i - 1) + (j - 1));
}

// MAD-X's value of an attribute an element does not give: 0, and -1 for FINTX ("as FINT") on
// the magnets with fringe fields.
double madxDefault(MadxClass type, MadxAttribute attribute);

struct MadxAttributeValue {
  MadxAttribute attribute;
  double value;
};

struct MadxPlaced {
  std::string name;  // upper case, as MAD-X writes it
  MadxClass type = MadxClass::Marker;
  double entry = 0;  // s at the entry [m]
  // The attributes the deck gives the element or its parents, evaluated, L among them.
  std::vector<MadxAttributeValue> values;
  std::vector<double> knl, ksl;  // a MULTIPOLE's integrated strengths, from order 0
  // An RBEND is written as MAD-X's TWISS table shows it: L is the arc, E1 and E2 are the
  // pole faces measured from the orbit (the angles given plus ANGLE/2). This is its chord.
  double chord = 0;
  // A drift filled in between the placed elements, or a NAME$START / NAME$END marker.
  bool filled = false;

  bool has(MadxAttribute a) const;
  // The value given, else MAD-X's default.
  double value(MadxAttribute a) const;
  double length() const { return value(MadxAttribute::L); }
  double exit() const { return entry + length(); }
  const char* keyword() const { return madxKeyword(type); }
};

struct MadxBeam {
  std::string particle = "POSITRON";  // MAD-X's beam when a deck gives none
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
};

struct MadxMachine {
  std::string name;   // the sequence or line, upper case
  double length = 0;  // [m]
  bool rbarc = true;  // OPTION, RBARC as the deck leaves it: an RBEND's L was its chord
  MadxBeam beam;
  std::vector<MadxPlaced> elements;
  // One line per statement that was read over ("deck.madx, line 40: TWISS skipped").
  std::vector<std::string> skipped;
  // What the user should know: undefined variables taken as 0, attributes not read, ...
  std::vector<std::string> warnings;
};

struct MadxReadOptions {
  std::string sequence;  // the sequence or line to expand; empty: the one the deck USEs last
  size_t maxElements = 1000000;
  // Reads a file the deck CALLs; false when it cannot. Unset: from the disk.
  std::function<bool(const std::string& path, std::string& text)> readFile;
};

struct MadxReadResult {
  bool ok = false;
  std::string error;  // "file, line N: what is wrong"
  MadxMachine machine;
};

MadxReadResult readMadxDeck(const std::string& path, const MadxReadOptions& options = {});
// The deck's text; path names it in messages, and CALLs are read relative to its folder.
MadxReadResult readMadxText(std::string_view text, const std::string& path,
                            const MadxReadOptions& options = {});

}  // namespace kelta
