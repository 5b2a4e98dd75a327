#include "coupled/close4d_printout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/format.h"
#include "common/units.h"
#include "optics/twiss.h"
#include "ring_matrices.h"

namespace kelta {
namespace {

using namespace kelta::test;

// A ring period of betas bx, by (alfa 0) and tunes qx, qy, preceded by a thin skew quadrupole.
TransferMatrix skewKickedRing(double bx, double by, double qx, double qy, double kL) {
  TransferMatrix arc = identityMatrix();
  placeTwissBlock(arc, 0, bx, 0, kTwoPi * qx);
  placeTwissBlock(arc, 2, by, 0, kTwoPi * qy);
  return product({thinSkew(kL), arc});
}

double printedTuneSplit(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    const size_t at = line.find("Tune split=");
    if (at != std::string::npos) return std::strtod(line.c_str() + at + 11, nullptr);
  }
  ADD_FAILURE() << "no tune split printed";
  return -1;
}

TEST(TuneSplit, ClosestTuneApproachOfOneThinSkewQuadrupole) {
  // To first order in the skew strength the eigen-tunes of a ring on the difference resonance
  // are split by |kL| sqrt(bx by) / (2 pi).
  struct Case {
    double bx, by, q, kL;
  };
  for (const Case c :
       {Case{1000, 500, 0.31, 4e-5}, Case{300, 1200, 0.22, -2e-5}, Case{800, 800, 0.43, 1e-5}}) {
    SCOPED_TRACE(c.q);
    const double expected = std::fabs(c.kL) * std::sqrt(c.bx * c.by) / kTwoPi;
    const TransferMatrix m = skewKickedRing(c.bx, c.by, c.q, c.q, c.kL);
    ScriptedUi ui;
    Close4DResults r;
    r.period = m;
    r.totalLength = 1e4;
    Eigenvalues4D lambda;
    ASSERT_EQ(eigenAnalysis4D(m, lambda, r.vectors, ui), 0);
    r.eigenvalues = lambda;
    ASSERT_EQ(twiss4DFromEigenvectors(r.vectors, r.state), "");
    const double eigenSplit = std::fabs(tuneFromEigenvalue(lambda[0]) - tuneFromEigenvalue(lambda[2]));
    EXPECT_NEAR(eigenSplit, expected, 0.02 * expected);
    const std::optional<double> split = tuneSplit(m);
    ASSERT_TRUE(split.has_value());
    EXPECT_NEAR(*split, expected, 1e-3 * expected);
    std::vector<std::string> lines;
    printClose4DResults(r, ui, lines);
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_NEAR(printedTuneSplit(lines), expected, 1e-3 * expected);
  }
}

TEST(TuneSplit, IsAPropertyOfTheCouplingNotOfTheTunes) {
  // Away from the resonance the closest approach the coupling allows stays the same.
  const double expected = 3e-5 * std::sqrt(900.0 * 400.0) / kTwoPi;
  for (const double qy : {0.31, 0.28, 0.19}) {
    const std::optional<double> split = tuneSplit(skewKickedRing(900, 400, 0.31, qy, 3e-5));
    ASSERT_TRUE(split.has_value());
    EXPECT_NEAR(*split, expected, 1e-3 * expected) << qy;
  }
}

TEST(PrintClose4DResults, PrintsTheClosedSolutionLineByLine) {
  Close4DResults r;
  // Uncoupled betas 400 and 100 cm at quarter and half tunes; the path row gives the compaction
  // (0.5 * DispX + 2) / L = 7 / 100.
  placeTwissBlock(r.period, 0, 400, 0, kPi / 2);
  placeTwissBlock(r.period, 2, 100, 0, kPi / 3);
  r.period[4][0] = 0.5;
  r.period[4][5] = 2;
  r.totalLength = 100;
  r.eigenvalues = Eigenvalues4D{Complex{0, -1}, Complex{0, 1}, Complex{-1, 0}, Complex{-1, 0}};
  r.vectors.v[0] = {2.0, Complex{-0.5, -0.25}, 0.0, 0.0};
  r.vectors.v[1] = {2.0, Complex{-0.5, 0.25}, 0.0, 0.0};
  r.vectors.v[2] = {0.0, 0.0, 10.0, Complex{0, -0.1}};
  r.vectors.v[3] = {0.0, 0.0, 10.0, Complex{0, 0.1}};
  TwissState4D& s = r.state;
  s.betaX1 = 4;
  s.alfaX1 = 2;
  s.betaY2 = 100;
  s.alfaY2 = -0.5;
  s.nu1 = kPi / 2;
  s.nu2 = -kPi / 4;
  s.u = 0.125;
  s.dispX = 10;
  s.dispXpr = 1e-7;
  r.excitedOrbit = ExcitedOrbitReport{1.5, "RING", ParticleVector{0.1, 0.002, -0.25, 0, 0, 0.001}};
  ScriptedUi ui;
  std::vector<std::string> lines;
  printClose4DResults(r, ui, lines);
  EXPECT_TRUE(ui.messages.empty());
  const std::vector<std::string> expected{
      "Eigen-values:",
      "  Lambda[0] = ( 0, -1 )  \tabs(Lambda[0])-1. = 0",
      "  V[0]={ ( 2, 0 ), ( -0.5, -0.25 ), ( 0, 0 ), ( 0, 0 ) }",
      "  Lambda[1] = ( 0, 1 )  \tabs(Lambda[1])-1. = 0",
      "  V[1]={ ( 2, 0 ), ( -0.5, 0.25 ), ( 0, 0 ), ( 0, 0 ) }",
      "  Lambda[2] = ( -1, 0 )  \tabs(Lambda[2])-1. = 0",
      "  V[2]={ ( 0, 0 ), ( 0, 0 ), ( 10, 0 ), ( 0, -0.1 ) }",
      "  Lambda[3] = ( -1, 0 )  \tabs(Lambda[3])-1. = 0",
      "  V[3]={ ( 0, 0 ), ( 0, 0 ), ( 10, 0 ), ( 0, 0.1 ) }",
      "",
      "4D beta-functions:",
      "  Beta_X_1[cm]=4 \tBeta_X_2[cm]=0",
      "  Alfa_X_1=2  \tAlfa_X_2=0",
      "  Beta_Y_1[cm]=0 \tBeta_Y_2[cm]=100",
      "  Alfa_Y_1=0  \tAlfa_Y_2=-0.5",
      "  Nu_1[deg]=90 \tNu_2[deg]=-45 \tU=0.125",
      "Dispersions:",
      "  DispX[cm]=10 \tDispY[cm]=0",
      "  DispPrX=1e-07  \tDispPrY=0",
      "Fractional part of tunes:",
      // -arg(-i) = pi/2 is a quarter turn; -arg(-1) = -pi, one turn added, a half.
      "  Qx=0.25 \tQy=0.5 \tQx-Qy=-0.25  Tune split=0",
      "  Momentum compaction=0.07",
      "Path lengthening for excited orbit[cm]=1.5 ",
      "Initial trajectory parameters for RING",
      "\tx=0.100000 cm   teta_x=2.000000 mrad",
      "\ty=-0.250000 cm   teta_y=0.000000 mrad",
      "\ts=0.000000 cm   Dp/p*1000=1.000000",
  };
  EXPECT_EQ(lines, expected);
}

TEST(PrintClose4DResults, TuneSplitThatCannotBeComputedIsReported) {
  // A plane without a periodic beta: no phase advance (identity), or an unstable one.
  TransferMatrix unstable = identityMatrix();
  unstable[0][0] = 2;
  unstable[0][1] = 1;
  unstable[1][0] = 1;
  TransferMatrix unstableY = identityMatrix();
  placeTwissBlock(unstableY, 0, 300, 0, 1);
  unstableY[2][2] = unstableY[3][3] = std::cosh(0.5);
  unstableY[2][3] = unstableY[3][2] = std::sinh(0.5);
  for (const TransferMatrix& m : {identityMatrix(), unstable, unstableY}) {
    Close4DResults r;
    r.period = m;
    r.totalLength = 50;
    r.state.q1 = 0.125;
    r.state.q2 = 0.375;
    ScriptedUi ui;
    std::vector<std::string> lines;
    printClose4DResults(r, ui, lines);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text, "Cannot compute tune split.");
    EXPECT_EQ(ui.messages[0].caption, "4D View");
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[0], "4D beta-functions:");  // no eigenvalues given
    EXPECT_EQ(lines[10], "  Qx=0.125 \tQy=0.375 \tQx-Qy=-0.25");
    EXPECT_EQ(lines[11], "  Momentum compaction=0");
  }
}

TEST(PrintClose4DResults, UnstableRingPrintsOnlyItsEigenvalues) {
  // Thin FODO with focal lengths below a quarter of the cell: the x pair is real, l and 1/l
  // with l + 1/l the trace of the x block.
  const TransferMatrix m = product(fodoCell(200, 60, 250));
  Close4DResults r;
  r.period = m;
  r.totalLength = 400;
  ScriptedUi ui;
  Eigenvalues4D lambda;
  r.failed = eigenAnalysis4D(m, lambda, r.vectors, ui) != 0;
  ASSERT_TRUE(r.failed);
  r.eigenvalues = lambda;
  std::vector<std::string> lines;
  printClose4DResults(r, ui, lines);
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[0], "Eigen-values:");
  const double halfTrace = (m[0][0] + m[1][1]) / 2;
  const double grow = std::fabs(halfTrace) + std::sqrt(halfTrace * halfTrace - 1);
  int growing = 0;
  for (int i = 0; i < 4; ++i) {
    const std::string& line = lines[static_cast<size_t>(1 + 2 * i)];
    ASSERT_EQ(line.rfind(format("  Lambda[%d] = ( ", i), 0), 0u) << line;
    const double offCircle = std::strtod(line.c_str() + line.rfind('=') + 1, nullptr);
    if (std::fabs(offCircle - (grow - 1)) < 1e-5 * grow) ++growing;
    EXPECT_EQ(lines[static_cast<size_t>(2 + 2 * i)].rfind(format("  V[%d]={ ( ", i), 0), 0u);
  }
  EXPECT_EQ(growing, 1);  // |l| - 1 shows the growth of the unstable mode
}

}  // namespace
}  // namespace kelta
