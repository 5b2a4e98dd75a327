// The Control dialog and the Trajectory closure dialog: fields, texts of the numbers, and the
// read-back through those texts whatever button closed the dialog.
#include "app/commands/control_dialogs.h"

#include <gtest/gtest.h>

namespace kelta {
namespace {

namespace L = control_labels;
using Kind = DialogField::Kind;

// Checks how two dialogs are built from their settings and how the settings are read back. For the
// layout, a table of expected fields is walked in step with the dialog description, and later
// checks reuse the table positions as field indices. For the read-back, a scripted user interface
// edits the description and answers OK or Cancel, after which the settings are compared. Numbers
// pass through their printed texts in both directions, so a setting can lose digits even when the
// dialog is cancelled.
struct ExpectedField {
  Kind kind;
  const char* label;
  const char* accepted;
  int maxLength;
};

void expectFields(const DialogDescription& dialog, std::initializer_list<ExpectedField> expected) {
  // The size is asserted first because the loop indexes the fields by the table's length. A
  // failure leaves only this helper, and the calling test goes on.
  ASSERT_EQ(dialog.fields.size(), expected.size());
  size_t i = 0;
  for (const ExpectedField& e : expected) {
    const DialogField& f = dialog.fields[i++];
    SCOPED_TRACE(e.label);
    EXPECT_EQ(f.kind, e.kind);
    EXPECT_EQ(f.label, e.label);
    // Accepted characters and length are compared for text fields alone. The "" and 0 in the other
    // rows only fill the table.
    if (e.kind == Kind::Text) {
      EXPECT_EQ(f.accepted, e.accepted);
      EXPECT_EQ(f.maxLength, e.maxLength);
    }
  }
}

TEST(ControlDialog, FieldsInOrderWithTheirTexts) {
  const DialogDescription d = controlDialog(ControlParameters{});
  EXPECT_EQ(d.title, "Control Dialog");
  const char* real = "0123456789.eE+-";
  expectFields(d, {
                      {Kind::Group, "Global controls", "", 0},
                      {Kind::Text, "RING or transfer LINE:", "rRiInNgGlLeE", 7},
                      {Kind::CheckBox, "Perform computations at excited orbit", "", 0},
                      {Kind::Group, "View controls", "", 0},
                      {Kind::CheckBox, "Autostart for plotting lattice functions", "", 0},
                      {Kind::CheckBox, "Autostart for printing lattice functions", "", 0},
                      {Kind::CheckBox, "Clear plot before drawing into the window", "", 0},
                      {Kind::CheckBox, "Clear text before typing into the window ", "", 0},
                      {Kind::CheckBox, "Rewrite main buffer at analysis", "", 0},
                      {Kind::CheckBox, "Draw element boxes at graphical screens", "", 0},
                      {Kind::CheckBox, "Plot apertures on the beam size plot", "", 0},
                      {Kind::CheckBox, "Plot total beam size in View|Size menu", "", 0},
                      {Kind::Text, "Number of points for plots", "0123456789", 7},
                      {Kind::Text, "Coupling threshold for betas", real, 7},
                      {Kind::Group, "Controls for trajectory integration in W-cavity:", "", 0},
                      {Kind::Text, "Number of steps per wave length", "0123456789", 7},
                      {Kind::Text, "Accuracy", real, 11},
                  });
  // Numbers are written with "%d" and "%6.1e"; check boxes carry the defaults.
  EXPECT_EQ(d.fields[1].text, "LINE");
  EXPECT_EQ(d.fields[12].text, "5000");
  // The format keeps two significant digits, and the result "1.0e-02" exactly fills the field's
  // seven characters.
  EXPECT_EQ(d.fields[13].text, "1.0e-02");
  EXPECT_EQ(d.fields[15].text, "110");
  EXPECT_EQ(d.fields[16].text, "1.0e-06");
  const bool defaults[] = {false, true, true, true, true, false, true, true, false};
  // Field positions of the check boxes, paired by index with the defaults above. Position 3 is
  // missing because it is a group heading, so the second default belongs to field 4.
  const int boxes[] = {2, 4, 5, 6, 7, 8, 9, 10, 11};
  for (size_t i = 0; i < std::size(boxes); ++i)
    EXPECT_EQ(d.fields[boxes[i]].checked, defaults[i]) << boxes[i];
}

TEST(ControlDialog, CancelKeepsTheSettingsButRoundsThroughTheTexts) {
  ControlParameters c;
  // Both real values have more digits than the text can carry: 0.0123 is printed as "1.2e-02" and
  // comes back as 0.012, and 1.2345e-6 comes back as 1.2e-6. The integer 777 survives unchanged.
  c.couplingThreshold = 0.0123;
  c.cavityAccuracy = 1.2345e-6;
  c.plotPoints = 777;
  ScriptedUi ui;
  // False stands for Cancel. The edits below touch a word, a check box and a number, and none of
  // them may reach the settings.
  ui.dialogResults.push_back(false);
  ui.dialogEdits.push_back([](DialogDescription& d) {
    d.find(L::kMode)->text = "RING";
    d.find(L::kClearText)->checked = false;
    d.find(L::kPlotPoints)->text = "12";
  });
  runControlDialog(ui, c);
  EXPECT_EQ(c.mode, "LINE");
  EXPECT_TRUE(c.clearText);
  EXPECT_EQ(c.plotPoints, 777);
  EXPECT_DOUBLE_EQ(c.couplingThreshold, 0.012);
  EXPECT_DOUBLE_EQ(c.cavityAccuracy, 1.2e-6);
  ASSERT_EQ(ui.dialogs.size(), 1u);
}

TEST(ControlDialog, OkTakesEveryField) {
  ControlParameters c;
  // No result is queued, and the scripted dialog then ends as if OK had been pressed.
  ScriptedUi ui;
  ui.dialogEdits.push_back([](DialogDescription& d) {
    d.find(L::kMode)->text = "ring";
    d.find(L::kExcitedOrbit)->checked = true;
    d.find(L::kAutoPlot)->checked = false;
    d.find(L::kPlotTotalSize)->checked = true;
    d.find(L::kPlotPoints)->text = "2000";
    d.find(L::kCouplingThreshold)->text = "2.5e-3";
    d.find(L::kStepsPerWavelength)->text = "abc";  // not a number: 0
    d.find(L::kCavityAccuracy)->text = "1e-8";
  });
  runControlDialog(ui, c);
  // The word is stored as typed, in lower case, and isRing() must still recognise it.
  EXPECT_EQ(c.mode, "ring");
  EXPECT_TRUE(c.isRing());
  EXPECT_TRUE(c.excitedOrbit);
  EXPECT_FALSE(c.autoPlot);
  EXPECT_TRUE(c.plotTotalSize);
  EXPECT_EQ(c.plotPoints, 2000);
  EXPECT_DOUBLE_EQ(c.couplingThreshold, 2.5e-3);
  // Unreadable text gives 0 and does not fall back to the previous step count, so code that uses
  // this setting can meet a zero.
  EXPECT_EQ(c.stepsPerWavelength, 0);
  EXPECT_DOUBLE_EQ(c.cavityAccuracy, 1e-8);
}

TEST(ControlDialog, OnlyTheFourModeWordsAreTaken) {
  // "Ring" consists of characters the field accepts, so the character filter alone cannot reject
  // it; the read-back has to compare whole words. The mode then stays at the value it had before.
  for (const char* word : {"Ring", "RINGS", "x", ""}) {
    ControlParameters c;
    DialogDescription d = controlDialog(c);
    d.find(L::kMode)->text = word;
    // Called directly, without a user interface, so words that the field's character set would not
    // let through can be tried as well.
    readControlDialog(d, c);
    EXPECT_EQ(c.mode, "LINE") << word;
  }
}

TEST(TrajectoryClosureDialog, FieldsInOrderWithTheirTexts) {
  const DialogDescription d = trajectoryClosureDialog(TrajectoryClosureSettings{});
  EXPECT_EQ(d.title, "Trajectory closure dialog");
  const char* real = "0123456789.eE+-";
  expectFields(d, {
                      {Kind::Radio, "Use linear closure in 4D transverse phase space", "", 0},
                      {Kind::Radio, "Use general 6D closure", "", 0},
                      {Kind::Group, "", "", 0},
                      {Kind::Text, "Convergence parameter", real, 7},
                      {Kind::Text, "Maximum number of iterations", "0123456789", 7},
                      {Kind::Text, "Convergence accuracy", real, 7},
                      {Kind::CheckBox, "4D closure (only transverse coordinates are used)", "", 0},
                      {Kind::Caption, "", "", 0},
                      {Kind::Radio, "Normal plot", "", 0},
                      {Kind::Radio, "Plot beam displacement normalized by the beam size", "", 0},
                      {Kind::Radio, "Plot beam displacement together with beam boundaries", "", 0},
                  });
  EXPECT_EQ(d.fields[3].text, "0.1");
  EXPECT_EQ(d.fields[4].text, "1000");
  // The numbers of this dialog use the shortest form, so 1e-9 appears with a two-digit exponent
  // and no decimals, unlike in the control dialog.
  EXPECT_EQ(d.fields[5].text, "1e-09");
  EXPECT_FALSE(d.fields[0].checked);
  EXPECT_TRUE(d.fields[1].checked);
  // The two closure buttons share a group and the plot buttons have another, so choosing a plot
  // does not clear the choice of closure.
  EXPECT_EQ(d.fields[0].radioGroup, d.fields[1].radioGroup);
  EXPECT_NE(d.fields[0].radioGroup, d.fields[8].radioGroup);
  EXPECT_TRUE(d.fields[6].checked);
  EXPECT_TRUE(d.fields[8].checked);
}

TEST(TrajectoryClosureDialog, OkAndCancel) {
  TrajectoryClosureSettings s;
  s.convergenceParameter = 0.123456789;  // "%g" keeps six digits
  ScriptedUi ui;
  // The results are used in order: the first run is cancelled, the second accepted. One edit is
  // queued before each run.
  ui.dialogResults = {false, true};
  ui.dialogEdits.push_back([](DialogDescription& d) { d.find(L::kMaxIterations)->text = "5"; });
  runTrajectoryClosureDialog(ui, s);
  EXPECT_EQ(s.maxIterations, 1000);
  // Cancel still reads the text back. "0.123457" is taken whole, although it has eight characters
  // and the field's length is 7.
  EXPECT_DOUBLE_EQ(s.convergenceParameter, 0.123457);

  ui.dialogEdits.push_back([](DialogDescription& d) {
    d.find(L::kLinearClosure4D)->checked = true;
    // The edit writes to the description directly, so it has to clear the old button of a group
    // itself when it sets a new one.
    d.find(L::kGeneralClosure6D)->checked = false;
    d.find(L::kMaxIterations)->text = "50";
    d.find(L::kConvergenceAccuracy)->text = "1e-12";
    d.find(L::kTransverseOnly)->checked = false;
    d.find(L::kNormalPlot)->checked = false;
    d.find(L::kBoundariesPlot)->checked = true;
  });
  runTrajectoryClosureDialog(ui, s);
  EXPECT_TRUE(s.linearClosure4D);
  EXPECT_FALSE(s.generalClosure6D);
  EXPECT_EQ(s.maxIterations, 50);
  EXPECT_DOUBLE_EQ(s.convergenceAccuracy, 1e-12);
  EXPECT_FALSE(s.transverseOnly);
  // The three plot buttons are read back into one enumeration value, so exactly one of them should
  // be checked.
  EXPECT_EQ(s.trajectoryPlotMode, TrajectoryPlotMode::WithBeamBoundaries);
}

}  // namespace
}  // namespace kelta
