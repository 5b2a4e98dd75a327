#pragma once
// The generated 10,000-position ring shared by the optics benchmarks.
#include <cmath>
#include <string>
#include <vector>

#include "common/units.h"
#include "lattice/element.h"

namespace kelta::bench {

constexpr double kMass = kProtonMassMeV;
constexpr double kEnergy = 1000.0;

inline Element makeElement(const char* name, double length, double b = 0, double g = 0, double tilt = 0) {
  Element e;
  e.setName(name);
  e.L = length;
  e.B = b;
  e.G = g;
  e.Tilt = tilt;
  return e;
}

// 1,000 FODO cells of ten positions each: quadrupoles, drifts, sector dipoles (one with a
// gradient), a sextupole and a rolled quadrupole, so that the common map kinds are all met.
inline Lattice generatedRing() {
  const double rigidity = kelta::rigidity(kEnergy, kMass);
  const double g = rigidity / (300.0 * 20.0);  // focal length 3 m for 20 cm quadrupoles
  const int cells = 1000;
  const double bendAngle = kTwoPi / (2 * cells);
  const double bendLength = 150.0;
  const double b = rigidity * bendAngle / bendLength;
  Lattice lattice;
  lattice.header.Energy = kEnergy;
  lattice.header.Mass = kMass;
  lattice.elements = {makeElement("QF", 10, 0, g),
                      makeElement("O1", 25),
                      makeElement("B1", bendLength, b),
                      makeElement("QD", 20, 0, -g),
                      makeElement("BG", bendLength, b, 1e-4),
                      makeElement("SF", 10),
                      makeElement("QS", 10, 0, 1e-3, 5.0)};
  const std::vector<int> cell{0, 1, 2, 1, 3, 1, 4, 5, 6, 0};
  for (int c = 0; c < cells; ++c)
    for (int index : cell) {
      lattice.positions.push_back(
          {index, std::string(lattice.elements[static_cast<size_t>(index)].nameView())});
      lattice.totalLength += lattice.elements[static_cast<size_t>(index)].L;
    }
  return lattice;
}

}  // namespace kelta::bench
