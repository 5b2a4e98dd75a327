#include "exchange/tfs_import.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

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

TEST(TfsReader, RowsAreSplitAsFarAsTheColumnsRead) {
  TfsReader t("* A B C\n$ %s %le %s\nx 1 \"never closed\nx 2 y\nx\n");
  ASSERT_TRUE(t.readHeader());
  t.readFieldsUpTo(2);
  double v = 0;
  // The third field is not looked at, not even its broken quote.
  ASSERT_TRUE(t.nextRow()) << t.error();
  EXPECT_TRUE(t.number(1, v));
  EXPECT_EQ(v, 1);
  ASSERT_TRUE(t.nextRow());
  EXPECT_EQ(t.field(2), "");
  // A row without the fields read is broken.
  EXPECT_FALSE(t.nextRow());
  EXPECT_EQ(t.error(), "line 5: 1 fields for 3 columns");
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
  // The RBEND as MAD-X writes it: L the arc of its chord of 1 m, E1 = E2 = ANGLE/2.
  const double arc = 100 * 0.1 / std::sin(0.1);
  // MAD-X's vertical edge focusing -h tan(e - psi), psi = 2 h HGAP FINT (1 + sin^2 e)/cos e, as
  // Kelta's EffLen h^2 - h tan e.
  auto effLen = [](double e, double h, double fint, double hgap) {
    const double psi = 2 * h * hgap * fint * (1 + std::sin(e) * std::sin(e)) / std::cos(e);
    return 100 * (std::tan(e) - std::tan(e - psi)) / h;
  };
  const Case cases[] = {
      {"oD1", 150, 0, 0, 0, 0},
      {"qQF", 50, 0, 0.6 / 0.5 * br * 1e-4, 0, 0},
      // K1S turns a normal quadrupole by -45 degrees.
      {"qQS", 20, 0, 0.1 / 0.2 * br * 1e-4, 0, -45},
      {"bB1", 200, br * 0.1 / 200, -0.02 / 2 * br * 1e-4, 0, 0},
      // Edges: B, Angle in G, EffLen in S; FINTX -1 takes FINT.
      {"gB1", 0, br * 0.1 / 200, 0.05 * kRadToDeg, effLen(0.05, 0.05, 0.5, 0.02), 0},
      {"GB1", 0, br * 0.1 / 200, 0.03 * kRadToDeg, effLen(0.03, 0.05, 0.5, 0.02), 0},
      // K2L and K1SL at the middle of the bend, its K1L in its halves.
      {"bBM", 50, br * 0.05 / 100, 0.01 / 1 * br * 1e-4, 0, 0},
      {"mBM1", 0, 0, 0, 0.03 * br * 1e-2, -45, 1},
      {"mBM2", 0, 0, 0, 0.2 * br * 1e-4, 0, 2},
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
      // Not "cCSOL", the focusing part of a solenoid.
      {"c_CSOL", 50, 0.2 * br * 1e-2, 0, 0, 0},
      // A corrector kicks by B L / B rho, a vertical one turned by 90 degrees.
      {"kHK", 10, 0.001 * br / 10, 0, 0, 0},
      {"kVK", 10, 0.002 * br / 10, 0, 0, 90},
      // A DIPEDGE: the field of its H, its E1 and its fringe field.
      {"gED", 0, br * 0.05 / 100, 0.1 * kRadToDeg, effLen(0.1, 0.05, 0.5, 0.03), 0.02 * kRadToDeg},
      {"IM1", 0, 0, 0, 0, 0},
      {"iBPM", 0, 0, 0, 0, 0},
      {"iIN", 30, 0, 0, 0, 0},
      {"oCOL", 40, 0, 0, 0, 0},
      {"xROT", 0, 0, 0, 0, 0},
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
            (std::vector<std::string>{"oD1",  "qQF",  "qQS",  "gB1",  "bB1",    "GB1", "bBM", "mBM1",
                                      "mBM2", "bBM",  "gR1",  "bR1",  "GR1",    "sSX", "oOC", "mOC",
                                      "oOC",  "mMP0", "mMP1", "cSOL", "c_CSOL", "kHK", "kVK", "gED",
                                      "IM1",  "iBPM", "iIN",  "oCOL", "xROT",   "aRF", "qQD"}));
  // The SROTATION turns x and y by its ANGLE.
  ASSERT_EQ(l.userMatrices.size(), 1u);
  EXPECT_NEAR(l.userMatrices[0][0][2], std::sin(0.05), 1e-12);
  EXPECT_NEAR(l.userMatrices[0][2][0], -std::sin(0.05), 1e-12);

  // The initial functions of the first row; the dispersion per PT times beta0.
  const double beta0 = std::sqrt(200.0 * (200 + 2 * kElectron)) / (200 + kElectron);
  EXPECT_DOUBLE_EQ(l.header.Energy, 200);
  EXPECT_DOUBLE_EQ(l.header.Mass, kElectron);
  EXPECT_DOUBLE_EQ(l.header.BetaX, 1000);
  EXPECT_DOUBLE_EQ(l.header.AlfaX, -1);
  EXPECT_DOUBLE_EQ(l.header.BetaY, 500);
  EXPECT_DOUBLE_EQ(l.header.AlfaY, 0.5);
  EXPECT_NEAR(l.header.DispersX, 30 * beta0, 1e-10);
  EXPECT_NEAR(l.header.Dsp_PrimeX, 0.01 * beta0, 1e-12);

  // The report: the drift made of an unknown keyword, the row left out, the renamed solenoid and
  // the counts by keyword.
  const std::vector<std::string>& w = r.conversion.windowLines;
  EXPECT_TRUE(hasLine(w, "RCOLLIMATOR COL of 0.4 m is written as a drift")) << w.size();
  EXPECT_TRUE(hasLine(w, "BEAMBEAM BB of no length is left out"));
  EXPECT_TRUE(hasLine(w, "CSOL is written as _CSOL: cCSOL would be the focusing part of a solenoid only"));
  EXPECT_TRUE(hasLine(r.keywordLines, "BEAMBEAM     read 1, written 0, renamed 0, skipped 1"));
  EXPECT_TRUE(hasLine(r.keywordLines, "SROTATION    read 1, written 1, renamed 0, skipped 0"));
  EXPECT_TRUE(hasLine(r.keywordLines, "DIPEDGE      read 1, written 1, renamed 0, skipped 0"));
  EXPECT_TRUE(hasLine(r.keywordLines, "QUADRUPOLE   read 3, written 3, renamed 0, skipped 0"));
  EXPECT_TRUE(
      hasLine(r.keywordLines,
              "SBEND        read 2, written 2, renamed 0, skipped 0, split around thin multipoles 1"));
  EXPECT_TRUE(hasLine(r.keywordLines, "SOLENOID     read 2, written 2, renamed 1, skipped 0"));
  EXPECT_EQ(r.conversion.summary.read, 22);
}

// An RBEND row is its sector-bend form already: L the arc, E1 and E2 with half the angle in them.
TEST(TfsImport, RectangularBendsAreTheirRowsAsTheyStand) {
  // Beyond S of 10 m the printed S no longer tells an arc from a chord: every RBEND keeps the L
  // of its row, and the same magnet is one element.
  std::string text =
      "@ MASS %le 0.000511006\n@ ENERGY %le 0.200511006\n"
      "* NAME KEYWORD S L ANGLE E1 E2 BETX ALFX BETY ALFY\n$ %s %s %le %le %le %le %le %le %le %le %le\n"
      "S$START MARKER 0 0 0 0 0 1 0 1 0\nD DRIFT 10 10 0 0 0 0 0 0 0\n";
  const double arc = 2.000023781, angle = 0.008445141542, half = 0.004222570771;
  double s = 10;
  for (int i = 0; i < 3; ++i) {
    s += arc;
    text += format("MB RBEND %.10g %.10g %.10g %.10g %.10g 0 0 0 0\n", s, arc, angle, half, half);
  }
  TfsImportResult r;
  const Lattice l = imported(text, &r);
  const double br = rigidityAt(200, kElectron);
  EXPECT_EQ(test::labels(l),
            (std::vector<std::string>{"oD", "gMB", "bMB", "GMB", "gMB", "bMB", "GMB", "gMB", "bMB", "GMB"}));
  expectWritten(elementNamed(l, "bMB").L, 100 * arc, "L");
  expectWritten(elementNamed(l, "bMB").B, br * angle / (100 * arc), "B");
  // 0.2419 degrees, not twice that.
  expectWritten(elementNamed(l, "gMB").G, half * kRadToDeg, "E1");
  expectWritten(elementNamed(l, "GMB").G, half * kRadToDeg, "E2");
  EXPECT_TRUE(hasLine(r.keywordLines, "RBEND        read 3, written 1, renamed 0, skipped 0"));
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
  EXPECT_TRUE(hasLine(r.conversion.windowLines,
                      "line 14: Q F is written as Q_F: a lattice name holds letters, digits, '_' and '.'"));
  EXPECT_TRUE(hasLine(r.keywordLines, "QUADRUPOLE   read 6, written 4, renamed 2, skipped 0"));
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
  EXPECT_EQ(test::labels(l), (std::vector<std::string>{"qQ.ABCDEFGHIJKLMN.", "qQ.ABCDEFGHIJKLM_2", "qQF",
                                                       "qQF_2", "qQF_2_2"}));
  EXPECT_EQ(l.elements.size(), 5u);
  const double br = rigidityAt(2000 - kProton, kProton);
  expectWritten(elementNamed(l, "qQF_2_2").G, 0.3 * br * 1e-4, "QF_2 of the table");
  EXPECT_TRUE(hasLine(r.conversion.windowLines,
                      "line 5: Q.ABCDEFGHIJKLMN.1 is written as Q.ABCDEFGHIJKLMN.: an element name holds 18 "
                      "characters"));
  EXPECT_TRUE(hasLine(r.conversion.windowLines,
                      "line 6: the name of Q.ABCDEFGHIJKLMN.2 is taken: written as "
                      "Q.ABCDEFGHIJKLM_2"));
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
      {"@ PARTICLE %s \"ION\"\n@ ENERGY %le 2\n* NAME KEYWORD L" + twiss + "\n",
       "The table has no @ MASS and no @ PARTICLE of a known mass"},
      {"@ MASS %le 0.938272\n* NAME KEYWORD L" + twiss + "\n", "The table has no @ ENERGY, @ PC or @ GAMMA"},
      {"@ MASS %le 0.938272\n@ ENERGY %le 0.5\n* NAME KEYWORD L" + twiss + "\n",
       "The beam's total energy 500 MeV is not above its mass 938.272 MeV"},
      {energy + "* NAME KEYWORD L" + twiss + "\n$ %s %s %le %le %le %le %le\n", "The table has no elements"},
      {energy + "* NAME KEYWORD L" + twiss + "\n$ %s %s %le %le %le %le %le\nE DIPEDGE 0 1 0 1 0\n",
       "The table lacks the columns E1 (for DIPEDGE), H1 or H (for DIPEDGE)"},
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

// Rows that do not follow one another (a table of some rows only, lengths of another kind) do not
// make a beam line: the report says where.
TEST(TfsImport, RowsThatDoNotFollowOneAnotherAreReported) {
  const std::string text =
      "@ MASS %le 0.938272\n@ ENERGY %le 2\n* NAME KEYWORD S L BETX ALFX BETY ALFY\n"
      "$ %s %s %le %le %le %le %le %le\n"
      "D1 DRIFT 1 1 1 0 1 0\nD2 DRIFT 2.5 1 1 0 1 0\nD3 DRIFT 3.5 1 1 0 1 0\nD4 DRIFT 9 1 1 0 1 0\n";
  TfsImportResult r;
  imported(text, &r);
  EXPECT_TRUE(hasLine(r.conversion.windowLines,
                      "line 6: D2 ends at S = 2.5 m, but the rows before it and its length 1 m end at 2 m: "
                      "the table does not hold every element of the beam line"));
  EXPECT_TRUE(hasLine(r.conversion.windowLines, "2 rows do not follow the row before them"));
  // A table whose rows follow one another says nothing of the kind.
  TfsImportResult whole;
  imported(readData("protons.tfs"), &whole);
  EXPECT_FALSE(hasLine(whole.conversion.windowLines, "do not follow"));
}

// A file is read a piece at a time: lines across the pieces and a line longer than one come out
// as from the text in memory.
TEST(TfsImport, AFileReadInPiecesGivesTheLatticeOfItsText) {
  std::string text = "@ TITLE %s \"" + std::string(3u << 20, 'x') + "\"\n" +
                     "@ MASS %le 0.938272\n@ ENERGY %le 2\n* NAME KEYWORD S L K1L BETX ALFX BETY ALFY NOTE\n"
                     "$ %s %s %le %le %le %le %le %le %le %s\n";
  double s = 0;
  for (int i = 0; i < 20000; ++i) {
    s += 0.5;
    text += format("\"Q.%d\" \"QUADRUPOLE\" %.10g 0.5 %.10g 1 0 1 0 \"%*s\"\n", i, s, 0.01 * (i % 7), 80, "");
  }
  const std::string path = testing::TempDir() + "pieces.tfs";
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), f), text.size());
    std::fclose(f);
  }
  const ImportPaths paths{path, "pieces.opt"};
  const std::optional<TfsImportResult> fromFile = importTfsFile(paths);
  ASSERT_TRUE(fromFile);
  const TfsImportResult fromText = importTfs(text, paths);
  ASSERT_TRUE(fromText.conversion.ok);
  // Compared whole, not printed: the title alone is 3 MB.
  EXPECT_TRUE(fromFile->conversion.ok);
  EXPECT_TRUE(fromFile->conversion.output == fromText.conversion.output);
  EXPECT_TRUE(fromFile->conversion.windowLines == fromText.conversion.windowLines);
  EXPECT_EQ(fromFile->conversion.summary.read, 20000);
  std::remove(path.c_str());
  EXPECT_FALSE(importTfsFile({path, "pieces.opt"}));
}

}  // namespace
}  // namespace kelta
