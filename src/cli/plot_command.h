#pragma once
// kelta-cli plot: the Betas, Sizes, Phases and Trajectory plots of the program written to a
// PNG, SVG or PDF file, drawn as the plot window draws them, without a display.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "cli/report_command.h"

namespace CLI {
class App;
}

namespace kelta::cli {

struct PlotOptions {
  std::string kind;                      // betas, sizes, phases or trajectory
  std::string lattice;                   // lattice file (.opt); "-": standard input
  std::optional<std::string> directory;  // of "#INCLUDE" and field files
  std::string output;                    // .svg, .png or .pdf
  int width = 1000;
  int height = 700;
  bool ring = false;
  bool excitedOrbit = false;
  bool fit = false;   // limits fitted to the curves (as the plot window's Fit limits to curves)
  std::string xlim;   // "A,B": horizontal limits; empty: as the plot sets them
  std::string ylim;   // "A,B": limits of the left axis
  std::string ylim2;  // "A,B": limits of the right axis
  ClosureOptions closure;
  // The reference optics (a lattice, a saved reference, a measured optics or a TFS table): beat
  // and phase-difference need it; betas draws it dashed.
  std::optional<std::string> reference;
  // tune-diagram: the box, the orders, the kinds of lines and the machine's working point; a
  // lattice given marks its own tunes.
  std::vector<double> qx{0, 1};
  std::vector<double> qy{0, 1};
  std::vector<int> orders{1, 5};
  bool coupling = false;
  bool captions = false;
  std::vector<double> tunes{0, 0};
  // external: the data file is given as the lattice; the abscissa column and the columns of the
  // curves on the left and the right axis (four at most; none: column 2 on the left).
  int xColumn = 1;
  std::vector<int> yColumns;
  std::vector<int> y2Columns;
};

// "A,B" as two numbers; none when it is not two numbers separated by a comma.
std::optional<std::array<float, 2>> parseLimits(const std::string& text);

// Adds the subcommand "plot KIND LATTICE -o FILE [--width W] [--height H] [--ring]
// [--excited-orbit] [--fit] [--xlim A,B] [--ylim A,B] [--ylim2 A,B]" filling options, with
// "plot tune-diagram [LATTICE] [--qx A B] [--qy A B] [--orders M N] [--coupling] [--captions]
// [--tunes QX QY]" and "plot external FILE [--x COL] [--y COL...] [--y2 COL...]"; run it with
// runPlot when it was parsed.
CLI::App* addPlotCommand(CLI::App& app, PlotOptions& options);

// Runs the plot command on the lattice and writes its picture. Messages go to standard error
// with their caption. Returns 0, or 1 when the kind or the file type is unknown, the command
// failed or the file could not be written. A build without Qt has no plots and always fails.
int runPlot(const PlotOptions& options);

}  // namespace kelta::cli
