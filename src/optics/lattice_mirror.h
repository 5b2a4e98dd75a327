#pragma once
// Inverse Lattice: the numbers of the lattice's mirror image, walked from its start to its end.
// The command writes them into the header, the beam line and the element list.
#include <vector>

#include "optics/element_maps.h"
#include "optics/optics_views.h"
#include "optics/twiss.h"

namespace kelta {

// Where the beam line ends: the start of the mirror image.
struct LatticeEnd {
  double energy = 0;
  OrbitPoint point;
  TwissState twiss;
  std::vector<double> exitRoll;  // per element: the exit roll of its first dipole position
  std::vector<bool> used;
};

LatticeEnd walkToEnd(const OpticsContext& context, const Lattice& lattice);

// The initial functions and angles of the mirror image: the end's, run backwards.
struct MirrorStart {
  TwissState twiss;
  double tetaX = 0, tetaY = 0;  // deg
};
MirrorStart mirrorStart(const LatticeEnd& end);

// A value of an element line changed for the mirror image: the n-th value (from 0).
struct ValueChange {
  int n;
  double value;
};

struct MirroredElement {
  Element element;  // with its changed values
  std::vector<ValueChange> changes;
};

// The element `index` of the list as the mirror image has it. False when the element takes its
// tilt from the exit of a dipole that the beam line never uses.
bool mirroredElement(const Lattice& lattice, size_t index, const LatticeEnd& end, MirroredElement& out);

}  // namespace kelta
