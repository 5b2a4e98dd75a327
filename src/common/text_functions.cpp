/*
 * Matches names against filters, takes numbers and words out of input lines, builds paths, and
 * reads or writes whole files. The functions keep no state between calls. A filter passes from
 * matchNameFilter through matchPattern to segmentMatchesAt, which compares one piece between two
 * stars. resolvePath joins directory and name without adding a separator, so it needs a directory
 * in the form directoryOf returns. File failures come back as an empty optional or as false,
 * without a message.
 */
#include "common/text_functions.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "common/format.h"

namespace kelta {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isSeparator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// The sizes are unsigned, so a start past the end is ruled out before name.size() - at is formed;
// otherwise the difference would wrap round. Only a '%' in the segment is a wildcard, one in the
// name is an ordinary character.
bool segmentMatchesAt(std::string_view name, size_t at, std::string_view segment) {
  if (name.size() < at || name.size() - at < segment.size()) return false;
  for (size_t i = 0; i < segment.size(); ++i)
    if (segment[i] != '%' && segment[i] != name[at + i]) return false;
  return true;
}

}  // namespace

bool matchPattern(std::string_view rawName, std::string_view rawPattern, bool matchCase) {
  if (rawPattern.empty() || rawPattern == "*") return true;  // the usual filter, without copies
  rawName = rawName.substr(0, rawName.find(' '));
  const std::string name = matchCase ? std::string(rawName) : upper(rawName);
  const std::string pattern = matchCase ? std::string(rawPattern) : upper(rawPattern);
  if (pattern.empty()) return true;

  // The text before the first '*' must stand at the very start of the name. Without a '*' it is
  // the whole pattern and the loop below is passed over.
  size_t end = pattern.find('*');
  std::string_view segment = std::string_view(pattern).substr(0, end);
  if (!segmentMatchesAt(name, 0, segment)) return false;
  size_t at = segment.size();
  size_t p = end;
  while (p != std::string::npos) {
    ++p;  // past the '*'
    // A '*' at the end takes whatever is left of the name, so the length test after the loop does
    // not apply.
    if (p == pattern.size()) return true;
    end = pattern.find('*', p);
    segment = std::string_view(pattern).substr(p, end == std::string::npos ? std::string::npos : end - p);
    size_t found = at;
    while (!segmentMatchesAt(name, found, segment)) {
      if (found >= name.size()) return false;
      ++found;
    }
    at = found + segment.size();
    p = end;
  }
  // Without a closing '*' the last segment must end where the name ends. For B*1 and the name B11
  // the search stops at the first 1, at becomes 2, and 2 is not 3, so there is no match.
  return at == name.size();
}

// An empty piece is an empty pattern and matches every name, so an empty filter lets all names
// through, and so does one that ends in ';'.
bool matchNameFilter(std::string_view name, std::string_view filter, bool matchCase) {
  for (;;) {
    const size_t semi = filter.find(';');
    if (matchPattern(name, filter.substr(0, semi), matchCase)) return true;
    if (semi == std::string_view::npos) return false;
    filter.remove_prefix(semi + 1);
  }
}

bool isBlankOrComment(std::string_view line) {
  for (char c : line) {
    if (c == '#') return true;
    if (!isBlank(c) && c != '\r' && c != '\n') return false;
  }
  return true;
}

int parseReals(std::string_view text, std::span<double> values) {
  std::fill(values.begin(), values.end(), 0.0);
  int count = 0;
  size_t i = 0;
  while (static_cast<size_t>(count) < values.size()) {
    while (i < text.size() && isSeparator(text[i])) ++i;
    if (i >= text.size()) break;
    size_t end = i;
    while (end < text.size() && !isSeparator(text[end])) ++end;
    // strtod needs a terminated string, hence the copy. It converts the longest numeric beginning,
    // so 1.5cm counts as 1.5; only a word without a number at its front ends the reading.
    const std::string word(text.substr(i, end - i));
    char* stop = nullptr;
    const double v = std::strtod(word.c_str(), &stop);
    if (stop == word.c_str()) break;
    values[static_cast<size_t>(count++)] = v;
    i = end;
  }
  return count;
}

std::vector<std::string> splitArguments(std::string_view text, int maxWords) {
  std::vector<std::string> words;
  size_t i = 0;
  while (static_cast<int>(words.size()) < maxWords) {
    while (i < text.size() && isBlank(text[i])) ++i;
    if (i >= text.size()) break;
    if (text[i] == '"') {
      const size_t close = text.find('"', i + 1);
      // Without a closing quote the word takes the rest of the text. Two quotes side by side give
      // an empty word, which counts towards maxWords.
      const size_t stop = close == std::string_view::npos ? text.size() : close;
      words.emplace_back(text.substr(i + 1, stop - i - 1));
      i = close == std::string_view::npos ? text.size() : close + 1;
    } else {
      size_t end = i;
      while (end < text.size() && !isBlank(text[end])) ++end;
      words.emplace_back(text.substr(i, end - i));
      i = end;
    }
  }
  return words;
}

std::optional<std::string> resolvePath(std::string_view token, std::string_view directory) {
  size_t i = 0;
  while (i < token.size() && isBlank(token[i])) ++i;
  if (i >= token.size()) return std::nullopt;
  std::string word;
  if (token[i] == '"') {
    const size_t close = token.find('"', i + 1);
    if (close == std::string_view::npos) return std::nullopt;
    word = token.substr(i + 1, close - i - 1);
  } else {
    size_t end = i;
    while (end < token.size() && !isSeparator(token[end])) ++end;
    word = token.substr(i, end - i);
  }
  if (word.empty()) return std::nullopt;
  const bool absolute = (word.size() > 1 && word[1] == ':') || word[0] == '\\' || word[0] == '/';
  if (absolute) return word;
  // Nothing is put between the parts: runs/ and a.opt give runs/a.opt, but runs would give
  // runsa.opt.
  return std::string(directory) + word;
}

bool startsWith(std::string_view prefix, std::string_view text) {
  // substr stops at the end of the text, so a text shorter than the prefix compares unequal.
  return text.substr(0, prefix.size()) == prefix;
}

std::string replaceExtension(std::string_view fileName, std::optional<std::string_view> extension) {
  const size_t base =
      fileName.find_last_of("/\\") == std::string_view::npos ? 0 : fileName.find_last_of("/\\") + 1;
  std::string out(fileName);
  // The first dot after the directory counts: a/b.c.opt with the extension txt becomes a/b.txt.
  const size_t dot = out.find('.', base);
  if (extension) {
    if (dot == std::string::npos) return out + "." + std::string(*extension);
    out.resize(dot + 1);
    return out + std::string(*extension);
  }
  // The cases without an extension: run and run. both give run.~, while run.opt gives run.~pt.
  if (dot == std::string::npos) return out + ".~";
  if (dot + 1 == out.size()) return out + "~";
  out[dot + 1] = '~';
  return out;
}

std::string wrapMessageText(std::string_view text) {
  constexpr size_t kMaxLength = 500;
  constexpr int kLongestWord = 36;
  // The cut comes before blanks are added, so the result can be longer: 500 characters without a
  // blank gain 13 and make 513.
  text = text.substr(0, kMaxLength);
  std::string out;
  out.reserve(text.size() + text.size() / kLongestWord + 1);
  int run = 0;
  for (char c : text) {
    out += c;
    if (isSeparator(c)) {
      run = 0;
    } else if (++run == kLongestWord) {
      out += ' ';
      run = 0;
    }
  }
  return out;
}

std::string directoryOf(std::string_view path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

std::string dateTime24(std::time_t time) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm t{};
  if (!localtime_r(&time, &t)) return {};
  // %3d supplies the blank before the day, so the format has none there. The remainders keep both
  // indexes inside their tables.
  return format("%.3s %.3s%3d %.2d:%.2d:%.2d %d", kDays[t.tm_wday % 7], kMonths[t.tm_mon % 12], t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec, 1900 + t.tm_year);
}

std::optional<std::string> readWholeFile(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return std::nullopt;
  std::string bytes;
  char block[65536];
  size_t got = 0;
  while ((got = std::fread(block, 1, sizeof block, file)) > 0) bytes.append(block, got);
  // fread returns 0 at the end of the file and on an error alike. ferror tells them apart and must
  // be asked before the close.
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return std::nullopt;
  return bytes;
}

bool writeWholeFile(const std::string& path, std::string_view bytes) {
  // Opening with wb empties an existing file at once, so its old content is gone even when the
  // write then fails.
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose stands first so that the file is closed even after a short write.
  return std::fclose(file) == 0 && written;
}

}  // namespace kelta
