// Feeds arbitrary bytes to the reader of reference optics (the program's reference file, a
// measured optics, a Functions table, a MAD-X TFS table): a table or a reason, never a crash.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "exchange/optics_table_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const kelta::OpticsTableReadResult r = kelta::readOpticsTable(input);
  if (!r.ok) {
    if (r.error.empty()) __builtin_trap();
    return 0;
  }
  // A table read goes forward in s, and what is written of it reads back the same.
  for (std::size_t i = 0; i < r.table.points.size(); ++i) {
    if (!std::isfinite(r.table.points[i].s)) __builtin_trap();
    if (i > 0 && r.table.points[i].s < r.table.points[i - 1].s) __builtin_trap();
  }
  const kelta::OpticsTableReadResult again = kelta::readOpticsTable(kelta::opticsTableText(r.table));
  if (!again.ok || again.table.points.size() != r.table.points.size()) __builtin_trap();
  return 0;
}
