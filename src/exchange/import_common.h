#pragma once
// Pieces shared by the three imports: the header of a converted lattice file and the element
// line of a scratch element.
#include <span>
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

// Where a value of a foreign file stands, for the message that refuses it.
struct FieldPlace {
  std::string_view file;
  int line = 0;       // counted from 1
  std::string field;  // a keyword, or the field's number in the line
};

// A value text that must be one finite number, blanks around it allowed.
struct ValueRead {
  double value = 0;
  std::string refusal;  // why the value was refused; empty when it was read
};
ValueRead readForeignValue(std::string_view text, const FieldPlace& place);

// Reads up to values.size() numbers, the missing ones 0. Numbers are separated by blanks or tabs,
// or by nothing before a sign, as Fortran writes fixed-width fields (E16.9): a negative number
// follows the one before without a blank, and a three-digit exponent loses its E
// ("1.000000000-100"). Fields are counted from firstField. Returns the refusal of the first value
// that is not a finite number, or empty.
std::string readForeignNumbers(std::string_view text, std::span<double> values, std::string_view file,
                               int line, int firstField = 1);

// Empty when the converted text is a lattice that analyses; otherwise the analysis's message.
// The analysed lattice goes to `analysed` when one is given.
std::string convertedLatticeFault(const std::string& text, Lattice* analysed = nullptr);

}  // namespace kelta
