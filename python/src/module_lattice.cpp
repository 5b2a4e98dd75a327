/*
 * Loads a lattice from disk, from text or from a MAD-X deck, keeps it analysed, and serves optics,
 * trajectory, fit, tracking and report requests by driving the application's commands without a
 * screen. The factories put text, directory and mode into session_ and then call analyse(), on
 * whose results the other methods rest. No dialog waits for a person: RecordingUi stores each
 * message, and fail() turns the first stored one into an exception, so the store is cleared before
 * a step whose messages will be read. A change of text or control is followed by a new analysis,
 * and set() and changeControl() restore the old state if that analysis fails.
 */
#include "python/src/module_lattice.h"

#include <cctype>
#include <cmath>
#include <regex>

#include "app/commands/coupled_views_commands.h"
#include "app/commands/editing_commands.h"
#include "app/commands/fit_commands.h"
#include "app/commands/report_dialogs.h"
#include "app/commands/space_charge_commands.h"
#include "app/commands/views_commands.h"
#include "app/text/text_files.h"
#include "app/tools/tracking_inputs.h"
#include "common/format.h"
#include "common/random.h"
#include "common/text_functions.h"
#include "exchange/madx_import.h"
#include "lattice/analysis.h"
#include "optics/trajectory.h"

namespace kelta::python {

namespace {

constexpr const char* kSetCaption = "Set";
constexpr const char* kReadCaption = "Read";
constexpr const char* kTrackCaption = "Track";
constexpr const char* kReportCaption = "Report";
constexpr const char* kMadxImportCaption = "Import from MAD-X";
// Enough digits that a value written into the text reads back as the same double.
constexpr const char* kValueFormat = "%.17g";

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// a plain char can hold for non-ASCII bytes.
std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The name of the math-header assignment "$name = ..." on a line before "Kelta", and where its
// "=" is; none for any other line.
std::optional<std::pair<std::string, size_t>> headerAssignment(const std::string& line) {
  // The name keeps its "$", and the second value is an index into the line: "$A = 5" gives "$A"
  // and 3. The "$" must be the very first character, so an indented assignment is not recognised.
  if (line.empty() || line[0] != '$') return std::nullopt;
  size_t end = 1;
  while (end < line.size() && (std::isalnum(static_cast<unsigned char>(line[end])) || line[end] == '_'))
    ++end;
  size_t equal = end;
  while (equal < line.size() && (line[equal] == ' ' || line[equal] == '\t')) ++equal;
  // An end of 1 means that no name character followed the "$".
  if (end == 1 || equal >= line.size() || line[equal] != '=') return std::nullopt;
  return std::make_pair(line.substr(0, end), equal);
}

// A value written as an expression of other variables: a number put in its place cuts the link.
bool holdsReference(std::string_view valueText) { return valueText.find('$') != std::string_view::npos; }

// The view is copied into a string because "%s" needs a terminating zero, which a string_view does
// not promise.
std::string referenceRefusal(const std::string& what, std::string_view valueText) {
  return format(
      "%s is written as %s; change the variable it refers to, or pass replace_reference=True to put a "
      "number in its place",
      what.c_str(), std::string(valueText).c_str());
}

// The desktop asks whether to append a missing block; a script is told which block is missing.
std::optional<std::string> missingBlockMessage(const std::string& question) {
  // The pattern is compiled once, on the first call. regex_match must cover the whole question, so
  // a longer message that merely contains this sentence is passed on unchanged by fail().
  static const std::regex pattern("There is no (.+)\\. Do you want to create it\\?");
  std::smatch m;
  if (!std::regex_match(question, m, pattern)) return std::nullopt;
  return "The lattice has no " + m[1].str();
}

// Tracking draws from the one shared random generator: one tracking at a time, whatever the
// lattice.
std::mutex& randomMutex() {
  // A function-local static is built on first use, and the language makes that first call
  // thread-safe. Being shared by all ModuleLattice objects, it also serialises trackings of
  // different lattices.
  static std::mutex m;
  return m;
}

// The labels before each "=" of a canonical element line: the word before the "=", without its
// unit in brackets ("G[kG/cm]" -> "G", "Order:m" -> "m").
std::vector<std::string> valueLabels(const std::string& line) {
  // Labels come out in the order of their "=" signs, so an index into this list is also the number
  // of the "=" in the line. set() relies on that to find the value to replace.
  std::vector<std::string> labels;
  for (size_t at = line.find('='); at != std::string::npos; at = line.find('=', at + 1)) {
    // Walks back from the "=" to the nearest white space or colon: "Q: L[cm]=10 G=2" gives "L" and
    // "G".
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
  // The element is taken by value, so the ones set here never reach the lattice.
  element.OfsX = element.OfsY = element.TiltError = 1;
  return formatElement(element);
}

// The text as Save writes it: "#INCLUDE" blocks folded back to their directive.
std::string foldedText(const TextBuffer& text) {
  // savedText() clears this flag when an include block has no end marker. Throwing then keeps a
  // half-folded text from reaching the caller.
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
  // The nearest marker above the line decides: an end marker means the block is already closed, a
  // start marker means the line lies inside it. The line itself is not tested.
  for (int n = line - 1; n >= 0; --n) {
    const std::string above = text.line(n);
    if (startsWith(kEndIncludeKeyword, above)) return false;
    if (startsWith(kIncludeKeyword, above)) return true;
  }
  return false;
}

}  // namespace

// Stores the message and answers at once with the choice that declines, so a command that asks a
// question goes on without waiting and does not do what it asked about. The stored messages are
// later read by fail(), analysisFailed() and trajectory().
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
  // The id of this window is what report() checks to spare the lattice text when it closes the
  // other windows.
  session_.latticeWindow = host_.createTextWindow("MAIN:", true);
}

// Nothing after a failed read is reached, since fail() always throws. Directory and mode must be
// in place before analyse(), which works from the session.
std::unique_ptr<ModuleLattice> ModuleLattice::read(const std::string& path, bool ring) {
  auto lattice = std::make_unique<ModuleLattice>();
  if (readTextFile(lattice->text(), path, lattice->ui_, kApplicationName) != ReadResult::Read)
    lattice->fail(format("Unable to read file %s from disk.", path.c_str()), kReadCaption);
  lattice->session_.latticeDirectory = directoryOf(path);
  lattice->session_.control.mode = ring ? "RING" : "LINE";
  lattice->analyse();
  return lattice;
}

std::unique_ptr<ModuleLattice> ModuleLattice::fromText(const std::string& text, bool ring,
                                                       const std::string& directory) {
  auto lattice = std::make_unique<ModuleLattice>();
  if (!lattice->text().setText(text))
    throw Error("The lattice text is too long", kReadCaption, ErrorKind::Argument);
  // A "/" is added when missing, so "/a/b" is stored as "/a/b/". An empty directory leaves the
  // session's own value in place.
  if (!directory.empty()) {
    std::string d = directory;
    if (d.back() != '/') d += '/';
    lattice->session_.latticeDirectory = d;
  }
  lattice->session_.control.mode = ring ? "RING" : "LINE";
  lattice->analyse();
  return lattice;
}

// The options file is looked for beside the deck under the same name with the extension "opt". The
// converted text then goes through fromText(), and the deck itself decides between ring and line
// through r.periodic.
std::unique_ptr<ModuleLattice> ModuleLattice::fromMadx(const std::string& path, const std::string& sequence) {
  MadxReadOptions options;
  options.sequence = sequence;
  const MadxImportResult r = importMadxDeck({path, replaceExtension(path, "opt")}, options);
  if (!r.conversion.ok) {
    // The last line of the conversion's output serves as the reason; the fixed text covers a
    // conversion that printed nothing.
    const std::vector<std::string>& lines = r.conversion.windowLines;
    throw Error(lines.empty() ? "The deck cannot be converted" : lines.back(), kMadxImportCaption);
  }
  return fromText(r.conversion.output, r.periodic, directoryOf(path));
}

// Always throws. A stored message takes precedence over the fallback, and its text and caption can
// also change the kind: a question about a missing block becomes MissingBlock, and the caption of
// a closure error becomes Close. The kind passed in holds otherwise.
void ModuleLattice::fail(const std::string& fallback, const std::string& caption, ErrorKind kind) {
  if (!ui_.messages.empty()) {
    // The message is copied because clearing the store would destroy the one front() refers to.
    const RecordingUi::Message m = ui_.messages.front();
    ui_.messages.clear();
    if (const auto missing = missingBlockMessage(m.text))
      throw Error(*missing, m.caption, ErrorKind::MissingBlock);
    if (m.caption == kCloseErrorCaption) kind = ErrorKind::Close;
    // The program's name is a window caption, not a reason.
    throw Error(m.text, m.caption == kApplicationName ? caption : m.caption, kind);
  }
  throw Error(fallback, caption, kind);
}

// Like fail(), it prefers the first stored message, but the kind is always Analysis and the
// position in the text goes with the error. The defaults serve when neither a message nor an error
// text exists.
void ModuleLattice::analysisFailed(int line, int column) {
  std::string message = "The lattice could not be analysed", caption = "Parsing Error";
  if (!ui_.messages.empty()) {
    message = ui_.messages.front().text;
    caption = ui_.messages.front().caption;
    ui_.messages.clear();
  }
  throw Error(message, caption, ErrorKind::Analysis, line, column);
}

// Rebuilds the session's analysis from its current text and control parameters, and throws if that
// fails. Clearing first ensures that a message found afterwards belongs to this run. Callers that
// have changed something must undo it themselves.
void ModuleLattice::analyse() {
  clearMessages();
  AnalysisContext context = session_.analysisContext();
  if (const std::optional<AnalysisError> error = fullAnalysis(context, session_.trajectoryClosure, false)) {
    // A message of the include reader or of the excited-orbit step comes first.
    if (ui_.messages.empty() && !error->message.empty())
      throw Error(error->message, error->caption, ErrorKind::Analysis, error->line, error->column);
    analysisFailed(error->line, error->column);
  }
}

// A mode the lattice cannot be analysed in is refused: the lattice stays as it was.
void ModuleLattice::changeControl(const std::function<void(ControlParameters&)>& change) {
  // The change is applied directly to the session, because analyse() reads it from there; the copy
  // is what makes a rollback possible.
  const ControlParameters before = session_.control;
  change(session_.control);
  try {
    analyse();
  } catch (const Error&) {
    session_.control = before;
    // Restoring the parameters alone would leave the results of the failed analysis in the
    // session, so the old state is analysed again before the first error is rethrown.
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
  // The analysis below rewrites the text it is given, so it gets this copy, together with its own
  // calculator, lattice, control and message store. Its messages therefore land in the local ui
  // and not in ui_, and fail() cannot be used here.
  TextWindow copy(true);
  copy.setText(text().text());
  SCalculator calculator;
  Lattice lattice;
  ControlParameters control = session_.control;
  control.rewriteMainBuffer = true;
  AnalysisContext context{&copy, ui, calculator, lattice, control, session_.latticeDirectory, {}};
  if (const std::optional<AnalysisError> error = fullAnalysis(context, session_.trajectoryClosure, true)) {
    if (!ui.messages.empty())
      throw Error(ui.messages.front().text, ui.messages.front().caption, ErrorKind::Analysis, error->line,
                  error->column);
    if (!error->message.empty())
      throw Error(error->message, error->caption, ErrorKind::Analysis, error->line, error->column);
    throw Error("The lattice could not be analysed", "Parsing Error", ErrorKind::Analysis);
  }
  return foldedText(copy);
}

// Unlike canonicalText(), this runs no analysis and keeps the lines as they were written, apart
// from the folded include blocks.
std::string ModuleLattice::savedSource() const { return foldedText(text()); }

// Changes one number by editing the text, so that the text stays the single source of the lattice.
// Both branches, for a variable "$name" and for an element's parameter, only work out which line
// changes and what it becomes; the shared end writes the line, analyses it and rolls back on
// failure. The parameter is not used for a variable.
void ModuleLattice::set(const std::string& name, const std::string& parameter, double value,
                        bool replaceReference) {
  // "nan" or "inf" in the text would read as an unknown function.
  if (!std::isfinite(value))
    throw Error(format("The value of %s must be a finite number", name.c_str()), kSetCaption,
                ErrorKind::Argument);
  TextWindow& text = this->text();
  int lineIndex = -1;
  std::string changed;
  if (!name.empty() && name[0] == '$') {
    // "$name=expression ; # comment" in the math header, before "Kelta"; names are exact, as the
    // calculator reads them, and the last assignment gives the value.
    size_t equal = 0;
    for (int n = 0; n < text.lineCount(); ++n) {
      const std::string line = text.line(n);
      if (startsWith("Kelta", line)) break;
      const auto assignment = headerAssignment(line);
      if (!assignment || assignment->first != name) continue;
      lineIndex = n;
      equal = assignment->second;
    }
    if (lineIndex < 0)
      throw Error(format("No variable %s in the math header", name.c_str()), kSetCaption,
                  ErrorKind::Argument);
    const std::string line = text.line(lineIndex);
    // The expression ends at the line's "#" comment.
    const size_t comment = line.find('#', equal + 1);
    // In "$A=5 # x" the "=" is at 2 and the "#" at 5, so the expression is the two characters "5
    // ". A "$" in the comment therefore does not count as a reference.
    const std::string_view expression = std::string_view(line).substr(
        equal + 1, comment == std::string::npos ? std::string::npos : comment - equal - 1);
    if (holdsReference(expression) && !replaceReference)
      throw Error(referenceRefusal(name, expression), kSetCaption, ErrorKind::Argument);
    changed = mathLineWithValue(line, equal, format(kValueFormat, value));
  } else {
    // The index refers to the elements of the last analysis, which match the text because each
    // edit here ends with a new one.
    const int element = findElement(session_.lattice.elements, name);
    if (element < 0)
      throw Error(format("No element %s in the list", name.c_str()), kSetCaption, ErrorKind::Argument);
    const Element& e = session_.lattice.elements[static_cast<size_t>(element)];
    const std::vector<std::string> labels = valueLabels(fullCanonicalLine(e));
    int slot = -1;
    // Case and a unit in brackets are ignored, so "g[kG/cm]" finds "G". The loop runs on after a
    // match, so the last equal label would win.
    for (size_t k = 0; k < labels.size(); ++k)
      if (lowered(labels[k]) == lowered(parameter.substr(0, parameter.find('[')))) slot = static_cast<int>(k);
    if (slot < 0) {
      std::string known;
      for (const std::string& label : labels) known += (known.empty() ? "" : ", ") + label;
      throw Error(
          format("Element %s has no parameter %s (%s)", name.c_str(), parameter.c_str(), known.c_str()),
          kSetCaption, ErrorKind::Argument);
    }
    // A negative line number means the element has no line of its own in this text. An element
    // inside an include block is given the same value, so one refusal covers both.
    lineIndex = elementTextLines(session_)[static_cast<size_t>(element)];
    if (lineIndex >= 0 && insideIncludeBlock(text, lineIndex)) lineIndex = -1;
    if (lineIndex < 0)
      throw Error(format("Element %s is read from an include file and cannot be changed", name.c_str()),
                  kSetCaption, ErrorKind::Argument);
    // The value after the slot's "=" is replaced; the other values keep their text.
    const std::string line = text.line(lineIndex);
    // The slot is found by counting "=" signs, not by comparing labels. For slot 1 in "Q: L=10
    // G=2" the signs are at 4 and 9, so at becomes 10, the start of the "2".
    size_t at = std::string::npos;
    int found = -1;
    for (size_t i = 0; i < line.size() && found < slot; ++i)
      if (line[i] == '=' && ++found == slot) at = i + 1;
    if (at == std::string::npos) {
      // Values left out of a line are 0; the missing ones up to the slot are written out.
      changed = line;
      // Values are known by their position, so the gaps must be filled too. With labels A, B, C, a
      // line holding only "A=1" and slot 2, found is 0 and "  B=0  C=" with the new value is
      // appended.
      for (int k = found + 1; k <= slot; ++k)
        changed +=
            "  " + labels[static_cast<size_t>(k)] + "=" + (k == slot ? format(kValueFormat, value) : "0");
    } else {
      // Blanks after the "=" belong to the replaced part, so "G= 2.5 T=0" set to 3 becomes "G=3
      // T=0". The value ends at the next white space.
      size_t end = at;
      while (end < line.size() && (line[end] == ' ' || line[end] == '\t')) ++end;
      while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end]))) ++end;
      const std::string_view old = std::string_view(line).substr(at, end - at);
      if (holdsReference(old) && !replaceReference)
        throw Error(referenceRefusal(
                        format("%s of %s", labels[static_cast<size_t>(slot)].c_str(), name.c_str()), old),
                    kSetCaption, ErrorKind::Argument);
      changed = line.substr(0, at) + format(kValueFormat, value) + line.substr(end);
    }
  }
  // Kept so that a value the analysis rejects leaves no trace: the old line goes back, the lattice
  // is analysed again to match it, and the first error is rethrown.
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

// A closure failure is reported with the message closeLattice() left in ui_, if there is one; the
// text made from the status is only the fallback.
ClosedSolution ModuleLattice::close() {
  clearMessages();
  const ClosedLattice closed = closeLattice(session_.lattice, &session_.control, &ui_);
  if (closed.solution.status != kClosed)
    fail(closeErrorText(closed.solution.status), std::string(kCloseErrorCaption), ErrorKind::Close);
  ClosedSolution out;
  out.twiss = closed.solution.twiss;
  out.momentumCompaction = closed.solution.momentumCompaction;
  out.periods = closed.periods;
  out.tuneX = closed.tuneTimesPeriodsX();
  out.tuneY = closed.tuneTimesPeriodsY();
  out.length = closed.beamLineLength;
  return out;
}

OpticsTableFile ModuleLattice::optics() {
  clearMessages();
  std::optional<OpticsTableFile> optics = latticeOptics(session_);
  if (!optics) fail("The optics could not be computed", kReferenceCaption);
  // Dereferencing the optional gives an lvalue, which would be copied on return without the move.
  return std::move(*optics);
}

// Rows go to the caller's callback instead of being collected here. A strong coupling does not
// throw: its warning goes to ui_, and the table still counts as a result.
void ModuleLattice::functions(double step, const std::function<void(const FunctionRow&)>& row) {
  clearMessages();
  FunctionTableOptions options;
  options.step = step;
  options.sFromZero = true;
  const FunctionTableResult r =
      functionRows(opticsContext(session_), session_.lattice, session_.control, options, false, row);
  if (r.status != kClosed) fail(closeErrorText(r.status), std::string(kCloseErrorCaption), ErrorKind::Close);
  // The warning of View|Functions: the uncoupled functions say little of a coupled lattice.
  if (r.couplingSum > session_.control.couplingThreshold)
    ui_.message(couplingWarning(r.couplingSum, session_.control.couplingThreshold), kBetasCaption);
}

// Two kinds of failure are told apart: a start that cannot be found is reported through fail(),
// while a walk that stops carries its reason in its own result. In both cases no rows are
// returned.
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

// Works like functions4d(), but starts from cwStart(), and the beam current from its settings and
// the session's space charge step enter the walk.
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

// Counts the rows without computing any optics. Elements cut into 2, 1 and 4 pieces give 1 + 2 + 1
// + 4 = 8 rows; an empty beam line gives 1.
size_t ModuleLattice::functionRowCount(double step) const {
  const Lattice& lattice = session_.lattice;
  size_t rows = 1;  // START
  for (size_t i = 0; i < lattice.positions.size(); ++i)
    rows += static_cast<size_t>(pieceCount(lattice.elementAt(i), step, kViewsWalk));
  return rows;
}

// Positions count from 1 and both ends are included, so first equal to last asks for a single
// element. The empty beam line is tested first, as no range could be valid for it.
TransferMatrix ModuleLattice::matrix(int first, int last) {
  const int count = static_cast<int>(session_.lattice.positions.size());
  if (count == 0) throw Error("The beam line is empty", "Matrix");
  if (first < 1 || last > count || first > last)
    throw Error(format("Elements %d to %d are not within 1 to %d", first, last, count), "Matrix",
                ErrorKind::Argument);
  return matrixReport(opticsContext(session_), session_.lattice, first, last).matrix;
}

RadiationIntegrals ModuleLattice::integrals(double step) {
  clearMessages();
  // Written as a negation so that NaN is refused too: every comparison with NaN is false.
  if (!(step > 0) || !std::isfinite(step))
    throw Error("The integration step must be positive", "Integrals", ErrorKind::Argument);
  const PeriodicSolution start = initialState(session_.lattice, session_.control, &ui_);
  if (start.status != kClosed)
    fail(closeErrorText(start.status), std::string(kCloseErrorCaption), ErrorKind::Close);
  return computeRadiationIntegrals(session_.lattice, start.twiss, step, opticsContext(session_));
}

TrajectoryColumns ModuleLattice::trajectory(double step,
                                            const std::function<void(TrajectoryClosureSettings&)>& closure) {
  clearMessages();
  AnalysisContext context = session_.analysisContext();
  // The caller's closure edits a copy, so its settings hold for this call only and the session
  // keeps its own.
  TrajectoryClosureSettings settings = session_.trajectoryClosure;
  if (closure) closure(settings);
  TrajectoryStart start;
  if (trajectoryStart(context, settings, session_.control.isRing(), false, start) != 0)
    fail("No trajectory", kTrajectoryCaption);
  // A closure that did not converge is no closed orbit.
  if (!ui_.messages.empty()) fail("", "", ErrorKind::Close);
  const Lattice& lattice = session_.lattice;
  TrajectoryColumns c;
  // Appends one row across all columns at once, which keeps them equal in length: the name, then
  // s, the six coordinates and the energy.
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
  // The columns gathered so far are dropped with the exception, so a caller never gets a
  // trajectory that was cut short by the threshold.
  if (end == TrajectoryWalkEnd::Threshold) throw Error(kTrajectoryThresholdMessage, kTrajectoryCaption);
  return c;
}

// The flag is cleared first, so it stays false if the command fails before the fit has finished.
// The handler set up here runs inside report(), where it stores the outcome of fitBetas(), while
// the printed lines come back as for other reports.
std::vector<std::string> ModuleLattice::fit(bool& reached) {
  reached = false;
  std::vector<std::string> lines = report(CommandId::FitBetas, [&reached](Session& s) {
    s.setCommandHandler(CommandId::FitBetas, [&reached](Session& session) { reached = fitBetas(session); });
  });
  // Brings the session's analysis in line with whatever text and control the command left behind.
  analyse();
  return lines;
}

// Checks the whole request before taking the lock, then tracks either the particles given or a
// beam made by trackMatchedBeam(). In both cases the outcome holds initial and final coordinates,
// the status and the records that were really written.
ModuleLattice::TrackOutcome ModuleLattice::track(const TrackRequest& request) {
  clearMessages();
  const int positions = static_cast<int>(session_.lattice.positions.size());
  if (request.turns < 1) throw Error("turns must be at least 1", kTrackCaption, ErrorKind::Argument);
  if (!request.given && request.particles < 1)
    throw Error("particles must be at least 1", kTrackCaption, ErrorKind::Argument);
  if (request.given && request.given->empty())
    throw Error("particles must hold at least one particle", kTrackCaption, ErrorKind::Argument);
  if (request.outputElement < 0 || request.outputElement > positions)
    throw Error(format("output_element must be within 0 to %d", positions), kTrackCaption,
                ErrorKind::Argument);
  // The negated form also refuses NaN. An infinite rMin needs no test of its own, as it cannot be
  // below a finite rMax.
  if (!(request.rMin >= 0 && request.rMin < request.rMax && std::isfinite(request.rMax)))
    throw Error("rmin and rmax must satisfy 0 <= rmin < rmax", kTrackCaption, ErrorKind::Argument);
  // value_or() returns a new vector, which the loop keeps alive until it ends. Without given
  // particles it is empty and nothing is checked.
  for (const ParticleCoordinates& p : request.given.value_or(std::vector<ParticleCoordinates>{}))
    for (double v : p)
      if (!std::isfinite(v))
        throw Error("particles must be finite numbers", kTrackCaption, ErrorKind::Argument);
  TrackingSettings settings;
  settings.turns = request.turns;
  settings.outputElement = request.outputElement;
  settings.fast = request.fast;
  TrackOutcome out;
  TrackingResult result;
  {
    // Seeding and tracking must happen under the same lock; otherwise another thread could draw
    // numbers in between and the same seed would no longer repeat the same result. Without a seed
    // the generator goes on from its present state.
    const std::lock_guard<std::mutex> lock(randomMutex());
    if (request.seed) setRandomState(*request.seed);
    if (request.given) {
      // The records of a ring are measured against its periodic functions, a line's against the
      // header's.
      if (session_.control.isRing()) {
        const PeriodicSolution periodic = initialState(session_.lattice, session_.control, &ui_);
        if (periodic.status != kClosed)
          fail(closeErrorText(periodic.status), std::string(kCloseErrorCaption), ErrorKind::Close);
        settings.start = periodic.twiss;
      }
      out.initial = *request.given;
      out.status = freshStatus(static_cast<int>(out.initial.size()));
      result = trackParticles(trackingContext(session_), session_.lattice, settings, out.initial, out.final,
                              out.status);
      if (result.end == TrackingEnd::Failed) throw Error(result.message, kTrackCaption);
    } else {
      MatchedBeamOptions beam;
      beam.distribution.particleCount = request.particles;
      beam.distribution.rMin = request.rMin;
      beam.distribution.rMax = request.rMax;
      beam.tracking = settings;
      // Called after the request's values are in place, since it receives the partly filled
      // options together with the session.
      if (!readMatchedBeamOptions(session_, beam)) fail("Tracking failed", kTrackCaption);
      MatchedBeam tracked = trackMatchedBeam(trackingContext(session_), session_.lattice, beam);
      if (tracked.result.end == TrackingEnd::Failed)
        fail(tracked.result.message, tracked.caption.empty() ? kTrackCaption : tracked.caption);
      result = std::move(tracked.result);
      out.initial = std::move(tracked.initial);
      out.final = std::move(tracked.final);
      out.status = std::move(tracked.status);
    }
  }
  std::vector<ResultRecord>& records = result.records;
  // lastRecord is an index, so one is added, and the result is held between 0 and the size. With
  // 10 records, a lastRecord of -1 keeps none, 4 keeps five and 12 keeps all ten.
  const size_t count = std::min(static_cast<size_t>(std::max(result.lastRecord + 1, 0)), records.size());
  out.records.assign(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(count));
  return out;
}

// Runs a command as the application would and returns the non-empty lines it printed. The
// configure step runs just before the command, so it can prepare settings or install a handler, as
// fit() does.
std::vector<std::string> ModuleLattice::report(CommandId command,
                                               const std::function<void(Session&)>& configure) {
  clearMessages();
  if (configure) configure(session_);
  // Each report starts a fresh window, so that the lines are this report's only.
  session_.textOutput = kNoWindow;
  session_.textOutput4D = kNoWindow;
  if (!session_.execute(command)) throw Error("The command is not available", kReportCaption);
  // The 4D window is preferred when the command opened one. A null result is allowed for below and
  // leads to an empty list.
  const TextWindow* out =
      host_.textWindow(session_.textOutput4D != kNoWindow ? session_.textOutput4D : session_.textOutput);
  std::vector<std::string> lines;
  // The lines are copied before the windows are closed, because out points to one of those
  // windows.
  if (out)
    for (int n = 0; n < out->lineCount(); ++n)
      if (!out->line(n).empty()) lines.push_back(out->line(n));
  // A script sees only the lines: the windows the command opened would pile up over many calls.
  for (WindowId id : host_.windows())
    if (id != session_.latticeWindow) host_.close(id);
  // A command that printed nothing failed with its message.
  if (lines.empty()) fail("The command printed nothing", kReportCaption);
  return lines;
}

// Lists the header variables in the order of their first assignment, but with the value and text
// the calculator holds after the analysis. A name assigned twice appears once, and a name the
// calculator does not know is left out.
std::vector<ModuleLattice::Variable> ModuleLattice::variables() const {
  std::vector<Variable> out;
  const TextWindow& text = this->text();
  for (int n = 0; n < text.lineCount(); ++n) {
    const std::string line = text.line(n);
    if (startsWith("Kelta", line)) break;
    const auto assignment = headerAssignment(line);
    if (!assignment) continue;
    const std::string& name = assignment->first;
    if (std::any_of(out.begin(), out.end(), [&name](const Variable& v) { return v.name == name; })) continue;
    const SCalculator::Variable* found = session_.calculator.findVariable(name);
    if (!found) continue;
    out.push_back({name, found->value, found->text});
  }
  return out;
}

// The plot starts from the periodic solution or the start that initialState() gives for the
// current mode; without one there is no plot.
OpticsPlotData ModuleLattice::betasPlot() {
  clearMessages();
  const PeriodicSolution start = initialState(session_.lattice, session_.control, &ui_);
  if (start.status != kClosed)
    fail(closeErrorText(start.status), std::string(kCloseErrorCaption), ErrorKind::Close);
  // At least two points are asked for, so a setting of 0 or 1 is raised to 2.
  return opticsPlotData(OpticsPlotKind::Betas, opticsContext(session_), session_.lattice, start.twiss,
                        std::max(session_.control.plotPoints, 2));
}

}  // namespace kelta::python
