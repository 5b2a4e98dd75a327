#include "exchange/conversion.h"

#include <unordered_map>

#include "common/format.h"
#include "common/text_buffer.h"

namespace kelta {

namespace {
constexpr size_t kListedSkips = 8;  // a summary names at most this many of what it skipped

// "N (first, second, ...)" with at most a few of the entries.
std::string listed(const std::vector<std::string>& entries) {
  std::string text = format("%zu (", entries.size());
  for (size_t i = 0; i < entries.size() && i < kListedSkips; ++i) {
    if (i) text += ", ";
    text += entries[i];
  }
  if (entries.size() > kListedSkips) text += ", ...";
  return text + ")";
}

}  // namespace

std::string summaryLine(const ConversionSummary& s) {
  std::string line = format("Elements read: %d, written: %d; skipped: ", s.read, s.written);
  line += s.skipped.empty() ? std::string("none") : listed(s.skipped);
  if (!s.renamed.empty()) line += "; " + renamedLine(s.renamed);
  return line;
}

std::string nothingWrittenLine(const std::string& outputPath) {
  return format("Nothing was written to %s", outputPath.c_str());
}

std::string renamedLine(const std::vector<std::string>& renamed) { return "renamed: " + listed(renamed); }

std::vector<std::string> distinctHiddenNames(const std::vector<HiddenName>& names,
                                             std::vector<std::string>& notes) {
  std::vector<std::string> written;
  written.reserve(names.size());
  for (const HiddenName& n : names) written.push_back(n.hidden);
  // Every round gives up at least one hidden name, so this ends with all names distinct at worst.
  for (bool changed = true; changed;) {
    changed = false;
    std::unordered_map<std::string, size_t> owner;  // written name -> the element that keeps it
    owner.reserve(written.size());
    for (size_t k = 0; k < written.size(); ++k) {
      const auto [it, isNew] = owner.emplace(written[k], k);
      if (isNew) continue;
      size_t& first = it->second;
      // A name written whole wins over a hidden one.
      size_t loser = k;
      if (written[first] != names[first].full && written[k] == names[k].full) std::swap(first, loser);
      if (written[loser] == names[loser].full) continue;
      notes.push_back(names[loser].full + " kept whole: " + written[loser] + " is taken");
      written[loser] = names[loser].full;
      changed = true;
    }
  }
  return written;
}

std::vector<std::string> fileLines(std::string_view text) {
  if (text.empty()) return {};
  std::vector<std::string> lines = splitLines(text);
  if (lines.size() > 1 && lines.back().empty()) lines.pop_back();
  return lines;
}

}  // namespace kelta
