#pragma once
// kelta-cli plot: the Betas, Sizes, Phases and Trajectory plots of the program written to a
// PNG, SVG or PDF file, drawn as the plot window draws them, without a display.
#include <string>

#include "cli/report_command.h"

namespace CLI {
class App;
}

namespace kelta::cli {

struct PlotOptions {
  std::string kind;     // betas, sizes, phases or trajectory
  std::string lattice;  // lattice file (.opt)
  std::string output;   // .svg, .png or .pdf
  int width = 1000;
  int height = 700;
  bool ring = false;
  bool excitedOrbit = false;
  ClosureOptions closure;
};

// Adds the subcommand "plot KIND LATTICE -o FILE [--width W] [--height H] [--ring]
// [--excited-orbit]" filling options; run it with runPlot when it was parsed.
CLI::App* addPlotCommand(CLI::App& app, PlotOptions& options);

// Runs the plot command on the lattice and writes its picture. Messages go to standard error
// with their caption. Returns 0, or 1 when the kind or the file type is unknown, the command
// failed or the file could not be written. A build without Qt has no plots and always fails.
int runPlot(const PlotOptions& options);

}  // namespace kelta::cli
