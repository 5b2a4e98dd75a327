// Close Trajectory, Trajectory and TypeTrajectory through the Session.
#include "app/commands/trajectory_commands.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/plots/plot_window.h"
#include "optics/trajectory.h"
#include "optics/trajectory_walk.h"
#include "session_test_support.h"

namespace kelta::testing {
namespace {

// Four FODO cells with eight 45-degree dipoles for 200 MeV electrons (B*rho = 668.8 kG cm,
// B = B*rho * (pi/4) / 100 cm = 5.253 kG), and a tilted corrector of the given field.
std::string ringText(double correctorField, const std::string& block) {
  // Each cell holds two dipoles, so the fourfold repeat gives the eight that bend by a full 360
  // degrees. The trailing blank keeps the last name of one cell apart from the first of the next.
  const std::string cell = "qf o d o qd o d o ";
  // The lattice text is built in its file order: header, element sequence, element list, then the
  // trajectory block. std::to_string writes six decimals, so a field of 0.05 arrives as 0.050000
  // and one below 5e-7 would be written as zero.
  return "$E=200.\nKelta\nEnergy[MeV]=$E  Mass[MeV]=0.511006\nEmittance: ex[cm]=1e-5 ey[cm]=1e-7 DP/P=1e-4\n"
         "Initial: BetaX[cm]=100 BetaY[cm]=100\nAlfaX=0 AlfaY=0\nDispersX[cm]=0 DispersY[cm]=0\n"
         "Dsp_PrimeX=0 DspPrimeY=0\nX=0 Y=0 Z=0\ntetaX=0 tetaY=0\nbegin lattice. Number of periods=1\n" +
         cell + cell + cell + cell +
         "k1\nend lattice\nbegin list\no L[cm]=30\nd L[cm]=100 B[kG]=5.25298\n"
         "qf L[cm]=20 G[kG/cm]=0.2\nqd L[cm]=20 G[kG/cm]=-0.2\nk1 L[cm]=10 B[kG]=" +
         std::to_string(correctorField) + " Tilt[deg]=30\nend list\n" + block;
}

// Puts the three coordinate lines between the block's markers, each on a line of its own. Tests
// rely on this layout when they read blockLine() + 1 for x, + 2 for y and + 3 for s and dP/P.
std::string block(const std::string& x, const std::string& y, const std::string& s) {
  return "TrajParamBlock\n" + x + "\n" + y + "\n" + s + "\nEndTrajParamBlock\n";
}

// The zeros are typed as "0." on purpose: the command writes a zero as "0", so the dot tells an
// untouched block from one that was rewritten with the same values.
const std::string kZeroBlock =
    block("\tX[cm]=0. \tTeta_X[rad]=0.", "\tY[cm]=0. \tTeta_Y[rad]=0.", "\ts[cm]=0. \tDeltaP/P=0.");

class CloseTrajectoryTest : public SessionTest {
 protected:
  // The RING mode is set after the text is opened and before a command runs; it is what makes the
  // trajectory table start on a closed orbit, where LINE mode starts from the block.
  void openRing(double correctorField, const std::string& trajBlock) {
    openLattice("ring.opt", ringText(correctorField, trajBlock));
    session->control.mode = "RING";
  }
  TextWindow& lattice() { return text(session->latticeWindow); }
  // Index of the block's first line.
  int blockLine() {
    // Counting the line breaks ahead of the marker gives a zero-based index, the form that line()
    // takes. The text must contain a block when this is called.
    const std::string all = lattice().text();
    int line = 0;
    for (size_t p = 0; p < all.find("TrajParamBlock"); ++p)
      if (all[p] == '\n') ++line;
    return line;
  }
  // Reads the orbit back from the window text, so callers see it with the rounding of the printed
  // digits and not at the precision of the closure. A failed read is recorded as a test failure,
  // but the vector is still returned.
  ParticleVector readBlock() {
    AnalysisContext context = session->analysisContext();
    ParticleVector v{};
    EXPECT_EQ(readTrajBlock(context, false, false, false, v), 0);
    return v;
  }
  // Tracks through the session's own lattice and control data, so the orbit is checked against the
  // same ring that the command closed. It gives an independent test of the result, as no closure
  // is involved.
  ParticleVector oneTurn(const ParticleVector& start) {
    const OpticsContext optics{&session->lattice, &session->control, &session->ui()};
    ParticleVector end{};
    EXPECT_EQ(transferTrajectory(optics, session->trajectoryClosure, start, end), 0);
    return end;
  }
};

TEST_F(CloseTrajectoryTest, RingWithoutCorrectorsGetsZeros) {
  // Without any kick the orbit on the axis is closed: both closures give exact zeros.
  openRing(0.0,
           block("\tX[cm]=0. \tTeta_X[rad]=0.", "\tY[cm]=0. \tTeta_Y[rad]=0.", "\ts[cm]=0. \tDeltaP/P=0."));
  // Both closures run on one session, so the second pass starts from the block the first one
  // wrote. The missing dots in the expected lines prove a rewrite on the first pass.
  for (const bool linear : {false, true}) {
    SCOPED_TRACE(linear);
    // The two options are switched as a pair so that exactly one closure is selected in each pass.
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
  // The accuracy is set far below the six digits the block can hold, so the rounding of the text,
  // not an early stop of the iteration, limits the comparison below.
  session->trajectoryClosure.convergenceParameter = 0.5;
  session->trajectoryClosure.convergenceAccuracy = 1e-12;
  ASSERT_TRUE(session->execute(CommandId::CloseTrajectory));
  // The command returns true even when the orbit is not closed, as the iteration limit test shows,
  // so the empty message list is the real sign of success. The first message is read only if the
  // check fails, when there is one.
  ASSERT_TRUE(ui.messages.empty()) << ui.messages.front().text;
  EXPECT_EQ(lattice().line(blockLine() + 3), sLine);
  const ParticleVector closed = readBlock();
  // The lower bound also matters for the tolerance below, which is scaled by the larger offset and
  // would shrink to nothing for an orbit left on the axis.
  EXPECT_GT(std::abs(closed[0]) + std::abs(closed[2]), 1e-4);  // the kick moved the orbit
  const ParticleVector after = oneTurn(closed);
  // The block holds six significant digits, so the fixed point is met to about 1e-5 of the orbit.
  const double size = std::max(std::abs(closed[0]), std::abs(closed[2]));
  // Only x, x', y and y' have to return; s and dP/P are not part of the fixed point sought here.
  // One absolute tolerance serves offsets and angles alike: an orbit of 0.05 cm allows 1e-6 in
  // each.
  for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(after[i], closed[i], 2e-5 * size) << i;

  // The linear closure of the same ring agrees for this small kick, up to the second-order
  // terms of the exact pass (relative size ~ offset / bend radius).
  session->trajectoryClosure.linearClosure4D = true;
  session->trajectoryClosure.generalClosure6D = false;
  ASSERT_TRUE(session->execute(CommandId::CloseTrajectory));
  ASSERT_TRUE(ui.messages.empty()) << ui.messages.front().text;
  const ParticleVector linear = readBlock();
  // The tolerance is relative to each component, so 0.02 may differ by 6e-5; the added 1e-9 keeps
  // a component near zero from demanding exact equality.
  for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(linear[i], closed[i], 3e-3 * std::abs(closed[i]) + 1e-9) << i;
}

TEST_F(CloseTrajectoryTest, MissingBlockAsksAndStops) {
  openRing(0.05, "");
  // The answer is queued before the command runs, because the question is asked and answered
  // inside execute(). Cancel must end the command with no further message and no block added.
  ui.answers.push_back(Answer::Cancel);
  ASSERT_TRUE(session->execute(CommandId::CloseTrajectory));
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, "There is no TrajParamBlock. Do you want to create it?");
  EXPECT_EQ(lattice().text().find("TrajParamBlock"), std::string::npos);
}

TEST_F(CloseTrajectoryTest, IterationLimitReportsNotClosed) {
  openRing(0.05, kZeroBlock);
  // Two steps are too few to reach the orbit of the kicked ring from the axis, so the closure has
  // to give up.
  session->trajectoryClosure.maxIterations = 2;
  ASSERT_TRUE(session->execute(CommandId::CloseTrajectory));
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, kCannotCloseTrajectory);
  EXPECT_EQ(ui.messages[0].caption, "Close Error");
  EXPECT_EQ(lattice().line(blockLine() + 1), "\tX[cm]=0. \tTeta_X[rad]=0.");  // block untouched
}

// --- Trajectory and TypeTrajectory ---------------------------------------------------------

class TrajectoryCommandsTest : public CloseTrajectoryTest {
 protected:
  // LINE is the default because the data files used here are open lines, whose trajectory starts
  // from the coordinates given in the file and needs no closure.
  void openData(const std::string& name, const std::string& mode = "LINE") {
    openLattice(name, readFile(std::string(KELTA_TEST_DATA) + "/" + name));
    session->control.mode = mode;
  }
  std::vector<std::string> lines(const TextBuffer& text) { return tableLines(text); }
  std::vector<std::string> output() { return lines(text(session->textOutput)); }
  // The report dialog filled as the user would.
  void answerDialog(bool names, const std::string& step = "0", const std::string& start = "0",
                    const std::string& stop = "0", const std::string& filter = "*") {
    // The edit is only queued here and runs later, when a command opens the dialog. It captures by
    // value because the arguments, some of them temporary strings, are gone by then.
    ui.dialogEdits.push_back([=](DialogDescription& d) {
      d.find("Print element name")->checked = names;
      d.find("Step [cm]")->text = step;
      d.find("Start from element")->text = start;
      d.find("Stop at element")->text = stop;
      d.find("Filter (*,%, ...)")->text = filter;
    });
  }
  // Gives null while no trajectory plot is open, which tests use to check that a command opened
  // none. The model belongs to its window, so the pointer must be fetched again after the window
  // is closed.
  PlotModel* plot() {
    PlotWindow* window = session->plotWindow(PlotSlot::TrajectoryPlot);
    return window ? &window->model() : nullptr;
  }
  // Skips n tabs and converts what follows; strtod stops at the next tab. In a table with names
  // column 0 holds number and length, 1 the name and 2 to 5 x, x', y and y'. The line must have at
  // least n tabs.
  static double column(const std::string& line, int n) {
    size_t at = 0;
    for (int i = 0; i < n; ++i) at = line.find('\t', at) + 1;
    return std::strtod(line.c_str() + at, nullptr);
  }
};

// traj_tiny_line.opt: a drift of 10 cm, a lens of G = -0.5 kG/cm over 10 cm and a sextupole
// without field, entered at x = 0.1, y = -0.2 cm parallel to the axis at 200 MeV. In the lens
// k = sqrt(0.5/Brho) = 0.0273418/cm: x = 0.1 cosh kL, x' = 0.1 k sinh kL, y = -0.2 cos kL,
// y' = 0.2 k sin kL; the path difference L (vz - v)/v with vz the speed along the axis; the
// empty sextupole is a drift.
TEST_F(TrajectoryCommandsTest, TypeTrajectoryTableWithAndWithoutNames) {
  openData("traj_tiny_line.opt");
  struct Case {
    bool names;
    std::vector<std::string> want;
  };
  // The rows can be checked by hand. S after the lens is -10 * (0.756923^2 + 1.47659^2) * 1e-6 / 2
  // = -1.3766e-05 cm, and x after the last 10 cm is 0.103761 + 10 * 0.756923e-3 = 0.11133 cm.
  // Without names the heading loses its unit for DeltaP/P and each line gains two integers.
  const Case cases[] = {
      {true,
       {"# N   L \tNAME \tX[cm] \tPx[mrad] \tY[cm] \tPy[mrad] \tS[cm] \tDeltaP/P[0.1%]",
        "   0   0.00\tSTART\t0.1\t0\t-0.2\t0\t0\t0", "   1  10.00\tOA\t0.1\t0\t-0.2\t0\t0\t0",
        "   2  20.00\tQD\t0.103761\t0.756923\t-0.192571\t1.47659\t-1.37661e-05\t0",
        "   3  30.00\tSX\t0.11133\t0.756923\t-0.177805\t1.47659\t-1.37661e-05\t0"}},
      {false,
       {"# N   L \tX[cm] \tPx[mrad] \tY[cm] \tPy[mrad] \tS[cm] \tDeltaP/P",
        "   0   0.00\t0.1\t0\t-0.2\t0\t0\t0  0 0", "   1  10.00\t0.1\t0\t-0.2\t0\t0\t0  0 0",
        "   2  20.00\t0.103761\t0.756923\t-0.192571\t1.47659\t-1.37661e-05\t0  -3 -3",
        "   3  30.00\t0.11133\t0.756923\t-0.177805\t1.47659\t-1.37661e-05\t0  1 -1"}},
  };
  bool reused = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names);
    answerDialog(c.names);
    ASSERT_TRUE(session->execute(CommandId::TypeTrajectory));
    EXPECT_TRUE(ui.messages.empty());
    std::vector<std::string> want = c.want;
    if (reused) want.insert(want.begin(), "");  // a reused output window starts after a line break
    EXPECT_EQ(output(), want);
    reused = true;
  }
  ASSERT_FALSE(ui.dialogs.empty());
  const DialogDescription& d = ui.dialogs.back();
  std::vector<std::string> labels;
  for (const DialogField& f : d.fields) labels.push_back(f.label);
  // The order counts as well as the wording: the next test picks fields by index, 0 for the
  // filter, 3 for the step and 4 for the first element.
  EXPECT_EQ(labels, (std::vector<std::string>{"Filter (*,%, ...)", "Match case", "Print element name",
                                              "Step [cm]", "Start from element", "Stop at element"}));
}

TEST_F(TrajectoryCommandsTest, TypeTrajectoryRemembersItsDialogAndSelectsLines) {
  openData("traj_tiny_line.opt");
  // Pieces of 5 cm: the lens is cut in three (floor(10/5) + 1) and only its lines are printed.
  answerDialog(true, "5", "2", "2", "q*");
  ASSERT_TRUE(session->execute(CommandId::TypeTrajectory));
  const std::vector<std::string> window = output();
  // Five lines are the heading, START and three pieces of the lens. START is printed although
  // neither the element range nor the filter selects it.
  ASSERT_EQ(window.size(), 5u);
  EXPECT_EQ(window[1].substr(0, 17), "   0   0.00\tSTART");
  EXPECT_EQ(window[2].substr(0, 14), "   2  13.33\tQD");
  EXPECT_EQ(window[3].substr(0, 14), "   2  16.67\tQD");
  // The last piece ends with the same numbers as the uncut lens in the full table, so cutting an
  // element must not change its exit values.
  EXPECT_EQ(window[4], "   2  20.00\tQD\t0.103761\t0.756923\t-0.192571\t1.47659\t-1.37661e-05\t0");
  const TrajectoryTableOptions& r = session->trajectoryReport.options;
  EXPECT_EQ(r.filter, "q*");
  EXPECT_DOUBLE_EQ(r.step, 5.0);
  EXPECT_EQ(r.startElement, 2);
  EXPECT_EQ(r.stopElement, 2);

  // No edit is queued this time, so the fields hold what the session stored; the step comes back
  // as "5", not as "5.000000".
  ASSERT_TRUE(session->execute(CommandId::TypeTrajectory));  // the dialog shows what was typed
  const DialogDescription& d = ui.dialogs.back();
  EXPECT_EQ(d.fields[0].text, "q*");
  EXPECT_EQ(d.fields[3].text, "5");
  EXPECT_EQ(d.fields[4].text, "2");
}

TEST_F(TrajectoryCommandsTest, TypeTrajectoryStopsAtTheThresholdWithTheLinesSoFar) {
  openData("traj_runaway_line.opt");
  answerDialog(false, "100");
  ASSERT_TRUE(session->execute(CommandId::TypeTrajectory));
  // The table is not discarded when tracking stops: the lines already produced stay in the output,
  // and the message comes in addition to them.
  EXPECT_EQ(output().size(), 24u);  // heading, START, 2 pieces of OS, 20 of OL
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, "Beam displacement is above threshold of 10 m or Energy became negative");
  EXPECT_EQ(ui.messages[0].caption, "Tool|Trajectory");
}

TEST_F(TrajectoryCommandsTest, TypeTrajectoryOfARingStartsOnTheClosedOrbit) {
  openRing(0.05, kZeroBlock);
  session->trajectoryClosure.convergenceParameter = 0.5;
  session->trajectoryClosure.convergenceAccuracy = 1e-12;
  answerDialog(true);
  ASSERT_TRUE(session->execute(CommandId::TypeTrajectory));
  ASSERT_TRUE(ui.messages.empty()) << ui.messages.front().text;
  const std::vector<std::string> window = output();
  // With step 0 no element is cut, so there is one line for each lattice position after the
  // heading and START.
  ASSERT_EQ(window.size(), 2u + session->lattice.positions.size());
  // x, x', y, y' of the START line come back after one turn (to the printed six digits).
  for (int c : {2, 3, 4, 5}) {
    const double first = column(window[1], c), last = column(window.back(), c);
    EXPECT_NE(first, 0.0) << c;
    // One unit in the sixth digit is between 1e-6 and 1e-5 of a value. Near 0.103761 the two ends
    // must therefore print alike, while from leading digits of about 5 upwards a difference of one
    // in the last digit passes.
    EXPECT_NEAR(last, first, 2e-6 * std::fabs(first)) << c;
  }
  EXPECT_EQ(lattice().line(blockLine() + 1), "\tX[cm]=0. \tTeta_X[rad]=0.");  // the block is not written
}

// Unlike the closing command, which leaves the block alone when it fails, the table is still
// printed in full after the error.
TEST_F(TrajectoryCommandsTest, OrbitNotClosedIsReportedAndTheLastIterateUsed) {
  openRing(0.05, kZeroBlock);
  session->trajectoryClosure.maxIterations = 2;
  answerDialog(true);
  ASSERT_TRUE(session->execute(CommandId::TypeTrajectory));
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, kCannotCloseTrajectory);
  EXPECT_EQ(ui.messages[0].caption, "Close Error");
  const std::vector<std::string> window = output();
  ASSERT_EQ(window.size(), 2u + session->lattice.positions.size());
  EXPECT_NE(column(window[1], 2), 0.0);  // two damped steps away from the axis
}

TEST_F(TrajectoryCommandsTest, PlotKindsNameTheirCurvesAndTakeTheirRememberedLimits) {
  openData("traj_drift_line.opt");
  session->control.plotPoints = 30;
  // Limits are stored for each plot mode. Setting them for one mode before any plot exists shows
  // that they are picked up there, while the other two modes keep -1 to 1.
  session->trajectoryPlotScale[TrajectoryPlotMode::NormalisedByBeamSize] = {-3.0, 4.0};
  struct Case {
    TrajectoryPlotMode mode;
    std::vector<std::string> names;
    const char* axis;
    int curves;
    bool band;
    float yMin, yMax;
  };
  // The model has four curve slots in every mode, and unused names are empty. With beam boundaries
  // all four carry data though only two are named, so names and data are counted separately.
  const Case cases[] = {
      {TrajectoryPlotMode::Normal, {" X  ", " Y  ", "", ""}, "Coordinates X&Y[cm] ", 2, false, -1, 1},
      {TrajectoryPlotMode::NormalisedByBeamSize,
       {"X/Ax", "Y/Ay", " R  ", ""},
       "Dimensionless coord.",
       3,
       false,
       -3,
       4},
      {TrajectoryPlotMode::WithBeamBoundaries,
       {"X&Ax", "Y&Ay", "", ""},
       "Coordinates_X&Y[cm] ",
       4,
       true,
       -1,
       1},
  };
  // The session and its window live on between the cases, so each pass also tests a change of mode
  // in an open plot, which must bring in that mode's limits.
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    session->trajectoryClosure.trajectoryPlotMode = c.mode;
    ASSERT_TRUE(session->execute(CommandId::Trajectory));
    EXPECT_TRUE(ui.messages.empty());
    PlotModel* model = plot();
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(host.title(session->plotSlot(PlotSlot::TrajectoryPlot)), "Beam trajectory 2");  // one window
    std::vector<std::string> names;
    int withData = 0;
    for (const PlotCurve& curve : model->curves) {
      names.push_back(curve.name);
      withData += curve.hasData() ? 1 : 0;
    }
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(withData, c.curves);
    EXPECT_EQ(model->axisLabel[0], c.axis);
    EXPECT_FALSE(model->hasRightAxis());
    EXPECT_EQ(model->errorBand, c.band);
    EXPECT_FLOAT_EQ(model->yMin[0], c.yMin);
    EXPECT_FLOAT_EQ(model->yMax[0], c.yMax);
    EXPECT_FLOAT_EQ(model->xMin, 0.0f);
    EXPECT_FLOAT_EQ(model->xMax, 1.3f);  // 130 cm
    EXPECT_EQ(model->pointCount, 30);
    EXPECT_EQ(model->elementCount, 3);
  }
  // x / sigma at the start: 0.1 cm over sqrt(ex betaX) = sqrt(1e-5 * 100) cm.
  session->trajectoryClosure.trajectoryPlotMode = TrajectoryPlotMode::NormalisedByBeamSize;
  ASSERT_TRUE(session->execute(CommandId::Trajectory));
  EXPECT_NEAR(plot()->curves[0].y[0], 0.1 / std::sqrt(1e-5 * 100), 1e-5);
  // This gives -0.2 / 0.04 = -5, which lies below the lower limit of -3: limits affect only the
  // view, and the curve keeps its true value.
  EXPECT_NEAR(plot()->curves[1].y[0], -0.2 / std::sqrt(4e-6 * 400), 1e-5);
  // The same kind again keeps limits set on the window.
  plot()->yMax[0] = 9.0f;
  ASSERT_TRUE(session->execute(CommandId::Trajectory));
  // The 9 was written straight into the model and not into the session's stored scale, so a reload
  // of the remembered 4 would be noticed here.
  EXPECT_FLOAT_EQ(plot()->yMax[0], 9.0f);
}

TEST_F(TrajectoryCommandsTest, LimitEditedOnTheWindowIsRememberedForItsMode) {
  openData("traj_drift_line.opt");
  session->trajectoryClosure.trajectoryPlotMode = TrajectoryPlotMode::WithBeamBoundaries;
  ASSERT_TRUE(session->execute(CommandId::Trajectory));
  // The new limit is queued first because editLimit() asks for it while it runs.
  ui.inputs.push_back("2.5");
  session->plotWindow(PlotSlot::TrajectoryPlot)->editLimit(PlotRegion::LeftYMaxText);
  EXPECT_DOUBLE_EQ(session->trajectoryPlotScale[TrajectoryPlotMode::WithBeamBoundaries].max, 2.5);
  EXPECT_DOUBLE_EQ(session->trajectoryPlotScale[TrajectoryPlotMode::Normal].max, 1.0);
  // Closing the window discards its model, so the 2.5 found on the new plot can only come from the
  // scale stored in the session.
  host.close(session->plotSlot(PlotSlot::TrajectoryPlot));
  ASSERT_EQ(plot(), nullptr);
  ASSERT_TRUE(session->execute(CommandId::Trajectory));
  ASSERT_NE(plot(), nullptr);
  EXPECT_FLOAT_EQ(plot()->yMax[0], 2.5f);
}

TEST_F(TrajectoryCommandsTest, NormalisedPlotNeedsBothEmittances) {
  openData("traj_tiny_line.opt");
  TextWindow& t = text(session->latticeWindow);
  // Changing the window's text is enough, since the command takes the emittances from there when
  // it runs. A zero emittance gives a beam size of zero, by which y could not be divided.
  t.replaceLine(2, "Emittance: ex[cm]=1e-5  ey[cm]=0  DP/P=0");
  session->trajectoryClosure.trajectoryPlotMode = TrajectoryPlotMode::NormalisedByBeamSize;
  ASSERT_TRUE(session->execute(CommandId::Trajectory));
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, "Cannot proceed becuase one of the emittances is equal to zero");
  EXPECT_EQ(ui.messages[0].caption, "Tool|Trajectory");
  EXPECT_EQ(plot(), nullptr);
  // The other kinds do not need them.
  session->trajectoryClosure.trajectoryPlotMode = TrajectoryPlotMode::Normal;
  ASSERT_TRUE(session->execute(CommandId::Trajectory));
  EXPECT_NE(plot(), nullptr);
  // Messages add up over the test, so a count still at one means that the second command raised
  // none.
  EXPECT_EQ(ui.messages.size(), 1u);
}

TEST_F(TrajectoryCommandsTest, PlotShowsTheSamplesBeforeTheThreshold) {
  openData("traj_runaway_line.opt");
  session->control.plotPoints = 100;
  ASSERT_TRUE(session->execute(CommandId::Trajectory));
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, kTrajectoryThresholdMessage);
  ASSERT_NE(plot(), nullptr);
  EXPECT_GT(plot()->pointCount, 10);
  EXPECT_LT(plot()->pointCount, 100);
  // The threshold of 10 m is 1000 cm, and the last sample lies beyond it: the point that crosses
  // the limit is kept as the end of the curve. pointCount, not the requested 100, marks the last
  // valid entry.
  EXPECT_GT(plot()->curves[0].y[static_cast<size_t>(plot()->pointCount - 1)], 1000.0f);
}

TEST_F(TrajectoryCommandsTest, TableFileAsTextLinesOrRecords) {
  openData("traj_tiny_line.opt");
  // The option is set directly because writing to a file opens no dialog. In the calls below the
  // third argument asks for a closed orbit and the fourth selects records in place of text.
  session->trajectoryReport.options.printNames = true;
  const std::string textFile = path("table.txt"), recordFile = path("table.bin");
  ASSERT_TRUE(writeTrajectoryTable(*session, textFile, false, false));
  EXPECT_EQ(readFile(textFile),
            "# N   L \tNAME \tX[cm] \tPx[mrad] \tY[cm] \tPy[mrad] \tS[cm] \tDeltaP/P[0.1%] \n"
            "   0   0.00\tSTART\t0.1\t0\t-0.2\t0\t0\t0 \n"
            "   1  10.00\tOA\t0.1\t0\t-0.2\t0\t0\t0 \n"
            "   2  20.00\tQD\t0.103761\t0.756923\t-0.192571\t1.47659\t-1.37661e-05\t0 \n"
            "   3  30.00\tSX\t0.11133\t0.756923\t-0.177805\t1.47659\t-1.37661e-05\t0 \n");

  ASSERT_TRUE(writeTrajectoryTable(*session, recordFile, false, true));
  const std::string records = readFile(recordFile);
  // A record is 16 bytes of name followed by x and y as doubles, 16 + 8 + 8 = 32, so the four
  // records take 128 bytes.
  ASSERT_EQ(records.size(), 4u * 32u);  // START and three elements, no heading
  const char* labels[] = {"START", "OA", "QD", "SX"};
  const double x[] = {0.1, 0.1, 0.10376121172485242, 0.11133};
  for (size_t r = 0; r < 4; ++r) {
    SCOPED_TRACE(r);
    const char* record = records.data() + 32 * r;
    // The length is given explicitly so that the zero bytes after the name are compared too; a
    // plain C string would end at the first of them.
    EXPECT_EQ(std::string(record, 16),
              std::string(labels[r]) + std::string(16 - std::strlen(labels[r]), '\0'));
    double xy[2];
    // The numbers are copied out because a position inside a character buffer need not be aligned
    // for a double.
    std::memcpy(xy, record + 16, sizeof xy);
    EXPECT_NEAR(xy[0], x[r], 1e-5);
  }
  double y0;
  // Offset 24 is y of the START record, after 16 bytes of name and 8 of x. It must match exactly,
  // since records hold the full double and not the printed digits.
  std::memcpy(&y0, records.data() + 24, sizeof y0);
  EXPECT_EQ(y0, -0.2);
  EXPECT_TRUE(ui.messages.empty());

  // The folder does not exist, so the file cannot be opened; the failure is both returned and
  // shown as a message.
  EXPECT_FALSE(writeTrajectoryTable(*session, path("missing/table.txt"), false, false));
  ASSERT_EQ(ui.messages.size(), 1u);
}

TEST_F(TrajectoryCommandsTest, TableFileClosesTheOrbitWhenAsked) {
  openRing(0.05, kZeroBlock);
  session->trajectoryClosure.linearClosure4D = true;
  session->trajectoryClosure.generalClosure6D = false;
  const std::string file = path("ring.txt");
  ASSERT_TRUE(writeTrajectoryTable(*session, file, false, false));  // from the block: on the axis
  EXPECT_NE(readFile(file).find("START\t0\t0\t0\t0\t0\t0 \n"), std::string::npos);
  ASSERT_TRUE(writeTrajectoryTable(*session, file, true, false));
  // The second call must replace the file: had it appended, the START line on the axis from the
  // first call would still be found.
  EXPECT_EQ(readFile(file).find("START\t0\t0\t0\t0\t0\t0 \n"), std::string::npos);
  EXPECT_TRUE(ui.messages.empty());
}

}  // namespace
}  // namespace kelta::testing
