// The coupled optics views through the session: the five plots in their slots and the reuse of
// their windows, the Functions 4D table and Functions at Elem.
#include "app/commands/coupled_views_commands.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "app/commands/coupled_commands.h"
#include "app/plots/plot_window.h"
#include "common/units.h"
#include "optics/twiss.h"
#include "session_test_support.h"

namespace kelta::testing {
namespace {

const std::string kData = KELTA_TEST_DATA;
const std::string kExamples = KELTA_EXAMPLES;

// The block of coupled_line.opt: the periodic functions of the coupled ring.
constexpr double kBetaX1 = 446.618, kBetaX2 = 110.928, kBetaY1 = 41.6589, kBetaY2 = 276.68;
constexpr double kEmit = 1e-5;

// The tests drive the session by command ids and then look at what a user would see: the plot
// model in its slot, the lines of the text window, the window titles and the recorded messages.
// Dialog edits, typed inputs and dialog results are queued on ui before the command that consumes
// them, so the queueing must come first.
class CoupledViewsTest : public SessionTest {
 protected:
  // A missing window gives an empty list, so a command that opened nothing shows up as a wrong
  // line count and not as a null pointer.
  std::vector<std::string> textLines(WindowId id) {
    TextWindow* window = host.textWindow(id);
    return window ? tableLines(*window) : std::vector<std::string>{};
  }
  // The tab-separated fields of a table row.
  static std::vector<double> numbers(const std::string& row, size_t skipText) {
    // The field number skipText is dropped, not stored as zero, so later fields move down by one:
    // with skipText 1, column 0 stays at index 0 and column 2 lands at index 1.
    std::vector<double> v;
    size_t at = 0, field = 0;
    // The test is <= so that a tab at the very end still yields its empty last field. For "5\t"
    // the second pass starts at 2, the row's size, and stores 0; the next start, 3, ends the loop.
    while (at <= row.size()) {
      const size_t end = std::min(row.find('\t', at), row.size());
      // The field is cut out before it is converted because strtod skips leading white space, tabs
      // included: on the whole row an empty field would take the number of the next one. Text that
      // is no number gives 0.
      if (field++ != skipText) v.push_back(std::strtod(row.substr(at, end - at).c_str(), nullptr));
      at = end + 1;
    }
    return v;
  }
};

TEST_F(CoupledViewsTest, EachPlotLandsInItsSlotAndStartsFromTheBlock) {
  open(kData + "/coupled_line.opt", "LINE");
  // The point count checks in the loop below, above 190 and at most 200, rest on this setting.
  session->control.plotPoints = 200;
  // Point 0 holds the start values: the block's betas [m], dispersions [m], the phases [turns].
  struct Case {
    CommandId command;
    PlotSlot slot;
    std::string title;
    std::vector<std::string> curves;
    std::array<std::string, 2> axes;
    std::array<float, 2> rightRange;
    std::vector<double> first;  // empty: checked below
  };
  // The expected start values follow the order of the curves, 1X, 2Y, 1Y, 2X, which is not the
  // order of the constants. In metres they are 4.46618, 2.7668, 0.416589 and 1.10928. In the phase
  // row Nu_1 starts at 4 degrees, 4/360 = 0.0111 turns.
  const Case cases[] = {
      {CommandId::Betas4D,
       PlotSlot::Betas4DPlot,
       "Beta 4D ",
       {"BETA_1X", "BETA_2Y", "BETA_1Y", "BETA_2X"},
       {"BETA_X&Y[m]", " "},
       {0.0f, 5.0f},
       {kBetaX1 / 100, kBetaY2 / 100, kBetaY1 / 100, kBetaX2 / 100}},
      {CommandId::Dispersion4D,
       PlotSlot::Dispersion4DPlot,
       "Dispersion 4D ",
       {"DispX", "DispY"},
       {"DISPERSION[M]", ""},
       {0.0f, 0.0f},
       {1.53453, -0.245069}},
      {CommandId::Sizes4D,
       PlotSlot::Sizes4DPlot,
       "4D betatron envelopes ",
       {"a ", "b ", "Angle[deg]"},
       {"Betatron size X&Y[cm]", "Angle[deg][-90,+90]"},
       {-90.0f, 90.0f},
       {}},
      {CommandId::Phases4D,
       PlotSlot::Phases4DPlot,
       "Phase 4D ",
       {"Q_1", "Q_2", "Nu_1", "Nu_2"},
       {"PHASE/(2*PI)", " "},
       {0.0f, 0.5f},
       {0, 0, 4.0 / 360, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    ASSERT_TRUE(session->execute(c.command));
    // The streamed text is evaluated only when the check fails, that is when there is a message,
    // so front() is not called on an empty list.
    EXPECT_TRUE(ui.messages.empty()) << ui.messages.front().text;
    const PlotModel& p = plot(c.slot);
    const std::string title = host.title(session->plotSlot(c.slot));
    // rfind with position 0 can match only at the beginning, which makes it a prefix test. What
    // follows the prefix must then read as a positive number.
    EXPECT_EQ(title.rfind(c.title, 0), 0u) << title;
    EXPECT_GT(std::atoi(title.c_str() + c.title.size()), 0) << title;
    for (size_t i = 0; i < kPlotCurves; ++i) {
      // Curves beyond the listed ones must have an empty name, so a plot that sets a curve too
      // many fails here.
      EXPECT_EQ(p.curves[i].name, i < c.curves.size() ? c.curves[i] : "") << i;
      if (i < c.first.size()) {
        // The reference values have about six digits and the curves are compared in metres: for
        // 4.46618 the allowed difference is 1e-5 + 4.5e-6, which covers the rounding of the last
        // digit.
        EXPECT_NEAR(p.curves[i].y[0], c.first[i], 1e-5 + 1e-6 * std::fabs(c.first[i]));
      }
    }
    EXPECT_EQ(p.axisLabel, c.axes);
    EXPECT_FLOAT_EQ(p.yMin[1], c.rightRange[0]);
    EXPECT_FLOAT_EQ(p.yMax[1], c.rightRange[1]);
    EXPECT_EQ(p.elementCount, 9);
    EXPECT_GT(p.pointCount, 190);
    EXPECT_LE(p.pointCount, 200);
    // The lattice length is in cm and the abscissa in m. The last point has to reach the lattice
    // end to within 1 cm.
    EXPECT_NEAR(p.x[static_cast<size_t>(p.pointCount - 1)], session->lattice.totalLength / 100, 0.01);
  }

  const PlotModel& betas = plot(PlotSlot::Betas4DPlot);
  const size_t last = static_cast<size_t>(betas.pointCount - 1);

  // The semi-axes of the ellipse keep the trace and the determinant of its projections:
  // a^2 + b^2 = sx^2 + sy^2 at every point, with sx^2 = e1 BetaX1 + e2 BetaX2.
  const PlotModel& sizes = plot(PlotSlot::Sizes4DPlot);
  // The loop below pairs the two plots by point index, so equal counts are a precondition and a
  // mismatch ends the test.
  ASSERT_EQ(sizes.pointCount, betas.pointCount);
  // Every 17th point is sampled, at most 12 of 200 points.
  for (size_t k = 0; k <= last; k += 17) {
    const double a = sizes.curves[0].y[k], b = sizes.curves[1].y[k];
    double sum = 0;
    // The four beta curves together make up sx^2 + sy^2, so their order does not matter here; the
    // factor 100 turns m back into cm. At the start the sum is 1e-5 * 875.885 = 0.00876 cm^2.
    for (size_t i = 0; i < 4; ++i) sum += kEmit * betas.curves[i].y[k] * 100;
    EXPECT_NEAR(a * a + b * b, sum, 1e-4 * sum) << k;
    EXPECT_GE(sizes.curves[2].y[k], -90.0f);
    EXPECT_LE(sizes.curves[2].y[k], 90.0f);
  }
  // Q_1 is a phase advance modulo half a turn.
  const PlotModel& phases = plot(PlotSlot::Phases4DPlot);
  for (int k = 0; k < phases.pointCount; ++k) {
    EXPECT_GE(phases.curves[0].y[static_cast<size_t>(k)], 0.0f);
    EXPECT_LE(phases.curves[0].y[static_cast<size_t>(k)], 0.5f);
  }
}

TEST_F(CoupledViewsTest, ARingPlotStartsFromItsPeriodicSolutionAndComesBackToIt) {
  open(kData + "/coupled_ring.opt", "RING");
  session->control.plotPoints = 300;
  ASSERT_TRUE(session->execute(CommandId::Betas4D));
  EXPECT_TRUE(ui.messages.empty()) << ui.messages.front().text;
  const PlotModel& betas = plot(PlotSlot::Betas4DPlot);
  const size_t last = static_cast<size_t>(betas.pointCount - 1);
  // A periodic solution carried once round the ring must return to its start values, here to
  // within 1e-4 m for each of the four betas.
  for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(betas.curves[i].y[last], betas.curves[i].y[0], 1e-4) << i;
  // Curves 2 and 3 are BETA_1Y and BETA_2X, the part of each mode in the other plane. An uncoupled
  // result would close as well, so the closure check alone could not tell that the coupling was
  // taken into account.
  EXPECT_GT(betas.curves[2].y[0], 1e-3f);  // the tilted quadrupole couples the planes
  EXPECT_GT(betas.curves[3].y[0], 1e-3f);
}

TEST_F(CoupledViewsTest, AnUncoupledRingKeepsItsModesInTheirPlanes) {
  open(kExamples + "/ring.opt", "RING");
  session->control.plotPoints = 300;
  ASSERT_TRUE(session->execute(CommandId::Betas4D));
  EXPECT_TRUE(ui.messages.empty()) << ui.messages.front().text;
  // The reference comes from the uncoupled one-period calculation, a separate path from the 4D
  // functions under test. Its twiss values are used only after the status says that the lattice
  // closes.
  const PeriodicSolution uncoupled =
      periodicSolution(periodMatrix(session->lattice).matrix, session->lattice.totalLength);
  ASSERT_EQ(uncoupled.status, kClosed);
  const PlotModel& p = plot(PlotSlot::Betas4DPlot);
  // The plotted beta is in m but the tolerance is scaled from the value in cm, so it amounts to
  // one part in a thousand: 500 cm is compared as 5 m within 0.005 m.
  EXPECT_NEAR(p.curves[0].y[0], uncoupled.twiss.betaX / 100, 1e-5 * uncoupled.twiss.betaX);
  EXPECT_NEAR(p.curves[1].y[0], uncoupled.twiss.betaY / 100, 1e-5 * uncoupled.twiss.betaY);
  for (int k = 0; k < p.pointCount; ++k) {
    EXPECT_NEAR(p.curves[2].y[static_cast<size_t>(k)], 0, 1e-6);  // BETA_1Y
    EXPECT_NEAR(p.curves[3].y[static_cast<size_t>(k)], 0, 1e-6);  // BETA_2X
  }
}

TEST_F(CoupledViewsTest, AReusedWindowKeepsItsPointsAndTakesTheNewCurveNames) {
  open(kData + "/coupled_line.opt", "LINE");
  session->control.plotPoints = 50;
  ASSERT_TRUE(session->execute(CommandId::Betas4D));
  // The pointer is kept to show that the second command fills the same window object and does not
  // replace it.
  PlotWindow* first = session->plotWindow(PlotSlot::Betas4DPlot);
  const std::string title = host.title(session->plotSlot(PlotSlot::Betas4DPlot));
  // The window already exists with room for 50 points, so raising the setting to 80 must change
  // neither its capacity nor its title. The new setting applies to the Sizes 4D window, which is
  // first created further down.
  session->control.plotPoints = 80;
  ASSERT_TRUE(session->execute(CommandId::Betas4D));
  EXPECT_EQ(session->plotWindow(PlotSlot::Betas4DPlot), first);
  EXPECT_EQ(host.title(session->plotSlot(PlotSlot::Betas4DPlot)), title);
  EXPECT_EQ(first->model().pointCapacity, 50);
  EXPECT_LE(first->model().pointCount, 50);
  EXPECT_GT(first->model().pointCount, 40);

  // Sizes 4D and Size Projections share one window, each setting its names and right axis.
  struct Step {
    CommandId command;
    std::array<std::string, 3> curves;
    std::array<std::string, 2> axes;
    float rightMin, rightMax;
  };
  // Sizes 4D is run again after the projections to show that it puts back its own names and its
  // -90 to 90 axis, and does not inherit the -1 to 1 range.
  const Step steps[] = {
      {CommandId::Sizes4D,
       {"a ", "b ", "Angle[deg]"},
       {"Betatron size X&Y[cm]", "Angle[deg][-90,+90]"},
       -90,
       90},
      {CommandId::SizeProjections,
       {"Ax", "Ay", " AlphaXY  "},
       {"Betatron project.[cm]", " AlphaXY  [ -1, +1]"},
       -1,
       1},
      {CommandId::Sizes4D,
       {"a ", "b ", "Angle[deg]"},
       {"Betatron size X&Y[cm]", "Angle[deg][-90,+90]"},
       -90,
       90},
  };
  PlotWindow* shared = nullptr;
  for (const Step& s : steps) {
    ASSERT_TRUE(session->execute(s.command));
    EXPECT_TRUE(ui.messages.empty()) << ui.messages.front().text;
    PlotWindow* window = session->plotWindow(PlotSlot::Sizes4DPlot);
    ASSERT_NE(window, nullptr);
    // The first step records the window; the later ones must find the same one.
    if (!shared) shared = window;
    EXPECT_EQ(window, shared);
    const PlotModel& p = window->model();
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(p.curves[i].name, s.curves[i]);
    EXPECT_EQ(p.axisLabel, s.axes);
    EXPECT_FLOAT_EQ(p.yMin[1], s.rightMin);
    EXPECT_FLOAT_EQ(p.yMax[1], s.rightMax);
    EXPECT_EQ(p.pointCapacity, 80);
  }
  // The projections at the start: sx^2 = e1 BetaX1 + e2 BetaX2, sy^2 = e1 BetaY1 + e2 BetaY2.
  ASSERT_TRUE(session->execute(CommandId::SizeProjections));
  const PlotModel& p = session->plotWindow(PlotSlot::Sizes4DPlot)->model();
  // With the numbers of the block these are sqrt(1e-5 * 557.546) = 0.07467 cm and sqrt(1e-5 *
  // 318.339) = 0.05642 cm.
  EXPECT_NEAR(p.curves[0].y[0], std::sqrt(kEmit * (kBetaX1 + kBetaX2)), 1e-6);
  EXPECT_NEAR(p.curves[1].y[0], std::sqrt(kEmit * (kBetaY1 + kBetaY2)), 1e-6);
  for (int k = 0; k < p.pointCount; ++k) EXPECT_LE(std::fabs(p.curves[2].y[static_cast<size_t>(k)]), 1.0f);
}

TEST_F(CoupledViewsTest, AFailedStartShowsItsMessageAndNoWindow) {
  std::string text = readFile(kData + "/coupled_ring.opt");
  // The 13 characters are the whole of the searched text, so the gradient becomes ten times
  // larger. If the data file no longer held that text, find would return npos and replace would
  // throw, so the test could not go on with a stable ring.
  text.replace(text.find("G[kG/cm]=0.15"), 13, "G[kG/cm]=1.5");
  openLattice("unstable.opt", text);
  session->control.mode = "RING";
  for (CommandId c : {CommandId::Betas4D, CommandId::Phases4D, CommandId::Functions4D}) {
    // Clearing first makes the message checked below belong to this command and not to the one
    // before it.
    ui.messages.clear();
    session->execute(c);
    ASSERT_FALSE(ui.messages.empty());
    EXPECT_EQ(ui.messages.back().text, "Cannot close lattice.");
    EXPECT_EQ(ui.messages.back().caption, "4D View");
  }
  EXPECT_EQ(session->plotWindow(PlotSlot::Betas4DPlot), nullptr);
  EXPECT_EQ(session->plotWindow(PlotSlot::Phases4DPlot), nullptr);
  EXPECT_EQ(host.textWindow(session->textOutput), nullptr);
}

TEST_F(CoupledViewsTest, FunctionsFourDWindowHoldsTheTableOfTheDialogSettings) {
  open(kData + "/coupled_line.opt", "LINE");
  ui.dialogEdits.push_back([](DialogDescription& d) { d.find("Step [cm]")->text = "20"; });
  ASSERT_TRUE(session->execute(CommandId::Functions4D));
  ASSERT_EQ(ui.dialogs.size(), 1u);
  EXPECT_EQ(ui.dialogs[0].find("Start S-coordinate from zero") != nullptr, true);
  EXPECT_EQ(session->functionReport.options.step, 20);
  EXPECT_TRUE(ui.messages.empty()) << ui.messages.front().text;
  const std::vector<std::string> window = textLines(session->textOutput);

  // The expected table is built directly from the session's beta block and the stored options,
  // with the lines collected through the callback, and then compared line by line with the window.
  TwissState4D start;
  BetaBlockText block = sessionBetaBlock(*session);
  ASSERT_EQ(read4DBetaBlock(block, false, false, start), 0);
  std::vector<std::string> want;
  functions4DTable({&session->lattice, &session->control, &ui}, session->lattice, start,
                   eigenvectorsFromTwiss4D(start), functions4DOptions(*session, false),
                   [&](std::string_view text, bool) { want.emplace_back(text); });
  EXPECT_EQ(window, want);

  // Each position of length L gives trunc(L/20 + 1) rows: 1 3 1 3 2 3 6 3 1, with the heading
  // and START.
  EXPECT_EQ(window.size(), 25u);
  EXPECT_EQ(window[1].rfind("   0\tSTART\t", 0), 0u) << window[1];

  // The file holds the same lines, each ending in " \n"; a file that cannot be written is no
  // success.
  std::string message;
  ASSERT_TRUE(writeFunctions4DTable(*session, path("table4d.dat"), message)) << message;
  std::string file;
  for (const std::string& line : window) file += line + " \n";
  EXPECT_EQ(readFile(path("table4d.dat")), file);
  // The first path fails on opening because its directory does not exist. On Linux /dev/full can
  // be opened but refuses the data with a "no space" error, so success may be reported only after
  // the writing has worked. Both give the same message.
  for (const std::string& bad :
       std::vector<std::string>{(scratch / "missing" / "t.dat").string(), std::string("/dev/full")}) {
    EXPECT_FALSE(writeFunctions4DTable(*session, bad, message)) << bad;
    EXPECT_EQ(message, "Error to open file for save. File name - " + bad);
  }

  // Cancel leaves the window and the settings alone.
  ui.dialogResults.push_back(false);
  // The step is edited before the dialog is cancelled, so the unchanged 20 below shows that typed
  // values are dropped on Cancel.
  ui.dialogEdits.push_back([](DialogDescription& d) { d.find("Step [cm]")->text = "0"; });
  session->execute(CommandId::Functions4D);
  EXPECT_EQ(session->functionReport.options.step, 20);
  EXPECT_EQ(textLines(session->textOutput), window);
}

TEST_F(CoupledViewsTest, FunctionsFourDOfAnUncoupledRingAccumulatesItsTunes) {
  open(kExamples + "/ring.opt", "RING");
  ASSERT_TRUE(session->execute(CommandId::Functions4D));
  EXPECT_TRUE(ui.messages.empty()) << ui.messages.front().text;
  const PeriodicSolution uncoupled =
      periodicSolution(periodMatrix(session->lattice).matrix, session->lattice.totalLength);
  const std::vector<std::string> window = textLines(session->textOutput);
  // With the default options each position gives one row; the other two are the heading and START.
  ASSERT_EQ(window.size(), session->lattice.positions.size() + 2);
  // N, S, BetaX1, AlfaX1, BetaY1, AlfaY1, Nu_1, BetaX2, AlfaX2, BetaY2, AlfaY2, Nu_2, U, DspX,
  // DspXp, DspY, DspYp, Qx, Qy, -M56 (the name skipped).
  const std::vector<double> end = numbers(window.back(), 1);
  // The checks below read up to index 18. In the list above, 2 is BetaX1, 9 is BetaY2, 13 is DspX,
  // and 17 and 18 are Qx and Qy. The table is in cm, so the betas are compared without a factor of
  // 100.
  ASSERT_EQ(end.size(), 20u);
  EXPECT_NEAR(end[2], uncoupled.twiss.betaX, 1e-4 * uncoupled.twiss.betaX);
  EXPECT_NEAR(end[9], uncoupled.twiss.betaY, 1e-4 * uncoupled.twiss.betaY);
  EXPECT_NEAR(end[13], uncoupled.twiss.dispX, 1e-4 * std::fabs(uncoupled.twiss.dispX) + 1e-6);
  EXPECT_NEAR(end[17], uncoupled.twiss.nuX, 2e-5);
  EXPECT_NEAR(end[18], uncoupled.twiss.nuY, 2e-5);
}

TEST_F(CoupledViewsTest, FunctionsAtElementPrintsIntoTheFourDWindow) {
  open(kData + "/coupled_line.opt", "LINE");
  struct Case {
    std::string typed;
    int index;
    std::string heading;
    bool compaction;
  };
  // The lattice has nine positions, and the numbers 3 and 8 name an element. 0, a negative number
  // and anything from 9 up fall back to index 0, which stands for the lattice end; only that
  // printout has the momentum compaction.
  const Case cases[] = {
      {"3", 3, "4D functions at element 3 (qS)", false},  {"0", 0, "4D functions at the lattice end", true},
      {"99", 0, "4D functions at the lattice end", true}, {"-2", 0, "4D functions at the lattice end", true},
      {"9", 0, "4D functions at the lattice end", true},  {"8", 8, "4D functions at element 8 (o)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    ui.inputs.push_back(c.typed);
    ASSERT_TRUE(session->execute(CommandId::FunctionsAtElement4D));
    EXPECT_TRUE(ui.messages.empty()) << ui.messages.front().text;
    EXPECT_EQ(session->elementReportIndex, c.index);
    const std::vector<std::string> lines = textLines(session->textOutput4D);
    size_t at = 0;
    while (at < lines.size() && lines[at].rfind("4D functions at ", 0) != 0) ++at;
    // The last printout is the one just made.
    size_t next = at;
    // Printouts collect in one window, so the search runs on to the last heading. If there is
    // none, next stays at lines.size() and the assertion below stops the test before the index is
    // used.
    for (size_t i = at; i < lines.size(); ++i)
      if (lines[i].rfind("4D functions at ", 0) == 0) next = i;
    ASSERT_LT(next, lines.size());
    EXPECT_EQ(lines[next], c.heading);
    bool compaction = false;
    // Starting at the last heading keeps a compaction line of an earlier case from counting for
    // this one.
    for (size_t i = next; i < lines.size(); ++i)
      compaction |= lines[i].rfind("  Momentum compaction=", 0) == 0;
    EXPECT_EQ(compaction, c.compaction);
  }
  EXPECT_FALSE(host.textWindow(session->textOutput4D)->isModified());
  EXPECT_EQ(session->textOutput, kNoWindow);

  // Cancel prints nothing and keeps the index.
  const std::vector<std::string> before = textLines(session->textOutput4D);
  // No input is queued for this call, which acts as Cancel. The index 8 checked below is the one
  // left by the last case.
  session->execute(CommandId::FunctionsAtElement4D);
  EXPECT_EQ(textLines(session->textOutput4D), before);
  EXPECT_EQ(session->elementReportIndex, 8);
}

TEST_F(CoupledViewsTest, FunctionsAtTheEndOfARingAreThoseOfItsStart) {
  open(kData + "/coupled_ring.opt", "RING");
  ui.inputs.push_back("0");
  ASSERT_TRUE(session->execute(CommandId::FunctionsAtElement4D));
  EXPECT_TRUE(ui.messages.empty()) << ui.messages.front().text;
  const Start4DResult start = start4DState(*session);
  ASSERT_TRUE(start.ready());
  const std::vector<std::string> lines = textLines(session->textOutput4D);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "4D functions at the lattice end");
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  // White space in a scanf format matches any run of blanks and tabs, so the padding between the
  // two values does not matter. A result of 2 means that both were read.
  ASSERT_EQ(std::sscanf(lines[1].c_str(), "  Beta_X_1[cm]=%lf \tBeta_X_2[cm]=%lf", &x1, &x2), 2);
  ASSERT_EQ(std::sscanf(lines[3].c_str(), "  Beta_Y_1[cm]=%lf \tBeta_Y_2[cm]=%lf", &y1, &y2), 2);
  const TwissState4D& s = start.state;
  EXPECT_NEAR(x1, s.betaX1, 1e-4 * s.betaX1);
  EXPECT_NEAR(x2, s.betaX2, 1e-4 * s.betaX2);
  EXPECT_NEAR(y1, s.betaY1, 1e-4 * s.betaY1);
  EXPECT_NEAR(y2, s.betaY2, 1e-4 * s.betaY2);
}

TEST_F(CoupledViewsTest, FunctionsAtElementAddsTheExcitedOrbit) {
  open(kData + "/coupled_ring.opt", "RING");
  session->control.excitedOrbit = true;
  session->trajectoryClosure.linearClosure4D = true;  // no TrajParamBlock needed
  struct Case {
    std::string typed;
    bool lengthening;
  };
  for (const Case& c : {Case{"2", false}, Case{"0", true}}) {
    SCOPED_TRACE(c.typed);
    ui.inputs.push_back(c.typed);
    ASSERT_TRUE(session->execute(CommandId::FunctionsAtElement4D));
    for (const auto& m : ui.messages) ADD_FAILURE() << m.caption << ": " << m.text;
    const std::vector<std::string> lines = textLines(session->textOutput4D);
    ASSERT_GE(lines.size(), 4u);
    // The lines are counted from the end because the second printout is added below the first. The
    // orbit block takes the last four lines, and the path lengthening, printed only at the lattice
    // end, comes right before it.
    EXPECT_EQ(lines[lines.size() - 4], "Initial trajectory parameters for RING");
    EXPECT_EQ(lines[lines.size() - 3].rfind("\tx=", 0), 0u);
    EXPECT_EQ(lines[lines.size() - 1].rfind("\ts=", 0), 0u);
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[lines.size() - 5].rfind("Path lengthening for excited orbit[cm]=", 0) == 0,
              c.lengthening);
  }
}

}  // namespace
}  // namespace kelta::testing
