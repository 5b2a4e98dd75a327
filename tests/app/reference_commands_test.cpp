// The reference optics in the window: set, kept through edits, drawn dashed in the Betas plot,
// the Beta-beat and Phase difference plots following a step, the summary, saved beside the
// lattice and read back, a measured optics from a file, cleared.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "app/commands/editing_commands.h"
#include "app/commands/reference_optics.h"
#include "app/plots/recording_surface.h"
#include "exchange/tfs_import.h"
#include "session_test_support.h"

namespace kelta {
namespace {

using testing::SessionTest;
using testing::tableLines;
using testing::writeFile;

// Twelve FODO cells with their quadrupoles in the window (so that they can be stepped).
const std::string kRing =
    "$E=200.\n"
    "$Ncell=12\n"
    "$Ld=100.\n"
    "$angle=$pi/$Ncell\n"
    "$p=sqrt($E^2+2*$Me*$E)\n"
    "$Bd=3.335640951981521*$p*$angle/$Ld\n"
    "$cell=\"qf o1 d o1 qd o1 d o1\"\n"
    "Kelta\n"
    "Energy[MeV]=$E  Mass[MeV]=$Me\n"
    "Emittance: ex[cm]=2.e-5  ey[cm]=2.e-7  DP/P=5e-4\n"
    "Initial: BetaX[cm]=580. \tBetaY[cm]=210.\n"
    "         AlfaX=0. \tAlfaY=0.\n"
    "         DispersX[cm]=95. \tDispersY[cm]=0\n"
    "         Dsp_PrimeX=0.     DspPrimeY=0.\n"
    "         X=0.\tY=0.\tZ=0.\n"
    "         tetaX=0.     tetaY=0.\n"
    "begin lattice. Number of periods=6\n"
    "$cell&a\n"
    "$cell&b\n"
    "end lattice\n"
    "begin list\n"
    "o1 L[cm]=30.\n"
    "d L[cm]=$Ld B[kG]=$Bd\n"
    "qf L[cm]=20 G[kG/cm]=0.2\n"
    "qd L[cm]=20 G[kG/cm]=-0.2\n"
    "end list\n";

// BetaX and BetaY of every row of a Functions table (names printed) but its END, which repeats
// the last exit.
struct TableBetas {
  std::vector<double> s, x, y;
};

TableBetas betasOf(const std::vector<std::string>& lines) {
  TableBetas b;
  for (const std::string& line : lines) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream row(line);
    std::string n, name;
    double s = 0, betaX = 0, alfaX = 0, betaY = 0;
    row >> n >> name >> s >> betaX >> alfaX >> betaY;
    if (name == "END") continue;
    b.s.push_back(s);
    b.x.push_back(betaX);
    b.y.push_back(betaY);
  }
  return b;
}

double rms(const std::vector<double>& v) {
  double sum = 0;
  for (double x : v) sum += x * x;
  return std::sqrt(sum / static_cast<double>(v.size()));
}

// The number after "rms=" on the summary line that starts with the text.
double summaryRms(const std::vector<std::string>& lines, const std::string& start) {
  for (const std::string& line : lines)
    if (line.rfind(start, 0) == 0) return std::strtod(line.c_str() + line.find("rms=") + 4, nullptr);
  ADD_FAILURE() << "no line " << start;
  return NAN;
}

class ReferenceTest : public SessionTest {
 protected:
  TextWindow& ring() {
    openLattice("ring.opt", kRing);
    session->control.mode = "RING";
    session->control.autoPlot = true;
    return *session->latticeText();
  }
  int lineOf(const std::string& start) {
    const TextWindow& t = *session->latticeText();
    for (int i = 0; i < t.lineCount(); ++i)
      if (t.line(i).rfind(start, 0) == 0) return i;
    ADD_FAILURE() << start;
    return 0;
  }
  // What a command printed into the output window, alone there.
  std::vector<std::string> printed(CommandId command) {
    session->control.clearText = true;
    EXPECT_TRUE(session->execute(command));
    std::vector<std::string> lines = tableLines(text(session->textOutput));
    if (!lines.empty() && lines.front().empty()) lines.erase(lines.begin());
    return lines;
  }
  // The Functions table as View|Functions prints it now.
  std::vector<std::string> functionsTable() { return printed(CommandId::Functions); }
  std::vector<std::string> compareSummary() { return printed(CommandId::CompareReference); }
  // Ctrl+wheel one notch up over the gradient of qf.
  void stepQf() {
    const int line = lineOf("qf ");
    session->steps.quadrupoleGradient = 0.004;
    ASSERT_TRUE(
        stepValueAt(*session, line, static_cast<int>(session->latticeText()->line(line).find("G[")), +1));
  }
};

TEST_F(ReferenceTest, TheDifferenceCommandsWaitForAReference) {
  ring();
  for (const CommandId id : {CommandId::BetaBeat, CommandId::PhaseDifference, CommandId::CompareReference,
                             CommandId::SaveReference, CommandId::ClearReference})
    EXPECT_FALSE(session->isEnabled(id)) << static_cast<int>(id);
  ASSERT_TRUE(session->execute(CommandId::SetReference));
  ASSERT_TRUE(session->reference);
  // START and the exit of each of the 16 positions of a period.
  EXPECT_EQ(session->reference->optics.points.size(), 17u);
  EXPECT_EQ(session->reference->latticeText, session->latticeText()->text());
  for (const CommandId id : {CommandId::BetaBeat, CommandId::PhaseDifference, CommandId::CompareReference,
                             CommandId::SaveReference, CommandId::ClearReference})
    EXPECT_TRUE(session->isEnabled(id)) << static_cast<int>(id);
}

TEST_F(ReferenceTest, TheBeatPlotFollowsAStepAndAgreesWithTheFunctionTables) {
  ring();
  const TableBetas before = betasOf(functionsTable());
  ASSERT_TRUE(session->execute(CommandId::SetReference));
  ASSERT_TRUE(session->execute(CommandId::BetaBeat));
  ASSERT_TRUE(session->execute(CommandId::PhaseDifference));
  PlotWindow* beat = session->plotWindow(PlotSlot::BetaBeatPlot);
  ASSERT_NE(beat, nullptr);
  EXPECT_NE(beat->title().find("element by element"), std::string::npos) << beat->title();
  for (int i = 0; i < beat->model().pointCount; ++i)
    for (size_t c = 0; c < 4; ++c) ASSERT_EQ(beat->model().curves[c].y[static_cast<size_t>(i)], 0.0f);

  stepQf();  // the open plots are recomputed at once
  EXPECT_EQ(session->plotWindow(PlotSlot::BetaBeatPlot), beat);
  const TableBetas after = betasOf(functionsTable());
  ASSERT_EQ(after.x.size(), before.x.size());
  const PlotModel& m = beat->model();
  // The plot has a point wherever the table has a row, and more between.
  EXPECT_GT(static_cast<size_t>(m.pointCount), 4 * before.x.size());
  std::vector<double> beatX, beatY;
  for (size_t i = 0; i < before.x.size(); ++i) {
    beatX.push_back(after.x[i] / before.x[i] - 1);
    beatY.push_back(after.y[i] / before.y[i] - 1);
    size_t at = 0;  // the last plot point at the row's S (thin elements share one)
    for (size_t p = 0; p < static_cast<size_t>(m.pointCount); ++p)
      if (std::fabs(m.x[p] - before.s[i] / 100) < 1e-5) at = p;
    ASSERT_NEAR(m.x[at], before.s[i] / 100, 1e-5) << i;
    // The tables print six digits.
    EXPECT_NEAR(m.curves[0].y[at], beatX.back(), 1e-5) << i;
    EXPECT_NEAR(m.curves[1].y[at], beatY.back(), 1e-5) << i;
  }
  EXPECT_GT(rms(beatX), 0.01);  // a beat that shows
  const std::vector<std::string> summary = compareSummary();
  EXPECT_NEAR(summaryRms(summary, "Beta-beat X:"), rms(beatX), 1e-5);
  EXPECT_NEAR(summaryRms(summary, "Beta-beat Y:"), rms(beatY), 1e-5);
  // The beat left the +-0.1 the window started with: the limits followed.
  double largest = 0;
  for (double b : beatX) largest = std::max(largest, std::fabs(b));
  EXPECT_GE(beat->model().yMax[0], largest);
  EXPECT_LE(beat->model().yMin[0], -largest * 0.5);

  // The phase difference: the tune changed by the last row's dQ.
  const PlotModel& phase = session->plotWindow(PlotSlot::PhaseDifferencePlot)->model();
  EXPECT_NE(phase.curves[0].y[static_cast<size_t>(phase.pointCount - 1)], 0.0f);
}

TEST_F(ReferenceTest, TheSummaryListsTunesBeforeAndAfterAndTheChangedLine) {
  ring();
  ASSERT_TRUE(session->execute(CommandId::SetReference));
  std::vector<std::string> summary = compareSummary();
  ASSERT_GE(summary.size(), 4u);
  EXPECT_EQ(summary[0], "Reference: " + path("ring.opt"));
  EXPECT_EQ(summary[1], "Compared element by element (the same element list)");
  EXPECT_NE(std::find(summary.begin(), summary.end(), "The lattice text is as it was"), summary.end());
  EXPECT_EQ(summaryRms(summary, "Beta-beat X:"), 0);

  stepQf();
  summary = compareSummary();
  const auto changed =
      std::find(summary.begin(), summary.end(), "Lattice lines changed since the reference:");
  ASSERT_NE(changed, summary.end());
  EXPECT_EQ(changed[1], "- qf L[cm]=20 G[kG/cm]=0.2");
  EXPECT_EQ(changed[2].rfind("+ qf ", 0), 0u) << changed[2];
  // Qx row: reference, current and change, the change their difference.
  const auto qx = std::find_if(summary.begin(), summary.end(),
                               [](const std::string& l) { return l.rfind("Qx ", 0) == 0; });
  ASSERT_NE(qx, summary.end());
  double reference = 0, current = 0, change = 0;
  std::istringstream(qx->substr(3)) >> reference >> current >> change;
  EXPECT_GT(current, reference);  // a stronger focusing quadrupole raises Qx
  EXPECT_NEAR(change, current - reference, 1e-5);
}

TEST_F(ReferenceTest, TheBetasPlotDrawsTheReferenceWhereTheLatticeWas) {
  ring();
  session->control.plotPoints = 400;
  ASSERT_TRUE(session->execute(CommandId::ViewBetas));
  const PlotModel& betas = plot(PlotSlot::BetasPlot);
  EXPECT_FALSE(betas.hasReference());
  ASSERT_TRUE(session->execute(CommandId::SetReference));  // the open plot gets it at once
  ASSERT_TRUE(betas.hasReference());
  // The reference, interpolated between the element exits with its slopes, lies on the curves
  // computed through the magnets.
  ASSERT_EQ(betas.referenceX.size(), static_cast<size_t>(betas.pointCount));
  for (size_t i = 0; i < betas.referenceX.size(); ++i) {
    ASSERT_EQ(betas.referenceX[i], betas.x[i]);
    for (size_t c = 0; c < 4; ++c)
      EXPECT_NEAR(betas.referenceY[c][i], betas.curves[c].y[i], 2e-3 * std::fabs(betas.curves[c].y[i]) + 1e-6)
          << c << " " << i;
  }
  const std::vector<float> referenceBetaX = betas.referenceY[0];
  stepQf();
  EXPECT_EQ(betas.referenceY[0], referenceBetaX);  // the reference stays where it was
  EXPECT_NE(betas.curves[0].y[10], referenceBetaX[10]);

  ASSERT_TRUE(session->execute(CommandId::BetaBeat));
  ASSERT_TRUE(session->execute(CommandId::ClearReference));
  EXPECT_FALSE(session->reference);
  EXPECT_FALSE(betas.hasReference());
  EXPECT_EQ(session->plotWindow(PlotSlot::BetaBeatPlot), nullptr);
  EXPECT_FALSE(session->isEnabled(CommandId::BetaBeat));
}

TEST_F(ReferenceTest, TheCoupledBetasOfTheReferenceAreDrawnInBetas4D) {
  ring();
  session->control.plotPoints = 300;
  ASSERT_TRUE(session->execute(CommandId::Betas4D));
  ASSERT_TRUE(session->execute(CommandId::SetReference));
  const PlotModel& coupled = plot(PlotSlot::Betas4DPlot);
  ASSERT_TRUE(coupled.hasReference());
  // An uncoupled ring: mode 1 is the horizontal motion alone, mode 2 the vertical one.
  const std::vector<OpticsPoint>& fine = session->reference->fine;
  ASSERT_GT(coupled.referenceX.size(), 100u);
  for (size_t i = 0; i < coupled.referenceX.size(); ++i) {
    const TwissState t = interpolateOptics(fine, coupled.referenceX[i] * 100.0);
    EXPECT_NEAR(coupled.referenceY[0][i], t.betaX / 100, 1e-3 * t.betaX / 100) << i;
    EXPECT_NEAR(coupled.referenceY[1][i], t.betaY / 100, 1e-3 * t.betaY / 100) << i;  // Beta_Y_2
    EXPECT_NEAR(coupled.referenceY[2][i], 0, 1e-6) << i;                              // Beta_Y_1
    EXPECT_NEAR(coupled.referenceY[3][i], 0, 1e-6) << i;                              // Beta_X_2
  }
  ASSERT_TRUE(session->execute(CommandId::ClearReference));
  EXPECT_FALSE(coupled.hasReference());

  // A line without its 4D_BetaBlock has no coupled betas, and says nothing about it.
  session->closePlotWindow(*session->plotWindow(PlotSlot::Betas4DPlot));
  session->control.mode = "LINE";
  ASSERT_TRUE(session->execute(CommandId::SetReference));
  ASSERT_TRUE(session->reference);
  EXPECT_TRUE(session->reference->betas4D.empty());
  EXPECT_TRUE(ui.messages.empty());
}

TEST_F(ReferenceTest, ASavedReferenceComesBackWithTheLattice) {
  ring();
  ASSERT_TRUE(session->execute(CommandId::SetReference));
  stepQf();
  ASSERT_TRUE(session->latticeText()->fileName());
  ASSERT_TRUE(session->execute(CommandId::SaveReference));
  ASSERT_FALSE(ui.messages.empty());
  EXPECT_EQ(ui.messages.back().caption, "Save is done to file -");
  EXPECT_EQ(ui.messages.back().text, path("ring.ref"));
  const std::vector<std::string> before = compareSummary();

  // A new session opening the lattice (saved with the step) reads the reference beside it.
  writeFile(scratch / "ring.opt", session->latticeText()->text());
  ScriptedUi ui2;
  HeadlessWindowHost host2;
  Session second(ui2, host2);
  ASSERT_NE(second.openDocument(path("ring.opt"), DocumentKind::Lattice), kNoWindow);
  second.control.mode = "RING";
  ASSERT_TRUE(second.reference);
  EXPECT_TRUE(second.reference->latticeText.empty());
  ASSERT_TRUE(second.execute(CommandId::CompareReference));
  const std::vector<std::string> after = tableLines(*host2.textWindow(second.textOutput));
  // Read back at full precision: the same beat as in the session that set it.
  EXPECT_EQ(summaryRms(after, "Beta-beat X:"), summaryRms(before, "Beta-beat X:"));
  EXPECT_EQ(summaryRms(after, "Beta-beat Y:"), summaryRms(before, "Beta-beat Y:"));
}

TEST_F(ReferenceTest, ADamagedSavedReferenceIsReportedAndNotUsed) {
  writeFile(scratch / "ring.ref", "# Kelta reference optics\nNAME\tS[cm]\tBetaX\tBetaY\nSTART\t0\t500\n");
  ring();
  EXPECT_FALSE(session->reference);
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].caption, "Reference Optics");
  EXPECT_EQ(ui.messages[0].text.rfind(path("ring.ref") + ": ", 0), 0u) << ui.messages[0].text;
  EXPECT_NE(ui.messages[0].text.find("Line 3"), std::string::npos) << ui.messages[0].text;
}

TEST_F(ReferenceTest, AMeasuredOpticsIsComparedAtItsMonitors) {
  ring();
  // The optics of the ring as it is, at two monitors inside drifts, one not measured in y.
  ASSERT_TRUE(session->execute(CommandId::SetReference));
  const std::vector<OpticsPoint> exact = session->reference->optics.points;
  ASSERT_TRUE(session->execute(CommandId::ClearReference));
  const TwissState a = interpolateOptics(exact, 35), b = interpolateOptics(exact, 415);
  std::ostringstream measured;
  measured.precision(17);
  measured << "NAME S[cm] BetaX BetaY\nBPM1 35 " << a.betaX << ' ' << a.betaY << "\nBPM2 415 " << b.betaX
           << " -\n";
  writeFile(scratch / "measured.txt", measured.str());
  ui.fileNames.push_back(path("measured.txt"));
  ASSERT_TRUE(session->execute(CommandId::ReferenceFromFile));
  ASSERT_TRUE(session->reference);
  EXPECT_EQ(session->reference->name, path("measured.txt"));

  ASSERT_TRUE(session->execute(CommandId::BetaBeat));
  PlotWindow* beat = session->plotWindow(PlotSlot::BetaBeatPlot);
  ASSERT_NE(beat, nullptr);
  EXPECT_NE(beat->title().find("interpolated at the reference's S"), std::string::npos) << beat->title();
  const PlotModel& m = beat->model();
  ASSERT_EQ(m.pointCount, 2);
  EXPECT_FLOAT_EQ(m.x[0], 0.35f);
  EXPECT_NEAR(m.curves[0].y[0], 0, 1e-12);  // the interpolation is exact in a drift
  EXPECT_NEAR(m.curves[1].y[1 - 1], 0, 1e-12);
  EXPECT_TRUE(std::isnan(m.curves[1].y[1]));  // not measured
  EXPECT_TRUE(std::isnan(m.curves[2].y[0]));  // no dispersion measured
  // The monitors are marked: BEAT_Y, known at one monitor only, shows there.
  ASSERT_TRUE(m.markPoints);
  RecordingSurface surface;
  beat->draw(surface, Rect{0, 0, 800, 500}, true, false);
  int greenMarks = 0;
  for (const RecordedPrimitive* p : surface.ofKind(RecordedPrimitive::Kind::Polyline))
    if (p->colour == kPlotColours[1] && p->points.size() == 5) ++greenMarks;
  EXPECT_EQ(greenMarks, 1);

  // The Betas plot shows the monitors' values themselves (no slopes to interpolate with).
  ASSERT_TRUE(session->execute(CommandId::ViewBetas));
  const PlotModel& betas = plot(PlotSlot::BetasPlot);
  EXPECT_EQ(betas.referenceX, (std::vector<float>{0.35f, 4.15f}));
}

// MAD-X's own twiss table of a ring as the reference of the ring imported from it: MAD-X names
// its rows otherwise, so the plot is interpolated, and shows no beat beyond the table's digits.
TEST_F(ReferenceTest, AMadxTableIsTheReferenceOfTheRingItDescribes) {
  const std::string tfs = std::string(KELTA_TEST_DATA) + "/exchange/madx/rbend_ring.tfs";
  const MadxImportResult imported = importTfs(testing::readFile(tfs), {"rbend_ring.tfs", "rbend_ring.opt"});
  ASSERT_TRUE(imported.conversion.ok);
  openLattice("rbend_ring.opt", imported.conversion.output);
  session->control.mode = "RING";
  ui.fileNames.push_back(tfs);
  ASSERT_TRUE(session->execute(CommandId::ReferenceFromFile));
  ASSERT_TRUE(session->execute(CommandId::BetaBeat));
  PlotWindow* beat = session->plotWindow(PlotSlot::BetaBeatPlot);
  ASSERT_NE(beat, nullptr);
  EXPECT_NE(beat->title().find("interpolated at the reference's S"), std::string::npos) << beat->title();
  const PlotModel& m = beat->model();
  EXPECT_EQ(static_cast<size_t>(m.pointCount), session->reference->optics.points.size());
  for (int i = 0; i < m.pointCount; ++i)
    for (size_t c = 0; c < 2; ++c)
      EXPECT_NEAR(m.curves[c].y[static_cast<size_t>(i)], 0, 1e-7) << c << " " << i;
  EXPECT_TRUE(ui.messages.empty());
}

TEST_F(ReferenceTest, ALatticeFileAsReferenceIsComputedInTheCurrentMode) {
  ring();
  std::string weaker = kRing;
  weaker.replace(weaker.find("G[kG/cm]=0.2"), 12, "G[kG/cm]=0.19");
  writeFile(scratch / "weaker.opt", weaker);
  ui.fileNames.push_back(path("weaker.opt"));
  ASSERT_TRUE(session->execute(CommandId::ReferenceFromFile));
  ASSERT_TRUE(session->reference);
  const std::vector<std::string> summary = compareSummary();
  EXPECT_EQ(summary[0], "Reference: " + path("weaker.opt"));
  EXPECT_GT(summaryRms(summary, "Beta-beat X:"), 0.01);
  // A file that is neither a lattice nor a table: the reference stays as it was.
  writeFile(scratch / "notes.txt", "some words\nand more\n");
  ui.fileNames.push_back(path("notes.txt"));
  session->execute(CommandId::ReferenceFromFile);
  EXPECT_EQ(session->reference->name, path("weaker.opt"));
  EXPECT_EQ(ui.messages.back().caption, "Reference Optics");
}

TEST_F(ReferenceTest, ADifferentElementListIsInterpolatedAndSaysSo) {
  TextWindow& text = ring();
  ASSERT_TRUE(session->execute(CommandId::SetReference));
  // The same optics with every o1 cut into two halves: other rows, the same functions.
  std::string halves = text.text();
  halves.replace(halves.find("o1 L[cm]=30."), 12, "o1 L[cm]=30.\noh L[cm]=15.");
  for (size_t at = halves.find("qf o1 d o1 qd o1 d o1"); at != std::string::npos;
       at = halves.find("qf o1 d o1 qd o1 d o1"))
    halves.replace(at, 21, "qf oh oh d oh oh qd oh oh d oh oh");
  text.setText(halves);
  ASSERT_TRUE(session->execute(CommandId::BetaBeat));
  PlotWindow* beat = session->plotWindow(PlotSlot::BetaBeatPlot);
  ASSERT_NE(beat, nullptr);
  EXPECT_NE(beat->title().find("interpolated at the reference's S"), std::string::npos) << beat->title();
  for (int i = 0; i < beat->model().pointCount; ++i)
    EXPECT_NEAR(beat->model().curves[0].y[static_cast<size_t>(i)], 0, 1e-6) << i;
  // Back to the same list: the title says so again.
  text.setText(session->reference->latticeText);
  ASSERT_TRUE(session->execute(CommandId::BetaBeat));
  EXPECT_NE(beat->title().find("element by element"), std::string::npos) << beat->title();
}

TEST(ChangedLatticeLines, ShowWhatWasRemovedAndAdded) {
  const struct {
    const char* before;
    const char* after;
    size_t limit;
    std::vector<std::string> lines;
  } cases[] = {
      {"a\nb\nc\n", "a\nb\nc\n", 5, {}},
      {"a\nb\nc\n", "a\nB\nc\n", 5, {"- b", "+ B"}},
      {"a\nc\n", "a\nb\nc\n", 5, {"+ b"}},
      {"a\nb\nc\n", "a\nc\n", 5, {"- b"}},
      {"x\na\ny\n", "a\nz\n", 5, {"- x", "- y", "+ z"}},
      {"a\nb\nc\n", "A\nB\nC\n", 2, {"- a", "- b", "... and 4 more changed lines"}},
  };
  for (const auto& c : cases) EXPECT_EQ(changedLatticeLines(c.before, c.after, c.limit), c.lines) << c.after;

  // Every one of 5,000 element lines rewritten: listed without a table of 5,000 x 5,000.
  std::string before, after;
  for (int i = 0; i < 5000; ++i) {
    before += "q" + std::to_string(i) + " L[cm]=20 G[kG/cm]=0.1\n";
    after += "q" + std::to_string(i) + " L[cm]=20 G[kG/cm]=0.2\n";
  }
  const std::vector<std::string> lines = changedLatticeLines(before, after, 3);
  EXPECT_EQ(lines,
            (std::vector<std::string>{"- q0 L[cm]=20 G[kG/cm]=0.1", "- q1 L[cm]=20 G[kG/cm]=0.1",
                                      "- q2 L[cm]=20 G[kG/cm]=0.1", "... and 9997 more changed lines"}));
}

}  // namespace
}  // namespace kelta
