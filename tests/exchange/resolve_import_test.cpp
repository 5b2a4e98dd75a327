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
  EXPECT_NEAR(l.header.Energy, 1000, 1e-9);  // 1.000511006 GeV less the electron mass
  EXPECT_DOUBLE_EQ(l.header.Mass, 0.511006);
  EXPECT_DOUBLE_EQ(l.header.BetaX, 1000);
  EXPECT_DOUBLE_EQ(l.header.BetaY, 1000);

  // The second D1 is longer: it is entered as the type letter and the table's entry count.
  EXPECT_EQ(test::labels(l), (std::vector<std::string>{"oD1", "o1", "oD1", "qQF", "qQS", "sSF", "gB1", "bB1",
                                                       "GB1", "kCH", "kCV", "oM1", "oBPM", "O", "A", "O"}));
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
  auto effLen = [](double beta, double k) {
    return (1 + std::sin(beta) * std::sin(beta)) * 100 * 0.02 * k / std::pow(std::cos(beta), 3);
  };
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

TEST(ResolveImport, AStatementThatCannotBeDecodedEndsTheBeamLine) {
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
    ASSERT_GE(r.windowLines.size(), 2u) << statement;
    EXPECT_EQ(r.windowLines[0], format("Error %d in DecodeLine function at line 2.", code));
    EXPECT_EQ(r.windowLines[1], statement);
    Lattice l;
    ASSERT_TRUE(test::analyseText(r.output, l)) << r.output;
    EXPECT_EQ(test::labels(l), std::vector<std::string>{"oD0"});
  }
}

TEST(ResolveImport, AStatementOverMoreThanThreeLinesEndsTheFile) {
  const ConversionResult r = importResolve(
      "START_VALUES, ENERGY=1.;\nD0: DRIFT, LENGTH=1;\nD1: DRIFT,\n\n\n\nLENGTH=2;\nEND_BEAM_LINE;\n",
      kPaths);
  Lattice l;
  ASSERT_TRUE(test::analyseText(r.output, l)) << r.output;
  EXPECT_EQ(test::labels(l), std::vector<std::string>{"oD0"});
}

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
