#include "lattice/lattice_reader.h"

#include <gtest/gtest.h>

#include "lattice/calculator.h"
#include "lattice_test_support.h"

namespace kelta {
namespace {

using test::kData;

TEST(LatticeReader, SkipsBlankAndCommentLinesAndReadsIncludesInPlace) {
  TextDocument text(
      "first\n\n   \t\n  # comment\n#include include/quads.inc\n#INCLUDE x\n#END_INCLUDE\nlast\n");
  ScriptedUi ui;
  LatticeReader reader(text, ui, kData);
  auto a = reader.nextLine(0);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->text, "first");
  EXPECT_EQ(a->next, 1);
  EXPECT_FALSE(a->fromInclude);

  auto b = reader.nextLine(a->next);
  ASSERT_TRUE(b);
  EXPECT_TRUE(b->fromInclude);
  EXPECT_EQ(b->includeLine, 3);  // blank and comment lines of the file count too
  EXPECT_EQ(b->includeFile, kData + "include/quads.inc");
  EXPECT_EQ(b->text.substr(0, 2), "qF");
  EXPECT_EQ(b->next, 5);

  auto c = reader.nextLine(b->next);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->includeLine, 5);
  EXPECT_EQ(c->text.substr(0, 2), "qD");

  // Upper-case directives are comments for the analysis.
  auto d = reader.nextLine(c->next);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->text, "last");
  EXPECT_EQ(d->index(), 7);

  EXPECT_FALSE(reader.nextLine(d->next));
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, "Premature end of file");
  EXPECT_EQ(ui.messages[0].caption, "Conversion Error");
}

TEST(LatticeReader, EmptyIncludeFileEndsAtOnce) {
  TextDocument text("#include \"/dev/null\"\nnext\n");
  ScriptedUi ui;
  LatticeReader reader(text, ui, "");
  // /dev/null is no regular file: it cannot be included.
  EXPECT_FALSE(reader.nextLine(0));
  EXPECT_EQ(ui.messages.at(0).text, "Cannot open file </dev/null> in #include derective");
}

TEST(SubstituteVariables, ValuesTextsAndSuffixes) {
  SCalculator calculator;
  double value = 0;
  std::string result, error;
  calculator.evaluateLine("$L=12.5", "%g", value, result, error);
  calculator.evaluateLine("$cell=\"qf o  qd\"", "%g", value, result, error);
  calculator.evaluateLine("$n:1_x=2", "%g", value, result, error);
  struct Case {
    const char* line;
    const char* expected;
  };
  // A number is written with ten decimals, so 12.5 becomes 1.2500000000e+01, and an & after it
  // stays plain text. For a text value the & suffix goes to each word and the spacing between
  // words is kept.
  const Case cases[] = {
      {"o L[cm]=$L", "o L[cm]=1.2500000000e+01"}, {"$cell&1 D", "qf&1 o&1  qd&1 D"},
      {"$cell&_b: x", "qf&_b: o&_b:  qd&_b: x"},  {"$cell", "qf o  qd"},
      {"=$n:1_x*2", "=2.0000000000e+00*2"},       {"$L&1", "1.2500000000e+01&1"},
      {"no references", "no references"},         {"$L$L", "1.2500000000e+011.2500000000e+01"},
  };
  for (const auto& c : cases) {
    std::string out, missing;
    EXPECT_TRUE(substituteVariables(c.line, calculator, out, missing)) << c.line;
    EXPECT_EQ(out, c.expected);
  }
  std::string out, missing;
  // The name is reported without its &2 suffix.
  EXPECT_FALSE(substituteVariables("a=$nothing&2 b", calculator, out, missing));
  EXPECT_EQ(missing, "$nothing");
}

}  // namespace
}  // namespace kelta
