/*
 * Holds the editable text of a window and keeps it within the size limit. MemoryText stores the
 * lines in a document and updates a running character count with each change, so the count need
 * not be recomputed from the text. TextWindow sits on top of an EditableText and checks the limit
 * before passing a change down; a change that does not fit is refused, or for appended lines
 * shortened. Code that changes the document directly would put the count out of step.
 */
#include "app/text/text_window.h"

#include "common/format.h"

namespace kelta {

namespace {

// Characters a text keeps in a document, which drops a carriage return before a line feed and
// at the very end.
size_t storedLength(std::string_view text) {
  // For "a\r\nb\r" the final carriage return and the one before the line feed are dropped, so 5
  // characters count as 3.
  size_t dropped = !text.empty() && text.back() == '\r' ? 1 : 0;
  for (size_t i = 1; i < text.size(); ++i)
    if (text[i] == '\n' && text[i - 1] == '\r') ++dropped;
  return text.size() - dropped;
}

}  // namespace

void MemoryText::replaceLine(int n, std::string_view text) {
  if (n < 0 || n >= lineCount()) return;
  // The old length must be read before the line is replaced, or the count would be corrected by
  // the wrong amount.
  const size_t old = document_.line(n).size();
  document_.replaceLine(n, text);
  characters_ = characters_ - old + text.size();
}

void MemoryText::appendLines(const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  // The new lines go before an empty last line (the text's final line break) or after the
  // last line; either way each adds its length and one line break.
  for (const auto& line : lines) characters_ += line.size() + 1;
  document_.appendLines(lines);
}

void MemoryText::setText(std::string_view text) {
  // The document's modified flag is saved and put back, so replacing the text does not by itself
  // change it; callers set it as they need.
  const bool modified = document_.isModified();
  document_.setText(text);
  document_.setModified(modified);
  characters_ = storedLength(text);
}

void MemoryText::insertAtCaret(std::string_view text) {
  const int lineNo = document_.caretLine();
  const int column = document_.caretColumn();
  std::string line = document_.line(lineNo);
  // Without a line break only the caret line changes, and replaceLine keeps the character count
  // right.
  if (text.find('\n') == std::string_view::npos) {
    line.insert(static_cast<size_t>(column), text);
    replaceLine(lineNo, line);
    document_.setCaret(lineNo, column + static_cast<int>(text.size()));
    document_.setModified(true);
    return;
  }
  // Rare: an insertion that spans lines rebuilds the text.
  std::vector<std::string> lines;
  for (int i = 0; i < document_.lineCount(); ++i) lines.push_back(document_.line(i));
  // The text after the caret moves to the end of the last inserted piece. Inserting "X\nY" at
  // column 2 of "abcd" gives "abX" and "Ycd", with the caret before "cd".
  const std::string tail = line.substr(static_cast<size_t>(column));
  std::vector<std::string> pieces = splitLines(text);
  pieces.front().insert(0, line.substr(0, static_cast<size_t>(column)));
  const int endLine = lineNo + static_cast<int>(pieces.size()) - 1;
  // Taken before the tail is added, so that the caret lands right after the inserted text.
  const int endColumn = static_cast<int>(pieces.back().size());
  pieces.back() += tail;
  lines.erase(lines.begin() + lineNo);
  lines.insert(lines.begin() + lineNo, pieces.begin(), pieces.end());
  std::string joined;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) joined += '\n';
    joined += lines[i];
  }
  // Recounts the characters as well. The caret and the modified flag are set afterwards because
  // setText restores the old flag.
  setText(joined);
  document_.setCaret(endLine, endColumn);
  document_.setModified(true);
}

TextWindow::TextWindow(bool isLatticeText, std::unique_ptr<EditableText> text)
    : text_(std::move(text)), isLatticeText_(isLatticeText) {}

void TextWindow::replaceLine(int n, std::string_view text) {
  if (n < 0 || n >= lineCount()) return;
  const size_t old = text_->line(n).size();
  // A line that does not grow is accepted even at the limit. Subtracting the old length first
  // keeps the unsigned sum from wrapping.
  if (text.size() > old && characterCount() - old + text.size() > kMaxCharacters) return;
  text_->replaceLine(n, text);
}

void TextWindow::appendLines(const std::vector<std::string>& lines) {
  size_t total = characterCount();
  size_t fitting = 0;
  for (; fitting < lines.size(); ++fitting) {
    // The extra one is the line break. Lines are taken whole and in order, and the first that does
    // not fit ends the list even if a later one is shorter.
    const size_t added = lines[fitting].size() + 1;
    if (total + added > kMaxCharacters) break;
    total += added;
  }
  if (fitting == lines.size()) {
    text_->appendLines(lines);
  } else if (fitting > 0) {
    text_->appendLines(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(fitting)));
  }
}

bool TextWindow::setText(std::string_view text) {
  // The stored length is never above the raw size, so the scan for dropped carriage returns runs
  // only when the raw size is too large.
  if (text.size() > kMaxCharacters && storedLength(text) > kMaxCharacters) return false;
  text_->setText(text);
  return true;
}

bool TextWindow::insertAtCaret(std::string_view text) {
  // All or nothing: a text that does not fit leaves the window unchanged.
  if (characterCount() + text.size() > kMaxCharacters) return false;
  text_->insertAtCaret(text);
  return true;
}

std::string TextWindow::displayName() const { return fileName_ ? *fileName_ : std::string("Untitled"); }

std::string TextWindow::lineIndicator() const {
  // Lines count from 0 inside and from 1 for the user.
  return format("Line %d of %d", caretLine() + 1, lineCount());
}

std::array<int, TextWindow::kTabStops> TextWindow::tabStops() const {
  // Stops are multiples of the tab width in dialog units, beginning with 0 at the line start.
  std::array<int, kTabStops> stops{};
  for (int i = 0; i < kTabStops; ++i)
    stops[static_cast<size_t>(i)] = i * tabWidth_ * kDialogUnitsPerCharacter;
  return stops;
}

}  // namespace kelta
