#include "exchange/import_common.h"

#include <gtest/gtest.h>

#include <array>

#include "exchange/conversion.h"
#include "lattice/template.h"

namespace kelta {
namespace {

struct NumbersCase {
  std::string text;
  std::array<double, 3> values;
  std::string refusal;  // empty: read
};

TEST(ForeignNumbers, FixedWidthFieldsReadLikeSeparatedNumbers) {
  const std::vector<NumbersCase> cases{
      {" 0.000000000E+00-1.500000000E+00 2.5", {0, -1.5, 2.5}, ""},
      // The sign of an exponent follows its E, not a digit.
      {"-5.000000000E-01-1.000000000E+01", {-0.5, -10, 0}, ""},
      // Fortran drops the E of a three-digit exponent.
      {" 1.000000000-100 2.000000000+100-3.000000000E+00", {1e-100, 2e100, -3}, ""},
      {"1\t2", {1, 2, 0}, ""},
      {"+1.5 .5 -0", {1.5, 0.5, 0}, ""},
      {"1e-999", {0, 0, 0}, ""},  // too small to hold reads as 0
      {"", {0, 0, 0}, ""},
      {"1 nan 3", {}, "<nan> is not a finite number: f.twiss, line 7, field 2"},
      {"1e999", {}, "<1e999> is not a finite number: f.twiss, line 7, field 1"},
      {"1.0E+00-inf", {}, "<-inf> is not a finite number: f.twiss, line 7, field 2"},
      {"1 2 x3", {}, "Cannot read <x3> as a number: f.twiss, line 7, field 3"},
      {"1.5.5", {}, "Cannot read <1.5.5> as a number: f.twiss, line 7, field 1"},
      {"+-1", {}, "Cannot read <+-1> as a number: f.twiss, line 7, field 1"},
  };
  for (const NumbersCase& c : cases) {
    SCOPED_TRACE(c.text);
    std::array<double, 3> values{9, 9, 9};
    EXPECT_EQ(readForeignNumbers(c.text, values, "f.twiss", 7), c.refusal);
    if (c.refusal.empty()) {
      for (size_t k = 0; k < values.size(); ++k) EXPECT_DOUBLE_EQ(values[k], c.values[k]) << k;
    }
  }
  // Only as many numbers as asked for are read: what follows is not looked at.
  std::array<double, 1> one{};
  EXPECT_EQ(readForeignNumbers("4 nan", one, "f", 1, 3), "");
  EXPECT_EQ(one[0], 4);
  EXPECT_EQ(readForeignNumbers("nan", one, "f", 1, 3), "<nan> is not a finite number: f, line 1, field 3");
}

TEST(ForeignNumbers, AValueTextMustBeOneNumber) {
  const FieldPlace place{"in.res", 3, "LENGTH"};
  EXPECT_EQ(readForeignValue(" 2.5 ", place).value, 2.5);
  EXPECT_EQ(readForeignValue("1.", place).value, 1.0);
  EXPECT_EQ(readForeignValue("1-2", place).refusal,
            "Cannot read <1-2> as a number: in.res, line 3, field LENGTH");
  EXPECT_EQ(readForeignValue("", place).refusal, "Cannot read <> as a number: in.res, line 3, field LENGTH");
  EXPECT_EQ(readForeignValue("-1e999", place).refusal,
            "<-1e999> is not a finite number: in.res, line 3, field LENGTH");
}

struct HiddenCase {
  std::vector<HiddenName> names;
  std::vector<std::string> written;
  std::vector<std::string> notes;
};

TEST(HiddenNames, ANameThatWouldBecomeAnotherElementsKeepsItsFirstLetter) {
  const std::vector<HiddenCase> cases{
      {{{"o", "o"}, {"D", "D"}, {"qF", "F"}, {"qD", "D"}},
       {"o", "D", "F", "qD"},
       {"qD kept whole: D is taken"}},
      // A name written whole wins over a hidden one that came first.
      {{{"qD", "D"}, {"D", "D"}}, {"qD", "D"}, {"qD kept whole: D is taken"}},
      // Of two hidden names the first keeps it.
      {{{"aX", "X"}, {"bX", "X"}}, {"X", "bX"}, {"bX kept whole: X is taken"}},
      // A name kept whole can take another's hidden name in its turn.
      {{{"D", "D"}, {"qD", "D"}, {"xqD", "qD"}},
       {"D", "qD", "xqD"},
       {"qD kept whole: D is taken", "xqD kept whole: qD is taken"}},
      {{{"qF", "F"}, {"qD", "D"}}, {"F", "D"}, {}},
  };
  for (const HiddenCase& c : cases) {
    std::vector<std::string> notes;
    EXPECT_EQ(distinctHiddenNames(c.names, notes), c.written);
    EXPECT_EQ(notes, c.notes);
  }
}

TEST(ConvertedLattice, AFaultIsTheAnalysisMessageOrAValueThatIsNoNumber) {
  EXPECT_EQ(convertedLatticeFault(latticeTemplate()), "");
  std::string cavity = latticeTemplate();
  cavity.replace(cavity.find("o L[cm]=10."), 11,
                 "o L[cm]=10.\na1 L[cm]=10 Ncell=1 Eff_L=5 A=1 Phase=0 WaveL=0");
  EXPECT_EQ(convertedLatticeFault(cavity), "Conversion Error: Wave length must be positive");
  // The analysis takes a "nan" in a matrix row.
  std::string matrix = latticeTemplate();
  matrix.replace(matrix.find("o L[cm]=10."), 11,
                 "o L[cm]=10.\nx1 Energy increase[MeV]=0 L[cm]=0\n1 0 0 0 0 0\nnan 1 0 0 0 0\n0 0 1 0 0 0\n"
                 "0 0 0 1 0 0\n0 0 0 0 1 0\n0 0 0 0 0 1");
  EXPECT_EQ(convertedLatticeFault(matrix), "a user matrix has a value that is not a finite number");
}

}  // namespace
}  // namespace kelta
