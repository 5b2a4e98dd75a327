// One Increment of a quadrupole gradient in a 1,000-position ring with an open Betas plot: the
// step, the two analyses and the plot recomputed and redrawn (autoPlot), as a Ctrl+wheel notch
// over the value does it; the same with a reference optics and its Beta-beat and Phase
// difference plots open; Set Reference and Compare on a 10,000-position ring.
#include <benchmark/benchmark.h>

#include <string>

#include "app/commands/editing_commands.h"
#include "app/plots/plot_window.h"
#include "app/session/session.h"
#include "app/session/window_host.h"
#include "common/format.h"
#include "common/ui.h"
#include "common/units.h"

namespace {

using namespace kelta;

// FODO cells of ten positions, two sector dipoles each closing the ring; a step of the
// quadrupole gradient keeps the cell stable.
std::string ringText(int cells = 100) {
  std::string text =
      "Kelta\n"
      "Energy[MeV]=1000  Mass[MeV]=938.272\n"
      "Emittance: ex[cm]=1e-5  ey[cm]=1e-5  DP/P=1e-4\n"
      "Initial: BetaX[cm]=1000 \tBetaY[cm]=1000\n"
      "         AlfaX=0 \tAlfaY=0\n"
      "         DispersX[cm]=0 \tDispersY[cm]=0\n"
      "         Dsp_PrimeX=0     DspPrimeY=0\n"
      "         X=0\tY=0\tZ=0\tS=0\n"
      "         tetaX=0     tetaY=0\n"
      "begin lattice. Number of periods=1\n";
  for (int c = 0; c < cells; ++c) text += "qF o B1 o sF qD o B1 o sD\n";
  // B*rho of 1 GeV protons is 5,657 kG cm; two bends a cell close the ring.
  const double rigidity = kelta::rigidity(1000, 938.272);
  text += "end lattice\nbegin list\n";
  text += "qF L[cm]=20 G[kG/cm]=0.25 Tilt[deg]=0\n";
  text += "qD L[cm]=20 G[kG/cm]=-0.25 Tilt[deg]=0\n";
  text += "o L[cm]=50\n";
  text += format("B1 L[cm]=150 B[kG]=%.10g G[kG/cm]=0 Tilt[deg]=0\n", rigidity * kTwoPi / (2 * cells) / 150);
  text += "sF L[cm]=10 S[kG/cm/cm]=0.01 Tilt[deg]=0\n";
  text += "sD L[cm]=10 S[kG/cm/cm]=-0.01 Tilt[deg]=0\n";
  text += "end list\n";
  return text;
}

// A session on the ring in ring mode; false when it does not analyse.
bool openRing(Session& session, int cells) {
  session.newLattice();
  session.latticeText()->setText(ringText(cells));
  session.control.mode = "RING";
  session.control.autoPrint = false;
  session.control.plotPoints = 1000;
  return session.analyseBeforeCommand();
}

// Increments of the first quadrupole's gradient with the given plots open.
void stepWithPlotsOpen(benchmark::State& state, bool withReference) {
  ConsoleUi ui;
  HeadlessWindowHost host;
  Session session(ui, host);
  bool ready = openRing(session, 100) && session.execute(CommandId::ViewBetas);
  if (withReference)
    ready = ready && session.execute(CommandId::SetReference) && session.execute(CommandId::BetaBeat) &&
            session.execute(CommandId::PhaseDifference);
  if (!ready || !session.plotWindow(PlotSlot::BetasPlot)) {
    state.SkipWithError("the ring does not analyse or plot");
    return;
  }
  TextWindow& text = *session.latticeText();
  const int line = session.lattice.anchors.firstElementLine;  // qF
  const int column = static_cast<int>(text.line(line).find("0.25"));
  int sign = 1;
  for (auto _ : state) {
    // Up and down in turn, so the ring stays where it was.
    if (!stepValueAt(session, line, column, sign)) state.SkipWithError("nothing was stepped");
    sign = -sign;
  }
  benchmark::DoNotOptimize(session.plotWindow(PlotSlot::BetasPlot)->model().pointCount);
}

void BM_IncrementWithOpenBetasPlot(benchmark::State& state) { stepWithPlotsOpen(state, false); }
BENCHMARK(BM_IncrementWithOpenBetasPlot)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_IncrementWithReferencePlots(benchmark::State& state) { stepWithPlotsOpen(state, true); }
BENCHMARK(BM_IncrementWithReferencePlots)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// A command on a 10,000-position ring with its reference set, no plot open.
void referenceCommand(benchmark::State& state, CommandId command) {
  ConsoleUi ui;
  HeadlessWindowHost host;
  Session session(ui, host);
  if (!openRing(session, 1000) || !session.execute(CommandId::SetReference)) {
    state.SkipWithError("the ring does not analyse or close");
    return;
  }
  for (auto _ : state) {
    if (!session.execute(command)) state.SkipWithError("the command did not run");
    if (command == CommandId::CompareReference) session.textOutputWindow().clear();
  }
}

void BM_SetReference10k(benchmark::State& state) { referenceCommand(state, CommandId::SetReference); }
BENCHMARK(BM_SetReference10k)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_CompareReference10k(benchmark::State& state) { referenceCommand(state, CommandId::CompareReference); }
BENCHMARK(BM_CompareReference10k)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
