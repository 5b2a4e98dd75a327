#pragma once
// kelta-cli compare: the optics of a lattice against a reference optics (another lattice, the
// program's reference file, a measured optics or a MAD-X TFS table): the summary and the table
// of beta-beat, dispersion and phase differences.
#include <iosfwd>
#include <optional>
#include <string>

#include "cli/table_output.h"

namespace CLI {
class App;
}

namespace kelta::cli {

struct CompareOptions {
  std::string reference;                 // a lattice file or a table of lattice functions
  std::string lattice;                   // the current lattice; "-": standard input
  std::optional<std::string> directory;  // of "#INCLUDE" and field files of both lattices
  bool ring = false;                     // both lattices as rings
  TableFormat format = TableFormat::Text;
  std::optional<std::string> output;  // "-": standard output
};

// Adds "compare REFERENCE LATTICE [--ring] [--format text|csv|json] [-o FILE|-]".
CLI::App* addCompareCommand(CLI::App& app, CompareOptions& options);

// Prints the summary and then the table (text), or the table with the summary in its header
// (csv, json). Messages go to standard error with their caption; 1 when either optics could not
// be had or the file not written.
int runCompare(const CompareOptions& options, std::ostream& out);

}  // namespace kelta::cli
