/*
 * Checks the import of RESOLVE statements into a lattice text. Successful imports are analysed
 * again by the program, so the tests look at labels and element values rather than at the layout
 * of the output. Failed imports are judged by their window lines or message box. Several
 * expectations depend on the order of statements, because rotations add up along the line and new
 * names are numbered by the entries made so far.
 */
#include "exchange/resolve_import.h"

#include <gtest/gtest.h>

#include <cmath>

#include "common/format.h"
#include "common/units.h"
#include "exchange/exchange_test_support.h"

namespace kelta {
namespace {

using test::elementNamed;
using test::readData;

const ImportPaths kPaths{"in.res", "out.opt"};

TEST(ResolveImport, StatementsBecomeNamedElementsWithTheRunningTilt) {
  const ConversionResult r = importResolve(readData("line.res"), kPaths);
  ASSERT_TRUE(r.ok);
  Lattice l;
  ASSERT_TRUE(test::analyseText(r.output, l)) << r.output;
  // ENERGY is the momentum [GeV/c]: E = sqrt(p^2 + m^2) - m, written with eight digits.
  EXPECT_NEAR(l.header.Energy, std::hypot(1000.511006, 0.511006) - 0.511006, 1e-4);
  EXPECT_DOUBLE_EQ(l.header.Mass, 0.511006);
  EXPECT_DOUBLE_EQ(l.header.BetaX, 1000);
  EXPECT_DOUBLE_EQ(l.header.BetaY, 1000);

  // The second D1 is longer: it is entered as the type letter and the table's entry count.
  EXPECT_EQ(test::labels(l), (std::vector<std::string>{"oD1", "o1", "oD1", "qQF", "qQS", "sSF", "gB1", "bB1",
                                                       "GB1", "kCH", "kCV", "oM1", "oBPM", "O", "A", "O"}));
  // Relative tolerance for values written with few digits, 5e-4 at an expected 100. The small
  // absolute part keeps the limit above zero when the expected value is zero.
  auto near = [](double actual, double expected) {
    EXPECT_NEAR(actual, expected, 5e-6 * std::fabs(expected) + 1e-12);
  };
  near(elementNamed(l, "oD1").L, 100);
  near(elementNamed(l, "o1").L, 200);
  near(elementNamed(l, "qQF").G, 0.2);  // B1 [T/m] is 0.1 kG/cm per unit
  EXPECT_EQ(elementNamed(l, "qQF").Tilt, 0);
  near(elementNamed(l, "qQS").Tilt, 90);      // after a rotation by pi/2
  EXPECT_EQ(elementNamed(l, "sSF").Tilt, 0);  // the rotation back leaves no tilt
  near(elementNamed(l, "sSF").S, 0.3);
  const Element& bend = elementNamed(l, "bB1");
  near(bend.L, 100);
  near(bend.B, 5);
  near(bend.G, 0.005);
  // The expected S of a bend's edge, from its angle beta in radians and its k. For beta 0.05 and k
  // 0.5 the constants give 1 and the angle terms raise it to about 1.0063.
  auto effLen = [](double beta, double k) {
    return (1 + std::sin(beta) * std::sin(beta)) * 100 * 0.02 * k / std::pow(std::cos(beta), 3);
  };
  // An edge element holds its angle in G, in degrees: 0.05 rad is about 2.865.
  near(elementNamed(l, "gB1").G, 0.05 * kRadToDeg);
  near(elementNamed(l, "gB1").S, effLen(0.05, 0.5));
  near(elementNamed(l, "GB1").G, 0.04 * kRadToDeg);
  near(elementNamed(l, "GB1").S, effLen(0.04, 0.4));
  near(elementNamed(l, "kCH").B, 0.1);
  near(elementNamed(l, "kCV").B, -0.1);
  const Element& cavity = elementNamed(l, "A");
  near(cavity.L, 50);
  EXPECT_EQ(cavity.N, 5);
  near(cavity.G, 10);
  near(cavity.S, 0.1 * kRadToDeg);
  near(cavity.Tilt, 20);
  near(elementNamed(l, "O").L, 10);

  // These counts are not those of the lattice, whose 16 labels above hold 14 different names. The
  // text is compared letter for letter, so rewording it in the importer means changing it here
  // too.
  const std::vector<std::string> lines{"File in.res inculude 15 elements",
                                       "File in.res inculudes 11 different names of elements",
                                       "Import done to file out.opt"};
  EXPECT_EQ(r.windowLines, lines);
}

TEST(ResolveImport, AFileNotBeginningWithStartValuesWritesOnlyTheError) {
  const ConversionResult r = importResolve("D1: DRIFT, LENGTH=1;\nEND_BEAM_LINE;\n", kPaths);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.windowLines, std::vector<std::string>{"ERROR: The first line is not START_VALUES"});
  EXPECT_TRUE(r.output.empty());
}

TEST(ResolveImport, AStatementThatCannotBeDecodedFailsTheImport) {
  const std::vector<std::pair<std::string, int>> cases{
      {"ABCDEFGHIJ:DRIFT,LENGTH=1", 1},
      {"D1DRIFT", 2},
      {"D1:DRIFTXXXXX,LENGTH=1", 3},
      {"D1:WIGGLER,LENGTH=1", 4},
      {"D1:DRIFT,LENGTHXXXX=1", 5},
      {"D1:DRIFT,LENGTH", 6},
      {"D1:DRIFT,L=1", 7},
      {"D1:DRIFT,LENGTH=12345678901234567890", 8},
  };
  for (const auto& [statement, code] : cases) {
    const ConversionResult r = importResolve(
        "START_VALUES, ENERGY=1.;\nD0: DRIFT, LENGTH=1;\n" + statement + ";\nEND_BEAM_LINE;\n", kPaths);
    EXPECT_FALSE(r.ok) << statement;
    const std::vector<std::string> lines{format("Error %d in DecodeLine function at line 2.", code),
                                         statement, "The statement begins at line 3 of in.res"};
    EXPECT_EQ(r.windowLines, lines);
  }
}

TEST(ResolveImport, AFileThatDoesNotReachItsEndFailsTheImport) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"D0: DRIFT, LENGTH=1;\n", "END_BEAM_LINE was not found in in.res"},
      {"D0: DRIFT, LENGTH=1;\nD1: DRIFT,\n\n\n\nLENGTH=2;\nEND_BEAM_LINE;\n",
       "The statement at line 3 of in.res runs over more than 3 lines"},
  };
  for (const auto& [rest, last] : cases) {
    const ConversionResult r = importResolve("START_VALUES, ENERGY=1.;\n" + rest, kPaths);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.windowLines, std::vector<std::string>{last});
  }
}

// Equal statements share an element, so the first two Q1 are both qQ1. The fourth Q1 has the
// values of the first but follows a rotation by 0.5, so its tilt makes it a different element, q4.
// The number in a new name is the count of entries before it: A3 follows qQ1, q1 and A. The drifts
// O around a cavity are not counted.
TEST(ResolveImport, StatementsOfOneNameWithOtherValuesGetNamesOfTheirOwn) {
  const ConversionResult r = importResolve(
      "START_VALUES, ENERGY=1.;\nQ1: QUAD, LENGTH=0.2, B1=10;\nQ1: QUAD, LENGTH=0.2, B1=10;\n"
      "Q1: QUAD, LENGTH=0.2, B1=12;\nC: ACCEL, LENGTH=0.5, EGAIN=0.01;\nC: ACCEL, LENGTH=0.5, EGAIN=0.02;\n"
      "R: ROTATION, ANGLE=0.5;\nQ1: QUAD, LENGTH=0.2, B1=10;\nR: ROTATION, ANGLE=-0.5;\n"
      "1: QUAD, LENGTH=0.3, B1=5;\nEND_BEAM_LINE;\n",
      kPaths);
  ASSERT_TRUE(r.ok) << ::testing::PrintToString(r.windowLines);
  Lattice l;
  ASSERT_TRUE(test::analyseText(r.output, l)) << r.output;
  // New names count the table's entries: qQ1, q1, A, A3, q4; the quadrupole named 1 would take
  // q1, a name given out already.
  EXPECT_EQ(test::labels(l),
            (std::vector<std::string>{"qQ1", "qQ1", "q1", "O", "A", "O", "O", "A3", "O", "q4", "q5"}));
  EXPECT_NEAR(elementNamed(l, "q1").G, 0.12, 1e-12);
  // EGAIN 0.02 becomes a G of 20, a factor of 1000.
  EXPECT_NEAR(elementNamed(l, "A3").G, 20, 1e-12);
  EXPECT_NEAR(elementNamed(l, "q4").Tilt, 0.5 * kRadToDeg, 1e-4);
  // Only the quadrupoles are listed; the second cavity, entered as A3, does not appear.
  EXPECT_EQ(r.summary.renamed, (std::vector<std::string>{"Q1 as q1", "Q1 as q4", "1 as q5"}));
}

// The limit counts statements, not different names: all 20000 here are the same drift D. This
// refusal is delivered as a message with a caption, so the test looks at messages and not at the
// window lines.
TEST(ResolveImport, TooManyStatementsStopTheImportWithAMessageBox) {
  std::string text = "START_VALUES, ENERGY=1.;\n";
  for (int i = 0; i < 20000; ++i) text += "D: DRIFT, LENGTH=1;\n";
  const ConversionResult r = importResolve(text + "END_BEAM_LINE;\n", kPaths);
  EXPECT_FALSE(r.ok);
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_EQ(r.messages[0].text, "Error. File has more than 1900 names(20000 for WIN32)");
  EXPECT_EQ(r.messages[0].caption, "Import");
}

}  // namespace
}  // namespace kelta
