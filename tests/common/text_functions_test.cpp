/*
 * Checks the small text and path helpers: name patterns, number and word parsing, path building,
 * message wrapping and writing a file. Most tests are tables of an input and its exact result, so
 * each row states one rule of the function. The two pattern matchers share one case type, since a
 * filter is a list of patterns tried in turn. The path helpers accept both slashes and backslashes
 * whatever the platform, and a directory carries its closing separator so that it can be joined to
 * a name directly.
 */
#include "common/text_functions.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace kelta {
namespace {

// One row for either matcher: the name, the pattern, whether upper and lower case differ, and the
// answer expected.
struct MatchCase {
  const char* name;
  const char* pattern;
  bool matchCase;
  bool expected;
};

// GoogleTest finds this function by the type of its argument, so it has to stay in the namespace
// of MatchCase. Without it a failing case is shown as raw bytes.
void PrintTo(const MatchCase& c, std::ostream* os) {
  *os << "name '" << c.name << "' pattern '" << c.pattern << "' matchCase " << c.matchCase;
}

class MatchPatternTest : public testing::TestWithParam<MatchCase> {};

TEST_P(MatchPatternTest, Matches) {
  const MatchCase& c = GetParam();
  EXPECT_EQ(matchPattern(c.name, c.pattern, c.matchCase), c.expected);
}

// '*' stands for any run of characters, also an empty one, and '%' for exactly one. The text after
// a star is looked for once, from the left. For BAA with *A the star stops at the first A, one A
// is left over and the match fails, although a longer run would fit. In the same way *% takes the
// Q of QF and leaves the F.
INSTANTIATE_TEST_SUITE_P(Cases, MatchPatternTest,
                         testing::Values(
                             // An empty pattern matches every name.
                             MatchCase{"QF1", "", true, true}, MatchCase{"", "", true, true},
                             // Plain names must match exactly.
                             MatchCase{"QF1", "QF1", true, true}, MatchCase{"QF1", "QF", true, false},
                             MatchCase{"QF", "QF1", true, false},
                             // 'Q*': every name beginning with Q.
                             MatchCase{"QF1", "Q*", true, true}, MatchCase{"Q", "Q*", true, true},
                             MatchCase{"DQ", "Q*", true, false}, MatchCase{"", "*", true, true},
                             // '%F*': every name whose second character is F.
                             MatchCase{"QF1", "%F*", true, true}, MatchCase{"BF", "%F*", true, true},
                             MatchCase{"QD1", "%F*", true, false}, MatchCase{"F", "%F*", true, false},
                             // 'QF%': the three-character names beginning QF.
                             MatchCase{"QF1", "QF%", true, true}, MatchCase{"QFA", "QF%", true, true},
                             MatchCase{"QF", "QF%", true, false}, MatchCase{"QF12", "QF%", true, false},
                             // '*A': the first occurrence is taken and never revised.
                             MatchCase{"BA", "*A", true, true}, MatchCase{"A", "*A", true, true},
                             MatchCase{"BAA", "*A", true, false}, MatchCase{"AB", "*A", true, false},
                             MatchCase{"AABAB", "*AB", true, false}, MatchCase{"XAB", "*AB", true, true},
                             MatchCase{"Q", "*%", true, true}, MatchCase{"QF", "*%", true, false},
                             // Segments between stars.
                             MatchCase{"QF1", "Q*1", true, true}, MatchCase{"QF12", "Q*1", true, false},
                             MatchCase{"ABCBD", "*B*D", true, true}, MatchCase{"QF1A", "Q*1*", true, true},
                             MatchCase{"Q", "*QF", true, false}, MatchCase{"QF1", "QD*", true, false},
                             MatchCase{"QF1", "Q**", true, true},
                             // The name ends at its first blank.
                             MatchCase{"QF1 L[cm]=20", "QF1", true, true},
                             MatchCase{"QF1 X", "QF1*X", true, false}, MatchCase{"QF1 ", "QF%", true, true},
                             // Case folding applies to name and pattern when match case is off.
                             MatchCase{"qf1", "QF*", true, false}, MatchCase{"qf1", "QF*", false, true},
                             MatchCase{"QF1", "qf*", true, false}, MatchCase{"QF1", "qf*", false, true},
                             MatchCase{"qF1", "Qf%", false, true}, MatchCase{"qF1", "qF%", true, true}));

// A type of its own, because the cases are tied to the fixture class and each of the two functions
// needs its own list.
class MatchNameFilterTest : public testing::TestWithParam<MatchCase> {};

TEST_P(MatchNameFilterTest, Matches) {
  const MatchCase& c = GetParam();
  EXPECT_EQ(matchNameFilter(c.name, c.pattern, c.matchCase), c.expected);
}

// Semicolons separate patterns, and one that fits is enough. In "A;" the part after the semicolon
// is empty, and an empty pattern fits every name, so even XYZ passes. BAA fails *A by the
// first-occurrence rule but passes "*A;B*" through B*.
INSTANTIATE_TEST_SUITE_P(
    Cases, MatchNameFilterTest,
    testing::Values(MatchCase{"QF1", "", true, true}, MatchCase{"XYZ", "A;", true, true},
                    MatchCase{"A", "A;", true, true}, MatchCase{"QF1", "QF*;QD*", true, true},
                    MatchCase{"QD2", "QF*;QD*", true, true}, MatchCase{"Q1", "QF*;QD*", true, false},
                    MatchCase{"QF1", "qf*", false, true}, MatchCase{"QF1", "qf*", true, false},
                    MatchCase{"BAA", "*A", true, false}, MatchCase{"BAA", "*A;B*", true, true},
                    MatchCase{"D1", "QF*;QD*;D%", true, true}));

TEST(IsBlankOrComment, Lines) {
  for (const char* line : {"", " ", " \t  ", "#", "# comment", "   # comment", "\t#x"})
    EXPECT_TRUE(isBlankOrComment(line)) << testing::PrintToString(line);
  // A # counts as a comment when nothing but blanks and tabs comes before it. After other text the
  // line still has content.
  for (const char* line : {"a", "  a", "\tqF L[cm]=20", "x # comment", "  .#"})
    EXPECT_FALSE(isBlankOrComment(line)) << testing::PrintToString(line);
}

TEST(ParseReals, ReadsNumbersAndFillsTheRestWithZero) {
  struct Case {
    const char* text;
    int expectedCount;
    std::array<double, 4> expected;
  };
  const Case cases[] = {
      {"1 2.5\t-3e2", 3, {1.0, 2.5, -300.0, 0.0}},
      {"  \t 4  ", 1, {4.0, 0.0, 0.0, 0.0}},
      {"", 0, {0.0, 0.0, 0.0, 0.0}},
      {"1 2 3 4 5 6", 4, {1.0, 2.0, 3.0, 4.0}},  // at most as many as asked for
      {"1 x 3", 1, {1.0, 0.0, 0.0, 0.0}},        // reading stops at a word that is no number
      {"abc 1", 0, {0.0, 0.0, 0.0, 0.0}},
      {"0.1\t\t0.2 ", 2, {0.1, 0.2, 0.0, 0.0}},
  };
  for (const auto& c : cases) {
    std::array<double, 4> values;
    // No expected result contains 99, so any element that the function fails to write shows up,
    // including those that must be set to zero.
    values.fill(99.0);
    // The return value counts the numbers read and not the elements written: "1 x 3" returns 1
    // although all four elements are set.
    EXPECT_EQ(parseReals(c.text, values), c.expectedCount) << c.text;
    EXPECT_EQ(values, c.expected) << c.text;
  }
}

TEST(ParseReals, LeavesValuesBeyondTheSpanAlone) {
  std::array<double, 3> values{9.0, 9.0, 9.0};
  // The span covers two of the three elements. The third number in the text is ignored, and the
  // third element keeps its 9.0.
  EXPECT_EQ(parseReals("1 2 3", std::span<double>(values).first(2)), 2);
  EXPECT_EQ(values, (std::array<double, 3>{1.0, 2.0, 9.0}));
}

TEST(SplitArguments, WordsAndQuotes) {
  using Words = std::vector<std::string>;
  struct Case {
    const char* text;
    int maxWords;
    Words expected;
  };
  // Quotes keep blanks inside one word and are themselves removed, so "" is an empty word and not
  // a missing one. When maxWords is reached the remaining text is dropped, not joined to the last
  // word: "a b c d" with 2 gives a and b.
  const Case cases[] = {
      {"a b c", 10, {"a", "b", "c"}},
      {"  a\t\tb  ", 10, {"a", "b"}},
      {"", 10, {}},
      {" \t ", 10, {}},
      {"kelta -b \"my lattice.opt\" out.txt", 10, {"kelta", "-b", "my lattice.opt", "out.txt"}},
      {"\"a  b\"", 10, {"a  b"}},
      {"\"\" x", 10, {"", "x"}},
      {"a b c d", 2, {"a", "b"}},
      {"a b", 0, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(splitArguments(c.text, c.maxWords), c.expected) << c.text << " max " << c.maxWords;
}

TEST(ResolvePath, AbsoluteAndRelativeWords) {
  struct Case {
    const char* token;
    const char* directory;
    std::optional<std::string> expected;
  };
  // A word that starts with a slash, a backslash or a drive letter and colon is returned as it is.
  // Anything else is put straight behind the directory, with no separator added, so "dir/" must
  // bring its own. No result means there was no word or its quote was not closed.
  const Case cases[] = {
      {"lat.inc", "D:\\work\\", "D:\\work\\lat.inc"},
      {"sub/lat.inc", "/home/u/", "/home/u/sub/lat.inc"},
      {"lat.inc", "", "lat.inc"},
      {"  \tlat.inc  rest", "dir/", "dir/lat.inc"},  // only the first word
      {"C:\\lat.inc", "dir/", "C:\\lat.inc"},
      {"c:lat.inc", "dir/", "c:lat.inc"},
      {"\\\\server\\lat.inc", "dir/", "\\\\server\\lat.inc"},
      {"\\lat.inc", "dir/", "\\lat.inc"},
      {"/usr/share/lat.inc", "dir/", "/usr/share/lat.inc"},
      {"\"my lat.inc\" x", "dir/", "dir/my lat.inc"},
      {"  \"C:\\my dir\\lat.inc\"", "dir/", "C:\\my dir\\lat.inc"},
      {"\"my lat.inc", "dir/", std::nullopt},  // no closing quote
      {"", "dir/", std::nullopt},
      {" \t ", "dir/", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(resolvePath(c.token, c.directory), c.expected) << testing::PrintToString(c.token);
}

TEST(StartsWith, ComparesThePrefixOnly) {
  // The prefix is the first argument and the text the second. Swapping them still compiles and
  // gives wrong answers for most inputs.
  EXPECT_TRUE(startsWith("begin lattice", "begin lattice. Number of periods=1"));
  EXPECT_TRUE(startsWith("Kelta", "Kelta"));
  EXPECT_TRUE(startsWith("", "anything"));
  EXPECT_TRUE(startsWith("", ""));
  EXPECT_FALSE(startsWith("begin list", "begin lattice"));
  EXPECT_FALSE(startsWith("end lattice", "end"));  // text shorter than the prefix
  EXPECT_FALSE(startsWith("Kelta", "kelta"));
}

TEST(ReplaceExtension, DerivedAndBackupNames) {
  struct Case {
    const char* fileName;
    std::optional<std::string_view> extension;
    const char* expected;
  };
  const Case cases[] = {
      {"lattice.opt", std::nullopt, "lattice.~pt"},
      {"lattice.", std::nullopt, "lattice.~"},
      {"a.b.c", std::nullopt, "a.~.c"},
      {"a.mad", "opt", "a.opt"},
      {"a.mad", "opc", "a.opc"},
      {"a.b.c", "opt", "a.opt"},  // everything after the first dot
      {"lattice.", "opt", "lattice.opt"},
      {"./dir.x/lat.opt", std::nullopt, "./dir.x/lat.~pt"},
      {"./dir.x/lat.mad", "opt", "./dir.x/lat.opt"},
      {"C:\\my.dir\\lat.opt", std::nullopt, "C:\\my.dir\\lat.~pt"},
      {"..\\lat.dat", "opt", "..\\lat.opt"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(replaceExtension(c.fileName, c.extension), c.expected)
        << c.fileName << " " << c.extension.value_or("(backup)");
}

TEST(WrapMessageText, ShortTextsAndBlanksAreKept) {
  EXPECT_EQ(wrapMessageText(""), "");
  EXPECT_EQ(wrapMessageText("The line must be: begin list"), "The line must be: begin list");
  // 35 + 1 + 35 = 71 characters, but the blank restarts the count and neither run reaches 36, so
  // nothing is inserted.
  const std::string words = std::string(35, 'a') + " " + std::string(35, 'b');
  EXPECT_EQ(wrapMessageText(words), words);
}

TEST(WrapMessageText, BlankAfterEveryRunOf36) {
  const std::string a36(36, 'a');
  const std::string b36(36, 'b');
  EXPECT_EQ(wrapMessageText(a36 + "b"), a36 + " b");
  EXPECT_EQ(wrapMessageText(a36 + b36 + "c"), a36 + " " + b36 + " c");
  EXPECT_EQ(wrapMessageText("x " + a36 + "yz"), "x " + a36 + " yz");  // the run starts after the blank
  // The blank is inserted as soon as the 36th character of a run is written, without looking at
  // what follows, so a run that ends the text leaves a trailing blank.
  EXPECT_EQ(wrapMessageText(std::string(35, 'a') + " " + a36), std::string(35, 'a') + " " + a36 + " ");
}

TEST(WrapMessageText, CutTo500Characters) {
  std::string words;
  while (words.size() < 700) words += "word ";
  // No run here is longer than four characters, so this shows the cut alone, with no blanks
  // inserted.
  EXPECT_EQ(wrapMessageText(words), words.substr(0, 500));

  const std::string longWord(600, 'x');
  std::string expected;
  // Works out the expected text by the same two rules: 500 characters of input are taken, and a
  // blank follows each 36th, the first one after i = 35.
  for (size_t i = 0; i < 500; ++i) {
    expected += 'x';
    if ((i + 1) % 36 == 0) expected += ' ';
  }
  EXPECT_EQ(wrapMessageText(longWord), expected);
  // The limit counts characters of the input, not of the result. 500 / 36 is 13 in whole numbers,
  // so the result has 513 characters.
  EXPECT_EQ(expected.size(), 500u + 500u / 36u);
}

// The last separator of either kind decides, and it stays in the result. A name without one gives
// an empty string, which resolvePath can put in front of a name without changing it.
TEST(DirectoryOf, UpToTheLastSeparator) {
  EXPECT_EQ(directoryOf("C:\\work\\lat.opt"), "C:\\work\\");
  EXPECT_EQ(directoryOf("dir/sub/lat.opt"), "dir/sub/");
  EXPECT_EQ(directoryOf("a\\b/c.opt"), "a\\b/");
  EXPECT_EQ(directoryOf("a/b\\c.opt"), "a/b\\");
  EXPECT_EQ(directoryOf("/lat.opt"), "/");
  EXPECT_EQ(directoryOf("lat.opt"), "");
  EXPECT_EQ(directoryOf(""), "");
}

TEST(WriteWholeFile, WritesEveryByteOrSaysItFailed) {
  const std::string path = (std::filesystem::temp_directory_path() / "kelta_whole_file.txt").string();
  // The length 4 is given because a string made from the literal alone would end at the zero byte.
  // The 100000 further bytes make the content larger than a usual stream buffer.
  const std::string bytes = std::string("a\0b\n", 4) + std::string(100000, 'x');
  ASSERT_TRUE(writeWholeFile(path, bytes));
  // Binary mode stops the platform from translating line ends, and the stream-buffer iterators
  // below do not skip blanks, so the comparison is byte for byte.
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);
  std::filesystem::remove(path);

  EXPECT_FALSE(writeWholeFile("/nonexistent-directory/out.txt", "x"));
  // A full disk: the open succeeds and the failure only shows when the block is flushed.
  if (std::filesystem::exists("/dev/full")) {
    // The function therefore has to look at the result after flushing, not just after opening and
    // writing. The device is not present on every platform, hence the test for it first.
    EXPECT_FALSE(writeWholeFile("/dev/full", "x"));
  }
}

}  // namespace
}  // namespace kelta
