#pragma once
// What the lattice analysis and the commands need of a text control. The Qt text window
// implements it over its document; TextDocument is the in-memory one.
#include <string>
#include <string_view>
#include <vector>

namespace kelta {

class TextBuffer {
 public:
  virtual ~TextBuffer() = default;

  virtual int lineCount() const = 0;
  // Line n (0-based) without its line end; empty for a line out of range.
  virtual std::string line(int n) const = 0;
  virtual void replaceLine(int n, std::string_view text) = 0;
  // Appends lines at the end of the text.
  virtual void appendLines(const std::vector<std::string>& lines) = 0;
  virtual int caretLine() const = 0;
  virtual void setCaret(int line, int column) = 0;
  virtual bool isModified() const = 0;
  virtual void setModified(bool modified) = 0;
  // The whole text, lines joined by '\n'.
  virtual std::string text() const = 0;
};

// Splits a text into lines at '\n'; a '\r' before the '\n' (or at the very end) is dropped, so
// files written with CR LF read like LF ones. A text ending in '\n' has an empty last line.
std::vector<std::string> splitLines(std::string_view text);

class TextDocument : public TextBuffer {
 public:
  TextDocument() : lines_(1) {}
  explicit TextDocument(std::string_view text) { setText(text); }

  void setText(std::string_view text);

  int lineCount() const override { return static_cast<int>(lines_.size()); }
  std::string line(int n) const override;
  void replaceLine(int n, std::string_view text) override;
  void appendLines(const std::vector<std::string>& lines) override;
  int caretLine() const override { return caretLine_; }
  int caretColumn() const { return caretColumn_; }
  void setCaret(int line, int column) override;
  bool isModified() const override { return modified_; }
  void setModified(bool modified) override { modified_ = modified; }
  std::string text() const override;

 private:
  std::vector<std::string> lines_;
  int caretLine_ = 0;
  int caretColumn_ = 0;
  bool modified_ = false;
};

}  // namespace kelta
