// One outer pass of the fit (20 iterations, 4 + 6 objectives each) with six groups on a
// 500-position line: the fit changes the analysed lattice in place and recomputes, never
// reading the text again.
#include <benchmark/benchmark.h>

#include "bench_lattices.h"
#include "common/settings.h"
#include "common/ui.h"
#include "optics/beta_fit.h"

namespace {

using kelta::bench::generatedRing;

// The first 50 cells of the generated ring, as a line starting from round betas.
kelta::Lattice fitLine() {
  kelta::Lattice lattice = generatedRing();
  lattice.positions.resize(500);
  lattice.totalLength = 0;
  for (size_t i = 0; i < lattice.positions.size(); ++i) lattice.totalLength += lattice.elementAt(i).L;
  lattice.header.BetaX = 1000;
  lattice.header.BetaY = 1000;
  return lattice;
}

kelta::BetaFitBlock sixGroups() {
  kelta::BetaFitBlock block;
  kelta::FitPoint end;
  end.required[0] = 500;  // BetaX
  end.accuracy[0] = 0.01;
  end.required[2] = 800;  // BetaY
  end.accuracy[2] = 0.01;
  end.required[8] = 12.3;  // Qx
  end.accuracy[8] = 0.001;
  kelta::FitPoint middle = end;
  middle.position = 250;
  block.points = {end, middle};
  // QF, QD and the rolled QS by gradient, both dipoles by field, the drift by length.
  block.groups = {{'G', {0}}, {'G', {3}}, {'G', {6}}, {'B', {2}}, {'B', {4}}, {'L', {1}}};
  return block;
}

void BM_FitOnePass(benchmark::State& state) {
  const kelta::Lattice original = fitLine();
  const kelta::BetaFitBlock block = sixGroups();
  kelta::ControlParameters control;  // LINE
  kelta::ScriptedUi ui;
  for (auto _ : state) {
    state.PauseTiming();
    kelta::Lattice lattice = original;
    kelta::FitProblem problem(lattice, control, ui, block);
    int checks = 0;
    kelta::FitCallbacks callbacks;
    // Stops at the first check of the second pass: exactly 20 iterations.
    callbacks.stopRequested = [&checks] { return ++checks > kelta::kFitIterationsPerPass; };
    state.ResumeTiming();
    const double q = kelta::fitObjective(problem);
    const kelta::FitOutcome outcome = kelta::runFitPasses(problem, q, callbacks);
    benchmark::DoNotOptimize(outcome.q0);
    if (checks != kelta::kFitIterationsPerPass + 1)
      state.SkipWithError("the pass did not run its 20 iterations");
  }
}
BENCHMARK(BM_FitOnePass)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
