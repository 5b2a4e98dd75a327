#pragma once
// The tables of the reports for other programs: CSV for a spreadsheet, JSON for jq or a script,
// TFS for MAD-X's readers. The text of the output window stays the default.
#include <iosfwd>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace CLI {
class App;
}

namespace kelta::cli {

enum class TableFormat { Text, Tfs, Csv, Json };

// Adds "--format text|tfs|csv|json" (text: the output window's lines, the default).
void addFormatOption(CLI::App& command, TableFormat& format);

// A column of a table: its name and unit ("" for none), text or numbers.
struct TableColumn {
  std::string name;
  std::string unit;
  bool text = false;
};

// A value a table is computed for (the energy, the tunes): a number or a text.
struct TableValue {
  std::string name;
  std::string unit;
  std::variant<double, std::string> value;
};

using TableCell = std::variant<double, std::string>;

struct Table {
  std::string name;  // what the table is, e.g. "functions"
  std::vector<TableValue> header;
  std::vector<TableColumn> columns;
  std::vector<std::vector<TableCell>> rows;
};

// A number written so that it reads back to the same double (the shortest such text).
std::string exactNumber(double value);

// CSV (RFC 4180 quoting, one heading row of names with the unit in brackets, e.g. "BetaX[cm]",
// line ends LF); JSON ({"table", "header": {name: {"value", "unit"}}, "columns": [{"name",
// "unit"}], "rows": [{column: value}]}, null for a number that is not finite); TFS (the header
// values as "@" lines, the columns by name). Numbers at full precision.
void writeCsv(const Table& table, std::ostream& out);
void writeJson(const Table& table, std::ostream& out);
void writeTfs(const Table& table, std::ostream& out);
// One of the three; Text writes nothing (the caller prints the window's lines).
void writeTable(const Table& table, TableFormat format, std::ostream& out);

}  // namespace kelta::cli
