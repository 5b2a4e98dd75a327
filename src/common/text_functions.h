#pragma once
// Small text functions shared by the analysis, the reports, the file readers and the windows.
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelta {

// True when any of the ';'-separated patterns of the filter matches the name.
bool matchNameFilter(std::string_view name, std::string_view filter, bool matchCase);

// '*' runs over any text (first occurrence of the following segment, no backtracking), '%'
// stands for one character; the name counts up to its first blank.
bool matchPattern(std::string_view name, std::string_view pattern, bool matchCase);

// True when the line holds only blanks and tabs up to its end or up to a '#'.
bool isBlankOrComment(std::string_view line);

// Sets every value to 0, then reads up to values.size() numbers separated by blanks or tabs.
// Returns how many were read; reading stops at a word that is not a number.
int parseReals(std::string_view text, std::span<double> values);

// Words separated by blanks or tabs; a word that begins with '"' runs to the next '"' and may
// hold blanks (the quotes are dropped). At most maxWords words.
std::vector<std::string> splitArguments(std::string_view text, int maxWords);

// The first word of the token as a path: absolute names (second character ':', or first '\' or
// '/') unchanged, others appended to the directory. None when there is no word or a quoted
// word lacks its closing quote.
std::optional<std::string> resolvePath(std::string_view token, std::string_view directory);

// True when every character of the prefix equals the character at the same place of the text.
bool startsWith(std::string_view prefix, std::string_view text);

// Replaces what follows the first '.' of the file name with the extension (given without its
// dot). Without an extension the first character after that '.' becomes '~', the backup name.
// Only the last component of a path is changed, so dots in directory names are left alone.
std::string replaceExtension(std::string_view fileName,
                             std::optional<std::string_view> extension = std::nullopt);

// At most 500 characters of the text, with a blank after every run of 36 characters without one,
// so that a message box can break long words.
std::string wrapMessageText(std::string_view text);

// The directory part of a path, up to and including its last '/' or '\'; empty when none.
std::string directoryOf(std::string_view path);

// The local date and time in the 24-character English form of C's asctime, whatever the locale
// ("Wed Jun 30 21:49:08 1993"); empty when the time cannot be converted.
std::string dateTime24(std::time_t time);

// Writes the bytes as the whole file in one block; false when it could not be created or
// written, a full disk included (it shows itself only when the rest is flushed at the close).
bool writeWholeFile(const std::string& path, std::string_view bytes);
// The whole file as it is stored; none when it cannot be opened or read.
std::optional<std::string> readWholeFile(const std::string& path);

}  // namespace kelta
