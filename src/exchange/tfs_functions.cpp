/*
 * Builds a MAD-X twiss table as one string. functionsTfsText starts from the given functions and
 * walks the lattice positions in order, carrying path length, energy and functions from element to
 * element, while appendRow writes them in MAD-X units. Rows gather in a string of their own,
 * because the header that precedes them holds the length, tunes and momentum compaction, which are
 * known only after the walk.
 */
#include "exchange/tfs_functions.h"

#include <string_view>
#include <vector>

#include "common/format.h"
#include "common/text_functions.h"
#include "common/units.h"
#include "exchange/madx_export.h"
#include "exchange/tfs_table.h"
#include "lattice/element_kinds.h"

namespace kelta {

namespace {

// The order is that of the values appendRow writes, and the flag is true for the two columns
// written as text. A column added here needs its value at the same place there.
const std::vector<TfsColumn> kColumns{
    {"NAME", true},  {"KEYWORD", true}, {"S", false},    {"L", false},    {"BETX", false},
    {"ALFX", false}, {"MUX", false},    {"BETY", false}, {"ALFY", false}, {"MUY", false},
    {"DX", false},   {"DPX", false},    {"DY", false},   {"DPY", false},
};

// A row of the table; MAD-X's dispersion is per PT = beta dP/P, beta of the reference there.
void appendRow(std::string& out, std::string_view name, std::string_view keyword, double s, double length,
               const TwissState& t, double beta) {
  appendTfsText(out, name);
  appendTfsText(out, keyword);
  // A dispersion of 100 cm at beta 0.5 is written as 100 * 0.01 / 0.5 = 2 m.
  for (const double v :
       {s * kMetresPerCentimetre, length * kMetresPerCentimetre, t.betaX * kMetresPerCentimetre, t.alfaX,
        t.nuX, t.betaY * kMetresPerCentimetre, t.alfaY, t.nuY, t.dispX * kMetresPerCentimetre / beta,
        t.dispPrX / beta, t.dispY * kMetresPerCentimetre / beta, t.dispPrY / beta})
    appendTfsNumber(out, v);
  out += '\n';
}

// A label counts only up to its first space, or whole if it has none: "QF 12" is matched as "QF".
// The view points into the label and must not outlive it.
std::string_view filterName(const std::string& label) {
  return std::string_view(label).substr(0, label.find(' '));
}

}  // namespace

std::string functionsTfsText(const OpticsContext& context, const Lattice& lattice, const TwissState& start,
                             const TfsFunctionsOptions& o) {
  const LatticeHeader& h = lattice.header;
  std::string rows;
  rows.reserve(400 * (lattice.positions.size() + 2));
  TwissState twiss = start;
  EigenState eigen = eigenFromTwiss(twiss);
  const std::string startName = std::string(kMadxLineName) + "$START";
  const std::string endName = std::string(kMadxLineName) + "$END";
  appendRow(rows, startName, "MARKER", 0, 0, twiss, velocityBeta(h.Energy, h.Mass));

  double energy = h.Energy, pitch = h.tetaY, s = 0;
  TransferMatrix m, product = identityMatrix();
  // A bend's row waits for its exit edge, which belongs to it as in MAD-X.
  bool pending = false;
  size_t pendingPosition = 0;
  double pendingLength = 0;
  // Takes s, the functions and the energy as they stand at the call, not as they were at the
  // pending position. With nothing pending it does nothing, so extra calls add no rows.
  auto flush = [&]() {
    if (!pending) return;
    const Element& e = lattice.elementAt(pendingPosition);
    appendRow(rows, lattice.positions[pendingPosition].label, madxKeyword(e, false), s, pendingLength, twiss,
              velocityBeta(energy, h.Mass));
    pending = false;
  };
  for (size_t i = 0; i < lattice.positions.size(); ++i) {
    const Element& e = lattice.elementAt(i);
    elementMatrix(context, energy, h.Mass, pitch, e, m);
    // Done before the filter is looked at: an element without a row still changes the functions,
    // the length and the matrix of the line.
    propagate(m, twiss, eigen);
    matrixProduct(product, m, product);
    s += e.L;
    if (isEdgeOfBend(lattice, i)) {
      // The exit edge of the bend just passed: its row is written now.
      if (pending && isBendEdge(e.type())) flush();
      continue;
    }
    flush();
    const std::string& label = lattice.positions[i].label;
    if (!matchNameFilter(filterName(label), o.filter, o.matchCase)) continue;
    pending = true;
    pendingPosition = i;
    pendingLength = e.L;
    // Only a bend directly followed by an edge waits; the row of any other element is written at
    // once, at its own exit.
    const bool bendWithExitEdge = isSectorBend(e.type()) && i + 1 < lattice.positions.size() &&
                                  isBendEdge(lattice.elementAt(i + 1).type());
    if (!bendWithExitEdge) flush();
  }
  flush();
  // Like the start row, the end row is written whatever the filter.
  appendRow(rows, endName, "MARKER", s, 0, twiss, velocityBeta(energy, h.Mass));

  // Momentum compaction over the line from the start dispersion.
  const double compaction = momentumCompaction(product, start, lattice.totalLength);
  // h.Energy is kinetic: with energy and mass both 938 MeV, GAMMA is 1876 / 938 = 2. ENERGY, PC
  // and GAMMA describe the beam at the start of the line.
  const double total = h.Energy + h.Mass;
  std::string out = tfsHeaderText("NAME", "TWISS");
  out += tfsHeaderText("TYPE", "TWISS");
  out += tfsHeaderText("SEQUENCE", kMadxLineName);
  out += tfsHeaderText("PARTICLE", madxParticle(h.Mass));
  out += tfsHeaderNumber("MASS", h.Mass * kGeVPerMeV);
  out += tfsHeaderNumber("CHARGE", 1);
  out += tfsHeaderNumber("ENERGY", total * kGeVPerMeV);
  out += tfsHeaderNumber("PC", momentumMeV(h.Energy, h.Mass) * kGeVPerMeV);
  out += tfsHeaderNumber("GAMMA", total / h.Mass);
  out += tfsHeaderNumber("LENGTH", s * kMetresPerCentimetre);
  out += tfsHeaderNumber("ALFA", compaction);
  out += tfsHeaderNumber("Q1", twiss.nuX);
  out += tfsHeaderNumber("Q2", twiss.nuY);
  out += tfsHeaderText("TITLE", o.title);
  out += tfsHeaderText("ORIGIN", "Kelta");
  out += tfsColumnLines(kColumns);
  return out + rows;
}

}  // namespace kelta
