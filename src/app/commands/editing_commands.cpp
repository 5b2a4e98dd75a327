/*
 * Changes a lattice by rewriting lines of its text window: stepping the value at the caret,
 * scaling the energy, reversing the beam line and substituting field integrals. The editing
 * functions first have the text analysed, so that the element table and the line anchors agree
 * with it, and then format changed elements back into their lines. The link between the two is a
 * list giving each element's text line, or -1 where there is none to edit. Once a change may have
 * altered the number of lines, another analysis must come before lines are looked up again.
 */
#include "app/commands/editing_commands.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <optional>
#include <string_view>
#include <vector>

#include "app/commands/consistency_check.h"
#include "app/commands/report_dialogs.h"
#include "app/commands/views_commands.h"
#include "app/text/text_output.h"
#include "common/format.h"
#include "common/text_functions.h"
#include "lattice/analysis.h"
#include "lattice/element_edits.h"
#include "lattice/element_kinds.h"
#include "lattice/lattice_reader.h"
#include "optics/element_maps.h"
#include "optics/lattice_mirror.h"
#include "optics/optics_views.h"
#include "optics/twiss.h"

namespace kelta {

namespace {

namespace C = dialog_characters;

constexpr const char* kInverseCaption = "Inverse Lattice";
constexpr const char* kFieldIntegralFilter = "(*.snap)|*.snap|(*.txt)|*.txt|(*.*)|*.*";
constexpr const char* kOpenError = "Error to open file - ";
// An element whose kind has matrixLines is followed by this many content lines, which belong to it
// and do not start elements of their own.
constexpr int kMatrixRows = 6;
constexpr int kPositionsPerLine = 7;
constexpr int kEnergyTextLength = 20;

// The parameter and step of the k-th "=" (from 1) of an element line: the first value steps the
// length of every type; the kinds table names the slots stepped at later values.
struct StepRule {
  // Points into the Element handed to findStepRule, so a rule must not outlive that element.
  double* parameter = nullptr;
  double step = 0;
};

double stepOf(const ElementSteps& steps, StepQuantity quantity) {
  switch (quantity) {
    case StepQuantity::Field: return steps.field;
    case StepQuantity::Gradient: return steps.quadrupoleGradient;
    case StepQuantity::SextupoleGradient: return steps.sextupoleGradient;
    case StepQuantity::Amplitude: return steps.amplitude;
    case StepQuantity::Phase: return steps.phase;
  }
  // Reached only when no case matches; a zero step then leaves the parameter's value as it is.
  return 0;
}

// k counts '=' from 1 while valueIndexOf counts from 0, so a caret behind the third '=' (k = 3)
// matches the rule whose slot has value index 2. A value without a rule gives nullopt, and the
// caller then leaves the line alone.
std::optional<StepRule> findStepRule(int k, Element& element, const ElementSteps& steps) {
  if (k == 1) return StepRule{&element.L, steps.length};
  const ElementKind& kind = kindOf(element);
  for (const std::optional<SlotStep>& rule : kind.steps)
    if (rule && valueIndexOf(kind, rule->slot) + 1 == k)
      return StepRule{realSlot(element, rule->slot), stepOf(steps, rule->step)};
  return std::nullopt;
}

// refreshOpenViews goes through these rows in order. The size in the type has to follow the rows:
// an extra row does not compile, but a missing one would be filled silently with a
// value-initialised entry.
constexpr std::array<ViewRefresh, 13> kViewRefresh{{
    {PlotSlot::BetasPlot, CommandId::ViewBetas},
    {PlotSlot::SizesPlot, CommandId::ViewSizes},
    {PlotSlot::PhasesPlot, CommandId::ViewPhases},
    {PlotSlot::TrajectoryPlot, CommandId::Trajectory},
    {PlotSlot::Betas4DPlot, CommandId::Betas4D},
    {PlotSlot::Dispersion4DPlot, CommandId::Dispersion4D},
    {PlotSlot::Sizes4DPlot, CommandId::Sizes4D},
    {PlotSlot::Phases4DPlot, CommandId::Phases4D},
    {PlotSlot::CwBetasPlot, CommandId::CwBetas},
    // Also when the window shows the CW projections.
    {PlotSlot::CwSizesPlot, CommandId::CwSizes},
    {PlotSlot::CwPhasesPlot, CommandId::CwPhases},
    {PlotSlot::BetaBeatPlot, CommandId::BetaBeat},
    {PlotSlot::PhaseDifferencePlot, CommandId::PhaseDifference},
}};

// Position just after the k-th '=' (k from 1) before `end`; npos when there are fewer.
size_t afterEqualSign(std::string_view line, int k) {
  // In "L=10 G=2", k = 1 gives 2 and k = 2 gives 7. When the '=' found is the last character, the
  // result equals the line's length, so a caller must check it before reading a character there.
  size_t at = 0;
  for (int found = 0; at < line.size(); ++at) {
    if (line[at] == '=' && ++found == k) return at + 1;
  }
  return std::string_view::npos;
}

// Counts only the signs strictly left of the column, which yields the k of findStepRule: in "L=10
// G=2" column 1 gives 0 and column 2 gives 1. A column past the end counts the whole line.
int equalSignsBefore(std::string_view line, size_t column) {
  const std::string_view head = line.substr(0, std::min(column, line.size()));
  return static_cast<int>(std::count(head.begin(), head.end(), '='));
}

// The longest leading part of the text that reads as a decimal number; 0 when none.
double leadingNumber(std::string_view text) {
  // strtod needs a terminated string, which a view into the middle of a line does not promise,
  // hence the copy.
  const std::string copy(text);
  return std::strtod(copy.c_str(), nullptr);
}

}  // namespace

// Walks the element section in step with the element table: the i-th element read is taken to be
// lattice.elements[i]. The text must therefore still match the last analysis, or one element would
// be written into another's line. Entries stay -1 for elements from an include file and for those
// not reached when reading stops early; callers skip them.
std::vector<int> elementTextLines(Session& session) {
  const Lattice& lattice = session.lattice;
  std::vector<int> lines(lattice.elements.size(), -1);
  TextWindow* text = session.latticeText();
  if (!text || lattice.anchors.firstElementLine < 0) return lines;
  LatticeReader reader(*text, session.ui(), session.latticeDirectory);
  ContentLine line;
  int n = lattice.anchors.firstElementLine;
  for (size_t i = 0; i < lattice.elements.size(); ++i) {
    if (reader.read(n, line) != LatticeReader::Status::Line) break;
    n = line.next;
    if (!line.fromInclude) lines[i] = line.index();
    if (!kindOf(lattice.elements[i]).matrixLines) continue;
    // Consumes the matrix rows of this element; otherwise the next element would be paired with a
    // matrix row and all later lines would be shifted.
    for (int r = 0; r < kMatrixRows; ++r) {
      if (reader.read(n, line) != LatticeReader::Status::Line) return lines;
      n = line.next;
    }
  }
  return lines;
}

namespace {

// The header's energy line: the first content line after "Kelta"; none when it comes from an
// include file.
std::optional<int> energyTextLine(Session& session, std::vector<int>* following = nullptr, int count = 0) {
  // Reads count + 1 content lines from the anchor: the first is the energy line, the others go to
  // `following`, with -1 for a line from an include file. When reading stops early `following` is
  // shorter than count, so callers must check its size.
  TextWindow* text = session.latticeText();
  if (!text || session.lattice.anchors.afterKelta < 0) return std::nullopt;
  LatticeReader reader(*text, session.ui(), session.latticeDirectory);
  ContentLine line;
  int n = session.lattice.anchors.afterKelta;
  std::optional<int> energy;
  for (int k = 0; k <= count; ++k) {
    if (reader.read(n, line) != LatticeReader::Status::Line) break;
    n = line.next;
    const int index = line.fromInclude ? -1 : line.index();
    if (k == 0) {
      if (index >= 0) energy = index;
    } else if (following) {
      following->push_back(index);
    }
  }
  return energy;
}

// Both numbers are rounded to eight significant digits: 1234.56789 is written as 1234.5679.
std::string energyLine(double energy, double mass) {
  return format("Energy[MeV]=%-8.8lg   Mass[MeV]=%-8.8lg ", energy, mass);
}

// --- Increment and Decrement ------------------------------------------------------------------

bool stepHeaderLine(Session& session, TextWindow& text, int caret, int sign) {
  const std::string line = text.line(caret);
  if (startsWith("#", line)) return false;
  const size_t after = line.find('=');
  if (after == std::string::npos) return false;
  // Only the text is changed here, not the lattice in memory. For a value of 1.5 and a variable
  // step of 0.1, Increment gives 1.6 and Decrement 1.4.
  const double x = leadingNumber(std::string_view(line).substr(after + 1));
  text.replaceLine(
      caret, mathLineWithValue(line, after, formatDouble("%12.9lg", x + sign * session.steps.variable)));
  text.setCaret(caret, static_cast<int>(after + 1));
  return true;
}

bool stepElementLine(Session& session, TextWindow& text, int caret, int sign) {
  const TextAnchors& anchors = session.lattice.anchors;
  // The anchors come from the analysis that stepParameter runs just before; both end lines belong
  // to the range.
  if (caret < anchors.firstElementLine || caret > anchors.lastElementLine) return false;
  const std::string line = text.line(caret);
  const int k = equalSignsBefore(line, static_cast<size_t>(std::max(text.caretColumn(), 0)));
  // No '=' to the left means that the caret stands before the first value, so there is nothing to
  // step.
  if (k == 0) return false;
  const ScannedName scanned = scanElementName(line, 0);
  if (scanned.status != ScannedName::Status::Ok) return false;
  const int index = findElement(session.lattice.elements, scanned.nameView());
  if (index < 0) return false;
  // A copy is stepped, and the rule points into this copy. The session's own element stays as it
  // was until stepParameter analyses the changed text.
  Element element = session.lattice.elements[static_cast<size_t>(index)];
  const std::optional<StepRule> rule = findStepRule(k, element, session.steps);
  if (!rule) return false;
  *rule->parameter += sign * rule->step;
  const std::string changed = formatElement(element);
  text.replaceLine(caret, changed);
  // Formatting can shift the columns, so the k-th '=' is looked up again in the new line. With the
  // caret just behind it, equalSignsBefore gives the same k next time, and repeated commands keep
  // stepping the same value.
  const size_t column = afterEqualSign(changed, k);
  text.setCaret(caret, static_cast<int>(column == std::string::npos ? changed.size() : column));
  return true;
}

// --- Inverse Lattice --------------------------------------------------------------------------

// The beam line from its last position to its first, seven positions to a line.
std::vector<std::string> reversedBeamLine(const Lattice& lattice) {
  std::vector<std::string> lines;
  std::string line;
  int onLine = 0;
  // The test compares before it decrements, so k runs from size - 1 down to 0 inside the loop and
  // the unsigned counter is never used after wrapping. An empty beam line skips the loop and
  // yields one empty line.
  for (size_t k = lattice.positions.size(); k-- > 0;) {
    const LatticePosition& p = lattice.positions[k];
    const std::string_view name = lattice.elements[static_cast<size_t>(p.element)].nameView();
    line += name;
    // The label is taken to begin with the element's name, and the rest is written after '&': name
    // "qF" with label "qF12" gives "qF&12".
    if (p.label.size() > name.size()) line += "&" + p.label.substr(name.size());
    line += ' ';
    // The test k > 0 keeps a full last line from being followed by an empty one: 14 positions give
    // two lines, 15 give three.
    if (++onLine == kPositionsPerLine && k > 0) {
      lines.push_back(std::move(line));
      // A moved-from string has unspecified content, so it is cleared before it is filled again.
      line.clear();
      onLine = 0;
    }
  }
  lines.push_back(std::move(line));
  return lines;
}

// Replaces the lines from `first` up to the line before "end lattice" by the new ones.
void replaceBeamLine(TextWindow& text, int first, const std::vector<std::string>& beamLine) {
  int last = first;
  while (last < text.lineCount() && !startsWith("end lattice", text.line(last))) ++last;
  // Without an "end lattice" line the old beam line has no known end, so the text is left
  // untouched.
  if (last >= text.lineCount()) return;
  std::vector<std::string> lines;
  lines.reserve(static_cast<size_t>(text.lineCount()));
  for (int i = 0; i < first; ++i) lines.push_back(text.line(i));
  lines.insert(lines.end(), beamLine.begin(), beamLine.end());
  // Starts at `last` itself, so the "end lattice" line is kept. The new beam line may be longer or
  // shorter than the old one, which makes line numbers behind it stale.
  for (int i = last; i < text.lineCount(); ++i) lines.push_back(text.line(i));
  std::string joined;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) joined += '\n';
    joined += lines[i];
  }
  if (text.setText(joined)) text.setModified(true);
}

// Replaces the value after the n-th '=' (from 0) of the line; false when the line has fewer.
bool replaceValue(std::string& line, int n, double value) {
  // n counts from 0 and afterEqualSign from 1. The old value reaches up to the next blank: in
  // "L=10 G=2", n = 1 with value -2 replaces the final "2" by "-2" padded to eight characters.
  // Names, other values and blanks after '=' stay as typed.
  size_t at = afterEqualSign(line, n + 1);
  if (at == std::string::npos) return false;
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  size_t end = at;
  while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
  line.replace(at, end - at, format("%-8.8lg", value));
  return true;
}

// Needs anchors from an analysis of the text as it stands now. An element that cannot be mirrored
// is reported and skipped, and the others are still inverted.
void invertFieldsInList(Session& session, const LatticeEnd& end) {
  TextWindow& text = *session.latticeText();
  const Lattice& lattice = session.lattice;
  const std::vector<int> lines = elementTextLines(session);
  for (size_t i = 0; i < lattice.elements.size(); ++i) {
    // The mirrored element; its changed values are written into the line in place.
    MirroredElement mirrored;
    if (!mirroredElement(lattice, i, end, mirrored)) {
      session.ui().message(
          format("Element <%s> is not found", std::string(lattice.elements[i].nameView()).c_str()),
          "Inverse Lattice Error");
      continue;
    }
    // An element with nothing to change keeps its line exactly as typed.
    if (mirrored.changes.empty()) continue;
    if (lines[i] < 0) continue;
    std::string line = text.line(lines[i]);
    bool complete = true;
    // replaceValue stands left of && so that it runs for each change, even after an earlier one
    // has failed.
    for (const ValueChange& c : mirrored.changes) complete = replaceValue(line, c.n, c.value) && complete;
    // A line that leaves out trailing values (a dipole without its tilt) gets them all, so the
    // new tilt is not lost.
    if (!complete) line = formatElement(mirrored.element);
    text.replaceLine(lines[i], line);
  }
}

// --- Dialogs ----------------------------------------------------------------------------------

void stepsDialog(Session& session) { stepsDialogTable().run(session.ui(), session.steps); }

void scaleEnergyCommand(Session& session) {
  const std::optional<std::string> typed = session.ui().inputLine(
      "Input a new energy", "Energy[MeV]=", format("%lg", session.lattice.header.Energy), kEnergyTextLength);
  if (!typed) return;
  // An energy of nothing or less has no rigidity to scale to.
  if (const auto energy = checkedNumber(session.ui(), "Energy[MeV]", *typed, NumberRule::Positive))
    scaleEnergy(session, *energy);
}

void inverseLatticeCommand(Session& session) {
  // The question is passed as a callback because inverseLattice asks it only after the header and
  // the beam line have been rewritten. Answering No keeps those changes and still counts as done,
  // so the reminder below is shown either way.
  const bool done = inverseLattice(session, [&session] {
    return session.ui().message(
               "Lattice inversion requires an inversion of dipole and cavity fields. It can "
               "destroy connection with the math-header for these elements. Would you like "
               "to perform it?",
               kInverseCaption, Buttons::YesNo) == Answer::Yes;
  });
  if (done)
    session.ui().message(
        "Remember that corrector fields were not inversed. If it is required you need to do it manually",
        kInverseCaption);
}

void readFieldIntegralCommand(Session& session) {
  if (!session.analyseBeforeCommand()) return;
  // A reference to the session's record, so the settings accepted here are offered again the next
  // time.
  FieldIntegralSettings& settings = session.fieldIntegrals;
  if (!fieldIntegralDialogTable().run(session.ui(), settings)) return;
  const std::optional<std::string> path = session.ui().openFileName(kFieldIntegralFilter);
  if (!path) return;
  // Opened only as a test, before the report window is made, so that an unreadable file leaves no
  // empty window behind. readFieldIntegrals opens the file again itself.
  if (!std::ifstream(*path)) {
    session.ui().message(*path, kOpenError);
    return;
  }
  WindowHost& host = session.host();
  const WindowId id =
      host.createTextWindow(format("Import Field Integrals %d", session.nextWindowNumber()), false);
  TextWindow* window = host.textWindow(id);
  if (!window) return;
  window->font = session.defaultTextFont;
  host.show(id);
  TextTable report;
  report.beginTable(*window);
  readFieldIntegrals(session, *path, settings, &report);
  report.endTable();
}

}  // namespace

// The span refers to a constant with static lifetime, so callers may keep it.
std::span<const ViewRefresh> viewRefreshTable() { return kViewRefresh; }

void refreshOpenViews(Session& session) {
  if (session.control.autoPlot) {
    // Only slots with an open window are redrawn; a closed view is not opened by a refresh, and a
    // command without a handler is passed over.
    for (const ViewRefresh& view : kViewRefresh)
      if (session.plotWindow(view.slot) && session.hasHandler(view.command)) session.execute(view.command);
  }
  if (session.control.autoPrint && session.textOutput != kNoWindow && session.analysed()) {
    TextTable table;
    table.beginTable(session.textOutputWindow());
    const ElementFunctionReport report = elementFunctionReport(session, 0);
    // A ring that no longer closes prints why instead of numbers from stale start values.
    if (!report.closeError.empty()) table.appendLine(report.closeError);
    for (const std::string& line : report.lines) table.appendLine(line);
    table.endTable();
  }
}

// Analyse, change one line, analyse again, refresh. The first analysis brings the anchors up to
// date with hand-made edits, since the caret line is compared with them. The result tells whether
// the text was changed: it is true even when the second analysis fails, in which case the open
// views are not refreshed.
bool stepParameter(Session& session, int sign) {
  TextWindow* text = session.latticeText();
  if (!text || !session.analysed()) return false;
  if (!session.passesIdleTest()) return false;
  AnalysisContext context = session.analysisContext();
  if (analyseLattice(context, false) != 0) return false;
  const int caret = text->caretLine();
  const bool changed = caret < session.lattice.anchors.afterKelta - 1
                           ? stepHeaderLine(session, *text, caret, sign)
                           : stepElementLine(session, *text, caret, sign);
  if (!changed) return false;
  AnalysisContext again = session.analysisContext();
  if (analyseLattice(again, false) != 0) return true;
  refreshOpenViews(session);
  return true;
}

bool stepValueAt(Session& session, int line, int column, int sign) {
  TextWindow* text = session.latticeText();
  if (!text || line < 0 || line >= text->lineCount()) return false;
  // A pointer on a parameter's name ("G[kG/cm]" of "G[kG/cm]=0.08") means its value.
  const std::string content = text->line(line);
  column = std::clamp(column, 0, static_cast<int>(content.size()));
  const size_t wordEnd = std::min(content.find_first_of(" \t", static_cast<size_t>(column)), content.size());
  // With the pointer at column 3 of "G[kG/cm]=0.08", '=' is at 8 and the word ends at 13, so the
  // column becomes 9. A sign in a later word, or none at all (npos), is not below wordEnd and
  // leaves the column alone.
  const size_t equal = content.find('=', static_cast<size_t>(column));
  if (equal < wordEnd) column = static_cast<int>(equal + 1);
  try {
    // stepParameter takes its line and column from the caret, so the caret has to be moved first.
    text->setCaret(line, column);
    return stepParameter(session, sign);
  } catch (const std::exception& e) {
    // Not run through the command table, so it keeps its own guard.
    session.ui().message(e.what(), session.applicationName);
    return false;
  }
}

const DialogTable<ElementSteps>& stepsDialogTable() {
  using S = ElementSteps;
  // A negative step would turn Increment into Decrement.
  const auto step = [](const char* label, double S::*member) {
    // The step passes through a "%g" text, so OK keeps six significant digits even of a field
    // nobody touched: 0.12345678 comes back as 0.123457.
    return refusing(NumberRule::NonNegative,
                    realRow<S>(label, C::kReal, report_dialog::kNumberLength, "%g", member));
  };
  // Built on the first call and shared afterwards; the rows hold member pointers, not settings.
  // Fields are read back by label, so two rows of one table must not share a label.
  static const DialogTable<S> table{
      "Increment and Decrement Steps Dialog",
      {
          step("Step for length, dL [cm]", &S::length),
          step("Step for field, dB [kG]", &S::field),
          step("Step for quadrupole gradient, dG [kG/cm]", &S::quadrupoleGradient),
          step("Step for sextupole gradient, dS [kG/cm**2]", &S::sextupoleGradient),
          step("Step for variables", &S::variable),
          step("Step for amplitude [MV]", &S::amplitude),
          step("Step for phase [deg]", &S::phase),
      }};
  return table;
}

const DialogTable<FieldIntegralSettings>& fieldIntegralDialogTable() {
  using S = FieldIntegralSettings;
  static const DialogTable<S> table{
      "Filter of Element Names",
      {
          textRow<S>("Filter", "", report_dialog::kFilterLength, &S::filter),
          checkRow<S>("Match case", &S::matchCase),
          {textField("Name prefix (b,q,s, ...)", "", 1),
           [](const S& s, DialogField& f) {
             // A prefix of 0 means none and must show as an empty text, not as a string holding a
             // null character. The reader below turns an empty field back into 0.
             f.text = s.namePrefix ? std::string(1, s.namePrefix) : std::string();
           },
           [](const DialogField& f, S& s) { s.namePrefix = f.text.empty() ? 0 : f.text[0]; }},
          checkRow<S>("Compare only", &S::compareOnly),
          realRow<S>("Scale (result=data*scale)", C::kReal, report_dialog::kNumberLength, "%g", &S::scale),
      }};
  return table;
}

// Scales the lattice in memory first and then writes the text from it. When scaleLatticeEnergy
// refuses, the function returns before any line is touched.
bool scaleEnergy(Session& session, double newEnergy) {
  if (!session.analyseBeforeCommand()) return false;
  Lattice& lattice = session.lattice;
  // Without a positive energy on both sides the factors are not numbers and would be written
  // into every magnet.
  if (!scaleLatticeEnergy(lattice, newEnergy)) return false;
  TextWindow& text = *session.latticeText();
  if (const std::optional<int> line = energyTextLine(session))
    text.replaceLine(*line, energyLine(newEnergy, lattice.header.Mass));
  // The lines are looked up once for the whole loop, which relies on replaceLine keeping the
  // number of lines. Elements marked -1 are scaled in memory but have no line to write to.
  const std::vector<int> lines = elementTextLines(session);
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i] >= 0) text.replaceLine(lines[i], formatElement(lattice.elements[i]));
  return true;
}

bool inverseLattice(Session& session, const std::function<bool()>& invertFields) {
  if (!session.analyseBeforeCommand()) return false;
  TextWindow& text = *session.latticeText();
  const Lattice& lattice = session.lattice;
  const LatticeHeader& h = lattice.header;
  // Taken before the text changes: the energy, optics and position at the end of the present beam
  // line become the start values of the reversed one.
  const LatticeEnd end = walkToEnd(opticsContext(session), lattice);

  std::vector<int> header;
  // Collects the seven lines after the energy line, so that header[k] is the text line to be
  // replaced by lines[k] below. Adding or moving a header line means changing both together.
  energyTextLine(session, &header, 7);
  if (const std::optional<int> line = energyTextLine(session))
    text.replaceLine(*line, energyLine(end.energy, h.Mass));
  const MirrorStart start = mirrorStart(end);
  const std::array<std::string, 4> initial = initialHeaderLines(start.twiss);
  const std::array<std::string, 7> lines{
      "",  // the emittance line stays
      initial[0],
      initial[1],
      initial[2],
      initial[3],
      format("\tX[cm]=%-8.3lf \tY[cm]=%-8.3lf \tZ[cm]=%-8.3lf \tS[cm]=%-8.3lf ", end.point.X, end.point.Y,
             end.point.Z, 0.0),
      format("\ttetaX[deg]=%-8.8lg \ttetaY[deg]=%-8.8lg ", start.tetaX, start.tetaY),
  };
  // Starts at 1 to pass over the emittance line. The header may hold fewer than seven entries, or
  // -1 for lines from an include file; these are skipped.
  for (size_t k = 1; k < lines.size() && k < header.size(); ++k)
    if (header[k] >= 0) text.replaceLine(header[k], lines[k]);

  // Comes after the header lines because it can change the number of lines in the text; the anchor
  // used here is still that of the first analysis.
  replaceBeamLine(text, lattice.anchors.afterBeginLattice, reversedBeamLine(lattice));
  if (invertFields && invertFields()) {
    // The beam line may have changed its number of lines: the element lines are found again.
    AnalysisContext context = session.analysisContext();
    // The reversed beam line is already in the text, so a failed analysis still returns true; only
    // the field inversion is left out.
    if (analyseLattice(context, false) != 0) return true;
    invertFieldsInList(session, end);
  }
  return true;
}

// Gives nullopt when the analysis fails or the file cannot be opened, and 0 when the file was read
// but no line could be applied.
std::optional<int> readFieldIntegrals(Session& session, const std::string& path,
                                      const FieldIntegralSettings& settings, TextTable* report) {
  if (!session.analyseBeforeCommand()) return std::nullopt;
  std::ifstream file(path);
  if (!file) {
    session.ui().message(path, kOpenError);
    return std::nullopt;
  }
  // Values are applied to a copy, so the session's lattice stays as it was. With compareOnly the
  // text is not touched either, and only the report shows the outcome.
  ElementTable elements = session.lattice.elements;
  std::vector<bool> changed(elements.size(), false);
  std::string line, name, reported;
  while (std::getline(file, line)) {
    if (line.empty()) continue;
    double v = 0;
    if (!readFieldIntegralLine(line, name, v)) continue;
    v *= settings.scale;
    // The filter sees the name as it stands in the file, before the part from the dot is cut and
    // the prefix added.
    if (!settings.filter.empty() && !matchNameFilter(name, settings.filter, settings.matchCase)) continue;
    if (const size_t dot = name.find('.'); dot != std::string::npos) name.resize(dot);
    // With prefix 'q', the file's "F1.3" becomes "F1" and then "qF1", the name looked up in the
    // element table. A blank prefix counts as none.
    if (settings.namePrefix != 0 && settings.namePrefix != ' ')
      name.insert(name.begin(), settings.namePrefix);
    const ScannedName scanned = scanElementName(name, 0);
    if (scanned.status != ScannedName::Status::Ok) continue;
    const int index = findElement(elements, scanned.nameView());
    if (index < 0) continue;
    if (!applyFieldIntegral(elements[static_cast<size_t>(index)], v, reported)) continue;
    // A flag rather than a counter: an element that occurs on two lines of the file is reported
    // twice but counted once.
    changed[static_cast<size_t>(index)] = true;
    if (report) report->appendLine(reported);
  }
  const int count = static_cast<int>(std::count(changed.begin(), changed.end(), true));
  if (!settings.compareOnly && count > 0) {
    TextWindow& text = *session.latticeText();
    const std::vector<int> lines = elementTextLines(session);
    for (size_t i = 0; i < lines.size(); ++i)
      if (changed[i] && lines[i] >= 0) text.replaceLine(lines[i], formatElement(elements[i]));
  }
  if (report) report->appendLine(format("BdL's for %d elements were substituted", count));
  return count;
}

void installEditingCommands(Session& session) {
  // The result is dropped, so a caret that stands on no steppable value is simply ignored.
  session.setCommandHandler(CommandId::Increment, [](Session& s) { stepParameter(s, +1); });
  session.setCommandHandler(CommandId::Decrement, [](Session& s) { stepParameter(s, -1); });
  session.setCommandHandler(CommandId::Steps, stepsDialog);
  session.setCommandHandler(CommandId::ScaleEnergy, scaleEnergyCommand);
  session.setCommandHandler(CommandId::InverseLattice, inverseLatticeCommand);
  session.setCommandHandler(CommandId::ReadFieldIntegral, readFieldIntegralCommand);
  installConsistencyCommands(session);
}

}  // namespace kelta
