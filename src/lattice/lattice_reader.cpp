/*
 * Turns lattice text into content lines and expands variable references in a line. The reader
 * keeps an open include file between calls, so one directive yields its lines over many reads
 * before the main text resumes. Substitution is separate and works on one line at a time.
 */
#include "lattice/lattice_reader.h"

#include <cctype>
#include <filesystem>

#include "common/format.h"
#include "common/text_functions.h"
#include "lattice/calculator.h"

namespace kelta {

namespace {

constexpr std::string_view kIncludeDirective = "#include";

bool getLine(std::ifstream& in, std::string& line) {
  if (!std::getline(in, line)) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

bool isNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':'; }

}  // namespace

// Also needed before reading from a new place: while an include is open, read ignores its line
// argument.
void LatticeReader::closeInclude() {
  if (include_.is_open()) include_.close();
  include_.clear();
  includePath_.clear();
  includeLine_ = 0;
}

LatticeReader::Status LatticeReader::read(int n, ContentLine& out) {
  std::string line;
  for (;;) {
    if (include_.is_open()) {
      if (getLine(include_, line)) {
        ++includeLine_;
        if (isBlankOrComment(line)) continue;
        out.text = std::move(line);
        out.next = resumeAt_;
        out.fromInclude = true;
        out.includeLine = includeLine_;
        out.includeFile = includePath_;
        return Status::Line;
      }
      closeInclude();
      // Continue after the directive, whatever line the caller passed in.
      n = resumeAt_;
    }
    if (n < 0 || n >= text_.lineCount()) return Status::EndOfText;
    line = text_.line(n);
    ++n;
    // Tested only on main-text lines, so a directive inside an include file is not followed.
    if (startsWith(kIncludeDirective, line)) {
      const auto path = resolvePath(std::string_view(line).substr(kIncludeDirective.size()), directory_);
      if (!path) return Status::Failed;
      // Only regular files: a directory, a device or a pipe would fail or never end.
      std::error_code ec;
      if (std::filesystem::is_regular_file(*path, ec)) include_.open(*path, std::ios::binary);
      if (!include_.is_open()) {
        include_.clear();
        ui_.message(format("Cannot open file <%s> in #include derective", path->c_str()), "Conversion Error");
        return Status::Failed;
      }
      includePath_ = *path;
      includeLine_ = 0;
      // Saved before looping back, because the include branch reads it on every line.
      resumeAt_ = n;
      continue;
    }
    if (isBlankOrComment(line)) continue;
    out.text = std::move(line);
    out.next = n;
    out.fromInclude = false;
    out.includeLine = 0;
    out.includeFile.clear();
    return Status::Line;
  }
}

std::optional<ContentLine> LatticeReader::nextLine(int n) {
  ContentLine line;
  switch (read(n, line)) {
    case Status::Line: return line;
    case Status::EndOfText: ui_.message("Premature end of file", "Conversion Error"); return std::nullopt;
    case Status::Failed: return std::nullopt;
  }
  return std::nullopt;
}

// On failure, out keeps the text expanded so far and missing holds the name with its "$".
// Replacement text is not scanned again for references.
bool substituteVariables(std::string_view line, const SCalculator& calculator, std::string& out,
                         std::string& missing) {
  out.clear();
  size_t i = 0;
  while (i < line.size()) {
    const size_t dollar = line.find('$', i);
    if (dollar == std::string_view::npos) {
      out.append(line.substr(i));
      break;
    }
    out.append(line.substr(i, dollar - i));
    size_t end = dollar + 1;
    while (end < line.size() && isNameChar(line[end])) ++end;
    const std::string_view name = line.substr(dollar, end - dollar);
    std::string_view suffix;
    if (end < line.size() && line[end] == '&') {
      size_t s = end + 1;
      while (s < line.size() && isNameChar(line[s])) ++s;
      // The suffix keeps its "&": "$a&_x" with the replacement "Q1 Q2" becomes "Q1&_x Q2&_x".
      suffix = line.substr(end, s - end);
      end = s;
    }
    double value = 0;
    std::string replacement;
    // A positive result means the name was not found.
    if (calculator.lookupVariable(name, "%-15.10le", value, replacement) > 0) {
      missing.assign(name);
      return false;
    }
    if (suffix.empty()) {
      out += replacement;
    } else {
      // The suffix follows every word (run of non-blanks) of the replacement.
      size_t k = 0;
      while (k < replacement.size()) {
        size_t w = k;
        while (w < replacement.size() && (replacement[w] == ' ' || replacement[w] == '\t')) ++w;
        out.append(replacement, k, w - k);
        // Trailing blanks are already copied; stopping here keeps the suffix from being added
        // without a word.
        if (w >= replacement.size()) break;
        size_t e = w;
        while (e < replacement.size() && replacement[e] != ' ' && replacement[e] != '\t') ++e;
        out.append(replacement, w, e - w);
        out.append(suffix);
        k = e;
      }
    }
    i = end;
  }
  return true;
}

}  // namespace kelta
