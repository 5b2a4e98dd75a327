/*
 * Gathers suspicious constructions of a lattice as lines of text. Repeated names and unused
 * elements come from comparing the element list with itself and with the positions. The bend tests
 * first need a walk along the beam line, because the tilt expected of an edge behind a dipole is
 * the exit roll that elementMatrix returns for that dipole. Edges and dipoles are paired purely by
 * adjacent positions.
 */
#include "optics/consistency_check.h"

#include <cmath>

#include "common/format.h"
#include "lattice/element_kinds.h"
#include "optics/transfer_matrix.h"

namespace kelta {

namespace {

constexpr double kFieldTolerance = 0.00001;  // relative
constexpr double kFieldFloor = 0.0001;       // kG, keeps the relative test finite at B = 0
constexpr double kTiltTolerance = 0.001;     // deg

// The field difference is relative to the dipole: at 10 kG an edge is reported once it differs by
// more than about 0.0001 kG. The caller supplies dipoleTilt because the two ends of a dipole can
// have different rolls.
void compareEdge(const Element& edge, const Element& dipole, double dipoleTilt,
                 std::vector<std::string>& out) {
  const std::string edgeName(edge.nameView()), dipoleName(dipole.nameView());
  if (std::fabs(edge.B - dipole.B) / (std::fabs(dipole.B) + kFieldFloor) > kFieldTolerance)
    out.push_back(format("Magnetic field is different for %s and %s by %f kGs", edgeName.c_str(),
                         dipoleName.c_str(), edge.B - dipole.B));
  if (std::fabs(edge.Tilt - dipoleTilt) > kTiltTolerance)
    out.push_back(format("Tilt angles are is different for %s and %s by %f deg", edgeName.c_str(),
                         dipoleName.c_str(), edge.Tilt - dipoleTilt));
}

}  // namespace

std::vector<std::string> consistencyFindings(const OpticsContext& context, const Lattice& lattice) {
  std::vector<std::string> out;
  const ElementTable& elements = lattice.elements;
  // Each pair is visited once, so a name shared by elements 0, 1 and 2 gives three findings:
  // (0,1), (0,2) and (1,2).
  for (size_t i = 0; i < elements.size(); ++i)
    for (size_t j = i + 1; j < elements.size(); ++j)
      if (elements[i].nameView() == elements[j].nameView())
        out.push_back(format("Element name <%s> is repeated at lines %d and %d of the element list ",
                             std::string(elements[i].nameView()).c_str(), static_cast<int>(i),
                             static_cast<int>(j)));

  std::vector<bool> used(elements.size(), false);
  for (const LatticePosition& p : lattice.positions) used[static_cast<size_t>(p.element)] = true;
  for (size_t i = 0; i < elements.size(); ++i)
    if (!used[i])
      out.push_back(format("<%s> is listed in the element list but not used in the lattice",
                           std::string(elements[i].nameView()).c_str()));

  const size_t n = lattice.positions.size();
  std::vector<double> exitRoll(n, 0.0);
  double energy = lattice.header.Energy, pitch = lattice.header.tetaY;
  TransferMatrix m;
  // elementMatrix advances energy and pitch, so every position must be passed in beam order, not
  // just the dipoles.
  for (size_t i = 0; i < n; ++i)
    exitRoll[i] = elementMatrix(context, energy, lattice.header.Mass, pitch, lattice.elementAt(i), m);

  for (size_t i = 0; i < n; ++i) {
    const Element& dipole = lattice.elementAt(i);
    if (!isSectorBend(dipole.type())) continue;
    if (i > 0 && isBendEdge(lattice.elementAt(i - 1).type()))
      compareEdge(lattice.elementAt(i - 1), dipole, dipole.Tilt, out);
    // Tilt and pitch can change the roll inside the dipole, so this edge is held against exitRoll,
    // not Tilt.
    if (i + 1 < n && isBendEdge(lattice.elementAt(i + 1).type()))
      compareEdge(lattice.elementAt(i + 1), dipole, exitRoll[i], out);
  }
  // One adjacent dipole on either side is enough; a drift in between already makes the edge a
  // finding.
  for (size_t i = 0; i < n; ++i) {
    const Element& edge = lattice.elementAt(i);
    if (!isBendEdge(edge.type())) continue;
    const bool before = i > 0 && isSectorBend(lattice.elementAt(i - 1).type());
    const bool after = i + 1 < n && isSectorBend(lattice.elementAt(i + 1).type());
    if (!before && !after)
      out.push_back(format("Edge focusing element %s does not have nearby dipole",
                           std::string(edge.nameView()).c_str()));
  }
  out.emplace_back("Check is finished");
  return out;
}

}  // namespace kelta
