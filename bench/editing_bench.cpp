// One Increment of a quadrupole gradient in a 1,000-position ring with an open Betas plot: the
// step, the two analyses and the plot recomputed and redrawn (autoPlot), as a Ctrl+wheel notch
// over the value does it.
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

// 100 FODO cells of ten positions, two sector dipoles each closing the ring; a step of the
// quadrupole gradient keeps the cell stable.
std::string ringText() {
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
  for (int c = 0; c < 100; ++c) text += "qF o B1 o sF qD o B1 o sD\n";
  // B*rho of 1 GeV protons is 5,657 kG cm; 200 bends of 150 cm close the ring.
  const double rigidity = kelta::rigidity(1000, 938.272);
  text += "end lattice\nbegin list\n";
  text += "qF L[cm]=20 G[kG/cm]=0.25 Tilt[deg]=0\n";
  text += "qD L[cm]=20 G[kG/cm]=-0.25 Tilt[deg]=0\n";
  text += "o L[cm]=50\n";
  text += format("B1 L[cm]=150 B[kG]=%.10g G[kG/cm]=0 Tilt[deg]=0\n", rigidity * kTwoPi / 200 / 150);
  text += "sF L[cm]=10 S[kG/cm/cm]=0.01 Tilt[deg]=0\n";
  text += "sD L[cm]=10 S[kG/cm/cm]=-0.01 Tilt[deg]=0\n";
  text += "end list\n";
  return text;
}

void BM_IncrementWithOpenBetasPlot(benchmark::State& state) {
  ConsoleUi ui;
  HeadlessWindowHost host;
  Session session(ui, host);
  session.newLattice();
  TextWindow& text = *session.latticeText();
  text.setText(ringText());
  session.control.mode = "RING";
  session.control.autoPrint = false;
  session.control.plotPoints = 1000;
  if (!session.analyseBeforeCommand() || !session.execute(CommandId::ViewBetas) ||
      !session.plotWindow(PlotSlot::BetasPlot)) {
    state.SkipWithError("the ring does not analyse or plot");
    return;
  }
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
BENCHMARK(BM_IncrementWithOpenBetasPlot)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
