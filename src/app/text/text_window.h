#pragma once
// The model of a text window: its text with the control's size limit, the file it shows, the
// lattice flag, tab width, font and modified flag. The Qt window reuses it over its own
// document through EditableText; tests and kelta-cli use the in-memory MemoryText.
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/text_buffer.h"

namespace kelta {

// A font as the text windows describe it (logical units of the screen).
struct TextFont {
  int height = -12;
  int width = 0;
  int escapement = 0;
  int orientation = 0;
  int weight = 400;
  bool italic = false;
  bool underline = false;
  bool strikeOut = false;
  int charSet = 0;
  int outPrecision = 3;
  int clipPrecision = 2;
  int quality = 1;
  int pitchAndFamily = 18;
  std::string face = "Times New Roman";

  bool operator==(const TextFont&) const = default;
};

// What a text window needs of its text beyond TextBuffer: replacing the whole text, the caret
// column, inserting at the caret and the size of the text.
class EditableText : public TextBuffer {
 public:
  // Replaces the whole text; the caret goes to its start. The modified flag is not touched.
  virtual void setText(std::string_view text) = 0;
  virtual int caretColumn() const = 0;
  // Inserts at the caret and leaves the caret after the inserted text; marks the text modified.
  virtual void insertAtCaret(std::string_view text) = 0;
  // Characters of text(), line breaks counted once.
  virtual size_t characterCount() const = 0;
};

// EditableText over a TextDocument, keeping its character count.
class MemoryText : public EditableText {
 public:
  int lineCount() const override { return document_.lineCount(); }
  std::string line(int n) const override { return document_.line(n); }
  void replaceLine(int n, std::string_view text) override;
  void appendLines(const std::vector<std::string>& lines) override;
  int caretLine() const override { return document_.caretLine(); }
  void setCaret(int line, int column) override { document_.setCaret(line, column); }
  bool isModified() const override { return document_.isModified(); }
  void setModified(bool modified) override { document_.setModified(modified); }
  std::string text() const override { return document_.text(); }

  void setText(std::string_view text) override;
  int caretColumn() const override { return document_.caretColumn(); }
  void insertAtCaret(std::string_view text) override;
  size_t characterCount() const override { return characters_; }

 private:
  TextDocument document_;
  size_t characters_ = 0;
};

class TextWindow : public TextBuffer {
 public:
  static constexpr size_t kMaxCharacters = 3'000'000;
  static constexpr int kDefaultTabWidth = 13;
  static constexpr int kTabStops = 24;
  static constexpr int kDialogUnitsPerCharacter = 4;

  explicit TextWindow(bool isLatticeText = false,
                      std::unique_ptr<EditableText> text = std::make_unique<MemoryText>());

  // TextBuffer. Changes that would make the text longer than kMaxCharacters are refused:
  // appendLines appends the lines that still fit, replaceLine keeps the old line.
  int lineCount() const override { return text_->lineCount(); }
  std::string line(int n) const override { return text_->line(n); }
  void replaceLine(int n, std::string_view text) override;
  void appendLines(const std::vector<std::string>& lines) override;
  int caretLine() const override { return text_->caretLine(); }
  void setCaret(int line, int column) override { text_->setCaret(line, column); }
  bool isModified() const override { return text_->isModified(); }
  void setModified(bool modified) override { text_->setModified(modified); }
  std::string text() const override { return text_->text(); }

  // False, leaving the text as it was, when the text is longer than kMaxCharacters.
  bool setText(std::string_view text);
  void clear() { text_->setText({}); }
  bool insertAtCaret(std::string_view text);
  int caretColumn() const { return text_->caretColumn(); }
  size_t characterCount() const { return text_->characterCount(); }

  bool isLatticeText() const { return isLatticeText_; }
  const std::optional<std::string>& fileName() const { return fileName_; }
  void setFileName(std::optional<std::string> name) { fileName_ = std::move(name); }
  // The file name, or "Untitled" for a window that has none.
  std::string displayName() const;
  // The status bar after a click or key in the window: "Line %d of %d", counted from 1.
  std::string lineIndicator() const;

  int tabWidth() const { return tabWidth_; }
  void setTabWidth(int width) { tabWidth_ = width; }
  // Tab stop positions in dialog units: i * tabWidth * 4 for i = 0 .. 23.
  std::array<int, kTabStops> tabStops() const;

  TextFont font;

 private:
  std::unique_ptr<EditableText> text_;
  bool isLatticeText_;
  std::optional<std::string> fileName_;
  int tabWidth_ = kDefaultTabWidth;
};

}  // namespace kelta
