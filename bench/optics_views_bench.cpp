// The views of a 10,000-position ring: the Functions table written to a file and the Betas
// plot sampled at 5,000 points.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_lattices.h"
#include "optics/optics_views.h"

namespace {

using namespace kelta;
using namespace kelta::bench;

// Times two views of the generated ring, each built anew in every iteration. The table benchmark
// collects the lines in a string through a callback and then writes the string to a temporary
// file, so formatting and file output are both in the figure. The plot benchmark finds the
// periodic start and samples the curves from it, so the closing of the ring is timed too. In both,
// a ring that does not close marks the run as failed.
void BM_FunctionTableToFile10000(benchmark::State& state) {
  const Lattice lattice = generatedRing();
  ControlParameters ring;
  ring.mode = "RING";
  const OpticsContext context{&lattice, &ring, nullptr};
  FunctionTableOptions options;
  options.toFile = true;
  std::string buffer;
  const std::string path = "/tmp/kelta_views_bench.dat";
  for (auto _ : state) {
    buffer.clear();
    const FunctionTableResult r =
        functionTable(context, lattice, ring, options, [&](std::string_view text, bool) {
          buffer.append(text);
          buffer += " \n";
        });
    if (r.status != kClosed) state.SkipWithError("the generated ring does not close");
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
      state.SkipWithError("cannot write the table");
      // SkipWithError does not leave the loop body by itself; without the break the null file
      // would reach fwrite.
      break;
    }
    std::fwrite(buffer.data(), 1, buffer.size(), file);
    std::fclose(file);
  }
  std::remove(path.c_str());
  state.counters["lines"] = static_cast<double>(lattice.positions.size() + 3);
}
BENCHMARK(BM_FunctionTableToFile10000)->Unit(benchmark::kMillisecond);

void BM_BetasPlot10000At5000Points(benchmark::State& state) {
  const Lattice lattice = generatedRing();
  ControlParameters ring;
  ring.mode = "RING";
  const OpticsContext context{&lattice, &ring, nullptr};
  for (auto _ : state) {
    const PeriodicSolution start = initialState(lattice, ring);
    if (start.status != kClosed) state.SkipWithError("the generated ring does not close");
    const OpticsPlotData data = opticsPlotData(OpticsPlotKind::Betas, context, lattice, start.twiss, 5000);
    benchmark::DoNotOptimize(data.s.data());
  }
}
BENCHMARK(BM_BetasPlot10000At5000Points)->Unit(benchmark::kMillisecond);

}  // namespace
