#include "cli/analyse_command.h"

#include <fstream>
#include <ostream>
#include <sstream>

#include "common/format.h"
#include "common/text_functions.h"
#include "lattice/analysis.h"
#include "optics/trajectory.h"

namespace kelta::cli {

namespace {

// Remembers whether the analysis placed the caret, so that only a line it pointed at is shown.
class CaretTrackingDocument : public TextDocument {
 public:
  using TextDocument::TextDocument;
  void setCaret(int line, int column) override {
    TextDocument::setCaret(line, column);
    placed = true;
  }
  bool placed = false;
};

}  // namespace

int runAnalyse(const AnalyseOptions& options, std::ostream& out, std::ostream& err) {
  std::ifstream in(options.lattice, std::ios::binary);
  if (!in) {
    err << "Cannot open file " << options.lattice << "\n";
    return 1;
  }
  std::stringstream buffer;
  buffer << in.rdbuf();
  CaretTrackingDocument text(buffer.str());

  ConsoleUi ui;
  SCalculator calculator;
  Lattice lattice;
  ControlParameters control;
  control.rewriteMainBuffer = true;
  control.mode = options.ring ? "RING" : "LINE";
  control.excitedOrbit = options.excitedOrbit;
  AnalysisContext context{&text, ui, calculator, lattice, control, directoryOf(options.lattice), {}};

  const TrajectoryClosureSettings closure;
  if (runFullAnalysis(context, closure, options.rewrite) != 0) {
    if (text.placed) err << format("line %d: %s\n", text.caretLine() + 1, text.line(text.caretLine()).c_str());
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
