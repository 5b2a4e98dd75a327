#include "python/src/module_lattice.h"

#include <cctype>

#include "app/commands/coupled_views_commands.h"
#include "app/commands/editing_commands.h"
#include "app/commands/fit_commands.h"
#include "app/commands/report_dialogs.h"
#include "app/commands/space_charge_commands.h"
#include "app/text/text_files.h"
#include "app/tools/tracking_inputs.h"
#include "common/format.h"
#include "common/text_functions.h"
#include "exchange/madx_import.h"
#include "lattice/analysis.h"
#include "optics/trajectory.h"

namespace kelta::python {

namespace {

constexpr const char* kSetCaption = "Set";
constexpr const char* kMadxImportCaption = "Import from MAD-X";
// Enough digits that a value written into the text reads back as the same double.
constexpr const char* kValueFormat = "%.17g";

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The labels before each "=" of a canonical element line: the word before the "=", without its
// unit in brackets ("G[kG/cm]" -> "G", "Order:m" -> "m").
std::vector<std::string> valueLabels(const std::string& line) {
  std::vector<std::string> labels;
  for (size_t at = line.find('='); at != std::string::npos; at = line.find('=', at + 1)) {
    size_t begin = at;
    while (begin > 0 && !std::isspace(static_cast<unsigned char>(line[begin - 1])) && line[begin - 1] != ':')
      --begin;
    std::string word = line.substr(begin, at - begin);
    labels.push_back(word.substr(0, word.find('[')));
  }
  return labels;
}

// Every value slot of the element shown, whatever the element's values (optional fields such as
// the quadrupole offsets appear only when they are not zero).
std::string fullCanonicalLine(Element element) {
  element.OfsX = element.OfsY = element.TiltError = 1;
  return formatElement(element);
}

// The text as Save writes it: "#INCLUDE" blocks folded back to their directive.
std::string foldedText(const TextBuffer& text) {
  bool complete = true;
  std::string saved = savedText(text, true, complete);
  if (!complete)
    throw Error(
        "No #END_INCLUDE after #INCLUDE. File could be corrupted at Save. Add #END_INCLUDE and repeat Save "
        "again",
        "File write");
  return saved;
}

// Lines of an "#INCLUDE" block come from its file, to which Save folds them back: a change there
// would be lost.
bool insideIncludeBlock(const TextBuffer& text, int line) {
  for (int n = line - 1; n >= 0; --n) {
    const std::string above = text.line(n);
    if (startsWith(kEndIncludeKeyword, above)) return false;
    if (startsWith(kIncludeKeyword, above)) return true;
  }
  return false;
}

}  // namespace

Answer RecordingUi::showMessage(const std::string& text, const std::string& caption, Buttons buttons) {
  messages.push_back({text, caption});
  switch (buttons) {
    case Buttons::Ok: return Answer::Ok;
    case Buttons::OkCancel: return Answer::Cancel;
    case Buttons::YesNo: return Answer::No;
  }
  return Answer::Ok;
}

ModuleLattice::ModuleLattice() : session_(ui_, host_) {
  session_.latticeWindow = host_.createTextWindow("MAIN:", true);
}

std::unique_ptr<ModuleLattice> ModuleLattice::read(const std::string& path, bool ring) {
  auto lattice = std::make_unique<ModuleLattice>();
  if (readTextFile(lattice->text(), path, lattice->ui_, kApplicationName) != ReadResult::Read)
    lattice->fail(format("Unable to read file %s from disk.", path.c_str()), kApplicationName);
  lattice->session_.latticeDirectory = directoryOf(path);
  lattice->session_.control.mode = ring ? "RING" : "LINE";
  lattice->analyse();
  return lattice;
}

std::unique_ptr<ModuleLattice> ModuleLattice::fromText(const std::string& text, bool ring,
                                                       const std::string& directory) {
  auto lattice = std::make_unique<ModuleLattice>();
  if (!lattice->text().setText(text)) lattice->fail("The lattice text is too long", kApplicationName);
  if (!directory.empty()) {
    std::string d = directory;
    if (d.back() != '/') d += '/';
    lattice->session_.latticeDirectory = d;
  }
  lattice->session_.control.mode = ring ? "RING" : "LINE";
  lattice->analyse();
  return lattice;
}

std::unique_ptr<ModuleLattice> ModuleLattice::fromMadx(const std::string& path, const std::string& sequence) {
  MadxReadOptions options;
  options.sequence = sequence;
  const MadxImportResult r = importMadxDeck({path, replaceExtension(path, "opt")}, options);
  if (!r.conversion.ok) {
    const std::vector<std::string>& lines = r.conversion.windowLines;
    throw Error(lines.empty() ? "The deck cannot be converted" : lines.back(), kMadxImportCaption);
  }
  return fromText(r.conversion.output, r.periodic, directoryOf(path));
}

void ModuleLattice::fail(const std::string& fallback, const std::string& caption, int line) {
  if (!ui_.messages.empty()) {
    const RecordingUi::Message m = ui_.messages.front();
    ui_.messages.clear();
    throw Error(m.text, m.caption, line);
  }
  throw Error(fallback, caption, line);
}

void ModuleLattice::analyse() {
  clearMessages();
  AnalysisContext context = session_.analysisContext();
  std::optional<AnalysisError> error = fullAnalysis(context, session_.trajectoryClosure, false);
  if (!error) return;
  // A message of the include reader or of the excited-orbit step came first.
  if (!ui_.messages.empty() || error->message.empty()) {
    const RecordingUi::Message first =
        ui_.messages.empty() ? RecordingUi::Message{"The lattice could not be analysed", "Parsing Error"}
                             : ui_.messages.front();
    ui_.messages.clear();
    throw Error(first.text, first.caption, std::move(*error));
  }
  // The text as the message box shows it, as before the error was a value.
  std::string message = wrapMessageText(error->message), caption = error->caption;
  throw Error(std::move(message), std::move(caption), std::move(*error));
}

// A mode the lattice cannot be analysed in is refused: the lattice stays as it was.
void ModuleLattice::changeControl(const std::function<void(ControlParameters&)>& change) {
  const ControlParameters before = session_.control;
  change(session_.control);
  try {
    analyse();
  } catch (const Error&) {
    session_.control = before;
    analyse();
    throw;
  }
}

void ModuleLattice::setRing(bool ring) {
  changeControl([ring](ControlParameters& c) { c.mode = ring ? "RING" : "LINE"; });
}

void ModuleLattice::setExcitedOrbit(bool excited) {
  changeControl([excited](ControlParameters& c) { c.excitedOrbit = excited; });
}

std::string ModuleLattice::canonicalText() {
  // Analyze Lattice on a copy: the lattice keeps its references.
  RecordingUi ui;
  TextWindow copy(true);
  copy.setText(text().text());
  SCalculator calculator;
  Lattice lattice;
  ControlParameters control = session_.control;
  control.rewriteMainBuffer = true;
  AnalysisContext context{&copy, ui, calculator, lattice, control, session_.latticeDirectory, {}};
  if (const std::optional<AnalysisError> error = fullAnalysis(context, session_.trajectoryClosure, true)) {
    if (!ui.messages.empty()) throw Error(ui.messages.front().text, ui.messages.front().caption, *error);
    if (!error->message.empty()) throw Error(wrapMessageText(error->message), error->caption, *error);
    throw Error("The lattice could not be analysed", "Parsing Error", *error);
  }
  return foldedText(copy);
}

std::string ModuleLattice::savedSource() const { return foldedText(text()); }

void ModuleLattice::set(const std::string& name, const std::string& parameter, double value) {
  TextWindow& text = this->text();
  int lineIndex = -1;
  std::string changed;
  if (!name.empty() && name[0] == '$') {
    // "$name=expression ; # comment" in the math header, before "Kelta".
    const std::string key = lowered(name);
    for (int n = 0; n < text.lineCount(); ++n) {
      const std::string line = text.line(n);
      if (startsWith("Kelta", line)) break;
      size_t end = key.size();
      if (lowered(line.substr(0, end)) != key) continue;
      while (end < line.size() && (line[end] == ' ' || line[end] == '\t')) ++end;
      if (end >= line.size() || line[end] != '=') continue;
      changed = mathLineWithValue(line, end, format(kValueFormat, value));
      lineIndex = n;
      break;
    }
    if (lineIndex < 0) throw Error(format("No variable %s in the math header", name.c_str()), kSetCaption);
  } else {
    const int element = findElement(session_.lattice.elements, name);
    if (element < 0) throw Error(format("No element %s in the list", name.c_str()), kSetCaption);
    const Element& e = session_.lattice.elements[static_cast<size_t>(element)];
    const std::vector<std::string> labels = valueLabels(fullCanonicalLine(e));
    int slot = -1;
    for (size_t k = 0; k < labels.size(); ++k)
      if (lowered(labels[k]) == lowered(parameter.substr(0, parameter.find('[')))) slot = static_cast<int>(k);
    if (slot < 0) {
      std::string known;
      for (const std::string& label : labels) known += (known.empty() ? "" : ", ") + label;
      throw Error(
          format("Element %s has no parameter %s (%s)", name.c_str(), parameter.c_str(), known.c_str()),
          kSetCaption);
    }
    lineIndex = elementTextLines(session_)[static_cast<size_t>(element)];
    if (lineIndex >= 0 && insideIncludeBlock(text, lineIndex)) lineIndex = -1;
    if (lineIndex < 0)
      throw Error(format("Element %s is read from an include file and cannot be changed", name.c_str()),
                  kSetCaption);
    // The value after the slot's "=" is replaced; the other values keep their text.
    const std::string line = text.line(lineIndex);
    size_t at = std::string::npos;
    int found = -1;
    for (size_t i = 0; i < line.size() && found < slot; ++i)
      if (line[i] == '=' && ++found == slot) at = i + 1;
    if (at == std::string::npos) {
      // Values left out of a line are 0; the missing ones up to the slot are written out.
      changed = line;
      for (int k = found + 1; k <= slot; ++k)
        changed +=
            "  " + labels[static_cast<size_t>(k)] + "=" + (k == slot ? format(kValueFormat, value) : "0");
    } else {
      size_t end = at;
      while (end < line.size() && (line[end] == ' ' || line[end] == '\t')) ++end;
      while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end]))) ++end;
      changed = line.substr(0, at) + format(kValueFormat, value) + line.substr(end);
    }
  }
  const std::string before = text.line(lineIndex);
  text.replaceLine(lineIndex, changed);
  try {
    analyse();
  } catch (const Error&) {
    text.replaceLine(lineIndex, before);
    analyse();
    throw;
  }
}

ClosedSolution ModuleLattice::close() {
  clearMessages();
  const ClosedLattice closed = closeLattice(session_.lattice, &session_.control, &ui_);
  if (closed.solution.status != kClosed)
    fail(closeErrorText(closed.solution.status), std::string(kCloseErrorCaption));
  ClosedSolution out;
  out.twiss = closed.solution.twiss;
  out.momentumCompaction = closed.solution.momentumCompaction;
  out.periods = closed.periods;
  out.tuneX = closed.tuneTimesPeriodsX();
  out.tuneY = closed.tuneTimesPeriodsY();
  out.length = closed.beamLineLength;
  return out;
}

void ModuleLattice::functions(double step, const std::function<void(const FunctionRow&)>& row) {
  clearMessages();
  FunctionTableOptions options;
  options.step = step;
  options.sFromZero = true;
  const FunctionTableResult r =
      functionRows(opticsContext(session_), session_.lattice, session_.control, options, false, row);
  if (r.status != kClosed) fail(closeErrorText(r.status), std::string(kCloseErrorCaption));
  // The warning of View|Functions: the uncoupled functions say little of a coupled lattice.
  if (r.couplingSum > session_.control.couplingThreshold)
    ui_.message(couplingWarning(r.couplingSum, session_.control.couplingThreshold), kBetasCaption);
}

std::vector<Functions4DRow> ModuleLattice::functions4d() {
  clearMessages();
  TwissState4D start;
  EigenVectors4D vectors;
  if (!functions4DStart(session_, start, vectors))
    fail("The 4D functions could not be computed", k4DViewCaption);
  std::vector<Functions4DRow> rows;
  const Functions4DResult r = functions4DRows(opticsContext(session_), session_.lattice, start, vectors,
                                              functions4DOptions(session_, false),
                                              [&rows](const Functions4DRow& row) { rows.push_back(row); });
  // A table that stopped part way is no result.
  if (!r.message.empty()) throw Error(r.message, k4DViewCaption);
  return rows;
}

std::vector<CwFunctionsRow> ModuleLattice::cwFunctions() {
  clearMessages();
  const CwStart start = cwStart(session_);
  if (!start.ready) fail("The CW functions could not be computed", k4DViewCaption);
  std::vector<CwFunctionsRow> rows;
  const CwFunctionsResult r =
      cwFunctionsRows(opticsContext(session_), session_.lattice, start.state, start.settings.current,
                      session_.spaceChargeStep, functions4DOptions(session_, false),
                      [&rows](const CwFunctionsRow& row) { rows.push_back(row); });
  if (!r.message.empty()) throw Error(r.message, k4DViewCaption);
  return rows;
}

size_t ModuleLattice::functionRowCount(double step) const {
  const Lattice& lattice = session_.lattice;
  size_t rows = 1;  // START
  for (size_t i = 0; i < lattice.positions.size(); ++i)
    rows += static_cast<size_t>(pieceCount(lattice.elementAt(i), step, kViewsWalk));
  return rows;
}

TransferMatrix ModuleLattice::matrix(int first, int last) {
  const int count = static_cast<int>(session_.lattice.positions.size());
  if (count == 0) throw Error("The beam line is empty", "Matrix");
  if (first < 1 || last > count || first > last)
    throw Error(format("Elements %d to %d are not within 1 to %d", first, last, count), "Matrix");
  return matrixReport(opticsContext(session_), session_.lattice, first, last).matrix;
}

RadiationIntegrals ModuleLattice::integrals(double step) {
  clearMessages();
  if (!(step > 0)) throw Error("The integration step must be positive", "Integrals");
  const PeriodicSolution start = initialState(session_.lattice, session_.control, &ui_);
  if (start.status != kClosed) fail(closeErrorText(start.status), std::string(kCloseErrorCaption));
  return computeRadiationIntegrals(session_.lattice, start.twiss, step, opticsContext(session_));
}

TrajectoryColumns ModuleLattice::trajectory(double step,
                                            const std::function<void(TrajectoryClosureSettings&)>& closure) {
  clearMessages();
  AnalysisContext context = session_.analysisContext();
  TrajectoryClosureSettings settings = session_.trajectoryClosure;
  if (closure) closure(settings);
  TrajectoryStart start;
  if (trajectoryStart(context, settings, session_.control.isRing(), false, start) != 0)
    fail("No trajectory", kTrajectoryCaption);
  // A closure that did not converge is no closed orbit.
  if (!ui_.messages.empty()) fail("", "");
  const Lattice& lattice = session_.lattice;
  TrajectoryColumns c;
  auto add = [&](std::string_view name, double s, const ParticleVector& v, double energy) {
    c.name.emplace_back(name);
    const std::array<double, 8> row{s, v[0], v[1], v[2], v[3], v[4], v[5], energy};
    for (size_t k = 0; k < row.size(); ++k) c.values[k].push_back(row[k]);
  };
  add("START", 0, start.orbit, lattice.header.Energy);
  TrajectoryWalkOptions options;
  options.step = step;
  const TrajectoryWalkEnd end =
      walkTrajectory(opticsContext(session_), lattice, start.orbit, options, [&](const TrajectoryPiece& p) {
        add(lattice.positions[p.position].label, p.s, *p.v, p.energy);
        return true;
      });
  if (end == TrajectoryWalkEnd::Threshold) throw Error(kTrajectoryThresholdMessage, kTrajectoryCaption);
  return c;
}

std::vector<std::string> ModuleLattice::fit(bool& reached) {
  reached = false;
  std::vector<std::string> lines = report(CommandId::FitBetas, [&reached](Session& s) {
    s.setCommandHandler(CommandId::FitBetas, [&reached](Session& session) { reached = fitBetas(session); });
  });
  analyse();
  return lines;
}

ModuleLattice::TrackOutcome ModuleLattice::track(const TrackRequest& request) {
  clearMessages();
  if (request.particles < 1 || request.turns < 1)
    throw Error("Tracking needs at least one particle and one turn", kApplicationName);
  MatchedBeamOptions beam;
  beam.distribution.particleCount = request.particles;
  beam.distribution.rMin = request.rMin;
  beam.distribution.rMax = request.rMax;
  beam.tracking.turns = request.turns;
  beam.tracking.outputElement = request.outputElement;
  beam.tracking.fast = request.fast;
  if (!readMatchedBeamOptions(session_, beam)) fail("Tracking failed", kApplicationName);
  MatchedBeam tracked = trackMatchedBeam(trackingContext(session_), session_.lattice, beam);
  if (tracked.result.end == TrackingEnd::Failed) fail(tracked.result.message, tracked.caption);
  TrackOutcome out;
  std::vector<ResultRecord>& records = tracked.result.records;
  const size_t count =
      std::min(static_cast<size_t>(std::max(tracked.result.lastRecord + 1, 0)), records.size());
  out.records.assign(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(count));
  out.initial = std::move(tracked.initial);
  out.final = std::move(tracked.final);
  out.status = std::move(tracked.status);
  return out;
}

std::vector<std::string> ModuleLattice::report(CommandId command,
                                               const std::function<void(Session&)>& configure) {
  clearMessages();
  if (configure) configure(session_);
  // Each report starts a fresh window, so that the lines are this report's only.
  session_.textOutput = kNoWindow;
  session_.textOutput4D = kNoWindow;
  if (!session_.execute(command)) throw Error("The command is not available", kApplicationName);
  const TextWindow* out =
      host_.textWindow(session_.textOutput4D != kNoWindow ? session_.textOutput4D : session_.textOutput);
  std::vector<std::string> lines;
  if (out)
    for (int n = 0; n < out->lineCount(); ++n)
      if (!out->line(n).empty()) lines.push_back(out->line(n));
  // A script sees only the lines: the windows the command opened would pile up over many calls.
  for (WindowId id : host_.windows())
    if (id != session_.latticeWindow) host_.close(id);
  // A command that printed nothing failed with its message.
  if (lines.empty()) fail("The command printed nothing", kApplicationName);
  return lines;
}

}  // namespace kelta::python
