// Reading a MAD-X machine as the large ones come: a sequence file of 13,000 placed elements
// (FROM markers, inherited classes, deferred strengths) and a strength file of 30,000 lines;
// and the whole import of it into a lattice text (read, convert, close the ring, write).
#include <benchmark/benchmark.h>

#include <string>

#include "common/format.h"
#include "exchange/madx_deck.h"
#include "exchange/madx_import.h"

namespace {

using namespace kelta;

// Generates a sequence file and a strength file in memory and times the reader alone, then the
// full import. A small deck CALLs both by name, and a readFile callback serves them from strings,
// so no disk access is measured. The sequence comes first and uses strengths that the second file
// defines, which works because those assignments are deferred with :=. Both files derive their
// cell count from kElements, so their names match.
constexpr int kElements = 13000;
constexpr int kStrengthLines = 30000;
constexpr double kCellLength = 10.0;  // four elements to a cell

std::string sequenceFile() {
  std::string s =
      "option, -echo, rbarc=false;\nconst real l.mq = 3.1;\nconst real l.mb = 5.0;\n"
      "mq: quadrupole, l := l.mq;\nmb: sbend, l := l.mb, angle := ab;\nms: sextupole, l=0.4;\nbpm: "
      "monitor;\n";
  const int cells = kElements / 4;
  s.reserve(80u * kElements);
  appendFormat(s, "ring: sequence, l=%g, refer=centre;\n", cells * kCellLength);
  for (int c = 0; c < cells; ++c) {
    // Cell 0 shows that the elements do not overlap: the quadrupole is centred at 0.05 + 1.8 =
    // 1.85 and spans 0.3 to 3.4, the bend 3.5 to 8.5, the sextupole 8.8 to 9.2, inside a cell of
    // 10.
    const double at = c * kCellLength;
    appendFormat(s, "ip.%d: marker, at=%g;\n", c, at + 0.05);
    appendFormat(s, "mq.%d.b1: mq, at=1.8, from=ip.%d, k1 := kq.%d;\n", c, c, c);
    appendFormat(s, "mb.%d.b1: mb, at=%g, k1 := kb.%d, e1 := eb;\n", c, at + 6.0, c);
    appendFormat(s, "ms.%d.b1: ms, at=%g, k2 := ks.%d;\n", c, at + 9.0, c);
  }
  s += "endsequence;\nreturn;\n";
  return s;
}

std::string strengthFile() {
  // 3250 is kElements / 4 written out: one bend per cell, together a full turn. It has to change
  // with kElements.
  std::string s = "ab := twopi / 3250; eb = 0; kqf = 0.0087; kqd = -0.0087;\n";
  s.reserve(40u * kStrengthLines);
  const int cells = kElements / 4;
  int lines = 1;
  for (int c = 0; c < cells; ++c, lines += 3) {
    // Refers to a dq defined further down, so it must stay deferred; ks does the same with ksf,
    // set on the last line.
    appendFormat(s, "kq.%d := %s * (1 + 1e-4 * dq.%d);\n", c, c % 2 == 0 ? "kqf" : "kqd", c);
    appendFormat(s, "kb.%d = %.6e;\n", c, 1e-6 * (c % 7));
    appendFormat(s, "ks.%d := ksf * %g;\n", c, 1.0 + 0.001 * (c % 11));
  }
  // After 1 + 3 * 3250 = 9,751 lines, 20,249 remain to reach 30,000. k % cells wraps round, so
  // each dq is assigned six or seven times.
  for (int k = 0; lines < kStrengthLines; ++k, ++lines)
    appendFormat(s, "dq.%d = %.6e;\n", k % cells, 0.01 * (k % 13));
  s += "ksf = 0.05;\n";
  return s;
}

// The deck CALLs the two generated files.
struct GeneratedDeck {
  std::string sequence = sequenceFile();
  std::string strengths = strengthFile();
  MadxReadOptions options;
  const std::string deck =
      "call, file=\"machine.seq\";\ncall, file=\"optics.str\";\nbeam, particle=proton, energy=7000;\nuse, "
      "sequence=ring;\n";

  GeneratedDeck() {
    // The lambda holds this object's address, so a copied or moved deck would still read from the
    // original; the benchmarks use it where it was built.
    options.readFile = [this](const std::string& path, std::string& text) {
      text = path == "machine.seq" ? sequence : strengths;
      return path == "machine.seq" || path == "optics.str";
    };
  }
  int64_t bytes() const { return static_cast<int64_t>(sequence.size() + strengths.size()); }
};

void BM_ReadMadxDeck13k(benchmark::State& state) {
  const GeneratedDeck g;
  for (auto _ : state) {
    MadxReadResult r = readMadxText(g.deck, "deck.madx", g.options);
    if (!r.ok) state.SkipWithError(r.error.c_str());
    benchmark::DoNotOptimize(r.machine.elements.data());
  }
  // The rate covers the two generated files; the few lines of the deck itself are not counted.
  state.SetBytesProcessed(state.iterations() * g.bytes());
}
BENCHMARK(BM_ReadMadxDeck13k)->Unit(benchmark::kMillisecond);

void BM_ImportMadxDeck13k(benchmark::State& state) {
  const GeneratedDeck g;
  for (auto _ : state) {
    MadxImportResult r = importMadxText(g.deck, {"deck.madx", "deck.opt"}, g.options);
    if (!r.conversion.ok) state.SkipWithError(r.conversion.windowLines.back().c_str());
    benchmark::DoNotOptimize(r.conversion.output.data());
  }
  state.SetBytesProcessed(state.iterations() * g.bytes());
}
BENCHMARK(BM_ImportMadxDeck13k)->Unit(benchmark::kMillisecond);

}  // namespace
