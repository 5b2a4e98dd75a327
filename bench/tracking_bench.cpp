// Multiparticle tracking: particle-element steps per second of 10,000 particles through a ring
// of 1,000 positions, on two threads.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_lattices.h"
#include "common/random.h"
#include "tracking/tracking.h"

namespace kelta::bench {
namespace {

// Measures the throughput of trackParticles on a shortened ring. beam() draws the start particles,
// thousandPositionRing() supplies the lattice, and track() runs both through the tracker with the
// benchmark argument as the thread count. The fast mode runs ten turns per iteration and the exact
// mode one; the item count includes the turns, so the two rates can be compared.
constexpr int kParticles = 10000;
constexpr size_t kPositions = 1000;

// The first hundred cells of the generated ring.
Lattice thousandPositionRing() {
  Lattice lattice = generatedRing();
  lattice.positions.resize(kPositions);
  // resize() leaves the length of the full ring in place, so it is summed again over the positions
  // kept.
  lattice.totalLength = 0;
  for (size_t i = 0; i < kPositions; ++i) lattice.totalLength += lattice.elementAt(i).L;
  lattice.header.BetaX = lattice.header.BetaY = 1000;
  return lattice;
}

std::vector<ParticleCoordinates> beam() {
  TwissState4D state;
  state.betaX1 = 1000, state.betaY2 = 1000, state.emit1 = state.emit2 = 1e-6;
  DistributionParameters p;
  p.particleCount = kParticles;
  std::vector<ParticleCoordinates> particles;
  // Set right before the particles are drawn, so that every run starts from the same random state.
  setRandomState(1);
  generateParticles(state, p, particles);
  return particles;
}

void track(benchmark::State& bench, bool fast, int turns) {
  const Lattice lattice = thousandPositionRing();
  const std::vector<ParticleCoordinates> initial = beam();
  std::vector<ParticleCoordinates> final;
  std::vector<ParticleStatus> status = freshStatus(kParticles);
  TrackingSettings settings;
  settings.turns = turns;
  settings.fast = fast;
  settings.threads = static_cast<int>(bench.range(0));
  const OpticsContext context{&lattice, nullptr, nullptr};
  for (auto _ : bench) {
    const TrackingResult r = trackParticles(context, lattice, settings, initial, final, status);
    benchmark::DoNotOptimize(r.records.data());
  }
  // One iteration of the fast mode counts 10,000 x 1,000 x 10 = 100,000,000 steps, one of the
  // exact mode 10,000,000.
  bench.SetItemsProcessed(bench.iterations() * static_cast<int64_t>(kParticles) *
                          static_cast<int64_t>(kPositions) * turns);
}

void BM_FastTracking(benchmark::State& state) { track(state, true, 10); }
void BM_ExactTracking(benchmark::State& state) { track(state, false, 1); }

// Wall-clock time is the measure here, because the CPU time of the main thread alone would miss
// work done on other threads.
BENCHMARK(BM_FastTracking)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExactTracking)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kelta::bench
