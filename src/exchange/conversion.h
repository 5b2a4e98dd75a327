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
};

struct ConversionResult {
  bool ok = false;
  std::string output;                       // the file's text, as far as it was written
  std::vector<std::string> windowLines;     // progress and error lines, without line ends
  std::vector<ConversionMessage> messages;  // message boxes, in order
  ConversionSummary summary;
};

// "Elements read: %d, written: %d; skipped: ..." with at most a few of the skipped names.
std::string summaryLine(const ConversionSummary& summary);

// The lines of a file's text, "\r\n" read as "\n"; no empty line after the last line end.
std::vector<std::string> fileLines(std::string_view text);

}  // namespace kelta
