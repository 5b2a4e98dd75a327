/*
 * Writes the lattice as a text table with the optical functions and the element data of a position
 * on one line, between a START and an END line. columnFileText first settles the printed names,
 * then tracks through the whole beam line, joining functionsPart and typePart for the positions
 * that pass the filter. typePart finds the element's kind in a table whose entries name the
 * function that fills its values. Lengths are converted from centimetres to metres on output.
 */
#include "exchange/column_file.h"

#include <array>
#include <cmath>
#include <string_view>
#include <unordered_map>

#include "common/format.h"
#include "common/text_functions.h"
#include "common/units.h"
#include "exchange/conversion.h"
#include "lattice/element_kinds.h"

namespace kelta {

namespace {

constexpr double kDegreeInRadians = 0.017453292519943295;

// Ends with a space and no line break, because typePart or markPart completes the line. Alphas,
// tunes and dispersion slopes need no length conversion.
std::string functionsPart(int number, std::string_view name, double s, const TwissState& t) {
  return format("%d %s %le %le %le %le %le %le %le %le %le %le %le ", number, std::string(name).c_str(),
                s * kMetresPerCentimetre, t.betaX * kMetresPerCentimetre, t.alfaX, t.nuX,
                t.dispX * kMetresPerCentimetre, t.dispPrX, t.betaY * kMetresPerCentimetre, t.alfaY, t.nuY,
                t.dispY * kMetresPerCentimetre, t.dispPrY);
}

// Has the same columns as typePart, with zeros for the length and the six element values.
std::string markPart(double energy) {
  return format("%s %le %le %le %le %le %le %le %le\n", "MARK", 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, energy);
}

// An edge's angle [rad] at the position before (-1) or after (+1) a dipole, 0 when there is none.
double edgeAngle(const Lattice& lattice, size_t position, int side) {
  // The position is unsigned, so subtracting 1 from 0 would wrap around; the first position has
  // nothing before it.
  if (side < 0 && position == 0) return 0.0;
  const size_t p = side < 0 ? position - 1 : position + 1;
  if (p >= lattice.positions.size()) return 0.0;
  const Element& e = lattice.elementAt(p);
  return isBendEdge(e.type()) ? e.G * kDegreeInRadians : 0.0;
}

// The values of a type line after its length.
struct ColumnValues {
  double ang = 0, k1 = 0, k2 = 0, tilt = 0, e1 = 0, e2 = 0;
};
using ColumnValuesOf = void (*)(const Lattice&, size_t position, double br, ColumnValues&);

// The angle is length times field over the rigidity br. Edge angles are taken from the
// neighbouring positions, because edges get no line of their own.
void bendValues(const Lattice& lattice, size_t position, double br, ColumnValues& v) {
  const Element& e = lattice.elementAt(position);
  v.ang = e.L * e.B / br;
  v.k1 = normalisedStrength(e.G, 2, br);
  v.tilt = e.Tilt * kDegreeInRadians;
  v.e1 = edgeAngle(lattice, position, -1);
  v.e2 = edgeAngle(lattice, position, +1);
}
void quadValues(const Lattice& lattice, size_t position, double br, ColumnValues& v) {
  const Element& e = lattice.elementAt(position);
  v.k1 = normalisedStrength(e.G, 2, br);
  v.tilt = e.Tilt * kDegreeInRadians;
}
void sextValues(const Lattice& lattice, size_t position, double br, ColumnValues& v) {
  v.k2 = normalisedStrength(lattice.elementAt(position).S, 3, br);
}
// The tilt is the only value filled in; the other columns stay 0.
void kickValues(const Lattice& lattice, size_t position, double, ColumnValues& v) {
  v.tilt = lattice.elementAt(position).Tilt * kDegreeInRadians;
}
// Gives markers an entry to call, so typePart needs no null test.
void noValues(const Lattice&, size_t, double, ColumnValues&) {}

// What the column file calls each kind; a name written in lower case may be another type.
// Kinds not listed are drifts.
struct ColumnKind {
  char letter;
  const char* type;
  const char* lowerCaseType;
  ColumnValuesOf values;
};
constexpr std::array<ColumnKind, 6> kColumnKinds{{
    {'B', "SBEND", "SBEND", bendValues},
    {'D', "SBEND", "SBEND", bendValues},
    {'Q', "QUAD", "QUAD", quadValues},
    {'S', "SEXT", "SEXT", sextValues},
    {'K', "KICK", "KICK", kickValues},
    {'I', "MARK", "MONT", noValues},
}};

// Expects the energy after the element, which is what columnFileText passes.
std::string typePart(const Lattice& lattice, size_t position, double energy) {
  const Element& e = lattice.elementAt(position);
  // The root is the momentum times c from the kinetic energy: with a mass of 938.27 MeV and 100
  // MeV it is about 444.6 MeV.
  const double br = kColumnRigidityPerMeV * std::sqrt(energy * energy + 2 * lattice.header.Mass * energy);
  const double L = e.L * kMetresPerCentimetre;
  const char* type = "DRIFT";
  ColumnValues v;
  for (const ColumnKind& kind : kColumnKinds) {
    if (kind.letter != e.type()) continue;
    type = e.name[0] == kind.letter ? kind.type : kind.lowerCaseType;
    kind.values(lattice, position, br, v);
  }
  return format("%s %le %le %le %le %le %le %le %le\n", type, L, v.ang, v.k1, v.k2, v.tilt, v.e1, v.e2,
                energy);
}

// The letter is dropped only when the option asks for it and the second character of the element
// name is not a digit. QF1 becomes F1, while Q12 stays whole, as it would otherwise start with a
// digit.
std::string_view printedLabel(const Lattice& lattice, size_t position, bool omitFirstLetter) {
  const std::string_view label = lattice.positions[position].label;
  const std::string_view name = lattice.elementAt(position).nameView();
  if (!omitFirstLetter || name.size() < 2 || (name[1] >= '0' && name[1] <= '9') || label.empty())
    return label;
  return label.substr(1);
}

// Edges are left out since their angles appear in the dipole's line. The filter sees the label up
// to its first space, or the whole label when it has none.
bool printed(const Lattice& lattice, size_t position, const ColumnFileOptions& o) {
  if (isBendEdge(lattice.elementAt(position).type())) return false;
  const std::string& label = lattice.positions[position].label;
  return matchNameFilter(std::string_view(label).substr(0, label.find(' ')), o.filter, o.matchCase);
}

// The name each printed label is written under.
std::unordered_map<std::string, std::string> printedNames(const Lattice& lattice, const ColumnFileOptions& o,
                                                          std::vector<std::string>& notes) {
  std::unordered_map<std::string, std::string> names;
  std::vector<HiddenName> hidden;
  for (size_t i = 0; i < lattice.positions.size(); ++i) {
    const std::string& label = lattice.positions[i].label;
    // emplace fails for a label seen before, so repeated elements enter the list once and share
    // one written name.
    if (!printed(lattice, i, o) || !names.emplace(label, std::string()).second) continue;
    hidden.push_back({label, std::string(printedLabel(lattice, i, o.omitFirstLetter))});
  }
  // Dropping the letter can make labels meet, QF and SF both giving F, so the shortened names go
  // through here first. The result must keep the order of hidden, as the two are matched by index.
  const std::vector<std::string> distinct = distinctHiddenNames(hidden, notes);
  for (size_t k = 0; k < hidden.size(); ++k) names[hidden[k].full] = distinct[k];
  return names;
}

}  // namespace

// Elements that are not printed are still tracked, so the functions, s and the energy on later
// lines include them. renamed may be null; otherwise its old contents are replaced.
std::string columnFileText(const OpticsContext& context, const Lattice& lattice, const TwissState& start,
                           const ColumnFileOptions& o, std::vector<std::string>* renamed) {
  std::vector<std::string> notes;
  const std::unordered_map<std::string, std::string> names = printedNames(lattice, o, notes);
  if (renamed) *renamed = std::move(notes);
  std::string out;
  out.reserve(256 * (lattice.positions.size() + 3));
  // An extra text of one character counts as none.
  if (o.extra.size() > 1) out += format("#%s\n", o.extra.c_str());
  // This and the next append form a single heading line; the line break is in the second.
  out += format("%s ", "#N name  s[m]  btx[m]  alx  Qx  Dx[m]  Dxp  bty[m]  aly  Qy  Dy[m]  Dyp ");
  out +=
      format("%s ", "type  L[m]  ang[rad]  k1[m^-2]  k2[m^-3]  tilt[rad]  e1[rad]  e2[rad]  Energy[MeV]\n");

  const LatticeHeader& h = lattice.header;
  TwissState twiss = start;
  EigenState eigen = eigenFromTwiss(twiss);
  // START has number 0 and END the number of positions plus 1, so a line's number is its place in
  // the beam line, not a count of printed lines.
  out += functionsPart(0, "START", 0, twiss) + markPart(h.Energy);
  double energy = h.Energy, pitch = h.tetaY, s = 0;
  TransferMatrix m;
  for (size_t i = 0; i < lattice.positions.size(); ++i) {
    const Element& e = lattice.elementAt(i);
    // Energy and pitch carry over from one element to the next, so this has to run for each
    // position in order and before typePart uses the energy.
    elementMatrix(context, energy, h.Mass, pitch, e, m);
    propagate(m, twiss, eigen);
    s += e.L;
    if (!printed(lattice, i, o)) continue;
    // The lookup cannot miss, because printedNames applied the same printed test with the same
    // options.
    out += functionsPart(static_cast<int>(i) + 1, names.at(lattice.positions[i].label), s, twiss);
    out += typePart(lattice, i, energy);
  }
  out += functionsPart(static_cast<int>(lattice.positions.size()) + 1, "END", s, twiss) + markPart(energy);
  return out;
}

}  // namespace kelta
