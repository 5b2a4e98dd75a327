// The dialogs' binding tables: every bound member goes into its field and comes back from it,
// and the readers of numbers and radio groups that the dialogs share.
#include "app/commands/dialog_table.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "app/commands/control_dialogs.h"
#include "app/commands/trajectory_commands.h"
#include "app/commands/views_commands.h"
#include "app/plots/plot_point_set.h"

namespace kelta {
namespace {

using Kind = DialogField::Kind;

// A dialog filled from one record, its fields changed to those of a second record as a user
// would type them, read back into the first, and filled again.
struct RoundTrip {
  // before is the dialog of the first record, typed that of the second, and after the dialog
  // filled from the first record once the typed values have been read into it. If the bindings
  // work, after equals typed.
  DialogDescription before, typed, after;
};

// Each table has its own settings type. The std::function hides that type, so that all dialogs fit
// in one list and go through the same checks.
struct RoundTripCase {
  const char* title;
  std::function<RoundTrip()> run;
};

template <class Settings>
RoundTripCase roundTrip(const char* title, const DialogTable<Settings>& table, const Settings& first,
                        const Settings& second) {
  // The two records are captured by value because the callers pass temporaries. The table is
  // captured by reference and must therefore outlive the returned case.
  return {title, [&table, first, second] {
            Settings settings = first;
            RoundTrip r{table.fill(first), table.fill(second), {}};
            DialogDescription shown = r.before;
            // Only the text and the check mark are carried over, the two things a user can change;
            // labels, kinds and groups remain those of the first dialog.
            for (size_t i = 0; i < shown.fields.size(); ++i) {
              shown.fields[i].text = r.typed.fields[i].text;
              shown.fields[i].checked = r.typed.fields[i].checked;
            }
            table.read(shown, settings);
            r.after = table.fill(settings);
            return r;
          }};
}

bool sameValue(const DialogField& a, const DialogField& b) {
  return a.text == b.text && a.checked == b.checked;
}

// The flags are inverted, not set, so they differ from the defaults whatever those are. The
// numbers have to differ from the defaults too, or the round trip reports a field that did not
// change.
ControlParameters changedControl() {
  ControlParameters c;
  c.mode = "ring";
  c.excitedOrbit = !c.excitedOrbit;
  c.autoPlot = !c.autoPlot;
  c.autoPrint = !c.autoPrint;
  c.clearPlot = !c.clearPlot;
  c.clearText = !c.clearText;
  c.rewriteMainBuffer = !c.rewriteMainBuffer;
  c.drawElementBoxes = !c.drawElementBoxes;
  c.plotApertures = !c.plotApertures;
  c.plotTotalSize = !c.plotTotalSize;
  c.plotPoints = 1234;
  c.couplingThreshold = 0.5;
  c.stepsPerWavelength = 77;
  c.cavityAccuracy = 3e-9;
  return c;
}

TrajectoryClosureSettings changedClosure() {
  TrajectoryClosureSettings s;
  // These two flags form a radio pair and have to be inverted together. Changing one alone would
  // leave both or neither checked, and a group without exactly one choice keeps its old setting.
  s.linearClosure4D = !s.linearClosure4D;
  s.generalClosure6D = !s.generalClosure6D;
  s.convergenceParameter = 0.25;
  s.maxIterations = 42;
  s.convergenceAccuracy = 1e-7;
  s.transverseOnly = !s.transverseOnly;
  s.trajectoryPlotMode = TrajectoryPlotMode::WithBeamBoundaries;
  return s;
}

FunctionTableOptions changedFunctions() {
  FunctionTableOptions o;
  o.filter = "Q*";
  o.matchCase = true;
  o.printNames = false;
  o.omitFirstLetter = true;
  o.printEnergy = true;
  o.sFromZero = true;
  o.startElement = -3;
  o.stopElement = 9;
  o.step = 2.5;
  return o;
}

TrajectoryTableOptions changedTrajectory() {
  TrajectoryTableOptions o;
  o.filter = "B%";
  o.matchCase = true;
  o.printNames = false;
  o.step = 7.5;
  o.startElement = 4;
  o.stopElement = -1;
  return o;
}

// Every number is different, so a value that is shown from one member but read back into another
// comes out wrong when the dialog is filled again.
OrbitReportSettings changedOrbit() {
  OrbitReportSettings r;
  r.initialX = 1.5;
  r.initialY = -2;
  r.initialZ = 3.25;
  r.initialXAngle = 45;
  r.pathLength = 1000;
  r.startFromFile = false;
  r.options.step = 12;
  r.options.omitFirstLetter = true;
  r.options.filter = "d*";
  r.options.matchCase = true;
  return r;
}

LatticeListingOptions changedListing() {
  LatticeListingOptions o;
  o.filter = "o";
  o.matchCase = true;
  o.multipoleOrder = "3";
  o.printBdL = true;
  o.omitFirstLetter = true;
  o.sFromFile = true;
  return o;
}

DataFileSettings changedDataFile() {
  DataFileSettings s;
  s.sColumn = "7";
  s.dataColumn = "8";
  s.lowColumn = "9";
  s.highColumn = "10";
  s.colour = "2";
  s.cross = "3";
  s.scale = "0.5";
  s.referenceToS0 = !s.referenceToS0;
  s.sFromNames = !s.sFromNames;
  s.nameColumn = "11";
  s.namePrefix = "Q";
  s.nameFilter = "F*";
  s.matchCase = !s.matchCase;
  return s;
}

// Each case goes from a default record to a changed one. The title given here is also compared
// with the title of the filled dialog, so it must match exactly.
std::vector<RoundTripCase> roundTripCases() {
  return {
      roundTrip("Control Dialog", controlDialogTable(), ControlParameters{}, changedControl()),
      roundTrip("Trajectory closure dialog", closureDialogTable(), TrajectoryClosureSettings{},
                changedClosure()),
      roundTrip("Functions", functionDialogTable(), FunctionTableOptions{}, changedFunctions()),
      roundTrip("Trac Parameters", trajectoryReportDialogTable(), TrajectoryTableOptions{},
                changedTrajectory()),
      roundTrip("Matrix", matrixDialogTable(), MatrixReportElements{}, MatrixReportElements{5, 8}),
      roundTrip("Orbit", orbitDialogTable(), OrbitReportSettings{}, changedOrbit()),
      roundTrip("Lattice", latticeDialogTable(), LatticeListingOptions{}, changedListing()),
      roundTrip("Name Filter Dialog", nameFilterDialogTable(), DataFileSettings{}, changedDataFile()),
  };
}

TEST(DialogTable, EveryBoundMemberComesBackFromItsField) {
  for (const RoundTripCase& c : roundTripCases()) {
    SCOPED_TRACE(c.title);
    const RoundTrip r = c.run();
    EXPECT_EQ(r.before.title, c.title);
    // The loop below uses one index for all three dialogs, so they must have the same number of
    // fields.
    ASSERT_EQ(r.before.fields.size(), r.typed.fields.size());
    ASSERT_EQ(r.after.fields.size(), r.typed.fields.size());
    for (size_t i = 0; i < r.typed.fields.size(); ++i) {
      const DialogField& typed = r.typed.fields[i];
      SCOPED_TRACE(typed.label);
      // Every field that holds a value was changed, so a row that reads nothing back shows.
      if (typed.kind != Kind::Group && typed.kind != Kind::Caption &&
          !(typed.kind == Kind::Radio && !typed.checked && !r.before.fields[i].checked)) {
        // Groups and captions hold no value and are exempt. So is a radio button that is off in
        // both records: when the plot kind goes from Normal to WithBeamBoundaries, the normalised
        // button stays unchecked and has no change to show.
        EXPECT_FALSE(sameValue(r.before.fields[i], typed));
      }
      EXPECT_TRUE(sameValue(r.after.fields[i], typed)) << r.after.fields[i].text << " / " << typed.text;
    }
  }
}

// The round trip cannot see a label bound to the wrong member, since filling and reading would go
// wrong in the same way. Here each field is found by its label and given its own number from 1 to
// 6, so exchanged labels show.
TEST(DialogTable, NamedOrbitFieldsReachTheirMembers) {
  OrbitReportSettings r;
  DialogDescription d = orbitDialogTable().fill(r);
  d.find("Initial X [cm]")->text = "1";
  d.find("Initial Y [cm]")->text = "2";
  d.find("Initial Z [cm]")->text = "3";
  d.find("Initial X angle [deg]")->text = "4";
  d.find("Initial Path Length[cm]")->text = "5";
  d.find("Step [cm]")->text = "6";
  d.find("Filter (*, %, ...)")->text = "qf";
  orbitDialogTable().read(d, r);
  EXPECT_EQ(r.initialX, 1.0);
  EXPECT_EQ(r.initialY, 2.0);
  EXPECT_EQ(r.initialZ, 3.0);
  EXPECT_EQ(r.initialXAngle, 4.0);
  EXPECT_EQ(r.pathLength, 5.0);
  EXPECT_EQ(r.options.step, 6.0);
  EXPECT_EQ(r.options.filter, "qf");
}

TEST(DialogTable, AMissingFieldLeavesItsSetting) {
  // The settings start from the changed record and the dialog from the defaults. The removed
  // filter field must leave "Q*" in place, while printNames goes from false to the default true,
  // which shows that the remaining fields are still read.
  FunctionTableOptions o = changedFunctions();
  DialogDescription d = functionDialogTable().fill(FunctionTableOptions{});
  d.fields.erase(d.fields.begin());  // the filter
  functionDialogTable().read(d, o);
  EXPECT_EQ(o.filter, "Q*");
  EXPECT_TRUE(o.printNames);
}

TEST(DialogTable, NumbersAsTheDialogsReadThem) {
  struct Case {
    const char* text;
    int integer, elementNumber;
    double real;
  };
  // An integer ends at the first character that is no digit, so "3.9e2" gives 3 where the real
  // reader gives 390. Integers beyond the range of int stop at its limits. Element numbers stop
  // earlier, at one thousand million either way: 2000000000 fits an int but becomes 1000000000.
  const Case cases[] = {
      {"12", 12, 12, 12.0},
      {"-7", -7, -7, -7.0},
      {"abc", 0, 0, 0.0},
      {"", 0, 0, 0.0},
      {"3.9e2", 3, 3, 390.0},
      {"2000000000", 2000000000, 1000000000, 2e9},
      {"-2000000000", -2000000000, -1000000000, -2e9},
      {"99999999999", INT_MAX, 1000000000, 99999999999.0},
      {"-99999999999", INT_MIN, -1000000000, -99999999999.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(readInteger(c.text), c.integer);
    EXPECT_EQ(readElementNumber(c.text), c.elementNumber);
    EXPECT_EQ(readReal(c.text), c.real);
  }
}

// A radio group takes a choice only when exactly one of its buttons is checked, the closure pair
// and the plot kinds alike (two checked plot kinds used to give the first of them).
TEST(DialogTable, ARadioGroupWithoutOneChoiceKeepsItsSetting) {
  namespace L = control_labels;
  struct Case {
    std::vector<const char*> checked;
    bool linear;
    TrajectoryPlotMode mode;
  };
  const TrajectoryClosureSettings start;  // general closure, normal plot
  // The first two rows choose one button in each group; the others leave at least one group with
  // no choice or with two. With the normalised and boundaries buttons both checked, taking either
  // the first or the last would give a kind other than Normal, so the row shows that neither is
  // taken.
  const Case cases[] = {
      {{L::kLinearClosure4D, L::kBoundariesPlot}, true, TrajectoryPlotMode::WithBeamBoundaries},
      {{L::kGeneralClosure6D, L::kNormalisedPlot}, false, TrajectoryPlotMode::NormalisedByBeamSize},
      {{}, false, TrajectoryPlotMode::Normal},
      {{L::kLinearClosure4D, L::kGeneralClosure6D}, false, TrajectoryPlotMode::Normal},
      {{L::kNormalisedPlot, L::kBoundariesPlot}, false, TrajectoryPlotMode::Normal},
      {{L::kNormalPlot, L::kBoundariesPlot}, false, TrajectoryPlotMode::Normal},
  };
  for (size_t n = 0; n < std::size(cases); ++n) {
    SCOPED_TRACE(n);
    const Case& c = cases[n];
    TrajectoryClosureSettings s = start;
    s.trajectoryPlotMode = TrajectoryPlotMode::Normal;
    DialogDescription d = closureDialogTable().fill(s);
    // Filling the dialog checks the buttons of the current settings. They are cleared first so
    // that only the buttons listed in the case are on.
    for (DialogField& f : d.fields)
      if (f.kind == Kind::Radio) f.checked = false;
    for (const char* label : c.checked) d.find(label)->checked = true;
    closureDialogTable().read(d, s);
    EXPECT_EQ(s.linearClosure4D, c.linear);
    // The two closure flags must remain opposites, also when the group is left without a valid
    // choice.
    EXPECT_EQ(s.generalClosure6D, !c.linear);
    EXPECT_EQ(s.trajectoryPlotMode, c.mode);
  }
}

TEST(DialogTable, TheFieldMakersGiveEachKindItsParts) {
  // The arguments are the label, the accepted characters, the greatest length and the text shown.
  // A check box has no length limit to give and leaves maxLength at 0.
  const DialogField text = textField("Step [cm]", "0123456789", 12, "2.5");
  EXPECT_EQ(text.kind, Kind::Text);
  EXPECT_EQ(text.accepted, "0123456789");
  EXPECT_EQ(text.maxLength, 12);
  EXPECT_EQ(text.text, "2.5");
  const DialogField box = checkBox("Match case", true);
  EXPECT_EQ(box.kind, Kind::CheckBox);
  EXPECT_TRUE(box.checked);
  EXPECT_EQ(box.maxLength, 0);
  const DialogField radio = radioButton("Normal plot", true, 2);
  EXPECT_EQ(radio.kind, Kind::Radio);
  // The group number tells which buttons exclude each other, so one dialog can hold several
  // independent choices.
  EXPECT_EQ(radio.radioGroup, 2);
  EXPECT_EQ(groupBox("View controls").kind, Kind::Group);
  EXPECT_EQ(captionField().kind, Kind::Caption);
  EXPECT_EQ(captionField().label, "");
}

}  // namespace
}  // namespace kelta
