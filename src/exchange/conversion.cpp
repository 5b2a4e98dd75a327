#include "exchange/conversion.h"

#include "common/format.h"
#include "common/text_buffer.h"

namespace kelta {

namespace {
constexpr size_t kListedSkips = 8;  // a summary names at most this many of what it skipped
}

std::string summaryLine(const ConversionSummary& s) {
  std::string line = format("Elements read: %d, written: %d; skipped: ", s.read, s.written);
  if (s.skipped.empty()) return line + "none";
  line += format("%zu (", s.skipped.size());
  for (size_t i = 0; i < s.skipped.size() && i < kListedSkips; ++i) {
    if (i) line += ", ";
    line += s.skipped[i];
  }
  if (s.skipped.size() > kListedSkips) line += ", ...";
  return line + ")";
}

std::vector<std::string> fileLines(std::string_view text) {
  if (text.empty()) return {};
  std::vector<std::string> lines = splitLines(text);
  if (lines.size() > 1 && lines.back().empty()) lines.pop_back();
  return lines;
}

}  // namespace kelta
