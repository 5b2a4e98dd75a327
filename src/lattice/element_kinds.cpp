/*
 * Finds the table row of an element and reaches its values by slot. Rows and the fallback row are
 * constants, so a returned reference stays valid for the whole run.
 */
#include "lattice/element_kinds.h"

#include <string>

namespace kelta {

const ElementKind& kindOf(const Element& element) {
  static constexpr ElementKind kNoKind = [] {
    ElementKind kind{};
    kind.letter = '\0';
    kind.meaning = "no element";
    return kind;
  }();
  const ElementKind* kind = elementKind(element.type());
  return kind != nullptr ? *kind : kNoKind;
}

double* realSlot(Element& element, Slot slot) {
  switch (slot) {
    case Slot::L: return &element.L;
    case Slot::B: return &element.B;
    case Slot::G: return &element.G;
    case Slot::S: return &element.S;
    case Slot::Tilt: return &element.Tilt;
    case Slot::Aperture: return &element.Aperture;
    case Slot::OfsX: return &element.OfsX;
    case Slot::OfsY: return &element.OfsY;
    case Slot::TiltError: return &element.TiltError;
    case Slot::N: break;
  }
  return nullptr;
}

// N is not a double, so it is answered before realSlot, which would return null for it. The
// const_cast only serves a read.
double slotValue(const Element& element, Slot slot) {
  return slot == Slot::N ? element.N : *realSlot(const_cast<Element&>(element), slot);
}

// Built on the first call, in table order; the present rows give "OBDQC".
std::string_view fittableLetters() {
  static const std::string letters = [] {
    std::string s;
    for (const ElementKind& kind : kElementKinds)
      if (kind.fitSlots != 0) s += kind.letter;
    return s;
  }();
  return letters;
}

// Empty entries are skipped: for the Q row, Tilt gives 2.
int valueIndexOf(const ElementKind& kind, Slot slot) {
  for (size_t k = 0; k < kind.values.size(); ++k)
    if (kind.values[k] && kind.values[k]->slot == slot) return static_cast<int>(k);
  return -1;
}

}  // namespace kelta
