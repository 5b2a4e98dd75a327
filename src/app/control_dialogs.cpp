/*
 * Turns two groups of settings into plain dialog descriptions, lets the Ui edit a copy, and reads
 * the result back. A field's label is its only key, so a description and its reader must use the
 * same label constant. Check boxes and radio buttons travel as bools, but numbers travel as
 * formatted text and come back by parsing, on Cancel too, so they keep only the digits their
 * format shows.
 */
#include "app/control_dialogs.h"

#include <climits>
#include <cstdlib>
#include <string>

#include "common/format.h"

namespace kelta {

namespace {

namespace L = control_labels;
using Kind = DialogField::Kind;

constexpr const char* kDigits = "0123456789";
constexpr const char* kRealCharacters = "0123456789.eE+-";
constexpr const char* kModeCharacters = "rRiInNgGlLeE";
constexpr int kNumberLength = 7;
constexpr int kAccuracyLength = 11;

DialogField group(const char* label) { return {Kind::Group, label, "", 0, "", false, 0}; }
DialogField checkBox(const char* label, bool checked) { return {Kind::CheckBox, label, "", 0, "", checked, 0}; }
DialogField textField(const char* label, const char* accepted, int maxLength, std::string text) {
  return {Kind::Text, label, accepted, maxLength, std::move(text), false, 0};
}
DialogField radio(const char* label, bool checked, int radioGroup) {
  return {Kind::Radio, label, "", 0, "", checked, radioGroup};
}

// A decimal integer as atoi reads it (0 when the text is no number), kept inside int.
int readInteger(const std::string& text) {
  // strtol stops at the first character that is no digit, so "12e3" gives 12. Where long is wider
  // than int, the checks below turn "9999999999" into INT_MAX instead of a wrapped value.
  const long value = std::strtol(text.c_str(), nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

double readReal(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

// The pointer aims into dialog.fields, so it holds only while that vector is left alone. With a
// repeated label the first field wins.
const DialogField* field(const DialogDescription& dialog, const char* label) {
  for (const auto& f : dialog.fields)
    if (f.label == label) return &f;
  return nullptr;
}

// A missing field looks like an empty one here, so a number read through it becomes 0 instead of
// keeping its old value.
std::string textOf(const DialogDescription& dialog, const char* label) {
  const DialogField* f = field(dialog, label);
  return f ? f->text : std::string();
}

// Callers that pass the current setting as fallback keep it when the dialog has no such field.
bool checkedIn(const DialogDescription& dialog, const char* label, bool fallback) {
  const DialogField* f = field(dialog, label);
  return f ? f->checked : fallback;
}

// The letters in kModeCharacters can also spell "Ring" or "nil", so the whole word is checked
// here; mixed case is refused.
bool isAcceptedMode(const std::string& mode) {
  return mode == "ring" || mode == "line" || mode == "RING" || mode == "LINE";
}

void readControlNumbers(const DialogDescription& dialog, ControlParameters& control) {
  control.plotPoints = readInteger(textOf(dialog, L::kPlotPoints));
  control.couplingThreshold = readReal(textOf(dialog, L::kCouplingThreshold));
  control.stepsPerWavelength = readInteger(textOf(dialog, L::kStepsPerWavelength));
  control.cavityAccuracy = readReal(textOf(dialog, L::kCavityAccuracy));
}

void readClosureNumbers(const DialogDescription& dialog, TrajectoryClosureSettings& settings) {
  settings.convergenceParameter = readReal(textOf(dialog, L::kConvergenceParameter));
  settings.maxIterations = readInteger(textOf(dialog, L::kMaxIterations));
  settings.convergenceAccuracy = readReal(textOf(dialog, L::kConvergenceAccuracy));
}

}  // namespace

// The %6.1e format keeps two significant digits: 0.01234 becomes "1.2e-02", seven characters, just
// kNumberLength.
DialogDescription controlDialog(const ControlParameters& c) {
  DialogDescription d;
  d.title = kControlDialogTitle;
  d.fields = {
      group("Global controls"),
      textField(L::kMode, kModeCharacters, kNumberLength, c.mode),
      checkBox(L::kExcitedOrbit, c.excitedOrbit),
      group("View controls"),
      checkBox(L::kAutoPlot, c.autoPlot),
      checkBox(L::kAutoPrint, c.autoPrint),
      checkBox(L::kClearPlot, c.clearPlot),
      checkBox(L::kClearText, c.clearText),
      checkBox(L::kRewriteMainBuffer, c.rewriteMainBuffer),
      checkBox(L::kDrawElementBoxes, c.drawElementBoxes),
      checkBox(L::kPlotApertures, c.plotApertures),
      checkBox(L::kPlotTotalSize, c.plotTotalSize),
      textField(L::kPlotPoints, kDigits, kNumberLength, format("%d", c.plotPoints)),
      textField(L::kCouplingThreshold, kRealCharacters, kNumberLength, format("%6.1e", c.couplingThreshold)),
      group("Controls for trajectory integration in W-cavity:"),
      textField(L::kStepsPerWavelength, kDigits, kNumberLength, format("%d", c.stepsPerWavelength)),
      textField(L::kCavityAccuracy, kRealCharacters, kAccuracyLength, format("%6.1e", c.cavityAccuracy)),
  };
  return d;
}

void readControlDialog(const DialogDescription& d, ControlParameters& c) {
  const std::string mode = textOf(d, L::kMode);
  // A refused mode leaves the old one in place, while the numbers read at the end replace the old
  // ones whatever their text holds.
  if (isAcceptedMode(mode)) c.mode = mode;
  c.excitedOrbit = checkedIn(d, L::kExcitedOrbit, c.excitedOrbit);
  c.autoPlot = checkedIn(d, L::kAutoPlot, c.autoPlot);
  c.autoPrint = checkedIn(d, L::kAutoPrint, c.autoPrint);
  c.clearPlot = checkedIn(d, L::kClearPlot, c.clearPlot);
  c.clearText = checkedIn(d, L::kClearText, c.clearText);
  c.rewriteMainBuffer = checkedIn(d, L::kRewriteMainBuffer, c.rewriteMainBuffer);
  c.drawElementBoxes = checkedIn(d, L::kDrawElementBoxes, c.drawElementBoxes);
  c.plotApertures = checkedIn(d, L::kPlotApertures, c.plotApertures);
  c.plotTotalSize = checkedIn(d, L::kPlotTotalSize, c.plotTotalSize);
  readControlNumbers(d, c);
}

void runControlDialog(Ui& ui, ControlParameters& control) {
  // The untouched copy is needed because runDialog works on dialog itself: after Cancel the
  // numbers must come from the text as first written, not from half-edited fields. A threshold of
  // 0.01234 thus becomes 0.012 even on Cancel.
  const DialogDescription written = controlDialog(control);
  DialogDescription dialog = written;
  if (ui.runDialog(dialog))
    readControlDialog(dialog, control);
  else
    readControlNumbers(written, control);  // Cancel keeps the fields but the numbers pass through text
}

// The last number of a radio button is its group: 1 for the closure pair, 2 for the plot modes.
// The group 2 buttons compare one enum value, so at most one starts checked.
DialogDescription trajectoryClosureDialog(const TrajectoryClosureSettings& s) {
  DialogDescription d;
  d.title = kTrajectoryClosureDialogTitle;
  d.fields = {
      radio(L::kLinearClosure4D, s.linearClosure4D, 1),
      radio(L::kGeneralClosure6D, s.generalClosure6D, 1),
      group(""),
      textField(L::kConvergenceParameter, kRealCharacters, kNumberLength, format("%g", s.convergenceParameter)),
      textField(L::kMaxIterations, kDigits, kNumberLength, format("%d", s.maxIterations)),
      textField(L::kConvergenceAccuracy, kRealCharacters, kNumberLength, format("%g", s.convergenceAccuracy)),
      checkBox(L::kTransverseOnly, s.transverseOnly),
      DialogField{Kind::Caption, "", "", 0, "", false, 0},  // separator
      radio(L::kNormalPlot, s.trajectoryPlotMode == TrajectoryPlotMode::Normal, 2),
      radio(L::kNormalisedPlot, s.trajectoryPlotMode == TrajectoryPlotMode::NormalisedByBeamSize, 2),
      radio(L::kBoundariesPlot, s.trajectoryPlotMode == TrajectoryPlotMode::WithBeamBoundaries, 2),
  };
  return d;
}

void readTrajectoryClosureDialog(const DialogDescription& d, TrajectoryClosureSettings& s) {
  const bool linear = checkedIn(d, L::kLinearClosure4D, s.linearClosure4D);
  const bool general = checkedIn(d, L::kGeneralClosure6D, s.generalClosure6D);
  if (linear != general) {  // one choice of the pair, as the radio buttons allow
    s.linearClosure4D = linear;
    s.generalClosure6D = general;
  }
  readClosureNumbers(d, s);
  s.transverseOnly = checkedIn(d, L::kTransverseOnly, s.transverseOnly);
  // The fallback is false, not the current mode, so a missing button selects nothing. With none
  // checked the mode stays; with several the first in this order wins.
  if (checkedIn(d, L::kNormalPlot, false))
    s.trajectoryPlotMode = TrajectoryPlotMode::Normal;
  else if (checkedIn(d, L::kNormalisedPlot, false))
    s.trajectoryPlotMode = TrajectoryPlotMode::NormalisedByBeamSize;
  else if (checkedIn(d, L::kBoundariesPlot, false))
    s.trajectoryPlotMode = TrajectoryPlotMode::WithBeamBoundaries;
}

void runTrajectoryClosureDialog(Ui& ui, TrajectoryClosureSettings& settings) {
  // The %g format keeps six significant digits, so Cancel turns 0.12345678 into 0.123457, while
  // the check box and radio choices stay untouched.
  const DialogDescription written = trajectoryClosureDialog(settings);
  DialogDescription dialog = written;
  if (ui.runDialog(dialog))
    readTrajectoryClosureDialog(dialog, settings);
  else
    readClosureNumbers(written, settings);
}

}  // namespace kelta
