#pragma once
// Pieces shared by the three imports: the header of a converted lattice file and the element
// line of a scratch element.
#include <string>
#include <string_view>

#include "lattice/element.h"

namespace kelta {

enum class ImportStyle { Mad, Dimad, Resolve };

// Emittances and momentum spread given to every converted lattice.
inline constexpr double kImportEmittance = 2e-07;
inline constexpr double kImportMomentumSpread = 2e-05;

// The header lines from the energy line to "begin lattice ..." with their line ends.
std::string importHeaderText(const LatticeHeader& h, ImportStyle style);

// The element with the given name (cut to an element name) and nothing set.
Element scratchElement(std::string_view name);

// An edge of a bend: field, edge angle [deg], effective length [cm], the angle negated when
// the field is negative.
Element edgeElement(std::string_view name, double field, double angleDeg, double effLenCm, double tiltDeg);

// (1 + sin^2 a) * gap / cos^3 a: the effective length of a fringe field of a given gap.
double fringeEffectiveLength(double angleRad, double gapCm);

}  // namespace kelta

namespace kelta {

// The integer part of a count read from a foreign file, 0 when it is not a finite number and
// held inside the range of an int.
int truncatedCount(double value);

}  // namespace kelta
