#pragma once
// kelta-cli plot: the Betas, Sizes, Phases and Trajectory plots of the program written to a
// PNG, SVG or PDF file, drawn as the plot window draws them, without a display.
#include <array>
#include <optional>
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
  bool fit = false;   // limits fitted to the curves (as the plot window's Fit limits to curves)
  std::string xlim;   // "A,B": horizontal limits; empty: as the plot sets them
  std::string ylim;   // "A,B": limits of the left axis
  std::string ylim2;  // "A,B": limits of the right axis
  ClosureOptions closure;
};

// "A,B" as two numbers; none when it is not two numbers separated by a comma.
std::optional<std::array<float, 2>> parseLimits(const std::string& text);

// Adds the subcommand "plot KIND LATTICE -o FILE [--width W] [--height H] [--ring]
// [--excited-orbit] [--fit] [--xlim A,B] [--ylim A,B] [--ylim2 A,B]" filling options; run it with runPlot
// when it was parsed.
CLI::App* addPlotCommand(CLI::App& app, PlotOptions& options);

// Runs the plot command on the lattice and writes its picture. Messages go to standard error
// with their caption. Returns 0, or 1 when the kind or the file type is unknown, the command
// failed or the file could not be written. A build without Qt has no plots and always fails.
int runPlot(const PlotOptions& options);

}  // namespace kelta::cli
