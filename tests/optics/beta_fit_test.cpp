// The fitting core: the BetaFitBlock as the user writes it, the objective against closed forms,
// the steps of groups and the ends of the passes.
#include "optics/beta_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/text_buffer.h"
#include "lattice/analysis.h"
#include "optics/twiss.h"
#include "optics_test_support.h"

namespace kelta {
namespace {

// Seven positions use five elements, numbered in list order: O 0, QF 1, QD 2, S1 3, QFX 4. The
// fitting block is left open after the lines for the end of the lattice, so a test must append its
// intermediate points, groups and EndBetaFitBlock.
const std::string kLatticeText = R"(Kelta
Energy[MeV]=200  Mass[MeV]=0.511006
Emittance: ex[cm]=1e-5  ey[cm]=1e-5  DP/P=0
Initial: BetaX[cm]=100 	BetaY[cm]=100
         AlfaX=0 	AlfaY=0
         DispersX[cm]=0 	DispersY[cm]=0
         Dsp_PrimeX=0     DspPrimeY=0
         X=0	Y=0	Z=0	S=0
         tetaX=0     tetaY=0
begin lattice. Number of periods=1
QF O QD S1 O QFX O
end lattice
begin list
O L[cm]=100
QF L[cm]=10 G[kG/cm]=0.2
QD L[cm]=10 G[kG/cm]=-0.2
S1 L[cm]=10 S=0
QFX L[cm]=10 G[kG/cm]=0.1
end list
BetaFitBlock dL[cm]=0.02 dB[kG]=0.03 dG[kG/cm]=0.004
BtXmax=5000.  dBtXmax=0.  BtYmax=5000.  dBtYmax=0.  Alfa=0.  dAlfa=0.
Beta_X[cm]=100.   dBeta_X[cm]=2.   Alfa_X=0.        dAlfa_X=0.
Beta_Y[cm]=100.   dBeta_Y[cm]=0.   Alfa_Y=0.        dAlfa_Y=0.
Disp_X[cm]=0.     dDisp_X[cm]=0.   D_prime_X=0.     dD_prime_X=0.
Disp_Y[cm]=0.     dDisp_Y[cm]=0.   D_prime_Y=0.     dD_prime_Y=0.
Qx=0.             dQx=0.
Qy=0.5            dQy=0.1
)";

// Six point lines that fit nothing.
const std::string kPointLines =
    "Beta_X[cm]=1 dBeta_X[cm]=0 Alfa_X=0 dAlfa_X=0\nBeta_Y[cm]=1 dBeta_Y[cm]=0 Alfa_Y=0 dAlfa_Y=0\n"
    "Disp_X[cm]=0 dDisp_X[cm]=0 D_prime_X=0 dD_prime_X=0\nDisp_Y[cm]=0 dDisp_Y[cm]=0 D_prime_Y=0 "
    "dD_prime_Y=0\n"
    "Qx=0 dQx=0\nQy=0 dQy=0\n";

// The position goes into the text unchecked, so the tests can also write numbers the reader must
// refuse.
std::string intermediate(int position) {
  return "Fit at element with number =" + std::to_string(position) + "\n" + kPointLines;
}

// The lattice text analysed, with the rest of the block appended.
struct BlockRead {
  explicit BlockRead(const std::string& rest) : text(kLatticeText + rest) {
    // A context is made anew for each call, but it is built on the members, so what the analysis
    // finds is still there when read() runs. Check analysed before calling read().
    AnalysisContext c = context();
    analysed = analyseLattice(c, false) == 0;
  }
  AnalysisContext context() { return AnalysisContext{&text, ui, calculator, lattice, control, "", {}}; }
  int read() {
    AnalysisContext c = context();
    return readBetaFitBlock(c, block);
  }
  // Index of the first line equal to the given one, blanks and tabs included, or -1 if there is
  // none.
  int lineOf(const std::string& line) const {
    for (int n = 0; n < text.lineCount(); ++n)
      if (text.line(n) == line) return n;
    return -1;
  }

  TextDocument text;
  ScriptedUi ui;
  SCalculator calculator;
  Lattice lattice;
  ControlParameters control;
  BetaFitBlock block;
  bool analysed = false;
};

struct BadBlock {
  const char* what;
  std::string rest;
  std::string message;
  std::string caption;
  std::string caretLine;  // the line the caret is put on; empty: not moved there
};

TEST(BetaFitBlockTest, FaultsOfTheBlockAreReportedWithTheirLine) {
  // One name more than a group may hold, built by a lambda called on the spot.
  const std::string many = "G:" + [] {
    std::string names;
    for (int i = 0; i < 21; ++i) names += " QF";
    return names;
  }();
  // Of seven positions, neither 1 nor 7 can be an intermediate point, and the numbers may not go
  // down. In the sextupole case the scan stops at S1 before it reaches QF, so the group stays
  // empty. For some faults the message text is the offending line itself and the reason stands in
  // the caption. The number 5000000000 does not fit an int and must still be refused as a wrong
  // position.
  const std::vector<BadBlock> cases{
      {"bad letter", "X: QF\nEndBetaFitBlock\n", "Not existing parameter for fitting", "FITTING", "X: QF"},
      {"no colon", "G QF\nEndBetaFitBlock\n", "Error; <:> is skiped after the parameter name", "FITTING",
       "G QF"},
      {"21 names", many + "\nEndBetaFitBlock\n", many, "Too many elements in the group", many},
      {"12 characters", "G: Qabcdefghijk\nEndBetaFitBlock\n",
       "Element Qabcdefghijk cannot be used for fitting", "Conversion Error", "G: Qabcdefghijk"},
      {"unknown name", "B: D1\nEndBetaFitBlock\n", "No such element: D1", "Conversion Error", "B: D1"},
      {"sextupole first", "G: S1 QF\nEndBetaFitBlock\n", "G: S1 QF",
       "The group has no elements which can be used for fitting", "G: S1 QF"},
      {"no groups", "EndBetaFitBlock\n", "No elements for fitting", "FITTING", ""},
      {"position 1", intermediate(1) + "G: QF\nEndBetaFitBlock\n",
       "Wrong element number or order of elements", "FITTING", ""},
      {"the last position", intermediate(7) + "G: QF\nEndBetaFitBlock\n",
       "Wrong element number or order of elements", "FITTING", ""},
      {"out of order", intermediate(4) + intermediate(3) + "G: QF\nEndBetaFitBlock\n",
       "Wrong element number or order of elements", "FITTING", ""},
      {"a position beyond int",
       "Fit at element with number =5000000000\n" + kPointLines + "G: QF\nEndBetaFitBlock\n",
       "Wrong element number or order of elements", "FITTING", ""},
  };
  for (const BadBlock& c : cases) {
    SCOPED_TRACE(c.what);
    BlockRead r(c.rest);
    // The lattice itself must be sound, so that the one message counted below comes from the
    // block.
    ASSERT_TRUE(r.analysed);
    EXPECT_EQ(r.read(), 1);
    ASSERT_EQ(r.ui.messages.size(), 1u);
    EXPECT_EQ(r.ui.messages[0].text, c.message);
    EXPECT_EQ(r.ui.messages[0].caption, c.caption);
    if (!c.caretLine.empty()) {
      EXPECT_EQ(r.text.caretLine(), r.lineOf(c.caretLine));
    }
  }
}

TEST(BetaFitBlockTest, AMissingBlockIsOfferedWithItsDefaultLines) {
  for (Answer answer : {Answer::Ok, Answer::Cancel}) {
    // Cut just before the block, so the lattice part is complete and the fitting lines are
    // missing.
    TextDocument text(kLatticeText.substr(0, kLatticeText.find("BetaFitBlock")));
    ScriptedUi ui;
    SCalculator calculator;
    Lattice lattice;
    ControlParameters control;
    AnalysisContext c{&text, ui, calculator, lattice, control, "", {}};
    ASSERT_EQ(analyseLattice(c, false), 0);
    const int before = text.lineCount();
    // Queued after the analysis, so it answers the question asked by readBetaFitBlock.
    ui.answers.push_back(answer);
    BetaFitBlock block;
    // Both answers give 1: a block just created is not read in the same call, and the user can
    // edit the default lines first.
    EXPECT_EQ(readBetaFitBlock(c, block), 1);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text, "There is no fitting block. Do you want to create it?");
    EXPECT_EQ(ui.messages[0].caption, "FITTING");
    EXPECT_EQ(ui.messages[0].buttons, Buttons::OkCancel);
    if (answer == Answer::Cancel) {
      EXPECT_EQ(text.lineCount(), before);
      continue;
    }
    // The new lines go before the empty line after the text's last line break.
    ASSERT_EQ(text.lineCount(), before + 21);
    // The old last line was empty, at index before - 1; the block starts there and pushes it down
    // by 21.
    const int first = before - 1;
    EXPECT_EQ(text.line(first), "BetaFitBlock dL[cm]=0.01 dB[kG]=0.01 dG[kG/cm]=0.001");
    // The leading # makes the sample intermediate point a comment, so it has no effect until the
    // user removes the mark.
    EXPECT_EQ(text.line(first + 11), "#Fit at element with number =2 ");
    EXPECT_EQ(text.line(first + 19), "G: q1 q2");
    EXPECT_EQ(text.line(first + 20), "EndBetaFitBlock");
  }
}

TEST(BetaFitBlockTest, ReadsPointsAndGroupsAndRewritesTheLines) {
  // Three intermediate points, then three groups with a comment line between them that must be
  // skipped.
  BlockRead r(intermediate(2) + intermediate(2) + intermediate(5) +
              "G: QFX\n# a comment between groups\nG: QD S1 QF\nL: O\nEndBetaFitBlock\n");
  ASSERT_TRUE(r.analysed);
  ASSERT_EQ(r.read(), 0) << (r.ui.messages.empty() ? "" : r.ui.messages[0].text);
  const BetaFitBlock& b = r.block;
  EXPECT_DOUBLE_EQ(b.settings.stepL, 0.02);
  EXPECT_DOUBLE_EQ(b.settings.stepB, 0.03);
  EXPECT_DOUBLE_EQ(b.settings.stepG, 0.004);
  EXPECT_DOUBLE_EQ(b.settings.betaXmax, 5000);
  // Four points, because the block's own lines for the end of the lattice come first, stored with
  // position 0.
  ASSERT_EQ(b.points.size(), 4u);
  EXPECT_EQ(b.points[0].position, 0);
  // The ten values are indexed in the order of the block's lines: BetaX 0, AlfaX 1, BetaY 2, AlfaY
  // 3, the dispersions and their slopes 4 to 7, Qx 8 and Qy 9.
  EXPECT_DOUBLE_EQ(b.points[0].required[0], 100);
  EXPECT_DOUBLE_EQ(b.points[0].accuracy[0], 2);
  EXPECT_DOUBLE_EQ(b.points[0].required[9], 0.5);  // Qy
  EXPECT_DOUBLE_EQ(b.points[0].accuracy[9], 0.1);
  EXPECT_EQ(b.points[1].position, 2);
  EXPECT_EQ(b.points[2].position, 2);  // the same position twice is allowed
  EXPECT_EQ(b.points[3].position, 5);
  ASSERT_EQ(b.groups.size(), 3u);
  // QFX: the first element whose name is a prefix of it, QF (index 1), is taken.
  EXPECT_EQ(b.groups[0].parameter, 'G');
  EXPECT_EQ(b.groups[0].elements, std::vector<int>({1}));
  // The scan ends at the sextupole: only QD.
  EXPECT_EQ(b.groups[1].elements, std::vector<int>({2}));
  EXPECT_EQ(b.groups[2].parameter, 'L');
  EXPECT_EQ(b.groups[2].elements, std::vector<int>({0}));

  // Reading also rewrites the block in a fixed form: kG becomes kGs, the spacing changes, and a
  // number such as 5000. loses its point. The comparison is exact, tabs and trailing blanks
  // included.
  EXPECT_GE(r.lineOf("BetaFitBlock  dL[cm]=0.02  dB[kGs]=0.03  dG[kGs/cm]=0.004"), 0);
  EXPECT_GE(r.lineOf("BtXmax=5000  dBtXmax=0  BtYmax=5000  dBtYmax=0  Alfa=0  dAlfa=0"), 0);
  EXPECT_GE(r.lineOf("Beta_X[cm]=100 \tdBeta_X[cm]=2 \tAlfa_X=0  \tdAlfa_X=0"), 0);
  EXPECT_GE(r.lineOf("Beta_Y[cm]=100 \tdBeta_Y[cm]=0 \tAlfa_Y=0  \tdAlfa_Y=0 "), 0);
  EXPECT_GE(r.lineOf("Disp_X[cm]=0 \tdDisp_X[cm]=0 \tD_prime_X=0 \tdD_prime_X=0 "), 0);
  EXPECT_GE(r.lineOf("Qy=0.5 \tdQy=0.1 "), 0);
  EXPECT_GE(r.lineOf("Fit at element with number =5"), 0);
}

// --- The objective --------------------------------------------------------------------------

struct Problem {
  Problem(Lattice l, BetaFitBlock b, ControlParameters c = {})
      : lattice(std::move(l)), control(std::move(c)) {
    // Built last, when the lattice, control and ui members exist. The steps taken through fit show
    // up in this lattice, so a Problem must stay where it was constructed.
    fit = std::make_unique<FitProblem>(lattice, control, ui, std::move(b));
  }
  Lattice lattice;
  ControlParameters control;
  ScriptedUi ui;
  std::unique_ptr<FitProblem> fit;
};

// The default group, G of element 0, is a placeholder for tests that evaluate the objective
// without taking a step.
BetaFitBlock blockWith(std::vector<FitPoint> points, std::vector<FitGroup> groups = {{'G', {0}}}) {
  BetaFitBlock b;
  b.points = std::move(points);
  b.groups = std::move(groups);
  return b;
}

// Each entry is an index with its required value and accuracy. An index must lie within 0 to 9, as
// nothing checks it here.
FitPoint pointAt(int position, std::vector<std::pair<int, std::pair<double, double>>> values) {
  FitPoint p;
  p.position = position;
  for (const auto& [k, v] : values) {
    p.required[static_cast<size_t>(k)] = v.first;
    p.accuracy[static_cast<size_t>(k)] = v.second;
  }
  return p;
}

// One drift of 200 cm from BetaX = 1000 cm, AlfaX = 0 (the header of makeLattice).
Lattice driftLine(int drifts = 1, double length = 200) {
  // All positions share element 0, so a change of its length changes each drift in the line.
  return test::makeLattice({test::makeElement("O", length)}, std::vector<int>(static_cast<size_t>(drifts), 0),
                           200, 0.511006);
}

TEST(FitObjectiveTest, AccuraciesOfZeroOrBelowFitNothing) {
  FitPoint p = pointAt(0, {});
  // Far from the real values, so a term that was counted by mistake would make the sum clearly
  // nonzero.
  p.required.fill(123);
  p.accuracy.fill(-1);
  // The accuracy is the divisor of a term, so zero has to be skipped rather than divided by.
  p.accuracy[3] = 0;
  Problem problem(driftLine(), blockWith({p}));
  EXPECT_EQ(fitObjective(*problem.fit), 0.0);
}

TEST(FitObjectiveTest, TermsOfADriftFollowTheClosedForm) {
  // Through a drift s from a waist: beta = b0 + s^2/b0, alfa = -s/b0, phase = atan(s/b0)/(2 pi).
  const double b0 = 1000, s = 200;
  const double beta = b0 + s * s / b0, alfa = -s / b0, nu = std::atan(s / b0) / kTwoPi;
  // Beta is 1040, so its term is (10 / 5)^2 = 4; alfa is -0.2, giving (-0.1 / 0.05)^2 = 4; the
  // phase is about 0.0314, giving about 9.87. The sum is about 17.87.
  Problem problem(driftLine(), blockWith({pointAt(0, {{0, {1030, 5}}, {1, {-0.1, 0.05}}, {8, {0, 0.01}}})}));
  const double expected =
      std::pow((beta - 1030) / 5, 2) + std::pow((alfa + 0.1) / 0.05, 2) + std::pow(nu / 0.01, 2);
  EXPECT_NEAR(fitObjective(*problem.fit), expected, 1e-9 * expected);
}

TEST(FitObjectiveTest, IntermediatePointsAndBetaLimitsAddTheirTerms) {
  // Two drifts of 100 cm: BetaX = 1010 at the exit of the first, 1040 at the end.
  FitPoint mid = pointAt(1, {{0, {1000, 10}}});
  // Each middle point adds ((1010 - 1000) / 10)^2 = 1. The point for the end has no accuracies and
  // adds nothing.
  BetaFitBlock b = blockWith({pointAt(0, {}), mid, mid});
  Problem points(driftLine(2, 100), b);
  // Both points at position 1 count, not only the first.
  EXPECT_NEAR(fitObjective(*points.fit), 2.0, 1e-9);

  b = blockWith({pointAt(0, {})});
  b.settings.betaXmax = 1020;
  b.settings.dBetaXmax = 10;
  b.settings.betaYmax = 1e6;  // far above: no term
  b.settings.dBetaYmax = 1;
  // BetaX is 1010 and then 1040; just the second exceeds 1020, and it adds (20 / 10)^2 = 4.
  Problem limits(driftLine(2, 100), b);
  EXPECT_NEAR(fitObjective(*limits.fit), std::pow((1040.0 - 1020) / 10, 2), 1e-9);
}

Lattice fodoRing(double dispersionInHeader) {
  // The function needs its namespace here, because the new variable of the same name already hides
  // it within its own initializer.
  const double rigidity = kelta::rigidity(200, 0.511006);
  const double angle = 0.1, bendLength = 100;
  Lattice l = test::makeLattice({test::makeElement("QF", 10, 0, 0.2), test::makeElement("O", 50),
                                 test::makeElement("B", bendLength, rigidity * angle / bendLength),
                                 test::makeElement("QD", 10, 0, -0.2)},
                                {0, 1, 2, 1, 3, 1, 2, 1}, 200, 0.511006);
  // Does not affect the focusing; it plants a starting dispersion that a ring must ignore in
  // favour of its periodic one.
  l.header.DispersX = dispersionInHeader;
  l.header.Dsp_PrimeX = dispersionInHeader / 100;
  return l;
}

TEST(FitObjectiveTest, MomentumCompactionOfARingUsesItsPeriodicDispersion) {
  const PeriodicSolution periodic =
      periodicSolution(periodMatrix(fodoRing(0)).matrix, fodoRing(0).totalLength);
  ASSERT_EQ(periodic.status, kClosed);
  // A value of zero would make the comparison below pass without proving anything.
  ASSERT_GT(periodic.momentumCompaction, 0);
  for (double header : {0.0, 50.0}) {
    SCOPED_TRACE(header);
    BetaFitBlock b = blockWith({pointAt(0, {})});
    // With a target of 0 the term is simply the momentum compaction divided by its accuracy,
    // squared.
    b.settings.alfaC = 0;
    b.settings.dAlfaC = 1e-3;
    Problem problem(fodoRing(header), b, test::ring());
    // Whatever the header says, the ring's own dispersion gives its momentum compaction.
    EXPECT_NEAR(fitObjective(*problem.fit), std::pow(periodic.momentumCompaction / 1e-3, 2), 1e-6);
  }
}

TEST(FitObjectiveTest, ARingWithoutPeriodicSolutionGivesMinusOne) {
  Lattice l = fodoRing(0);
  l.elements[0].G = 5;  // far too strong
  Problem problem(l, blockWith({pointAt(0, {{0, {1, 1}}})}), test::ring());
  // A sum of squares cannot be negative, so -1 is free to mark failure and callers must test for
  // it before using the result as a quality.
  EXPECT_EQ(fitObjective(*problem.fit), -1.0);
  ASSERT_EQ(problem.ui.messages.size(), 1u);
  EXPECT_EQ(problem.ui.messages[0].caption, "Close Error");
  // The search is limited to index 0, so this asks whether the text starts with the phrase.
  EXPECT_EQ(problem.ui.messages[0].text.rfind("Cannot close for ", 0), 0u);
}

// --- Steps and gradient ---------------------------------------------------------------------

Lattice quadLine() {
  return test::makeLattice({test::makeElement("QF", 10, 0, 0.2), test::makeElement("O", 100),
                            test::makeElement("QD", 10, 0, -0.1)},
                           {0, 1, 2, 1}, 200, 0.511006);
}

TEST(FitStepTest, AGroupOfSeveralElementsKeepsTheirRatio) {
  Problem problem(quadLine(), blockWith({pointAt(0, {})}, {{'G', {0, 2}}, {'L', {1}}}));
  // One step for each group, in the order of the groups.
  const std::vector<double> s{0.05, -20};
  EXPECT_EQ(applyFitStep(*problem.fit, s), 0);
  const ElementTable& e = problem.lattice.elements;
  EXPECT_DOUBLE_EQ(e[0].G, 0.25);    // 0.2 * (0.05 / 0.2 + 1)
  EXPECT_DOUBLE_EQ(e[2].G, -0.125);  // the same factor: the ratio -2 stays
  EXPECT_DOUBLE_EQ(e[1].L, 80);      // one element: the step is added
}

TEST(FitStepTest, ALengthOfZeroOrBelowStopsTheStep) {
  Problem problem(quadLine(), blockWith({pointAt(0, {})}, {{'L', {1}}}));
  // The step brings the length of 100 to exactly 0, which is refused just as a negative length is,
  // though the message speaks of a negative one.
  const std::vector<double> s{-100};
  EXPECT_EQ(applyFitStep(*problem.fit, s), 1);
  ASSERT_EQ(problem.ui.messages.size(), 1u);
  EXPECT_EQ(problem.ui.messages[0].text, "Fitting is stopped because the element length became negative ");
  EXPECT_EQ(problem.ui.messages[0].caption, "FITTING");
}

TEST(FitStepTest, TheGradientLeavesTheParametersAsTheyWere) {
  // Element 0 belongs to both groups, so a change left over from the first group would also
  // distort the second derivative.
  Problem problem(quadLine(),
                  blockWith({pointAt(0, {{0, {300, 1}}, {2, {300, 1}}})}, {{'G', {0, 2}}, {'G', {0}}}));
  const ElementTable before = problem.lattice.elements;
  const double q0 = fitObjective(*problem.fit);
  std::vector<double> d(2);
  // Needs the objective at the unchanged parameters and a vector with one entry for each group.
  ASSERT_TRUE(fitGradient(*problem.fit, q0, d));
  EXPECT_NE(d[0], 0);
  EXPECT_NE(d[1], 0);
  for (size_t i = 0; i < before.size(); ++i) {
    // Exact equality: the old values must be put back as they were, since adding a step and
    // subtracting it again can leave a rounding error.
    EXPECT_EQ(problem.lattice.elements[i].G, before[i].G);
    EXPECT_EQ(problem.lattice.elements[i].L, before[i].L);
  }
}

// --- The passes -----------------------------------------------------------------------------

struct Printed {
  std::string text;
  // The print callback writes into this object, so it must outlive the callbacks; the stop flag is
  // copied.
  FitCallbacks callbacks(bool stop = false) {
    FitCallbacks c;
    c.stopRequested = [stop] { return stop; };
    c.print = [this](std::string_view t) { text += t; };
    return c;
  }
};

TEST(FitPassesTest, AGradientOfLengthZeroCannotReachQ1) {
  // The G of a drift changes nothing: no direction to go.
  Problem problem(driftLine(), blockWith({pointAt(0, {{0, {1100, 1}}})}, {{'G', {0}}}));
  const double q = fitObjective(*problem.fit);
  Printed out;
  const FitOutcome o = runFitPasses(*problem.fit, q, out.callbacks());
  EXPECT_EQ(o.ending, FitEnding::Interrupted);
  EXPECT_EQ(out.text.rfind("Cannot reach Q=1\nQ0=", 0), 0u) << out.text;
  // The gradient has length zero here, and dividing by it to find a direction would turn the
  // parameter into NaN.
  EXPECT_TRUE(std::isfinite(problem.lattice.elements[0].G));
}

TEST(FitPassesTest, AStopRequestEndsTheFitAtTheNextIteration) {
  Problem problem(quadLine(), blockWith({pointAt(0, {{0, {300, 1}}})}, {{'G', {0}}}));
  const ElementTable before = problem.lattice.elements;
  Printed out;
  // The request is there from the start, so the fit must stop before its first step.
  const FitOutcome o = runFitPasses(*problem.fit, fitObjective(*problem.fit), out.callbacks(true));
  EXPECT_EQ(o.ending, FitEnding::Interrupted);
  // The zeros show that no trial value had been computed yet; the last two numbers are the
  // starting step and its factor.
  EXPECT_EQ(out.text, "Calculation was stopped\nQ0=0 \tQ1=0 \tQ2=0 \tstep.dG=0.001 \ts=2\n");
  // Compared exactly, as no step may have been tried.
  EXPECT_EQ(problem.lattice.elements[0].G, before[0].G);
}

TEST(FitPassesTest, ANegativeLengthEndsThePassesWithoutAResultLine) {
  // Shortening the drift helps; a step of 50 cm makes its length negative at once.
  BetaFitBlock b = blockWith({pointAt(0, {{0, {1000, 0.01}}})}, {{'L', {0}}});
  b.settings.stepL = 0.01;
  b.settings.stepG = 50;
  Problem problem(driftLine(1, 10), b);
  Printed out;
  const FitOutcome o = runFitPasses(*problem.fit, fitObjective(*problem.fit), out.callbacks());
  EXPECT_EQ(o.ending, FitEnding::Interrupted);
  ASSERT_EQ(problem.ui.messages.size(), 1u);
  EXPECT_EQ(problem.ui.messages[0].text, kNegativeLength);
  // The text starts directly with the Q values, without the opening line that the two other
  // endings print.
  EXPECT_EQ(out.text.rfind("Q0=", 0), 0u) << out.text;
}

}  // namespace
}  // namespace kelta
