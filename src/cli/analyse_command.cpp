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

namespace {

// Remembers whether the analysis placed the caret, so that only a line it pointed at is shown.
class CaretTrackingWindow : public TextWindow {
 public:
  CaretTrackingWindow() : TextWindow(true) {}
  void setCaret(int line, int column) override {
    TextWindow::setCaret(line, column);
    placed = true;
  }
  bool placed = false;
};

}  // namespace

int runAnalyse(const AnalyseOptions& options, std::ostream& out, std::ostream& err) {
  ConsoleUi ui;
  // Read as the lattice window reads a file: "#INCLUDE" blocks are expanded.
  CaretTrackingWindow text;
  if (readLattice(text, options.lattice, options.directory, ui) != ReadResult::Read) return 1;
  text.placed = false;

  SCalculator calculator;
  Lattice lattice;
  ControlParameters control;
  control.rewriteMainBuffer = true;
  control.mode = options.ring ? "RING" : "LINE";
  control.excitedOrbit = options.excitedOrbit;
  AnalysisContext context{
      &text, ui, calculator, lattice, control, latticeDirectory(options.lattice, options.directory), {}};

  const TrajectoryClosureSettings closure;
  if (runFullAnalysis(context, closure, options.rewrite) != 0) {
    if (text.placed)
      err << format("line %d: %s\n", text.caretLine() + 1, text.line(text.caretLine()).c_str());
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
  bool complete = true;
  out << savedText(text, true, complete);
  if (!complete) {
    ui.message(
        "No #END_INCLUDE after #INCLUDE. File could be corrupted at Save. Add #END_INCLUDE and repeat Save "
        "again",
        "File write");
    return 1;
  }
  return 0;
}

}  // namespace kelta::cli
