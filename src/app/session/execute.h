#pragma once
// File|Execute: every line of a text window runs as a program with its words as arguments,
// one after the other. No shell is involved, so words such as ";" or "$(...)" reach the
// program as they are written.
#include <string>
#include <vector>

#include "common/text_buffer.h"
#include "common/ui.h"

namespace kelta {

inline constexpr int kMaxCommandWords = 10;

// Runs the program (looked up in PATH when the first word holds no '/') with the other words
// as its arguments and waits for it. True when it ran and returned status 0.
bool runProgram(const std::vector<std::string>& words);

// Lines beginning with '#' are skipped; the run ends at the first line without a word, or at
// the first program that cannot be run or fails, after the message "Cannot perform the
// command" with the line. True when every program ran successfully.
bool executeLines(const TextBuffer& text, Ui& ui);

}  // namespace kelta
