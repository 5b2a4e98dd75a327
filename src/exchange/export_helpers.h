#pragma once
// What the exporters of every format share: the energies along the beam line, the edges beside
// a bend and the fringe-field gap of an edge.
#include <vector>

#include "lattice/element.h"
#include "optics/element_maps.h"

namespace kelta {

// The kinetic energy [MeV] at the entrance of every position, as the element maps (and the
// particle pass) change it, and the first position of each element (-1: not in the beam line).
struct LineEnergies {
  std::vector<double> entrance;
  std::vector<int> firstPosition;
};
LineEnergies lineEnergies(const Lattice& lattice, const OpticsContext& context);

// The edge at the position before (side -1) or after (+1) the given one, or null when that
// position is outside the beam line or holds no edge.
const Element* edgeBeside(const Lattice& lattice, long position, int side);

// 2 FINT HGAP [m] of an edge of effective length EffLen [cm] and angle a [rad], from
// EffLen = 2 FINT HGAP (1 + sin^2 a) / cos^3 a; with FINT = 0.5 it is the half gap HGAP.
double fringeIntegralGap(double effLenCm, double angle);

}  // namespace kelta
