// The optics view commands through the session: closing and the header lines it rewrites,
// the Functions table in the window and in a file, Matrix and Betas.
#include "app/commands/views_commands.h"

#include <cmath>
#include <string>
#include <vector>

#include "app/plots/plot_window.h"
#include "common/format.h"
#include "optics/optics_views.h"
#include "session_test_support.h"

namespace kelta::testing {
namespace {

// A FODO cell starting in the middle of the focusing lens; a comment inside the header shows
// that header lines are counted as the reader counts them.
std::string fodoText(const char* lens = "qF") {
  return std::string(
             "Kelta\n"
             "Energy[MeV]=200        Mass[MeV]=0.511006 \n"
             "Emittance: ex[cm]=1e-05  ey[cm]=1e-07  DP/P=0.0001 \n"
             "# a comment inside the header\n"
             "Initial:\tBetaX[cm]=100 \tBetaY[cm]=200 \n"
             "\tAlfaX=0 \tAlfaY=0  Qx=0  Qy=0\n"
             "\tDispersX[cm]=0 \tDispersY[cm]=0 \n"
             "\tDsp_PrimeX=0 \tDspPrimeY=0 \n"
             "\tX[cm]=0.000    \tY[cm]=0.000    \tZ[cm]=0.000    \tS[cm]=0.000    \n"
             "\ttetaX[deg]=0        \ttetaY[deg]=0        \n"
             "begin lattice. Number of periods=2 \n") +
         lens + " o qD o " + lens +
         "\n"
         "end lattice\n"
         "begin list\n"
         "o \tL[cm]=100\n"
         "qF \tL[cm]=10 \tG[kG/cm]=0.15 \tTilt[deg]=0\n"
         "qD \tL[cm]=20 \tG[kG/cm]=-0.15 \tTilt[deg]=0\n"
         "end list of elements\n";
}

class ViewsTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    installViewCommands(*session);
  }
  TextWindow& lattice(const std::string& text) { return typeLattice(text); }
  std::vector<std::string> lines(const TextBuffer& text) { return tableLines(text); }
  TextWindow* output() { return host.textWindow(session->textOutput); }
};

TEST_F(ViewsTest, CloseLatticeRewritesTheFourInitialLinesAndPrintsTheSolution) {
  TextWindow& text = lattice(fodoText());
  ASSERT_TRUE(session->analyseBeforeCommand());  // the first analysis writes lines in canonical form
  const std::vector<std::string> before = lines(text);
  ASSERT_TRUE(session->execute(CommandId::CloseLattice));
  ASSERT_TRUE(ui.messages.empty()) << ui.messages[0].text;

  const ClosedLattice closed = closeLattice(session->lattice);
  ASSERT_EQ(closed.solution.status, kClosed);
  const TwissState& t = closed.solution.twiss;
  EXPECT_NEAR(t.alfaX, 0, 1e-9);  // symmetry point
  std::vector<std::string> want = before;
  want[4] = format("Initial:\tBetaX[cm]=%g \tBetaY[cm]=%g ", t.betaX, t.betaY);
  want[5] = format("\tAlfaX=%g \tAlfaY=%g ", t.alfaX, t.alfaY);
  want[6] = format("\tDispersX[cm]=%g \tDispersY[cm]=%g ", t.dispX, t.dispY);
  want[7] = format("\tDsp_PrimeX=%g \tDspPrimeY=%g ", t.dispPrX, t.dispPrY);
  EXPECT_EQ(lines(text), want);
  EXPECT_DOUBLE_EQ(session->lattice.header.BetaX, t.betaX);

  ASSERT_NE(output(), nullptr);
  const std::vector<std::string> printed = lines(*output());
  const std::vector<std::string> expected = {
      "Parameters at the end of the lattice",
      format("BetaX[cm]=%g \tBetaY[cm]=%g", t.betaX, t.betaY),
      format("AlfaX=%g     \tAlfaY=%g  Qx=%g  Qy=%g ", t.alfaX, t.alfaY, t.nuX, t.nuY),
      format("DispX[cm]=%g \tDispY[cm]=%g", t.dispX, t.dispY),
      format("DispPrX=%g \tDispPrY=%g", t.dispPrX, t.dispPrY),
      format("Qx*Nper=%g \tQy*Nper=%g ", 2 * t.nuX, 2 * t.nuY),
      format("Momentum Compaction=%g ", closed.solution.momentumCompaction)};
  EXPECT_EQ(std::vector<std::string>(printed.begin(), printed.begin() + 7), expected);
}

TEST_F(ViewsTest, CloseSymmetricOfTheHalfCellAgreesWithCloseLatticeOfTheWholeCell) {
  lattice(fodoText());
  ASSERT_TRUE(session->analyseBeforeCommand());
  const ClosedLattice whole = closeLattice(session->lattice);
  // The half cell from the middle of the focusing lens to the middle of qD.
  std::string half = fodoText();
  half.replace(half.find("qF o qD o qF"), 12, "qF o qE");
  half.replace(half.find("end list"), 0, "qE \tL[cm]=10 \tG[kG/cm]=-0.15 \tTilt[deg]=0\n");
  session->latticeText()->setText(half);
  ASSERT_TRUE(session->execute(CommandId::CloseSymmetric));
  ASSERT_TRUE(ui.messages.empty()) << ui.messages[0].text;
  EXPECT_NEAR(session->lattice.header.BetaX / whole.solution.twiss.betaX, 1, 1e-5);
  EXPECT_NEAR(session->lattice.header.BetaY / whole.solution.twiss.betaY, 1, 1e-5);
}

TEST_F(ViewsTest, AnUnstableRingIsReportedAndNothingChanges) {
  // A single drift: half the trace is 1 in both planes.
  std::string drift = fodoText();
  drift.replace(drift.find("qF o qD o qF"), 12, "o");
  TextWindow& text = lattice(drift);
  ASSERT_TRUE(session->analyseBeforeCommand());
  const std::string before = text.text();
  session->execute(CommandId::CloseLattice);
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, "Cannot close for X&Y");
  EXPECT_EQ(ui.messages[0].caption, "Close Error");
  EXPECT_EQ(text.text(), before);
  EXPECT_EQ(output(), nullptr);

  session->toggleLineRing();
  session->execute(CommandId::ViewBetas);
  ASSERT_EQ(ui.messages.size(), 2u);
  EXPECT_EQ(ui.messages[1].text, "Cannot close for X&Y");
  EXPECT_EQ(session->plotWindow(PlotSlot::BetasPlot), nullptr);

  ui.dialogEdits.push_back([](DialogDescription&) {});
  session->execute(CommandId::Functions);
  ASSERT_EQ(ui.messages.size(), 3u);
  EXPECT_EQ(ui.messages[2].text, "Cannot close for X or Y");
  EXPECT_EQ(output(), nullptr);
}

TEST_F(ViewsTest, FunctionsDialogFillsTheWindowAndTheFile) {
  lattice(fodoText());
  ui.dialogEdits.push_back([](DialogDescription& d) {
    d.find("Print element name")->checked = false;
    d.find("Stop at element")->text = "3";
  });
  ASSERT_TRUE(session->execute(CommandId::Functions));
  ASSERT_EQ(ui.dialogs.size(), 1u);
  std::vector<std::string> labels;
  for (const DialogField& f : ui.dialogs[0].fields) labels.push_back(f.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Filter (*,%, ...)", "Match case", "Print element name",
                                              "Do not print the first letter of name", "Print Energy",
                                              "Step [cm]", "Start from element", "Stop at element",
                                              "Start S-coordinate from zero"}));
  EXPECT_FALSE(session->functionReport.options.printNames);
  EXPECT_EQ(session->functionReport.options.stopElement, 3);
  const std::vector<std::string> window = lines(*output());
  ASSERT_EQ(window.size(), 5u);  // heading, START, three elements
  EXPECT_EQ(window[0],
            "# N \tS[cm] \tBetaX \tAlfaX \tBetaY \tAlfaY \tDspX \tDspXp \tDspY \tDspYp \tNuX \tNuY");
  EXPECT_EQ(window[2].substr(window[2].size() - 5), "  3 3");

  // The file: the same lines, each ending in " \n"; the settings are remembered.
  const std::string file = path("table.dat");
  ui.fileNames.push_back(file);
  ASSERT_TRUE(session->execute(CommandId::SaveFunctions));
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].caption, "Save is done to file -");
  std::string want;
  for (const std::string& line : window) want += line + " \n";
  EXPECT_EQ(readFile(file), want);

  ui.fileNames.push_back((scratch / "missing" / "table.dat").string());
  session->execute(CommandId::SaveFunctions);
  ASSERT_EQ(ui.messages.size(), 2u);
  EXPECT_EQ(ui.messages[1].caption, "Error to open file for save. File name -");

  // A file that opens but cannot take the table (a full disk) is no success either.
  ui.fileNames.push_back("/dev/full");
  session->execute(CommandId::SaveFunctions);
  ASSERT_EQ(ui.messages.size(), 3u);
  EXPECT_EQ(ui.messages[2].caption, "Error to open file for save. File name -");
}

TEST_F(ViewsTest, MatrixAndFunctionsAtElementPrintTheirBlocks) {
  lattice(fodoText());
  ui.dialogEdits.push_back([](DialogDescription& d) {
    d.find("Initial element number")->text = "2";
    d.find("Final element number")->text = "2";
  });
  ASSERT_TRUE(session->execute(CommandId::Matrix));
  std::vector<std::string> window = lines(*output());
  ASSERT_GE(window.size(), 9u);
  EXPECT_EQ(window[0], "From element 2(o) to Element 2(o)");
  EXPECT_EQ(window[2], "X[cm]\tPx\tY[cm]\tPy\tdL[cm]\tdP/P");

  // Element 2 is the drift of 100 cm after half of qF, from the header's start values.
  ui.inputs.push_back("2");
  ASSERT_TRUE(session->execute(CommandId::FunctionsAtElement));
  window = lines(*output());
  ASSERT_EQ(window.size(), 7u);
  EXPECT_EQ(window[0], "");  // a reused output window starts the new text after a line break
  EXPECT_EQ(window[1], "Parameters at exit of element 2 (o)");
  EXPECT_EQ(window[6], "Energy=200 ");
  EXPECT_EQ(session->elementReportIndex, 2);
}

// In a ring the header holds the solution of the last Close Lattice, which the text being tuned
// has left behind; the periodic solution of the current text is the start.
TEST_F(ViewsTest, FunctionsAtElementOfARingStartsFromItsPeriodicSolution) {
  lattice(fodoText());  // header BetaX 100, BetaY 200: not the periodic solution
  session->toggleLineRing();
  ASSERT_TRUE(session->analyseBeforeCommand());
  const ClosedLattice closed = closeLattice(session->lattice);
  ASSERT_EQ(closed.solution.status, kClosed);
  const TwissState& t = closed.solution.twiss;
  ASSERT_GT(std::abs(t.betaX - 100), 10.0);

  ui.inputs.push_back("0");
  ASSERT_TRUE(session->execute(CommandId::FunctionsAtElement));
  ASSERT_TRUE(ui.messages.empty()) << ui.messages[0].text;
  std::vector<std::string> window = lines(*output());
  ASSERT_EQ(window.size(), 8u);
  // One period brings the periodic functions back to themselves.
  EXPECT_EQ(window[1], format("BetaX[cm]=%g \tBetaY[cm]=%g", t.betaX, t.betaY));
  EXPECT_EQ(window[6], format("Qx*Nper=%g \tQy*Nper=%g ", 2 * t.nuX, 2 * t.nuY));  // as Close Lattice prints
  EXPECT_EQ(window[7], format("Momentum Compaction=%g ", closed.solution.momentumCompaction));

  // Lenses too strong for a periodic solution: the message, and no numbers.
  std::string strong = fodoText();
  strong.replace(strong.find("G[kG/cm]=0.15"), 13, "G[kG/cm]=3");
  session->latticeText()->setText(strong);
  ui.inputs.push_back("0");
  ASSERT_TRUE(session->execute(CommandId::FunctionsAtElement));
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text.rfind("Cannot close for ", 0), 0u) << ui.messages[0].text;
  EXPECT_EQ(ui.messages[0].caption, "Close Error");
  EXPECT_EQ(lines(*output()), window);  // nothing printed
}

TEST_F(ViewsTest, ANumberTheReportCannotUseIsRefusedAndNotRemembered) {
  lattice(fodoText());
  session->elementReportIndex = 2;
  ui.inputs.push_back("abc");
  ASSERT_TRUE(session->execute(CommandId::FunctionsAtElement));
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, "Do output at element: \"abc\" is not a number");
  EXPECT_EQ(ui.messages[0].caption, "Input Error");
  EXPECT_EQ(session->textOutput, kNoWindow);  // nothing printed
  EXPECT_EQ(session->elementReportIndex, 2);

  const double step = session->functionReport.options.step;
  ui.dialogEdits.push_back([](DialogDescription& d) { d.find("Step [cm]")->text = "-5"; });
  ASSERT_TRUE(session->execute(CommandId::Functions));
  ASSERT_EQ(ui.messages.size(), 2u);
  EXPECT_EQ(ui.messages[1].text, "Step [cm]: -5 cannot be negative");
  EXPECT_EQ(session->functionReport.options.step, step);
  EXPECT_EQ(session->textOutput, kNoWindow);
}

TEST_F(ViewsTest, BetasPlotFillsItsSlotWithCurvesAndElements) {
  lattice(fodoText());
  session->toggleLineRing();
  session->control.plotPoints = 50;
  ASSERT_TRUE(session->execute(CommandId::ViewBetas));
  EXPECT_TRUE(ui.messages.empty());
  PlotWindow* window = session->plotWindow(PlotSlot::BetasPlot);
  ASSERT_NE(window, nullptr);
  const PlotModel& plot = window->model();
  EXPECT_EQ(host.title(session->plotSlot(PlotSlot::BetasPlot)), "Beta&Disp 2");
  EXPECT_EQ(plot.curves[0].name, "BETA_X");
  EXPECT_EQ(plot.axisLabel[1], "DISP_X&Y[m]");
  EXPECT_GT(plot.pointCount, 40);
  EXPECT_LE(plot.pointCount, 50);
  EXPECT_EQ(plot.elementCount, 5);
  EXPECT_FLOAT_EQ(plot.yMax[0], 30.0f);  // the remembered 3000 cm
  const float beta0 = plot.curves[0].y[0];
  EXPECT_NEAR(plot.curves[0].y[static_cast<size_t>(plot.pointCount - 1)], beta0, 1e-3 * beta0);
}

TEST_F(ViewsTest, OrbitAndLatticeDialogsAreRememberedAndFillTheWindow) {
  lattice(fodoText());
  ui.dialogEdits.push_back([](DialogDescription& d) {
    d.find("Start from coordinates&&angles written in the file")->checked = false;
    d.find("Initial X [cm]")->text = "5";
    d.find("Initial Path Length[cm]")->text = "1000";
    d.find("Filter (*, %, ...)")->text = "qD";
  });
  ASSERT_TRUE(session->execute(CommandId::Orbit));
  std::vector<std::string> window = lines(*output());
  ASSERT_EQ(window.size(), 3u);  // heading, start, the one qD
  EXPECT_EQ(window[1],
            "0 \t \t  1000.000\t     5.000\t     0.000\t     0.000\t   0.0000\t   0.0000 \t 200.0000");
  EXPECT_EQ(window[2].substr(0, 27), "3 \tqD\t  1130.000\t     5.000");  // straight lines without bends
  EXPECT_DOUBLE_EQ(session->orbitReport.pathLength, 1240.0);  // the next call starts where this one ended
  EXPECT_FALSE(session->orbitReport.startFromFile);

  ui.dialogEdits.push_back([](DialogDescription& d) { d.find("Filter (*, %, ...)")->text = "o"; });
  ASSERT_TRUE(session->execute(CommandId::ViewLattice));
  window = lines(*output());
  ASSERT_EQ(window.size(), 7u);  // line break, heading, two drifts, three footer lines
  EXPECT_EQ(window[2], "2 \to \t110 \t100  ");
  EXPECT_EQ(window[6], " Total Length for 2 period = 480 cm");
  EXPECT_EQ(session->latticeListing.options.filter, "o");
}

TEST_F(ViewsTest, ATiltedLensWarnsOfCouplingAfterThePlot) {
  std::string tilted = fodoText();
  tilted.replace(tilted.find("G[kG/cm]=-0.15 \tTilt[deg]=0"), 27, "G[kG/cm]=-0.15 \tTilt[deg]=45");
  lattice(tilted);
  // One piece per element: the coupling of a tilted lens grows with the square of its length.
  session->control.plotPoints = 2;
  session->control.couplingThreshold = 1e-3;
  ASSERT_TRUE(session->execute(CommandId::ViewBetas));
  ASSERT_NE(session->plotWindow(PlotSlot::BetasPlot), nullptr);  // a warning, not a failure
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].caption, "View|Betas");
  EXPECT_EQ(ui.messages[0].text.rfind("XY-coupling (", 0), 0u) << ui.messages[0].text;
  EXPECT_NE(ui.messages[0].text.find("above threshhold (1.00e-03)"), std::string::npos)
      << ui.messages[0].text;

  // Under a threshold above its coupling, and upright (no coupling at all), nothing is said.
  session->control.couplingThreshold = 1.0;
  ASSERT_TRUE(session->execute(CommandId::ViewBetas));
  session->control.couplingThreshold = 1e-3;
  session->latticeText()->setText(fodoText());
  ASSERT_TRUE(session->execute(CommandId::ViewBetas));
  EXPECT_EQ(ui.messages.size(), 1u);
}

TEST_F(ViewsTest, CloseLatticeAtTheExcitedOrbitPrintsTheClosedOrbitOfAKick) {
  // A thin corrector of 1e-4 rad at the symmetry point of the cell: the closed orbit there is
  // x = theta * beta * cot(pi Q) / 2.
  const double theta = 1e-4;
  const double momentum = momentumMeV(200.0, kElectronMassMeV);
  const double field = theta * kRigidityPerMeV * momentum / 0.01;  // over 0.01 cm
  // Half of the kick at each end of the cell, so the cell stays symmetric about its start.
  std::string kicked = fodoText();
  kicked.replace(kicked.find("qF o qD o qF"), 12, "k1 qF o qD o qF k1");
  kicked.replace(kicked.find("end list"), 0, format("k1 \tL[cm]=0.005 \tB[kG]=%.12g \tTilt[deg]=0\n", field));
  kicked +=
      "TrajParamBlock\n\tX[cm]=0. \tTeta_X[rad]=0.\n\tY[cm]=0. \tTeta_Y[rad]=0.\n"
      "\ts[cm]=0. \tDeltaP/P=0.\nEndTrajParamBlock\n";
  lattice(kicked);
  session->toggleLineRing();
  session->control.excitedOrbit = true;
  session->trajectoryClosure.linearClosure4D = true;
  session->trajectoryClosure.generalClosure6D = false;
  ASSERT_TRUE(session->execute(CommandId::CloseLattice));
  ASSERT_TRUE(ui.messages.empty()) << ui.messages[0].text;

  const std::vector<std::string> printed = lines(*output());
  auto at = [&](const std::string& head) {
    for (size_t i = 0; i < printed.size(); ++i)
      if (printed[i].rfind(head, 0) == 0) return i;
    return printed.size();
  };
  const size_t heading = at("Initial trajectory parameters for RING");
  ASSERT_LT(heading + 3, printed.size());
  EXPECT_EQ(printed[at("Path lengthening for excited orbit[cm]=")].substr(0, 39),
            "Path lengthening for excited orbit[cm]=");
  // Beta at the start and the tune of one period, from the lattice without the orbit.
  double x = 0, tx = 0;
  ASSERT_EQ(std::sscanf(printed[heading + 1].c_str(), "\tx=%lf cm   teta_x=%lf mrad", &x, &tx), 2)
      << printed[heading + 1];
  session->control.excitedOrbit = false;
  ASSERT_TRUE(session->execute(CommandId::CloseLattice));
  const double beta = session->lattice.header.BetaX;
  double qx = 0;  // from the last table printed
  for (const std::string& line : lines(*output())) {
    double a = 0, b = 0, qy = 0;
    if (line.rfind("AlfaX=", 0) == 0)
      std::sscanf(line.c_str(), "AlfaX=%lf \tAlfaY=%lf  Qx=%lf  Qy=%lf", &a, &b, &qx, &qy);
  }
  const double q = std::acos(-1.0) * qx;
  ASSERT_GT(q, 0);
  EXPECT_NEAR(x, theta * beta / (2 * std::tan(q)), 0.01 * std::fabs(x));
  EXPECT_NEAR(tx, 0, 1e-6);  // the start lies in the middle of the kick: the orbit is symmetric about it
}

}  // namespace
}  // namespace kelta::testing
