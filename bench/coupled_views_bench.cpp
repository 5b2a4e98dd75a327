// The coupled views of a 10,000-position ring: the Functions 4D table written to a buffer and
// the Betas 4D plot sampled at 5,000 points, both from the periodic coupled state.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_lattices.h"
#include "common/ui.h"
#include "coupled/coupled_views.h"
#include "coupled/twiss4d.h"
#include "optics/twiss.h"

namespace {

using namespace kelta;
using namespace kelta::bench;

// Times the coupled calculations from the bare ring to their results. Each pass first derives the
// periodic start from the one-period matrix, then hands it to the table writer or the plot
// sampler, so the cost of closing the ring is in both figures. The closed flag must be checked
// before the state and vectors are used, since a failed step leaves them incomplete.
struct Start4D {
  TwissState4D state;
  EigenVectors4D vectors;
  bool closed = false;
};

Start4D periodicStart(const Lattice& lattice) {
  Start4D s;
  const PeriodMatrix period = periodMatrix(lattice);
  ScriptedUi ui;
  Eigenvalues4D lambda;
  // The order matters: the eigenvectors found first feed the Twiss functions, and the dispersion
  // is then passed the same state. The && chain stops at the first failure. Success is 0 for the
  // eigen analysis but an empty message for the other two.
  s.closed = eigenAnalysis4D(period.matrix, lambda, s.vectors, ui) == 0 &&
             twiss4DFromEigenvectors(s.vectors, s.state).empty() &&
             periodicDispersion4D(period.matrix, s.state).empty();
  return s;
}

void BM_Functions4DTable10000(benchmark::State& state) {
  const Lattice lattice = generatedRing();
  ControlParameters ring;
  ring.mode = "RING";
  const OpticsContext context{&lattice, &ring, nullptr};
  Functions4DOptions options;
  options.toFile = true;
  std::string buffer;
  for (auto _ : state) {
    const Start4D start = periodicStart(lattice);
    if (!start.closed) state.SkipWithError("the generated ring does not close in 4D");
    // Emptied each pass so that it holds one table; the string normally keeps its capacity, so
    // later passes seldom reallocate.
    buffer.clear();
    const Functions4DResult r = functions4DTable(context, lattice, start.state, start.vectors, options,
                                                 [&](std::string_view text, bool) {
                                                   buffer.append(text);
                                                   buffer += " \n";
                                                 });
    if (!r.message.empty()) state.SkipWithError(r.message.c_str());
    benchmark::DoNotOptimize(buffer.data());
  }
  // Worked out rather than counted from the buffer: 10,000 positions plus 2 gives 10,002.
  state.counters["lines"] = static_cast<double>(lattice.positions.size() + 2);
}
BENCHMARK(BM_Functions4DTable10000)->Unit(benchmark::kMillisecond);

void BM_Betas4DPlot10000At5000Points(benchmark::State& state) {
  const Lattice lattice = generatedRing();
  ControlParameters ring;
  ring.mode = "RING";
  const OpticsContext context{&lattice, &ring, nullptr};
  Coupled4DPlotOptions options;
  options.points = 5000;
  for (auto _ : state) {
    const Start4D start = periodicStart(lattice);
    if (!start.closed) state.SkipWithError("the generated ring does not close in 4D");
    const Coupled4DPlotData data =
        coupled4DPlotData(Coupled4DPlotKind::Betas, context, lattice, start.state, options);
    // Any stop reason other than None means fewer samples than asked for, which would make the
    // time look too good.
    if (data.stop != Coupled4DStop::None) state.SkipWithError("the sampling stopped early");
    benchmark::DoNotOptimize(data.s.data());
  }
}
BENCHMARK(BM_Betas4DPlot10000At5000Points)->Unit(benchmark::kMillisecond);

}  // namespace
