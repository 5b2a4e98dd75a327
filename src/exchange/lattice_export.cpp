/*
 * Writes an analysed lattice as a text deck in one of three formats and returns it in a
 * ConversionResult with a summary. Each format has a table that pairs a type letter with a writer
 * function; the export loop picks the row, packs one element into a DeckElement and the writer
 * appends its statement to the output. The MAD and Varen exports define each used element once,
 * with the rigidity at its first position, and then write a LINE of names, so names must be built
 * the same way in both loops. The RESOLVE export writes statements straight along the beam line
 * instead and needs no rigidity.
 */
#include "exchange/lattice_export.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <span>
#include <vector>

#include "common/format.h"
#include "common/units.h"
#include "exchange/export_helpers.h"
#include "exchange/import_common.h"

namespace kelta {

namespace {

constexpr double kMHzPerWave = kSpeedOfLight / 1e6;  // c [cm/us]: f [MHz] = this / wave length [cm]
// Longest title copied into the MAD comment line; the rest is cut.
constexpr size_t kTitleLength = 79;
constexpr size_t kMadLineWidth = 78;
constexpr size_t kVarenLineWidth = 68;
constexpr double kVarenCavityLength = 0.5;  // m: the Varen model's standard cavity
constexpr double kVarenCavityTolerance = 1e-6;
// A Varen kicker shorter than this is written with L=0.
constexpr double kThinKickLength = 1.01e-8;       // m
// A corrector at least this long is written between two half-length drifts; a shorter one stands
// alone.
constexpr double kResolveThinCorrector = 1.2e-6;  // m
// Slightly below sin 45 degrees (0.70711), so a corrector tilted by exactly 45 degrees counts as
// vertical.
constexpr double kVerticalSine = 0.707;

// The cast matters: the character functions of the C library are undefined for negative values,
// which a plain char above 127 can have.
bool isLetter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// The name up to its first blank; MAD and DIMAD take no ':' inside a name.
std::string baseName(const Element& e, bool colonsToUnderscores) {
  std::string n(e.nameView());
  // Without a blank, find gives npos and substr keeps the whole name.
  n = n.substr(0, n.find(' '));
  if (colonsToUnderscores) std::replace(n.begin(), n.end(), ':', '_');
  return n;
}

// Drops the type letter only when at least two characters remain and the first of them is a
// letter: "qF1" becomes "F1", while "q1A" and "qF" stay as they are.
std::string hiddenForMad(const std::string& n, bool hide) {
  return hide && n.size() > 2 && isLetter(n[1]) ? n.substr(1) : n;
}

// Looser than the MAD rule: a single remaining character is enough and only a digit in front is
// refused, so "qF" becomes "F" but "q1A" stays.
std::string hiddenForOthers(const std::string& n, bool hide) {
  return hide && n.size() > 1 && !isDigit(n[1]) ? n.substr(1) : n;
}

double momentum(const LatticeHeader& h) { return momentumMeV(h.Energy, h.Mass); }

// f_ij turns a user matrix element from the centimetre coordinates into metres.
double unitFactor(int i, int j) {
  // Indices count from 1: odd ones are lengths in this rule, even ones are dimensionless. R12 is a
  // length per angle and takes 0.01, R21 takes 100, and R11 or R13 stay unchanged.
  if (i % 2 == j % 2) return 1.0;
  return i % 2 == 1 ? 0.01 : 100.0;
}

// Returns null when N points to no stored matrix. The negative test comes first, as the cast to
// size_t would turn -1 into a huge index. madMatrix writes a unit matrix for null.
const UserMatrix* userMatrix(const Lattice& lattice, const Element& e) {
  if (e.N < 0 || static_cast<size_t>(e.N) >= lattice.userMatrices.size()) return nullptr;
  return &lattice.userMatrices[static_cast<size_t>(e.N)];
}

// Counts every element of the lattice as read, and lists those whose firstPosition is negative,
// the mark for an element that no position uses. The export loops rely on the same mark to leave
// them out.
void noteUnused(const Lattice& lattice, const LineEnergies& energies, ConversionSummary& summary) {
  summary.read = static_cast<int>(lattice.elements.size());
  for (size_t k = 0; k < lattice.elements.size(); ++k)
    if (energies.firstPosition[k] < 0)
      summary.skipped.push_back(std::string(lattice.elements[k].nameView()) + " (not in the beam line)");
}

// --- MAD ------------------------------------------------------------------------------------

std::string madHeader(const LatticeHeader& h, const ExportOptions& o) {
  std::string s =
      "!TITLE " + format("Converted from %s.  %s\n", o.title.substr(0, kTitleLength).c_str(), o.date.c_str());
  // MAD-X takes none of these statements (no semicolons) and ends without a word.
  s += "!  Older MAD (MAD8) input, which MAD-X does not read: for MAD-X use File|Export|to MAD-X\n";
  s += format("!  Kinetic energy=%g MeV, mass=%g MeV\n", h.Energy, h.Mass);
  return s;
}

// Beta functions and dispersions go from centimetres to metres; the alphas and dispersion slopes
// have no length unit and pass unchanged. Both lines are comments in the deck, shared by MAD and
// Varen.
std::string opticsComments(const LatticeHeader& h) {
  return format("!  BetaX=%g m,  AlphaX=%g,  BetaY=%g m,  AlphaY=%g \n", h.BetaX * kMetresPerCentimetre,
                h.AlfaX, h.BetaY * kMetresPerCentimetre, h.AlfaY) +
         format("!  DispX=%g m,  DispPX=%g,  DispY=%g m,  DispPY=%g \n", h.DispersX * kMetresPerCentimetre,
                h.Dsp_PrimeX, h.DispersY * kMetresPerCentimetre, h.DspPrimeY);
}

// E1/E2 and the gap terms of a bend's edges; degrees for DIMAD, radians for MAD.
std::string edgeTerms(const Lattice& lattice, int first, int last, double field, bool degrees, bool angles) {
  // The entrance edge is looked up before position first and the exit edge after position last.
  // Both callers pass the bend's first position twice, so the edges around that occurrence define
  // the bend. With angles false, E1 and E2 are left out and just the gap terms remain.
  std::string s;
  const double unit = degrees ? 1.0 : kDegToRad;
  if (const Element* g = edgeBeside(lattice, first, -1)) {
    // Edges of a negative field store their angle negated, as edgeElement does, so the sign is
    // turned back here: G=-10 with a negative field gives a=10, written as 10 for DIMAD or
    // 0.174533 for MAD.
    const double a = (field < 0 ? -g->G : g->G);
    if (angles) s += format("& \n    ,  E1=%g ", a * unit);
    // The angle goes to fringeIntegralGap in radians whatever the deck's own unit is, hence
    // kDegToRad and not unit. An edge with S=0 has no fringe extent and gets no gap terms.
    if (g->S != 0) s += format(",  HGAP=%g, FINT=0.5", fringeIntegralGap(g->S, a * kDegToRad));
  }
  if (const Element* g = edgeBeside(lattice, last, +1)) {
    const double a = (field < 0 ? -g->G : g->G);
    if (angles) s += format(" & \n    ,  E2=%g ", a * unit);
    if (g->S != 0) s += format(",  HGAPX=%g, FINTX=0.5", fringeIntegralGap(g->S, a * kDegToRad));
  }
  return s;
}

}  // namespace

namespace {

// One element of a deck being written: what its kind's writer needs.
struct DeckElement {
  // The references, and the pointer n, are borrowed from the export loop and hold just for the one
  // writer call.
  const Lattice& lattice;
  const Element& e;
  const char* n;  // the written name
  // In a RESOLVE export this is the position being written, since each occurrence gets a statement
  // of its own.
  int first;      // its first position
  // Zero in a RESOLVE export, whose writers give fields directly and must not divide by it.
  double br;      // rigidity at that position [kG cm]
  double L;       // length [m]
  const ExportOptions& o;
  ConversionResult& r;
  // Null outside the Varen export, so varenCavity can serve that table alone.
  bool* cavityDriftWritten;  // the Varen cavities' shared drift is in the deck
};
using DeckWriter = void (*)(const DeckElement&);

// The element keeps its phase S in degrees and its wave length in Tilt. LCAV takes the phase in
// turns. RFCAVITY takes it a quarter turn less: S=90 gives LAG=0 and S=0 gives -0.25. HARMON is
// the number of whole wave lengths in the lattice; a wave length of 0 makes the quotient
// non-finite, which truncatedCount turns into 0.
void madCavity(const DeckElement& d) {
  const Element& e = d.e;
  if (d.o.linacCavities)
    d.r.output += format("%s: LCAV, L=%g, DELTAE=%g, PHI0=%g, FREQ=%g\n", d.n, d.L, e.G, e.S / 360,
                         kSpeedOfLight / e.Tilt);
  else
    d.r.output += format("%s: RFCAVITY, L=%g, VOLT=%g, LAG=%g, HARMON=%d\n", d.n, d.L, e.G, e.S / 360 - 0.25,
                         truncatedCount(d.lattice.totalLength / e.Tilt));
}
void madBend(const DeckElement& d) {
  const Element& e = d.e;
  std::string& out = d.r.output;
  // Field and length are in kG and cm like the rigidity, so the quotient is the angle in radians:
  // 5 kG over 100 cm at 5000 kG cm gives 0.1.
  out += format("%s: SBEND,  L=%g,  ANGLE=%g", d.n, d.L, e.B * e.L / d.br);
  // The order given to normalisedStrength is one above MAD's index: 2 for K1 here and in
  // madQuadrupole, 3 for K2 in madSextupole.
  if (e.G != 0) out += format(",  K1=%g", normalisedStrength(e.G, 2, d.br));
  if (e.Tilt != 0) out += format(",  TILT=%g ", e.Tilt * kDegToRad);
  out += edgeTerms(d.lattice, d.first, d.first, e.B, false, true) + "\n";
}
void madSolenoid(const DeckElement& d) {
  d.r.output += format("%s: SOLENOID, L=%g, KS=%g\n", d.n, d.L, 50 * d.e.B / d.br);
}
// A kind MAD has no element for: a monitor, which cannot hold a length.
void madMonitor(const DeckElement& d) {
  // The length would vanish from the beam line unnoticed, so the user gets a message with the
  // element's name.
  if (d.e.L != 0) d.r.messages.push_back({kZeroLengthWarning, d.n});
  d.r.output += format("%s: MONITOR \n", d.n);
}
// A drift with a tilt: its length as a drift of its own before the monitor.
void madTiltedDrift(const DeckElement& d) {
  // The "d" name must match the one exportMad puts before the monitor in the LINE, and both are
  // left out under the same test, L equal to 0.
  if (d.e.L != 0) d.r.output += format("d%s: DRIFT, L=%g \n", d.n, d.L);
  d.r.output += format("%s: MONITOR \n", d.n);
}
void madKicker(const DeckElement& d) {
  // The kick angle is B L / B rho with the length in centimetres, as the rigidity is in kG cm.
  const KickAngles kick = correctorAngles(d.e.L, d.e.B, d.e.Tilt, d.br);
  d.r.output += format("%s:  kicker, L=%g, hkick=%g, vkick=%g\n", d.n, d.L, kick.x, kick.y);
}
void madMultipole(const DeckElement& d) {
  const Element& e = d.e;
  d.r.output += format("%s: MULTIPOLE, K%-dL=%g, T%-d=%g\n", d.n, e.N, normalisedStrength(e.S, e.N, d.br),
                       e.N, e.Tilt * kDegToRad);
}
void madQuadrupole(const DeckElement& d) {
  const Element& e = d.e;
  d.r.output += format("%s: QUADRUPOLE,  L=%g,  K1=%g", d.n, d.L, normalisedStrength(e.G, 2, d.br));
  d.r.output += e.Tilt != 0 ? format(",  TILT=%g \n", e.Tilt * kDegToRad) : std::string("\n");
}
void madSextupole(const DeckElement& d) {
  d.r.output += format("%s: SEXTUPOLE, L=%g, K2=%g\n", d.n, d.L, normalisedStrength(d.e.S, 3, d.br));
}
void madMatrix(const DeckElement& d) {
  const UserMatrix* m = userMatrix(d.lattice, d.e);
  // Reads the matrix with indices from 1 as MAD names them, in metres, and falls back to the unit
  // matrix when the element has none.
  auto at = [&](int i, int j) {
    const double v = m ? (*m)[static_cast<size_t>(i - 1)][static_cast<size_t>(j - 1)] : (i == j ? 1.0 : 0.0);
    return unitFactor(i, j) * v;
  };
  std::string& out = d.r.output;
  out += format("%s: MATRIX, & \n", d.n);
  for (int i = 1; i <= 5; ++i) {
    for (int j = 1; j <= 6; ++j) out += format("R%1d%1d=%g ,  ", i, j, at(i, j));
    out += " & \n";
  }
  // The sixth row stands apart because R66 ends the statement: it takes neither the comma nor the
  // continuation sign that close the other rows.
  for (int j = 1; j <= 5; ++j) out += format("R6%1d=%g ,  ", j, at(6, j));
  out += format("R66=%g \n", at(6, 6));
}
void madDrift(const DeckElement& d) { d.r.output += format("%s: DRIFT, L=%g \n", d.n, d.L); }

// How a deck format writes each kind. A kind with no writer is not written (an edge goes with
// its bend); a kind not listed is written as the format's default. A beam-line drift before
// the element carries its length where the element itself cannot.
struct DeckKind {
  // Compared with e.type(). The defaults hold '\0' because they are reached by falling through the
  // table and their letter is never compared.
  char letter;
  DeckWriter write;
  bool lengthAsDrift = false;
};

// The row of the element's kind, or the format's default.
const DeckKind& deckKind(std::span<const DeckKind> kinds, const Element& e, const DeckKind& otherwise) {
  // The result refers into the table or to the default passed in, so both must outlive its use;
  // the tables here are constants of the file.
  for (const DeckKind& k : kinds)
    if (k.letter == e.type()) return k;
  return otherwise;
}

// Letters without a row, such as 'O', become drifts through kMadDefault, which keeps their length
// in the line. 'G' needs its null row, or edges would be written as drifts too.
constexpr std::array<DeckKind, 15> kMadKinds{{
    {'A', madCavity},
    {'W', madCavity},
    {'B', madBend},
    {'D', madBend},
    {'C', madSolenoid},
    {'G', nullptr},
    {'H', madMonitor},
    {'T', madMonitor},
    {'U', madMonitor},
    {'I', madTiltedDrift, true},
    {'K', madKicker},
    {'M', madMultipole},
    {'Q', madQuadrupole},
    {'S', madSextupole},
    {'X', madMatrix},
}};
constexpr DeckKind kMadDefault{'\0', madDrift};

const DeckKind& madKind(const Element& e) { return deckKind(kMadKinds, e, kMadDefault); }

}  // namespace

// Writes the header, one definition for each used element, the LINE and then the commands that
// start the calculation. Definitions follow the order of the element list, the LINE that of the
// positions.
ConversionResult exportMad(const Lattice& lattice, const OpticsContext& context, const ExportOptions& o) {
  ConversionResult r;
  const LatticeHeader& h = lattice.header;
  const LineEnergies energies = lineEnergies(lattice, context);
  noteUnused(lattice, energies, r.summary);
  std::string& out = r.output;
  out = madHeader(h, o) + opticsComments(h);
  out += "\nOPTION, -INTER, -ECHO\n";
  out += "ASSIGN, PRINT=\"line.out\"\n";
  out += "ASSIGN, ECHO=\"line.echo\"\n\n";

  for (size_t k = 0; k < lattice.elements.size(); ++k) {
    const int first = energies.firstPosition[k];
    if (first < 0) continue;
    const Element& e = lattice.elements[k];
    const DeckKind& kind = madKind(e);
    if (kind.write == nullptr) continue;
    const std::string name = hiddenForMad(baseName(e, true), o.hideFirstLetter);
    // One definition serves every occurrence of the element, so its strengths are normalised with
    // the energy at the entrance of its first position.
    const double br = rigidity(energies.entrance[static_cast<size_t>(first)], h.Mass);
    ++r.summary.written;
    kind.write({lattice, e, name.c_str(), first, br, e.L * kMetresPerCentimetre, o, r, nullptr});
  }

  out += "\n";
  std::string current = "MACHINE: LINE=(";
  // Adds an item to the LINE, breaking first when the item and the two characters of " &" would
  // pass 78. As the break comes before the append, the last item is still in current when its
  // comma is cut below.
  auto add = [&](const std::string& item) {
    if (current.size() + item.size() + 2 > kMadLineWidth) {
      out += current + " &\n";
      current.clear();
    }
    current += item;
  };
  for (size_t i = 0; i < lattice.positions.size(); ++i) {
    const Element& e = lattice.elementAt(i);
    const DeckKind& kind = madKind(e);
    if (kind.write == nullptr) continue;
    const std::string name = hiddenForMad(baseName(e, true), o.hideFirstLetter);
    // A drift and its monitor form one item, so a line break cannot separate them.
    add(kind.lengthAsDrift && e.L != 0 ? format("d%s, %s, ", name.c_str(), name.c_str()) : name + ", ");
  }
  // Each item ends with ", ", which must not stand before the closing bracket. An empty beam line
  // has no such ending and stays as it is.
  if (current.size() >= 2 && current.compare(current.size() - 2, 2, ", ") == 0)
    current.resize(current.size() - 2);
  out += current + ")\n";

  out += "\nuse,machine\n";
  // TWISS gets the total energy in GeV, kinetic energy plus mass: 100 MeV with a mass of 938.272
  // MeV gives 1.038272.
  out += format("\ntwiss energy=%e, betx=%e, alfx=%e, &\n", (h.Energy + h.Mass) * kGeVPerMeV,
                h.BetaX * kMetresPerCentimetre, h.AlfaX);
  out += format("     bety=%e, alfy=%e, &\n", h.BetaY * kMetresPerCentimetre, h.AlfaY);
  out += format("     dx=%e, dpx=%e, &\n", h.DispersX * kMetresPerCentimetre, h.Dsp_PrimeX);
  out += format("     dy=%e, dpy=%e, TAPE=line.twiss \n", h.DispersY * kMetresPerCentimetre, h.DspPrimeY);
  out += "\nsurvey,\n\nstop\n";
  r.ok = true;
  return r;
}

namespace {

// BETA_IN/OUT with the GAP and K terms of a RESOLVE bend, from the edges that frame it. One GAP
// serves both ends, each end's K scales it to that end's fringe extent; a bend without edges
// has plain pole faces, as B and D are the same sector body.
std::string resolveBendTerms(const Lattice& lattice, int position, const Element& e) {
  auto beta = [&](const Element& g) { return (e.B < 0 ? -g.G : g.G) * kDegToRad; };
  // An absent edge counts as a gap of 0, which also leads the K terms below to their neutral
  // values.
  auto fullGap = [&](const Element* g) { return g ? 2 * fringeIntegralGap(g->S, beta(*g)) : 0.0; };
  const Element* in = edgeBeside(lattice, position, -1);
  const Element* out = edgeBeside(lattice, position, +1);
  const double gapIn = fullGap(in), gapOut = fullGap(out);
  // An entrance without fringe extent lends the GAP to the exit's.
  const double gap = gapIn == 0 && out ? gapOut : gapIn;
  // Scales the shared GAP to one end. With gaps of 4 at the entrance and 2 at the exit, GAP is 4,
  // K_IN 0.5 and K_OUT 0.25. Without any gap the plain 0.5 avoids a division by zero.
  auto k = [&](double edgeGap) { return gap == 0 ? 0.5 : 0.5 * edgeGap / gap; };
  std::string s;
  if (in) {
    s += format(", \n   BETA_IN=%.10g ", beta(*in));
    s += format(",  GAP=%.10g, K_IN=%.10g, H_IN=0.", gap, k(gapIn));
  }
  if (out) {
    s += format(", \n   BETA_OUT=%.10g ", beta(*out));
    // GAP may appear once in the statement. It is written with the entrance edge when there is
    // one, otherwise here, where the exit's own gap makes K_OUT exactly 0.5.
    if (in)
      s += format(",  K_OUT=%.10g, H_OUT=0.", k(gapOut));
    else
      s += format(",  GAP=%.10g, K_OUT=%.10g, H_OUT=0.", gapOut, 0.5);
  }
  return s;
}

// A rotation by the tilt before the element and back after it: the import reads the rotations
// before an element as its tilt.
void resolveRotated(const DeckElement& d, const std::string& statement) {
  // Both rotations carry the same name and opposite angles, so the elements that follow are back
  // in the untilted frame.
  const double tilt = d.e.Tilt * kDegToRad;
  if (d.e.Tilt != 0) d.r.output += format("R%s: ROTATION, ANGLE=%.10g;\n", d.n, tilt);
  d.r.output += statement;
  if (d.e.Tilt != 0) d.r.output += format("R%s: ROTATION, ANGLE=%.10g;\n", d.n, -tilt);
}
void resolveCavity(const DeckElement& d) {
  const Element& e = d.e;
  // The gain goes from MeV to GeV, the phase from degrees to radians, and the wave length in Tilt
  // becomes a frequency in MHz.
  d.r.output += format("%s: ACCEL, LENGTH=%.10g, EGAIN=%.10g, PHASE=%.10g, FREQUENCY=%.10g;\n", d.n, d.L,
                       kGeVPerMeV * e.G, e.S * kDegToRad, kMHzPerWave / e.Tilt);
}
void resolveBend(const DeckElement& d) {
  const Element& e = d.e;
  // B1 is the gradient per metre, 100 times the one per centimetre. The edges are looked up at
  // this very position, so two occurrences of a bend can get different edge terms.
  resolveRotated(d, format("%s : BEND,  LENGTH=%.10g,  B0=%.10g, B1=%.10g", d.n, d.L, e.B, 100 * e.G) +
                        resolveBendTerms(d.lattice, d.first, e) + ";\n");
}
void resolveMonitor(const DeckElement& d) { d.r.output += format("%s : MONI;\n", d.n); }
void resolveDrift(const DeckElement& d) {
  // A drift of no length is written as a monitor, which keeps its name in the file.
  d.r.output += d.e.L != 0 ? format("%s : DRIFT, LENGTH=%.10g;\n", d.n, d.L) : format("%s : MONI;\n", d.n);
}
void resolveCorrector(const DeckElement& d) {
  // Picks the plane from the tilt: 90 degrees has a sine of 1 and gives YCOR, 30 degrees has 0.5
  // and gives XCOR. The absolute value treats -90 like 90.
  const bool vertical = std::fabs(std::sin(d.e.Tilt * kDegToRad)) >= kVerticalSine;
  const char* n = d.n;
  if (std::fabs(d.L) >= kResolveThinCorrector)
    d.r.output += format(vertical ? "D%s: DRIFT, LENGTH=%.10g;\n%s: YCOR;\nD%s: DRIFT, LENGTH=%.10g;\n"
                                  : "D%s: DRIFT, LENGTH=%.10g;\n%s: XCOR;\nD%s: DRIFT, LENGTH=%.10g;\n",
                         n, d.L / 2, n, n, d.L / 2);
  else
    d.r.output += format(vertical ? "%s: YCOR;\n" : "%s: XCOR; \n", n);
}
void resolveQuadrupole(const DeckElement& d) {
  resolveRotated(d, format("%s : QUAD,  LENGTH=%.10g,  B1=%.10g;\n", d.n, d.L, 100 * d.e.G));
}
void resolveSextupole(const DeckElement& d) {
  d.r.output += format("%s : SEXT,  LENGTH=%.10g,  B2=%.10g;", d.n, d.L, 1e4 * d.e.S);
}
// Kinds without a row in the table keep at least their name and length this way.
void resolveUnknown(const DeckElement& d) { d.r.output += format("%s: UNKNOWN, LENGTH=%.10g;\n", d.n, d.L); }

constexpr std::array<DeckKind, 14> kResolveKinds{{
    {'A', resolveCavity},
    {'W', resolveCavity},
    {'B', resolveBend},
    {'D', resolveBend},
    {'C', resolveMonitor},
    {'T', resolveMonitor},
    {'U', resolveMonitor},
    {'H', resolveDrift},
    {'I', resolveDrift},
    {'O', resolveDrift},
    {'K', resolveCorrector},
    {'Q', resolveQuadrupole},
    {'S', resolveSextupole},
    {'G', nullptr},
}};
constexpr DeckKind kResolveDefault{'\0', resolveUnknown};

const DeckKind& resolveKind(const Element& e) { return deckKind(kResolveKinds, e, kResolveDefault); }

// The written name of every element of the beam line: hidden first letters that would make two
// elements one are kept.
std::vector<std::string> resolveNames(const Lattice& lattice, bool hide, std::vector<std::string>& notes) {
  // Kept parallel to names and distinct: entry i of each belongs to the same element. Asking by
  // first position makes the result follow the beam line and not the element list.
  std::vector<int> order;  // elements by their first position
  std::vector<bool> seen(lattice.elements.size(), false);
  for (const LatticePosition& p : lattice.positions)
    if (!seen[static_cast<size_t>(p.element)]) {
      seen[static_cast<size_t>(p.element)] = true;
      order.push_back(p.element);
    }
  std::vector<HiddenName> names;
  for (int k : order) {
    const std::string full = baseName(lattice.elements[static_cast<size_t>(k)], false);
    names.push_back({full, hiddenForOthers(full, hide)});
  }
  const std::vector<std::string> distinct = distinctHiddenNames(names, notes);
  // Indexed by element like lattice.elements. Elements outside the beam line keep an empty name,
  // which is not read because exportResolve looks names up through the positions.
  std::vector<std::string> written(lattice.elements.size());
  for (size_t i = 0; i < order.size(); ++i) written[static_cast<size_t>(order[i])] = distinct[i];
  return written;
}

}  // namespace

// Unlike the other two exports this one has no LINE: the order of the statements is the beam line,
// and a repeated element is written again at each position. The summary's written count is
// therefore one of statements, not of distinct elements.
ConversionResult exportResolve(const Lattice& lattice, const OpticsContext& context, const ExportOptions& o) {
  ConversionResult r;
  const LatticeHeader& h = lattice.header;
  {
    // The energies serve just to find unused elements, so they are dropped at the end of this
    // block.
    const LineEnergies energies = lineEnergies(lattice, context);
    noteUnused(lattice, energies, r.summary);
  }
  const std::vector<std::string> names = resolveNames(lattice, o.hideFirstLetter, r.summary.renamed);
  std::string& out = r.output;
  // Ten digits, so that the import gives back the optics.
  out = format("START_VALUES, ENERGY=%.10g, DISTANCE=%.10g;\n", momentum(h) * kGeVPerMeV,
               h.S * kMetresPerCentimetre);
  for (size_t i = 0; i < lattice.positions.size(); ++i) {
    const Element& e = lattice.elementAt(i);
    const std::string& name = names[static_cast<size_t>(lattice.positions[i].element)];
    const char* n = name.c_str();
    const DeckKind& kind = resolveKind(e);
    if (kind.write == nullptr) continue;
    ++r.summary.written;
    // The position i stands in for the first position and the rigidity is 0, as no RESOLVE writer
    // uses it.
    kind.write({lattice, e, n, static_cast<int>(i), 0.0, e.L * kMetresPerCentimetre, o, r, nullptr});
  }
  out += " END_BEAM_LINE;\n";
  r.ok = true;
  return r;
}

namespace {

// Compared with a tolerance because the length comes from a conversion of centimetres and need not
// equal 0.5 exactly.
bool isVarenCavityLength(const Element& e) {
  return std::fabs(e.L * kMetresPerCentimetre - kVarenCavityLength) < kVarenCavityTolerance;
}

// A standard cavity of 0.5 m is written as a VRNCAV of 0.7 m that the LINE frames with two drifts
// of -0.1 m: 0.7 - 0.2 = 0.5. The shared drift is defined once, before the first such cavity.
// Other lengths become an RFCAVITY with the volts multiplied by 1000.
void varenCavity(const DeckElement& d) {
  const Element& e = d.e;
  if (isVarenCavityLength(e)) {
    if (!*d.cavityDriftWritten) d.r.output += "dVRN0CV: DRIFT, L=-0.1 \n";
    *d.cavityDriftWritten = true;
    d.r.output +=
        format("%s: VRNCAV, L=0.7, EN0=%g, DELTAE=%g, PHI0=%g\n", d.n, momentum(d.lattice.header), e.G, e.S);
  } else {
    d.r.output += format("%s: RFCAVITY, L=%g, VOLT=%g, LAG=%g, FREQ=%g\n", d.n, d.L, 1000 * e.G, e.S,
                         kSpeedOfLight / e.Tilt);
  }
}
// The angle is B L / B rho turned into degrees. The tilt changes sign, as in all tilted elements
// of this deck. Only the sector form writes the edge angles; the rectangular one keeps just the
// gap terms.
void varenBend(const DeckElement& d, bool sector) {
  const Element& e = d.e;
  std::string& out = d.r.output;
  out += format(sector ? "%s: SBEND,  L=%g,  ANGLE=%g" : "%s: RBEND,  L=%g,  ANGLE=%g", d.n, d.L,
                kRadToDeg * e.B * e.L / d.br);
  // This K1 is -G rho / B with rho = br / B, a number without unit: G=-0.001, B=5 and br=5000 give
  // 0.2. Without a field there is no radius, so 0 is written instead of dividing.
  if (e.G != 0) out += format(",  K1=%g", e.B != 0 ? -e.G * d.br / (e.B * e.B) : 0.0);
  if (e.Tilt != 0) out += format(",  TILT=%g ", -e.Tilt);
  out += edgeTerms(d.lattice, d.first, d.first, e.B, true, sector) + "\n";
}
// Varen writes B as a sector bend and D as a rectangular one.
void varenSectorBend(const DeckElement& d) { varenBend(d, true); }
void varenRectangularBend(const DeckElement& d) { varenBend(d, false); }
void varenQuadrupole(const DeckElement& d) {
  d.r.output += format("%s: QUADRUPOLE,  L=%g,  K1=%g", d.n, d.L, normalisedStrength(d.e.G, 2, d.br));
  d.r.output += d.e.Tilt != 0 ? format(",  TILT=%g \n", -d.e.Tilt) : std::string("\n");
}
void varenMonitor(const DeckElement& d) { d.r.output += format("%s: MONITOR \n", d.n); }
void varenCorrector(const DeckElement& d) {
  const Element& e = d.e;
  // Reads the lattice name, not d.n, whose first letter may already be gone. The letters tested
  // here are those of the 'K' row in kVarenKinds and must change together with it.
  const char second = e.name[1];
  if (second == 'a' || second == 'y') {
    d.r.output += format("%s: MONITOR \n", d.n);
  } else if (second == 'r') {
    // An SBEND without an angle: the corrector's length is kept and no bending is given.
    d.r.output += format("%s: SBEND,  L=%g\n", d.n, d.L);
  } else {
    // The DIMAD deck rolls the other way.
    const KickAngles kick = correctorAngles(e.L, e.B, -e.Tilt, d.br);
    d.r.output += format("%s: GKICK, L=%g, DXP=%g, DYP=%g\n", d.n,
                         std::fabs(d.L) < kThinKickLength ? 0.0 : d.L, kick.x, kick.y);
  }
}

// The Varen deck; correctors named ?a, ?y or ?r and bends named ?e are known there without
// their type letter.
struct VarenKind {
  DeckKind deck;
  // Second letters of names that lose their type letter even when hideFirstLetter is off.
  std::string_view bareNameSeconds;
};
constexpr std::array<VarenKind, 13> kVarenKinds{{
    {{'A', varenCavity}, ""},
    {{'W', varenCavity}, ""},
    {{'B', varenSectorBend}, "e"},
    {{'D', varenRectangularBend}, ""},
    {{'Q', varenQuadrupole}, ""},
    {{'C', madSolenoid}, ""},
    {{'H', varenMonitor}, ""},
    {{'I', varenMonitor}, ""},
    {{'T', varenMonitor}, ""},
    {{'U', varenMonitor}, ""},
    {{'K', varenCorrector}, "ayr"},
    {{'S', madSextupole}, ""},
    {{'G', nullptr}, ""},
}};
constexpr VarenKind kVarenDefault{{'\0', madDrift}, ""};

const VarenKind& varenKind(const Element& e) {
  for (const VarenKind& k : kVarenKinds)
    if (k.deck.letter == e.type()) return k;
  return kVarenDefault;
}

// Makes the same choice as varenCavity does between VRNCAV and RFCAVITY, so the LINE adds the
// framing drifts exactly for the cavities whose definition counts on them.
bool isVarenCavity(const Element& e) {
  return varenKind(e).deck.write == varenCavity && isVarenCavityLength(e);
}

// The bare-name rule goes first and ignores the hide option: a corrector "kaBC" is always written
// "aBC". Otherwise the usual rule for hiding applies. The definitions and the LINE both call this,
// which keeps their names equal.
std::string varenName(const Element& e, bool hide) {
  const std::string n = baseName(e, true);
  const char second = n.size() > 1 ? n[1] : 0;
  if (second != 0 && varenKind(e).bareNameSeconds.find(second) != std::string_view::npos) return n.substr(1);
  return hiddenForOthers(n, hide);
}

}  // namespace

ConversionResult exportVarenDimad(const Lattice& lattice, const OpticsContext& context,
                                  const ExportOptions& o) {
  ConversionResult r;
  const LatticeHeader& h = lattice.header;
  const LineEnergies energies = lineEnergies(lattice, context);
  noteUnused(lattice, energies, r.summary);
  const double p = momentum(h);
  std::string& out = r.output;
  out = "UTRANSPORT\n\nTITLE\n";
  out += format("Converted from %s to Varen DIMAD file.  %s \n", o.title.c_str(), o.date.c_str());
  out += format("!  Energy=%g MeV, massa=%g MeV\n", h.Energy, h.Mass);
  out += opticsComments(h);
  // Lives across the whole loop so that all cavities share one definition of dVRN0CV.
  bool cavityDriftWritten = false;
  for (size_t k = 0; k < lattice.elements.size(); ++k) {
    const int first = energies.firstPosition[k];
    if (first < 0) continue;
    const Element& e = lattice.elements[k];
    const VarenKind& kind = varenKind(e);
    if (kind.deck.write == nullptr) continue;
    const std::string name = varenName(e, o.hideFirstLetter);
    const double br = rigidity(energies.entrance[static_cast<size_t>(first)], h.Mass);
    ++r.summary.written;
    // Only names in lower case are the deck's elements; the others hold their length.
    const DeckWriter write = std::islower(static_cast<unsigned char>(e.name[0])) ? kind.deck.write : madDrift;
    write({lattice, e, name.c_str(), first, br, e.L * kMetresPerCentimetre, o, r, &cavityDriftWritten});
  }

  out += "\n";
  std::string current = "MACHINE: LINE=( ";
  bool firstItem = true;
  for (size_t i = 0; i < lattice.positions.size(); ++i) {
    const Element& e = lattice.elementAt(i);
    if (varenKind(e).deck.write == nullptr) continue;
    const std::string name = varenName(e, o.hideFirstLetter);
    const std::string item = std::islower(static_cast<unsigned char>(e.name[0])) && isVarenCavity(e)
                                 ? "dVRN0CV, " + name + ", dVRN0CV"
                                 : name;
    // The separator is added before the width test, so a broken line ends with its comma and then
    // the continuation sign.
    if (!firstItem) current += ", ";
    firstItem = false;
    // The three names of a framed cavity count as one item and are not split.
    if (current.size() + item.size() >= kVarenLineWidth) {
      out += current + " &\n";
      current = "   ";
    }
    current += item;
  }
  out += current;
  // The momentum appears twice in different units: in MeV here for the cavity setup and in GeV in
  // the hardware section.
  out += format(")\nuse,machine\ndimat\ncavity setup\n%f,\n\nmachine\n1 2 1 0 1 1 1\n", p);
  out += format("%g %g %g %g\n", h.BetaX * kMetresPerCentimetre, h.AlfaX, h.DispersX * kMetresPerCentimetre,
                h.Dsp_PrimeX);
  out += format("%g %g %g %g\n", h.BetaY * kMetresPerCentimetre, h.AlfaY, h.DispersY * kMetresPerCentimetre,
                h.DspPrimeY);
  out += "0,\n!matrix\n!1 -1,\n!layout\n";
  out += format("!%g %g %g %g %g %g 0.\n!1 0,\n", h.S * kMetresPerCentimetre, h.X * kMetresPerCentimetre,
                h.Y * kMetresPerCentimetre, h.Z * kMetresPerCentimetre, h.tetaX, h.tetaY);
  out += "hardware\n";
  out += format("%g %g %g %g %g %g %g 0.\n1 0;\n", p * kGeVPerMeV, h.S * kMetresPerCentimetre,
                h.X * kMetresPerCentimetre, h.Y * kMetresPerCentimetre, h.Z * kMetresPerCentimetre, h.tetaX,
                h.tetaY);
  out += "\nstop\n";
  r.ok = true;
  return r;
}

ConversionResult exportLattice(ExportFormat f, const Lattice& lattice, const OpticsContext& context,
                               const ExportOptions& options) {
  // Without a default branch a compiler can warn about a new format that has no case. A value
  // outside the enum gives an empty result.
  switch (f) {
    case ExportFormat::Mad: return exportMad(lattice, context, options);
    case ExportFormat::Resolve: return exportResolve(lattice, context, options);
    case ExportFormat::VarenDimad: return exportVarenDimad(lattice, context, options);
  }
  return {};
}

}  // namespace kelta
