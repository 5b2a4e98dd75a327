#pragma once
// A text window on QPlainTextEdit: the editor widget and the app layer's EditableText over
// its document, so the analysis and the commands edit what the user sees.
#include <QPlainTextEdit>
#include <functional>
#include <utility>

#include "app/text/text_window.h"

namespace kelta {

class TextView : public QPlainTextEdit {
  Q_OBJECT
 public:
  explicit TextView(QWidget* parent = nullptr);
  // Takes the window's font and tab stops.
  void applyFormat(const TextWindow& window);
  // Asked for every key the editor would keep for itself: true hands it to the frame's
  // accelerators, which come first as in the rest of the program.
  std::function<bool(const QKeySequence&)> isAccelerator;
  // Ctrl+wheel steps the value under the pointer (the lattice window): line and column of the
  // text, +1 up or -1 down. None: Ctrl+wheel zooms as usual.
  std::function<bool(int line, int column, int sign)> stepValue;

 signals:
  // After a click, and after a key that moved the caret or changed the number of lines: a key
  // that only ran a command leaves the status bar to what the command wrote there ("Saved
  // ring.opt", why a command is disabled).
  void caretMoved();

 protected:
  bool event(QEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  int wheelAngle_ = 0;                     // eighths of a degree not yet turned into steps
  std::pair<int, int> lastPlace_{-1, -1};  // caret line and line count last told
};

class QtText : public EditableText {
 public:
  explicit QtText(TextView& view) : view_(view) {}

  int lineCount() const override;
  std::string line(int n) const override;
  void replaceLine(int n, std::string_view text) override;
  void appendLines(const std::vector<std::string>& lines) override;
  int caretLine() const override;
  void setCaret(int line, int column) override;
  bool isModified() const override;
  void setModified(bool modified) override;
  std::string text() const override;
  void setText(std::string_view text) override;
  int caretColumn() const override;
  void insertAtCaret(std::string_view text) override;
  size_t characterCount() const override;

 private:
  TextView& view_;
};

}  // namespace kelta
