// Feeds arbitrary bytes to the lattice analysis, with rewriting on.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lattice/analysis.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kelta::TextDocument text(std::string_view(reinterpret_cast<const char*>(data), size));
  kelta::ScriptedUi ui;
  kelta::SCalculator calculator;
  kelta::Lattice lattice;
  kelta::ControlParameters control;
  control.rewriteMainBuffer = true;
  kelta::AnalysisContext context{&text, ui, calculator, lattice, control, KELTA_FUZZ_DIRECTORY, {}};
  if (kelta::analyseLattice(context, true) == 0) {
    // A rewritten text must analyse again to the same text.
    const std::string once = text.text();
    kelta::analyseLattice(context, true);
    if (text.text() != once) __builtin_trap();
  }
  kelta::analyseHeader(context);
  kelta::analyseLine(context);
  return 0;
}
