/*
 * Checks the trajectory block of the input text, the two closed-orbit closures and the analysis
 * around an excited orbit, on a small electron ring built as text. A Ring owns the document, the
 * scripted user interface, the lattice and the settings, and the contexts it hands out refer back
 * to these members. The closures and the tracking work on the lattice, so a test first runs
 * analyse() and then calls them. Answers to prompts must be queued in the user interface before
 * the call that asks, and messages are read back from it afterwards.
 */
#include "optics/trajectory.h"

#include <gtest/gtest.h>

#include <cmath>

#include "common/text_functions.h"
#include "optics/twiss.h"

namespace kelta {
namespace {

// Four FODO cells with eight 45-degree dipoles for 200 MeV electrons (B*rho = 668.8 kG cm,
// B = B*rho * (pi/4) / 100 cm = 5.253 kG), and a corrector of strength set by the test.
std::string ringText(double correctorField, const std::string& tail = "") {
  // The trailing blank keeps the names apart when the cell is repeated and k1 follows. One cell is
  // 20 + 4 * 30 + 2 * 100 + 20 = 360 cm, so the ring is 4 * 360 + 10 = 1450 cm long with 33
  // elements. The tail goes after "end list", where the tests place a TrajParamBlock.
  std::string cell = "qf o d o qd o d o ";
  return "$E=200.\nKelta\nEnergy[MeV]=$E  Mass[MeV]=0.511006\nEmittance: ex[cm]=1e-5 ey[cm]=1e-7 DP/P=1e-4\n"
         "Initial: BetaX[cm]=100 BetaY[cm]=100\nAlfaX=0 AlfaY=0\nDispersX[cm]=0 DispersY[cm]=0\n"
         "Dsp_PrimeX=0 DspPrimeY=0\nX=0 Y=0 Z=0\ntetaX=0 tetaY=0\nbegin lattice. Number of periods=1\n" +
         cell + cell + cell + cell +
         "k1\nend lattice\nbegin list\no L[cm]=30\nd L[cm]=100 B[kG]=5.25298\n"
         "qf L[cm]=20 G[kG/cm]=0.2\nqd L[cm]=20 G[kG/cm]=-0.2\nk1 L[cm]=10 B[kG]=" +
         std::to_string(correctorField) + " Tilt[deg]=30\nend list\n" + tail;
}

struct Ring {
  explicit Ring(double correctorField, const std::string& tail = "") : text(ringText(correctorField, tail)) {
    control.mode = "RING";
  }
  int analyse() {
    AnalysisContext c = context();
    return runFullAnalysis(c, settings, false);
  }
  // The context works on the members of this Ring, so it must not outlive it. In return, an answer
  // queued or a text changed after the context was made is still seen through it.
  AnalysisContext context() { return AnalysisContext{&text, ui, calculator, lattice, control, "", {}}; }
  OpticsContext optics() { return OpticsContext{&lattice, &control, &ui}; }

  TextDocument text;
  ScriptedUi ui;
  SCalculator calculator;
  Lattice lattice;
  ControlParameters control;
  TrajectoryClosureSettings settings;
};

// Y is given as $y and its angle as -1e-3, so a rewritten line can be told from an untouched one:
// rewriting turns them into 0.25 and -0.001. A text that uses this block must define $y.
constexpr const char* kBlock =
    "TrajParamBlock\n\tX[cm]=0.1 \tTeta_X[rad]=2e-3\n\tY[cm]=$y \tTeta_Y[rad]=-1e-3\n"
    "\ts[cm]=0.5 \tDeltaP/P=1e-3\nEndTrajParamBlock\n";

TEST(TrajBlock, ReadsRewritesAndWrites) {
  Ring ring(0.0, kBlock);
  ring.text.replaceLine(0, "$E=200.");
  // The definition becomes the first line and moves the rest down by one, so the block is located
  // below through the anchors of the analysis, not by a fixed line number.
  ring.text.setText("$y=0.25\n" + ring.text.text());
  ASSERT_EQ(ring.analyse(), 0) << (ring.ui.messages.empty() ? "" : ring.ui.messages.back().text);
  AnalysisContext c = ring.context();
  // The last element line is k1 in the list, the next one is "end list", and the one after that is
  // the heading of the block. X, Y and s then follow at block + 1 to block + 3.
  const int block = ring.lattice.anchors.lastElementLine + 2;
  ParticleVector v{};
  // The three flags are, in order, rewrite the evaluated values, write the given vector, and the
  // 4D option. With all of them false the block is only read.
  ASSERT_EQ(readTrajBlock(c, false, false, false, v), 0);
  const ParticleVector expected{0.1, 2e-3, 0.25, -1e-3, 0.5, 1e-3};
  for (size_t i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(v[i], expected[i]) << i;
  EXPECT_EQ(ring.text.line(block + 2), "\tY[cm]=$y \tTeta_Y[rad]=-1e-3");  // read mode leaves the text

  ASSERT_EQ(readTrajBlock(c, true, false, true, v), 0);  // rewrite; the 4D option keeps the s line
  EXPECT_EQ(ring.text.line(block + 2), "\tY[cm]=0.25 \tTeta_Y[rad]=-0.001");
  EXPECT_EQ(ring.text.line(block + 3), "\ts[cm]=0.5 \tDeltaP/P=1e-3");

  v = {1, 2, 3, 4, 5, 6};
  // Without the 4D option the s line is replaced too, here by v[4] = 5 and v[5] = 6.
  ASSERT_EQ(readTrajBlock(c, false, true, false, v), 0);
  EXPECT_EQ(ring.text.line(block + 1), "\tX[cm]=1 \tTeta_X[rad]=2");
  EXPECT_EQ(ring.text.line(block + 3), "\ts[cm]=5 \tDeltaP/P=6");
}

TEST(TrajBlock, MissingBlockIsOfferedAndAppended) {
  Ring ring(0.0);
  ASSERT_EQ(ring.analyse(), 0);
  AnalysisContext c = ring.context();
  const std::string before = ring.text.text();
  // Starting from ones makes it visible that creating the block also zeroes the vector.
  ParticleVector v{1, 1, 1, 1, 1, 1};
  ring.ui.answers.push_back(Answer::Cancel);
  EXPECT_EQ(readTrajBlock(c, false, false, false, v), 1);
  EXPECT_EQ(ring.text.text(), before);
  ASSERT_EQ(ring.ui.messages.size(), 1u);
  EXPECT_EQ(ring.ui.messages[0].text, "There is no TrajParamBlock. Do you want to create it?");
  EXPECT_EQ(ring.ui.messages[0].caption, "Trajectory");

  ring.ui.answers.push_back(Answer::Ok);
  // Creating the block still returns 1, so the caller stops and the user can fill in the values.
  // Only the next call, which finds the block, returns 0.
  EXPECT_EQ(readTrajBlock(c, false, false, false, v), 1);
  EXPECT_EQ(v, ParticleVector{});
  EXPECT_EQ(ring.text.text(), before +
                                  "TrajParamBlock\n\tX[cm]=0. \tTeta_X[rad]=0.\n\tY[cm]=0. \tTeta_Y[rad]=0.\n"
                                  "\ts[cm]=0. \tDeltaP/P=0.\nEndTrajParamBlock\n");
  EXPECT_EQ(readTrajBlock(c, false, false, false, v), 0);
}

TEST(ClosedOrbit, RingWithoutCorrectorsHasAZeroOrbit) {
  Ring ring(0.0);
  ASSERT_EQ(ring.analyse(), 0);
  for (bool linear : {true, false}) {
    ring.settings.linearClosure4D = linear;
    ring.settings.generalClosure6D = !linear;
    ParticleVector v{};
    // The closures report success differently: closeLinear4D returns 0, closeGeneral returns
    // false.
    if (linear)
      ASSERT_EQ(closeLinear4D(ring.optics(), ring.settings, v), 0);
    else
      ASSERT_FALSE(closeGeneral(ring.optics(), ring.settings, v));
    for (size_t i = 0; i < 6; ++i) EXPECT_NEAR(v[i], 0.0, 1e-12) << linear << i;
  }
}

TEST(ClosedOrbit, LinearAndGeneralClosuresAgreeForOneCorrector) {
  Ring ring(0.002);
  ASSERT_EQ(ring.analyse(), 0);
  ParticleVector linear{};
  ring.settings.linearClosure4D = true;
  ASSERT_EQ(closeLinear4D(ring.optics(), ring.settings, linear), 0);
  ring.settings.linearClosure4D = false;
  // The accuracy is far below the tolerance of the comparison, so what the iteration leaves over
  // does not count in it.
  ring.settings.convergenceAccuracy = 1e-12;
  ParticleVector general{};
  ASSERT_FALSE(closeGeneral(ring.optics(), ring.settings, general));
  // The kick is 10 cm * 0.002 kG / 668.8 kG cm = 3e-5 rad, rolled by 30 degrees: both planes move.
  // The exact pass differs from the linear one at second order in the orbit (x^2/rho).
  EXPECT_GT(std::fabs(linear[0]), 1e-4);
  EXPECT_GT(std::fabs(linear[2]), 1e-5);
  // The bending radius is 100 cm / (pi/4) = 127 cm, so an orbit of 0.01 cm gives x^2/rho of about
  // 8e-7 cm, against a limit of 1e-6 + 1e-4 * 0.01 = 2e-6. The fixed part keeps the limit usable
  // where a coordinate is close to zero.
  for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(general[i], linear[i], 1e-6 + 1e-4 * std::fabs(linear[i])) << i;

  // The closed orbit comes back to itself after one turn.
  ParticleVector turn{};
  ASSERT_EQ(transferTrajectory(ring.optics(), ring.settings, general, turn), 0);
  for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(turn[i], general[i], 1e-8) << i;
}

TEST(ClosedOrbit, ConvergenceParameterEdges) {
  Ring ring(0.02);
  ASSERT_EQ(ring.analyse(), 0);
  ring.settings.convergenceParameter = 0.0;  // never moves: stops at once
  ParticleVector v{};
  // False means only that the iteration ended without failure. The corrector kicks by 10 * 0.02 /
  // 668.8 = 3e-4 rad, so the zero vector left here is not the closed orbit.
  EXPECT_FALSE(closeGeneral(ring.optics(), ring.settings, v));
  EXPECT_EQ(v, ParticleVector{});

  ring.settings.convergenceParameter = 0.1;
  ring.settings.maxIterations = 2;  // far too few
  EXPECT_TRUE(closeGeneral(ring.optics(), ring.settings, v));
}

TEST(ClosedOrbit, LostParticleIsReportedAndNotClosed) {
  Ring ring(0.0);
  ASSERT_EQ(ring.analyse(), 0);
  ParticleVector v{2000, 0, 0, 0, 0, 0}, end{};
  EXPECT_EQ(transferTrajectory(ring.optics(), ring.settings, v, end), 1);
  ASSERT_FALSE(ring.ui.messages.empty());
  // Elements are numbered from 1 in the message, and qf is the first one of the lattice.
  EXPECT_EQ(ring.ui.messages.back().text, "Particle is lost at element 1 (qf)");
  EXPECT_EQ(ring.ui.messages.back().caption, "Transfer trajectory");
  EXPECT_TRUE(closeGeneral(ring.optics(), ring.settings, v));
}

TEST(ClosedOrbit, SingularOneTurnMapIsReported) {
  // A line of drifts only: I - A has zero rows in the angles, so it cannot be inverted.
  Ring ring(0.0);
  std::string text = ringText(0.0);
  const size_t from = text.find("qf o d");
  // The four cells are cut out up to k1, which leaves the lattice "o o k1". With zero field k1
  // acts as a drift too, and the list may keep definitions that the lattice no longer uses.
  text.replace(from, text.find("k1\nend lattice") - from, "o o ");
  ring.text.setText(text);
  ASSERT_EQ(ring.analyse(), 0);
  ParticleVector v{};
  EXPECT_EQ(closeLinear4D(ring.optics(), ring.settings, v), 1);
  // The singular matrix gives two messages, the "4D View" one first and the closure error last, so
  // they are counted from the end of the list.
  ASSERT_GE(ring.ui.messages.size(), 2u);
  EXPECT_EQ(ring.ui.messages[ring.ui.messages.size() - 2].caption, "4D View");
  EXPECT_EQ(ring.ui.messages.back().text,
            "Cannot close trajectory. Make sure that Twiss parameters can be closed.");
  EXPECT_EQ(ring.ui.messages.back().caption, "Close Error");
}

constexpr const char* kZeroBlock =
    "TrajParamBlock\n\tX[cm]=0. \tTeta_X[rad]=0.\n\tY[cm]=0. \tTeta_Y[rad]=0.\n"
    "\ts[cm]=0. \tDeltaP/P=0.\nEndTrajParamBlock\n";

TEST(ExcitedOrbit, RingAnalysedAtItsClosedOrbit) {
  Ring ring(0.0, kZeroBlock);
  ring.control.excitedOrbit = true;
  ASSERT_EQ(ring.analyse(), 0) << (ring.ui.messages.empty() ? "" : ring.ui.messages.back().text);
  EXPECT_TRUE(ring.lattice.analysed);
  EXPECT_NEAR(ring.lattice.lengthChange, 0.0, 1e-9);  // the orbit is the design orbit

  // The rebuilt lattice has the optics of the original one.
  Ring reference(0.0);
  ASSERT_EQ(reference.analyse(), 0);
  // The tunes are computed afresh from each lattice's period matrix, so the comparison tests the
  // rebuilt elements themselves.
  const auto a = periodicSolution(periodMatrix(ring.lattice).matrix, ring.lattice.totalLength);
  const auto b = periodicSolution(periodMatrix(reference.lattice).matrix, reference.lattice.totalLength);
  ASSERT_EQ(a.status, 0);
  EXPECT_NEAR(a.twiss.nuX, b.twiss.nuX, 1e-9);
  EXPECT_NEAR(a.twiss.nuY, b.twiss.nuY, 1e-9);
}

TEST(ExcitedOrbit, LineUsesItsTrajParamBlockAndAsksForAMissingOne) {
  Ring line(0.0);
  line.control.mode = "LINE";
  line.control.excitedOrbit = true;
  // One answer is enough: the first run uses it to create the block and stops with 1, and the
  // second run finds the block and does not ask.
  line.ui.answers.push_back(Answer::Ok);
  EXPECT_EQ(line.analyse(), 1);
  EXPECT_FALSE(line.lattice.analysed);
  EXPECT_NE(line.text.text().find("TrajParamBlock"), std::string::npos);
  ASSERT_EQ(line.analyse(), 0) << line.ui.messages.back().text;  // now with the default block
  EXPECT_TRUE(line.lattice.analysed);
}

TEST(ExcitedOrbit, GeneralClosureFailureStopsTheAnalysis) {
  Ring ring(0.02);
  ring.control.excitedOrbit = true;
  // Two iterations are too few for this corrector, and with transverseOnly off the analysis
  // depends on the general closure. Its failure must end the analysis and leave the lattice marked
  // as not analysed.
  ring.settings.maxIterations = 2;
  ring.settings.transverseOnly = false;
  EXPECT_EQ(ring.analyse(), 1);
  EXPECT_EQ(ring.ui.messages.back().text, kCannotCloseTrajectory);
  EXPECT_EQ(ring.ui.messages.back().caption, "Close Error");
  EXPECT_FALSE(ring.lattice.analysed);
}

}  // namespace
}  // namespace kelta
