// elementMatrix per element type, one benchmark per family; the argument picks the type.
#include <benchmark/benchmark.h>

#include <string_view>
#include <vector>

#include "optics/element_maps.h"

namespace {

// Times the element maps and the thin kicks on fixed sample elements. The sample tables group
// elements by family; a benchmark's integer argument indexes its table, makeElement turns that
// sample into an element, and runFamily times elementMatrix on it and labels the result with the
// sample's name. BM_ThinKicks stands apart: its argument selects one of three kick functions,
// which act on a particle vector instead of building a matrix.
constexpr double kMass = kelta::kProtonMassMeV;
constexpr double kEnergy = 200.0;  // MeV

struct Sample {
  std::string_view name;
  // The tables fill these fields by position, so their order matters: {"c solenoid with fringes",
  // 40, 8, 0, 0, 0, 3} gives L = 40, B = 8 and Aperture = 3. The pitch is not part of the element;
  // runFamily passes it to elementMatrix separately.
  double L = 0, B = 0, G = 0, S = 0, Tilt = 0, Aperture = 0;
  int N = 0;
  double pitch = 0;
};

kelta::Element makeElement(const Sample& s) {
  kelta::Element e;
  e.setName(s.name);
  e.L = s.L;
  e.B = s.B;
  e.G = s.G;
  e.S = s.S;
  e.Tilt = s.Tilt;
  e.Aperture = s.Aperture;
  e.N = s.N;
  return e;
}

void runFamily(benchmark::State& state, const std::vector<Sample>& family) {
  const Sample& sample = family[static_cast<size_t>(state.range(0))];
  const kelta::Element element = makeElement(sample);
  const kelta::OpticsContext context;
  kelta::TransferMatrix m;
  state.SetLabel(std::string(sample.name));
  for (auto _ : state) {
    // Fresh locals in each iteration, so nothing the call may write to them reaches the next one.
    double energy = kEnergy, pitch = sample.pitch;
    const double roll = kelta::elementMatrix(context, energy, kMass, pitch, element, m);
    benchmark::DoNotOptimize(m);
    benchmark::DoNotOptimize(roll);
  }
}

const std::vector<Sample> kDrifts = {{"o drift", 20}, {"s sextupole", 20, 0, 0, 3}};

const std::vector<Sample> kMagnets = {
    {"q quadrupole", 20, 0, 0.8},
    {"q tilted quadrupole", 20, 0, 0.8, 0, 20},
    {"l electrostatic quadrupole", 30, 0, 40},
    {"f lithium lens", 15, 0, 5},
    {"c solenoid", 40, 8},
    {"c solenoid with fringes", 40, 8, 0, 0, 0, 3},
    {"b dipole", 100, 10, 0.02},
    {"b tilted pitched dipole", 100, 10, 0.02, 0, 30, 0, 0, 2.0},
    {"g edge", 0, 10, 15, 2},
    {"r combined bend", 50, 5, 0.01, 60, 10},
};

const std::vector<Sample> kThin = {
    {"m thin quadrupole", 0, 0, 0, 0.3, 20, 0, 1},
    {"m thin dipole", 0, 0, 0, 0.3, 20, 0, 0},
    {"m thin sextupole", 0, 0, 0, 0.3, 0, 0, 2},
};

const std::vector<Sample> kCavities = {
    {"e electrostatic section", 40, 5},
    {"a cavity 1 cell", 20, 8, 2, 20, 100, 0, 1},
    {"a cavity 10 cells", 200, 8, 20, 20, 100, 0, 10},
};

void BM_ElementMatrixDrifts(benchmark::State& state) { runFamily(state, kDrifts); }
void BM_ElementMatrixMagnets(benchmark::State& state) { runFamily(state, kMagnets); }
void BM_ElementMatrixThin(benchmark::State& state) { runFamily(state, kThin); }
void BM_ElementMatrixCavities(benchmark::State& state) { runFamily(state, kCavities); }

BENCHMARK(BM_ElementMatrixDrifts)->DenseRange(0, 1);
// The upper bound is the table size less one and is kept in step by hand: kMagnets has ten
// entries, so the indices run from 0 to 9.
BENCHMARK(BM_ElementMatrixMagnets)->DenseRange(0, 9);
BENCHMARK(BM_ElementMatrixThin)->DenseRange(0, 2);
BENCHMARK(BM_ElementMatrixCavities)->DenseRange(0, 2);

void BM_ThinKicks(benchmark::State& state) {
  const kelta::Element sextupole = makeElement({"s1", 20, 0, 0, 3, 10});
  const kelta::Element multipole = makeElement({"m1", 0, 0, 0, 0.3, 10, 0, 3});
  kelta::ParticleVector v{0.1, 1e-3, -0.2, 2e-3, 0, 1e-3};
  for (auto _ : state) {
    if (state.range(0) == 0)
      kelta::sextupoleKick(v, sextupole, 2000.0);
    else if (state.range(0) == 1)
      kelta::multipoleKick(v, multipole, 2000.0);
    else
      kelta::solenoidFringeKick(v, 0.002, 3.0, kelta::kEntranceFringe);
    benchmark::DoNotOptimize(v);
    // Back to the start vector, so that kicks do not pile up over the iterations; the reset is
    // timed with the kick.
    v = {0.1, 1e-3, -0.2, 2e-3, 0, 1e-3};
  }
  static constexpr const char* kLabels[] = {"sextupoleKick", "multipoleKick order 3", "solenoidFringeKick"};
  state.SetLabel(kLabels[state.range(0)]);
}
BENCHMARK(BM_ThinKicks)->DenseRange(0, 2);

}  // namespace
