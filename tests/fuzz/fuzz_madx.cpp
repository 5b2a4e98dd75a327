// Feeds arbitrary bytes to the MAD-X deck reader: every input ends in a machine or in a message,
// never a crash, and a machine holds only finite numbers.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "exchange/madx_deck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  kelta::MadxReadOptions options;
  options.maxElements = 20000;
  // A CALL reads the input again, so that nested files are exercised without the disk.
  options.readFile = [input](const std::string&, std::string& text) {
    text = std::string(input.substr(0, input.size() / 2));
    return true;
  };
  const kelta::MadxReadResult r = kelta::readMadxText(input, "fuzz.madx", options);
  if (r.ok != r.error.empty()) __builtin_trap();
  if (!r.ok) return 0;
  if (r.machine.elements.empty() || !std::isfinite(r.machine.length)) __builtin_trap();
  for (const kelta::MadxPlaced& p : r.machine.elements) {
    if (!std::isfinite(p.entry)) __builtin_trap();
    for (const kelta::MadxAttributeValue& v : p.values)
      if (!std::isfinite(v.value)) __builtin_trap();
  }
  return 0;
}
