/*
 * Writes and reads tables of lattice functions. opticsTableText writes the column form;
 * readOpticsTable looks at the first character that is not blank and hands the text to readTfs or
 * readColumns. Both readers fill the same kind of result, in centimetres, with NaN for what the
 * table does not give, and set ok after the last row has passed. The lists kColumns and kSummary
 * tie the names in the file to the fields, so the writer and the column reader cannot drift apart.
 */
#include "exchange/optics_table_file.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include "common/format.h"
#include "common/units.h"
#include "exchange/tfs_table.h"

namespace kelta {

namespace {

constexpr std::string_view kTitleLine = "# Kelta reference optics";
constexpr std::string_view kSourcePrefix = "# source: ";
constexpr std::string_view kSummaryPrefix = "# summary:";
// NaN compares unequal to itself, so unknown values must be found with std::isfinite or
// std::isnan, not with ==.
constexpr double kUnknown = std::numeric_limits<double>::quiet_NaN();

// The columns of the file after NAME and S[cm], with the field of the functions each fills.
struct Column {
  const char* name;
  double TwissState::*field;
};
// readColumns demands the entries 0 and 2, BetaX and BetaY, by index; a new column must not move
// them.
constexpr std::array<Column, 10> kColumns{{{"BetaX", &TwissState::betaX},
                                           {"AlfaX", &TwissState::alfaX},
                                           {"BetaY", &TwissState::betaY},
                                           {"AlfaY", &TwissState::alfaY},
                                           {"DspX", &TwissState::dispX},
                                           {"DspXp", &TwissState::dispPrX},
                                           {"DspY", &TwissState::dispY},
                                           {"DspYp", &TwissState::dispPrY},
                                           {"NuX", &TwissState::nuX},
                                           {"NuY", &TwissState::nuY}}};

// The summary values in the order of the "# summary:" line.
constexpr std::array<std::pair<const char*, double OpticsSummary::*>, 5> kSummary{{
    {"Qx", &OpticsSummary::tuneX},
    {"Qy", &OpticsSummary::tuneY},
    {"ChromX", &OpticsSummary::chromaticityX},
    {"ChromY", &OpticsSummary::chromaticityY},
    {"Alpha", &OpticsSummary::momentumCompaction},
}};

// 17 significant digits bring back the same double when read. An infinite value is written as
// "nan" too, and so comes back as unknown.
std::string number(double v) { return std::isfinite(v) ? format("%.17g", v) : std::string("nan"); }

// A field as a number: "nan" and "-" are unknown; anything else that is not a number fails.
std::optional<double> fieldValue(std::string_view text) {
  if (text == "-" || text == "nan" || text == "NaN" || text == "NAN") return kUnknown;
  double v = 0;
  // std::from_chars does not take a leading plus sign.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The number must fill the whole field: "1.5cm" fails instead of reading as 1.5.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// A run of blanks separates like a single one, so an empty field cannot be seen: a missing value
// needs "nan" or "-" to keep the later columns in place. Counting '\r' as a blank lets files with
// Windows line ends pass.
std::vector<std::string_view> splitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

// A heading word without its unit: "S[cm]" is S.
std::string_view headingName(std::string_view word) {
  const size_t bracket = word.find('[');
  return bracket == std::string_view::npos ? word : word.substr(0, bracket);
}

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

OpticsTableReadResult failure(std::string error) {
  OpticsTableReadResult r;
  r.error = std::move(error);
  return r;
}

// Looking at the last two points is enough because the readers call this after each point they
// add. Equal positions pass, as elements without length need: 0, 100, 100 is accepted, 0, 100, 99
// is not.
bool goesBack(const std::vector<OpticsPoint>& points) {
  return points.size() > 1 && points.back().s < points[points.size() - 2].s;
}

// Goes through the text line by line. Until the heading is found, a line of two or more words is
// tried as the heading, and one that is not a comment must be it; after that, each line that is
// neither blank nor a comment is a row.
OpticsTableReadResult readColumns(std::string_view text) {
  OpticsTableReadResult r;
  r.table.summary = {kUnknown, kUnknown, kUnknown, kUnknown, kUnknown};
  int lineNumber = 0;
  std::optional<int> nameColumn, sColumn;
  std::array<int, kColumns.size()> column{};
  column.fill(-1);
  bool heading = false;
  size_t fieldsWanted = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++lineNumber;
    // The source and summary lines begin with "#" as well, so they have to be recognised before
    // the comment test below drops them.
    if (line.starts_with(kSourcePrefix)) {
      r.table.source = std::string(line.substr(kSourcePrefix.size()));
      while (!r.table.source.empty() && r.table.source.back() == '\r') r.table.source.pop_back();
      continue;
    }
    if (line.starts_with(kSummaryPrefix)) {
      // "Name=value" pairs.
      for (std::string_view field : splitFields(line.substr(kSummaryPrefix.size()))) {
        const size_t equals = field.find('=');
        if (equals == std::string_view::npos) continue;
        // Names that are not in kSummary are passed over, and a value that cannot be read leaves
        // its summary entry unknown.
        for (const auto& [name, member] : kSummary)
          if (field.substr(0, equals) == name)
            if (const auto v = fieldValue(field.substr(equals + 1))) r.table.summary.*member = *v;
      }
      continue;
    }
    const std::vector<std::string_view> fields = splitFields(line);
    if (fields.empty() || fields.front().starts_with("#")) {
      // The heading may be a comment line, as in a table written by View|Functions.
      if (heading || fields.size() < 2) continue;
    }
    if (!heading) {
      std::vector<std::string_view> words = fields;
      // The rows have no "#", so a lone one must not count as a column: in "# NAME S[cm] BetaX
      // BetaY" NAME is column 0, as in the rows.
      if (!words.empty() && words.front() == "#") words.erase(words.begin());
      for (size_t i = 0; i < words.size(); ++i) {
        const std::string_view name = headingName(words[i]);
        const int index = static_cast<int>(i);
        if (sameName(name, "NAME")) nameColumn = index;
        if (sameName(name, "S")) sColumn = index;
        for (size_t k = 0; k < kColumns.size(); ++k)
          if (sameName(name, kColumns[k].name)) column[k] = index;
      }
      if (!sColumn || column[0] < 0 || column[2] < 0) {
        if (fields.front().starts_with("#")) continue;  // a comment before the heading
        return failure(format("Line %d: the heading needs the columns S[cm], BetaX and BetaY", lineNumber));
      }
      heading = true;
      // Counts up to the last column that a row must have. With the heading NAME S BetaX AlfaX
      // BetaY that is index 4, so five fields; optional columns beyond it may be absent from a
      // row.
      fieldsWanted =
          static_cast<size_t>(std::max({*sColumn, nameColumn.value_or(0), column[0], column[2]})) + 1;
      continue;
    }
    if (fields.size() < fieldsWanted) return failure(format("Line %d: too few values", lineNumber));
    OpticsPoint p;
    p.name = nameColumn ? std::string(fields[static_cast<size_t>(*nameColumn)]) : std::string();
    p.twiss = {kUnknown, kUnknown, kUnknown, kUnknown, kUnknown,
               kUnknown, kUnknown, kUnknown, kUnknown, kUnknown};
    const auto s = fieldValue(fields[static_cast<size_t>(*sColumn)]);
    // "nan" and "-" give NaN and std::from_chars takes "inf", so a value that was read may still
    // be no position.
    if (!s || !std::isfinite(*s)) return failure(format("Line %d: S is not a number", lineNumber));
    p.s = *s;
    for (size_t k = 0; k < kColumns.size(); ++k) {
      // A column that the heading lacks or a short row does not reach keeps its NaN.
      if (column[k] < 0 || static_cast<size_t>(column[k]) >= fields.size()) continue;
      const auto v = fieldValue(fields[static_cast<size_t>(column[k])]);
      if (!v) return failure(format("Line %d: %s is not a number", lineNumber, kColumns[k].name));
      p.twiss.*kColumns[k].field = *v;
    }
    r.table.points.push_back(std::move(p));
    if (goesBack(r.table.points)) return failure(format("Line %d: S goes back", lineNumber));
  }
  if (!heading) return failure("No heading with the columns S[cm], BetaX and BetaY");
  if (r.table.points.empty()) return failure("The table has no rows");
  r.ok = true;
  return r;
}

// The header is read before columns and header values are asked for. A negative index means that
// the column is not there: for the four required ones that is a failure, for the eight in `other`
// the value stays unknown.
OpticsTableReadResult readTfs(std::string_view text) {
  TfsReader t(text);
  if (!t.readHeader()) return failure(t.error());
  const int name = t.column("NAME"), s = t.column("S"), betx = t.column("BETX"), bety = t.column("BETY");
  if (name < 0 || s < 0 || betx < 0 || bety < 0)
    return failure("The TFS table needs the columns NAME, S, BETX and BETY");
  const std::array<int, 8> other{t.column("ALFX"), t.column("ALFY"), t.column("DX"),  t.column("DPX"),
                                 t.column("DY"),   t.column("DPY"),  t.column("MUX"), t.column("MUY")};
  // MAD-X's dispersion is per PT = beta dP/P, beta the velocity of the reference particle.
  double beta = 1;
  // Without a GAMMA of at least 1 beta stays 1 and nothing is rescaled. GAMMA = 2 gives beta =
  // sqrt(0.75) = 0.866.
  if (const auto gamma = t.headerNumber("GAMMA"); gamma && *gamma >= 1)
    beta = std::sqrt(1 - 1 / (*gamma * *gamma));
  OpticsTableReadResult r;
  const auto header = [&t](const char* key, double scale) {
    const auto v = t.headerNumber(key);
    return v ? *v * scale : kUnknown;
  };
  // The chromaticities are derivatives by PT as the dispersion is, and take the same factor.
  r.table.summary = {header("Q1", 1), header("Q2", 1), header("DQ1", beta), header("DQ2", beta),
                     header("ALFA", 1)};
  while (t.nextRow()) {
    OpticsPoint p;
    p.name = std::string(t.field(name));
    std::array<double, 11> v{};
    if (!t.number(s, v[0]) || !t.number(betx, v[1]) || !t.number(bety, v[2])) return failure(t.error());
    for (size_t k = 0; k < other.size(); ++k) {
      v[3 + k] = kUnknown;
      if (other[k] >= 0 && !t.number(other[k], v[3 + k])) return failure(t.error());
    }
    constexpr double m = kCentimetresPerMetre;
    p.s = v[0] * m;
    // v holds S, BETX, BETY and then the columns of `other` in their order, so ALFX is v[3], DX
    // v[5] and MUX v[9]; a change in that list must be followed here. DX is a length and gets both
    // factors: 2 m at beta 0.866 becomes 173.2 cm. DPX gets beta alone.
    p.twiss = {v[1] * m,        v[3],        v[2] * m, v[4], v[5] * m * beta, v[6] * beta,
               v[7] * m * beta, v[8] * beta, v[9],     v[10]};
    r.table.points.push_back(std::move(p));
    if (goesBack(r.table.points)) return failure(format("Line %d: S goes back", t.lineNumber()));
  }
  // The loop also ends on a row that cannot be read; the error text tells this from the end of the
  // table.
  if (!t.error().empty()) return failure(t.error());
  if (r.table.points.empty()) return failure("The table has no rows");
  r.ok = true;
  return r;
}

}  // namespace

std::string opticsTableText(const OpticsTableFile& table) {
  std::string out(kTitleLine);
  out += '\n';
  out += kSourcePrefix;
  out += table.source;
  out += '\n';
  out += kSummaryPrefix;
  // Written as " Qx=..." because readColumns splits this line at blanks and each pair at its '='.
  for (const auto& [name, member] : kSummary) out += format(" %s=", name) + number(table.summary.*member);
  out += "\nNAME\tS[cm]";
  for (const Column& c : kColumns) out += format("\t%s", c.name);
  out += '\n';
  for (const OpticsPoint& p : table.points) {
    // A name is one word in the file.
    std::string name = p.name.empty() ? std::string("-") : p.name;
    // The reader splits at blanks, so a name such as "QF 1" would shift the columns after it; it
    // is written "QF_1". An empty name would shift them too, hence the "-", which reads back as
    // "-".
    for (char& c : name)
      if (c == ' ' || c == '\t') c = '_';
    out += name + '\t' + number(p.s);
    for (const Column& c : kColumns) out += '\t' + number(p.twiss.*c.field);
    out += '\n';
  }
  return out;
}

OpticsTableReadResult readOpticsTable(std::string_view text) {
  // A TFS table opens with its "@" header lines or its "*" column line.
  size_t first = 0;
  while (first < text.size() && (text[first] == ' ' || text[first] == '\t' || text[first] == '\n')) ++first;
  if (first < text.size() && (text[first] == '@' || text[first] == '*')) return readTfs(text);
  return readColumns(text);
}

}  // namespace kelta
