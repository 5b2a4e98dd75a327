/*
 * Checks how text is split into lines and how a document built on those lines is read and edited.
 * A document takes text with LF or CRLF ends, holds it as lines, and joins them with LF when the
 * text is asked for. Edits work on zero-based line numbers and set the modified flag when the
 * content really changes. The caret is kept inside the text, and moving it is not a change.
 */
#include "common/text_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelta {
namespace {

using Lines = std::vector<std::string>;

TEST(SplitLines, LineEnds) {
  struct Case {
    const char* text;
    Lines lines;
  };
  // A line end separates two lines, so the result has one more entry than the text has LFs: ""
  // gives one empty line and "a\n" gives "a" and an empty one. A CR is dropped before an LF and at
  // the very end of the text.
  const Case cases[] = {
      {"", {""}},
      {"a", {"a"}},
      {"a\nb", {"a", "b"}},
      {"a\r\nb", {"a", "b"}},
      {"a\n", {"a", ""}},
      {"a\r\n", {"a", ""}},
      {"a\r", {"a"}},
      {"\n", {"", ""}},
      {"a\n\nb\n", {"a", "", "b", ""}},
      {"a\r\n\r\nb\r\n", {"a", "", "b", ""}},
      {"a\rb\n", {"a\rb", ""}},  // a lone CR inside a line is text
  };
  for (const auto& c : cases) EXPECT_EQ(splitLines(c.text), c.lines) << testing::PrintToString(c.text);
}

TEST(SplitLines, CrLfReadsLikeLf) {
  const std::string lf = "Kelta\nbegin lattice\n  qF qD\nend lattice\n";
  std::string crlf;
  // Replaces each LF by CR LF and copies the other characters, so the two texts differ in nothing
  // but their line ends.
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(splitLines(crlf), splitLines(lf));
}

TEST(TextDocument, EmptyDocumentHasOneEmptyLine) {
  TextDocument doc;
  EXPECT_EQ(doc.lineCount(), 1);
  EXPECT_EQ(doc.line(0), "");
  EXPECT_EQ(doc.text(), "");
  EXPECT_FALSE(doc.isModified());
}

TEST(TextDocument, TextRoundTrip) {
  for (const char* text : {"", "x", "a\nb", "a\nb\n", "\n\n", "line one\n\n  line three\t\n"}) {
    const TextDocument doc(text);
    EXPECT_EQ(doc.text(), text);
    EXPECT_EQ(doc.lineCount(), static_cast<int>(splitLines(text).size()));
  }
  // The CRs are gone after loading, so the kind of line end a text came with is not given back by
  // text().
  EXPECT_EQ(TextDocument("a\r\nb\r\n").text(), "a\nb\n");
}

// An index outside the document gives an empty string instead of an error, so a caller cannot tell
// a missing line from an empty one without lineCount().
TEST(TextDocument, LineAccessOutOfRangeIsEmpty) {
  const TextDocument doc("first\nsecond");
  EXPECT_EQ(doc.line(0), "first");
  EXPECT_EQ(doc.line(1), "second");
  EXPECT_EQ(doc.line(2), "");
  EXPECT_EQ(doc.line(-1), "");
  EXPECT_EQ(doc.line(1000), "");
}

TEST(TextDocument, ReplaceLineMarksModifiedOnlyOnChange) {
  TextDocument doc("a\nb\nc");
  doc.replaceLine(1, "b");
  EXPECT_FALSE(doc.isModified());
  EXPECT_EQ(doc.text(), "a\nb\nc");

  doc.replaceLine(1, "B  changed");
  EXPECT_TRUE(doc.isModified());
  EXPECT_EQ(doc.text(), "a\nB  changed\nc");

  // Clears the flag by hand first. Otherwise the earlier edit would keep it set and hide whether
  // writing the same line again sets it.
  doc.setModified(false);
  doc.replaceLine(1, "B  changed");
  EXPECT_FALSE(doc.isModified());
}

TEST(TextDocument, ReplaceLineOutOfRangeChangesNothing) {
  TextDocument doc("a\nb");
  // Index 2 is one past the end of a two-line document. Replacing there must not add a line;
  // appendLines does that.
  doc.replaceLine(2, "x");
  doc.replaceLine(-1, "x");
  EXPECT_EQ(doc.text(), "a\nb");
  EXPECT_FALSE(doc.isModified());
}

TEST(TextDocument, AppendLines) {
  struct Case {
    const char* before;
    Lines added;
    const char* after;
  };
  // "a\nb\n" is the lines a, b and an empty last one. New lines go in before that last empty line,
  // which keeps the final line end: a, b, c, d and empty. Without an empty last line they simply
  // follow at the end.
  const Case cases[] = {
      {"a\nb\n", {"c", "d"}, "a\nb\nc\nd\n"},  // the trailing line end stays at the end
      {"a\nb", {"c"}, "a\nb\nc"},
      {"a\n\n", {"c"}, "a\n\nc\n"},  // an empty line before the line end stays
      {"a\r\nb\r\n", {"end list"}, "a\nb\nend list\n"},
  };
  for (const auto& c : cases) {
    TextDocument doc(c.before);
    doc.appendLines(c.added);
    EXPECT_EQ(doc.text(), c.after) << testing::PrintToString(c.before);
    EXPECT_TRUE(doc.isModified());
  }

  // Appending no lines is not an edit, so the flag stays clear.
  TextDocument unchanged("a\n");
  unchanged.appendLines({});
  EXPECT_EQ(unchanged.text(), "a\n");
  EXPECT_FALSE(unchanged.isModified());
}

TEST(TextDocument, CaretIsClampedToTheText) {
  TextDocument doc("first\nsecond line\nlast");
  struct Case {
    int line, column;
    int expectedLine, expectedColumn;
  };
  const Case cases[] = {
      {1, 3, 1, 3},   {2, 0, 2, 0},  {2, 4, 2, 4}, {3, 0, 2, 0},  {100, 1, 2, 1},
      {-1, 0, 0, 0},  {0, -5, 0, 0}, {0, 5, 0, 5}, {0, 99, 0, 5},  // not beyond the end of its line
      {1, 99, 1, 11},
  };
  for (const auto& c : cases) {
    doc.setCaret(c.line, c.column);
    EXPECT_EQ(doc.caretLine(), c.expectedLine) << c.line << "," << c.column;
    EXPECT_EQ(doc.caretColumn(), c.expectedColumn) << c.line << "," << c.column;
  }
  EXPECT_FALSE(doc.isModified());
}

TEST(TextDocument, SetTextResetsTheCaret) {
  TextDocument doc("a\nb\nc");
  // The caret is put on a line that the new, shorter text no longer has, so a caret left as it was
  // would point outside it.
  doc.setCaret(2, 1);
  doc.setText("x\ny");
  EXPECT_EQ(doc.caretLine(), 0);
  EXPECT_EQ(doc.caretColumn(), 0);
  EXPECT_EQ(doc.text(), "x\ny");
}

TEST(TextDocument, UsableThroughTheInterface) {
  TextDocument doc("a\nb");
  // The calls go through a reference to the base type, so they reach the document's own versions
  // through the interface.
  TextBuffer& buffer = doc;
  buffer.replaceLine(0, "A");
  buffer.appendLines({"c"});
  buffer.setCaret(2, 0);
  EXPECT_EQ(buffer.lineCount(), 3);
  EXPECT_EQ(buffer.caretLine(), 2);
  EXPECT_EQ(buffer.text(), "A\nb\nc");
  EXPECT_TRUE(buffer.isModified());
}

}  // namespace
}  // namespace kelta
