#pragma once
// kelta-cli import and export: the File|Import and File|Export conversions from a shell.
#include <iosfwd>
#include <optional>
#include <string>

namespace CLI {
class App;
}

namespace kelta::cli {

struct ImportCommandOptions {
  std::string format;  // mad, dimad, resolve, tfs or madx
  std::string input;
  std::optional<std::string> output;  // default: the input's name with ".opt"; "-": standard output
  std::optional<double> totalEnergy;  // MAD: default from the INITIAL record
  std::optional<std::string> mass;    // MAD: a number, $Mp (default) or $Me; DIMAD: a number
  std::string sequence;               // MAD-X deck: the sequence or line; empty: the one it USEs
};

struct ExportCommandOptions {
  std::string format;                    // mad, resolve, dimad (Varen) or madx
  std::string lattice;                   // "-": standard input
  std::optional<std::string> directory;  // of "#INCLUDE" and field files
  std::string output;                    // "-": standard output
  bool hideFirstLetter = false;
  bool linacCavities = false;
  bool ring = false;
};

CLI::App* addImportCommand(CLI::App& app, ImportCommandOptions& options);
CLI::App* addExportCommand(CLI::App& app, ExportCommandOptions& options);

// Prints the lines of the import window and the summary (to err when the lattice goes to
// standard output); 0 when the conversion was completed.
int runImport(const ImportCommandOptions& options, std::ostream& out, std::ostream& err);
// Prints the summary line (to `report` when the deck goes to standard output); 0 when the file
// was written.
int runExport(const ExportCommandOptions& options, std::ostream& out, std::ostream& report);

}  // namespace kelta::cli
