#pragma once
// Cutting an element into equal pieces for the walks along the beam line that sample or
// integrate inside elements: the optics views, the synchrotron-radiation integrals and the
// trajectory walk. The kinds table says which types each walk keeps whole.
#include <cmath>
#include <utility>

#include "lattice/element.h"
#include "lattice/element_kinds.h"
#include "optics/element_maps.h"

namespace kelta {

// A guard against a step far below the length: finer pieces are a mistyped step, not a finer
// sampling, and the count has to fit an int.
inline constexpr int kMaxPieces = 1000000;

// floor(|L/step|) + 1 pieces, at most kMaxPieces; one without a positive step or for a type
// the walk keeps whole.
inline int pieceCount(const Element& element, double step, Walk walk) {
  if (!(step > 0) || keptWhole(element, walk)) return 1;
  const double n = std::floor(std::fabs(element.L / step)) + 1;
  return n < kMaxPieces ? static_cast<int>(n) : kMaxPieces;
}

// One of n equal pieces of an element: its length and a gain spread over it shared out.
inline Element pieceOf(const Element& element, int n) {
  Element piece = element;
  piece.L = element.L / n;
  if (const auto shared = kindOf(element).sharedByPieces) *realSlot(piece, *shared) /= n;
  return piece;
}

// The map of one piece as elementMatrix gives it; walks that build the piece maps themselves
// (the space-charge envelopes) pass their own callable of the same signature.
struct ElementPieceMap {
  const OpticsContext& context;
  double operator()(double& energy, double mass, double& pitch, const Element& piece, TransferMatrix& m,
                    double entryRoll, int sides) const {
    return elementMatrix(context, energy, mass, pitch, piece, m, entryRoll, sides);
  }
};

// Walks the n pieces of an element: m becomes each piece's matrix from pieceMap (elementMatrix's
// arguments and result) with its fringe sides and, for the bends B and D, the entry roll its
// predecessor left (the exit roll minus Tilt); energy and pitch advance piece by piece. After
// each piece visit(int j, const Element& piece, double entryEnergy) is called; false from it
// stops the walk, and then the walk returns false.
template <class PieceMap, class Visit>
bool walkElementPiecesWith(PieceMap&& pieceMap, const Element& element, int n, double& energy, double mass,
                           double& pitch, TransferMatrix& m, Visit&& visit) {
  const Element piece = pieceOf(element, n);
  const bool rolled = kindOf(element).sectorBend;
  double exitRoll = 0;
  for (int j = 0; j < n; ++j) {
    const int sides = (j == 0 ? kEntranceFringe : 0) | (j == n - 1 ? kExitFringe : 0);
    const double entryRoll = (rolled && j > 0) ? exitRoll - element.Tilt : 0.0;
    const double entryEnergy = energy;
    exitRoll = pieceMap(energy, mass, pitch, n == 1 ? element : piece, m, entryRoll, sides);
    if (!visit(j, static_cast<const Element&>(piece), entryEnergy)) return false;
  }
  return true;
}

// walkElementPiecesWith the element maps.
template <class Visit>
bool walkElementPieces(const OpticsContext& context, const Element& element, int n, double& energy,
                       double mass, double& pitch, TransferMatrix& m, Visit&& visit) {
  return walkElementPiecesWith(ElementPieceMap{context}, element, n, energy, mass, pitch, m,
                               std::forward<Visit>(visit));
}

}  // namespace kelta
