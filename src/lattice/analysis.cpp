/*
 * Turns the lattice text into the lattice data and, on request, writes each line back in a
 * normalized form. A run goes through the text in its fixed order: math header up to the "Kelta"
 * line, header values, optional file references, beam line, element list. Beam line and list are
 * each read twice, first to check and count, then to fill storage of the right size. The passes
 * share the reader, the calculator and the line anchors kept in the lattice. A failure is recorded
 * as an AnalysisError and shown only by the outer functions, which also analyse a single line.
 */
#include "lattice/analysis.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <unordered_map>

#include "common/format.h"
#include "common/text_functions.h"
#include "lattice/element_kinds.h"
#include "lattice/lattice_reader.h"
#include "lattice/spline.h"

namespace kelta {

namespace {

constexpr std::string_view kKelta = "Kelta";
constexpr std::string_view kFileReferenceStart = "file reference start";
constexpr std::string_view kFileReferenceEnd = "file reference end";
constexpr std::string_view kBeginLattice = "begin lattice";
constexpr std::string_view kEndLattice = "end lattice";
constexpr std::string_view kBeginList = "begin list";
constexpr std::string_view kEndList = "end list";
constexpr const char* kResultFormat = "%12.9lg";
constexpr const char* kConversionError = "Conversion Error";
constexpr const char* kCalculatorError = "Calculator Error";
constexpr const char* kKeltaMissing = "The line begining from \"Kelta\" is missed";
constexpr int kMinimumLines = 13;
constexpr int kMatrixRows = 6;
constexpr int kMinimumFieldPoints = 5;

double sumOfLengths(const Lattice& lattice) {
  double total = 0;
  // Goes over beam line positions, not over the element list: an element used three times adds its
  // length three times.
  for (size_t i = 0; i < lattice.positions.size(); ++i) total += lattice.elementAt(i).L;
  return total;
}

// The number a line is reported under: its line in the include file, or in the lattice text.
int reportedLineNumber(const ContentLine& line) {
  // includeLine is reported as it is, while index() counts from zero and needs the one added.
  return line.fromInclude ? line.includeLine : line.index() + 1;
}

// Where the word at `from` starts: after the blanks before it.
size_t wordStart(std::string_view text, size_t from) {
  // When only blanks remain there is no word, and the given position is returned unchanged.
  const size_t start = text.find_first_not_of(" \t", from);
  return start == std::string_view::npos ? from : start;
}

// Where the reference "$name" stands in a line: the first one not continued by a longer name.
size_t referenceOffset(std::string_view text, std::string_view reference) {
  // Looking for "$a" in "$ab+$a", the hit at 0 is continued by "b" and skipped, and the one at 4
  // is returned. An underscore or a colon continues a name too. Without a match the result is 0,
  // the start of the line.
  for (size_t at = text.find(reference); at != std::string_view::npos; at = text.find(reference, at + 1)) {
    const size_t end = at + reference.size();
    const char c = end < text.size() ? text[end] : ' ';
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != ':') return at;
  }
  return 0;
}

// One pass over one text. The steps return false on failure and run stops at the first one. error_
// is not cleared when a run starts, so a new object is made for each analysis.
class Analysis {
 public:
  Analysis(AnalysisContext& c, bool rewrite)
      : c_(c), text_(*c.text), reader_(*c.text, c.ui, c.latticeDirectory), rewrite_(rewrite) {}

  int run();

  // Math header evaluation shared by Analyze Header and Analyze Line: annotates the lines that
  // `replace` accepts. False after an error was shown.
  bool annotateMathHeader(int onlyLine);

  // May be empty although the run failed: when the reader delivers no line, or the excited orbit
  // step fails, nothing is recorded here.
  const std::optional<AnalysisError>& error() const { return error_; }

 private:
  // Records the failure; `offset` is where the fault starts in the line as read.
  bool fail(std::string message, const char* caption, const ContentLine* at, size_t offset = 0) {
    error_ = AnalysisError{std::move(message), caption, 0, 0};
    if (at && !at->fromInclude) {
      error_->line = at->index() + 1;
      error_->column = columnInText(*at, offset);
    }
    return false;
  }
  // The column in the text as typed: variable references before the fault would shift it, so
  // then the whole line is named.
  int columnInText(const ContentLine& at, size_t offset) const {
    const std::string typed = text_.line(at.index());
    // For a typed "$L Q1" read as "2.5 Q1", a fault at offset 4 follows differing prefixes, so
    // column 1 is given. In a line without references the same offset gives column 5.
    const bool samePrefix =
        offset < typed.size() && offset <= at.text.size() &&
        std::string_view(typed).substr(0, offset) == std::string_view(at.text).substr(0, offset);
    return samePrefix ? static_cast<int>(offset) + 1 : 1;
  }
  void placeCaret(int line) { text_.setCaret(line, 0); }
  void rewriteLine(const ContentLine& line, const std::string& replacement) {
    // Lines from an include file are never written back, because they have no line of their own in
    // the text buffer.
    if (rewrite_ && !line.fromInclude) text_.replaceLine(line.index(), replacement);
  }

  // The next content line with its variable references replaced.
  std::optional<ContentLine> next(int n);
  bool substitute(ContentLine& line);

  // Evaluates the math header up to the "Kelta" line, each line cut at the first of `cutAt`;
  // `visit` sees every line evaluated without error. False after an error was shown.
  using MathLineVisitor = std::function<void(const ContentLine& line, const std::string& expression,
                                             size_t cut, int rc, const std::string& result)>;
  bool evaluateMathHeader(int& n, const char* cutAt, const MathLineVisitor& visit);
  bool mathHeader(int& n);
  bool headerLines(int& n);
  bool fileReferences(std::optional<ContentLine>& line);
  bool readFileReference(const ContentLine& line, std::array<bool, kFileReferenceSlots>& filled);
  bool countBeamLine(int& n, size_t& tokens);
  bool countElements(int& elementCount, int& matrixCount);
  bool elementPass();
  bool resolveBeamLine();

  AnalysisContext& c_;
  TextBuffer& text_;
  LatticeReader reader_;
  bool rewrite_;
  std::optional<AnalysisError> error_;
};

bool Analysis::substitute(ContentLine& line) {
  std::string replaced, missing;
  // The result goes to a separate string, so on failure line.text is still the unreplaced text in
  // which the missing reference is located.
  if (!substituteVariables(line.text, c_.calculator, replaced, missing))
    return fail(missing, "Variable not found", &line, referenceOffset(line.text, missing));
  line.text = std::move(replaced);
  return true;
}

std::optional<ContentLine> Analysis::next(int n) {
  auto line = reader_.nextLine(n);
  // An empty result stands both for no further line and for an unknown variable; callers stop in
  // either case.
  if (line && !substitute(*line)) return std::nullopt;
  return line;
}

bool Analysis::evaluateMathHeader(int& n, const char* cutAt, const MathLineVisitor& visit) {
  double value = 0;
  std::string result, error;
  for (;;) {
    // Lines are taken straight from the reader, not through next(): here the calculator gets the
    // expression as typed, without variable replacement.
    auto line = reader_.nextLine(n);
    if (!line) return fail(kKeltaMissing, kConversionError, nullptr);
    n = line->next;
    if (startsWith(kKelta, line->text)) {
      // Kept for analyseLine, which uses it to tell whether the caret stands in the math header.
      c_.lattice.anchors.afterKelta = n;
      return true;
    }
    // Without a cut character this is npos: the expression is then the whole line, and
    // mathLineComment finds no comment.
    const size_t cut = line->text.find_first_of(cutAt);
    const std::string expression = line->text.substr(0, cut);
    const int rc = c_.calculator.evaluateLine(expression, kResultFormat, value, result, error);
    // Only a positive code is an error. Zero and negative codes both reach the visitor, which may
    // treat them differently.
    if (rc > 0) {
      if (line->fromInclude)
        return fail(
            format("%s in file %s at line %d", error.c_str(), line->includeFile.c_str(), line->includeLine),
            "Calculator Error ", nullptr);
      return fail(error, kCalculatorError, &*line);
    }
    visit(*line, expression, cut, rc, result);
  }
}

bool Analysis::mathHeader(int& n) {
  // Cutting at ";" drops the value written by an earlier analysis: "a=2*3;  =>6" is evaluated as
  // "a=2*3" and gets a fresh annotation, so repeated runs do not pile up results.
  return evaluateMathHeader(
      n, ";",
      [this](const ContentLine& line, const std::string& expression, size_t cut, int,
             const std::string& result) {
        rewriteLine(line, rewrittenMathLine(expression, ";  =>" + result, mathLineComment(line.text, cut)));
      });
}

bool Analysis::headerLines(int& n) {
  LatticeHeader& h = c_.lattice.header;
  struct HeaderLine {
    int count;
    std::array<double*, 4> fields;
  };
  // Row order is the order of the lines in the text, and field order is the order of the values
  // within a line. The switch below relies on the same row numbers, so a change here has to be
  // made there too.
  const std::array<HeaderLine, 8> lines{{
      {2, {&h.Energy, &h.Mass}},
      {3, {&h.ex, &h.ey, &h.DPP}},
      {2, {&h.BetaX, &h.BetaY}},
      {4, {&h.AlfaX, &h.AlfaY, &h.Qx, &h.Qy}},
      {2, {&h.DispersX, &h.DispersY}},
      {2, {&h.Dsp_PrimeX, &h.DspPrimeY}},
      {4, {&h.X, &h.Y, &h.Z, &h.S}},
      {2, {&h.tetaX, &h.tetaY}},
  }};
  for (size_t k = 0; k < lines.size(); ++k) {
    // next() replaces variables, so header values may be given as references that the math header
    // defined.
    auto line = next(n);
    if (!line) return false;
    n = line->next;
    const LineValues read = readLineValues(line->text, lines[k].count);
    for (int v = 0; v < lines[k].count; ++v)
      *lines[k].fields[static_cast<size_t>(v)] = read.values[static_cast<size_t>(v)];
    switch (k) {
      case 0:
        rewriteLine(*line, format("Energy[MeV]=%-8.8lg   Mass[MeV]=%-8.8lg ", h.Energy, h.Mass));
        h.rigidity = rigidity(h.Energy, h.Mass);
        // The line has already been rewritten at this point, so with rewriting on a rejected line
        // is shown in its normalized form.
        if (h.Energy <= 0 || h.Mass <= 0)
          return fail("Energy and/or mass cannot be zero or negative", kConversionError, &*line);
        break;
      case 1:
        rewriteLine(*line, format("Emittance: ex[cm]=%g  ey[cm]=%g  DP/P=%g ", h.ex, h.ey, h.DPP));
        break;
      case 2:
        rewriteLine(*line, format("Initial:\tBetaX[cm]=%g \tBetaY[cm]=%g ", h.BetaX, h.BetaY));
        if (h.BetaX <= 0 || h.BetaY <= 0)
          return fail("Beta-function cannot be zero or negative", kConversionError, &*line);
        break;
      case 3:
        rewriteLine(*line, format("\tAlfaX=%g \tAlfaY=%g  Qx=%g  Qy=%g", h.AlfaX, h.AlfaY, h.Qx, h.Qy));
        break;
      case 4:
        rewriteLine(*line, format("\tDispersX[cm]=%g \tDispersY[cm]=%g ", h.DispersX, h.DispersY));
        break;
      case 5: rewriteLine(*line, format("\tDsp_PrimeX=%g \tDspPrimeY=%g ", h.Dsp_PrimeX, h.DspPrimeY)); break;
      case 6:
        // The text gets three decimals while the header keeps the value as read: 1.23456 is
        // written as 1.235, which is what the next analysis will read.
        rewriteLine(*line, format("\tX[cm]=%-8.3lf \tY[cm]=%-8.3lf \tZ[cm]=%-8.3lf \tS[cm]=%-8.3lf ", h.X,
                                  h.Y, h.Z, h.S));
        break;
      case 7:
        rewriteLine(*line, format("\ttetaX[deg]=%-8.8lg \ttetaY[deg]=%-8.8lg ", h.tetaX, h.tetaY));
        break;
    }
  }
  return true;
}

// Expects a slot number, a blank and a file path. The file is read twice, first to count rows and
// then to take the points. `filled` marks the slots already used in this block.
bool Analysis::readFileReference(const ContentLine& line, std::array<bool, kFileReferenceSlots>& filled) {
  constexpr const char* kParsing = "Parsing error";
  const std::string& text = line.text;
  size_t i = text.find_first_not_of(" \t");
  // Stays npos when nothing follows the number; the path is then missing and the line is a syntax
  // error.
  const size_t numberEnd = i == std::string::npos ? i : text.find_first_of(" \t", i);
  std::optional<std::string> path;
  char* stop = nullptr;
  long number = 0;
  if (i != std::string::npos && numberEnd != std::string::npos) {
    const std::string word = text.substr(i, numberEnd - i);
    number = std::strtol(word.c_str(), &stop, 10);
    // strtol leaves stop at the beginning when the word starts with no number, and path then stays
    // empty.
    if (stop != word.c_str())
      path = resolvePath(std::string_view(text).substr(numberEnd), reader_.directory());
  }
  if (!path) return fail(format("Syntax error at line %s", text.c_str()), kParsing, &line);
  if (number < 0 || number >= kFileReferenceSlots)
    return fail(
        format("File reference number of %d is outside allowed range of [0,%d]",
               static_cast<int>(std::clamp(number, -2147483647L, 2147483647L)), kFileReferenceSlots - 1),
        kParsing, &line);
  const auto slot = static_cast<size_t>(number);
  // A slot can be given once per block; a second line with the same number is an error and does
  // not replace the first.
  if (filled[slot]) return fail("Repeated reference to external file", kParsing, &line);

  std::error_code ec;
  std::ifstream in;
  // The check keeps directories from being opened as files, and the error code overload reports
  // problems without throwing.
  if (std::filesystem::is_regular_file(*path, ec)) in.open(*path, std::ios::binary);
  if (!in.is_open()) return fail(*path, "Error to open file. File name -", &line);

  std::string row;
  int rows = 0;
  // Counts every row that is not a "#" comment, blank ones included. This is an upper bound for
  // the points, good for reserving memory and for refusing short files early; the real count is
  // tested after reading.
  while (std::getline(in, row))
    if (row.empty() || row[0] != '#') ++rows;
  if (rows < kMinimumFieldPoints) return fail(*path, "Parsing error: too short external file -", &line);

  FileReference& ref = c_.lattice.fileReferences[slot];
  ref.clear();
  try {
    ref.x.reserve(static_cast<size_t>(rows));
    ref.y.reserve(static_cast<size_t>(rows));
  } catch (const std::bad_alloc&) {
    return fail("Cannot allocate memory", "Error", &line);
  }
  // The counting loop ended with the stream in a failed state, and seekg does nothing until that
  // is cleared.
  in.clear();
  in.seekg(0);
  while (std::getline(in, row)) {
    if (!row.empty() && row[0] == '#') continue;
    double x = 0, y = 0;
    // Rows that do not begin with two numbers are skipped without an error.
    if (std::sscanf(row.c_str(), "%le %le ", &x, &y) != 2) continue;
    // Written as a negated comparison so that equal values and NaN are refused as well: x values
    // 1, 2, 2 stop at the third point. The spline needs strictly growing x.
    if (!ref.x.empty() && !(x > ref.x.back())) {
      ref.clear();
      return fail(*path, "Error: X coordinate must grow in file", &line);
    }
    ref.x.push_back(x);
    ref.y.push_back(y);
  }
  if (ref.count() < kMinimumFieldPoints) {
    ref.clear();
    return fail(*path, "Parsing error: too short external file -", &line);
  }
  // Computed once all points are in, because a natural spline's second derivatives depend on the
  // whole curve.
  ref.secondDerivatives = naturalSplineSecondDerivatives(ref.x, ref.y);
  filled[slot] = true;
  return true;
}

// On entry `line` is the first line after the header. The block is optional; if it is there,
// `line` is moved on to the one after its end mark, so the caller finds its next candidate in
// `line` either way.
bool Analysis::fileReferences(std::optional<ContentLine>& line) {
  if (!startsWith(kFileReferenceStart, line->text)) return true;
  for (auto& ref : c_.lattice.fileReferences) ref.clear();
  std::array<bool, kFileReferenceSlots> filled{};
  for (;;) {
    line = next(line->next);
    if (!line) return false;
    if (startsWith(kFileReferenceEnd, line->text)) break;
    if (!readFileReference(*line, filled)) return false;
  }
  line = next(line->next);
  return line.has_value();
}

// First pass over the beam line, up to "end lattice". It counts the names and rejects invalid
// types, but cannot check that the names exist, since the element list comes later in the text.
// The count serves to reserve the positions.
bool Analysis::countBeamLine(int& n, size_t& tokens) {
  for (;;) {
    auto line = next(n);
    if (!line) return false;
    n = line->next;
    if (startsWith(kEndLattice, line->text)) return true;
    size_t at = 0;
    for (;;) {
      const ScannedName token = scanElementName(line->text, at);
      if (token.status == ScannedName::Status::EndOfLine) break;
      if (token.status == ScannedName::Status::InvalidType) {
        const std::string name(token.nameView());
        if (line->fromInclude)
          return fail(format("No element with name <%s> in line %d <%s> in file %s at line", name.c_str(),
                             line->includeLine, line->text.c_str(), line->includeFile.c_str()),
                      kConversionError, nullptr);
        // `at` still points to where the scan of this token began, so wordStart has to step over
        // the blanks to reach the name.
        return fail(format("No element with name <%s> in line <%s>", name.c_str(), line->text.c_str()),
                    kConversionError, &*line, wordStart(line->text, at));
      }
      ++tokens;
      at = token.next;
    }
  }
}

// Counts elements and matrices so that elementPass can fill vectors of the final size. Names are
// not judged here; elementPass reports the bad ones.
bool Analysis::countElements(int& elementCount, int& matrixCount) {
  auto readListLine = [&](int n, ContentLine& line) {
    switch (reader_.read(n, line)) {
      // Uses read() because next() cannot tell the end of the text from a failure: a text that
      // ends inside the list gets its own message, placed on the last line.
      case LatticeReader::Status::Line: return substitute(line);
      case LatticeReader::Status::EndOfText:
        error_ = AnalysisError{"There is no the operator: end list", kConversionError, text_.lineCount(), 1};
        return false;
      case LatticeReader::Status::Failed: return false;
    }
    return false;
  };
  ContentLine line;
  // Line numbers kept in the anchors refer to the main text, so an include file still open from
  // the previous pass must be closed before starting from one.
  reader_.closeInclude();
  int n = c_.lattice.anchors.firstElementLine;
  for (;;) {
    if (!readListLine(n, line)) return false;
    n = line.next;
    if (startsWith(kEndList, line.text)) {
      // The zero-based line just before "end list"; analyseLine compares the caret with it.
      c_.lattice.anchors.lastElementLine = line.index() - 1;
      return true;
    }
    ++elementCount;
    // The first character of the name decides whether matrix lines follow. Those rows must be
    // stepped over here, or they would be counted as elements.
    if (scanElementName(line.text, 0).name[0] != 0 && hasMatrixLines(scanElementName(line.text, 0).name[0])) {
      ++matrixCount;
      for (int r = 0; r < kMatrixRows; ++r) {
        if (!readListLine(n, line)) return false;
        n = line.next;
      }
    }
  }
}

// Second pass over the list: parses each element, writes it back in standard form and reads the
// matrix rows behind it. It loops over the counted elements, so it has to consume lines in the
// same way as countElements.
bool Analysis::elementPass() {
  Lattice& lat = c_.lattice;
  reader_.closeInclude();  // each pass starts from its anchor
  int n = lat.anchors.firstElementLine;
  int matrixNumber = 0;
  for (size_t index = 0; index < lat.elements.size(); ++index) {
    auto line = next(n);
    if (!line) return false;
    n = line->next;
    const ScannedName scanned = scanElementName(line->text, 0);
    if (scanned.status != ScannedName::Status::Ok) {
      const std::string name(scanned.nameView());
      if (line->fromInclude)
        return fail(format("No element with name <%s> in line %d <%s> in file %s", name.c_str(),
                           line->includeLine, line->text.c_str(), line->includeFile.c_str()),
                    kConversionError, nullptr);
      return fail(format("No element with name <%s> in line <%s> ", name.c_str(), line->text.c_str()),
                  kConversionError, &*line, wordStart(line->text, 0));
    }
    Element& element = lat.elements[index];
    // Starts from defaults, so that nothing but the values of this line ends up in the element.
    element = Element{};
    element.name = scanned.name;
    const LineValues values =
        readLineValues(std::string_view(line->text).substr(scanned.next), kElementValues);
    // The message names the line; the caret stays where it was.
    if (values.overThreshold)
      return fail(format("The value of argument above threshold of %e in the line %d <%s>", kValueThreshold,
                         reportedLineNumber(*line), line->text.c_str()),
                  "Parsing Error", nullptr);
    std::string message;
    // matrixNumber is still the index that this element's matrix would take; it advances only
    // below, for kinds that have matrix lines.
    if (!setElementParameters(element, values.values, matrixNumber, lat.fileReferences, message))
      return fail(message, kConversionError, &*line);
    rewriteLine(*line, formatElement(element));
    if (!kindOf(element).matrixLines) continue;
    UserMatrix& matrix = lat.userMatrices[static_cast<size_t>(matrixNumber++)];
    for (auto& row : matrix) {
      auto rowLine = next(n);
      if (!rowLine) return false;
      n = rowLine->next;
      parseReals(rowLine->text, row);
      rewriteLine(*rowLine,
                  format("%g\t%g\t%g\t%g\t%g\t%g ", row[0], row[1], row[2], row[3], row[4], row[5]));
    }
  }
  return true;
}

// Second pass over the beam line: translates each name into an index into the element list. It
// must run after elementPass, which fills in the names.
bool Analysis::resolveBeamLine() {
  Lattice& lat = c_.lattice;
  // The keys are views of names stored in lat.elements, so that vector must not change while the
  // map is in use.
  std::unordered_map<std::string_view, int> firstByName;
  firstByName.reserve(lat.elements.size());
  for (size_t i = 0; i < lat.elements.size(); ++i)
    firstByName.emplace(lat.elements[i].nameView(), static_cast<int>(i));

  reader_.closeInclude();
  int n = lat.anchors.afterBeginLattice;
  for (;;) {
    auto line = next(n);
    if (!line) return false;
    n = line->next;
    if (startsWith(kEndLattice, line->text)) return true;
    size_t at = 0;
    for (;;) {
      ScannedName token = scanElementName(line->text, at);
      if (token.status == ScannedName::Status::EndOfLine) break;
      // Taken before `at` moves past the token, so that an error can point to the start of the
      // name.
      const size_t start = wordStart(line->text, at);
      at = token.next;
      const auto found = firstByName.find(token.nameView());
      if (found == firstByName.end()) {
        const std::string name(token.nameView());
        if (line->fromInclude)
          return fail(format("No such element with name %s in the list of elements. File %s, line %d.",
                             name.c_str(), line->includeFile.c_str(), line->includeLine),
                      kConversionError, nullptr);
        return fail(format("No such element with name %s in the list of elements", name.c_str()),
                    kConversionError, &*line, start);
      }
      // One entry per occurrence, in beam line order. Repeated names share the element index but
      // each keeps its own label.
      lat.positions.push_back({found->second, std::move(token.label)});
    }
  }
}

// Returns 0 on success and 1 on failure. Lines rewritten before a failure stay rewritten, and
// lattice data may be left partly filled.
int Analysis::run() {
  Lattice& lat = c_.lattice;
  if (text_.lineCount() < kMinimumLines) {
    fail("Too short file to be Kelta file", kConversionError, nullptr);
    return 1;
  }
  // Replacing lines can move the caret, so its line is remembered and restored at the end, at
  // column 0.
  const int caretLine = text_.caretLine();
  c_.calculator.reset();
  reader_.closeInclude();

  int n = 0;
  if (!mathHeader(n) || !headerLines(n)) return 1;

  auto line = next(n);
  if (!line || !fileReferences(line)) return 1;

  if (!startsWith(kBeginLattice, line->text)) {
    fail("The line must be: begin lattice", kConversionError, &*line);
    return 1;
  }
  const double periods = readLineValues(line->text, 1).values[0];
  // Values below one, such as 0 or 0.5, become one period, and 3.7 becomes 3. The upper limit is
  // applied before the cast, because converting a double too large for int is undefined.
  lat.periods = periods < 1 ? 1 : static_cast<int>(std::min(periods, 2147483647.0));
  rewriteLine(*line, format("begin lattice. Number of periods=%d ", lat.periods));
  // Must be read before the clear below; it decides later whether the fit undo data still match
  // the elements.
  const size_t previousElementCount = lat.elements.size();
  lat.positions.clear();
  lat.elements.clear();
  lat.userMatrices.clear();
  lat.anchors.afterBeginLattice = line->next;

  n = line->next;
  size_t tokens = 0;
  if (!countBeamLine(n, tokens)) return 1;

  line = next(n);
  if (!line) return 1;
  if (!startsWith(kBeginList, line->text)) {
    fail("The line must be: begin list", kConversionError, &*line);
    return 1;
  }
  rewriteLine(*line, std::string(kBeginList));
  lat.anchors.firstElementLine = line->next;

  int elementCount = 0, matrixCount = 0;
  if (!countElements(elementCount, matrixCount)) return 1;

  try {
    // All elements exist from here on and are filled in place, so elementPass never reallocates
    // the vector.
    lat.elements.assign(static_cast<size_t>(elementCount), Element{});
    lat.userMatrices.assign(static_cast<size_t>(matrixCount), UserMatrix{});
    lat.positions.reserve(tokens);
  } catch (const std::bad_alloc&) {
    fail("Can not get enough memory for the task", kConversionError, nullptr);
    return 1;
  }
  // Undo data belong to a list of a certain size and are dropped when the element count changes,
  // for example from 40 to 41.
  if (static_cast<size_t>(elementCount) != previousElementCount) lat.fitUndo.reset();

  if (!elementPass() || !resolveBeamLine()) return 1;
  reader_.closeInclude();

  lat.totalLength = sumOfLengths(lat);
  lat.lengthChange = 0;
  // The step is optional and may alter element lengths. totalLength keeps the length before it,
  // and the difference goes to lengthChange: 1000 growing to 1000.5 gives 0.5.
  if (c_.control.excitedOrbit && c_.excitedOrbitStep) {
    if (!c_.excitedOrbitStep(c_)) return 1;
    lat.lengthChange = sumOfLengths(lat) - lat.totalLength;
  }
  if (rewrite_) placeCaret(caretLine);
  lat.analysed = true;
  return 0;
}

// A negative onlyLine annotates the whole header. With a single line chosen, the others are still
// evaluated, since it may use variables they define, and an error in any of them fails the call.
bool Analysis::annotateMathHeader(int onlyLine) {
  c_.calculator.reset();
  reader_.closeInclude();
  int n = 0;
  // The expression also ends at "#", so a comment without a ";" before it stays out of the
  // calculation and is put back behind the result.
  return evaluateMathHeader(n, ";#",
                            [this, onlyLine](const ContentLine& line, const std::string& expression,
                                             size_t cut, int rc, const std::string& result) {
                              if (line.fromInclude || (onlyLine >= 0 && line.index() != onlyLine)) return;
                              text_.replaceLine(
                                  line.index(),
                                  rewrittenMathLine(expression, rc < 0 ? std::string(";") : ";  =>" + result,
                                                    mathLineComment(line.text, cut)));
                            });
}

}  // namespace

// "a=2" with the annotation ";  =>2" and the comment "# x" becomes "a=2;  =>2  # x". Without an
// annotation it becomes "a=2;  # x", and with neither it stays "a=2". The ";" is added so that the
// comment remains separated from the expression.
std::string rewrittenMathLine(std::string_view expression, std::string_view annotation,
                              std::string_view comment) {
  std::string text(expression);
  if (!annotation.empty())
    text += annotation;
  else if (!comment.empty())
    text += ';';
  if (!comment.empty()) {
    text += "  ";
    text += comment;
  }
  return text;
}

std::string_view mathLineComment(std::string_view line, size_t from) {
  // Also catches npos, which callers pass when the line had no cut character.
  if (from >= line.size()) return {};
  const size_t hash = line.find('#', from);
  return hash == std::string_view::npos ? std::string_view() : line.substr(hash);
}

std::string mathLineWithValue(std::string_view line, size_t equal, std::string_view value) {
  // For "a=5;  =>5 # gain" with equal 1 and value "7" the result is "a=7;  # gain": the old
  // expression and its result go, the comment stays.
  std::string expression(line.substr(0, equal + 1));
  expression += value;
  return rewrittenMathLine(expression, {}, mathLineComment(line, equal + 1));
}

std::optional<AnalysisError> analyseLatticeText(AnalysisContext& context, bool rewriteRequested) {
  // The default error has no message and no line, so showing it neither opens a message nor moves
  // the caret.
  if (!context.text) return AnalysisError{};
  // Rewriting needs both the caller's request and the user's setting; either one alone leaves the
  // text as it is.
  Analysis analysis(context, rewriteRequested && context.control.rewriteMainBuffer);
  if (analysis.run() == 0) return std::nullopt;
  // A failure without a recorded error still has to differ from success, so an empty error is
  // returned instead of nullopt.
  return analysis.error().value_or(AnalysisError{});
}

void showAnalysisError(const AnalysisError& error, Ui& ui, TextBuffer* text) {
  if (!error.message.empty()) ui.message(error.message, error.caption);
  // The caret goes to the start of the line, whatever the column.
  if (text && error.line > 0) text->setCaret(error.line - 1, 0);
}

int analyseLattice(AnalysisContext& context, bool rewriteRequested) {
  const std::optional<AnalysisError> error = analyseLatticeText(context, rewriteRequested);
  if (!error) return 0;
  showAnalysisError(*error, context.ui, context.text);
  return 1;
}

namespace {

// Annotates the math header (every line, or only `onlyLine`); an error is shown as the analysis
// shows its own.
void annotateHeader(AnalysisContext& context, int onlyLine) {
  Analysis analysis(context, true);
  if (!analysis.annotateMathHeader(onlyLine) && analysis.error())
    showAnalysisError(*analysis.error(), context.ui, context.text);
}

// The element line under the caret rewritten on its own; the error when it does not read.
std::optional<AnalysisError> rewriteElementLine(AnalysisContext& context, int caret) {
  TextBuffer& text = *context.text;
  const std::string typed = text.line(caret);
  std::string line, missing;
  if (!substituteVariables(typed, context.calculator, line, missing))
    return AnalysisError{missing, "Variable not found", caret + 1,
                         static_cast<int>(referenceOffset(typed, missing)) + 1};
  // Blank lines and comments may stand between elements; they are left alone and are no error.
  if (isBlankOrComment(line)) return std::nullopt;
  const ScannedName scanned = scanElementName(line, 0);
  if (scanned.status != ScannedName::Status::Ok)
    return AnalysisError{format("No element with name <%s> in line <%s> ",
                                std::string(scanned.nameView()).c_str(), line.c_str()),
                         kConversionError, caret + 1, 1};
  // A throwaway element: the line is only reformatted, and the lattice data stay untouched. The
  // matrix number 0 passed below goes no further than this element either.
  Element scratch;
  scratch.name = scanned.name;
  const LineValues values = readLineValues(std::string_view(line).substr(scanned.next), kElementValues);
  if (values.overThreshold)
    return AnalysisError{format("The value of argument above threshold of %e in the line %d <%s>",
                                kValueThreshold, caret + 1, line.c_str()),
                         "Parsing Error", 0, 0};
  std::string message;
  if (!setElementParameters(scratch, values.values, 0, context.lattice.fileReferences, message))
    return AnalysisError{message, kConversionError, caret + 1, 1};
  text.replaceLine(caret, formatElement(scratch));
  return std::nullopt;
}

}  // namespace

void analyseHeader(AnalysisContext& context) {
  if (!context.text) return;
  annotateHeader(context, -1);
}

void analyseLine(AnalysisContext& context) {
  if (!context.text) return;
  // Runs the full analysis first, so that anchors and variables match the current text. It asks
  // for rewriting only if the lattice has not been analysed yet; later calls are meant to change
  // just the caret line.
  if (analyseLattice(context, !context.lattice.analysed) != 0) return;
  const int caret = context.text->caretLine();
  const TextAnchors& anchors = context.lattice.anchors;
  if (caret < anchors.afterKelta - 1) {
    annotateHeader(context, caret);
    return;
  }
  // Outside the math header and the element list there is nothing to do for a single line.
  if (caret < anchors.firstElementLine || caret > anchors.lastElementLine) return;
  if (const auto error = rewriteElementLine(context, caret))
    showAnalysisError(*error, context.ui, context.text);
}

int analyseLatticeCommand(AnalysisContext& context) {
  if (!context.text) return 1;
  // Asked first because the rewritten lines hold numbers where the user had typed variable
  // references. A refusal returns 1, the same as a failed analysis.
  const Answer answer = context.ui.message(
      "Analyse Lattice will distroy all relations to the variables. Are you sure that you want to proceed?",
      "Analyse Lattice", Buttons::YesNo);
  if (answer != Answer::Yes) return 1;
  const bool saved = context.control.rewriteMainBuffer;
  // analyseLatticeText rewrites only with this setting on, so it is forced for the one call and
  // restored afterwards, whether the analysis succeeds or not.
  context.control.rewriteMainBuffer = true;
  const int result = analyseLattice(context, true);
  context.control.rewriteMainBuffer = saved;
  return result;
}

}  // namespace kelta
