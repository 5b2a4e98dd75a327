#pragma once
// kelta-cli's commands that check or change a lattice file: check, compress, scale-energy and
// inverse.
#include <iosfwd>
#include <optional>
#include <string>

#include "cli/table_output.h"

namespace CLI {
class App;
}

namespace kelta::cli {

struct EditOptions {
  std::string lattice;                   // "-": standard input
  std::optional<std::string> directory;  // of "#INCLUDE" files
  bool ring = false;
  std::optional<std::string> output;       // the changed text goes here instead of standard output ("-")
  TableFormat format = TableFormat::Text;  // check: the findings as a table
  double energy = 0;                       // scale-energy: the new kinetic energy [MeV]
  bool invertFields = false;               // inverse: also invert dipole and cavity fields
  // compress
  std::string offset = "0";
  bool removeCorrectors = false;
  bool removeSextupoles = false;
  bool removeSolenoids = false;
  bool removeInstrumentation = false;
};

enum class EditCommand { Check, Compress, ScaleEnergy, Inverse };

// Adds the four subcommands; returns the one parsed through `parsed` after CLI11 has run.
struct EditSubcommands {
  CLI::App* check = nullptr;
  CLI::App* compress = nullptr;
  CLI::App* scaleEnergy = nullptr;
  CLI::App* inverse = nullptr;
  std::optional<EditCommand> parsed() const;
};
EditSubcommands addEditCommands(CLI::App& app, EditOptions& options);

// Runs the command headless: check prints its findings; compress prints the compressed file
// (or writes it and prints the report, to `report` when the file is standard output);
// scale-energy and inverse print the changed lattice text (or write it). Returns the exit
// status: 1 when the command failed, its reason on standard error.
int runEdit(EditCommand command, const EditOptions& options, std::ostream& out, std::ostream& report);

}  // namespace kelta::cli
