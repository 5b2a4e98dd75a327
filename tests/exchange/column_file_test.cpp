/*
 * Exports lattices typed into a test session as a column file and checks the file, the session and
 * the messages left behind. Most tests type a lattice, call the fixture's write(), and pass the
 * returned text to dataLines(), which turns each row into a ColumnLine for comparison by index.
 * Expected optics and strengths are computed here from the lattice's cm and kG values and
 * converted to the file's metres and radians. The last two tests cover exports that must fail and
 * leave no file.
 */
#include "exchange/column_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "app/commands/exchange_commands.h"
#include "app/session_test_support.h"
#include "common/units.h"
#include "lattice/template.h"

namespace kelta {
namespace {

struct ColumnLine {
  int number = 0;
  std::string name;
  std::vector<double> functions;  // s, betaX, alfaX, Qx, Dx, Dxp, betaY, alfaY, Qy, Dy, Dyp
  std::string type;
  std::vector<double> typeValues;  // L, ang, k1, k2, tilt, e1, e2, energy
};

// Parses the rows that are neither empty nor start with '#'. Each must hold 22 blank-separated
// fields: number, name, 11 functions, type and 8 type values. A missing or non-numeric value sets
// the stream's fail bit, which is reported with the line.
std::vector<ColumnLine> dataLines(const std::string& text) {
  std::vector<ColumnLine> out;
  for (const std::string& line : splitLines(text)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream in(line);
    ColumnLine c;
    in >> c.number >> c.name;
    c.functions.resize(11);
    for (double& v : c.functions) in >> v;
    in >> c.type;
    c.typeValues.resize(8);
    for (double& v : c.typeValues) in >> v;
    EXPECT_FALSE(in.fail()) << line;
    out.push_back(c);
  }
  return out;
}

// Start of a lattice text for 200 MeV particles of electron mass; a test appends its own lattice
// and element list. Lengths here are in cm, while the file under test gives m.
const std::string kHeader =
    "Kelta\nEnergy[MeV]=200  Mass[MeV]=0.511006\nEmittance: ex[cm]=1e-5  ey[cm]=1e-5  DP/P=1e-4\n"
    "Initial: BetaX[cm]=1000 \tBetaY[cm]=500\n AlfaX=0 \tAlfaY=0\n DispersX[cm]=0 \tDispersY[cm]=0\n"
    " Dsp_PrimeX=0.     DspPrimeY=0.\n X=0.\tY=0.\tZ=0.\n tetaX=0.     tetaY=0.\n";

class ColumnFileTest : public testing::SessionTest {
 protected:
  // Exports to columns.txt in the test's directory, checks the return code and returns the file's
  // text. The code is 0 when the file is written; the tests that expect 1 ignore the text and
  // check that no file exists.
  std::string write(const std::string& filter = "*", bool omitFirstLetter = false,
                    const std::string& extra = "#", bool closeFirst = false, int expected = 0) {
    const std::string out = path("columns.txt");
    EXPECT_EQ(writeColumnFile(*session, out, filter, true, omitFirstLetter, extra, closeFirst), expected);
    return testing::readFile(out);
  }
};

TEST_F(ColumnFileTest, TheTemplateGivesStartEightPositionsAndEnd) {
  typeLattice(latticeTemplate());
  const std::string text = write();
  // Searching backwards from position 0 tests for a prefix: the heading is the very first line, so
  // the default extra text "#" adds no line of its own.
  EXPECT_EQ(text.rfind("#N name  s[m]  btx[m]  alx  Qx  Dx[m]  Dxp  bty[m]  aly  Qy  Dy[m]  Dyp  type  L[m]  "
                       "ang[rad]  k1[m^-2]  k2[m^-3]  tilt[rad]  e1[rad]  e2[rad]  Energy[MeV]\n 0 START ",
                       0),
            0u)
      << text;
  const std::vector<ColumnLine> lines = dataLines(text);
  ASSERT_EQ(lines.size(), 10u);
  const std::vector<std::string> names{"START", "o", "D", "o", "qF", "o", "D", "o", "qD", "END"};
  const std::vector<std::string> types{"MARK",  "DRIFT", "SBEND", "DRIFT", "QUAD",
                                       "DRIFT", "SBEND", "DRIFT", "QUAD",  "MARK"};
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].number, static_cast<int>(i));
    EXPECT_EQ(lines[i].name, names[i]);
    EXPECT_EQ(lines[i].type, types[i]);
  }
  EXPECT_DOUBLE_EQ(lines.back().functions[0], 2.8);  // s of the end [m]
  EXPECT_DOUBLE_EQ(lines.front().typeValues[7], 200);
  // Through the first drift: beta = beta0 - 2 alfa0 s + gamma0 s^2.
  const double b0 = 1.09141, a0 = -0.255721, s = 0.1;
  // With gamma0 = (1 + a0^2) / b0 = 0.97616, beta grows from 1.09141 to 1.15232 m over the 0.1 m
  // drift and alfa goes from -0.25572 to -0.35334.
  EXPECT_NEAR(lines[1].functions[1], b0 - 2 * a0 * s + (1 + a0 * a0) / b0 * s * s, 1e-6);
  EXPECT_NEAR(lines[1].functions[2], a0 - (1 + a0 * a0) / b0 * s, 1e-6);
  // The dipole's bend angle B L / B rho and the quadrupole's K1 = G / B rho.
  const double br = kColumnRigidityPerMeV * std::sqrt(200.0 * 200.0 + 2 * 0.511006 * 200.0);
  // B L and B rho are both in kG cm, so the angle needs no conversion; the 1e4 in the next check
  // turns K1 from cm^-2 into m^-2.
  EXPECT_NEAR(lines[2].typeValues[1], 5.25298 * 100 / br, 1e-6);
  EXPECT_NEAR(lines[4].typeValues[2], 0.08 * 1e4 / br, 1e-6);
  // The export leaves its filter in the session's function report options.
  EXPECT_EQ(session->functionReport.options.filter, "*");
}

TEST_F(ColumnFileTest, TheFilterLeavesGapsInTheNumbers) {
  typeLattice(latticeTemplate());
  const std::vector<ColumnLine> lines = dataLines(write("q*"));
  std::vector<int> numbers;
  for (const ColumnLine& c : lines) numbers.push_back(c.number);
  // The numbers are positions in the whole lattice, not a count of the rows written: qF is the 4th
  // and qD the 8th. START and END are written although "q*" does not match them.
  EXPECT_EQ(numbers, (std::vector<int>{0, 4, 8, 9}));
  EXPECT_EQ(session->functionReport.options.filter, "q*");
  EXPECT_TRUE(session->functionReport.options.matchCase);
}

TEST_F(ColumnFileTest, TheFirstLetterIsDroppedUnlessADigitOrNothingFollows) {
  typeLattice(kHeader +
              "begin lattice. Number of periods=1\nqF o q1 sx\nend lattice\nbegin list\no L[cm]=10.\n"
              "qF L[cm]=20 G[kG/cm]=0.08 Tilt[deg]=0\nq1 L[cm]=20 G[kG/cm]=-0.08 Tilt[deg]=0\n"
              "sx L[cm]=10 S[kG/cm/cm)]=0.5 Tilt[deg]=0\nend list\n");
  const std::vector<ColumnLine> lines = dataLines(write("*", true, "made by a test"));
  // START, four elements and END. qF becomes F and sx becomes x; o would be left empty and q1
  // would become a bare number, so both stay whole.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[1].name, "F");
  EXPECT_EQ(lines[2].name, "o");
  EXPECT_EQ(lines[3].name, "q1");
  EXPECT_EQ(lines[4].name, "x");
  EXPECT_EQ(testing::readFile(path("columns.txt")).rfind("#made by a test\n#N name", 0), 0u);
  // k2 = S 10^6 / B rho with the type columns' own factor, 0.5 kG/cm^2 at 200 MeV.
  const double br = 3.3356404846685623 * std::sqrt(200.0 * 200.0 + 2 * 0.511006 * 200.0);
  EXPECT_EQ(lines[4].type, "SEXT");
  EXPECT_NEAR(lines[4].typeValues[3], 0.5e6 / br, 1e-6 * 0.5e6 / br);
}

TEST_F(ColumnFileTest, ANameThatWouldBecomeAnotherElementsKeepsItsFirstLetter) {
  typeLattice(latticeTemplate());
  const std::vector<ColumnLine> lines = dataLines(write("*", true));
  std::vector<std::string> names;
  for (const ColumnLine& c : lines) names.push_back(c.name);
  // qD without its letter would read as the dipole D.
  EXPECT_EQ(names, (std::vector<std::string>{"START", "o", "D", "o", "F", "o", "D", "o", "qD", "END"}));
  ASSERT_FALSE(ui.messages.empty());
  EXPECT_EQ(ui.messages.back().text, "renamed: 1 (qD kept whole: D is taken)");
  EXPECT_EQ(ui.messages.back().caption, "Column file");
  // Where the filter leaves the dipole out, there is nothing to tell apart.
  ui.messages.clear();
  // The rows are now START, F, D and END: qD may lose its letter because the name D is no longer
  // in the file, and no message is due.
  const std::vector<ColumnLine> quads = dataLines(write("q*", true));
  ASSERT_EQ(quads.size(), 4u);
  EXPECT_EQ(quads[2].name, "D");
  EXPECT_TRUE(ui.messages.empty());
}

TEST_F(ColumnFileTest, EdgesGiveTheDipoleItsEdgeAnglesAndNoLines) {
  typeLattice(
      kHeader +
      "begin lattice. Number of periods=1\no G1 B1 G1 o\nend lattice\nbegin list\no L[cm]=10.\n"
      "G1 B[kG]=5 Angle[deg]=10 EffLen[cm]=0 Tilt[deg]=0\nB1 L[cm]=100 B[kG]=5 G[kG/cm]=0 Tilt[deg]=0\n"
      "end list\n");
  const std::string text = write();
  const std::vector<ColumnLine> lines = dataLines(text);
  // The five positions are o, G1, B1, G1, o. The edges get no row but still take numbers 2 and 4,
  // so B1 is number 3 and the last drift number 5.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[2].number, 3);
  EXPECT_EQ(lines[3].number, 5);
  EXPECT_NE(text.find("SBEND 1.000000e+00 "), std::string::npos);
  // The last three columns of the dipole's row: e1 and e2, each 10 degrees = 0.1745329 rad from
  // the G1 on either side, then the energy.
  EXPECT_NE(text.find(" 1.745329e-01 1.745329e-01 2.000000e+02\n"), std::string::npos) << text;
}

// Each kind's type word and its roll in radians; a tilted drift is a marker, or a monitor when
// its name is written in lower case; kinds the file has no word for are drifts.
TEST_F(ColumnFileTest, EachKindGetsItsTypeWordAndRoll) {
  typeLattice(
      kHeader +
      "begin lattice. Number of periods=1\nO q1 S1 K1 k2 I1 i2 E1 L1\nend lattice\nbegin list\n"
      "O L[cm]=10.\nq1 L[cm]=20 G[kG/cm]=0.01 Tilt[deg]=90\nS1 L[cm]=10 S[kG/cm/cm)]=0.5 Tilt[deg]=0\n"
      "K1 L[cm]=5 B[kG]=0.01 Tilt[deg]=180\nk2 L[cm]=5 B[kG]=0.01 Tilt[deg]=0\n"
      "I1 L[cm]=0 Tilt[deg]=0\ni2 L[cm]=0 Tilt[deg]=0\nE1 L[cm]=10 Delta_E[MeV]=0\n"
      "L1 L[cm]=10 Ge[kV/cm^2]=0\nend list\n");
  const std::vector<ColumnLine> lines = dataLines(write());
  ASSERT_EQ(lines.size(), 11u);
  // START, the nine elements in lattice order, and END. The pairs I1/i2 and K1/k2 show that case
  // decides between MARK and MONT for a tilted drift but leaves a corrector as KICK.
  const std::vector<std::pair<std::string, double>> expected{
      {"MARK", 0}, {"DRIFT", 0}, {"QUAD", M_PI / 2}, {"SEXT", 0},  {"KICK", M_PI}, {"KICK", 0},
      {"MARK", 0}, {"MONT", 0},  {"DRIFT", 0},       {"DRIFT", 0}, {"MARK", 0}};
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].type, expected[i].first) << i;
    EXPECT_NEAR(lines[i].typeValues[4], expected[i].second, 1e-6) << i;
  }
}

TEST_F(ColumnFileTest, ALatticeThatCannotBeClosedWritesNoFile) {
  typeLattice(latticeTemplate());
  session->toggleLineRing();
  // The whole machine is one drift. Its matrix has trace 2 in both planes, so no periodic beta
  // function exists and closing before the export has to fail.
  typeLattice(kHeader +
              "begin lattice. Number of periods=1\no\nend lattice\nbegin list\no L[cm]=10.\nend list\n");
  write("*", false, "#", true, 1);
  EXPECT_FALSE(std::filesystem::exists(path("columns.txt")));
  ASSERT_FALSE(ui.messages.empty());
  EXPECT_EQ(ui.messages.back().text, "Cannot close for X or Y");
  EXPECT_EQ(ui.messages.back().caption, "Close Error");
}

TEST_F(ColumnFileTest, ARunningFitIsStoppedAndNothingWritten) {
  typeLattice(latticeTemplate());
  // Stands for a fit in progress. The export returns 1 and sets the flag back to true instead of
  // writing.
  session->idle = false;
  write("*", false, "#", false, 1);
  EXPECT_TRUE(session->idle);
  EXPECT_FALSE(std::filesystem::exists(path("columns.txt")));
}

}  // namespace
}  // namespace kelta
