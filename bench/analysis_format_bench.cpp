// The printf-style formatter against the C library, on a row of the Functions table.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "common/format.h"

namespace {

constexpr const char* kRow = "%4d\t%s\t%g\t%g\t%g\t%g\t%g\t%g\t%g\t%g\t%g\t%g\t%g";

void BM_FormatFunctionsRow(benchmark::State& state) {
  double s = 0;
  for (auto _ : state) {
    s += 1.2345678;
    std::string row = kelta::format(kRow, 17, "QF1", s, 1234.5678, -1.23456, 987.654, 0.0123, 12.5, 0.03, 0.0,
                                    0.0, 0.123456789, 0.98765);
    benchmark::DoNotOptimize(row);
  }
}
BENCHMARK(BM_FormatFunctionsRow);

// The same row as the table writers build it, field by field into a reused string.
void BM_AppendFunctionsRow(benchmark::State& state) {
  double s = 0;
  std::string row;
  for (auto _ : state) {
    s += 1.2345678;
    row.clear();
    kelta::appendDecimal(row, 17, 4);
    row += "\tQF1";
    for (double v : {s, 1234.5678, -1.23456, 987.654, 0.0123, 12.5, 0.03, 0.0, 0.0, 0.123456789, 0.98765}) {
      row += '\t';
      kelta::appendGeneral(row, v);
    }
    benchmark::DoNotOptimize(row.data());
  }
}
BENCHMARK(BM_AppendFunctionsRow);

void BM_SnprintfFunctionsRow(benchmark::State& state) {
  double s = 0;
  char buffer[512];
  for (auto _ : state) {
    s += 1.2345678;
    const int n = std::snprintf(buffer, sizeof buffer, kRow, 17, "QF1", s, 1234.5678, -1.23456, 987.654,
                                0.0123, 12.5, 0.03, 0.0, 0.0, 0.123456789, 0.98765);
    std::string row(buffer, static_cast<size_t>(n));
    benchmark::DoNotOptimize(row);
  }
}
BENCHMARK(BM_SnprintfFunctionsRow);

}  // namespace
