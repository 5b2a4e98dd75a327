#pragma once
// MAD-X TFS tables: a reader that walks a table row by row without keeping its rows, and the
// pieces of a writer. A table is header lines "@ NAME TYPE VALUE", one column line "* ...", one
// type line "$ ...", then one row per line; strings may be quoted and then hold blanks.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelta {

struct TfsHeaderEntry {
  std::string name;
  std::string type;   // "%le", "%s", "%05s", "%d", ...
  std::string value;  // quotes removed
};

class TfsReader {
 public:
  // The reader keeps a view of the text, which must outlive it.
  explicit TfsReader(std::string_view text) : text_(text) {}
  explicit TfsReader(const char* text) : text_(text) {}
  explicit TfsReader(std::string&&) = delete;
  // Reads the table from an open file a piece at a time, so that a table of any size takes
  // little memory; the file stays the caller's.
  explicit TfsReader(std::FILE* file) : file_(file), atEnd_(false) {}

  // Reads the header lines, the column line and the type line. False, with error() set, when
  // a line is broken or the column line is missing.
  bool readHeader();

  const std::vector<TfsHeaderEntry>& header() const { return header_; }
  // The value of a header entry (case ignored); none when absent or, for a number, unreadable.
  std::optional<std::string> headerText(std::string_view name) const;
  std::optional<double> headerNumber(std::string_view name) const;

  const std::vector<std::string>& columns() const { return columns_; }
  const std::vector<std::string>& types() const { return types_; }
  // The index of a column (case ignored); -1 when the table has none.
  int column(std::string_view name) const;

  // Rows are split as far as their first `count` fields only: the rest of a row, which the
  // caller does not read, is not examined. Every field by default.
  void readFieldsUpTo(size_t count) { fieldLimit_ = count; }

  // Reads the next row. False at the end of the table, and also on a broken row, which sets
  // error(); fields stay valid until the next call.
  bool nextRow();
  std::string_view field(int column) const;
  // The field as a number; a field that is not one sets error() (with its line and column) and
  // gives false.
  bool number(int column, double& value);
  // The number of a column that may be absent (index -1 or an empty field): 0 then.
  bool numberOr0(int column, double& value) { return column < 0 ? (value = 0, true) : number(column, value); }

  int lineNumber() const { return line_; }  // of the row just read, from 1
  const std::string& error() const { return error_; }

 private:
  bool nextLine(std::string_view& line);
  bool refill();
  // Splits the line into at most `limit` fields; false for an unclosed quote. more tells
  // whether fields follow the last one taken.
  bool split(std::string_view line, std::vector<std::string_view>& fields, size_t limit,
             bool* more = nullptr);

  std::string_view text_;  // the whole text, or the part of buffer_ read and not yet taken
  size_t next_ = 0;
  std::FILE* file_ = nullptr;
  std::vector<char> buffer_;
  bool atEnd_ = true;  // nothing more to read into buffer_
  size_t fieldLimit_ = static_cast<size_t>(-1);
  int line_ = 0;
  std::vector<TfsHeaderEntry> header_;
  std::vector<std::string> columns_, types_;
  std::vector<std::string_view> fields_;
  std::string error_;
  bool pendingRow_ = false;  // the line after the header was a row, held for nextRow
  std::string_view pending_;
};

// Reads a whole field as a decimal number (a leading '+' allowed); false for anything else,
// and for infinities and NaN.
bool parseTfsNumber(std::string_view text, double& value);

// Writing: header entries, the column and type lines, and the fields of a row.
std::string tfsHeaderText(std::string_view name, std::string_view value);
std::string tfsHeaderNumber(std::string_view name, double value);

struct TfsColumn {
  const char* name;
  bool text;  // a string column ("%s"), else a number ("%le")
};
std::string tfsColumnLines(const std::vector<TfsColumn>& columns);

// A quoted string field, or a number field with enough digits to be read back exactly; each
// begins with a blank.
void appendTfsText(std::string& row, std::string_view text);
void appendTfsNumber(std::string& row, double value);

}  // namespace kelta
