#include "exchange/resolve_import.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <map>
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
constexpr size_t kMaxWord = 9;
constexpr size_t kMaxValue = 20;
constexpr int kNamesPerLine = 9;
constexpr double kMeVPerGeV = 1000.0;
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

struct Statement {
  std::string name;
  Kind kind = Kind::Drift;
  char letter = 'o';
  std::array<double, kKeys.size()> values{};
};

// 0, or the error code of a statement that cannot be decoded.
int decode(const std::string& text, Statement& s) {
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
  while (pos < text.size()) {
    ++pos;  // the comma
    comma = text.find(',', pos);
    const size_t end = comma == std::string::npos ? text.size() : comma;
    const std::string_view entry = std::string_view(text).substr(pos, end - pos);
    pos = end;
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
    s.values[k] = std::strtod(std::string(value).c_str(), nullptr);
  }
  return 0;
}

class ResolveImport {
 public:
  ResolveImport(std::string_view text, const ImportPaths& paths) : lines_(fileLines(text)), paths_(paths) {
    readStatements();
  }
  ConversionResult run();

 private:
  void readStatements();
  // The table name of an element: its own, one stored for the same length, or a new one.
  std::string tableName(const Statement& s);
  bool beamLine(size_t& count);
  void elementList();
  void write(const Statement& s, const std::string& name, double tilt);
  void line(const Element& e) {
    r_.output += formatElement(e) + " \n";
    ++r_.summary.written;
  }

  std::vector<std::string> lines_;
  ImportPaths paths_;
  ConversionResult r_;
  std::vector<std::string> statements_;
  // The naming table: (name, LENGTH) pairs in the order they were entered, found by name.
  struct Entry {
    double length;
    std::string stored;
  };
  std::vector<Entry> table_;
  std::unordered_map<std::string, std::vector<size_t>> entriesOfName_;
  std::set<std::string> written_;
  int writtenNames_ = 0;
};

void ResolveImport::readStatements() {
  std::string current;
  int linesInStatement = 0;
  for (const std::string& line : lines_) {
    ++linesInStatement;
    for (char c : line) {
      if (c == ' ' || c == '\t') continue;
      if (c == ';') {
        statements_.push_back(std::move(current));
        current.clear();
        linesInStatement = 0;
        continue;
      }
      current += c;
    }
    if (current.empty()) linesInStatement = 0;
    // A statement runs over at most three lines; a longer one ends the file.
    if (linesInStatement >= kMaxStatementLines + 1) return;
  }
}

std::string ResolveImport::tableName(const Statement& s) {
  const std::string own = s.letter + s.name;
  if (s.kind == Kind::Accel) return "A";
  std::vector<size_t>& entries = entriesOfName_[own];
  for (size_t k : entries)
    if (table_[k].length == s.values[LENGTH]) return table_[k].stored;
  std::string stored = entries.empty() ? own : format("%c%-4d", own[0], static_cast<int>(table_.size()));
  stored = stored.substr(0, stored.find(' '));
  entries.push_back(table_.size());
  table_.push_back({s.values[LENGTH], stored});
  return stored;
}

bool ResolveImport::beamLine(size_t& count) {
  std::string& out = r_.output;
  int names = 0;
  auto name = [&](const std::string& n) {
    out += n + " ";
    if (++names % kNamesPerLine == 0) out += "\n";
  };
  for (count = 1; count < statements_.size(); ++count) {
    const std::string& text = statements_[count];
    if (startsWith("END_BEAM_LINE", text)) break;
    if (count > kMaxStatements) {
      r_.messages.push_back({kResolveLimitMessage, kResolveLimitCaption});
      return false;
    }
    Statement s;
    if (const int error = decode(text, s)) {
      r_.windowLines.push_back(
          format("Error %d in DecodeLine function at line %d.", error, static_cast<int>(count)));
      r_.windowLines.push_back(text);
      break;
    }
    ++r_.summary.read;
    switch (s.kind) {
      case Kind::Rotation: break;
      case Kind::Accel:
        out += "O A O ";
        names += 3;
        break;
      case Kind::Bend: {
        const std::string n = tableName(s);
        name("g" + n.substr(1));
        name(n);
        name("G" + n.substr(1));
        break;
      }
      default: name(tableName(s)); break;
    }
  }
  return true;
}

void ResolveImport::write(const Statement& s, const std::string& name, double tilt) {
  const std::array<double, kKeys.size()>& v = s.values;
  Element e = scratchElement(name);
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
      line(edgeElement("g" + name.substr(1), e.B, v[BETA_IN] * kRadiansToDegrees,
                       fringeEffectiveLength(v[BETA_IN], gap * v[K_IN]), tilt));
      line(e);
      line(edgeElement("G" + name.substr(1), e.B, v[BETA_OUT] * kRadiansToDegrees,
                       fringeEffectiveLength(v[BETA_OUT], gap * v[K_OUT]), tilt));
      return;
    }
    case Kind::Accel: {
      r_.output += "O \tL[cm]=10. \n";
      Element a = scratchElement("A");
      a.L = 50;
      a.N = 5;
      a.B = 7;
      a.G = 1000 * v[EGAIN];
      a.S = v[PHASE] * kRadiansToDegrees;
      a.Tilt = 20;
      line(a);
      return;
    }
    default: break;
  }
  line(e);
}

void ResolveImport::elementList() {
  table_.clear();
  entriesOfName_.clear();
  double tilt = 0;
  for (size_t count = 1; count < statements_.size() && count <= kMaxStatements; ++count) {
    const std::string& text = statements_[count];
    if (startsWith("END_BEAM_LINE", text)) break;
    Statement s;
    if (decode(text, s) != 0) break;
    if (s.kind == Kind::Rotation) {
      tilt += s.values[ANGLE] * kRadiansToDegrees;
      if (std::fabs(tilt) < kTiltZero) tilt = 0;
      continue;
    }
    const std::string name = tableName(s);
    if (!written_.insert(name).second) continue;
    ++writtenNames_;
    write(s, name, tilt);
  }
}

ConversionResult ResolveImport::run() {
  if (statements_.empty() || !startsWith("START_VALUES", statements_[0])) {
    r_.windowLines.push_back("ERROR: The first line is not START_VALUES");
    return r_;
  }
  // The first two values after "=": the total energy [GeV] and the start position.
  std::array<double, 2> start{};
  size_t pos = 0;
  for (double& value : start) {
    pos = statements_[0].find('=', pos);
    if (pos == std::string::npos) break;
    value = std::strtod(statements_[0].c_str() + ++pos, nullptr);
  }
  LatticeHeader h;
  h.Energy = kMeVPerGeV * start[0] - kResolveMass;
  h.Mass = kResolveMass;
  h.BetaX = h.BetaY = 1000;
  h.S = start[1];
  r_.output = "Kelta\n" + importHeaderText(h, ImportStyle::Resolve);
  size_t count = 0;
  if (!beamLine(count)) return r_;
  r_.windowLines.push_back(
      format("File %s inculude %d elements", paths_.input.c_str(), static_cast<int>(count)));
  r_.output += "\nend lattice\n";
  r_.output += "begin list \n";
  elementList();
  r_.output += "end list \n";
  r_.windowLines.push_back(
      format("File %s inculudes %d different names of elements", paths_.input.c_str(), writtenNames_));
  r_.windowLines.push_back(format("Import done to file %s", paths_.output.c_str()));
  r_.ok = true;
  return r_;
}

}  // namespace

ConversionResult importResolve(std::string_view text, const ImportPaths& paths) {
  return ResolveImport(text, paths).run();
}

}  // namespace kelta
