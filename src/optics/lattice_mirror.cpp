/*
 * Computes what a lattice looks like when traversed backwards. walkToEnd carries orbit, energy and
 * optics functions to the last position; its result feeds mirrorStart, which reverses the final
 * state, and mirroredElement, which rewrites single elements by the mirror rule of their kind.
 */
#include "optics/lattice_mirror.h"

#include "lattice/element_kinds.h"
#include "optics/transfer_matrix.h"

namespace kelta {

namespace {

// -x without the negative zero, which would be written as "-0".
double negated(double x) { return 0.0 - x; }

}  // namespace

LatticeEnd walkToEnd(const OpticsContext& context, const Lattice& lattice) {
  const LatticeHeader& h = lattice.header;
  LatticeEnd end;
  end.exitRoll.assign(lattice.elements.size(), 0.0);
  end.used.assign(lattice.elements.size(), false);
  end.point = {h.X, h.Y, h.Z, h.tetaX, h.tetaY, h.S};
  end.twiss = lineInitialState(h);
  EigenState eigen = eigenFromTwiss(end.twiss);
  double energy = h.Energy, pitch = h.tetaY;
  TransferMatrix m;
  for (size_t i = 0; i < lattice.positions.size(); ++i) {
    const Element& element = lattice.elementAt(i);
    // Runs before elementMatrix, which replaces energy by the exit energy.
    advanceOrbit(end.point, element, energy, h.Mass);
    const double roll = elementMatrix(context, energy, h.Mass, pitch, element, m);
    propagate(m, end.twiss, eigen);
    const auto index = static_cast<size_t>(lattice.positions[i].element);
    // Tested before used is set, so later positions of the same dipole leave the first roll in
    // place.
    if (kindOf(element).sectorBend && !end.used[index]) end.exitRoll[index] = roll;
    end.used[index] = true;
  }
  end.energy = energy;
  return end;
}

MirrorStart mirrorStart(const LatticeEnd& end) {
  MirrorStart start;
  TwissState& t = start.twiss;
  t = end.twiss;
  t.alfaX = negated(t.alfaX);
  t.alfaY = negated(t.alfaY);
  // Turning round flips the horizontal axis as well as the direction of travel: dispX changes sign
  // and its slope keeps it, while vertically only the slope flips.
  t.dispX = negated(t.dispX);
  t.dispPrY = negated(t.dispPrY);
  // Half a turn, kept within ±180: 30 becomes -150, and 0 becomes 180.
  start.tetaX = end.point.theta > 0 ? end.point.theta - 180 : end.point.theta + 180;
  start.tetaY = negated(end.point.phi);
  return start;
}

bool mirroredElement(const Lattice& lattice, size_t index, const LatticeEnd& end, MirroredElement& out) {
  const Element& e = lattice.elements[index];
  const ElementKind& kind = kindOf(e);
  const MirrorRule& rule = kind.mirror;
  out.element = e;
  out.changes.clear();
  if (rule.tiltFromExitRoll && !end.used[index]) return false;
  const auto change = [&](Slot slot, double value) {
    *realSlot(out.element, slot) = value;
    out.changes.push_back({valueIndexOf(kind, slot), value});
  };
  // Values are read from e, not from the copy being changed.
  for (const std::optional<Slot>& slot : rule.negated)
    if (slot) change(*slot, negated(slotValue(e, *slot)));
  if (rule.tiltFromExitRoll) change(Slot::Tilt, negated(end.exitRoll[index]));
  return true;
}

}  // namespace kelta
