/*
 * Provides the text editor widget and the adapter through which the application reads and edits
 * its document. TextView decides which keys go to the frame, turns Ctrl+wheel into value steps and
 * emits caretMoved when the place shown to the user may have changed. QtText works directly on the
 * view's document, so its line numbers are zero-based block numbers and edits appear in the editor
 * at once.
 */
#include "gui/text_view.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QWheelEvent>

#include "render/qt_font.h"

namespace kelta {

namespace {

QString toQString(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

TextView::TextView(QWidget* parent) : QPlainTextEdit(parent) { setLineWrapMode(QPlainTextEdit::NoWrap); }

void TextView::applyFormat(const TextWindow& window) {
  const QFont font = toQFont(window.font);
  setFont(font);
  // Dialog units: four to an average character width.
  const QFontMetricsF metrics(font);
  setTabStopDistance(window.tabWidth() * metrics.averageCharWidth());
}

bool TextView::event(QEvent* event) {
  // Qt asks with ShortcutOverride before it runs a shortcut. Leaving the event ignored lets the
  // shortcut run, and returning here keeps the base class from accepting the key for editing.
  if (event->type() == QEvent::ShortcutOverride && isAccelerator) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (isAccelerator(QKeySequence(key->keyCombination()))) {
      event->ignore();
      return true;
    }
  }
  return QPlainTextEdit::event(event);
}

void TextView::keyReleaseEvent(QKeyEvent* event) {
  QPlainTextEdit::keyReleaseEvent(event);
  const std::pair<int, int> place{textCursor().blockNumber(), blockCount()};
  // A key release that left both caret line and line count unchanged stays silent; moving within a
  // line does not count.
  if (place == lastPlace_) return;
  lastPlace_ = place;
  emit caretMoved();
}

void TextView::focusInEvent(QFocusEvent* event) {
  QPlainTextEdit::focusInEvent(event);
  // The frame shows the line of a window that becomes active.
  lastPlace_ = {textCursor().blockNumber(), blockCount()};
}

void TextView::mouseReleaseEvent(QMouseEvent* event) {
  QPlainTextEdit::mouseReleaseEvent(event);
  // Remembering the clicked place keeps the next key release from reporting it a second time.
  lastPlace_ = {textCursor().blockNumber(), blockCount()};
  emit caretMoved();
}

void TextView::wheelEvent(QWheelEvent* event) {
  if (!stepValue || !(event->modifiers() & Qt::ControlModifier)) {
    QPlainTextEdit::wheelEvent(event);
    return;
  }
  // One step per notch (120 eighths of a degree); touchpads send smaller deltas that add up.
  constexpr int kNotch = 120;
  wheelAngle_ += event->angleDelta().y();
  const QTextCursor cursor = cursorForPosition(event->position().toPoint());
  int line = cursor.blockNumber();
  int column = cursor.positionInBlock();
  // Two touchpad deltas of 80 add up to 160: one step is made and 40 stays for the next event.
  // Turning back works the same way with the sign reversed.
  while (wheelAngle_ >= kNotch || wheelAngle_ <= -kNotch) {
    const int sign = wheelAngle_ > 0 ? 1 : -1;
    wheelAngle_ -= sign * kNotch;
    // A refused step also discards the rest of the turn, so it cannot take effect later at another
    // place.
    if (!stepValue(line, column, sign)) {
      wheelAngle_ = 0;
      break;
    }
    // The line was rewritten; the caret stands after the same parameter's "=".
    line = textCursor().blockNumber();
    column = textCursor().positionInBlock();
  }
  event->accept();
  emit caretMoved();
}

int QtText::lineCount() const { return view_.document()->blockCount(); }

std::string QtText::line(int n) const {
  if (n < 0 || n >= lineCount()) return {};
  return view_.document()->findBlockByNumber(n).text().toStdString();
}

void QtText::replaceLine(int n, std::string_view text) {
  if (n < 0 || n >= lineCount()) return;
  const QTextBlock block = view_.document()->findBlockByNumber(n);
  const QString replacement = toQString(text);
  // Rewriting identical text would mark the document modified and add an undo step.
  if (block.text() == replacement) return;
  QTextCursor cursor(block);
  // The selection stops before the block separator, so the line is replaced without joining it to
  // the next.
  cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
  cursor.insertText(replacement);
}

void QtText::appendLines(const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  QString joined;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) joined += '\n';
    joined += toQString(lines[i]);
  }
  QTextCursor cursor(view_.document());
  cursor.movePosition(QTextCursor::End);
  // A text ending in a line break keeps it: the new lines go before its empty last line.
  if (view_.document()->lastBlock().text().isEmpty())
    cursor.insertText(joined + '\n');
  else
    cursor.insertText('\n' + joined);
}

int QtText::caretLine() const { return view_.textCursor().blockNumber(); }

int QtText::caretColumn() const { return view_.textCursor().positionInBlock(); }

void QtText::setCaret(int line, int column) {
  const int last = lineCount() - 1;
  const QTextBlock block = view_.document()->findBlockByNumber(std::clamp(line, 0, last));
  QTextCursor cursor(block);
  // A block's length includes its separator, so the largest column is length minus one, which is
  // the end of the line. Both arguments may be out of range.
  cursor.setPosition(block.position() + std::clamp(column, 0, block.length() - 1));
  view_.setTextCursor(cursor);
  view_.ensureCursorVisible();
}

bool QtText::isModified() const { return view_.document()->isModified(); }

void QtText::setModified(bool modified) { view_.document()->setModified(modified); }

std::string QtText::text() const { return view_.toPlainText().toStdString(); }

void QtText::setText(std::string_view text) {
  // setPlainText clears the modified flag, so the flag is saved first and put back afterwards.
  const bool modified = isModified();
  std::string plain(text);
  // Line ends are shown as single breaks whatever the file used.
  std::erase(plain, '\r');
  view_.setPlainText(toQString(plain));
  setModified(modified);
  view_.moveCursor(QTextCursor::Start);
}

void QtText::insertAtCaret(std::string_view text) {
  QTextCursor cursor = view_.textCursor();
  cursor.insertText(toQString(text));
  view_.setTextCursor(cursor);
  setModified(true);
}

size_t QtText::characterCount() const {
  // The document counts one paragraph separator after the last block too.
  return static_cast<size_t>(std::max(0, view_.document()->characterCount() - 1));
}

}  // namespace kelta
