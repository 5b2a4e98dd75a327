// passElement per particle: a drift and a quadrupole (budget 30 ns), an exact sector dipole and
// a pole-face edge (budget 150 ns). Each iteration passes a batch of fresh particles.
#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <vector>

#include "common/units.h"
#include "optics/lattice_pass.h"

namespace {

using namespace kelta;

// Times passElement on single elements of a four-element line. Setup builds the lattice, the
// context that points to it and the start vectors; passThrough prepares one PassRecord for the
// chosen position and then sends a copy of each start vector through that element. The benchmarks
// differ only in the position they pass, which must follow the order of the elements in Setup.
constexpr double kMass = kProtonMassMeV;
constexpr double kEnergy = 200.0;
constexpr int kBatch = 256;

Element makeElement(const char* name, double L, double B, double G, double S = 0, double tilt = 0) {
  Element e;
  e.setName(name);
  e.L = L;
  e.B = B;
  e.G = G;
  e.S = S;
  e.Tilt = tilt;
  return e;
}

// A beam line of an entrance edge, a sector dipole, a drift and a quadrupole.
struct Setup {
  Lattice lattice;
  OpticsContext context;
  std::vector<ParticleVector> particles;

  Setup() {
    const std::array<Element, 4> elements = {makeElement("G1", 0, 12, 15, 4), makeElement("B1", 120, 12, 0),
                                             makeElement("O1", 50, 0, 0),
                                             makeElement("Q1", 30, 0, 0.4, 0, 0)};
    for (size_t i = 0; i < elements.size(); ++i) {
      lattice.elements.push_back(elements[i]);
      // Position i refers to element i, so one number serves passThrough both as lattice position
      // and as element index.
      lattice.positions.push_back(LatticePosition{static_cast<int>(i), std::string(elements[i].nameView())});
    }
    lattice.header.Energy = kEnergy;
    lattice.header.Mass = kMass;
    // The context points at this object's own member, so a Setup has to be used where it was
    // built: a copy would still point at the first one's lattice.
    context.lattice = &lattice;
    for (int i = 0; i < kBatch; ++i) {
      // The different moduli vary the coordinates independently over the batch: a runs from -0.08
      // to 0.08 and b from -6e-4 to 6e-4.
      const double a = (i % 17 - 8) * 1e-2, b = (i % 13 - 6) * 1e-4;
      particles.push_back({a, b, -0.7 * a, 0.5 * b, 0.0, (i % 7 - 3) * 1e-4});
    }
  }
};

void passThrough(benchmark::State& state, int position) {
  Setup setup;
  const Element& element = setup.lattice.elementAt(static_cast<size_t>(position));
  PassRecord record;
  // Done once before the timed loop, so the figure leaves the preparation out.
  preparePassRecord(setup.context, element, kEnergy, kMass, 0.0, position, record);
  LossRecord loss;
  for (auto _ : state) {
    for (const ParticleVector& start : setup.particles) {
      ParticleVector v = start;
      double energy = kEnergy;
      benchmark::DoNotOptimize(passElement(setup.context, element, energy, position, 0, record, v, loss));
      benchmark::DoNotOptimize(v);
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  // The rate is particles per second; kInvert turns it into seconds per particle, which the
  // console prints with a prefix, such as 30n.
  state.counters["ns_per_particle"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kBatch),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_PassDrift(benchmark::State& state) { passThrough(state, 2); }
void BM_PassQuadrupole(benchmark::State& state) { passThrough(state, 3); }
void BM_PassExactSectorDipole(benchmark::State& state) { passThrough(state, 1); }
void BM_PassExactEdge(benchmark::State& state) { passThrough(state, 0); }

BENCHMARK(BM_PassDrift);
BENCHMARK(BM_PassQuadrupole);
BENCHMARK(BM_PassExactSectorDipole);
BENCHMARK(BM_PassExactEdge);

}  // namespace
