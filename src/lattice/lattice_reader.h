#pragma once
// Reads the lattice text line by line as the analysis sees it: blank and comment lines are
// skipped and "#include" files are read in place of their directive.
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "common/text_buffer.h"
#include "common/ui.h"

namespace kelta {

class SCalculator;

struct ContentLine {
  std::string text;
  int next = 0;              // the lattice-text line after the one read (or after the directive)
  bool fromInclude = false;  // lines of include files are reported by file and never rewritten
  int includeLine = 0;       // 1-based line number inside the include file
  std::string includeFile;   // full path of the include file

  int index() const { return next - 1; }  // the lattice-text line (the directive for includes)
};

class LatticeReader {
 public:
  enum class Status { Line, EndOfText, Failed };

  LatticeReader(const TextBuffer& text, Ui& ui, std::string directory)
      : text_(text), ui_(ui), directory_(std::move(directory)) {}

  // The next content line from line n. EndOfText is returned without a message; Failed after
  // the reader's message was shown (or silently for a directive that names no file).
  Status read(int n, ContentLine& line);
  // As read, but the end of the text fails with "Premature end of file".
  std::optional<ContentLine> nextLine(int n);

  void closeInclude();
  const std::string& directory() const { return directory_; }

 private:
  const TextBuffer& text_;
  Ui& ui_;
  std::string directory_;
  std::ifstream include_;
  std::string includePath_;
  int includeLine_ = 0;
  int resumeAt_ = 0;  // the lattice-text line after the directive
};

// Replaces every "$name" (letters, digits, '_' and ':') by the variable's text or its value
// printed with "%-15.10le"; a "&suffix" after the reference is appended to every word of the
// replacement. Returns false with the reference that names no variable.
bool substituteVariables(std::string_view line, const SCalculator& calculator, std::string& out,
                         std::string& missing);

}  // namespace kelta
