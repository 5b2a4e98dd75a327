#pragma once
// Reading a file into a text window and writing a window's text to a file. A lattice window
// expands "#INCLUDE" directives on reading (the included lines indented by two blanks and
// closed by "#END_INCLUDE") and folds them back on writing, so the included file stays the
// place of its text.
#include <iosfwd>
#include <optional>
#include <string>

#include "app/text/text_window.h"
#include "common/ui.h"

namespace kelta {

inline constexpr const char* kIncludeKeyword = "#INCLUDE";
inline constexpr const char* kEndIncludeKeyword = "#END_INCLUDE";

enum class ReadResult {
  Read,        // the whole file is shown; the window takes its name
  Stopped,     // an "#INCLUDE" could not be expanded: the text up to it is shown, without a
               // file name, so that a Save cannot cut the file short
  Unreadable,  // the window is empty and without a file name
};

// Reads the file into the window and marks it not modified. Messages go through the Ui; the
// caption of "Unable to read file %s from disk." is the application name. "#INCLUDE" files are
// looked for in includeDirectory, by default the file's own folder.
ReadResult readTextFile(TextWindow& window, const std::string& path, Ui& ui,
                        const std::string& applicationName,
                        const std::optional<std::string>& includeDirectory = std::nullopt);

// Reads a text from a stream (a pipe: standard input) as readTextFile reads a file, "#INCLUDE"
// files looked for in directory. The window takes no file name, so that Save asks for one; name
// is how messages call the input.
ReadResult readTextStream(TextWindow& window, std::istream& in, const std::string& name,
                          const std::string& directory, Ui& ui, const std::string& applicationName);

// Writes the text to path, each line followed by a line end (an empty last line adds
// nothing). The text goes to a temporary file beside the target that replaces it only when it
// was written completely; a failed write leaves the old file as it was. With foldIncludes the
// lines after an "#INCLUDE" line up to the next "#END_INCLUDE" line are not written; without
// that line the text before the directive is written and the message "No #END_INCLUDE ..."
// shown. False after any failure (its "File write" message already shown).
bool writeTextFile(const TextBuffer& text, bool foldIncludes, const std::string& path, Ui& ui);

// The bytes writeTextFile writes; complete is false when an "#INCLUDE" lacks its
// "#END_INCLUDE" (the text then ends before the directive).
std::string savedText(const TextBuffer& text, bool foldIncludes, bool& complete);

// Copies an existing file to its backup name ("lattice.opt" to "lattice.~pt"). True when
// there was nothing to copy or the copy was made.
bool writeBackupCopy(const std::string& path);

}  // namespace kelta
