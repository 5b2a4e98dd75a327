#pragma once
// kelta-cli track: a matched beam generated and tracked through a lattice file, its result records
// printed and the tracked particles optionally written as a track data file.
#include <optional>
#include <ostream>
#include <string>

namespace CLI {
class App;
}

namespace kelta::cli {

struct TrackOptions {
  std::string lattice;
  bool ring = false;
  int particles = 500;
  int turns = 1;
  int outputElement = 0;
  bool fast = false;
  double rMin = 0.0, rMax = 6.0;
  std::optional<std::string> out;
};

// Adds "track LATTICE [--ring] --particles N --turns T [--output-element K] [--fast]
// [--rmin A] [--rmax B] [--out FILE]".
CLI::App* addTrackCommand(CLI::App& app, TrackOptions& options);

// Generates the particles, tracks them and prints the results header and one line per record.
// Returns 1 after a failure (its message on standard error), 0 otherwise.
int runTrack(const TrackOptions& options, std::ostream& out);

}  // namespace kelta::cli
