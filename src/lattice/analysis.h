#pragma once
// Turns the lattice text into the Lattice model and, when asked, writes normalised lines back.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/settings.h"
#include "common/text_buffer.h"
#include "common/ui.h"
#include "lattice/calculator.h"
#include "lattice/element.h"

namespace kelta {

struct AnalysisContext;

// Rebuilds the lattice at the excited orbit; runs after the element and beam-line passes when
// the control parameters ask for the excited orbit. Returns false after showing its message.
using ExcitedOrbitStep = std::function<bool(AnalysisContext&)>;

struct AnalysisContext {
  TextBuffer* text = nullptr;  // the lattice window's text; none: no lattice window
  Ui& ui;
  SCalculator& calculator;
  Lattice& lattice;
  ControlParameters& control;
  std::string latticeDirectory;  // ends with its separator, or empty for the current directory
  ExcitedOrbitStep excitedOrbitStep;
};

// Where and why the analysis of the lattice text stopped. Each front end shows it its own way:
// the lattice window as a message box and the caret on the line, kelta-cli on standard error,
// Python as an exception.
struct AnalysisError {
  std::string message;  // empty: the failure was reported already (by the include reader or the
                        // excited-orbit step, through the Ui) or is silent (no lattice window)
  std::string caption;
  int line = 0;    // 1-based line of the lattice text at fault; 0: none (a line of an include
                   // file, which its message names, or no single line)
  int column = 0;  // 1-based column where the fault starts on that line (1: the whole line)
};

// The analysis without a word to the user about its own failure: the lattice rebuilt and marked
// analysed, or the error. Messages of the include reader and of the excited-orbit step still go
// through the Ui (the step may ask questions).
std::optional<AnalysisError> analyseLatticeText(AnalysisContext& context, bool rewriteRequested);

// The lattice window's way: the message box, then the caret at the start of the line at fault.
void showAnalysisError(const AnalysisError& error, Ui& ui, TextBuffer* text);

// 0 on success (the lattice rebuilt and marked analysed), 1 on failure (a message was shown,
// except when there is no lattice window or an include directive names no file).
int analyseLattice(AnalysisContext& context, bool rewriteRequested);

// Evaluates the math header and annotates its lines with their values (Ctrl+F2).
void analyseHeader(AnalysisContext& context);

// Re-analyses and rewrites the line that holds the caret (F5).
void analyseLine(AnalysisContext& context);

// Every rewrite of a math-header line (the analysis, Analyze Header and Line, stepping a value,
// setting it from a script) writes it in one form: the expression, its annotation (";" or
// ";  =>" and the result; empty for none) and the line's "#" comment after two blanks. A comment
// without an annotation gets a ";" before it, since the analysis reads the expression up to the
// first ";" and would stop at the "#".
std::string rewrittenMathLine(std::string_view expression, std::string_view annotation,
                              std::string_view comment);
// The "#" comment of a math-header line: the text from the first "#" at or after `from` (where
// the expression ends) to the end; empty when there is none.
std::string_view mathLineComment(std::string_view line, size_t from);
// The assignment "$name=..." with everything after its "=" (at `equal`) replaced by the value
// text, keeping the line's "#" comment.
std::string mathLineWithValue(std::string_view line, size_t equal, std::string_view value);

// F2: asks for confirmation, then analyses with rewriting forced on. Returns the analysis
// result, or 1 when the user declined.
int analyseLatticeCommand(AnalysisContext& context);

}  // namespace kelta
