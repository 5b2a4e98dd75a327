/*
 * Handles the parts of the command line that subcommands share: reading a lattice from a file or
 * standard input, sending written files to standard output, and suggesting a name for a mistyped
 * word. Options are bound to variables of the caller, which must live until the command line has
 * been parsed. Output to "-" takes three steps: OutputFile hands out a temporary path, the writer
 * fills that file, and finish() copies it out before the destructor deletes it.
 */
#include "cli/shell.h"

#include <stdlib.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <fstream>
#include <iostream>
#include <ostream>

#include "app/session/session.h"
#include "common/text_functions.h"

namespace kelta::cli {

namespace fs = std::filesystem;

namespace {

constexpr const char* kReadCaption = "File read";

// Edit distance with a swap of two neighbours counted as one edit: "clsoe" is one from "close".
size_t editDistance(const std::string& a, const std::string& b) {
  // d[i][j] is the number of edits between the first i letters of a and the first j letters of b.
  // The extra row and column stand for the empty prefix, which takes i deletions or j insertions.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // For "clsoe" and "close" this applies at i = j = 4: the pairs "so" and "os" are crossed, so
      // d[4][4] becomes d[2][2] + 1 = 1. The test for i and j above 1 keeps the indexes from going
      // below zero.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

// The long option names of a command that its help shows.
std::vector<std::string> visibleOptionNames(const CLI::App& command) {
  std::vector<std::string> names;
  for (const CLI::Option* option : command.get_options()) {
    // CLI11 hides an option whose group is empty. Skipping these keeps the old spellings, which
    // are added with group(""), out of the suggestions.
    if (option->get_group().empty()) continue;
    for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
  }
  return names;
}

}  // namespace

void addLatticeArgument(CLI::App& command, std::string& lattice, std::optional<std::string>& directory,
                        const std::string& description) {
  command.add_option("lattice", lattice, description + "; - reads standard input")->required();
  command.add_option("--directory", directory,
                     "Folder of #INCLUDE and field files (default: the lattice file's folder; for standard "
                     "input the current folder)");
}

std::string latticeDirectory(const std::string& lattice, const std::optional<std::string>& directory) {
  // A folder as directoryOf gives it: with its separator, so that a name can follow.
  auto folder = [](std::string path) {
    // An empty path stays empty, because a "/" alone would mean the root folder. "fields" becomes
    // "fields/", and "fields/" is left as it is.
    if (!path.empty() && path.back() != '/') path += '/';
    return path;
  };
  if (directory) return folder(*directory);
  if (isStandardStream(lattice)) return folder(fs::current_path().string());
  return directoryOf(lattice);
}

ReadResult readLattice(TextWindow& window, const std::string& lattice,
                       const std::optional<std::string>& directory, Ui& ui) {
  if (!isStandardStream(lattice)) return readTextFile(window, lattice, ui, kApplicationName, directory);
  const ReadResult result = readTextStream(window, std::cin, "(standard input)",
                                           latticeDirectory(lattice, directory), ui, kApplicationName);
  // Input that is empty or a single blank line counts as unreadable, so that the caller does not
  // go on with an empty lattice.
  if (result == ReadResult::Read && window.lineCount() <= 1 && window.line(0).empty()) {
    ui.message("Nothing was read from standard input", kReadCaption);
    return ReadResult::Unreadable;
  }
  return result;
}

bool printSavedText(const TextBuffer& text, bool foldIncludes, Ui& ui, std::ostream& out) {
  bool complete = true;
  // The whole text is built before anything is printed, so an incomplete one leaves the output
  // untouched.
  const std::string saved = savedText(text, foldIncludes, complete);
  if (!complete) {
    ui.message(
        "No #END_INCLUDE after #INCLUDE. File could be corrupted at Save. Add #END_INCLUDE and repeat Save "
        "again",
        "File write");
    return false;
  }
  out << saved;
  return true;
}

void addOutputOption(CLI::App& command, std::optional<std::string>& output, const std::string& description,
                     const std::vector<std::string>& oldSpellings) {
  command.add_option("-o,--output", output, description + "; - writes standard output");
  // The old spellings write to the same variable as --output, so the rest of the program sees no
  // difference.
  for (const std::string& old : oldSpellings) command.add_option(old, output)->group("");
}

void addOmitFirstLetterFlag(CLI::App& command, bool& flag, const std::string& description) {
  command.add_flag("--omit-first-letter", flag, description);
  command.add_flag("--hide-first-letter", flag)->group("");
}

// With no name or an ordinary one, path_ is just a copy and the two temporary strings stay empty.
// The other methods use that emptiness to tell that there is nothing to copy, rename or delete.
OutputFile::OutputFile(const std::optional<std::string>& name, const std::string& standIn) : path_(name) {
  if (!name || !isStandardStream(*name)) return;
  // A folder of its own, so that the file can carry the name a writer derives other names from.
  std::string pattern = (fs::temp_directory_path() / "kelta-cli-XXXXXX").string();
  // mkdtemp replaces the six X in place, so pattern must be writable and holds the real folder
  // name afterwards.
  if (!::mkdtemp(pattern.data())) {
    // Nowhere to put the bytes: the writer's own message tells of the failure.
    path_ = (fs::temp_directory_path() / "kelta-cli-unwritable" / standIn).string();
    return;
  }
  folder_ = pattern;
  temporary_ = (fs::path(pattern) / standIn).string();
  path_ = temporary_;
}

OutputFile::~OutputFile() {
  // Only a folder made by the constructor is removed; a file the user named is never touched. The
  // error_code form keeps remove_all from throwing out of the destructor on a file system error.
  if (folder_.empty()) return;
  std::error_code ec;
  fs::remove_all(folder_, ec);
}

std::string OutputFile::shownName(const std::string& text) const {
  if (temporary_.empty()) return text;
  std::string shown = text;
  // The search goes on one character later, just behind the "-" that was put in.
  for (size_t at = shown.find(temporary_); at != std::string::npos; at = shown.find(temporary_, at + 1))
    shown.replace(at, temporary_.size(), kStandardStream);
  return shown;
}

// Call this after the writer has finished its file and while this object still exists. For an
// ordinary name there is nothing to copy, and the result is true.
bool OutputFile::finish(std::ostream& out) const {
  if (temporary_.empty()) return true;
  std::ifstream in(temporary_, std::ios::binary);
  if (!in) return false;
  out << in.rdbuf();
  // Flushing before the test lets a write that fails only now, for example on a full disk, show in
  // the result.
  out.flush();
  return static_cast<bool>(out);
}

std::optional<std::string> closestName(const std::string& typed, const std::vector<std::string>& names) {
  std::optional<std::string> best;
  // This is the first distance that is too far. Five typed letters give max(2, 1) + 1 = 3, so up
  // to 2 edits pass; twelve give 4 + 1 = 5, so up to 4 pass.
  size_t bestDistance = std::max<size_t>(2, typed.size() / 3) + 1;
  for (const std::string& name : names) {
    const size_t d = editDistance(typed, name);
    // With a strict comparison the earlier of two equally close names wins.
    if (d < bestDistance) {
      bestDistance = d;
      best = name;
    }
  }
  return best;
}

std::optional<std::string> suggestionFor(const CLI::App& app, const std::vector<std::string>& arguments) {
  const CLI::App* command = nullptr;
  for (const std::string& word : arguments) {
    if (word.rfind("--", 0) == 0) {
      // Cuts off an attached value, so "--formt=csv" is compared as "--formt".
      const std::string name = word.substr(0, word.find('='));
      // Options in front of a recognised subcommand are looked up in the application, later ones
      // in that subcommand.
      const CLI::App& scope = command ? *command : app;
      const std::vector<std::string> names = visibleOptionNames(scope);
      bool known = false;
      // This looks at hidden options too, so an old spelling that still works is not taken for a
      // typo.
      for (const CLI::Option* option : scope.get_options())
        if (option->check_lname(name.substr(2))) known = true;
      if (known) continue;
      if (const auto match = closestName(name, names)) return "Did you mean '" + *match + "'?";
      continue;
    }
    // After the subcommand, plain words are its arguments, such as file names, and are not
    // compared with anything. Short options and "-" are skipped everywhere.
    if (command || word.empty() || word[0] == '-') continue;
    std::vector<std::string> subcommands;
    // With a filter, CLI11 lists the defined subcommands; without one it would give only those
    // already parsed.
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
      if (sub->get_name() == word) command = sub;
      subcommands.push_back(sub->get_name());
    }
    if (command) continue;
    if (const auto match = closestName(word, subcommands)) return "Did you mean '" + *match + "'?";
    // An unknown subcommand with no close match ends the search, since the options behind it
    // cannot be judged without knowing their command.
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace kelta::cli
