#pragma once
// What makes kelta-cli fit a shell: "-" for standard input and standard output, one spelling of
// the options every subcommand shares, and a suggestion for a mistyped word.
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "app/text/text_files.h"

namespace CLI {
class App;
}

namespace kelta::cli {

// "-" as a file name: standard input for a lattice, standard output for a written file.
inline constexpr const char* kStandardStream = "-";
inline bool isStandardStream(const std::string& name) { return name == kStandardStream; }

// Adds the positional lattice argument ("-": standard input) and --directory.
void addLatticeArgument(CLI::App& command, std::string& lattice, std::optional<std::string>& directory,
                        const std::string& description = "Lattice file (.opt)");

// The folder of "#INCLUDE" and field files: the one given, else the lattice file's folder, else
// (standard input) the current folder.
std::string latticeDirectory(const std::string& lattice, const std::optional<std::string>& directory);

// Reads the lattice file, or standard input for "-", into the window as Open reads a file.
ReadResult readLattice(TextWindow& window, const std::string& lattice,
                       const std::optional<std::string>& directory, Ui& ui);

// Prints the text as writeTextFile writes it (with foldIncludes, "#INCLUDE" blocks folded back);
// false, with the message of Save, when an "#INCLUDE" lacks its "#END_INCLUDE".
bool printSavedText(const TextBuffer& text, bool foldIncludes, Ui& ui, std::ostream& out);

// Adds "-o,--output" for the file a subcommand writes, with the old spellings as hidden aliases
// so that existing scripts keep running.
void addOutputOption(CLI::App& command, std::optional<std::string>& output, const std::string& description,
                     const std::vector<std::string>& oldSpellings = {});

// "--omit-first-letter", with "--hide-first-letter" hidden beside it.
void addOmitFirstLetterFlag(CLI::App& command, bool& flag, const std::string& description);

// A file that a writer is given by name. For "-" the writer writes a temporary file named standIn
// (in a folder of its own), whose bytes finish() then copies to standard output; any other name
// is written in place.
class OutputFile {
 public:
  explicit OutputFile(const std::optional<std::string>& name, const std::string& standIn = "standard-output");
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  bool toStandardOutput() const { return !temporary_.empty(); }
  // Where the writer writes; none when no name was given.
  const std::optional<std::string>& path() const { return path_; }
  // How messages name the file: "-" for standard output.
  std::string shownName(const std::string& text) const;
  // Copies the temporary file to out; false when it cannot be read.
  bool finish(std::ostream& out) const;

 private:
  std::optional<std::string> path_;
  std::string folder_, temporary_;
};

// The name closest to `typed` by edit distance, when it is close enough to be a likely typo.
std::optional<std::string> closestName(const std::string& typed, const std::vector<std::string>& names);

// The words of the command line that CLI11 could not place, with the subcommands and options
// they could have meant: "Did you mean 'close'?".
std::optional<std::string> suggestionFor(const CLI::App& app, const std::vector<std::string>& arguments);

}  // namespace kelta::cli
