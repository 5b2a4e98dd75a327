/*
 * Binds two settings records to their dialogs through tables with one row per field. Filling a
 * table gives a dialog description holding the record's values, and reading takes the values back
 * row by row. The run functions join both steps around the dialog itself, while the separate fill
 * and read functions let a caller do either step without showing anything. A new setting therefore
 * needs only a new row to be shown and stored.
 */
#include "app/commands/control_dialogs.h"

#include <string>

#include "app/commands/dialog_table.h"

namespace kelta {

namespace {

namespace L = control_labels;
namespace C = dialog_characters;

// The letters of "ring" and "line" in both cases. They still allow mixtures such as "Ring", which
// isAcceptedMode turns down.
constexpr const char* kModeCharacters = "rRiInNgGlLeE";
constexpr int kNumberLength = 7;
constexpr int kAccuracyLength = 11;

// The comparison is exact: "ring" and "RING" pass, while "Ring", "rin" and an empty text do not.
bool isAcceptedMode(const std::string& mode) {
  return mode == "ring" || mode == "line" || mode == "RING" || mode == "LINE";
}

// Whatever button closes the dialog, the values are read back: on Cancel those that were
// written, so that only the numbers change, to the precision of their texts.
template <class Settings>
void runReadingBack(Ui& ui, const DialogTable<Settings>& table, Settings& settings) {
  // Two copies are needed because the dialog edits the one it is given; this one keeps the texts
  // as first written. Reading it after Cancel still rounds the record: a coupling threshold of
  // 0.0123 is written with "%6.1e" as 1.2e-02 and comes back as 0.012.
  const DialogDescription written = table.fill(settings);
  DialogDescription dialog = written;
  table.read(ui.runDialog(dialog) ? dialog : written, settings);
}

}  // namespace

const DialogTable<ControlParameters>& controlDialogTable() {
  using S = ControlParameters;
  // Built on the first call and shared by later ones. The rows hold member pointers and no record,
  // so one table serves whichever record is passed to it.
  static const DialogTable<S> table{
      kControlDialogTitle,
      {
          groupRow<S>("Global controls"),
          {textField(L::kMode, kModeCharacters, kNumberLength),
           [](const S& c, DialogField& f) { f.text = c.mode; },
           [](const DialogField& f, S& c) {
             // The text is stored as typed, so upper or lower case survives. This row is written
             // out by hand because a rejected text must not reach the record.
             if (isAcceptedMode(f.text)) c.mode = f.text;
           }},
          checkRow<S>(L::kExcitedOrbit, &S::excitedOrbit),
          groupRow<S>("View controls"),
          checkRow<S>(L::kAutoPlot, &S::autoPlot),
          checkRow<S>(L::kAutoPrint, &S::autoPrint),
          checkRow<S>(L::kClearPlot, &S::clearPlot),
          checkRow<S>(L::kClearText, &S::clearText),
          checkRow<S>(L::kRewriteMainBuffer, &S::rewriteMainBuffer),
          checkRow<S>(L::kDrawElementBoxes, &S::drawElementBoxes),
          checkRow<S>(L::kPlotApertures, &S::plotApertures),
          checkRow<S>(L::kPlotTotalSize, &S::plotTotalSize),
          integerRow<S>(L::kPlotPoints, C::kDigits, kNumberLength, &S::plotPoints),
          realRow<S>(L::kCouplingThreshold, C::kReal, kNumberLength, "%6.1e", &S::couplingThreshold),
          groupRow<S>("Controls for trajectory integration in W-cavity:"),
          integerRow<S>(L::kStepsPerWavelength, C::kDigits, kNumberLength, &S::stepsPerWavelength),
          realRow<S>(L::kCavityAccuracy, C::kReal, kAccuracyLength, "%6.1e", &S::cavityAccuracy),
      }};
  return table;
}

const DialogTable<TrajectoryClosureSettings>& closureDialogTable() {
  using S = TrajectoryClosureSettings;
  // The closure is one choice of the pair, whatever the record held before.
  auto closureChoice = [](const char* label, bool S::*chosen, bool S::*other) -> DialogRow<S> {
    // The reader does not look at the field; it sets its own flag and clears the other. It must
    // therefore run for the chosen button alone, or the later row would win. Choosing the 6D
    // closure gives generalClosure6D true and linearClosure4D false. The member pointers are
    // captured by value because the row outlives this call.
    return {radioButton(label, false, 1), [chosen](const S& s, DialogField& f) { f.checked = s.*chosen; },
            [chosen, other](const DialogField&, S& s) {
              s.*chosen = true;
              s.*other = false;
            }};
  };
  static const DialogTable<S> table{
      kTrajectoryClosureDialogTitle,
      {
          closureChoice(L::kLinearClosure4D, &S::linearClosure4D, &S::generalClosure6D),
          closureChoice(L::kGeneralClosure6D, &S::generalClosure6D, &S::linearClosure4D),
          groupRow<S>(""),
          realRow<S>(L::kConvergenceParameter, C::kReal, kNumberLength, "%g", &S::convergenceParameter),
          integerRow<S>(L::kMaxIterations, C::kDigits, kNumberLength, &S::maxIterations),
          realRow<S>(L::kConvergenceAccuracy, C::kReal, kNumberLength, "%g", &S::convergenceAccuracy),
          checkRow<S>(L::kTransverseOnly, &S::transverseOnly),
          captionRow<S>(),  // separator
          choiceRow<S>(L::kNormalPlot, 2, &S::trajectoryPlotMode, TrajectoryPlotMode::Normal),
          choiceRow<S>(L::kNormalisedPlot, 2, &S::trajectoryPlotMode,
                       TrajectoryPlotMode::NormalisedByBeamSize),
          choiceRow<S>(L::kBoundariesPlot, 2, &S::trajectoryPlotMode, TrajectoryPlotMode::WithBeamBoundaries),
      }};
  return table;
}

// The description is a separate copy: edits to it do not change the record until readControlDialog
// is called.
DialogDescription controlDialog(const ControlParameters& control) {
  return controlDialogTable().fill(control);
}

// Nothing here knows which button was pressed, so the caller decides whether the dialog's values
// are to be stored.
void readControlDialog(const DialogDescription& dialog, ControlParameters& control) {
  controlDialogTable().read(dialog, control);
}

void runControlDialog(Ui& ui, ControlParameters& control) {
  runReadingBack(ui, controlDialogTable(), control);
}

DialogDescription trajectoryClosureDialog(const TrajectoryClosureSettings& settings) {
  return closureDialogTable().fill(settings);
}

void readTrajectoryClosureDialog(const DialogDescription& dialog, TrajectoryClosureSettings& settings) {
  closureDialogTable().read(dialog, settings);
}

// After Cancel the unedited choices and check boxes are read back too, along with the numbers
// rounded to "%g", so 0.123456789 becomes 0.123457.
void runTrajectoryClosureDialog(Ui& ui, TrajectoryClosureSettings& settings) {
  runReadingBack(ui, closureDialogTable(), settings);
}

}  // namespace kelta
