#pragma once
// Commands that work on the lines of a text window.
#include <string>

#include "common/text_buffer.h"
#include "common/ui.h"

namespace kelta {

inline constexpr const char* kCalculatorResultFormat = "%12.9lg";

// Run calculator: evaluates the text's content lines with a calculator of its own, from the
// first line to the end of the text or to a line beginning with "stop" or "STOP". Each line
// becomes its expression followed by ";  =>" and the value (";" alone for a text assignment),
// with its "#" comment kept after two blanks; lines of "#include" files are read but not
// rewritten. A calculator error is shown with the caption "Calculator Error" and ends the run
// with the caret on the line.
void runCalculatorOnText(TextBuffer& text, Ui& ui, const std::string& directory);

}  // namespace kelta
