#pragma once
// kelta-cli fit: Fitting|Betas on a lattice file without a window.
#include <iosfwd>
#include <optional>
#include <string>

namespace CLI {
class App;
}

namespace kelta::cli {

struct FitOptions {
  std::string lattice;                   // "-": standard input
  std::optional<std::string> directory;  // of "#INCLUDE" and field files
  bool ring = false;
  std::optional<std::string> output;  // the lattice text after the fit is saved here ("-": standard output)
  bool write = false;                 // answers OK to writing the fit (and a ring's new betas) into the text
};

CLI::App* addFitCommand(CLI::App& app, FitOptions& options);

// Runs the fit headless and prints the lines of its output window as they come. 0 when the fit
// reached Q < 1 (or the lattice met its requirements already), 1 otherwise. With the lattice
// text on standard output the fit's lines go to `report`.
int runFit(const FitOptions& options, std::ostream& out, std::ostream& report);

}  // namespace kelta::cli
