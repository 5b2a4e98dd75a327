#pragma once
// One-period matrices built by hand from the equations of motion, independent of the element
// maps: a solenoid and rotated (skew) quadrupoles here, drifts, thin lenses and bends from the
// optics tests' support.
#include <cmath>
#include <vector>

#include "../optics/optics_test_support.h"
#include "optics/transfer_matrix.h"

namespace kelta::test {

// Thin skew quadrupole of integrated strength kL [1/cm]: x' -= kL y, y' -= kL x.
inline TransferMatrix thinSkew(double kL) {
  TransferMatrix m = identityMatrix();
  m[1][2] = -kL;
  m[3][0] = -kL;
  return m;
}

// Hard-edge solenoid of length L with K = B/(2 B rho): the rotation by KL in the Larmor frame
// times the focusing of both planes.
inline TransferMatrix solenoid(double k, double length) {
  const double c = std::cos(k * length), s = std::sin(k * length);
  TransferMatrix m = identityMatrix();
  const double rows[4][4] = {{c * c, s * c / k, s * c, s * s / k},
                             {-k * s * c, c * c, -k * s * s, s * c},
                             {-s * c, -s * s / k, c * c, s * c / k},
                             {k * s * s, -s * c, -k * s * c, c * c}};
  for (size_t i = 0; i < 4; ++i)
    for (size_t j = 0; j < 4; ++j) m[i][j] = rows[i][j];
  return m;
}

// Thick quadrupole of strength K [1/cm^2] (focusing in x for K > 0) turned by phi about the
// beam axis: R(-phi) Q R(phi), R the rotation of (x, x') into (y, y').
inline TransferMatrix rotatedQuad(double k, double length, double phi) {
  const double s = std::sqrt(std::fabs(k));
  const double cf = std::cos(s * length), sf = std::sin(s * length);
  const double ch = std::cosh(s * length), sh = std::sinh(s * length);
  TransferMatrix q = identityMatrix();
  const bool focusX = k > 0;
  const size_t f = focusX ? 0 : 2, d = focusX ? 2 : 0;
  q[f][f] = q[f + 1][f + 1] = cf;
  q[f][f + 1] = sf / s;
  q[f + 1][f] = -s * sf;
  q[d][d] = q[d + 1][d + 1] = ch;
  q[d][d + 1] = sh / s;
  q[d + 1][d] = s * sh;
  auto rotation = [](double a) {
    TransferMatrix r = identityMatrix();
    const double c = std::cos(a), sn = std::sin(a);
    for (size_t k2 = 0; k2 < 2; ++k2) {
      r[k2][k2] = c;
      r[k2][k2 + 2] = sn;
      r[k2 + 2][k2] = -sn;
      r[k2 + 2][k2 + 2] = c;
    }
    return r;
  };
  TransferMatrix m = identityMatrix();
  matrixProduct(m, q, rotation(phi));
  matrixProduct(m, rotation(-phi), m);
  return m;
}

// Sector dipole of curvature h, length L, no field index.
inline TransferMatrix sectorDipole(double h, double length) { return combinedDipole(h, 0, length); }

// Thin-lens FODO cell from the centre of QF (focal fF) through QD (-fD), quads d apart; an
// optional element sits in the middle of the first drift.
inline std::vector<TransferMatrix> fodoCell(double d, double fF, double fD,
                                            const TransferMatrix* insert = nullptr) {
  std::vector<TransferMatrix> cell{thinLens(2 * fF)};
  if (insert) {
    cell.push_back(drift(d / 2));
    cell.push_back(*insert);
    cell.push_back(drift(d / 2));
  } else {
    cell.push_back(drift(d));
  }
  cell.push_back(thinLens(-fD));
  cell.push_back(drift(d));
  cell.push_back(thinLens(2 * fF));
  return cell;
}

}  // namespace kelta::test
