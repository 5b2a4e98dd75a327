#pragma once
// The arithmetic of the Edit menu's commands on the element table: a new beam energy (Scale
// Energy) and strengths from measured field integrals (Read Field Integral). The commands
// write the changed elements back into the lattice text.
#include <string>
#include <string_view>

#include "lattice/element.h"

namespace kelta {

// Rescales every magnet and cavity slot to the kinetic energy newEnergy [MeV] by the kinds
// table's rule and sets the header's energy and rigidity. False, with nothing changed, unless
// the old and the new energy are positive and finite: the factors would not be numbers.
bool scaleLatticeEnergy(Lattice& lattice, double newEnergy);

// A line of a field-integral file as "%15s %d %le" reads it: a name of at most 15 characters,
// an integer and a real. False when any of the three is missing.
bool readFieldIntegralLine(std::string_view line, std::string& name, double& value);

// Sets the element's parameter from the field integral v (G*cm, MV for cavities) and gives the
// report line; false for types that have no field integral, and for elements without length,
// whose field would be infinite.
bool applyFieldIntegral(Element& element, double v, std::string& report);

}  // namespace kelta
