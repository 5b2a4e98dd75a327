#pragma once
// File|Import|from MAD: a MAD twiss output file becomes a lattice file.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "exchange/conversion.h"

namespace kelta {

inline constexpr double kMadProtonMass = 938.2796;
inline constexpr double kMadElectronMass = 0.5110034;

// What the "Import from MAD" dialog gives: total energy and particle mass [MeV].
struct MadBeam {
  double totalEnergy = 0;
  double mass = 0;
};

// Asked once the INITIAL record is found, with the default total energy as the dialog shows
// it; none when the user cancelled.
using MadBeamQuestion = std::function<std::optional<MadBeam>(const std::string& defaultTotalEnergy)>;

struct ImportPaths {
  std::string input;
  std::string output;
};

// The mass field of the dialog: a number, "$Mp" or "$Me"; none for any other "$" text.
std::optional<double> madParticleMass(std::string_view text);

// Why the beam cannot be used (a mass that is not positive, a total energy not above the mass);
// empty when it can.
std::string madBeamFault(const MadBeam& beam);

// Converts the text of a twiss file. A cancelled question gives a result that is not ok and
// has no output.
ConversionResult importMad(std::string_view text, const ImportPaths& paths, const MadBeamQuestion& askBeam,
                           bool* cancelled = nullptr);

}  // namespace kelta
