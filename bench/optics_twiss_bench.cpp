// Lattice functions: one propagate step, and closing a 10,000-position ring (one-period matrix
// through the element maps plus the periodic solution).
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "optics/twiss.h"

namespace {

using namespace kelta;

constexpr double kMass = 938.272;
constexpr double kEnergy = 1000.0;

Element makeElement(const char* name, double length, double b = 0, double g = 0, double tilt = 0) {
  Element e;
  e.setName(name);
  e.L = length;
  e.B = b;
  e.G = g;
  e.Tilt = tilt;
  return e;
}

// 1,000 FODO cells of ten positions each: quadrupoles, drifts, sector dipoles (one with a
// gradient), a sextupole and a rolled quadrupole, so that the common map kinds are all met.
Lattice generatedRing() {
  const double p = std::sqrt(kEnergy * (kEnergy + 2 * kMass));
  const double rigidity = kRigidityPerMeV * p;
  const double g = rigidity / (300.0 * 20.0);  // focal length 3 m for 20 cm quadrupoles
  const int cells = 1000;
  const double bendAngle = 2 * 3.141592653589793 / (2 * cells);
  const double bendLength = 150.0;
  const double b = rigidity * bendAngle / bendLength;
  Lattice lattice;
  lattice.header.Energy = kEnergy;
  lattice.header.Mass = kMass;
  lattice.elements = {makeElement("QF", 10, 0, g),      makeElement("O1", 25),
                      makeElement("B1", bendLength, b), makeElement("QD", 20, 0, -g),
                      makeElement("BG", bendLength, b, 1e-4), makeElement("SF", 10),
                      makeElement("QS", 10, 0, 1e-3, 5.0)};
  const std::vector<int> cell{0, 1, 2, 1, 3, 1, 4, 5, 6, 0};
  for (int c = 0; c < cells; ++c)
    for (int index : cell) {
      lattice.positions.push_back({index, std::string(lattice.elements[static_cast<size_t>(index)].nameView())});
      lattice.totalLength += lattice.elements[static_cast<size_t>(index)].L;
    }
  return lattice;
}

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
