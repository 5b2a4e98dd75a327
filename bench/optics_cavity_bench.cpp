// One field-file cavity map at the default 110 steps per wave length: calibration and two rays.
#include <benchmark/benchmark.h>

#include <cmath>

#include "common/units.h"
#include "lattice/spline.h"
#include "optics/cavity_field.h"

namespace {

// A 30 cm cosine cell sampled at 101 points, as a field file gives it.
kelta::FileReference cosineCell() {
  constexpr double length = 30.0;
  constexpr int points = 101;
  kelta::FileReference f;
  for (int i = 0; i < points; ++i) {
    const double z = -0.5 * length + length * i / (points - 1);
    f.x.push_back(z);
    f.y.push_back(std::cos(kelta::kPi * z / length));
  }
  f.secondDerivatives = kelta::naturalSplineSecondDerivatives(f.x, f.y);
  return f;
}

// 10 MeV protons gaining 2 MeV at -20 degrees, 400 cm wave length: 828 steps.
void BM_CavityFieldMap(benchmark::State& state) {
  const kelta::FileReference field = cosineCell();
  kelta::Element cavity;
  cavity.setName("w1");
  cavity.L = 30.0;
  cavity.G = 2.0;
  cavity.S = -20.0;
  cavity.Tilt = 400.0;
  kelta::TransferMatrix m;
  double exitEnergy = 0;
  for (auto _ : state) {
    const int code = kelta::cavityFieldMap(field, 10.0, kelta::kProtonMassMeV, cavity, 110, m, exitEnergy);
    benchmark::DoNotOptimize(code);
    benchmark::DoNotOptimize(m);
    benchmark::DoNotOptimize(exitEnergy);
  }
}
BENCHMARK(BM_CavityFieldMap)->Unit(benchmark::kMicrosecond);

}  // namespace
