/*
 * Changes element strengths in place, either all together for a new beam energy or one element at
 * a time from a field integral. The kinds table decides which slot is changed and by which rule.
 * For integrals, readFieldIntegralLine supplies a name and value, and applyFieldIntegral converts
 * the value and reports old against new.
 */
#include "lattice/element_edits.h"

#include <cctype>
#include <charconv>
#include <cmath>

#include "common/format.h"
#include "common/units.h"
#include "lattice/element_kinds.h"

namespace kelta {

namespace {

// Field integrals are written in G*cm (and MV for cavities); the elements hold kG.
constexpr double kFieldPerIntegral = 0.001;

}  // namespace

bool scaleLatticeEnergy(Lattice& lattice, double newEnergy) {
  LatticeHeader& h = lattice.header;
  const double E = h.Energy, m = h.Mass, E1 = newEnergy;
  // The negated form also rejects NaN, which fails every comparison.
  if (!(E > 0 && E1 > 0 && std::isfinite(E1))) return false;
  // All factors are relative to the header's energy, so it must still match the elements when this
  // is called. With beta = sqrt(2mE + E*E) / (E + m), the factor e below is s times new beta over
  // old beta.
  const double s = rigidity(E1, m) / rigidity(E, m);
  // The electric fields follow p*beta.
  const double e = s * std::sqrt((2 * m * E1 + E1 * E1) / (2 * m * E + E * E)) * (E + m) / (m + E1);
  for (Element& x : lattice.elements)
    for (const std::optional<SlotScaling>& rule : kindOf(x).scaling) {
      if (!rule) continue;
      const double factor = rule->scaling == Scaling::Rigidity ? s
                            : rule->scaling == Scaling::Energy ? E1 / E
                                                               : e;
      *realSlot(x, rule->slot) *= factor;
    }
  h.Energy = E1;
  h.rigidity = rigidity(E1, m);
  return true;
}

bool readFieldIntegralLine(std::string_view line, std::string& name, double& value) {
  auto skipBlanks = [&](size_t at) {
    while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at]))) ++at;
    return at;
  };
  // from_chars skips no blanks and accepts no '+', so both are handled by hand before each number.
  // "Q1 3 +1.5e2" gives Q1 and 150.
  size_t at = skipBlanks(0);
  const size_t nameEnd = std::min(line.find_first_of(" \t\r\n\f\v", at), line.size());
  if (nameEnd == at || nameEnd - at > 15) return false;
  name = std::string(line.substr(at, nameEnd - at));
  at = skipBlanks(nameEnd);
  if (at < line.size() && line[at] == '+') ++at;
  // The integer must be present, but its value is dropped.
  int unused = 0;
  const auto [intEnd, intError] = std::from_chars(line.data() + at, line.data() + line.size(), unused);
  if (intError != std::errc()) return false;
  at = skipBlanks(static_cast<size_t>(intEnd - line.data()));
  if (at < line.size() && line[at] == '+') ++at;
  const auto [realEnd, realError] = std::from_chars(line.data() + at, line.data() + line.size(), value);
  (void)realEnd;
  return realError == std::errc();
}

bool applyFieldIntegral(Element& element, double v, std::string& report) {
  const ElementKind& kind = kindOf(element);
  if (kind.integral == IntegralRule::None || !kind.integralSlot) return false;
  const std::string name(element.nameView());
  double* slot = realSlot(element, *kind.integralSlot);
  // Under this rule the slot holds the integral itself, so no length is involved.
  if (kind.integral == IntegralRule::Value) {
    const double old = *slot;
    *slot = v;
    report = format("%s \told=%-9.3f \tnew*s=%-9.3f \tdelta=%-9.3f", name.c_str(), old, v, old - v);
    return true;
  }
  if (element.L == 0) return false;
  // With L = 20 and a slot of 5 the old integral is 100000; v = 90000 sets the slot to 4.5 and
  // reports a delta of 10000 and -10 percent.
  const double oldIntegral = element.L * *slot / kFieldPerIntegral;
  *slot = kFieldPerIntegral * v / element.L;
  report = format("%s \told=%-9.3lf \tnew*s=%-9.3lf \tdelta=%-9.3lf", name.c_str(), oldIntegral, v,
                  oldIntegral - v);
  // The percentage divides by the old integral, so it is left out when that is 0.
  if (oldIntegral != 0) report += format("\t%c=%-9.3lf", '%', 100 * v / oldIntegral - 100);
  return true;
}

}  // namespace kelta
