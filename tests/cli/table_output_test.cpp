// The machine-readable tables: CSV quoting, JSON without NaN, numbers that read back exactly.
#include "cli/table_output.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <regex>
#include <sstream>
#include <string>

namespace kelta::cli {
namespace {

// Builds the smallest table that still has one of each kind: a header entry with a number and a
// unit, one with text and no unit, a text column and a numeric column. The tests below search the
// output for these exact names, so a change here changes what they must expect.
Table oneRow(TableCell name, TableCell value) {
  Table t;
  t.name = "functions";
  t.header = {{"Energy", "MeV", 200.0}, {"Mode", "", std::string("ring")}};
  t.columns = {{"NAME", "", true}, {"BetaX", "cm", false}};
  t.rows = {{std::move(name), std::move(value)}};
  return t;
}

std::string written(const Table& table, TableFormat format) {
  std::ostringstream out;
  writeTable(table, format, out);
  return out.str();
}

TEST(TableOutput, CsvQuotesAsRfc4180Says) {
  struct Case {
    std::string name, field;
  };
  // Each cell goes in as c.name and must come out as c.field. For q"f the inner quote is doubled
  // and the whole field wrapped, giving "q""f", while the empty string stays an empty field
  // without quotes. In the heading, a unit is added in brackets and NAME, which has none, gets no
  // brackets.
  for (const Case& c : {Case{"qf", "qf"}, Case{"q,f", "\"q,f\""}, Case{"q\"f", "\"q\"\"f\""},
                        Case{"two\nlines", "\"two\nlines\""}, Case{"", ""}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(written(oneRow(c.name, 1.5), TableFormat::Csv), "NAME,BetaX[cm]\n" + c.field + ",1.5\n");
  }
}

TEST(TableOutput, NumbersReadBackExactly) {
  for (const double v : {0.1, 1.0 / 3.0, -1.4973715636247413, 6.02214076e23, 5e-324, 0.0, -0.0, 1e300}) {
    SCOPED_TRACE(v);
    const std::string text = exactNumber(v);
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), v);
    // -0.0 == 0.0 holds for doubles, so the comparison above cannot notice a lost minus sign. The
    // sign bit does.
    EXPECT_EQ(std::signbit(std::strtod(text.c_str(), nullptr)), std::signbit(v));
  }
  EXPECT_EQ(exactNumber(200), "200");
}

TEST(TableOutput, JsonHasNullForWhatIsNotANumber) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  for (const double v : {nan, inf, -inf}) {
    const std::string json = written(oneRow(std::string("qf"), v), TableFormat::Json);
    EXPECT_NE(json.find("{\"NAME\": \"qf\", \"BetaX\": null}"), std::string::npos) << json;
    // None of the words that oneRow puts in the table contains "nan" or "inf", so a hit could not
    // come from the names.
    EXPECT_EQ(json.find("nan"), std::string::npos);
    EXPECT_EQ(json.find("inf"), std::string::npos);
  }
  // CSV keeps them readable by a number parser.
  EXPECT_EQ(written(oneRow(std::string("qf"), nan), TableFormat::Csv), "NAME,BetaX[cm]\nqf,nan\n");
}

TEST(TableOutput, JsonEscapesTextAndCarriesUnitsAndHeader) {
  // The cell holds a quote, a backslash and a real tab. The raw string in the next check spells
  // their JSON escapes, so its \t is a backslash and a letter.
  const std::string json = written(oneRow(std::string("a\"b\\c\td"), 2.0), TableFormat::Json);
  EXPECT_NE(json.find(R"("NAME": "a\"b\\c\td")"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("Energy": {"value": 200, "unit": "MeV"})"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("Mode": {"value": "ring", "unit": ""})"), std::string::npos) << json;
  EXPECT_NE(json.find(R"({"name": "BetaX", "unit": "cm"})"), std::string::npos) << json;
}

TEST(TableOutput, TfsHasHeaderColumnsAndTypes) {
  const std::string tfs = written(oneRow(std::string("qf"), 2.5), TableFormat::Tfs);
  EXPECT_NE(tfs.find("@ Energy "), std::string::npos) << tfs;
  // The number of blanks between the names is left open, but their order and the line end straight
  // after the last one are fixed.
  EXPECT_TRUE(std::regex_search(tfs, std::regex("\n\\* +NAME +BetaX\n"))) << tfs;
  EXPECT_TRUE(std::regex_search(tfs, std::regex("\n\\$ +%s +%le\n"))) << tfs;
  EXPECT_NE(tfs.find("\"qf\""), std::string::npos) << tfs;
}

TEST(TableOutput, TextWritesNothing) {
  EXPECT_EQ(written(oneRow(std::string("qf"), 1.0), TableFormat::Text), "");
}

}  // namespace
}  // namespace kelta::cli
