/*
 * Runs one lattice analysis from start to finish on objects local to the call. The text is read
 * first, because the analysis context is built around a pointer to it together with the
 * calculator, lattice and control settings. After fullAnalysis succeeds, the output is either five
 * summary values taken from the lattice or the text itself.
 */
#include "cli/analyse_command.h"

#include <ostream>

#include "app/session/session.h"
#include "app/text/text_files.h"
#include "app/text/text_window.h"
#include "cli/shell.h"
#include "common/format.h"
#include "common/text_functions.h"
#include "lattice/analysis.h"
#include "optics/trajectory.h"

namespace kelta::cli {

int runAnalyse(const AnalyseOptions& options, std::ostream& out, std::ostream& err) {
  ConsoleUi ui;
  // Read as the lattice window reads a file: "#INCLUDE" blocks are expanded.
  TextWindow text(true);
  if (readLattice(text, options.lattice, options.directory, ui) != ReadResult::Read) return 1;

  SCalculator calculator;
  Lattice lattice;
  ControlParameters control;
  control.rewriteMainBuffer = true;
  control.mode = options.ring ? "RING" : "LINE";
  control.excitedOrbit = options.excitedOrbit;
  AnalysisContext context{
      &text, ui, calculator, lattice, control, latticeDirectory(options.lattice, options.directory), {}};

  const TrajectoryClosureSettings closure;
  if (const std::optional<AnalysisError> error = fullAnalysis(context, closure, options.rewrite)) {
    if (!error->message.empty()) ui.message(error->message, error->caption);
    if (error->line > 0) err << format("line %d: %s\n", error->line, text.line(error->line - 1).c_str());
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
  // The text as Save writes it: "#INCLUDE" blocks folded back to their directive.
  return printSavedText(text, true, ui, out) ? 0 : 1;
}

}  // namespace kelta::cli
