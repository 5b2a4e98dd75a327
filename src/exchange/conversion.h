#pragma once
// What every import and export gives back: the text to write, the lines for the progress
// window, the message boxes to show, and the counts of the closing summary line.
#include <string>
#include <string_view>
#include <vector>

namespace kelta {

struct ConversionMessage {
  std::string text;
  std::string caption;
};

struct ConversionSummary {
  int read = 0;
  int written = 0;
  std::vector<std::string> skipped;  // one entry per element left out, with the reason
  std::vector<std::string> renamed;  // one entry per element written under another name than its rule gives
};

struct ConversionResult {
  bool ok = false;
  std::string output;                       // the file's text, as far as it was written
  std::vector<std::string> windowLines;     // progress and error lines, without line ends
  std::vector<ConversionMessage> messages;  // message boxes, in order
  ConversionSummary summary;
};

// "Elements read: %d, written: %d; skipped: ..." with at most a few of the skipped names, and
// "; renamed: ..." when names were changed.
std::string summaryLine(const ConversionSummary& summary);

// The last line of a conversion that failed: "Nothing was written to %s".
std::string nothingWrittenLine(const std::string& outputPath);

// "renamed: N (first, second, ...)".
std::string renamedLine(const std::vector<std::string>& renamed);

// A name written without its first letter ("Hide the first letter of element names").
struct HiddenName {
  std::string full;    // the name as the lattice has it; no two alike
  std::string hidden;  // the name the hiding rule gives, possibly the full one
};
// The names to write, in the order given: a hidden name that equals another element's written
// name is given up for the full one (names left whole keep theirs first), until no two are alike.
// Each name given up adds an entry "full kept whole: hidden is taken" to `notes`.
std::vector<std::string> distinctHiddenNames(const std::vector<HiddenName>& names,
                                             std::vector<std::string>& notes);

// The lines of a file's text, "\r\n" read as "\n"; no empty line after the last line end.
std::vector<std::string> fileLines(std::string_view text);

}  // namespace kelta
