#include "exchange/tfs_import.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "common/format.h"
#include "common/text_buffer.h"
#include "common/units.h"
#include "exchange/exchange_test_support.h"
#include "exchange/tfs_table.h"

namespace kelta {
namespace {

using test::elementNamed;
using test::readData;

constexpr double kElectron = 0.511006;  // MeV, the mass the fixtures give
constexpr double kProton = 938.272;

double rigidityAt(double energy, double mass) {
  return kRigidityPerMeV * std::sqrt(energy * energy + 2 * mass * energy);
}

const ImportPaths kPaths{"table.tfs", "table.opt"};

// Values written with "%-8.8lg" or "%lg" come back to this relative precision.
void expectWritten(double actual, double expected, const std::string& what) {
  EXPECT_NEAR(actual, expected, 5e-6 * std::max(1e-12, std::fabs(expected))) << what;
}

bool hasLine(const std::vector<std::string>& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

// --- The reader -------------------------------------------------------------------------------

TEST(TfsReader, ReadsHeaderQuotedStringsAndRows) {
  TfsReader t(
      "@ TITLE %s \"a ring with blanks\"\n@ ENERGY %le 2.5\n@ NOTE %s plain words\n"
      "* NAME KEYWORD L\n$ %s %s %le\n\"Q F 1\"  \"QUADRUPOLE\" +0.5\r\n\n# a comment\nD DRIFT 1e-1\n");
  ASSERT_TRUE(t.readHeader()) << t.error();
  EXPECT_EQ(t.headerText("title"), "a ring with blanks");
  EXPECT_EQ(t.headerText("NOTE"), "plain words");
  EXPECT_EQ(t.headerNumber("ENERGY"), 2.5);
  EXPECT_FALSE(t.headerNumber("TITLE"));
  EXPECT_FALSE(t.headerText("MASS"));
  EXPECT_EQ(t.columns(), (std::vector<std::string>{"NAME", "KEYWORD", "L"}));
  EXPECT_EQ(t.types(), (std::vector<std::string>{"%s", "%s", "%le"}));
  EXPECT_EQ(t.column("keyword"), 1);
  EXPECT_EQ(t.column("K1L"), -1);

  double v = 0;
  ASSERT_TRUE(t.nextRow());
  EXPECT_EQ(t.field(0), "Q F 1");
  EXPECT_EQ(t.lineNumber(), 6);
  ASSERT_TRUE(t.number(2, v));
  EXPECT_EQ(v, 0.5);
  ASSERT_TRUE(t.nextRow());
  EXPECT_EQ(t.field(0), "D");
  ASSERT_TRUE(t.number(2, v));
  EXPECT_EQ(v, 0.1);
  EXPECT_FALSE(t.nextRow());
  EXPECT_TRUE(t.error().empty());
}

TEST(TfsReader, BrokenTablesSayWhereAndWhy) {
  struct Case {
    const char* text;
    bool headerReads;
    const char* error;
  };
  const Case cases[] = {
      {"@ TITLE %s \"x\"\n", false, "The table has no column line (*)"},
      {"1 2 3\n* A\n", false, "line 1: a row before the column line (*)"},
      {"* A B\n$ %s\n", false, "The table has 2 column names but 1 column types"},
      {"* A B\n$ %s %le\n\"x 1\n", true, "line 3: a quoted string has no closing quote"},
      {"* A B\n$ %s %le\nx 1 2\n", true, "line 3: 3 fields for 2 columns"},
      {"* A B\n$ %s %le\nx 1\n@ LATE %le 1\n", true, "line 4: a header line among the rows"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TfsReader t(c.text);
    ASSERT_EQ(t.readHeader(), c.headerReads);
    if (c.headerReads)
      while (t.nextRow()) {
      }
    EXPECT_EQ(t.error(), c.error);
  }
}

TEST(TfsReader, NumbersAreWholeDecimalFields) {
  const std::pair<const char*, bool> cases[] = {
      {"1", true},     {"-2.5e-3", true}, {"+4", true},   {"1.0E+02", true}, {"0x10", false},
      {"1.5m", false}, {"nan", false},    {"inf", false}, {"", false},       {"--1", false}};
  for (const auto& [text, ok] : cases) {
    double v = 0;
    EXPECT_EQ(parseTfsNumber(text, v), ok) << text;
  }
  TfsReader t("* NAME K1L\n$ %s %le\nQ 0.3x\n");
  ASSERT_TRUE(t.readHeader());
  ASSERT_TRUE(t.nextRow());
  double v = 1;
  EXPECT_FALSE(t.number(1, v));
  EXPECT_EQ(t.error(), "line 3: column K1L: \"0.3x\" is not a number");
}

// --- The import ---------------------------------------------------------------------------

Lattice imported(const std::string& text, TfsImportResult* result = nullptr) {
  const TfsImportResult r = importTfs(text, kPaths);
  EXPECT_TRUE(r.conversion.ok);
  for (const std::string& line : r.conversion.windowLines) SCOPED_TRACE(line);
  Lattice l;
  EXPECT_TRUE(test::analyseText(r.conversion.output, l)) << r.conversion.output;
  if (result) *result = r;
  return l;
}

TEST(TfsImport, EveryKeywordBecomesItsElementWithTheClosedFormOfItsStrength) {
  TfsImportResult r;
  const Lattice l = imported(readData("keywords.tfs"), &r);
  const double br = rigidityAt(200, kElectron);
  const double brAfterCavity = rigidityAt(210, kElectron);

  struct Case {
    const char* name;
    double L, B, G, S, Tilt;
    int N = 0;
  };
  const double arc = 100 * 0.1 / std::sin(0.1);  // the RBEND's chord of 1 m as an arc
  auto effLen = [](double e, double gapCm) {
    return (1 + std::sin(e) * std::sin(e)) * gapCm / std::pow(std::cos(e), 3);
  };
  const Case cases[] = {
      {"oD1", 150, 0, 0, 0, 0},
      {"qQF", 50, 0, 0.6 / 0.5 * br * 1e-4, 0, 0},
      // K1S turns a normal quadrupole by -45 degrees.
      {"qQS", 20, 0, 0.1 / 0.2 * br * 1e-4, 0, -45},
      {"bB1", 200, br * 0.1 / 200, -0.02 / 2 * br * 1e-4, 0, 0},
      // Edges: B, Angle in G, EffLen in S; FINTX -1 takes FINT. EffLen = 2 FINT HGAP (1 + sin^2 e) / cos^3 e.
      {"gB1", 0, br * 0.1 / 200, 0.05 * kRadToDeg, effLen(0.05, 2 * 0.5 * 2.0), 0},
      {"GB1", 0, br * 0.1 / 200, 0.03 * kRadToDeg, effLen(0.03, 2 * 0.5 * 2.0), 0},
      {"bR1", arc, br * 0.2 / arc, 0, 0, 0},
      {"gR1", 0, br * 0.2 / arc, 0.1 * kRadToDeg, 0, 0},
      {"GR1", 0, br * 0.2 / arc, 0.1 * kRadToDeg, 0, 0},
      {"sSX", 30, 0, 0, 0.9 / 0.3 * br * 1e-6, 0.1 * kRadToDeg},
      {"oOC", 10, 0, 0, 0, 0},
      {"mOC", 0, 0, 0, 6 * br * 1e-6, 0, 3},
      {"mMP0", 0, 0, 0, 0.001 * br, 0, 0},
      {"mMP1", 0, 0, 0, 0.02 * br * 1e-2, 0, 1},
      // KS = KSI / L [1/m] is B / B rho.
      {"cSOL", 100, 0.5 * br * 1e-2, 0, 0, 0},
      // A corrector kicks by B L / B rho, a vertical one turned by 90 degrees.
      {"kHK", 10, 0.001 * br / 10, 0, 0, 0},
      {"kVK", 10, 0.002 * br / 10, 0, 0, 90},
      {"IM1", 0, 0, 0, 0, 0},
      {"iBPM", 0, 0, 0, 0, 0},
      {"iIN", 30, 0, 0, 0, 0},
      {"oCOL", 40, 0, 0, 0, 0},
      // 10 MV at LAG 0.25 is the full gain: A = 10 MeV at Phase 0; 500 MHz is a wave of 59.96 cm, so
      // 50 cm hold three quarter waves: three cells of 90 % effective length.
      {"aRF", 50, 0.9 * 50 / 3, 10, 0, 29979.2458 / 500, 3},
      // After the cavity the rigidity is that of 210 MeV.
      {"qQD", 50, 0, -0.6 / 0.5 * brAfterCavity * 1e-4, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Element& e = elementNamed(l, c.name);
    expectWritten(e.L, c.L, "L");
    expectWritten(e.B, c.B, "B");
    expectWritten(e.G, c.G, "G");
    expectWritten(e.S, c.S, "S");
    expectWritten(e.Tilt, c.Tilt, "Tilt");
    if (e.type() == 'M' || e.type() == 'A') {
      EXPECT_EQ(e.N, c.N);
    }
  }
  EXPECT_EQ(test::labels(l),
            (std::vector<std::string>{"oD1", "qQF", "qQS", "gB1",  "bB1", "GB1",  "gR1",  "bR1",
                                      "GR1", "sSX", "oOC", "mOC",  "oOC", "mMP0", "mMP1", "cSOL",
                                      "kHK", "kVK", "IM1", "iBPM", "iIN", "oCOL", "aRF",  "qQD"}));

  // The initial functions of the first row; the dispersion per PT times beta0.
  const double beta0 = std::sqrt(200.0 * (200 + 2 * kElectron)) / (200 + kElectron);
  EXPECT_DOUBLE_EQ(l.header.Energy, 200);
  EXPECT_DOUBLE_EQ(l.header.Mass, kElectron);
  EXPECT_DOUBLE_EQ(l.header.BetaX, 1000);
  EXPECT_DOUBLE_EQ(l.header.AlfaX, -1);
  EXPECT_DOUBLE_EQ(l.header.BetaY, 500);
  EXPECT_DOUBLE_EQ(l.header.AlfaY, 0.5);
  expectWritten(l.header.DispersX, 30 * beta0, "DispersX");
  expectWritten(l.header.Dsp_PrimeX, 0.01 * beta0, "Dsp_PrimeX");

  // The report: the drift made of an unknown keyword, the row left out, and the counts by keyword.
  const std::vector<std::string>& w = r.conversion.windowLines;
  EXPECT_TRUE(hasLine(w, "RCOLLIMATOR COL of 0.4 m is written as a drift")) << w.size();
  EXPECT_TRUE(hasLine(w, "SROTATION ROT of no length is left out"));
  EXPECT_TRUE(hasLine(r.keywordLines, "SROTATION    read 1, written 0, renamed 0, skipped 1"));
  EXPECT_TRUE(hasLine(r.keywordLines, "QUADRUPOLE   read 3, written 3, renamed 0, skipped 0"));
  EXPECT_EQ(r.conversion.summary.read, 18);
}

TEST(TfsImport, ARectangularBendWhoseSColumnShowsTheArcKeepsItsLength) {
  // S grows by L itself: the table took the RBEND's L as its arc.
  const std::string text =
      "@ MASS %le 0.000511006\n@ ENERGY %le 0.200511006\n"
      "* NAME KEYWORD S L ANGLE BETX ALFX BETY ALFY\n$ %s %s %le %le %le %le %le %le %le\n"
      "S$START MARKER 0 0 0 1 0 1 0\nR RBEND 1 1 0.2 0 0 0 0\n";
  const Lattice l = imported(text);
  const double br = rigidityAt(200, kElectron);
  expectWritten(elementNamed(l, "bR").L, 100, "L");
  expectWritten(elementNamed(l, "bR").B, br * 0.2 / 100, "B");
  expectWritten(elementNamed(l, "gR").G, 0.1 * kRadToDeg, "E1 with half the angle");
}

TEST(TfsImport, ALineOfSlowProtonsSharesNamesAndRenamesOtherStrengths) {
  TfsImportResult r;
  const Lattice l = imported(readData("protons.tfs"), &r);
  // From @ PC: E = sqrt(pc^2 + m^2) - m.
  const double energy = std::hypot(500.0, kProton) - kProton;
  const double br = rigidityAt(energy, kProton);
  const double beta0 = 500.0 / (energy + kProton);
  ASSERT_LT(beta0, 0.5);
  expectWritten(l.header.Energy, energy, "Energy");
  EXPECT_DOUBLE_EQ(l.header.Mass, kProton);
  EXPECT_DOUBLE_EQ(l.header.BetaX, 1250);
  EXPECT_DOUBLE_EQ(l.header.AlfaX, -2);
  EXPECT_DOUBLE_EQ(l.header.BetaY, 400);
  EXPECT_DOUBLE_EQ(l.header.AlfaY, 0.75);
  expectWritten(l.header.DispersX, 150 * beta0, "DispersX");
  expectWritten(l.header.Dsp_PrimeX, 0.2 * beta0, "Dsp_PrimeX");
  expectWritten(l.header.DispersY, 10 * beta0, "DispersY");
  expectWritten(l.header.DspPrimeY, -0.05 * beta0, "DspPrimeY");

  EXPECT_EQ(test::labels(l),
            (std::vector<std::string>{"ISTART", "qQF", "oD", "qQD", "oD", "qQF", "qQF_2", "qQ_F", "qQF_2"}));
  expectWritten(elementNamed(l, "qQF").G, 0.05 / 0.25 * br * 1e-4, "QF");
  expectWritten(elementNamed(l, "qQF_2").G, 0.06 / 0.25 * br * 1e-4, "QF_2");
  // Each name and strength once in the list.
  EXPECT_EQ(l.elements.size(), 6u);
  EXPECT_TRUE(
      hasLine(r.conversion.windowLines,
              "line 13: QF has other strengths than the element of that name before: written as QF_2"));
  EXPECT_TRUE(hasLine(r.keywordLines, "QUADRUPOLE   read 6, written 4, renamed 1, skipped 0"));
}

TEST(TfsImport, NamesTakenByShorteningOrRenamingGetNamesOfTheirOwn) {
  // Two long names alike in their first 16 characters, and a name that a renaming took before.
  const std::string text =
      "@ MASS %le 0.938272\n@ ENERGY %le 2\n* NAME KEYWORD L K1L BETX ALFX BETY ALFY\n"
      "$ %s %s %le %le %le %le %le %le\n"
      "Q.ABCDEFGHIJKLMN.1 QUADRUPOLE 1 0.1 1 0 1 0\nQ.ABCDEFGHIJKLMN.2 QUADRUPOLE 1 0.2 1 0 1 0\n"
      "QF QUADRUPOLE 1 0.1 1 0 1 0\nQF QUADRUPOLE 1 0.2 1 0 1 0\nQF_2 QUADRUPOLE 1 0.3 1 0 1 0\n";
  TfsImportResult r;
  const Lattice l = imported(text, &r);
  EXPECT_EQ(test::labels(l),
            (std::vector<std::string>{"qQ.ABCDEFGHIJKLMN", "qQ.ABCDEFGHIJKL_2", "qQF", "qQF_2", "qQF_2_2"}));
  EXPECT_EQ(l.elements.size(), 5u);
  const double br = rigidityAt(2000 - kProton, kProton);
  expectWritten(elementNamed(l, "qQF_2_2").G, 0.3 * br * 1e-4, "QF_2 of the table");
  EXPECT_TRUE(hasLine(r.conversion.windowLines,
                      "line 6: the name of Q.ABCDEFGHIJKLMN.2 is taken: written as "
                      "Q.ABCDEFGHIJKL_2"));
  EXPECT_TRUE(hasLine(r.conversion.windowLines, "line 9: the name of QF_2 is taken: written as QF_2_2"));
}

// The same table with its columns in the opposite order.
std::string reversedColumns(const std::string& text) {
  std::string out;
  for (const std::string& line : splitLines(text)) {
    if (line.empty() || line[0] == '@') {
      out += line + "\n";
      continue;
    }
    const bool marked = line[0] == '*' || line[0] == '$';
    std::vector<std::string> fields;
    size_t i = marked ? 1 : 0;
    while (i < line.size()) {
      while (i < line.size() && line[i] == ' ') ++i;
      if (i >= line.size()) break;
      const size_t end = line[i] == '"' ? line.find('"', i + 1) + 1 : line.find(' ', i);
      fields.push_back(line.substr(i, end == std::string::npos ? std::string::npos : end - i));
      i = end == std::string::npos ? line.size() : end;
    }
    std::reverse(fields.begin(), fields.end());
    out += marked ? std::string(1, line[0]) : std::string();
    for (const std::string& f : fields) out += " " + f;
    out += "\n";
  }
  return out;
}

TEST(TfsImport, ColumnsInAnyOrderGiveTheSameLattice) {
  const std::string text = readData("protons.tfs");
  const std::string reversed = reversedColumns(text);
  ASSERT_NE(reversed, text);
  EXPECT_EQ(importTfs(reversed, kPaths).conversion.output, importTfs(text, kPaths).conversion.output);
}

TEST(TfsImport, TablesItCannotUseSayWhy) {
  const std::string energy = "@ MASS %le 0.938272\n@ ENERGY %le 2\n";
  const std::string twiss = " BETX ALFX BETY ALFY";
  struct Case {
    std::string text;
    const char* message;
  };
  const Case cases[] = {
      {energy + "* NAME L\n$ %s %le\nD 1\n", "The table lacks the columns KEYWORD, BETX, ALFX, BETY, ALFY"},
      {energy + "* NAME KEYWORD L" + twiss +
           "\n$ %s %s %le %le %le %le %le\nQ QUADRUPOLE 1 1 0 1 0\n"
           "S SEXTUPOLE 1 1 0 1 0\nR RFCAVITY 1 1 0 1 0\n",
       "The table lacks the columns FREQ or HARMON (for RFCAVITY), K1L (for QUADRUPOLE), K2L (for "
       "SEXTUPOLE), "
       "LAG (for RFCAVITY), VOLT (for RFCAVITY)"},
      {energy + "* NAME KEYWORD L K1L" + twiss +
           "\n$ %s %s %le %le %le %le %le %le\nQ QUADRUPOLE 1 0.3x 1 0 1 0\n",
       "line 5: column K1L: \"0.3x\" is not a number"},
      {"@ PARTICLE %s \"MUON\"\n@ ENERGY %le 2\n* NAME KEYWORD L" + twiss + "\n",
       "The table has no @ MASS and no @ PARTICLE of a known mass"},
      {"@ MASS %le 0.938272\n* NAME KEYWORD L" + twiss + "\n", "The table has no @ ENERGY, @ PC or @ GAMMA"},
      {"@ MASS %le 0.938272\n@ ENERGY %le 0.5\n* NAME KEYWORD L" + twiss + "\n",
       "The beam's total energy 500 MeV is not above its mass 938.272 MeV"},
      {energy + "* NAME KEYWORD L" + twiss + "\n$ %s %s %le %le %le %le %le\n", "The table has no elements"},
      // A cavity that takes more energy than the beam has.
      {energy + "* NAME KEYWORD L VOLT LAG FREQ" + twiss +
           "\n$ %s %s %le %le %le %le %le %le %le %le\n"
           "C RFCAVITY 0.5 -2000 0.25 500 1 0 1 0\n",
       "line 5: the kinetic energy after the cavity C is -938.272 MeV"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const TfsImportResult r = importTfs(c.text, kPaths);
    EXPECT_FALSE(r.conversion.ok);
    EXPECT_TRUE(r.conversion.output.empty());
    ASSERT_FALSE(r.conversion.windowLines.empty());
    EXPECT_EQ(r.conversion.windowLines.back(), std::string(c.message) + "    table.tfs");
  }
}

TEST(TfsImport, TheBeamComesFromEnergyMomentumOrGamma) {
  const double mass = 938.272, total = 2000;
  const std::string rest =
      "* NAME KEYWORD L BETX ALFX BETY ALFY\n$ %s %s %le %le %le %le %le\nD DRIFT 1 1 0 1 0\n";
  const std::string headers[] = {
      "@ MASS %le 0.938272\n@ ENERGY %le 2\n",
      format("@ MASS %%le 0.938272\n@ PC %%le %.17g\n", std::sqrt(total * total - mass * mass) / 1000),
      format("@ PARTICLE %%s \"PROTON\"\n@ MASS %%le 0.938272\n@ GAMMA %%le %.17g\n", total / mass),
  };
  for (const std::string& h : headers) {
    SCOPED_TRACE(h);
    const Lattice l = imported(h + rest);
    expectWritten(l.header.Energy, total - mass, "Energy");
  }
}

}  // namespace
}  // namespace kelta
