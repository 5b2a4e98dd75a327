#include "exchange/tfs_table.h"

#include <charconv>
#include <cmath>

#include "common/format.h"

namespace kelta {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const char x = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 32) : a[i];
    const char y = b[i] >= 'a' && b[i] <= 'z' ? static_cast<char>(b[i] - 32) : b[i];
    if (x != y) return false;
  }
  return true;
}

std::string_view unquoted(std::string_view s) {
  s = trimmed(s);
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') return s.substr(1, s.size() - 2);
  return s;
}

// MAD-X writes names and strings padded to a width; the readers of its tables ignore blanks.
constexpr int kNameWidth = 20;

}  // namespace

bool parseTfsNumber(std::string_view text, double& value) {
  text = trimmed(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end && std::isfinite(value);
}

bool TfsReader::nextLine(std::string_view& line) {
  while (next_ < text_.size()) {
    const size_t end = text_.find('\n', next_);
    const size_t stop = end == std::string_view::npos ? text_.size() : end;
    line = text_.substr(next_, stop - next_);
    next_ = stop + 1;
    ++line_;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string_view t = trimmed(line);
    if (t.empty() || t.front() == '#') continue;
    line = t;
    return true;
  }
  return false;
}

bool TfsReader::split(std::string_view line, std::vector<std::string_view>& fields) {
  fields.clear();
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && isBlank(line[i])) ++i;
    if (i >= line.size()) break;
    if (line[i] == '"') {
      const size_t close = line.find('"', i + 1);
      if (close == std::string_view::npos) {
        error_ = format("line %d: a quoted string has no closing quote", line_);
        return false;
      }
      fields.push_back(line.substr(i + 1, close - i - 1));
      i = close + 1;
    } else {
      const size_t begin = i;
      while (i < line.size() && !isBlank(line[i])) ++i;
      fields.push_back(line.substr(begin, i - begin));
    }
  }
  return true;
}

bool TfsReader::readHeader() {
  std::string_view line;
  std::vector<std::string_view> words;
  while (nextLine(line)) {
    if (line.front() == '@') {
      if (!split(line.substr(1), words)) return false;
      if (words.size() < 2) {
        error_ = format("line %d: a header line without a name and a type", line_);
        return false;
      }
      // The value is the rest of the line after the type, so an unquoted string keeps its blanks.
      const size_t typeAt =
          line.find(words[1], static_cast<size_t>(words[0].data() + words[0].size() - line.data()));
      const std::string_view rest = line.substr(typeAt + words[1].size());
      header_.push_back({std::string(words[0]), std::string(words[1]), std::string(unquoted(rest))});
    } else if (line.front() == '*') {
      if (!split(line.substr(1), words)) return false;
      for (std::string_view w : words) columns_.emplace_back(w);
    } else if (line.front() == '$') {
      if (!split(line.substr(1), words)) return false;
      for (std::string_view w : words) types_.emplace_back(w);
      break;
    } else if (!columns_.empty()) {
      // A table without a type line: this is its first row.
      pendingRow_ = true;
      pending_ = line;
      break;
    } else {
      error_ = format("line %d: a row before the column line (*)", line_);
      return false;
    }
  }
  if (columns_.empty()) {
    error_ = "The table has no column line (*)";
    return false;
  }
  if (!types_.empty() && types_.size() != columns_.size()) {
    error_ = format("The table has %zu column names but %zu column types", columns_.size(), types_.size());
    return false;
  }
  return true;
}

std::optional<std::string> TfsReader::headerText(std::string_view name) const {
  for (const TfsHeaderEntry& e : header_)
    if (sameName(e.name, name)) return e.value;
  return std::nullopt;
}

std::optional<double> TfsReader::headerNumber(std::string_view name) const {
  const std::optional<std::string> text = headerText(name);
  double v = 0;
  if (!text || !parseTfsNumber(*text, v)) return std::nullopt;
  return v;
}

int TfsReader::column(std::string_view name) const {
  for (size_t i = 0; i < columns_.size(); ++i)
    if (sameName(columns_[i], name)) return static_cast<int>(i);
  return -1;
}

bool TfsReader::nextRow() {
  std::string_view line;
  if (pendingRow_) {
    pendingRow_ = false;
    line = pending_;
  } else if (!nextLine(line)) {
    return false;
  }
  if (line.front() == '@' || line.front() == '*' || line.front() == '$') {
    error_ = format("line %d: a header line among the rows", line_);
    return false;
  }
  if (!split(line, fields_)) return false;
  if (fields_.size() != columns_.size()) {
    error_ = format("line %d: %zu fields for %zu columns", line_, fields_.size(), columns_.size());
    return false;
  }
  return true;
}

std::string_view TfsReader::field(int column) const {
  if (column < 0 || static_cast<size_t>(column) >= fields_.size()) return {};
  return fields_[static_cast<size_t>(column)];
}

bool TfsReader::number(int column, double& value) {
  const std::string_view text = field(column);
  if (parseTfsNumber(text, value)) return true;
  const std::string name = column >= 0 && static_cast<size_t>(column) < columns_.size()
                               ? columns_[static_cast<size_t>(column)]
                               : std::string("?");
  error_ =
      format("line %d: column %s: \"%s\" is not a number", line_, name.c_str(), std::string(text).c_str());
  value = 0;
  return false;
}

std::string tfsHeaderText(std::string_view name, std::string_view value) {
  return format("@ %-*s %%%02zus \"%s\"\n", kNameWidth, std::string(name).c_str(), value.size(),
                std::string(value).c_str());
}

std::string tfsHeaderNumber(std::string_view name, double value) {
  return format("@ %-*s %%le % .16e\n", kNameWidth, std::string(name).c_str(), value);
}

std::string tfsColumnLines(const std::vector<TfsColumn>& columns) {
  std::string names = "*", types = "$";
  for (const TfsColumn& c : columns) {
    names += format(" %23s", c.name);
    types += format(" %23s", c.text ? "%s" : "%le");
  }
  return names + "\n" + types + "\n";
}

void appendTfsText(std::string& row, std::string_view text) {
  row += format(" %-23s", ("\"" + std::string(text) + "\"").c_str());
}

void appendTfsNumber(std::string& row, double value) { row += format(" % 23.16e", value); }

}  // namespace kelta
