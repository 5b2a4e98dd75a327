// A trajectory through a 10,000-position ring: the table element by element and the plot
// sampled at 5,000 points, each with the exact pass per element.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_lattices.h"
#include "optics/trajectory_walk.h"

namespace {

using namespace kelta;
using namespace kelta::bench;

// A start off the axis in both planes, so every pass does real work.
constexpr ParticleVector kStart{0.1, 1e-4, -0.05, 2e-4, 0, 1e-4};

void BM_TrajectoryTable10000(benchmark::State& state) {
  const Lattice lattice = generatedRing();
  ControlParameters ring;
  ring.mode = "RING";
  const OpticsContext context{&lattice, &ring, nullptr};
  std::string buffer;
  for (auto _ : state) {
    buffer.clear();
    const bool threshold =
        trajectoryTable(context, lattice, kStart, {}, [&](const TrajectoryTableLine& line) {
          buffer.append(line.text);
          buffer += " \n";
        });
    if (threshold) state.SkipWithError("the trajectory left the ring");
    benchmark::DoNotOptimize(buffer.data());
  }
  state.counters["lines"] = static_cast<double>(lattice.positions.size() + 2);
}
BENCHMARK(BM_TrajectoryTable10000)->Unit(benchmark::kMillisecond);

void BM_TrajectoryPlot10000At5000Points(benchmark::State& state) {
  const Lattice lattice = generatedRing();
  ControlParameters ring;
  ring.mode = "RING";
  const OpticsContext context{&lattice, &ring, nullptr};
  TrajectoryStart start;
  start.orbit = kStart;
  start.twiss = initialState(lattice, ring).twiss;
  const auto mode = static_cast<TrajectoryPlotMode>(state.range(0));
  for (auto _ : state) {
    const TrajectoryPlotData data = trajectoryPlotData(context, lattice, start, mode, 5000, false);
    if (data.thresholdExceeded) state.SkipWithError("the trajectory left the ring");
    benchmark::DoNotOptimize(data.s.data());
  }
}
BENCHMARK(BM_TrajectoryPlot10000At5000Points)
    ->DenseRange(0, 2)
    ->ArgName("mode")
    ->Unit(benchmark::kMillisecond);

}  // namespace
