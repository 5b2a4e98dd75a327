// CW Functions of a 1,000-position line at an integration step of 1 cm: every centimetre a piece
// map with the beam's field (principal axes, the solenoid's quartic, the bends' frames), the
// eigenvectors, the dispersion and the envelope carried through it.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_lattices.h"
#include "common/ui.h"
#include "coupled/space_charge_views.h"
#include "optics/twiss.h"

namespace {

using namespace kelta;
using namespace kelta::bench;

// 100 cells of ten positions: the generated ring's cell with a solenoid in place of a drift.
Lattice cwLine(int cells) {
  Lattice ring = generatedRing();
  const double rigidity = kelta::rigidity(kEnergy, kMass);
  ring.elements.push_back(makeElement("C1", 25, 2 * rigidity * 0.002));
  const int solenoid = static_cast<int>(ring.elements.size()) - 1;
  const std::vector<int> cell{0, 1, 2, 1, 3, solenoid, 4, 5, 6, 0};
  Lattice line;
  line.header = ring.header;
  line.elements = ring.elements;
  for (int c = 0; c < cells; ++c)
    for (int index : cell) {
      line.positions.push_back({index, std::string(line.elements[static_cast<size_t>(index)].nameView())});
      line.totalLength += line.elements[static_cast<size_t>(index)].L;
    }
  return line;
}

// The periodic coupled state of one cell without current, with both emittances.
TwissState4D cellStart(const Lattice& line) {
  Lattice cell = line;
  cell.positions.resize(10);
  const PeriodMatrix period = periodMatrix(cell);
  ScriptedUi ui;
  Eigenvalues4D lambda;
  EigenVectors4D vectors;
  TwissState4D state;
  if (eigenAnalysis4D(period.matrix, lambda, vectors, ui) == 0) twiss4DFromEigenvectors(vectors, state);
  state.emit1 = state.emit2 = 1e-5;
  return state;
}

void BM_CwFunctions1000PositionsAt1cm(benchmark::State& state) {
  const Lattice line = cwLine(100);
  const TwissState4D start = cellStart(line);
  const OpticsContext context{&line, nullptr, nullptr};
  Functions4DOptions options;
  options.toFile = true;
  std::string buffer;
  for (auto _ : state) {
    buffer.clear();
    const CwFunctionsResult r =
        cwFunctionsTable(context, line, start, 0.1, 1.0, options, [&](std::string_view text, bool) {
          buffer.append(text);
          buffer += " \n";
        });
    if (!r.message.empty()) state.SkipWithError(r.message.c_str());
    benchmark::DoNotOptimize(buffer.data());
  }
  state.counters["pieces"] = line.totalLength;
}
BENCHMARK(BM_CwFunctions1000PositionsAt1cm)->Unit(benchmark::kMillisecond);

}  // namespace
