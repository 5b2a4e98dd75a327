#include "app/text/text_output.h"

#include "app/session/session.h"
#include "common/format.h"

namespace kelta {

namespace {

// Up to the first character below a blank other than a tab (bytes of UTF-8 text count as
// characters, not as control codes).
std::string_view printablePart(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < ' ' && c != '\t') return text.substr(0, i);
  }
  return text;
}

}  // namespace

void TextTable::beginTable(TextWindow& window) {
  window_ = &window;
  buffer_ = window.text();
  buffer_.reserve(buffer_.size() + kInitialRoom);
}

void TextTable::appendLine(std::string_view prefix, std::string_view text) {
  if (!window_) return;
  buffer_.append(printablePart(prefix));
  buffer_.append(printablePart(text));
  buffer_ += '\n';
}

bool TextTable::endTable() {
  if (!window_) return false;
  bool complete = true;
  if (!window_->setText(buffer_)) {
    const std::string note = format("... the table was cut here: a text window holds at most %d characters\n",
                                    static_cast<int>(TextWindow::kMaxCharacters));
    const size_t lastBreak = buffer_.rfind('\n', TextWindow::kMaxCharacters - note.size());
    buffer_.resize(lastBreak == std::string::npos ? 0 : lastBreak + 1);
    buffer_ += note;
    window_->setText(buffer_);
    complete = false;
  }
  window_->setModified(false);
  window_ = nullptr;
  buffer_.clear();
  buffer_.shrink_to_fit();
  return complete;
}

// Reuses the registered window (emptied when clearText is set, else continued at its end,
// after a line break) or creates a new one titled with the next window number.
TextWindow& Session::outputWindow(WindowId& slot, const char* titleWord) {
  if (TextWindow* window = host_.textWindow(slot)) {
    if (control.clearText) {
      window->clear();
    } else {
      const int last = window->lineCount() - 1;
      window->setCaret(last, static_cast<int>(window->line(last).size()));
    }
    window->insertAtCaret("\n");
    // Output into a window behind others would go unseen.
    host_.show(slot);
    return *window;
  }
  slot = createTextWindow(format("%s %d", titleWord, nextWindowNumber()), false);
  host_.show(slot);
  return *host_.textWindow(slot);
}

TextWindow& Session::textOutputWindow() { return outputWindow(textOutput, "Text"); }

TextWindow& Session::textOutputWindow4D() { return outputWindow(textOutput4D, "4D Text"); }

TextWindow& Session::trackingResultsWindow() {
  if (TextWindow* window = host_.textWindow(trackingResults)) {
    host_.show(trackingResults);
    return *window;
  }
  trackingResults = createTextWindow(format("Tracking results %d", nextWindowNumber()), false);
  host_.show(trackingResults);
  return *host_.textWindow(trackingResults);
}

}  // namespace kelta
