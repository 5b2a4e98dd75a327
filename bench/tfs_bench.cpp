// Import of a 100,000-row MAD-X TFS twiss table: a ring of FODO cells with sextupoles, every
// magnet under its own name, as MAD-X writes a large machine.
#include <benchmark/benchmark.h>

#include <string>

#include "common/format.h"
#include "exchange/tfs_import.h"

namespace {

using namespace kelta;

constexpr int kRows = 100000;

std::string ringTable() {
  std::string s =
      "@ NAME %05s \"TWISS\"\n@ PARTICLE %06s \"PROTON\"\n@ MASS %le 0.938272\n@ ENERGY %le 7000\n"
      "* NAME KEYWORD S L ANGLE K1L K2L TILT E1 E2 BETX ALFX MUX BETY ALFY MUY DX DPX DY DPY\n"
      "$ %s %s %le %le %le %le %le %le %le %le %le %le %le %le %le %le %le %le %le %le\n";
  s.reserve(260u * kRows);
  double at = 0;
  for (int i = 0; i < kRows; ++i) {
    static const char* const kKeywords[] = {"QUADRUPOLE", "DRIFT", "SBEND", "DRIFT", "SEXTUPOLE", "DRIFT"};
    static const double kLengths[] = {3.1, 1.2, 14.3, 1.2, 0.4, 0.9};
    const int kind = i % 6;
    const double length = kLengths[kind];
    at += length;
    const double k1l = kind == 0 ? ((i / 6) % 2 ? -0.027 : 0.027) : 0.0;
    s += format(
        "\"E.%d\" \"%s\" %.10e %.10e %.10e %.10e %.10e 0 0 0 %.10e %.10e %.10e %.10e %.10e %.10e %.10e 0 0 "
        "0\n",
        i, kKeywords[kind], at, length, kind == 2 ? 0.0038 : 0.0, k1l, kind == 4 ? 0.05 : 0.0, 100.0 + kind,
        -1.5 + kind, 0.01 * i, 80.0 - kind, 1.2, 0.011 * i, 1.9);
  }
  return s;
}

void BM_ImportTfs100k(benchmark::State& state) {
  const std::string text = ringTable();
  for (auto _ : state) {
    TfsImportResult r = importTfs(text, {"bench.tfs", "bench.opt"});
    if (!r.conversion.ok) state.SkipWithError("import failed");
    benchmark::DoNotOptimize(r.conversion.output.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ImportTfs100k)->Unit(benchmark::kMillisecond);

}  // namespace
