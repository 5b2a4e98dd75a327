// Increment, Decrement, Steps, Scale Energy, Inverse Lattice and Read Field Integral through the
// session, and the refresh of the open views after a step.
#include "app/commands/editing_commands.h"

#include <algorithm>
#include <cmath>

#include "app/plots/plot_window.h"
#include "common/format.h"
#include "common/units.h"
#include "session_test_support.h"

namespace kelta::testing {
namespace {

const std::string kData = KELTA_TEST_DATA;

// One drift of 100 cm after a waist of beta 100 cm: beta(s) = beta0 + s^2/beta0.
const std::string kDriftLine = "$a=2\n" + kWaistHeader +
                               "begin lattice. Number of periods=1\n"
                               "o o2\n"
                               "end lattice\n"
                               "begin list\n"
                               "o L[cm]=100\n"
                               "o2 L[cm]=$a\n"
                               "end list\n";

// Every type of the step table once; the W cavity takes its field from a file.
const std::string kStepLattice = kWaistHeader +
                                 "file reference start\n"
                                 "0 " +
                                 kData +
                                 "/field5.txt\n"
                                 "file reference end\n"
                                 "begin lattice. Number of periods=1\n"
                                 "o B1 o qF o S1 o C1 o A1 o W1 o\n"
                                 "end lattice\n"
                                 "begin list\n"
                                 "o L[cm]=10\n"
                                 "B1 L[cm]=100 B[kG]=5 G[kG/cm]=0.01 Tilt[deg]=0\n"
                                 "qF L[cm]=20 G[kG/cm]=0.08 Tilt[deg]=0\n"
                                 "S1 L[cm]=10 S[kG/cm/cm]=0.5 Tilt[deg]=0\n"
                                 "C1 L[cm]=50 B[kG]=2 Aperture[cm]=5\n"
                                 "A1 L[cm]=10 Ncell=1 Eff_L[cm]=10 A[MeV]=0.5 Phase[deg]=10 WaveL[cm]=10\n"
                                 "W1 L[cm]=30 A[MeV]=0.4 Phase[deg]=20 WaveL[cm]=10 FileRef=0\n"
                                 "end list\n";

// Index of the first line that begins with the given text, or -1. Asking rfind for a match at
// position 0 makes it a prefix test. The prefix must be chosen with care: in kDriftLine the beam
// line "o o2" stands above the list, so the drift is looked up as "o L".
int lineStartingWith(const TextBuffer& text, const std::string& start) {
  for (int i = 0; i < text.lineCount(); ++i)
    if (text.line(i).rfind(start, 0) == 0) return i;
  return -1;
}

// Column just after the k-th '=' of the line.
int afterEqual(const std::string& line, int k) {
  // The count goes up only on an '=', because the && stops at other characters, and k starts at 1.
  // In "qF L[cm]=20 G[kG/cm]=0.08" the first '=' is at index 8, so k = 1 gives column 9, the 2 of
  // 20. A line with fewer than k equal signs gives -1.
  size_t at = 0;
  for (int found = 0; at < line.size(); ++at)
    if (line[at] == '=' && ++found == k) return static_cast<int>(at + 1);
  return -1;
}

// The name must exist, since the index from findElement goes straight into the vector. The
// reference points into the session's current lattice, so the tests call this again after a step
// or an analysis instead of keeping the result.
const Element& element(const Session& s, const std::string& name) {
  return s.lattice.elements[static_cast<size_t>(findElement(s.lattice.elements, name))];
}

class EditingTest : public SessionTest {
 protected:
  // An empty text stands for the template of a new file. The lattice is analysed before the window
  // is returned, because steps are refused until then. EXPECT is used since the ASSERT macros of
  // GoogleTest return without a value and do not compile in a function that returns one.
  TextWindow& lattice(const std::string& text) {
    TextWindow& window = text.empty() ? (session->newLattice(), *session->latticeText()) : typeLattice(text);
    EXPECT_TRUE(session->analyseBeforeCommand());
    return window;
  }
  // A failed ASSERT leaves only this helper, not the calling test, which would go on with the
  // caret where it was.
  void caretAfter(TextWindow& window, const std::string& lineStart, int k) {
    const int line = lineStartingWith(window, lineStart);
    ASSERT_GE(line, 0) << lineStart;
    window.setCaret(line, afterEqual(window.line(line), k));
  }
};

TEST_F(EditingTest, IncrementStepsTheQuadrupoleGradientAndKeepsTheCaretAfterItsEqualSign) {
  TextWindow& text = lattice("");  // the new-file template
  caretAfter(text, "qF ", 2);
  ASSERT_TRUE(session->execute(CommandId::Increment));
  EXPECT_NEAR(element(*session, "qF").G, 0.085, 1e-12);  // 0.08 + dG
  const int line = lineStartingWith(text, "qF");
  // The step rewrites the whole line through formatElement, so columns may move. The caret is
  // therefore compared with the '=' found in the new line, not with the column it had before.
  EXPECT_EQ(text.line(line), formatElement(element(*session, "qF")));
  EXPECT_EQ(text.caretLine(), line);
  EXPECT_EQ(text.caretColumn(), afterEqual(text.line(line), 2));
  // Repeated presses keep stepping the same parameter.
  session->execute(CommandId::Increment);
  session->execute(CommandId::Decrement);
  session->execute(CommandId::Increment);
  EXPECT_NEAR(element(*session, "qF").G, 0.09, 1e-12);
  EXPECT_NEAR(element(*session, "qF").L, 20, 1e-12);
}

TEST_F(EditingTest, TheEqualSignBeforeTheCaretSelectsTheParameterByType) {
  struct Case {
    const char* line;
    int k;
    int sign;
    // A pointer to member lets one loop check fields that differ from case to case. A cavity keeps
    // its amplitude in G and its phase in S, so these names do not mean gradient and sextupole
    // there.
    double Element::*parameter;
    double expected;
  };
  // k depends on how many values the line has. A1 lists L, Ncell and Eff_L before the amplitude,
  // so that is k = 4 and 0.5 + 0.1 = 0.6; W1 has only L before it, so there k = 2 and 0.4 + 0.1 =
  // 0.5.
  const Case cases[] = {
      {"qF ", 1, +1, &Element::L, 21},      // dL for every type
      {"B1 ", 2, -1, &Element::B, 4.99},    // dB
      {"B1 ", 3, +1, &Element::G, 0.015},   // dG of a gradient dipole
      {"S1 ", 2, +1, &Element::S, 0.5001},  // dS
      {"C1 ", 2, +1, &Element::B, 2.01},    // dB of a solenoid
      {"A1 ", 4, +1, &Element::G, 0.6},     // dA of the amplitude
      {"A1 ", 5, -1, &Element::S, 9},       // dPhase
      {"W1 ", 2, +1, &Element::G, 0.5},     // dA
      {"W1 ", 3, +1, &Element::S, 21},      // dPhase
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.line) + " k=" + std::to_string(c.k));
    // The lattice of the case before is closed first, so that no step adds to an earlier one; in
    // the first round there may be no window yet.
    if (session->latticeWindow != kNoWindow) host.close(session->latticeWindow);
    TextWindow& text = lattice(kStepLattice);
    caretAfter(text, c.line, c.k);
    session->execute(c.sign > 0 ? CommandId::Increment : CommandId::Decrement);
    const std::string name(std::string(c.line).substr(0, std::string(c.line).size() - 1));
    EXPECT_NEAR(element(*session, name).*(c.parameter), c.expected, 1e-12);
  }
}

TEST_F(EditingTest, CombinationsOutsideTheTableChangeNothing) {
  TextWindow& text = lattice("");
  // The whole text is compared, so a step that only reformatted the line and kept its values would
  // fail too.
  const std::string before = text.text();
  caretAfter(text, "qF ", 3);  // the tilt of a quadrupole
  session->execute(CommandId::Increment);
  EXPECT_EQ(text.text(), before);
  text.setCaret(lineStartingWith(text, "qF "), 0);  // before any '='
  session->execute(CommandId::Increment);
  text.setCaret(lineStartingWith(text, "begin lattice"), 40);  // not an element line
  session->execute(CommandId::Decrement);
  EXPECT_EQ(text.text(), before);
}

TEST_F(EditingTest, StepsNeedAnAnalysedLattice) {
  // typeLattice is used directly, because lattice() would analyse the text and the step would then
  // be allowed.
  TextWindow& text = typeLattice(kDriftLine);
  const std::string before = text.text();
  caretAfter(text, "o L", 1);
  EXPECT_FALSE(stepParameter(*session, +1));
  EXPECT_EQ(text.text(), before);
  EXPECT_TRUE(ui.messages.empty());
}

TEST_F(EditingTest, DecrementInTheMathHeaderStepsTheVariableAndTheLatticeFollows) {
  TextWindow& text = lattice(kDriftLine);
  EXPECT_NEAR(element(*session, "o2").L, 2, 1e-12);
  text.setCaret(0, 2);
  ASSERT_TRUE(session->execute(CommandId::Decrement));
  EXPECT_EQ(text.line(0), "$a=" + format("%12.9lg", 1.0));
  EXPECT_EQ(text.line(lineStartingWith(text, "o2")), "o2 L[cm]=$a");  // the reference stays
  // No analysis is asked for here: the command itself has to leave the session's lattice with the
  // new value of $a.
  EXPECT_NEAR(element(*session, "o2").L, 1, 1e-12);
}

TEST_F(EditingTest, SteppingAMathHeaderValueKeepsItsComment) {
  std::string commented = kDriftLine;
  // The four characters replaced are "$a=2". After the ';' comes an echo of the result, "=> 2",
  // and then the comment behind '#'. A step drops the old echo, which would no longer be true, and
  // keeps the comment.
  commented.replace(0, 4, "$a=2      ;  =>  2  # drift length [cm]");
  TextWindow& text = lattice(commented);
  text.setCaret(0, 3);
  ASSERT_TRUE(session->execute(CommandId::Increment));
  EXPECT_EQ(text.line(0), "$a=" + format("%12.9lg", 3.0) + ";  # drift length [cm]");
  EXPECT_NEAR(element(*session, "o2").L, 3, 1e-12);
  // Ctrl+wheel over the value takes the same way, and the comment survives every step.
  ASSERT_TRUE(stepValueAt(*session, 0, static_cast<int>(text.line(0).find('3')), +1));
  EXPECT_EQ(text.line(0), "$a=" + format("%12.9lg", 4.0) + ";  # drift length [cm]");
  EXPECT_NEAR(element(*session, "o2").L, 4, 1e-12);
}

TEST_F(EditingTest, AnOpenBetasPlotIsRedrawnWithTheSteppedLattice) {
  TextWindow& text = lattice(kDriftLine);
  session->control.plotPoints = 50;
  ASSERT_TRUE(session->execute(CommandId::ViewBetas));
  PlotWindow* plot = session->plotWindow(PlotSlot::BetasPlot);
  ASSERT_NE(plot, nullptr);
  const WindowId window = session->plotSlot(PlotSlot::BetasPlot);

  caretAfter(text, "o L", 1);
  ASSERT_TRUE(session->execute(CommandId::Increment));        // 100 -> 101 cm
  ASSERT_EQ(session->plotSlot(PlotSlot::BetasPlot), window);  // the same window, redrawn
  const PlotModel& model = plot->model();
  ASSERT_GT(model.pointCount, 10);
  const double beta0 = 100;
  double lastS = 0;
  for (int i = 0; i < model.pointCount; ++i) {
    // Plot values are in metres and the formula is in centimetres, hence the factor on both axes.
    // At the new end s = 103 gives 100 + 106.09 = 206.09 cm, or 2.0609 on the plot. Curve 0 is the
    // horizontal beta; the vertical one starts at 400 cm.
    const double s = model.x[static_cast<size_t>(i)] * kCentimetresPerMetre;
    const double expected = (beta0 + s * s / beta0) / kCentimetresPerMetre;  // drift: beta0 + s^2/beta0
    EXPECT_NEAR(model.curves[0].y[static_cast<size_t>(i)], expected, 1e-5 * expected) << i;
    lastS = s;
  }
  EXPECT_GT(lastS, 102.5);  // the longer line (103 cm) is sampled beyond the old end
}

TEST_F(EditingTest, WithoutAutoPlotTheOpenPlotKeepsItsCurves) {
  TextWindow& text = lattice(kDriftLine);
  session->control.plotPoints = 50;
  session->execute(CommandId::ViewBetas);
  // A copy, not a reference: a reference would follow a redraw and compare the curve with itself.
  const std::vector<float> before = session->plotWindow(PlotSlot::BetasPlot)->model().curves[0].y;
  session->control.autoPlot = false;
  caretAfter(text, "o L", 1);
  session->execute(CommandId::Increment);
  EXPECT_EQ(session->plotWindow(PlotSlot::BetasPlot)->model().curves[0].y, before);
}

TEST_F(EditingTest, EveryOccupiedSlotIsRefreshedByTheCommandThatFillsIt) {
  TextWindow& text = lattice(kDriftLine);
  std::vector<CommandId> ran;
  // Stand-ins for the commands of the slots, so the table is what is tested.
  for (const ViewRefresh& view : viewRefreshTable())
    session->setCommandHandler(view.command, [&ran, id = view.command](Session&) { ran.push_back(id); });
  // The two slots are filled by hand, without running a command, and the other plot slots stay
  // empty. The CW slot is filled first, yet ViewPhases is expected first: the order of filling
  // does not decide the order of refresh.
  session->setPlotWindow(PlotSlot::CwSizesPlot, &session->createPlotWindow("CW Projections %d"));
  session->setPlotWindow(PlotSlot::PhasesPlot, &session->createPlotWindow("Betatron phases %d"));
  caretAfter(text, "o L", 1);
  session->execute(CommandId::Increment);
  EXPECT_EQ(ran, (std::vector<CommandId>{CommandId::ViewPhases, CommandId::CwSizes}));

  // A slot whose command does not exist yet is left as it is.
  session->setCommandHandler(CommandId::CwSizes, nullptr);
  ran.clear();
  session->execute(CommandId::Increment);
  EXPECT_EQ(ran, (std::vector<CommandId>{CommandId::ViewPhases}));
}

TEST_F(EditingTest, AutoPrintRewritesTheParametersAtTheEndInTheOpenTextWindow) {
  TextWindow& text = lattice(kDriftLine);
  TextWindow& output = session->textOutputWindow();
  caretAfter(text, "o L", 1);
  session->execute(CommandId::Increment);  // 101 + 2 cm of drift
  const std::vector<std::string> lines = tableLines(output);
  const auto at = std::find(lines.begin(), lines.end(), "Parameters at the end of the lattice");
  ASSERT_NE(at, lines.end());
  ASSERT_NE(at + 1, lines.end());
  EXPECT_EQ(*(at + 1),
            format("BetaX[cm]=%g \tBetaY[cm]=%g", 100 + 103.0 * 103 / 100, 400 + 103.0 * 103 / 400));
}

TEST_F(EditingTest, TheWheelStepsTheValueUnderThePointer) {
  TextWindow& text = lattice("");
  const int line = lineStartingWith(text, "qF ");
  // On the name of the gradient: its value is meant.
  ASSERT_TRUE(stepValueAt(*session, line, static_cast<int>(text.line(line).find("G[")), +1));
  EXPECT_NEAR(element(*session, "qF").G, 0.085, 1e-12);
  // One column past the position after '=' is inside the number. The line is read again because
  // the step on the gradient has rewritten it. Here 20 - 1 = 19.
  ASSERT_TRUE(stepValueAt(*session, line, afterEqual(text.line(line), 1) + 1, -1));  // on the length
  EXPECT_NEAR(element(*session, "qF").L, 19, 1e-12);
  EXPECT_FALSE(stepValueAt(*session, text.lineCount() + 5, 0, +1));
}

TEST_F(EditingTest, StepsDialogShowsAndStoresTheSevenSteps) {
  lattice("");
  ASSERT_TRUE(session->execute(CommandId::Steps));
  ASSERT_EQ(ui.dialogs.size(), 1u);
  EXPECT_EQ(ui.dialogs[0].title, "Increment and Decrement Steps Dialog");
  std::vector<std::string> texts;
  for (const DialogField& f : ui.dialogs[0].fields) texts.push_back(f.text);
  // The texts stand in the order of the fields: length 1, dipole field 0.01, gradient 0.005 and
  // sextupole 0.0001 come first. The expected values of the increment tests are built on these
  // defaults.
  EXPECT_EQ(texts, (std::vector<std::string>{"1", "0.01", "0.005", "0.0001", "1", "0.1", "1"}));

  ui.dialogEdits.push_back(
      [](DialogDescription& d) { d.find("Step for quadrupole gradient, dG [kG/cm]")->text = "0.02"; });
  session->execute(CommandId::Steps);
  EXPECT_EQ(session->steps.quadrupoleGradient, 0.02);

  ui.dialogResults.push_back(false);
  ui.dialogEdits.push_back([](DialogDescription& d) { d.find("Step for length, dL [cm]")->text = "7"; });
  session->execute(CommandId::Steps);
  EXPECT_EQ(session->steps.length, 1.0);

  // A negative step would step the other way: refused, and no step changes.
  ui.dialogEdits.push_back([](DialogDescription& d) {
    d.find("Step for length, dL [cm]")->text = "7";
    d.find("Step for phase [deg]")->text = "-1";
  });
  session->execute(CommandId::Steps);
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, "Step for phase [deg]: -1 cannot be negative");
  // The 7 for the length was valid by itself. It is dropped along with the bad phase, so every
  // field must be checked before the first one is stored.
  EXPECT_EQ(session->steps.length, 1.0);
  EXPECT_EQ(session->steps.phase, 1.0);
}

TEST_F(EditingTest, ScaleEnergyUsesTheRigidityRatioAndLeavesSolenoidsAlone) {
  // The eight characters of "end list" are replaced by an extra line and "end list" again. L1 is
  // in the list but not in the beam line, so scaling has to go through the list.
  const std::string withElectric =
      std::string(kStepLattice)
          .replace(kStepLattice.find("end list"), 8, "L1 L[cm]=10 G[kV/cm**2]=3\nend list");
  TextWindow& text = lattice(withElectric);
  ui.inputs.push_back("400");
  ASSERT_TRUE(session->execute(CommandId::ScaleEnergy));
  EXPECT_EQ(text.line(1), "Energy[MeV]=400        Mass[MeV]=0.511006 ");
  ASSERT_TRUE(session->analyseBeforeCommand());
  const double m = 0.511006;
  // The energy is kinetic, so p = sqrt(E^2 + 2*E*m): about 400.5107 and 200.5104 MeV, a ratio of
  // 1.997456. For qF this gives 0.159797, about 0.0002 below the 0.16 of the plain energy ratio,
  // which is why a margin of 1e-4 tells the two apart.
  const double s = momentumMeV(400, m) / momentumMeV(200, m);  // B*rho'/B*rho
  EXPECT_NEAR(element(*session, "qF").G, 0.08 * s, 1e-7);
  EXPECT_GT(std::fabs(element(*session, "qF").G - 0.16), 1e-4);  // not the energy ratio
  EXPECT_NEAR(element(*session, "B1").B, 5 * s, 1e-6);
  EXPECT_NEAR(element(*session, "S1").S, 0.5 * s, 1e-6);  // as written with 6 digits
  EXPECT_EQ(element(*session, "C1").B, 2.0);
  EXPECT_NEAR(element(*session, "A1").G, 0.5 * 2, 1e-12);  // amplitudes follow the energy
  // Electric fields follow p*beta = p^2/(E + m).
  const double pBeta = (momentumMeV(400, m) * momentumMeV(400, m) / (400 + m)) /
                       (momentumMeV(200, m) * momentumMeV(200, m) / (200 + m));
  // pBeta is 1.997461, so the field becomes 5.992384. The ratio of momenta would give 5.992369,
  // and the tolerance of 1e-5 is just narrow enough to refuse that.
  EXPECT_NEAR(element(*session, "L1").G, 3 * pBeta, 1e-5);
  EXPECT_EQ(session->lattice.header.Energy, 400);

  // Cancel, and an energy that is no energy, change nothing; each refusal names the field.
  const std::string before = text.text();
  session->execute(CommandId::ScaleEnergy);
  EXPECT_TRUE(ui.messages.empty());
  for (const char* typed : {"0", "-5", "abc"}) {
    ui.messages.clear();
    ui.inputs.push_back(typed);
    session->execute(CommandId::ScaleEnergy);
    ASSERT_EQ(ui.messages.size(), 1u) << typed;
    EXPECT_EQ(ui.messages[0].text.rfind("Energy[MeV]: ", 0), 0u) << ui.messages[0].text;
    EXPECT_EQ(ui.messages[0].caption, "Input Error");
  }
  EXPECT_EQ(text.text(), before);
}

// The beam-line tokens between "begin lattice" and "end lattice".
std::string beamLine(const TextBuffer& text) {
  std::string tokens;
  for (int i = lineStartingWith(text, "begin lattice") + 1; i < text.lineCount(); ++i) {
    const std::string line = text.line(i);
    if (line.rfind("end lattice", 0) == 0) break;
    tokens += line;
  }
  while (!tokens.empty() && tokens.back() == ' ') tokens.pop_back();
  return tokens;
}

TEST_F(EditingTest, InverseLatticeMirrorsTheBeamLineAndInvertsTheFields) {
  TextWindow& text = lattice("");  // o D o qF o D o qD
  ui.answers.push_back(Answer::Yes);
  ASSERT_TRUE(session->execute(CommandId::InverseLattice));
  EXPECT_EQ(beamLine(text), "qD o D o qF o D o");
  ASSERT_EQ(ui.messages.size(), 2u);
  EXPECT_EQ(ui.messages[0].caption, "Inverse Lattice");
  EXPECT_EQ(ui.messages[0].buttons, Buttons::YesNo);
  EXPECT_EQ(ui.messages[1].text,
            "Remember that corrector fields were not inversed. If it is required you need to do it manually");
  ASSERT_TRUE(session->analyseBeforeCommand());
  EXPECT_NEAR(element(*session, "D").B, -5.25298, 1e-12);
  // Two 45-degree bends turn the orbit to -90 degrees; the mirror starts there, turned around.
  EXPECT_NEAR(session->lattice.header.tetaX, 90, 1e-4);

  // Mirrored twice, the lattice starts with its own functions again.
  ui.answers.push_back(Answer::Yes);
  // The second run starts from the header and fields that the first one wrote, so coming back to
  // the template's values checks both the reversed signs and the precision of the text.
  session->execute(CommandId::InverseLattice);
  ASSERT_TRUE(session->analyseBeforeCommand());
  const LatticeHeader& h = session->lattice.header;
  EXPECT_EQ(beamLine(text), "o D o qF o D o qD");
  EXPECT_NEAR(h.BetaX, 109.141, 1e-3);  // the template's start
  EXPECT_NEAR(h.BetaY, 843.674, 1e-3);
  EXPECT_NEAR(h.AlfaX, -0.255721, 1e-5);
  EXPECT_NEAR(h.AlfaY, 1.25601, 1e-5);
  EXPECT_NEAR(h.DispersX, 110.518, 1e-3);
  EXPECT_NEAR(h.Dsp_PrimeX, 0, 1e-5);
  EXPECT_NEAR(h.X, 0, 1e-3);
  EXPECT_NEAR(h.Z, 0, 1e-3);
  EXPECT_NEAR(element(*session, "D").B, 5.25298, 1e-12);
}

TEST_F(EditingTest, InverseLatticeKeepsLabelsAndTurnsAStraightLineAround) {
  TextWindow& text = lattice(std::string(kDriftLine).replace(kDriftLine.find("o o2\n"), 5, "o&1 o2 o&2\n"));
  ASSERT_TRUE(session->execute(CommandId::InverseLattice));  // No to the question
  EXPECT_EQ(beamLine(text), "o&2 o2 o&1");
  const int teta = lineStartingWith(text, "\ttetaX");
  ASSERT_GE(teta, 0);
  // The mirrored line starts where the old one ended: Z = 100 + 2 + 100 = 202 cm, looking back,
  // hence 180 degrees.
  EXPECT_EQ(text.line(teta), "\ttetaX[deg]=180      \ttetaY[deg]=0        ");
  EXPECT_EQ(text.line(teta - 1), "\tX[cm]=0.000    \tY[cm]=0.000    \tZ[cm]=202.000  \tS[cm]=0.000    ");
  // The start functions are those at the old end, 100 + 408.04 = 508.04 and 400 + 102.01 = 502.01
  // cm.
  EXPECT_EQ(
      text.line(lineStartingWith(text, "Initial:")),
      format("Initial:\tBetaX[cm]=%g \tBetaY[cm]=%g ", 100 + 202.0 * 202 / 100, 400 + 202.0 * 202 / 400));
}

TEST_F(EditingTest, InverseLatticeReportsADipoleThatIsNotUsed) {
  session->newLattice();
  TextWindow& window = *session->latticeText();
  std::string text = window.text();
  text.replace(text.find("end list"), 8, "B2 L[cm]=10 B[kG]=1 G[kG/cm]=0 Tilt[deg]=0\nend list");
  window.setText(text);
  ui.answers.push_back(Answer::Yes);
  session->execute(CommandId::InverseLattice);
  bool reported = false;
  for (const auto& m : ui.messages)
    reported |= m.text == "Element <B2> is not found" && m.caption == "Inverse Lattice Error";
  EXPECT_TRUE(reported);
  EXPECT_EQ(window.line(lineStartingWith(window, "B2")), "B2 L[cm]=10 B[kG]=1 G[kG/cm]=0 Tilt[deg]=0");
  // A line with every value is changed in place; the rest of it stays as written.
  EXPECT_EQ(window.line(lineStartingWith(window, "qF")), "qF L[cm]=20 G[kG/cm]=0.08 Tilt[deg]=0       ");
}

class FieldIntegralTest : public EditingTest {
 protected:
  void openMagnets() {
    typeLattice(readFile(kData + "/batch_magnets.opt"));
    ASSERT_TRUE(session->analyseBeforeCommand());
  }
  const std::string integrals = kData + "/field_integrals.snap";
};

TEST_F(FieldIntegralTest, SetsStrengthsFromIntegralsAndReportsTheChange) {
  openMagnets();
  ui.fileNames.push_back(integrals);
  ASSERT_TRUE(session->execute(CommandId::ReadFieldIntegral));
  ASSERT_EQ(ui.dialogs.size(), 1u);
  EXPECT_EQ(ui.dialogs[0].title, "Filter of Element Names");
  const WindowId report = host.activeWindow();
  EXPECT_EQ(host.title(report), "Import Field Integrals 2");
  const std::vector<std::string> lines = tableLines(text(report));
  // delta is old minus new, while the percentage is the change relative to the old value: for QF1
  // 1600 - 1800 = -200, but (1800 - 1600) / 1600 is 12.5 percent. The line of AC1 has no
  // percentage. Q and CS are counted although their values stay the same.
  const std::vector<std::string> expected{
      "QF1 \told=1600.000  \tnew*s=1800.000  \tdelta=-200.000 \t%=12.500   ",
      "Q \told=-2000.000 \tnew*s=-2000.000 \tdelta=0.000    \t%=0.000    ",
      "D1 \told=500000.000 \tnew*s=450000.000 \tdelta=50000.000\t%=-10.000  ",
      "AC1 \told=0.500     \tnew*s=0.600     \tdelta=-0.100   ",
      "CS \told=100000.000 \tnew*s=100000.000 \tdelta=0.000    \t%=0.000    ",
      "BdL's for 5 elements were substituted",
  };
  EXPECT_EQ(lines, expected);
  ASSERT_TRUE(session->analyseBeforeCommand());
  // With L = 20 cm this is 0.09 kG/cm, and the dipole below gets 450 / 100 = 4.5 kG. AC1 takes the
  // number from the file directly, without length or factor.
  EXPECT_NEAR(element(*session, "QF1").G, 0.001 * 1800 / 20, 1e-12);  // G = 0.001 v / L
  EXPECT_NEAR(element(*session, "D1").B, 0.001 * 450000 / 100, 1e-12);
  EXPECT_NEAR(element(*session, "AC1").G, 0.6, 1e-12);
  EXPECT_NEAR(element(*session, "QF10").G, 0.081, 1e-12);  // its name in the file has another case
}

TEST_F(FieldIntegralTest, CompareOnlyReportsAndLeavesTheText) {
  openMagnets();
  const std::string before = session->latticeText()->text();
  ui.fileNames.push_back(integrals);
  ui.dialogEdits.push_back([](DialogDescription& d) {
    d.find("Compare only")->checked = true;
    d.find("Scale (result=data*scale)")->text = "2";
    d.find("Filter")->text = "Q*";
  });
  session->execute(CommandId::ReadFieldIntegral);
  EXPECT_EQ(session->latticeText()->text(), before);
  const std::vector<std::string> lines = tableLines(text(host.activeWindow()));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "QF1 \told=1600.000  \tnew*s=3600.000  \tdelta=-2000.000\t%=125.000  ");
  // The total keeps its wording and counts the matched elements even when nothing was substituted.
  EXPECT_EQ(lines[2], "BdL's for 2 elements were substituted");
}

TEST_F(FieldIntegralTest, NamePrefixAndAMissingFile) {
  openMagnets();
  const std::string file = path("prefixed.txt");
  // With the prefix Q the name F1 stands for QF1, and the suffix after the dot is not part of it.
  // The second line has no number where the value belongs, so it is not counted and the result is
  // 1.
  writeFile(file, "F1.BDL 1 2000\nF1 1 none\n");
  FieldIntegralSettings settings;
  settings.namePrefix = 'Q';
  EXPECT_EQ(readFieldIntegrals(*session, file, settings, nullptr), 1);
  ASSERT_TRUE(session->analyseBeforeCommand());
  EXPECT_NEAR(element(*session, "QF1").G, 0.1, 1e-12);

  // An empty optional marks a file that could not be opened, which differs from a count of 0.
  EXPECT_EQ(readFieldIntegrals(*session, path("missing.snap"), settings, nullptr), std::nullopt);
  EXPECT_EQ(ui.messages.back().caption, "Error to open file - ");
}

}  // namespace
}  // namespace kelta::testing
