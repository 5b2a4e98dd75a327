#pragma once
// What several optics tests build for themselves: elements by their slots, lattices as the
// analysis would leave them, and the ring choice of the control parameters.
#include <string>
#include <string_view>
#include <vector>

#include "common/settings.h"
#include "common/units.h"
#include "lattice/element.h"

namespace kelta::test {

// An element of a name (its first letter the type) with its length and the B, G and Tilt slots.
inline Element makeElement(std::string_view name, double length, double b = 0, double g = 0,
                           double tilt = 0) {
  Element e;
  e.setName(name);
  e.L = length;
  e.B = b;
  e.G = g;
  e.Tilt = tilt;
  return e;
}

// A lattice of the elements in the order of `line` (indices into elements), at a kinetic energy
// and mass, with betas of 1000 and 500 cm in the header.
inline Lattice makeLattice(const std::vector<Element>& elements, const std::vector<int>& line, double energy,
                           double mass, int periods = 1) {
  Lattice lattice;
  lattice.header.Energy = energy;
  lattice.header.Mass = mass;
  lattice.header.rigidity = rigidity(energy, mass);
  lattice.header.BetaX = 1000;
  lattice.header.BetaY = 500;
  lattice.elements = elements;
  lattice.periods = periods;
  for (int index : line) {
    lattice.positions.push_back({index, std::string(elements[static_cast<size_t>(index)].nameView())});
    lattice.totalLength += elements[static_cast<size_t>(index)].L;
  }
  return lattice;
}

inline ControlParameters ring() {
  ControlParameters control;
  control.mode = "Ring";
  return control;
}

}  // namespace kelta::test
