#pragma once
// kelta-cli track: a matched beam generated and tracked through a lattice file, its result records
// printed and the tracked particles optionally written as a track data file.
#include <optional>
#include <ostream>
#include <string>

#include "cli/table_output.h"

namespace CLI {
class App;
}

namespace kelta::cli {

struct TrackOptions {
  std::string lattice;                   // "-": standard input
  std::optional<std::string> directory;  // of "#INCLUDE" and field files
  bool ring = false;
  int particles = 500;
  int turns = 1;
  int outputElement = 0;
  bool fast = false;
  double rMin = 0.0, rMax = 6.0;
  std::optional<std::string> out;  // the track data file; "-": standard output
  TableFormat format = TableFormat::Text;
};

// Adds "track LATTICE [--ring] --particles N --turns T [--output-element K] [--fast]
// [--rmin A] [--rmax B] [-o FILE] [--format F]" (--out is the old spelling of -o).
CLI::App* addTrackCommand(CLI::App& app, TrackOptions& options);

// Generates the particles, tracks them and prints the results header and one line per record
// (to `report` when the track data file goes to standard output). Returns 1 after a failure
// (its message on standard error), 0 otherwise.
int runTrack(const TrackOptions& options, std::ostream& out, std::ostream& report);

}  // namespace kelta::cli
