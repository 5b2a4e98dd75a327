// Writing a 100,000-line table into a text window through the text output service.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/text/text_output.h"
#include "common/format.h"

namespace {

// Formats the table rows once, outside the timing, and then feeds them one by one through a
// TextTable into a TextWindow. Both benchmarks keep the order beginTable, appendLine for each row,
// endTable. One starts from an empty window; the other first fills the window untimed, which shows
// whether appending slows down when text is already there.
std::vector<std::string> tableLines(int count) {
  std::vector<std::string> lines;
  lines.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i)
    lines.push_back(kelta::format("%d\tQF%d\t%g\t%g\t%g\t%g\t%g\t%g", i + 1, i % 100, 0.01 * i, 10.5 + i % 7,
                                  -0.25 * (i % 3), 3.75, 0.125 * (i % 11), 0.0));
  return lines;
}

void BM_AppendLineTable(benchmark::State& state) {
  const auto lines = tableLines(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // Window and table are local to the pass, so creating and destroying them is part of the
    // measured time.
    kelta::TextWindow window;
    kelta::TextTable table;
    table.beginTable(window);
    for (const auto& line : lines) table.appendLine("", line);
    table.endTable();
    benchmark::DoNotOptimize(window.lineCount());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AppendLineTable)->Arg(100000)->Unit(benchmark::kMillisecond);

// The same table appended to a window that already holds one (clearText off).
void BM_AppendLineSecondTable(benchmark::State& state) {
  const auto lines = tableLines(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    kelta::TextWindow window;
    kelta::TextTable first;
    first.beginTable(window);
    for (const auto& line : lines) first.appendLine("", line);
    first.endTable();
    state.ResumeTiming();
    // A separate TextTable writes the second table, so it shares only the window with the first.
    kelta::TextTable table;
    table.beginTable(window);
    for (const auto& line : lines) table.appendLine("", line);
    table.endTable();
    benchmark::DoNotOptimize(window.lineCount());
  }
  // Counts only the timed rows: 100,000 per pass, although the window receives 200,000.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AppendLineSecondTable)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
