/*
 * Writes a Table as CSV, JSON or TFS and adds the option that chooses the format. writeTable picks
 * the writer, and each writer walks the header, columns and rows in their stored order, except
 * that CSV leaves the header values out. Whether a cell is printed as text or as a number depends
 * on what the cell holds, not on the text flag of its column. CSV and JSON numbers go through
 * exactNumber, with values that are not finite handled before it.
 */
#include "cli/table_output.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <ostream>

#include "exchange/tfs_table.h"

namespace kelta::cli {

namespace {

std::string csvField(const std::string& text) {
  // Only a comma, a quote or a line break needs quoting. Inside the quotes a quote is doubled, so
  // 4" pipe becomes "4"" pipe".
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

std::string csvNumber(double value) {
  // Fixed spellings, so that a nan whose sign bit is set does not come out with a minus sign.
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  return exactNumber(value);
}

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x",
                        static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + '"';
}

std::string jsonValue(const std::variant<double, std::string>& value) {
  if (const std::string* text = std::get_if<std::string>(&value)) return jsonString(*text);
  const double number = std::get<double>(value);
  // JSON has no way to write nan or infinity as a number.
  return std::isfinite(number) ? exactNumber(number) : "null";
}

std::string headingName(const std::string& name, const std::string& unit) {
  return unit.empty() ? name : name + "[" + unit + "]";
}

}  // namespace

void addFormatOption(CLI::App& command, TableFormat& format) {
  // The transformer turns the typed word into the enum value, in any letter case, and refuses a
  // word that is not in this map. Without the option, format keeps the value the caller gave it.
  const std::map<std::string, TableFormat> names{{"text", TableFormat::Text},
                                                 {"tfs", TableFormat::Tfs},
                                                 {"csv", TableFormat::Csv},
                                                 {"json", TableFormat::Json}};
  command
      .add_option("--format", format,
                  "text (the output window's lines, default), tfs, csv (a heading row, units in the column "
                  "names) or json (columns, units and header values)")
      ->transform(CLI::CheckedTransformer(names, CLI::ignore_case));
}

std::string exactNumber(double value) {
  // The shortest text of a double takes at most 24 characters, as in -1.2345678901234567e-308.
  // to_chars writes no closing zero, hence the end pointer below.
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

void writeCsv(const Table& table, std::ostream& out) {
  for (size_t i = 0; i < table.columns.size(); ++i)
    out << (i ? "," : "") << csvField(headingName(table.columns[i].name, table.columns[i].unit));
  out << '\n';
  for (const std::vector<TableCell>& row : table.rows) {
    for (size_t i = 0; i < row.size(); ++i) {
      if (i) out << ',';
      if (const std::string* text = std::get_if<std::string>(&row[i]))
        out << csvField(*text);
      else
        out << csvNumber(std::get<double>(row[i]));
    }
    out << '\n';
  }
}

// Each row becomes an object keyed by column name without the unit, so column names within a table
// must differ. The units stand once, in the columns list.
void writeJson(const Table& table, std::ostream& out) {
  out << "{\"table\": " << jsonString(table.name) << ",\n \"header\": {";
  for (size_t i = 0; i < table.header.size(); ++i) {
    const TableValue& v = table.header[i];
    out << (i ? ", " : "") << jsonString(v.name) << ": {\"value\": " << jsonValue(v.value)
        << ", \"unit\": " << jsonString(v.unit) << "}";
  }
  out << "},\n \"columns\": [";
  for (size_t i = 0; i < table.columns.size(); ++i)
    out << (i ? ", " : "") << "{\"name\": " << jsonString(table.columns[i].name)
        << ", \"unit\": " << jsonString(table.columns[i].unit) << "}";
  out << "],\n \"rows\": [";
  for (size_t r = 0; r < table.rows.size(); ++r) {
    out << (r ? ",\n  {" : "\n  {");
    const std::vector<TableCell>& row = table.rows[r];
    // Stops at the shorter of the two lists, so a cell without a column is never given a name from
    // beyond the end.
    for (size_t i = 0; i < row.size() && i < table.columns.size(); ++i)
      out << (i ? ", " : "") << jsonString(table.columns[i].name) << ": " << jsonValue(row[i]);
    out << "}";
  }
  out << "]}\n";
}

// Units are not written in this format, neither for header values nor for columns.
void writeTfs(const Table& table, std::ostream& out) {
  std::string text = tfsHeaderText("NAME", table.name);
  for (const TableValue& v : table.header) {
    if (const std::string* value = std::get_if<std::string>(&v.value))
      text += tfsHeaderText(v.name, *value);
    else
      text += tfsHeaderNumber(v.name, std::get<double>(v.value));
  }
  text += tfsHeaderText("ORIGIN", "Kelta");
  std::vector<TfsColumn> columns;
  // TfsColumn gets a pointer into the name held by the table. The loop must therefore go by
  // reference, as the name in a copy would be gone before tfsColumnLines reads it.
  for (const TableColumn& c : table.columns) columns.push_back({c.name.c_str(), c.text});
  text += tfsColumnLines(columns);
  for (const std::vector<TableCell>& row : table.rows) {
    // The column lines above already declare each column as text or number, so cells must come in
    // column order and be of the declared kind.
    for (const TableCell& cell : row) {
      if (const std::string* value = std::get_if<std::string>(&cell))
        appendTfsText(text, *value);
      else
        appendTfsNumber(text, std::get<double>(cell));
    }
    text += '\n';
  }
  out << text;
}

void writeTable(const Table& table, TableFormat format, std::ostream& out) {
  switch (format) {
    case TableFormat::Csv: writeCsv(table, out); break;
    case TableFormat::Json: writeJson(table, out); break;
    case TableFormat::Tfs: writeTfs(table, out); break;
    // Nothing is written for Text, so the caller has to print the report itself.
    case TableFormat::Text: break;
  }
}

}  // namespace kelta::cli
