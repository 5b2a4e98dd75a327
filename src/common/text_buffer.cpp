#include "common/text_buffer.h"

#include <algorithm>

namespace kelta {

std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find('\n', start);
    std::string_view piece = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
    if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    lines.emplace_back(piece);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

void TextDocument::setText(std::string_view text) {
  lines_ = splitLines(text);
  caretLine_ = 0;
  caretColumn_ = 0;
}

std::string TextDocument::line(int n) const {
  if (n < 0 || n >= lineCount()) return {};
  return lines_[static_cast<size_t>(n)];
}

void TextDocument::replaceLine(int n, std::string_view text) {
  if (n < 0 || n >= lineCount()) return;
  std::string& target = lines_[static_cast<size_t>(n)];
  if (target == text) return;
  target.assign(text);
  modified_ = true;
}

void TextDocument::appendLines(const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  // A text that ends with a line break keeps it: the new lines go before the empty last line.
  auto at = lines_.back().empty() ? lines_.end() - 1 : lines_.end();
  lines_.insert(at, lines.begin(), lines.end());
  modified_ = true;
}

void TextDocument::setCaret(int line, int column) {
  // Like a text control: the caret stays inside the text, at most just after its line's end.
  caretLine_ = std::clamp(line, 0, lineCount() - 1);
  const int length = static_cast<int>(lines_[static_cast<size_t>(caretLine_)].size());
  caretColumn_ = std::clamp(column, 0, length);
}

std::string TextDocument::text() const {
  std::string out;
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (i) out += '\n';
    out += lines_[i];
  }
  return out;
}

}  // namespace kelta
