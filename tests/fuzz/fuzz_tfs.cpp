// Feeds arbitrary bytes to the MAD-X TFS import: every input ends in a report line, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "exchange/tfs_import.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const kelta::TfsImportResult r = kelta::importTfs(input, {"fuzz.tfs", "fuzz.opt"});
  // Whatever the bytes, the user is told something, and a failed import writes no lattice.
  if (r.conversion.windowLines.empty()) __builtin_trap();
  if (!r.conversion.ok && !r.conversion.output.empty()) __builtin_trap();
  return 0;
}
