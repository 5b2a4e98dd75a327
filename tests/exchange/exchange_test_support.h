#pragma once
// What the exchange tests share: the fixture files, the analysis of a converted lattice text,
// and finding lines and elements in what was converted.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/settings.h"
#include "common/text_buffer.h"
#include "common/ui.h"
#include "lattice/analysis.h"
#include "lattice/calculator.h"
#include "lattice/element.h"

namespace kelta::test {

inline const std::string kExchangeData = std::string(KELTA_TEST_DATA) + "/exchange/";

inline std::string readData(const std::string& name) {
  std::ifstream in(kExchangeData + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Analyses a lattice text as File|Open and F2 would; true when it is a valid lattice.
inline bool analyseText(const std::string& text, Lattice& lattice, bool isRing = false) {
  TextDocument document(text);
  ScriptedUi ui;
  SCalculator calculator;
  ControlParameters control;
  if (isRing) control.mode = "Ring";
  AnalysisContext context{&document, ui, calculator, lattice, control, "", {}};
  const bool ok = analyseLattice(context, false) == 0;
  for (const auto& m : ui.messages) ADD_FAILURE() << m.caption << ": " << m.text;
  return ok;
}

inline std::vector<std::string> linesOf(const std::string& text) { return splitLines(text); }

// The first line that begins with the prefix; empty when none.
inline std::string lineStarting(const std::string& text, const std::string& prefix) {
  for (const std::string& line : splitLines(text))
    if (line.rfind(prefix, 0) == 0) return line;
  return {};
}

inline const Element& elementNamed(const Lattice& lattice, const std::string& name) {
  static const Element none;
  const int k = findElement(lattice.elements, name);
  EXPECT_GE(k, 0) << name;
  return k >= 0 ? lattice.elements[static_cast<size_t>(k)] : none;
}

inline std::vector<std::string> labels(const Lattice& lattice) {
  std::vector<std::string> out;
  for (const LatticePosition& p : lattice.positions) out.push_back(p.label);
  return out;
}

}  // namespace kelta::test
