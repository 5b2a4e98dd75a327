#pragma once
// What several optics tests build for themselves: elements by their slots, lattices as the
// analysis would leave them, the ring choice of the control parameters, and transfer matrices
// built by hand from the equations of motion (the coupled tests use them too).
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "common/settings.h"
#include "common/units.h"
#include "lattice/element.h"
#include "optics/transfer_matrix.h"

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

// Hand-built maps from the equations of motion, independent of the element maps.
inline TransferMatrix drift(double length) {
  TransferMatrix m = identityMatrix();
  m[0][1] = m[2][3] = length;
  return m;
}

// Thin quadrupole of focal length f: focusing in x, defocusing in y for f > 0.
inline TransferMatrix thinLens(double f) {
  TransferMatrix m = identityMatrix();
  m[1][0] = -1 / f;
  m[3][2] = 1 / f;
  return m;
}

// Solution of u'' + K u = 0 over length L.
inline void placeChannel(TransferMatrix& m, size_t k, double K, double L) {
  if (K == 0) {
    m[k][k] = m[k + 1][k + 1] = 1;
    m[k][k + 1] = L;
    m[k + 1][k] = 0;
  } else if (K > 0) {
    const double s = std::sqrt(K);
    m[k][k] = m[k + 1][k + 1] = std::cos(s * L);
    m[k][k + 1] = std::sin(s * L) / s;
    m[k + 1][k] = -s * std::sin(s * L);
  } else {
    const double s = std::sqrt(-K);
    m[k][k] = m[k + 1][k + 1] = std::cosh(s * L);
    m[k][k + 1] = std::sinh(s * L) / s;
    m[k + 1][k] = s * std::sinh(s * L);
  }
}

// Sector dipole of curvature h and field index n (Kx = h^2 (1 - n), Ky = h^2 n), length L.
// x'' + Kx x = h delta gives the dispersion column; the path l = integral of h x ds gives row 4.
inline TransferMatrix combinedDipole(double h, double n, double L) {
  TransferMatrix m = identityMatrix();
  const double kx = h * h * (1 - n), ky = h * h * n;
  placeChannel(m, 0, kx, L);
  placeChannel(m, 2, ky, L);
  const double k = std::sqrt(kx);
  m[0][5] = m[4][1] = h * (1 - std::cos(k * L)) / kx;
  m[1][5] = m[4][0] = h * std::sin(k * L) / k;
  m[4][5] = h * h * (k * L - std::sin(k * L)) / (kx * k);
  return m;
}

// Block [[cos + a sin, b sin], [-g sin, cos - a sin]] of a plane with periodic beta b, alfa a
// and phase advance mu.
inline void placeTwissBlock(TransferMatrix& m, size_t k, double beta, double alfa, double mu) {
  const double gamma = (1 + alfa * alfa) / beta;
  m[k][k] = std::cos(mu) + alfa * std::sin(mu);
  m[k][k + 1] = beta * std::sin(mu);
  m[k + 1][k] = -gamma * std::sin(mu);
  m[k + 1][k + 1] = std::cos(mu) - alfa * std::sin(mu);
}

inline TransferMatrix product(const std::vector<TransferMatrix>& elementsInOrder) {
  TransferMatrix m = identityMatrix();
  for (const TransferMatrix& e : elementsInOrder) matrixProduct(m, e, m);
  return m;
}

}  // namespace kelta::test
