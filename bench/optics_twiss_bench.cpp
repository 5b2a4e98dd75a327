// Lattice functions: one propagate step, and closing a 10,000-position ring (one-period matrix
// through the element maps plus the periodic solution).
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "bench_lattices.h"
#include "optics/twiss.h"

namespace {

using namespace kelta;
using namespace kelta::bench;

void BM_Propagate(benchmark::State& state) {
  TransferMatrix m = identityMatrix();
  // A focusing quadrupole block with a dispersion column.
  const double k = 0.01, l = 20.0;
  m[0][0] = m[1][1] = std::cos(k * l);
  m[0][1] = std::sin(k * l) / k;
  m[1][0] = -k * std::sin(k * l);
  m[2][2] = m[3][3] = std::cosh(k * l);
  m[2][3] = std::sinh(k * l) / k;
  m[3][2] = k * std::sinh(k * l);
  m[0][5] = 0.5;
  m[1][5] = 0.01;
  TwissState t{1000, -0.5, 800, 0.3, 100, 0.01, 0, 0, 0, 0};
  EigenState e = eigenFromTwiss(t);
  const TwissState start = t;
  const EigenState startEigen = e;
  int steps = 0;
  for (auto _ : state) {
    propagate(m, t, e);
    benchmark::DoNotOptimize(t);
    if (++steps == 1000) {  // keep the numbers bounded
      t = start;
      e = startEigen;
      steps = 0;
    }
  }
}
BENCHMARK(BM_Propagate);

void BM_CloseRing10000(benchmark::State& state) {
  const Lattice lattice = generatedRing();
  for (auto _ : state) {
    const PeriodicSolution s = periodicSolution(periodMatrix(lattice).matrix, lattice.totalLength);
    benchmark::DoNotOptimize(s);
    if (s.status != kClosed) state.SkipWithError("the generated ring does not close");
  }
  state.counters["positions"] = static_cast<double>(lattice.positions.size());
}
BENCHMARK(BM_CloseRing10000)->Unit(benchmark::kMillisecond);

}  // namespace
