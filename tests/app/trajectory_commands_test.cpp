// Close Trajectory through the Session.
#include "app/trajectory_commands.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "optics/trajectory.h"
#include "session_test_support.h"

namespace kelta::testing {
namespace {

// Four FODO cells with eight 45-degree dipoles for 200 MeV electrons (B*rho = 668.8 kG cm,
// B = B*rho * (pi/4) / 100 cm = 5.253 kG), and a tilted corrector of the given field.
std::string ringText(double correctorField, const std::string& block) {
  const std::string cell = "qf o d o qd o d o ";
  return "$E=200.\nKelta\nEnergy[MeV]=$E  Mass[MeV]=0.511006\nEmittance: ex[cm]=1e-5 ey[cm]=1e-7 DP/P=1e-4\n"
         "Initial: BetaX[cm]=100 BetaY[cm]=100\nAlfaX=0 AlfaY=0\nDispersX[cm]=0 DispersY[cm]=0\n"
         "Dsp_PrimeX=0 DspPrimeY=0\nX=0 Y=0 Z=0\ntetaX=0 tetaY=0\nbegin lattice. Number of periods=1\n" +
         cell + cell + cell + cell + "k1\nend lattice\nbegin list\no L[cm]=30\nd L[cm]=100 B[kG]=5.25298\n"
         "qf L[cm]=20 G[kG/cm]=0.2\nqd L[cm]=20 G[kG/cm]=-0.2\nk1 L[cm]=10 B[kG]=" +
         std::to_string(correctorField) + " Tilt[deg]=30\nend list\n" + block;
}

std::string block(const std::string& x, const std::string& y, const std::string& s) {
  return "TrajParamBlock\n" + x + "\n" + y + "\n" + s + "\nEndTrajParamBlock\n";
}

const std::string kZeroBlock = block("\tX[cm]=0. \tTeta_X[rad]=0.", "\tY[cm]=0. \tTeta_Y[rad]=0.",
                                     "\ts[cm]=0. \tDeltaP/P=0.");

class CloseTrajectoryTest : public SessionTest {
 protected:
  void openRing(double correctorField, const std::string& trajBlock) {
    writeFile(scratch / "ring.opt", ringText(correctorField, trajBlock));
    ASSERT_NE(session->openDocument(path("ring.opt"), DocumentKind::Lattice), kNoWindow);
    session->control.mode = "RING";
  }
  TextWindow& lattice() { return text(session->latticeWindow); }
  // Index of the block's first line.
  int blockLine() {
    const std::string all = lattice().text();
    int line = 0;
    for (size_t p = 0; p < all.find("TrajParamBlock"); ++p)
      if (all[p] == '\n') ++line;
    return line;
  }
  ParticleVector readBlock() {
    AnalysisContext context = session->analysisContext();
    ParticleVector v{};
    EXPECT_EQ(readTrajBlock(context, false, false, false, v), 0);
    return v;
  }
  ParticleVector oneTurn(const ParticleVector& start) {
    const OpticsContext optics{&session->lattice, &session->control, &session->ui()};
    ParticleVector end{};
    EXPECT_EQ(transferTrajectory(optics, session->trajectoryClosure, start, end), 0);
    return end;
  }
};

TEST_F(CloseTrajectoryTest, RingWithoutCorrectorsGetsZeros) {
  // Without any kick the orbit on the axis is closed: both closures give exact zeros.
  openRing(0.0, block("\tX[cm]=0. \tTeta_X[rad]=0.", "\tY[cm]=0. \tTeta_Y[rad]=0.", "\ts[cm]=0. \tDeltaP/P=0."));
  for (const bool linear : {false, true}) {
    SCOPED_TRACE(linear);
    session->trajectoryClosure.linearClosure4D = linear;
    session->trajectoryClosure.generalClosure6D = !linear;
    ASSERT_TRUE(session->execute(CommandId::CloseTrajectory));
    EXPECT_TRUE(ui.messages.empty());
    const int first = blockLine();
    EXPECT_EQ(lattice().line(first + 1), "\tX[cm]=0 \tTeta_X[rad]=0");
    EXPECT_EQ(lattice().line(first + 2), "\tY[cm]=0 \tTeta_Y[rad]=0");
  }
}

TEST_F(CloseTrajectoryTest, OneCorrectorOrbitComesBackAfterOneTurn) {
  // The written orbit is a fixed point of the one-turn map; the 4D option leaves the s/dP/P
  // line of the block as typed.
  const std::string sLine = "\ts[cm]=0.5 \tDeltaP/P=0.";
  openRing(0.05, block("\tX[cm]=0. \tTeta_X[rad]=0.", "\tY[cm]=0. \tTeta_Y[rad]=0.", sLine));
  session->trajectoryClosure.convergenceParameter = 0.5;
  session->trajectoryClosure.convergenceAccuracy = 1e-12;
  ASSERT_TRUE(session->execute(CommandId::CloseTrajectory));
  ASSERT_TRUE(ui.messages.empty()) << ui.messages.front().text;
  EXPECT_EQ(lattice().line(blockLine() + 3), sLine);
  const ParticleVector closed = readBlock();
  EXPECT_GT(std::abs(closed[0]) + std::abs(closed[2]), 1e-4);  // the kick moved the orbit
  const ParticleVector after = oneTurn(closed);
  // The block holds six significant digits, so the fixed point is met to about 1e-5 of the orbit.
  const double size = std::max(std::abs(closed[0]), std::abs(closed[2]));
  for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(after[i], closed[i], 2e-5 * size) << i;

  // The linear closure of the same ring agrees for this small kick, up to the second-order
  // terms of the exact pass (relative size ~ offset / bend radius).
  session->trajectoryClosure.linearClosure4D = true;
  session->trajectoryClosure.generalClosure6D = false;
  ASSERT_TRUE(session->execute(CommandId::CloseTrajectory));
  ASSERT_TRUE(ui.messages.empty()) << ui.messages.front().text;
  const ParticleVector linear = readBlock();
  for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(linear[i], closed[i], 3e-3 * std::abs(closed[i]) + 1e-9) << i;
}

TEST_F(CloseTrajectoryTest, MissingBlockAsksAndStops) {
  openRing(0.05, "");
  ui.answers.push_back(Answer::Cancel);
  ASSERT_TRUE(session->execute(CommandId::CloseTrajectory));
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, "There is no TrajParamBlock. Do you want to create it?");
  EXPECT_EQ(lattice().text().find("TrajParamBlock"), std::string::npos);
}

TEST_F(CloseTrajectoryTest, IterationLimitReportsNotClosed) {
  openRing(0.05, kZeroBlock);
  session->trajectoryClosure.maxIterations = 2;
  ASSERT_TRUE(session->execute(CommandId::CloseTrajectory));
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, kCannotCloseTrajectory);
  EXPECT_EQ(ui.messages[0].caption, "Close Error");
  EXPECT_EQ(lattice().line(blockLine() + 1), "\tX[cm]=0. \tTeta_X[rad]=0.");  // block untouched
}

}  // namespace
}  // namespace kelta::testing
