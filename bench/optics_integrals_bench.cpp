// View|Integrals without its window: closing a generated 10,000-position electron ring and
// integrating along it at the default 2 cm step, then formatting the report.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "bench_lattices.h"
#include "optics/radiation_integrals.h"

namespace {

using namespace kelta;
using kelta::bench::makeElement;

constexpr double kElectronMass = kElectronMassMeV;
constexpr double kEnergy = 3000.0;

// 1,000 cells of ten positions: quadrupoles, drifts, two sector dipoles with edges, a
// sextupole; about 7.6 km, so some 380,000 integration pieces.
Lattice integralsRing() {
  const double rigidity = kelta::rigidity(kEnergy, kElectronMass);
  const int cells = 1000;
  const double g = rigidity / (300.0 * 30.0);  // focal length 3 m for 30 cm quadrupoles
  const double bendLength = 200.0;
  const double b = rigidity * (kTwoPi / (2 * cells)) / bendLength;
  const Element edge = makeElement("G1", 0, b, 0.09);  // edge angle 0.09 deg in slot G
  Lattice lattice;
  lattice.header.Energy = kEnergy;
  lattice.header.Mass = kElectronMass;
  lattice.elements = {makeElement("QF", 15, 0, g),      makeElement("O1", 100),
                      makeElement("B1", bendLength, b), edge,
                      makeElement("QD", 30, 0, -g),     makeElement("SF", 20, 0, 0)};
  lattice.elements[5].S = 0.01;
  const std::vector<int> cell{0, 1, 3, 2, 3, 1, 4, 1, 5, 0};
  for (int c = 0; c < cells; ++c)
    for (int index : cell) {
      lattice.positions.push_back(
          {index, std::string(lattice.elements[static_cast<size_t>(index)].nameView())});
      lattice.totalLength += lattice.elements[static_cast<size_t>(index)].L;
    }
  return lattice;
}

void BM_IntegralsOfA10000PositionRing(benchmark::State& state) {
  const Lattice lattice = integralsRing();
  ControlParameters control;
  control.mode = "Ring";
  const OpticsContext context{&lattice, &control, nullptr};
  if (initialState(lattice, control).status != kClosed) {
    state.SkipWithError("the generated ring does not close");
    return;
  }
  for (auto _ : state) {
    const PeriodicSolution start = initialState(lattice, control);
    const RadiationIntegrals r = computeRadiationIntegrals(lattice, start.twiss, 2.0, context);
    auto lines = radiationIntegralLines(r);
    benchmark::DoNotOptimize(lines);
  }
}
BENCHMARK(BM_IntegralsOfA10000PositionRing)->Unit(benchmark::kMillisecond)->Repetitions(5);

}  // namespace
