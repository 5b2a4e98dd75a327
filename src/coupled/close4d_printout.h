#pragma once
// What "Close 4D" prints: eigenvalues and eigenvectors of the one-period matrix, the periodic
// coupled lattice functions, the tunes with the closest tune approach, the momentum compaction
// and, for the excited orbit, the orbit it was built around.
#include <optional>
#include <string>
#include <vector>

#include "common/ui.h"
#include "coupled/twiss4d.h"
#include "optics/trajectory.h"
#include "optics/transfer_matrix.h"

namespace kelta {

inline constexpr const char* kCannotComputeTuneSplit = "Cannot compute tune split.";

struct Close4DResults {
  TransferMatrix period = identityMatrix();
  std::optional<Eigenvalues4D> eigenvalues;  // none: the tunes are the state's q1 and q2
  EigenVectors4D vectors;
  TwissState4D state;
  bool failed = false;     // the eigen-analysis failed: eigenvalues only
  double totalLength = 0;  // of one period [cm]
  std::optional<ExcitedOrbitReport> excitedOrbit;
};

// The minimum distance of the eigen-tunes that the coupling terms of the period allow, from
// the x and y blocks taken as uncoupled; none when a plane has no periodic beta.
std::optional<double> tuneSplit(const TransferMatrix& m);

// The lines of the 4D betas, alphas, phases (in degrees), U and the dispersions of a state, as
// Close 4D and Functions at Elem. print them.
void append4DFunctionLines(const TwissState4D& s, std::vector<std::string>& lines);

// Appends the printout to lines; a tune split that cannot be computed is reported through ui.
void printClose4DResults(const Close4DResults& results, Ui& ui, std::vector<std::string>& lines);

}  // namespace kelta
