#include "cli/analyse_command.h"

#include <fstream>
#include <ostream>
#include <sstream>

#include "common/format.h"
#include "common/text_functions.h"
#include "lattice/analysis.h"
#include "optics/trajectory.h"

namespace kelta::cli {

int runAnalyse(const AnalyseOptions& options, std::ostream& out, std::ostream& err) {
  std::ifstream in(options.lattice, std::ios::binary);
  if (!in) {
    err << "Cannot open file " << options.lattice << "\n";
    return 1;
  }
  std::stringstream buffer;
  buffer << in.rdbuf();
  TextDocument text(buffer.str());

  ConsoleUi ui;
  SCalculator calculator;
  Lattice lattice;
  ControlParameters control;
  control.rewriteMainBuffer = true;
  AnalysisContext context{&text, ui, calculator, lattice, control, directoryOf(options.lattice), {}};

  const TrajectoryClosureSettings closure;
  if (runFullAnalysis(context, closure, options.rewrite) != 0) {
    const int caret = text.caretLine();
    err << format("line %d: %s\n", caret + 1, text.line(caret).c_str());
    return 1;
  }
  if (options.summary) {
    out << format("Elements: %zu\n", lattice.elements.size());
    out << format("Positions: %zu\n", lattice.positions.size());
    out << format("Periods: %d\n", lattice.periods);
    out << format("Total length [cm]: %.10g\n", lattice.totalLength);
    out << format("Energy [MeV]: %.10g\n", lattice.header.Energy);
    return 0;
  }
  out << text.text();
  return 0;
}

}  // namespace kelta::cli
