/*
 * Opens the two tool windows and works out the points a lattice adds to the tune diagram. Each
 * command runs its dialog before the window goes to the session's host, so Cancel shows nothing.
 * The diagram gets a callback to latticeTunePoints, which works on copies of the session's text
 * and control parameters.
 */
#include "app/tools/tools_windows_commands.h"

#include <memory>

#include "app/tools/external_plot.h"
#include "common/format.h"
#include "common/text_buffer.h"
#include "coupled/twiss4d.h"
#include "lattice/analysis.h"
#include "optics/trajectory.h"
#include "optics/twiss.h"

namespace kelta {

namespace {

constexpr Colour kLatticePointColour{0, 0, 255};
constexpr Colour kEigenPointColour{128, 0, 128};

// Keeps every message to itself: the working points are a bonus of the diagram, and a lattice
// that does not close shows simply none.
class SilentUi : public ConsoleUi {
 protected:
  // Questions get the declining answer, Cancel or No, as nobody sees them.
  Answer showMessage(const std::string&, const std::string&, Buttons buttons) override {
    switch (buttons) {
      case Buttons::Ok: return Answer::Ok;
      case Buttons::OkCancel: return Answer::Cancel;
      case Buttons::YesNo: return Answer::No;
    }
    return Answer::Ok;
  }
};

}  // namespace

std::vector<LatticeTunePoint> latticeTunePoints(Session& session) {
  std::vector<LatticeTunePoint> points;
  const TextWindow* text = session.latticeText();
  if (!text) return points;
  TextDocument copy(text->text());
  SilentUi ui;
  SCalculator calculator;
  Lattice lattice;
  ControlParameters control = session.control;
  // A copy as well; when the session has no step set, one is made from its trajectory closure.
  ExcitedOrbitStep step = session.excitedOrbitStep;
  if (!step) step = makeExcitedOrbitStep(session.trajectoryClosure);
  AnalysisContext context{&copy, ui, calculator, lattice, control, session.latticeDirectory, std::move(step)};
  if (analyseLattice(context, false) != 0 || lattice.positions.empty()) return points;

  const ClosedLattice closed = closeLattice(lattice, &control, &ui);
  if (closed.solution.status == kClosed) {
    const double qx = closed.tuneTimesPeriodsX(), qy = closed.tuneTimesPeriodsY();
    points.push_back({{qx, qy}, format("Qx=%g Qy=%g", qx, qy), 1, kLatticePointColour});
  }
  Eigenvalues4D lambda{};
  EigenVectors4D vectors;
  // Does not depend on the closure status above, so the result may hold either point alone, both
  // or none.
  if (eigenAnalysis4D(closed.closedMatrix, lambda, vectors, ui) == 0) {
    // The tune of one period times their number: 0.3 with 4 periods gives 1.2.
    const double q1 = tuneFromEigenvalue(lambda[0]) * lattice.periods;
    const double q2 = tuneFromEigenvalue(lambda[2]) * lattice.periods;
    points.push_back({{q1, q2}, format("Q1=%g Q2=%g", q1, q2), 2, kEigenPointColour});
  }
  return points;
}

void openTuneDiagram(Session& session) {
  const int number = session.nextWindowNumber();
  auto window = std::make_unique<keltTuneDiag>(session.ui(), format("Tune diagram %d", number));
  if (!runTuneDialog(session.ui(), window->settings())) return;
  // Holds the session by reference, so the session must outlive the window. Each call analyses the
  // text as it is then.
  window->setLatticeSource([&session] { return latticeTunePoints(session); });
  const WindowId id = session.host().createModelWindow(std::move(window));
  session.host().show(id);
}

void showExternalFile(Session& session) {
  Ui& ui = session.ui();
  ExternalPlotState settings;
  if (!runExterPlotDlg(ui, settings)) return;
  // Advances the count though the title shows the file name instead. Cancel uses no number, but a
  // file that cannot be opened does.
  session.nextWindowNumber();
  auto window =
      std::make_unique<ExternalPlot>(ui, format("External plot from file %s", settings.dataFileName.c_str()));
  // Loaded before the host takes the window, so on failure it is simply destroyed here.
  if (!loadExternalData(window->state(), settings, ui)) return;
  const WindowId id = session.host().createModelWindow(std::move(window));
  session.host().show(id);
}

void installToolsWindowsCommands(Session& session) {
  session.setCommandHandler(CommandId::TuneDiagram, openTuneDiagram);
  session.setCommandHandler(CommandId::ShowExternalFile, showExternalFile);
}

}  // namespace kelta
