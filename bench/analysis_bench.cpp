// Analysis of a large generated lattice: 10,000 element lines, 100,000 beam-line tokens.
#include <benchmark/benchmark.h>

#include <string>

#include "common/format.h"
#include "lattice/analysis.h"

namespace {

// Builds one lattice text and times analyseLattice on it, with rewriteMainBuffer off and then on.
// The text is generated before the loop, and each pass analyses it from a new TextDocument, while
// the calculator and lattice carry over between passes. The position count is read after the last
// pass.
std::string generatedLattice(int elements, int tokens) {
  std::string text =
      "$E=1000.\n$g=0.05\nKelta\nEnergy[MeV]=$E  Mass[MeV]=0.511006\nEmittance: ex[cm]=1e-6 ey[cm]=1e-8 "
      "DP/P=1e-4\n"
      "Initial: BetaX[cm]=1000 BetaY[cm]=1000\nAlfaX=0 AlfaY=0\nDispersX[cm]=0 DispersY[cm]=0\n"
      "Dsp_PrimeX=0 DspPrimeY=0\nX=0 Y=0 Z=0\ntetaX=0 tetaY=0\nbegin lattice. Number of periods=1\n";
  std::string line;
  for (int t = 0; t < tokens; ++t) {
    // 7919 shares no factor with 10,000, so 10,000 tokens in a row name each element once: t = 1
    // gives q7919, t = 2 gives 15838 % 10000, so o5838.
    const int e = (t * 7919) % elements;
    line += (e % 2 ? "q" : "o") + std::to_string(e) + (t % 3 ? "" : "&x") + " ";
    if (line.size() > 100) {
      text += line + "\n";
      line.clear();
    }
  }
  text += line + "\nend lattice\nbegin list\n";
  for (int e = 0; e < elements; ++e) {
    // The parity rule must match the beam line's, or its tokens would name elements absent from
    // this list.
    if (e % 2)
      text += kelta::format("q%d L[cm]=20 G[kG/cm]=$g Tilt[deg]=0\n", e);
    else
      text += kelta::format("o%d L[cm]=%d.5\n", e, 10 + e % 50);
  }
  text += "end list\n";
  return text;
}

void BM_AnalyseLattice(benchmark::State& state) {
  const std::string source = generatedLattice(10000, 100000);
  kelta::ScriptedUi ui;
  kelta::SCalculator calculator;
  kelta::Lattice lattice;
  kelta::ControlParameters control;
  control.rewriteMainBuffer = state.range(0) != 0;
  for (auto _ : state) {
    // Building the document is left out of the time; destroying it at the end of the pass is
    // included.
    state.PauseTiming();
    kelta::TextDocument text(source);
    state.ResumeTiming();
    kelta::AnalysisContext context{&text, ui, calculator, lattice, control, "", {}};
    if (kelta::analyseLattice(context, true) != 0) state.SkipWithError("analysis failed");
    benchmark::DoNotOptimize(lattice.positions.data());
  }
  state.counters["positions"] = static_cast<double>(lattice.positions.size());
}
BENCHMARK(BM_AnalyseLattice)->Arg(0)->Arg(1)->ArgName("rewrite")->Unit(benchmark::kMillisecond);

}  // namespace
