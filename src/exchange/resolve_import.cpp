/*
 * Converts a Resolve beam line, a text of statements ended by semicolons, into the text of a
 * lattice file. The constructor cuts the input into statements; run takes the start values from
 * the first one, writes the header and then goes over the others twice. beamLine writes the names
 * in beam order, and elementList defines each different element once. Both passes must arrive at
 * the same names, so they enter elements into the naming table in the same order and with the same
 * running tilt. Messages and text gather in r_, whose ok is set at the very end.
 */
#include "exchange/resolve_import.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/format.h"
#include "common/text_functions.h"
#include "common/units.h"
#include "exchange/import_common.h"

namespace kelta {

namespace {

constexpr size_t kMaxStatements = 19999;
constexpr int kMaxStatementLines = 3;
// Names, type words and keys may have nine characters; a value must be shorter than kMaxValue, so
// it has 19 at the most.
constexpr size_t kMaxWord = 9;
constexpr size_t kMaxValue = 20;
constexpr int kNamesPerLine = 9;
constexpr double kResolveMass = 0.511006;
constexpr double kTiltZero = 1e-7;  // deg; a running tilt below this is taken as none
constexpr double kRadiansToDegrees = 180.0 / kPi;

enum class Kind { Drift, Bend, Quad, Sext, XCor, YCor, Mark, Moni, Rotation, Accel };
struct TypeWord {
  const char* word;
  Kind kind;
  char letter;
};
constexpr std::array<TypeWord, 10> kTypes{{{"DRIFT", Kind::Drift, 'o'},
                                           {"BEND", Kind::Bend, 'b'},
                                           {"QUAD", Kind::Quad, 'q'},
                                           {"SEXT", Kind::Sext, 's'},
                                           {"XCOR", Kind::XCor, 'k'},
                                           {"YCOR", Kind::YCor, 'k'},
                                           {"MARK", Kind::Mark, 'o'},
                                           {"MONI", Kind::Moni, 'o'},
                                           {"ROTATION", Kind::Rotation, 'o'},
                                           {"ACCEL", Kind::Accel, 'A'}}};

// These are the indexes into kKeys and Statement::values. decode stores a value under its place in
// kKeys and write reads it by these names, so both lists must keep the same order.
enum Key {
  LENGTH,
  B0,
  B1,
  B2,
  ANGLE,
  BETA_IN,
  BETA_OUT,
  H_IN,
  H_OUT,
  K_IN,
  K_OUT,
  GAP,
  EGAIN,
  PHASE,
  FREQUENCY
};
constexpr std::array<const char*, 15> kKeys{"LENGTH",  "B0",       "B1",    "B2",    "ANGLE",
                                            "BETA_IN", "BETA_OUT", "H_IN",  "H_OUT", "K_IN",
                                            "K_OUT",   "GAP",      "EGAIN", "PHASE", "FREQUENCY"};

// Values are kept as the input has them, and a key that is not given counts as 0; the conversion
// of units is left to write.
struct Statement {
  std::string name;
  Kind kind = Kind::Drift;
  char letter = 'o';
  std::array<double, kKeys.size()> values{};
};

// 0, or the error code of a statement that cannot be decoded: 1 to 8, or kRefusedValue with the
// message in `refused`.
constexpr int kRefusedValue = 9;
// Expects the text without blanks, as readStatements leaves it. "Q1:QUAD,LENGTH=0.5,B1=20" gives
// the name Q1, the letter q, values[LENGTH] = 0.5 and values[B1] = 20. On an error s is partly
// filled and must not be used. place is a copy, whose field is set to the key of the value being
// read.
int decode(const std::string& text, Statement& s, FieldPlace place, std::string& refused) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return 2;
  if (colon > kMaxWord) return 1;
  s.name = text.substr(0, colon);
  size_t pos = colon + 1;
  size_t comma = text.find(',', pos);
  const size_t typeEnd = comma == std::string::npos ? text.size() : comma;
  const std::string_view type = std::string_view(text).substr(pos, typeEnd - pos);
  if (type.size() > kMaxWord) return 3;
  const TypeWord* t = nullptr;
  for (const TypeWord& candidate : kTypes)
    if (startsWith(candidate.word, type)) {
      t = &candidate;
      break;
    }
  if (!t) return 4;
  s.kind = t->kind;
  s.letter = t->letter;
  pos = typeEnd;
  // At the top of each round pos stands on a comma or at the end of the text.
  while (pos < text.size()) {
    ++pos;  // the comma
    comma = text.find(',', pos);
    const size_t end = comma == std::string::npos ? text.size() : comma;
    const std::string_view entry = std::string_view(text).substr(pos, end - pos);
    pos = end;
    // Passes over doubled commas and one at the end of the statement.
    if (entry.empty()) continue;
    const size_t equals = entry.find('=');
    if (equals == std::string_view::npos) return 6;
    if (equals > kMaxWord) return 5;
    const std::string_view key = entry.substr(0, equals);
    size_t k = 0;
    while (k < kKeys.size() && !startsWith(kKeys[k], key)) ++k;
    if (k == kKeys.size()) return 7;
    const std::string_view value = entry.substr(equals + 1);
    if (value.size() >= kMaxValue) return 8;
    place.field = kKeys[k];
    const ValueRead read = readForeignValue(value, place);
    if (!read.refusal.empty()) {
      refused = read.refusal;
      return kRefusedValue;
    }
    s.values[k] = read.value;
  }
  return 0;
}

// The running tilt [deg] that the rotations before an element give it.
void addRotation(double& tilt, const Statement& rotation) {
  tilt += rotation.values[ANGLE] * kRadiansToDegrees;
  // Turning forth and back can leave a rounding remainder. tableName compares tilts exactly, so
  // without this an element after the back rotation would count as different from the same element
  // before the first one.
  if (std::fabs(tilt) < kTiltZero) tilt = 0;
}

// One object serves one conversion: run adds to r_ and to the counters and does not reset them.
class ResolveImport {
 public:
  ResolveImport(std::string_view text, const ImportPaths& paths) : lines_(fileLines(text)), paths_(paths) {
    readStatements();
  }
  ConversionResult run();

 private:
  void readStatements();
  // Decodes statement k; a failure is told in the window.
  bool decodeStatement(size_t k, Statement& s);
  // The table name of an element: its own, the one stored for an element of that name with the
  // same values and tilt, or a new one. `entered` tells whether it entered the table now.
  std::string tableName(const Statement& s, double tilt, bool* entered = nullptr);
  // entriesOfName_ holds indexes into table_, so the three containers have to be emptied together.
  void clearTable() {
    table_.clear();
    entriesOfName_.clear();
    storedNames_.clear();
  }
  bool beamLine(size_t& count);
  void elementList();
  void write(const Statement& s, const std::string& name, double tilt);
  // The element lines go through here to be counted in the summary; the plain drift "O" that write
  // puts before the first ACCEL does not, and is not counted.
  void line(const Element& e) {
    r_.output += formatElement(e) + " \n";
    ++r_.summary.written;
  }

  std::vector<std::string> lines_;
  ImportPaths paths_;
  ConversionResult r_;
  std::vector<std::string> statements_;
  std::vector<int> statementLines_;  // the line each statement begins on, from 1
  int overlongStatement_ = 0;        // the line of a statement that runs over too many lines
  // The naming table: the elements in the order they were entered, found by their own name.
  struct Entry {
    Statement statement;
    double tilt;
    std::string stored;
  };
  std::vector<Entry> table_;
  // The key is the element's own name, type letter included; the values are indexes into table_,
  // which stay valid because the table only grows until it is cleared.
  std::unordered_map<std::string, std::vector<size_t>> entriesOfName_;
  std::set<std::string> storedNames_;
  bool accelDriftWritten_ = false;
  int writtenNames_ = 0;
};

// Joins the characters of each statement across line ends, without blanks and tabs. Text after the
// last semicolon makes no statement.
void ResolveImport::readStatements() {
  std::string current;
  int linesInStatement = 0, begins = 0;
  for (size_t n = 0; n < lines_.size(); ++n) {
    ++linesInStatement;
    for (char c : lines_[n]) {
      if (c == ' ' || c == '\t') continue;
      if (c == ';') {
        statements_.push_back(std::move(current));
        // begins is 0 for an empty statement, as in ";;"; the current line stands in for it.
        statementLines_.push_back(begins ? begins : static_cast<int>(n) + 1);
        current.clear();
        linesInStatement = begins = 0;
        continue;
      }
      if (current.empty()) begins = static_cast<int>(n) + 1;
      current += c;
    }
    // Blank lines between statements do not count towards the limit.
    if (current.empty()) linesInStatement = 0;
    // A statement runs over at most three lines; a longer one ends the file.
    if (linesInStatement >= kMaxStatementLines + 1) {
      overlongStatement_ = begins;
      return;
    }
  }
}

bool ResolveImport::decodeStatement(size_t k, Statement& s) {
  std::string refused;
  const int error = decode(statements_[k], s, {paths_.input, statementLines_[k], {}}, refused);
  if (error == 0) return true;
  if (error == kRefusedValue) {
    r_.windowLines.push_back(refused);
  } else {
    // The number in this message is the index of the statement, with START_VALUES as 0; the last
    // of the three messages gives the line in the file.
    r_.windowLines.push_back(
        format("Error %d in DecodeLine function at line %d.", error, static_cast<int>(k)));
    r_.windowLines.push_back(statements_[k]);
    r_.windowLines.push_back(
        format("The statement begins at line %d of %s", statementLines_[k], paths_.input.c_str()));
  }
  return false;
}

std::string ResolveImport::tableName(const Statement& s, double tilt, bool* entered) {
  // An ACCEL is named by its type letter alone.
  const std::string own = s.kind == Kind::Accel ? std::string(1, s.letter) : s.letter + s.name;
  std::vector<size_t>& entries = entriesOfName_[own];
  if (entered) *entered = false;
  // The kind is compared too because types share letters: an XCOR and a YCOR of one name both have
  // the letter k. Values and tilt must be exactly equal for an entry to be used again.
  for (size_t k : entries)
    if (table_[k].statement.kind == s.kind && table_[k].statement.values == s.values &&
        table_[k].tilt == tilt)
      return table_[k].stored;
  // Another element of this name, or a name already given: the type letter and the entry count,
  // counted on until the name is free.
  std::string stored = own;
  // With five entries in the table, a second Q1 with other values becomes q5, or q6 if q5 is
  // taken. The test of storedNames_ covers the reverse case: an element named 5 whose own name q5
  // was already given to another.
  for (int n = static_cast<int>(table_.size()); !entries.empty() || storedNames_.count(stored); ++n) {
    stored = format("%c%d", own[0], n);
    if (!storedNames_.count(stored)) break;
  }
  // The index is taken before the entry is added, so it is that of the new entry.
  entries.push_back(table_.size());
  table_.push_back({s, tilt, stored});
  storedNames_.insert(stored);
  if (entered) *entered = true;
  return stored;
}

// Writes the names in beam order, starting after the START_VALUES statement. All elements up to
// END_BEAM_LINE are decoded here and their errors told, so elementList needs no messages of its
// own. On success count is the index of the END_BEAM_LINE statement.
bool ResolveImport::beamLine(size_t& count) {
  std::string& out = r_.output;
  int names = 0;
  auto name = [&](const std::string& n) {
    out += n + " ";
    if (++names % kNamesPerLine == 0) out += "\n";
  };
  double tilt = 0;
  for (count = 1; count < statements_.size(); ++count) {
    const std::string& text = statements_[count];
    if (startsWith("END_BEAM_LINE", text)) break;
    if (count > kMaxStatements) {
      r_.messages.push_back({kResolveLimitMessage, kResolveLimitCaption});
      return false;
    }
    Statement s;
    if (!decodeStatement(count, s)) return false;
    ++r_.summary.read;
    switch (s.kind) {
      // A rotation gets no name in the line: its angle is added to the tilt of the elements after
      // it, until another rotation changes it.
      case Kind::Rotation: addRotation(tilt, s); break;
      case Kind::Accel:
        out += "O " + tableName(s, tilt) + " O ";
        // No line break is tested here: from 8 names the count goes to 11, and the next break
        // comes at 18.
        names += 3;
        break;
      case Kind::Bend: {
        const std::string n = tableName(s, tilt);
        // The edges take the bend's table name with another first letter: bB1 gives gB1 bB1 GB1,
        // and a bend renamed to b7 gives g7 b7 G7. write forms the names in the same way, and the
        // two must agree.
        name("g" + n.substr(1));
        name(n);
        name("G" + n.substr(1));
        break;
      }
      default: name(tableName(s, tilt)); break;
    }
  }
  // Tested before the missing END_BEAM_LINE because reading stops at such a statement, and an
  // END_BEAM_LINE after it would wrongly be told as not found.
  if (overlongStatement_) {
    r_.windowLines.push_back(format("The statement at line %d of %s runs over more than %d lines",
                                    overlongStatement_, paths_.input.c_str(), kMaxStatementLines));
    return false;
  }
  if (count >= statements_.size()) {
    r_.windowLines.push_back(format("END_BEAM_LINE was not found in %s", paths_.input.c_str()));
    return false;
  }
  return true;
}

void ResolveImport::write(const Statement& s, const std::string& name, double tilt) {
  const std::array<double, kKeys.size()>& v = s.values;
  Element e = scratchElement(name);
  // Metres become centimetres here and below, so a gradient takes 0.01 and a sextupole strength
  // 1e-4: LENGTH = 0.5 and B1 = 20 give L = 50 and G = 0.2. B0 is passed on unchanged.
  e.L = kCentimetresPerMetre * v[LENGTH];
  switch (s.kind) {
    case Kind::Quad:
      e.G = v[B1] * 0.01;
      e.Tilt = tilt;
      break;
    case Kind::Sext:
      e.S = v[B2] * 1e-4;
      e.Tilt = tilt;
      break;
    case Kind::XCor:
    case Kind::YCor:
      e.B = v[B0];
      e.Tilt = tilt;
      break;
    case Kind::Bend: {
      e.B = v[B0];
      e.G = v[B1] * 0.01;
      e.Tilt = tilt;
      const double gap = kCentimetresPerMetre * v[GAP];
      // The angle goes to edgeElement in degrees but to fringeEffectiveLength in radians, as it
      // was read. The tilt is given to both edges as well as to the body.
      line(edgeElement("g" + name.substr(1), e.B, v[BETA_IN] * kRadiansToDegrees,
                       fringeEffectiveLength(v[BETA_IN], gap * v[K_IN]), tilt));
      line(e);
      line(edgeElement("G" + name.substr(1), e.B, v[BETA_OUT] * kRadiansToDegrees,
                       fringeEffectiveLength(v[BETA_OUT], gap * v[K_OUT]), tilt));
      return;
    }
    case Kind::Accel: {
      // beamLine puts an "O" on each side of an ACCEL; this one definition serves them all.
      if (!accelDriftWritten_) r_.output += "O \tL[cm]=10. \n";
      accelDriftWritten_ = true;
      Element a = scratchElement(name);
      // EGAIN and PHASE are the two values taken from the statement; the rest of the element is
      // fixed, its length included.
      a.L = 50;
      a.N = 5;
      a.B = 7;
      a.G = 1000 * v[EGAIN];
      a.S = v[PHASE] * kRadiansToDegrees;
      a.Tilt = 20;
      line(a);
      return;
    }
    // Drifts, markers and monitors carry just their length. A rotation does not get here, since
    // elementList skips it.
    default: break;
  }
  line(e);
}

void ResolveImport::elementList() {
  // With the entries of beamLine still in the table, each element would be found there, none would
  // count as entered, and the list would stay empty. The numbers in new names also come from the
  // table's size, so it has to grow from nothing again.
  clearTable();
  double tilt = 0;
  for (size_t count = 1; count < statements_.size() && count <= kMaxStatements; ++count) {
    const std::string& text = statements_[count];
    if (startsWith("END_BEAM_LINE", text)) break;
    Statement s;
    std::string refused;
    if (decode(text, s, {paths_.input, statementLines_[count], {}}, refused) != 0) break;
    if (s.kind == Kind::Rotation) {
      addRotation(tilt, s);
      continue;
    }
    bool entered = false;
    const std::string name = tableName(s, tilt, &entered);
    if (!entered) continue;
    // An ACCEL is left out because its name is the bare type letter by rule, not because of a
    // clash.
    if (s.kind != Kind::Accel && name != s.letter + s.name)
      r_.summary.renamed.push_back(s.name + " as " + name);
    // Counts a bend once, while summary.written counts its three lines.
    ++writtenNames_;
    write(s, name, tilt);
  }
}

ConversionResult ResolveImport::run() {
  if (statements_.empty() || !startsWith("START_VALUES", statements_[0])) {
    r_.windowLines.push_back("ERROR: The first line is not START_VALUES");
    return r_;
  }
  // The first two values after "=": the momentum [GeV/c] and the start position [m].
  std::array<double, 2> start{};
  const std::string& values = statements_[0];
  size_t pos = 0;
  // The values are taken by position and their keys are not compared; the key text goes into the
  // place handed to the number reader. A value that is not given stays 0.
  for (double& value : start) {
    const size_t equals = values.find('=', pos);
    if (equals == std::string::npos) break;
    const size_t comma = values.rfind(',', equals);
    const size_t key = comma == std::string::npos ? 0 : comma + 1;
    const size_t end = std::min(values.find(',', equals), values.size());
    const FieldPlace place{paths_.input, statementLines_[0], values.substr(key, equals - key)};
    const ValueRead read =
        readForeignValue(std::string_view(values).substr(equals + 1, end - equals - 1), place);
    if (!read.refusal.empty()) {
      r_.windowLines.push_back(read.refusal);
      return r_;
    }
    value = read.value;
    pos = end;
  }
  LatticeHeader h;
  // The kinetic energy of an electron of that momentum, p^2 / (W + m) with W the total energy.
  const double p = kMeVPerGeV * start[0];
  // This form equals W - m but does not subtract two nearly equal numbers when p is small. A
  // momentum of 0.001 GeV/c is p = 1 MeV/c, with W = 1.123 and an energy of 1 / 1.634 = 0.612 MeV.
  h.Energy = p * p / (std::hypot(p, kResolveMass) + kResolveMass);
  h.Mass = kResolveMass;
  h.BetaX = h.BetaY = 1000;
  h.S = kCentimetresPerMetre * start[1];
  r_.output = "Kelta\n" + importHeaderText(h, ImportStyle::Resolve);
  size_t count = 0;
  if (!beamLine(count)) return r_;
  r_.windowLines.push_back(
      format("File %s inculude %d elements", paths_.input.c_str(), static_cast<int>(count)));
  r_.output += "\nend lattice\n";
  r_.output += "begin list \n";
  elementList();
  r_.output += "end list \n";
  // The finished text is checked as a whole, header, line and list together, before the result may
  // count as ok.
  if (const std::string fault = convertedLatticeFault(r_.output); !fault.empty()) {
    r_.windowLines.push_back("The converted lattice does not analyse: " + fault);
    return r_;
  }
  r_.windowLines.push_back(
      format("File %s inculudes %d different names of elements", paths_.input.c_str(), writtenNames_));
  // No file is written here; the text is in r_.output and the path serves for the message.
  r_.windowLines.push_back(format("Import done to file %s", paths_.output.c_str()));
  r_.ok = true;
  return r_;
}

}  // namespace

ConversionResult importResolve(std::string_view text, const ImportPaths& paths) {
  return ResolveImport(text, paths).run();
}

}  // namespace kelta
