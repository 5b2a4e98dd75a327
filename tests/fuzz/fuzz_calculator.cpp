// Feeds arbitrary lines to the calculator, one evaluation per line of the input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lattice/calculator.h"

// One calculator takes the lines in turn and is then asked for $a, so whatever state one line
// leaves behind meets the next.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  kelta::SCalculator calculator;
  double value = 0;
  std::string result, error;
  while (!input.empty()) {
    const size_t end = input.find('\n');
    calculator.evaluateLine(input.substr(0, end), "%12.9lg", value, result, error);
    // Without this break npos + 1 would wrap to 0 and the loop never end.
    if (end == std::string_view::npos) break;
    input.remove_prefix(end + 1);
  }
  std::string text;
  calculator.lookupVariable("$a", "%-15.10le", value, text);
  return 0;
}
