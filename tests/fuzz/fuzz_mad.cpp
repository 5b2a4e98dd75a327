// Feeds arbitrary bytes to the MAD twiss import: every input ends in a message, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "exchange/mad_import.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const kelta::ConversionResult r =
      kelta::importMad(input, {"fuzz.twiss", "fuzz.opt"}, [](const std::string&) {
        return std::optional<kelta::MadBeam>(kelta::MadBeam{1000.0, kelta::kMadProtonMass});
      });
  // Whatever the bytes, the user is told something.
  if (r.windowLines.empty() && r.messages.empty()) __builtin_trap();
  return 0;
}
