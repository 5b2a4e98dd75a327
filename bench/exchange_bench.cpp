// Import of a 10,000-element MAD twiss file and the three exports of a 10,000-position ring.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_lattices.h"
#include "common/format.h"
#include "exchange/lattice_export.h"
#include "exchange/mad_import.h"

namespace {

using namespace kelta;
using namespace kelta::bench;

// The ring written as MAD writes a twiss file: five lines per position, names repeating.
std::string twissOfRing(const Lattice& ring) {
  // Dividing by the rigidity turns fields and gradients into the energy-independent strengths that
  // MAD uses.
  const double br = rigidity(kEnergy, kMass);
  // The count includes the INITIAL record, so 10,000 positions give 10,001.
  std::string s = format("MAD \"BENCH RING\" TWISS LINE %d\n", static_cast<int>(ring.positions.size()) + 1);
  s += "INITIAL 0 0 0 0 1.938\n 0 0 0 0 0\n 0.1 10.0 0 1.0 0.01\n -0.1 5.0 0 0 0\n 0 0 0 0 0\n";
  for (size_t i = 0; i < ring.positions.size(); ++i) {
    const Element& e = ring.elementAt(i);
    // A type other than Q, B or S is written as a drift.
    const char* keyword = e.type() == 'Q'   ? "QUAD"
                          : e.type() == 'B' ? "SBEN"
                          : e.type() == 'S' ? "SEXT"
                                            : "DRIF";
    // Lengths go from cm to m, hence 1e4 for a gradient and 1e6 for a sextupole. QF has G/br =
    // 1/6000 per square cm, written as 1.6667 per square metre; a dipole's B * L / br is its bend
    // angle, 2 pi / 2000 = 0.0031416.
    s += format("%s%-16s %16.9E %16.9E %16.9E %16.9E\n", keyword, std::string(e.nameView()).c_str(),
                e.L * 0.01, e.B * e.L / br, e.G * 1e4 / br, e.S * 1e6 / br);
    s += format(" %16.9E %16.9E %16.9E %16.9E %16.9E\n", e.Tilt * kDegToRad, 0.0, 0.0, 0.0, 0.0);
    // These three fixed lines complete the five-line record; their values are the same at each
    // position.
    for (int k = 0; k < 3; ++k) s += " 1.0E+01 -1.0E-01 2.0E-01 0.0E+00 0.0E+00\n";
  }
  return s;
}

void BM_ImportMad10k(benchmark::State& state) {
  const std::string text = twissOfRing(generatedRing());
  // Answers the importer's beam question without a user. The energy given is the total one,
  // kinetic plus rest mass, whereas rigidity takes kEnergy alone.
  const MadBeamQuestion beam = [](const std::string&) {
    return std::optional<MadBeam>(MadBeam{kEnergy + kMass, kMass});
  };
  for (auto _ : state) {
    ConversionResult r = importMad(text, {"bench.twiss", "bench.opt"}, beam);
    benchmark::DoNotOptimize(r.output.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ImportMad10k)->Unit(benchmark::kMillisecond);

void BM_Export10k(benchmark::State& state) {
  const Lattice ring = generatedRing();
  const OpticsContext context{&ring, nullptr, nullptr};
  ExportOptions options;
  options.title = "MAIN:bench.opt";
  // A fixed date keeps the exported text the same from run to run.
  options.date = "Tue Dec 15 11:00:00 2026\n";
  // Benchmark arguments are integers, so the format travels as its enum value and is cast back
  // here.
  const auto f = static_cast<ExportFormat>(state.range(0));
  for (auto _ : state) {
    ConversionResult r = exportLattice(f, ring, context, options);
    benchmark::DoNotOptimize(r.output.data());
  }
}
BENCHMARK(BM_Export10k)
    ->Arg(static_cast<int>(ExportFormat::Mad))
    ->Arg(static_cast<int>(ExportFormat::Resolve))
    ->Arg(static_cast<int>(ExportFormat::VarenDimad))
    ->Unit(benchmark::kMillisecond);

}  // namespace
