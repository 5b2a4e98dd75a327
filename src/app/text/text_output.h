#pragma once
// Building a table in a text window line by line: beginTable takes the window's text,
// appendLine adds lines after it, endTable hands the whole text back to the window at once.
// The windows themselves come from Session::textOutputWindow and its relatives.
#include <string>
#include <string_view>

#include "app/text/text_window.h"

namespace kelta {

class TextTable {
 public:
  static constexpr size_t kInitialRoom = 1024;

  void beginTable(TextWindow& window);
  // Appends the prefix and then the text, each up to its first control character other than a
  // tab, and a line end.
  void appendLine(std::string_view prefix, std::string_view text);
  void appendLine(std::string_view text) { appendLine({}, text); }
  // Shows the text in the window, marked not modified. A text longer than a window holds is
  // cut after its last whole line that fits, and a last line says so. False when cut.
  bool endTable();

  bool active() const { return window_ != nullptr; }

 private:
  TextWindow* window_ = nullptr;
  std::string buffer_;
};

}  // namespace kelta
