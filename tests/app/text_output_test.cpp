// The text output service and the text window model it writes into.
#include "app/text/text_output.h"

#include "session_test_support.h"

namespace kelta {
namespace {

using testing::SessionTest;

// Each begin and end pair makes one table. The window is asked for again on every call, so
// control.clearText decides here whether the new table finds the earlier text or a cleared window.
void printTable(Session& session, const std::vector<std::string>& lines) {
  TextTable table;
  table.beginTable(session.textOutputWindow());
  for (const auto& line : lines) table.appendLine("", line);
  table.endTable();
}

TEST_F(SessionTest, WithoutClearTextTwoTablesShareTheWindow) {
  session->control.clearText = false;
  printTable(*session, {"N\tBetaX", "1\t10"});
  printTable(*session, {"N\tBetaX", "1\t12"});
  TextWindow& window = text(session->textOutput);
  // The first table ends with a line break, which leaves an empty last line. The second table
  // starts on a line of its own after it, and that gives the blank line between the two.
  EXPECT_EQ(window.text(), "N\tBetaX\n1\t10\n\nN\tBetaX\n1\t12\n");
  EXPECT_FALSE(window.isModified());
  EXPECT_EQ(host.windows().size(), 1u);
}

TEST_F(SessionTest, WithClearTextOnlyTheLastTableStays) {
  printTable(*session, {"first"});
  EXPECT_EQ(text(session->textOutput).text(), "first\n");  // a new window starts at its first line
  printTable(*session, {"second"});
  // Clearing leaves one empty line and the table starts after it, hence the leading line break.
  // The second call reuses the window, so the title keeps its number 1.
  EXPECT_EQ(text(session->textOutput).text(), "\nsecond\n");
  EXPECT_EQ(host.title(session->textOutput), "Text 1");
}

TEST_F(SessionTest, EachKindOfOutputHasItsOwnWindow) {
  TextWindow& plain = session->textOutputWindow();
  TextWindow& coupled = session->textOutputWindow4D();
  TextWindow& tracking = session->trackingResultsWindow();
  EXPECT_NE(&plain, &coupled);
  EXPECT_NE(&coupled, &tracking);
  EXPECT_EQ(&session->trackingResultsWindow(), &tracking);  // reused as it is
  // The number in a title counts the windows of all kinds together. This is the third window the
  // test opens, so it gets 3 although it is the first of its kind.
  EXPECT_EQ(host.title(session->trackingResults), "Tracking results 3");
  EXPECT_TRUE(host.window(session->trackingResults)->shown);
  EXPECT_FALSE(plain.isLatticeText());
}

TEST(TextTable, LinesStopAtControlCharacters) {
  TextWindow window;
  TextTable table;
  table.beginTable(window);
  // Prefix and text are cut separately, each at its first control character other than a tab.
  // "cut\x01here" shrinks to "cut", yet "text" still follows it on the same line.
  table.appendLine("pre\tfix ", "value\t1\r\ngarbage");
  table.appendLine("cut\x01here", "text");
  table.appendLine("", "\xce\xb2x");  // UTF-8 is text, not control codes
  table.appendLine("only text");
  ASSERT_TRUE(table.endTable());
  EXPECT_EQ(window.text(), "pre\tfix value\t1\ncuttext\n\xce\xb2x\nonly text\n");
  table.appendLine("after the end");  // nothing happens outside a table
  // Four table lines and the empty line after the last line break make five. The line appended
  // after endTable would have made six.
  EXPECT_EQ(window.lineCount(), 5);
}

TEST(TextTable, ATableLongerThanAWindowHoldsIsCut) {
  TextWindow window;
  TextTable table;
  table.beginTable(window);
  const std::string line(99, 'x');
  // A line of 99 characters and its line break take 100, so kMaxCharacters / 100 lines fill the
  // window and ten more must overflow it.
  const int lines = static_cast<int>(TextWindow::kMaxCharacters / 100) + 10;
  for (int i = 0; i < lines; ++i) table.appendLine(line);
  EXPECT_FALSE(table.endTable());
  EXPECT_LE(window.characterCount(), TextWindow::kMaxCharacters);
  // The note ends with a line break too, so it is the last line but one. It has to fit inside the
  // limit together with the lines that were kept.
  EXPECT_EQ(window.line(window.lineCount() - 2).rfind("... the table was cut here", 0), 0u);
  EXPECT_EQ(window.line(0), line);
}

TEST(TextWindow, ModelDefaultsAndTabStops) {
  TextWindow window(true);
  EXPECT_TRUE(window.isLatticeText());
  EXPECT_EQ(window.tabWidth(), 13);
  EXPECT_EQ(window.displayName(), "Untitled");
  const auto stops = window.tabStops();
  EXPECT_EQ(stops[0], 0);
  EXPECT_EQ(stops[1], 52);  // 13 characters of 4 dialog units
  EXPECT_EQ(stops[23], 23 * 52);
  window.setFileName("x.opt");
  EXPECT_EQ(window.displayName(), "x.opt");
  window.setText("a\nb\nc");
  window.setCaret(1, 1);
  // The caret counts lines from 0 and the indicator counts them from 1.
  EXPECT_EQ(window.lineIndicator(), "Line 2 of 3");
}

TEST(TextWindow, TheCharacterLimitHolds) {
  TextWindow window;
  const std::string almost(TextWindow::kMaxCharacters - 5, 'a');
  ASSERT_TRUE(window.setText(almost));
  EXPECT_EQ(window.characterCount(), almost.size());
  window.appendLines({"bb", "ccc"});  // "bb" and its line break fit, "ccc" does not
  EXPECT_EQ(window.lineCount(), 2);
  EXPECT_EQ(window.line(1), "bb");
  EXPECT_EQ(window.characterCount(), TextWindow::kMaxCharacters - 2);
  // The first line and its break take kMaxCharacters - 4, so five characters would end one above
  // the limit and four end exactly on it. A refused replacement leaves the old line whole.
  window.replaceLine(1, "ddddd");  // one character too many
  EXPECT_EQ(window.line(1), "bb");
  window.replaceLine(1, "dddd");  // exactly full
  EXPECT_EQ(window.line(1), "dddd");
  EXPECT_EQ(window.characterCount(), TextWindow::kMaxCharacters);
  EXPECT_FALSE(window.insertAtCaret("x"));
  EXPECT_FALSE(window.setText(std::string(TextWindow::kMaxCharacters + 1, 'z')));
  EXPECT_EQ(window.line(1), "dddd");
  // CR LF line ends count as one character, as the window keeps them.
  std::string crlf;
  while (crlf.size() <= TextWindow::kMaxCharacters) crlf += "a\r\n";
  // The raw string is longer than the limit, but each "a\r\n" of three bytes is kept as two
  // characters. The limit must therefore be tested after the line ends are converted.
  EXPECT_TRUE(window.setText(crlf));
  EXPECT_EQ(window.characterCount(), crlf.size() / 3 * 2);
}

TEST(TextWindow, InsertAtTheCaret) {
  TextWindow window;
  window.setText("one\ntwo");
  window.setModified(false);
  window.setCaret(1, 1);
  ASSERT_TRUE(window.insertAtCaret("[x]"));
  EXPECT_EQ(window.text(), "one\nt[x]wo");
  // The caret moves behind the inserted text: column 1 plus three characters is 4. When the
  // insertion holds a line break, the column counts from the start of the new line, so "1\n2" ends
  // at column 1.
  EXPECT_EQ(window.caretColumn(), 4);
  EXPECT_TRUE(window.isModified());
  ASSERT_TRUE(window.insertAtCaret("1\n2"));
  EXPECT_EQ(window.text(), "one\nt[x]1\n2wo");
  EXPECT_EQ(window.caretLine(), 2);
  EXPECT_EQ(window.caretColumn(), 1);
  EXPECT_EQ(window.characterCount(), window.text().size());
}

}  // namespace
}  // namespace kelta
