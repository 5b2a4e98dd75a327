// Feeds arbitrary bytes to the RESOLVE import: every input ends in a message, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "exchange/resolve_import.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const kelta::ConversionResult r = kelta::importResolve(input, {"fuzz.res", "fuzz.opt"});
  // Whatever the bytes, the user is told something.
  if (r.windowLines.empty() && r.messages.empty()) __builtin_trap();
  return 0;
}
