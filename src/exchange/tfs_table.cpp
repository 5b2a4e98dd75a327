/*
 * Parses a TFS table in one forward pass and formats the lines of a new one. nextLine() hands out
 * trimmed lines from text_, which is either the caller's text or a window of buffer_ that refill()
 * moves along the file. readHeader() has to run first: it fills the columns that nextRow() checks
 * each row against, and may leave a first row in pending_. Fields are views into text_, not
 * copies, so they last until the next line is fetched. Failures are reported by a false result
 * with a message in error_, while a false result with error_ empty means the end of the table.
 */
#include "exchange/tfs_table.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "common/format.h"

namespace kelta {

namespace {

// '\n' is not counted as a blank because nextLine() has already cut the text there. '\r' is, so a
// stray one at a line's end never becomes part of a field.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

// MAD-X pads its fields with blanks to 19 characters: runs are passed eight bytes at a time.
constexpr std::uint64_t kEightBlanks = 0x2020202020202020u;
// Each constant repeats one byte value eight times, so the tests built on them give the same
// answer in either byte order.
constexpr std::uint64_t kEightOnes = 0x0101010101010101u;
constexpr std::uint64_t kEightHighBits = 0x8080808080808080u;

// memcpy allows a load from any address; casting p to a uint64_t pointer would need aligned data.
// The caller must have checked that eight bytes are left.
std::uint64_t eightBytes(const char* p) {
  std::uint64_t x;
  std::memcpy(&x, p, sizeof x);
  return x;
}

// The fast loop matches spaces only. A tab, or a run shorter than eight, is left to the byte loop,
// which also stops at end.
const char* skipBlanks(const char* p, const char* end) {
  while (end - p >= 8 && eightBytes(p) == kEightBlanks) p += 8;
  while (p < end && isBlank(*p)) ++p;
  return p;
}

// To the first blank: eight bytes at a time while none of them is a control character or a
// blank (below '!'), then byte by byte.
const char* skipWord(const char* p, const char* end) {
  while (end - p >= 8) {
    const std::uint64_t x = eightBytes(p);
    // Subtracting 0x21 from each byte sets its high bit when the byte was below '!': a space gives
    // 0x20 - 0x21 = 0xFF, while 'A' gives 0x41 - 0x21 = 0x20. "& ~x" drops bytes that had the high
    // bit already, such as those of UTF-8 letters. A borrow can start only at a byte below '!', so
    // a block without one is never stopped by mistake.
    if ((x - kEightOnes * '!') & ~x & kEightHighBits) break;
    p += 8;
  }
  while (p < end && !isBlank(*p)) ++p;
  return p;
}

// Only a to z are folded, without the locale; other bytes must be equal as they stand. "betx"
// matches "BETX".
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
  // The size test keeps a lone quote, which is both front and back, from being taken as a pair.
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') return s.substr(1, s.size() - 2);
  return s;
}

// MAD-X writes names and strings padded to a width; the readers of its tables ignore blanks.
constexpr int kNameWidth = 20;
// Bytes read from a file at a time.
constexpr size_t kChunk = size_t{1} << 20;
// A limit that split() cannot reach, so the whole line is split.
constexpr size_t kAll = static_cast<size_t>(-1);

}  // namespace

bool parseTfsNumber(std::string_view text, double& value) {
  text = trimmed(text);
  // from_chars accepts no leading '+', so it is taken off here.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // ptr == end refuses trailing characters, as in "12abc", where from_chars has by then stored 12
  // in value. isfinite is needed because from_chars reads "inf" and "nan" as numbers. A caller
  // should use value only after true.
  return ec == std::errc() && ptr == end && std::isfinite(value);
}

// Gets more of the file behind the unfinished line; false when no byte was added. It moves or
// reallocates the buffer, so views of earlier lines and fields end here. A reader built on a text
// has atEnd_ set from the start and never gets past the first test.
bool TfsReader::refill() {
  if (atEnd_) return false;
  // Keep what is left of the current line at the front; a line longer than the buffer doubles it.
  // text_ lies in buffer_, which may move when it grows: the rest is found by its offset.
  const size_t kept = text_.size() - next_;
  if (buffer_.empty()) buffer_.resize(kChunk);
  // kept equals the buffer size only when one unfinished line fills it from the front; without
  // growing there would be no room to read into and the line could never be completed.
  if (kept == buffer_.size()) buffer_.resize(2 * buffer_.size());
  if (kept > 0) std::memmove(buffer_.data(), buffer_.data() + next_, kept);
  const size_t got = std::fread(buffer_.data() + kept, 1, buffer_.size() - kept, file_);
  // A short read means the end of the file or an error, and ferror tells which. The message uses
  // line_ + 1 because the line being gathered has not been counted yet.
  if (got < buffer_.size() - kept) {
    atEnd_ = true;
    if (std::ferror(file_)) error_ = format("line %d: the file cannot be read further", line_ + 1);
  }
  text_ = std::string_view(buffer_.data(), kept + got);
  next_ = 0;
  return got > 0;
}

bool TfsReader::nextLine(std::string_view& line) {
  while (true) {
    const char* begin = text_.data() + next_;
    const void* found = next_ < text_.size() ? std::memchr(begin, '\n', text_.size() - next_) : nullptr;
    // After a refill the search starts again, since the old pointers may be stale. When nothing
    // more comes, found stays null and the remaining text is the last line, one without a newline.
    if (!found && refill()) continue;
    if (next_ >= text_.size()) return false;
    const size_t stop =
        found ? static_cast<size_t>(static_cast<const char*>(found) - text_.data()) : text_.size();
    line = text_.substr(next_, stop - next_);
    // After a last line without a newline this is one past the size of text_. That is harmless
    // because atEnd_ is set by then, so refill() returns before it subtracts next_.
    next_ = stop + 1;
    // Counted before blank and '#' lines are skipped, so the numbers in messages agree with a text
    // editor's.
    ++line_;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string_view t = trimmed(line);
    if (t.empty() || t.front() == '#') continue;
    line = t;
    return true;
  }
}

// The fields are views into line, quoted ones without their quotes; "" gives an empty field that
// still counts. With limit 2, the line `a "b c" d` gives a and b c, and sets more to true without
// looking at d, so an unclosed quote after the limit goes unnoticed.
bool TfsReader::split(std::string_view line, std::vector<std::string_view>& fields, size_t limit,
                      bool* more) {
  fields.clear();
  const char* p = line.data();
  const char* const end = p + line.size();
  while (true) {
    p = skipBlanks(p, end);
    if (p >= end) break;
    if (fields.size() == limit) {
      if (more) *more = true;
      return true;
    }
    if (*p == '"') {
      const void* close = std::memchr(p + 1, '"', static_cast<size_t>(end - p - 1));
      if (!close) {
        error_ = format("line %d: a quoted string has no closing quote", line_);
        return false;
      }
      const char* q = static_cast<const char*>(close);
      fields.emplace_back(p + 1, static_cast<size_t>(q - p - 1));
      p = q + 1;
    } else {
      const char* begin = p;
      p = skipWord(p, end);
      fields.emplace_back(begin, static_cast<size_t>(p - begin));
    }
  }
  if (more) *more = false;
  return true;
}

// Goes through lines until the type line or the first row. Header entries may stand before or
// after the column line, but '$' ends the header, so the column line has to come before it.
bool TfsReader::readHeader() {
  std::string_view line;
  std::vector<std::string_view> words;
  while (nextLine(line)) {
    if (line.front() == '@') {
      if (!split(line.substr(1), words, kAll)) return false;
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
      if (!split(line.substr(1), words, kAll)) return false;
      for (std::string_view w : words) columns_.emplace_back(w);
    } else if (line.front() == '$') {
      if (!split(line.substr(1), words, kAll)) return false;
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

// When a name occurs twice, the first entry is returned.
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
  // An unquoted field may not start a row with one of these marks; a quoted one may, since the
  // line then begins with the quote.
  if (line.front() == '@' || line.front() == '*' || line.front() == '$') {
    error_ = format("line %d: a header line among the rows", line_);
    return false;
  }
  bool more = false;
  if (!split(line, fields_, std::min(fieldLimit_, columns_.size()), &more)) return false;
  // Too few fields is an error up to the limit in force. Too many is one only when all columns are
  // read: with 3 columns and a limit of 2, a row of 4 fields passes.
  if (fields_.size() < std::min(fieldLimit_, columns_.size()) || (more && fieldLimit_ >= columns_.size())) {
    // The count of a row cut short is known; one with too many is counted to say so.
    std::vector<std::string_view> all;
    split(line, all, kAll);
    error_ = format("line %d: %zu fields for %zu columns", line_, all.size(), columns_.size());
    return false;
  }
  return true;
}

std::string_view TfsReader::field(int column) const {
  if (column < 0 || static_cast<size_t>(column) >= fields_.size()) return {};
  return fields_[static_cast<size_t>(column)];
}

bool TfsReader::number(int column, double& value) {
  // A column outside the row gives an empty text, which is then refused as not being a number.
  const std::string_view text = field(column);
  // Most fields of a table are zeros.
  if (text == "0" || text == "-0") {
    value = 0;
    return true;
  }
  if (parseTfsNumber(text, value)) return true;
  const std::string name = column >= 0 && static_cast<size_t>(column) < columns_.size()
                               ? columns_[static_cast<size_t>(column)]
                               : std::string("?");
  error_ =
      format("line %d: column %s: \"%s\" is not a number", line_, name.c_str(), std::string(text).c_str());
  // A failed parse may have left the leading digits here, so the result is set to a definite 0.
  value = 0;
  return false;
}

std::string tfsHeaderText(std::string_view name, std::string_view value) {
  // The type carries the length of the value in at least two digits: "ring1" is written with %05s,
  // and a value of 120 characters with %120s.
  return format("@ %-*s %%%02zus \"%s\"\n", kNameWidth, std::string(name).c_str(), value.size(),
                std::string(value).c_str());
}

std::string tfsHeaderNumber(std::string_view name, double value) {
  return format("@ %-*s %%le % .16e\n", kNameWidth, std::string(name).c_str(), value);
}

std::string tfsColumnLines(const std::vector<TfsColumn>& columns) {
  std::string names = "*", types = "$";
  for (const TfsColumn& c : columns) {
    // The width of 23 with a blank before it matches what the append functions write, so names
    // stand over their values. A longer name is not cut.
    names += format(" %23s", c.name);
    types += format(" %23s", c.text ? "%s" : "%le");
  }
  return names + "\n" + types + "\n";
}

void appendTfsText(std::string& row, std::string_view text) {
  row += format(" %-23s", ("\"" + std::string(text) + "\"").c_str());
}

// Sign or blank, one digit, the point, 16 decimals and an exponent like e+00 make 1 + 1 + 1 + 16 +
// 4 = 23 characters. A three-digit exponent takes one more, and the blank in front still separates
// the fields.
void appendTfsNumber(std::string& row, double value) { row += format(" % 23.16e", value); }

}  // namespace kelta
