/*
 * Follows the energy along the beam line, finds the edge next to a position and works a fringe
 * length back to a gap. The functions keep nothing between calls.
 */
#include "exchange/export_helpers.h"

#include <cmath>

#include "common/units.h"
#include "lattice/element_kinds.h"

namespace kelta {

LineEnergies lineEnergies(const Lattice& lattice, const OpticsContext& context) {
  LineEnergies r;
  r.entrance.resize(lattice.positions.size());
  r.firstPosition.assign(lattice.elements.size(), -1);
  double energy = lattice.header.Energy, pitch = lattice.header.tetaY;
  TransferMatrix m;
  for (size_t i = 0; i < lattice.positions.size(); ++i) {
    r.entrance[i] = energy;
    const auto index = static_cast<size_t>(lattice.positions[i].element);
    if (r.firstPosition[index] < 0) r.firstPosition[index] = static_cast<int>(i);
    // Called for its effect on energy, which the next position starts with; the matrix is not
    // used.
    elementMatrix(context, energy, lattice.header.Mass, pitch, lattice.elementAt(i), m);
  }
  return r;
}

const Element* edgeBeside(const Lattice& lattice, long position, int side) {
  const long p = position + side;
  // Signed arithmetic lets the position before the first come out as -1 and be refused.
  if (position < 0 || p < 0 || p >= static_cast<long>(lattice.positions.size())) return nullptr;
  const Element& e = lattice.elementAt(static_cast<size_t>(p));
  return isBendEdge(e.type()) ? &e : nullptr;
}

double fringeIntegralGap(double effLenCm, double angle) {
  const double c = std::cos(angle), s = std::sin(angle);
  return effLenCm * kMetresPerCentimetre * c * c * c / (1 + s * s);
}

}  // namespace kelta
