/*
 * Turns the results of closing a ring into lines of text. The lines are appended to the caller's
 * vector, so what it already holds stays in front. The eigenvalue part comes first and may end the
 * printout; the lattice functions, tunes and momentum compaction follow from the state and the
 * one-period matrix. Betas and dispersions are printed in cm, phases are converted from radians to
 * degrees.
 */
#include "coupled/close4d_printout.h"

#include <cmath>

#include "common/format.h"
#include "common/units.h"

namespace kelta {

namespace {

std::string complexText(Complex z) { return format("( %lg, %lg )", z.real(), z.imag()); }

// Periodic beta and alpha of one plane from its 2x2 block at (k, k); false when it has none.
bool planeTwiss(const TransferMatrix& m, size_t k, double& beta, double& alfa) {
  const double m11 = m[k][k], m12 = m[k][k + 1], m21 = m[k + 1][k], m22 = m[k + 1][k + 1];
  // s is the squared trace less four times the determinant, negative for stable motion, which
  // makes beta2 positive. For a block with m11 = m22 = 0, m12 = 200 and m21 = -0.005, s is -4,
  // beta2 is 40000 and beta is 200.
  const double s = (m11 - m22) * (m11 - m22) + 4 * m12 * m21;
  if (s == 0) return false;
  const double beta2 = -4 * m12 * m12 / s;
  // Written as a negation so that NaN fails too; m12 = 0 gives zero here and so never reaches the
  // division by m12.
  if (!(beta2 > 0)) return false;
  beta = std::sqrt(beta2);
  alfa = (m11 - m22) * beta / (2 * m12);
  return true;
}

}  // namespace

std::optional<double> tuneSplit(const TransferMatrix& m) {
  double bx = 0, ax = 0, by = 0, ay = 0;
  if (!planeTwiss(m, 0, bx, ax) || !planeTwiss(m, 2, by, ay)) return std::nullopt;
  const double m31 = m[2][0], m32 = m[2][1], m41 = m[3][0], m42 = m[3][1];
  const double root = std::sqrt(bx * by), ratio = std::sqrt(bx / by);
  // Coupling enters through the lower left block alone, so the split is zero when these four terms
  // vanish. With both betas 100, both alphas 0 and m41 = 0.0001 as the sole term, c1 is 0, c2 is
  // 0.01 and the split is about 0.0016.
  const double c1 = ratio * m31 + m42 / ratio + (ay - ax) * m32 / root;
  const double c2 = root * m41 - (1 + ax * ay) * m32 / root + ay * ratio * m31 - ax * m42 / ratio;
  return std::sqrt(c1 * c1 + c2 * c2) / kTwoPi;
}

void append4DFunctionLines(const TwissState4D& s, std::vector<std::string>& lines) {
  lines.push_back(format("  Beta_X_1[cm]=%lg \tBeta_X_2[cm]=%lg", s.betaX1, s.betaX2));
  lines.push_back(format("  Alfa_X_1=%lg  \tAlfa_X_2=%lg", s.alfaX1, s.alfaX2));
  lines.push_back(format("  Beta_Y_1[cm]=%lg \tBeta_Y_2[cm]=%lg", s.betaY1, s.betaY2));
  lines.push_back(format("  Alfa_Y_1=%lg  \tAlfa_Y_2=%lg", s.alfaY1, s.alfaY2));
  lines.push_back(
      format("  Nu_1[deg]=%lg \tNu_2[deg]=%lg \tU=%lg", s.nu1 * kRadToDeg, s.nu2 * kRadToDeg, s.u));
  lines.emplace_back("Dispersions:");
  lines.push_back(format("  DispX[cm]=%lg \tDispY[cm]=%lg", s.dispX, s.dispY));
  lines.push_back(format("  DispPrX=%lg  \tDispPrY=%lg", s.dispXpr, s.dispYpr));
}

void printClose4DResults(const Close4DResults& r, Ui& ui, std::vector<std::string>& lines) {
  if (r.eigenvalues) {
    lines.emplace_back("Eigen-values:");
    for (int i = 0; i < 4; ++i) {
      const Complex lambda = (*r.eigenvalues)[static_cast<size_t>(i)];
      lines.push_back(format("  Lambda[%d] = ( %lg, %lg )  \tabs(Lambda[%d])-1. = %lg", i, lambda.real(),
                             lambda.imag(), i, std::abs(lambda) - 1.0));
      const ComplexVector4& v = r.vectors.v[static_cast<size_t>(i)];
      lines.push_back(format("  V[%d]={ ", i) + complexText(v[0]) + ", " + complexText(v[1]) + ", " +
                      complexText(v[2]) + ", " + complexText(v[3]) + " }");
    }
    // The vectors are already printed at this point; the lattice functions and tunes are skipped.
    if (r.failed) return;
    lines.emplace_back();
  }
  const TwissState4D& s = r.state;
  lines.emplace_back("4D beta-functions:");
  append4DFunctionLines(s, lines);
  lines.emplace_back("Fractional part of tunes:");
  const double qx = r.eigenvalues ? tuneFromEigenvalue((*r.eigenvalues)[0]) : s.q1;
  const double qy = r.eigenvalues ? tuneFromEigenvalue((*r.eigenvalues)[2]) : s.q2;
  std::string tunes = format("  Qx=%lg \tQy=%lg \tQx-Qy=%lg", qx, qy, qx - qy);
  const std::optional<double> split = tuneSplit(r.period);
  if (split) tunes += format("  Tune split=%lg", *split);
  lines.push_back(std::move(tunes));
  // The tune line is stored without a split before the user is told, and the printout goes on.
  if (!split) ui.message(kCannotComputeTuneSplit, k4DViewCaption);
  const TransferMatrix& m = r.period;
  // Path change for a relative momentum deviation of 1: the fifth matrix row applied to the
  // dispersion, plus m[4][5] itself.
  const double pathChange =
      m[4][0] * s.dispX + m[4][1] * s.dispXpr + m[4][2] * s.dispY + m[4][3] * s.dispYpr + m[4][5];
  lines.push_back(format("  Momentum compaction=%lg", pathChange / r.totalLength));
  if (r.excitedOrbit) appendExcitedOrbitReport(*r.excitedOrbit, lines);
}

}  // namespace kelta
