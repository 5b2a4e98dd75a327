/*
 * Runs the lattice analysis on variants of one built-in template and checks the lattice it builds,
 * the text it rewrites, and the messages and caret it leaves. Small helpers swap or insert
 * template lines, and an Analyser bundles the result with the document, scripted user interface,
 * calculator, lattice and settings that a run shares. Tests act through that bundle and then read
 * its members, so a second run starts from the text and lattice the first one left. Lines are
 * addressed by fixed 0-based positions, so moving a line of the template means updating the
 * constants and literal line numbers here.
 */
#include "lattice/analysis.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/text_functions.h"
#include "lattice/template.h"
#include "lattice_test_support.h"

namespace kelta {
namespace {

using test::kData;

// Text that ends in a line break splits into one extra empty entry. It is dropped so that the last
// entry is "end list" and join, which ends each line with a break, does not add a blank line.
std::vector<std::string> templateLines() {
  auto lines = splitLines(latticeTemplate());
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

std::string join(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return text;
}

// The template with some of its lines (0-based) replaced.
std::string templateWith(std::initializer_list<std::pair<int, std::string>> changes) {
  // Changes are applied in order, so a later pair wins if two name the same index. The index is
  // used without a range check and must lie inside the template. A replacement without line breaks
  // leaves the lines below at their usual indexes.
  auto lines = templateLines();
  for (const auto& [index, text] : changes) lines[static_cast<size_t>(index)] = text;
  return join(lines);
}

// Lines of the template around the beam line and the element list, by 0-based index.
constexpr int kEnergyLine = 6;
constexpr int kBetaLine = 8;
constexpr int kPeriodsLine = 31;
constexpr int kBeamLine = 32;
constexpr int kBeginListLine = 34;
constexpr int kFirstElement = 35;

// Owns what one analysis needs and keeps it between runs, so a test can change the text, settings
// or hook and analyse again. Rewriting is allowed from the start; tests that want the text
// untouched clear the flag themselves.
struct Analyser {
  explicit Analyser(std::string_view text, std::string directory = kData) : text(text) {
    control.rewriteMainBuffer = true;
    // The parameter hides the member of the same name, hence this->. Relative include and field
    // file names are looked up in this directory, by default the test data.
    this->directory = std::move(directory);
  }
  // The context points at this object's text, so it must not outlive the Analyser. Tests that call
  // the other entry points directly take a context here, after setting up the text.
  AnalysisContext context() {
    return AnalysisContext{&text, ui, calculator, lattice, control, directory, hook};
  }
  int analyse(bool rewrite = true) {
    // A fresh context for each run picks up a hook or setting assigned since the previous one.
    auto c = context();
    return analyseLattice(c, rewrite);
  }
  // Gives an empty string when nothing was shown, so assertions can print it as failure detail
  // without checking first.
  std::string lastMessage() const { return ui.messages.empty() ? "" : ui.messages.back().text; }
  std::string lastCaption() const { return ui.messages.empty() ? "" : ui.messages.back().caption; }

  TextDocument text;
  ScriptedUi ui;
  SCalculator calculator;
  Lattice lattice;
  ControlParameters control;
  std::string directory;
  // Empty unless a test assigns it. The analysis calls it in excited-orbit mode only, and a false
  // result makes the analysis fail.
  ExcitedOrbitStep hook;
};

TEST(AnalyseLattice, TemplateBuildsItsLattice) {
  Analyser a(latticeTemplate());
  a.control.rewriteMainBuffer = false;
  ASSERT_EQ(a.analyse(), 0) << a.lastMessage();
  EXPECT_TRUE(a.ui.messages.empty());
  const Lattice& lat = a.lattice;
  EXPECT_TRUE(lat.analysed);
  // The list holds four distinct elements while the beam line below has eight positions. A
  // position carries a label and refers to an element, which is how one drift can stand in four
  // places.
  ASSERT_EQ(lat.elements.size(), 4u);
  EXPECT_EQ(lat.elements[0].type(), 'O');
  EXPECT_EQ(lat.elements[1].type(), 'D');
  EXPECT_EQ(lat.elements[2].type(), 'Q');
  EXPECT_EQ(lat.elements[3].type(), 'Q');
  ASSERT_EQ(lat.positions.size(), 8u);
  const char* labels[] = {"o", "D", "o", "qF", "o", "D", "o", "qD"};
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(lat.positions[i].label, labels[i]);
  EXPECT_EQ(lat.elementAt(7).nameView(), "qD");
  EXPECT_EQ(lat.periods, 1);
  // The length is summed along the beam line, not over the list: four drifts of 10, two dipoles of
  // 100 and two quadrupoles of 20 give 280, where the four list entries alone would give 150.
  EXPECT_DOUBLE_EQ(lat.totalLength, 4 * 10 + 2 * 100 + 2 * 20);
  EXPECT_DOUBLE_EQ(lat.header.Energy, 200);  // from $E, redefined in the header
  EXPECT_DOUBLE_EQ(lat.header.Mass, 0.511006);
  EXPECT_DOUBLE_EQ(lat.header.ex, 1e-5);
  EXPECT_DOUBLE_EQ(lat.header.ey, 1e-7);
  EXPECT_DOUBLE_EQ(lat.header.DPP, 1e-4);
  EXPECT_DOUBLE_EQ(lat.header.BetaX, 109.141);
  EXPECT_DOUBLE_EQ(lat.header.BetaY, 843.674);
  EXPECT_DOUBLE_EQ(lat.header.AlfaX, -0.255721);
  EXPECT_DOUBLE_EQ(lat.header.AlfaY, 1.25601);
  EXPECT_DOUBLE_EQ(lat.header.DispersX, 110.518);
  EXPECT_DOUBLE_EQ(lat.header.rigidity, rigidity(200, 0.511006));
  EXPECT_DOUBLE_EQ(lat.elements[1].B, 5.25298);
  EXPECT_DOUBLE_EQ(lat.elements[3].G, -0.28);
  EXPECT_EQ(lat.anchors.afterKelta, 2);
  EXPECT_EQ(lat.anchors.afterBeginLattice, kBeamLine);
  EXPECT_EQ(lat.anchors.firstElementLine, kFirstElement);
  EXPECT_EQ(lat.anchors.lastElementLine, 38);
  // With rewriting switched off the document must not even be marked as modified, though the
  // lattice was built in full.
  EXPECT_FALSE(a.text.isModified());
  EXPECT_EQ(a.text.text(), latticeTemplate());
}

TEST(AnalyseLattice, RewritesTheTemplateIntoCanonicalForm) {
  Analyser a(latticeTemplate());
  ASSERT_EQ(a.analyse(), 0) << a.lastMessage();
  // Binary mode keeps line ends as stored, so the comparison is byte for byte. If the file cannot
  // be opened, the expected text stays empty and the comparison fails.
  std::ifstream in(kData + "template_rewritten.opt", std::ios::binary);
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(a.text.text(), expected.str());
  const auto lines = splitLines(a.text.text());
  EXPECT_EQ(lines[0], "$E=200.;  =>         200");
  EXPECT_EQ(lines[kEnergyLine], "Energy[MeV]=200        Mass[MeV]=0.511006 ");
  EXPECT_EQ(lines[kBeginListLine], "begin list");
  // Padding and the trailing blanks belong to the canonical form, so the expected strings must
  // keep them exactly.
  EXPECT_EQ(lines[kFirstElement], "o \tL[cm]=10       ");
  EXPECT_TRUE(a.text.isModified());

  // A second analysis of its own output changes nothing.
  const std::string once = a.text.text();
  ASSERT_EQ(a.analyse(), 0);
  EXPECT_EQ(a.text.text(), once);
}

// Rewriting needs both the argument of the call and the rewriteMainBuffer setting; either one
// alone leaves the text as it was.
TEST(AnalyseLattice, RewritesOnlyWhenRequestedAndAllowed) {
  Analyser requestedOnly(latticeTemplate());
  requestedOnly.control.rewriteMainBuffer = false;
  ASSERT_EQ(requestedOnly.analyse(true), 0);
  EXPECT_EQ(requestedOnly.text.text(), latticeTemplate());

  Analyser allowedOnly(latticeTemplate());
  ASSERT_EQ(allowedOnly.analyse(false), 0);
  EXPECT_EQ(allowedOnly.text.text(), latticeTemplate());
}

TEST(AnalyseLattice, CaretReturnsAfterRewriting) {
  Analyser a(latticeTemplate());
  // Rewriting replaces lines all over the document, so the caret is put well away from the start,
  // where a lost position would show.
  a.text.setCaret(20, 3);
  ASSERT_EQ(a.analyse(), 0);
  EXPECT_EQ(a.text.caretLine(), 20);
}

TEST(AnalyseLattice, WindowsLineEndsReadLikeUnixOnes) {
  std::string crlf;
  for (const auto& l : templateLines()) crlf += l + "\r\n";
  Analyser unix(latticeTemplate()), windows(crlf);
  ASSERT_EQ(unix.analyse(), 0);
  ASSERT_EQ(windows.analyse(), 0) << windows.lastMessage();
  // Both documents end up with identical text, so the carriage returns are neither read as part of
  // a value nor kept in the rewritten lines.
  EXPECT_EQ(windows.text.text(), unix.text.text());
}

// The count is cut to a whole number and raised to at least 1: 2.7 gives 2, while 0, -4 and a line
// without a number give 1.
TEST(AnalyseLattice, NumberOfPeriods) {
  const std::pair<const char*, int> cases[] = {{"begin lattice. Number of periods=0", 1},
                                               {"begin lattice. Number of periods=2.7", 2},
                                               {"begin lattice. Number of periods=-4", 1},
                                               {"begin lattice", 1},
                                               {"begin lattice. Number of periods=12", 12}};
  for (const auto& [line, periods] : cases) {
    Analyser a(templateWith({{kPeriodsLine, line}}));
    ASSERT_EQ(a.analyse(), 0) << line;
    EXPECT_EQ(a.lattice.periods, periods) << line;
    // The rewritten line shows the count in use, not the one typed, so a line with -4 comes back
    // with 1 and plain "begin lattice" gains the number.
    EXPECT_EQ(a.text.line(kPeriodsLine), "begin lattice. Number of periods=" + std::to_string(periods) + " ");
  }
}

// One faulty text with the failure it must cause. The table serves two tests: one through the
// message box and caret, the other through the returned error.
struct FailureCase {
  // Names the case in test output. It is also compared with "premature end" below, so renaming
  // that case would silently skip its extra check.
  const char* what;
  std::string text;
  const char* message;
  const char* caption;
  int caretLine;  // -1: the caret stays where it was (line 0)
  int column;     // 1-based, where the fault starts on the caret line; 0 with no line
};

// The order matters in one place: MissingKeltaIsReportedAfterTheReadersMessage takes the "no
// Kelta" case by its index, 1.
std::vector<FailureCase> failureCases() {
  auto lines = templateLines();
  // One template line plus fourteen assignments makes fifteen lines, enough to get past the "too
  // short" check and reach the search for the "Kelta" line.
  std::vector<std::string> noKelta(lines.begin(), lines.begin() + 1);
  for (int i = 0; i < 14; ++i) noKelta.push_back("$x=" + std::to_string(i));
  // Without its last line the text has no "end list". Its 39 lines still end in a break, so the
  // fault is placed on the empty line with index 39.
  std::vector<std::string> noEndList(lines.begin(), lines.end() - 1);
  // Line numbers inside message texts count from 1, so the element line with index 35 is reported
  // as 36. Columns also count from 1: in "o D j1 qF" the unknown name starts at 5, and in
  // "Energy[MeV]=$nothing" the variable starts at 13. In the overflow case exp(800) exceeds the
  // range of a double, becomes inf in the header and reaches the element line as that padded text,
  // where the threshold check stops it.
  return {
      {"short", "$E=1\nKelta\n", "Too short file to be Kelta file", "Conversion Error", -1, 0},
      {"no Kelta", join(noKelta), "The line begining from \"Kelta\" is missed", "Conversion Error", -1, 0},
      {"calculator", templateWith({{0, "$E=2*(3"}}), "missed ')'", "Calculator Error", 0, 1},
      {"comment in math", templateWith({{0, "$a=1 # comment"}}), "bad token:<#>", "Calculator Error", 0, 1},
      {"variable", templateWith({{kEnergyLine, "Energy[MeV]=$nothing  Mass[MeV]=0.511"}}), "$nothing",
       "Variable not found", kEnergyLine, 13},
      {"energy 0", templateWith({{kEnergyLine, "Energy[MeV]=0  Mass[MeV]=0.511"}}),
       "Energy and/or mass cannot be zero or negative", "Conversion Error", kEnergyLine, 1},
      {"mass 0", templateWith({{kEnergyLine, "Energy[MeV]=10  Mass[MeV]=0"}}),
       "Energy and/or mass cannot be zero or negative", "Conversion Error", kEnergyLine, 1},
      {"beta 0", templateWith({{kBetaLine, "Initial: BetaX[cm]=0 BetaY[cm]=5"}}),
       "Beta-function cannot be zero or negative", "Conversion Error", kBetaLine, 1},
      {"begin lattice", templateWith({{kPeriodsLine, "begin latice"}}), "The line must be: begin lattice",
       "Conversion Error", kPeriodsLine, 1},
      {"beam-line type", templateWith({{kBeamLine, "o D j1 qF"}}),
       "No element with name <j1> in line <o D j1 qF>", "Conversion Error", kBeamLine, 5},
      {"begin list", templateWith({{kBeginListLine, "begin lst"}}), "The line must be: begin list",
       "Conversion Error", kBeginListLine, 1},
      {"end list", join(noEndList), "There is no the operator: end list", "Conversion Error",
       static_cast<int>(noEndList.size()), 1},  // the empty line after the last line break
      {"element type", templateWith({{kFirstElement + 1, "j L=1"}}),
       "No element with name <j> in line <j L=1> ", "Conversion Error", kFirstElement + 1, 1},
      {"threshold", templateWith({{kFirstElement, "o L[cm]=1e11"}}),
       "The value of argument above threshold of 1.000000e+10 in the line 36 <o L[cm]=1e11>", "Parsing Error",
       -1, 0},
      {"overflow", templateWith({{kFirstElement, "o L[cm]=$big"}, {0, "$big=exp(800)"}}),
       "The value of argument above threshold of 1.000000e+10 in the line 36 <o L[cm]=inf            >",
       "Parsing Error", -1, 0},
      {"wave length", templateWith({{kFirstElement + 1, "a1 L=30 Ncell=2 Eff_L=28 A=1 Phase=0 WaveL=0"}}),
       "Wave length must be positive", "Conversion Error", kFirstElement + 1, 1},
      {"file reference", templateWith({{kFirstElement + 1, "w1 L=30 A=1 Phase=0 WaveL=10 FileRef=7"}}),
       "No such file reference as 7 ", "Conversion Error", kFirstElement + 1, 1},
      {"resolution", templateWith({{kBeamLine, "o D o qX"}}),
       "No such element with name qX in the list of elements", "Conversion Error", kBeamLine, 7},
      // A reference before the fault shifts it: the column of the typed text is unknown.
      {"resolution after a reference", templateWith({{0, "$cell=\"qF o\""}, {kBeamLine, "$cell D qX"}}),
       "No such element with name qX in the list of elements", "Conversion Error", kBeamLine, 1},
      {"resolution before a reference", templateWith({{0, "$cell=\"qF o\""}, {kBeamLine, "o D qX $cell"}}),
       "No such element with name qX in the list of elements", "Conversion Error", kBeamLine, 5},
      {"premature end", join(std::vector<std::string>(lines.begin(), lines.begin() + 33)),
       "Premature end of file", "Conversion Error", -1, 0},
  };
}

TEST(AnalyseLattice, FailuresShowTheirMessageAndPlaceTheCaret) {
  // Each case gets its own Analyser, because a lattice keeps its analysed flag from an earlier
  // success and would upset the last check.
  for (const auto& c : failureCases()) {
    Analyser a(c.text);
    a.text.setCaret(0, 0);
    EXPECT_EQ(a.analyse(), 1) << c.what;
    ASSERT_FALSE(a.ui.messages.empty()) << c.what;
    EXPECT_EQ(a.lastMessage(), c.message) << c.what;
    EXPECT_EQ(a.lastCaption(), c.caption) << c.what;
    EXPECT_EQ(a.text.caretLine(), c.caretLine < 0 ? 0 : c.caretLine) << c.what;
    EXPECT_FALSE(a.lattice.analysed) << c.what;
  }
}

// The same failures as values: nothing is shown and the caret stays, the error says where.
TEST(AnalyseLatticeText, ReturnsTheErrorWithItsLineAndColumn) {
  for (const auto& c : failureCases()) {
    Analyser a(c.text);
    a.text.setCaret(1, 2);
    auto context = a.context();
    const std::optional<AnalysisError> error = analyseLatticeText(context, true);
    ASSERT_TRUE(error.has_value()) << c.what;
    // The include reader speaks for itself; the analysis then fails with nothing (or, in the math
    // header, its own "Kelta" message) to add.
    const bool readersMessage = !a.ui.messages.empty();
    if (readersMessage) {
      // The reader's message is the first one shown. In these cases the table's own message is not
      // compared with the returned error.
      EXPECT_EQ(a.ui.messages.front().text, "Premature end of file") << c.what;
    } else {
      EXPECT_EQ(error->message, c.message) << c.what;
      EXPECT_EQ(error->caption, c.caption) << c.what;
    }
    if (readersMessage && std::string_view(c.what) == "premature end") {
      EXPECT_EQ(error->message, "") << c.what;
    }
    EXPECT_EQ(error->line, c.caretLine + 1) << c.what;
    EXPECT_EQ(error->column, c.column) << c.what;
    EXPECT_EQ(a.text.caretLine(), 1) << c.what;
    EXPECT_EQ(a.text.caretColumn(), 2) << c.what;
    EXPECT_FALSE(a.lattice.analysed) << c.what;
  }
}

TEST(AnalyseLatticeText, ShowingTheErrorPutsTheCaretAtTheStartOfItsLine) {
  Analyser a(templateWith({{kBeamLine, "o D o qX"}}));
  a.text.setCaret(3, 4);
  showAnalysisError({"No such element", "Conversion Error", kBeamLine + 1, 7}, a.ui, &a.text);
  ASSERT_EQ(a.ui.messages.size(), 1u);
  EXPECT_EQ(a.lastCaption(), "Conversion Error");
  EXPECT_EQ(a.text.caretLine(), kBeamLine);
  EXPECT_EQ(a.text.caretColumn(), 0);
  // A failure reported already shows nothing more; no line leaves the caret.
  showAnalysisError({}, a.ui, &a.text);
  EXPECT_EQ(a.ui.messages.size(), 1u);
  EXPECT_EQ(a.text.caretLine(), kBeamLine);
}

TEST(AnalyseLattice, MissingKeltaIsReportedAfterTheReadersMessage) {
  Analyser a(failureCases()[1].text);
  ASSERT_EQ(a.analyse(), 1);
  // The include reader reports the end of the text first, then the analysis adds its own message
  // about the missing line. Both must be shown, in that order.
  ASSERT_EQ(a.ui.messages.size(), 2u);
  EXPECT_EQ(a.ui.messages[0].text, "Premature end of file");
}

// Rewriting is on, yet a header line that cannot be evaluated must keep what was typed, comment
// included.
TEST(AnalyseLattice, CalculatorErrorLeavesTheLineAsItWas) {
  Analyser a(templateWith({{0, "$a=1 # comment"}}));
  ASSERT_EQ(a.analyse(), 1);
  EXPECT_EQ(a.text.line(0), "$a=1 # comment");
}

TEST(AnalyseLattice, UnknownBeamLineNameFailsAfterElementLinesWereRewritten) {
  Analyser a(templateWith({{kBeamLine, "o D o qX"}}));
  ASSERT_EQ(a.analyse(), 1);
  // Beam-line names are resolved only after the element list has been read, and list lines are
  // rewritten as they are read. A failure at this stage therefore leaves a partly rewritten
  // document.
  EXPECT_EQ(a.text.line(kFirstElement), "o \tL[cm]=10       ");
}

TEST(AnalyseLattice, FailedAnalysisKeepsThePreviousAnalysedFlag) {
  Analyser a(latticeTemplate());
  ASSERT_EQ(a.analyse(), 0);
  a.text.replaceLine(kBeamLine, "o D o qX");
  EXPECT_EQ(a.analyse(), 1);
  // Failing does not clear the flag: it tells that some earlier analysis succeeded, not that the
  // current text is good. Callers must use the return value for that.
  EXPECT_TRUE(a.lattice.analysed);
}

TEST(AnalyseLattice, NoLatticeWindowFailsSilently) {
  ScriptedUi ui;
  SCalculator calculator;
  Lattice lattice;
  ControlParameters control;
  // A null document is a valid context. The analysis returns 1 and shows no message, so callers
  // may run it with no lattice window open.
  AnalysisContext c{nullptr, ui, calculator, lattice, control, "", {}};
  EXPECT_EQ(analyseLattice(c, true), 1);
  EXPECT_TRUE(ui.messages.empty());
}

TEST(AnalyseLattice, TextVariableWithSuffixNamesElementsUnderNewLabels) {
  // The variable holds four names. With "&1" they become qF1, o1, qD1 and o1, then comes D, then
  // the four again with 2: nine positions in all.
  Analyser a(templateWith({{0, "$cell=\"qF o qD o\""},
                           {kEnergyLine, "Energy[MeV]=200  Mass[MeV]=0.511006"},
                           {kBeamLine, "$cell&1 D $cell&2"}}));
  ASSERT_EQ(a.analyse(), 0) << a.lastMessage();
  const char* labels[] = {"qF1", "o1", "qD1", "o1", "D", "qF2", "o2", "qD2", "o2"};
  const char* names[] = {"qF", "o", "qD", "o", "D", "qF", "o", "qD", "o"};
  ASSERT_EQ(a.lattice.positions.size(), 9u);
  for (size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(a.lattice.positions[i].label, labels[i]);
    // The suffix goes into the label only. Position 0 is labelled qF1 but refers to the listed
    // element qF, so no extra elements are needed in the list.
    EXPECT_EQ(a.lattice.elementAt(i).nameView(), names[i]);
  }
  EXPECT_EQ(a.text.line(0), "$cell=\"qF o qD o\";  =>qF o qD o");
  // Beam-line lines are read with their references replaced but are not rewritten.
  EXPECT_EQ(a.text.line(kBeamLine), "$cell&1 D $cell&2");
}

TEST(AnalyseLattice, NumericVariablesAreSubstitutedIntoLines) {
  // The header evaluates 2*5 once, and the resulting 10 takes the place of $L in the lines below
  // it.
  Analyser a(
      templateWith({{0, "$L=2*5"}, {kFirstElement, "o L[cm]=$L"}, {kFirstElement + 2, "qF L=20 G=$L*2"}}));
  ASSERT_EQ(a.analyse(), 0) << a.lastMessage();
  EXPECT_DOUBLE_EQ(a.lattice.elements[0].L, 10);
  EXPECT_DOUBLE_EQ(a.lattice.elements[2].G, 10);  // "*2" is not evaluated in element lines
  EXPECT_EQ(a.text.line(0), "$L=2*5;  =>          10");
}

TEST(AnalyseLattice, UserMatrixRowsFollowTheirElement) {
  auto lines = templateLines();
  lines[kBeamLine] = "o xx D o qF o D o qD";
  // The rows cover the accepted spellings: a short row is filled up with zeros, tabs separate like
  // blanks, a comment line does not count as a row, and a seventh number is ignored.
  const std::vector<std::string> rows = {"xx Energy increase[MeV]=0 L[cm]=10",
                                         "1 2 0 0 0 0",
                                         "0 1",
                                         "# a comment between rows",
                                         "0 0 1 0 0 0",
                                         "0 0 0\t1",
                                         "0 0 0 0 1 0",
                                         "0 0 0 0 0 1 7"};
  // The rows must directly follow the line of their element, so the block goes in as one piece
  // after the o line.
  lines.insert(lines.begin() + kFirstElement + 1, rows.begin(), rows.end());
  Analyser a(join(lines));
  ASSERT_EQ(a.analyse(), 0) << a.lastMessage();
  ASSERT_EQ(a.lattice.elements.size(), 5u);
  ASSERT_EQ(a.lattice.userMatrices.size(), 1u);
  // N holds the element's index in userMatrices, here the first and only one.
  EXPECT_EQ(a.lattice.elements[1].N, 0);
  const UserMatrix& m = a.lattice.userMatrices[0];
  EXPECT_EQ(m[0][1], 2);
  EXPECT_EQ(m[1][0], 0);
  EXPECT_EQ(m[1][1], 1);
  EXPECT_EQ(m[3][3], 1);
  EXPECT_EQ(m[5][5], 1);
  // Rows are rewritten with tabs and full width, so "0 1" becomes six numbers, while the comment
  // between them stays as typed.
  EXPECT_EQ(a.text.line(kFirstElement + 2), "1\t2\t0\t0\t0\t0 ");
  EXPECT_EQ(a.text.line(kFirstElement + 3), "0\t1\t0\t0\t0\t0 ");
  EXPECT_EQ(a.text.line(kFirstElement + 4), "# a comment between rows");
  // The matrix element adds its own length of 10 to the template's 280.
  EXPECT_DOUBLE_EQ(a.lattice.totalLength, 290);
}

TEST(AnalyseLattice, FittingUndoCopyIsDroppedWhenTheElementCountChanges) {
  Analyser a(latticeTemplate());
  ASSERT_EQ(a.analyse(), 0);
  // The copy is only usable while it has as many elements as the current list. The second run
  // finds four again and keeps it.
  a.lattice.fitUndo = a.lattice.elements;
  ASSERT_EQ(a.analyse(), 0);
  EXPECT_TRUE(a.lattice.fitUndo.has_value());
  a.text.replaceLine(39, "o2 L=5");
  a.text.appendLines({"end list"});
  ASSERT_EQ(a.analyse(), 0) << a.lastMessage();
  EXPECT_FALSE(a.lattice.fitUndo.has_value());
}

TEST(AnalyseLattice, ExcitedOrbitStepRunsOnlyInThatModeAndCanFail) {
  Analyser a(latticeTemplate());
  int calls = 0;
  // Assigned after construction, and used because analyse builds its context anew. It changes the
  // shared lattice directly, so the test sees the effect in a.lattice.
  a.hook = [&](AnalysisContext& c) {
    ++calls;
    c.lattice.elements[0].L += 1;  // the rebuilt lattice is longer: four drifts, 1 cm each
    return true;
  };
  ASSERT_EQ(a.analyse(), 0);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(a.lattice.lengthChange, 0);

  a.control.excitedOrbit = true;
  ASSERT_EQ(a.analyse(), 0);
  EXPECT_EQ(calls, 1);
  // The change is kept apart from the total: the beam line has four o positions, so 1 cm on the
  // element adds 4 cm, while totalLength stays at 280.
  EXPECT_DOUBLE_EQ(a.lattice.lengthChange, 4.0);
  EXPECT_DOUBLE_EQ(a.lattice.totalLength, 280.0);

  Analyser b(latticeTemplate());
  b.control.excitedOrbit = true;
  b.hook = [](AnalysisContext& c) {
    // The step reports its own failure. Returning false is enough to fail the analysis, and this
    // message remains the last one shown.
    c.ui.message("Cannot close", "Close Error");
    return false;
  };
  b.text.setCaret(12, 0);
  EXPECT_EQ(b.analyse(), 1);
  EXPECT_FALSE(b.lattice.analysed);
  EXPECT_EQ(b.lastCaption(), "Close Error");
}

TEST(AnalyseLattice, IncludeFilesAreReadInPlace) {
  // The directive takes the place of the qF line and the qD line becomes a comment, because the
  // included file supplies both quadrupoles. They keep their places 2 and 3 in the element list.
  Analyser a(templateWith({{0, "$g=0.08"},
                           {kFirstElement + 2, "#include include/quads.inc"},
                           {kFirstElement + 3, "# the quadrupoles come from the file above"}}));
  ASSERT_EQ(a.analyse(), 0) << a.lastMessage();
  ASSERT_EQ(a.lattice.elements.size(), 4u);
  EXPECT_DOUBLE_EQ(a.lattice.elements[2].G, 0.08);
  EXPECT_DOUBLE_EQ(a.lattice.elements[3].G, -0.28);
  // The directive stays; lines of include files are never rewritten.
  EXPECT_EQ(a.text.line(kFirstElement + 2), "#include include/quads.inc");

  // The same file by its absolute name, in quotes.
  Analyser b(templateWith({{0, "$g=0.08"},
                           {kFirstElement + 2, "#include \"" + kData + "include/quads.inc\""},
                           {kFirstElement + 3, "#"}}),
             "/nonexistent/");
  // An absolute name is used as it stands, so the run succeeds although its directory does not
  // exist.
  ASSERT_EQ(b.analyse(), 0) << b.lastMessage();
  EXPECT_EQ(b.lattice.elements.size(), 4u);
}

TEST(AnalyseLattice, IncludeFailuresNameTheFileAndItsLine) {
  struct Case {
    // Also selects how the directive enters the text: 1 inserts it, other values replace that
    // line.
    int line;
    std::string directive;
    std::string message;
    const char* caption;
  };
  const std::string dir = kData + "include/";
  const Case cases[] = {
      {kFirstElement + 2, "#include include/missing.inc",
       "Cannot open file <" + kData + "include/missing.inc> in #include derective", "Conversion Error"},
      {kFirstElement + 2, "#include include", "Cannot open file <" + kData + "include> in #include derective",
       "Conversion Error"},
      {kFirstElement + 2, "#include include/bad_element.inc",
       "No element with name <j9> in line 2 <j9 L=1> in file " + dir + "bad_element.inc", "Conversion Error"},
      {kBeamLine, "#include include/bad_beamline.inc",
       "No such element with name qX in the list of elements. File " + dir + "bad_beamline.inc, line 2.",
       "Conversion Error"},
      {1, "#include include/bad_math.inc",
       "argument out of range in sqrt(...) in file " + dir + "bad_math.inc at line 2", "Calculator Error "},
  };
  for (const auto& c : cases) {
    auto lines = templateLines();
    if (c.line == 1)
      lines.insert(lines.begin() + 1, c.directive);
    else
      lines[static_cast<size_t>(c.line)] = c.directive;
    Analyser a(join(lines));
    a.text.setCaret(3, 0);
    EXPECT_EQ(a.analyse(), 1) << c.directive;
    // Shown messages are wrapped, and the paths here can be long, so the expected text goes
    // through the same wrapping before the comparison.
    EXPECT_EQ(a.lastMessage(), wrapMessageText(c.message)) << c.directive;
    EXPECT_EQ(a.lastCaption(), c.caption) << c.directive;
    EXPECT_EQ(a.text.caretLine(), 3) << c.directive;  // include lines do not move the caret
  }
}

TEST(AnalyseLattice, IncludeDirectiveWithoutAFileNameFailsSilently) {
  Analyser a(templateWith({{kFirstElement + 2, "#include   "}}));
  EXPECT_EQ(a.analyse(), 1);
  EXPECT_TRUE(a.ui.messages.empty());
}

// Inserts a file reference block just above "begin lattice" and, if given, one element after the
// first in the list. Everything from the block down moves by the number of block lines plus the
// two markers.
std::string withFileReferences(const std::vector<std::string>& block, const std::string& element = "") {
  auto lines = templateLines();
  std::vector<std::string> refs{"file reference start"};
  refs.insert(refs.end(), block.begin(), block.end());
  refs.push_back("file reference end");
  lines.insert(lines.begin() + kPeriodsLine, refs.begin(), refs.end());
  if (!element.empty()) {
    // With one reference the block takes three lines, so the first element moves from 35 to 38 and
    // the new one goes to 39. This must be worked out after the block has been inserted.
    const int listLine = kFirstElement + 1 + static_cast<int>(refs.size());
    lines.insert(lines.begin() + listLine, element);
  }
  return join(lines);
}

TEST(AnalyseLattice, FileReferencesFeedCavities) {
  // The cavity's length of 30 must match the span of its field file, whose x runs from 0 to 30. A
  // length of 31 is refused in the failure test below.
  Analyser a(withFileReferences({"3 field5.txt"}, "w1 L=30 A=1 Phase=0 WaveL=10.5 FileRef=3"));
  ASSERT_EQ(a.analyse(), 0) << a.lastMessage();
  const FileReference& ref = a.lattice.fileReferences[3];
  ASSERT_EQ(ref.count(), 5);
  EXPECT_EQ(ref.x.front(), 0);
  EXPECT_EQ(ref.x.back(), 30);
  EXPECT_EQ(ref.y[2], 1.0);
  // One second derivative per point, computed when the file is read; the outermost one is zero.
  ASSERT_EQ(ref.secondDerivatives.size(), 5u);
  EXPECT_EQ(ref.secondDerivatives.front(), 0);
  EXPECT_LT(ref.secondDerivatives[2], 0);  // the field peaks in the middle
  // For a cavity with FileRef, N holds the slot number.
  EXPECT_EQ(a.lattice.elements[1].N, 3);

  // Analysing the same text again succeeds for every slot number.
  for (int slot = 0; slot < 10; ++slot) {
    Analyser b(withFileReferences({std::to_string(slot) + " field5.txt"}));
    EXPECT_EQ(b.analyse(), 0) << slot << b.lastMessage();
    EXPECT_EQ(b.analyse(), 0) << slot << b.lastMessage();
  }
}

TEST(AnalyseLattice, FileReferenceSlotsSurviveATextWithoutTheBlock) {
  Analyser a(withFileReferences({"3 field5.txt"}));
  ASSERT_EQ(a.analyse(), 0);
  // The new text has no reference block. Slot 3 must keep its five points, so a filled slot does
  // not prove that the current text mentions it.
  a.text.setText(latticeTemplate());
  ASSERT_EQ(a.analyse(), 0);
  EXPECT_EQ(a.lattice.fileReferences[3].count(), 5);
}

TEST(AnalyseLattice, FileReferenceFailures) {
  struct Case {
    std::vector<std::string> block;
    std::string message;
    const char* caption;
  };
  const Case cases[] = {
      {{"3"}, "Syntax error at line 3", "Parsing error"},
      {{"x field5.txt"}, "Syntax error at line x field5.txt", "Parsing error"},
      {{"10 field5.txt"}, "File reference number of 10 is outside allowed range of [0,9]", "Parsing error"},
      {{"-1 field5.txt"}, "File reference number of -1 is outside allowed range of [0,9]", "Parsing error"},
      {{"2 field5.txt", "2 field5.txt"}, "Repeated reference to external file", "Parsing error"},
      {{"2 nothing.txt"}, kData + "nothing.txt", "Error to open file. File name -"},
      {{"2 field4.txt"}, kData + "field4.txt", "Parsing error: too short external file -"},
      {{"2 field_not_growing.txt"}, kData + "field_not_growing.txt", "Error: X coordinate must grow in file"},
  };
  for (const auto& c : cases) {
    Analyser a(withFileReferences(c.block));
    EXPECT_EQ(a.analyse(), 1) << c.message;
    EXPECT_EQ(a.lastMessage(), wrapMessageText(c.message));
    EXPECT_EQ(a.lastCaption(), c.caption) << c.message;
    // The start marker is on kPeriodsLine and the fault is on the last line of each block. For the
    // repeated slot that is the second entry: 31 + 2 = 33.
    EXPECT_EQ(a.text.caretLine(), kPeriodsLine + static_cast<int>(c.block.size())) << c.message;
  }
  // A cavity whose length differs from its field file's.
  Analyser w(withFileReferences({"4 field5.txt"}, "w1 L=31 A=1 Phase=0 WaveL=10.5 FileRef=4"));
  EXPECT_EQ(w.analyse(), 1);
  EXPECT_EQ(w.lastMessage(), "Cavity length of 30 is not equal to its value of 31 from file 4");
}

TEST(AnalyseLattice, MalformedInputNeverBreaksTheAnalysis) {
  const std::string longName(40, 'q');
  const std::string longLine = "o L[cm]=10. " + std::string(5000, 'x');
  std::string garbage;
  // The factor 37 is odd, so the sequence runs through all 256 byte values before it repeats. The
  // 4000 bytes thus include zeros, line breaks and bytes outside ASCII.
  for (int i = 0; i < 4000; ++i) garbage += static_cast<char>((i * 37) % 256);
  const std::string texts[] = {
      templateWith({{kFirstElement, longLine}}),
      templateWith({{kFirstElement + 2, longName + " L=20 G=0.08"}, {kBeamLine, "o D o " + longName + " D"}}),
      templateWith({{kBeamLine, "o D o qF&" + std::string(300, 'a') + " D"}}),
      templateWith({{0, "$s=\"unterminated"}}),
      templateWith({{0, std::string(5000, '(')}}),
      templateWith({{kBeamLine, std::string(3000, '&')}}),
      garbage,
      templateWith({{kEnergyLine, garbage}}),
  };
  // No result is checked here; it is enough that the calls return. The second run works on
  // whatever text and lattice the first one left behind.
  for (const auto& t : texts) {
    Analyser a(t);
    a.analyse();
    a.analyse();
  }
  // The 40-character name is cut to 18 in the list; in the beam line the rest makes tokens of
  // 18 and 4 characters.
  Analyser a(texts[1]);
  EXPECT_EQ(a.analyse(), 1);
  EXPECT_EQ(a.lastMessage(), "No such element with name qqqq in the list of elements");
  Analyser b(texts[2]);
  ASSERT_EQ(b.analyse(), 0) << b.lastMessage();
  // An overlong suffix is cut, not refused: of the 300 characters 17 remain, which with "qF" makes
  // a label of 19.
  EXPECT_EQ(b.lattice.positions[3].label, "qF" + std::string(17, 'a'));
}

TEST(AnalyseHeader, AnnotatesTheMathHeaderAndKeepsComments) {
  Analyser a(templateWith({{0, "$a=1 # comment"}}));
  auto lines = templateLines();
  lines[0] = "$a=2*3 # comment";
  lines.insert(lines.begin() + 1, "$s=\"qf o\"");
  // The line already carries an outdated result field. It must be replaced with the new value, 6 +
  // 1 = 7, not added to.
  lines.insert(lines.begin() + 2, "$b=$a+1;  =>  stale");
  a.text.setText(join(lines));
  a.control.rewriteMainBuffer = false;  // Analyze Header rewrites in any case
  auto c = a.context();
  analyseHeader(c);
  EXPECT_TRUE(a.ui.messages.empty()) << a.lastMessage();
  // The header command accepts a comment with no semicolon before it and writes one, which turns
  // the line into a form the full analysis can read.
  EXPECT_EQ(a.text.line(0), "$a=2*3 ;  =>           6  # comment");
  EXPECT_EQ(a.text.line(1), "$s=\"qf o\";");
  EXPECT_EQ(a.text.line(2), "$b=$a+1;  =>           7");
  double value = 0;
  std::string text;
  // A return of 0 means the variable was found. Its value stays in the calculator after the
  // command has finished.
  EXPECT_EQ(a.calculator.lookupVariable("$b", "%g", value, text), 0);
  EXPECT_EQ(value, 7);
  // Its own output annotates to the same text.
  const std::string once = a.text.text();
  analyseHeader(c);
  EXPECT_EQ(a.text.text(), once);
}

// A comment written after "#" is text the user wrote: no rewrite of the line may lose it.
TEST(MathHeaderRewrite, EveryRewriteKeepsTheHashComment) {
  // The analysis (F2) annotates the value and keeps the comment behind the result field.
  Analyser a(templateWith({{0, "$G=0.2   ; # gradient [kG/cm]"}}));
  ASSERT_EQ(a.analyse(), 0) << a.lastMessage();
  EXPECT_EQ(a.text.line(0), "$G=0.2   ;  =>         0.2  # gradient [kG/cm]");
  // Its own output reads back to the same line, and a stale result field is recomputed.
  ASSERT_EQ(a.analyse(), 0) << a.lastMessage();
  EXPECT_EQ(a.text.line(0), "$G=0.2   ;  =>         0.2  # gradient [kG/cm]");

  struct Case {
    const char* line;
    // Index of the "=" in the line. Text up to and including it is kept, so "$G = 0.2" with index
    // 3 gives "$G =1", without the blank after the sign.
    size_t equal;
    const char* value;
    const char* expected;
  };
  const Case cases[] = {
      {"$a=2", 2, "3", "$a=3"},
      {"$a=2;  =>  2", 2, "3", "$a=3"},  // the result field is stale: dropped
      {"$G=0.2   ; # gradient", 2, "0.21", "$G=0.21;  # gradient"},
      {"$G=0.2 ;  =>  0.2  # gradient", 2, "0.21", "$G=0.21;  # gradient"},
      {"$G=0.2 # gradient", 2, "0.21", "$G=0.21;  # gradient"},  // now a line the analysis reads
      {"$G = 0.2 ;# a # b", 3, "1", "$G =1;  # a # b"},
  };
  // The value, the old semicolon and any result field are replaced, while the text from the first
  // "#" on is kept. A semicolon is written only when a comment follows.
  for (const Case& c : cases) EXPECT_EQ(mathLineWithValue(c.line, c.equal, c.value), c.expected) << c.line;

  // What stepping and a script write is read by the analysis and annotated again.
  Analyser b(templateWith({{0, mathLineWithValue("$E=100 ; # kinetic energy", 2, "200")}}));
  ASSERT_EQ(b.analyse(), 0) << b.lastMessage();
  EXPECT_EQ(b.lattice.header.Energy, 200);
  EXPECT_EQ(b.text.line(0), "$E=200;  =>         200  # kinetic energy");
}

TEST(AnalyseHeader, ReportsTheFirstErrorWithTheCaretOnItsLine) {
  Analyser a(templateWith({{0, "$a=sqrt(-1)"}}));
  a.text.setCaret(20, 0);
  auto c = a.context();
  analyseHeader(c);
  EXPECT_EQ(a.lastMessage(), "argument out of range in sqrt(...)");
  EXPECT_EQ(a.lastCaption(), "Calculator Error");
  EXPECT_EQ(a.text.caretLine(), 0);
  // The failed line gets no result field, as in the full analysis.
  EXPECT_EQ(a.text.line(0), "$a=sqrt(-1)");

  Analyser b("$a=1\n$b=2\n");
  auto cb = b.context();
  analyseHeader(cb);
  EXPECT_EQ(b.lastMessage(), "The line begining from \"Kelta\" is missed");
}

TEST(AnalyseLine, RewritesTheElementLineUnderTheCaret) {
  Analyser a(latticeTemplate());
  // The command works without the setting that lets the full analysis rewrite, since the user
  // asked for this one line.
  a.control.rewriteMainBuffer = false;
  a.text.setCaret(kFirstElement + 2, 4);
  auto c = a.context();
  analyseLine(c);
  EXPECT_TRUE(a.ui.messages.empty()) << a.lastMessage();
  EXPECT_EQ(a.text.line(kFirstElement + 2), "qF \tL[cm]=20         \tG[kG/cm]=0.08    \tTilt[deg]=0");
  EXPECT_EQ(a.text.line(kFirstElement), "o L[cm]=10.");  // other lines stay

  // The same context is used again with a new caret. On a math header line the command evaluates
  // the expression instead of reading an element.
  a.text.setCaret(0, 0);
  analyseLine(c);
  EXPECT_EQ(a.text.line(0), "$E=200.;  =>         200");

  // Lines outside the math header and the element list are left alone.
  a.text.setCaret(kBeamLine, 0);
  analyseLine(c);
  EXPECT_EQ(a.text.line(kBeamLine), "o D o qF o D o qD");
}

// The command looks at the single line under the caret and does not search upwards for the element
// that owns a row. The leading 1 is therefore taken for an element name and refused.
TEST(AnalyseLine, AMatrixRowIsNoElementLine) {
  auto lines = templateLines();
  lines[kBeamLine] = "o xx D";
  const std::vector<std::string> rows = {"xx =0 =10",   "1 0 0 0 0 0", "0 1 0 0 0 0", "0 0 1 0 0 0",
                                         "0 0 0 1 0 0", "0 0 0 0 1 0", "0 0 0 0 0 1"};
  lines.insert(lines.begin() + kFirstElement + 1, rows.begin(), rows.end());
  Analyser a(join(lines));
  a.control.rewriteMainBuffer = false;
  a.text.setCaret(kFirstElement + 2, 0);
  auto c = a.context();
  analyseLine(c);
  EXPECT_EQ(a.lastMessage(), "No element with name <1> in line <1 0 0 0 0 0> ");
  EXPECT_EQ(a.lastCaption(), "Conversion Error");
  EXPECT_EQ(a.text.line(kFirstElement + 2), "1 0 0 0 0 0");
}

TEST(AnalyseLatticeCommand, AsksFirstAndForcesRewriting) {
  Analyser a(latticeTemplate());
  a.control.rewriteMainBuffer = false;
  auto c = a.context();
  // The scripted answer must be queued before the command runs, because the question is asked
  // during the call.
  a.ui.answers.push_back(Answer::No);
  // Declining gives the same return value as a failed analysis, 1, and leaves the text alone.
  EXPECT_EQ(analyseLatticeCommand(c), 1);
  EXPECT_EQ(a.text.text(), latticeTemplate());
  ASSERT_EQ(a.ui.messages.size(), 1u);
  EXPECT_EQ(a.ui.messages[0].caption, "Analyse Lattice");
  EXPECT_EQ(a.ui.messages[0].buttons, Buttons::YesNo);

  a.ui.answers.push_back(Answer::Yes);
  EXPECT_EQ(analyseLatticeCommand(c), 0);
  EXPECT_EQ(a.text.line(0), "$E=200.;  =>         200");
  // The command rewrites in spite of the setting, and the setting must read false again afterwards
  // so that later runs are not affected.
  EXPECT_FALSE(a.control.rewriteMainBuffer);
}

}  // namespace
}  // namespace kelta
