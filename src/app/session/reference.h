#pragma once
// The reference optics a session keeps: the lattice functions of a moment the user chose (the
// lattice as it was then) or of a file, compared with the optics of the lattice as it is now.
#include <array>
#include <optional>
#include <string>

#include "exchange/optics_table_file.h"

namespace kelta {

inline constexpr const char* kReferenceCaption = "Reference Optics";

// Curves as a plot draws them: abscissas and up to four ordinates, in the plot's units.
struct ReferenceCurves {
  std::vector<float> x;
  std::array<std::vector<float>, 4> y;
  bool empty() const { return x.empty(); }
};

struct ReferenceOptics {
  OpticsTableFile optics;  // at the exit of every element, or the rows of the file
  // A lattice's functions also at pieces of at most fineStepCm, for the difference plots; empty
  // for a file.
  std::vector<OpticsPoint> fine;
  double fineStepCm = 0;
  // The coupled betas Beta_X_1, Beta_Y_2, Beta_Y_1, Beta_X_2 [m] along S [m], as the Betas 4D plot
  // samples them, where the lattice has a coupled solution (a ring, or a line with its
  // 4D_BetaBlock); empty otherwise and for a file.
  ReferenceCurves betas4D;
  std::string latticeText;  // the lattice text it was computed from; empty when read from a file
  std::string name;         // where it came from, for the summary: a lattice or a file name
};

// The file a lattice's reference is saved to and read back from: the lattice's name with ".ref"
// for its extension, in the lattice's folder.
std::string referenceFileBeside(const std::string& latticePath);

// The reference saved beside a lattice; none when there is no such file or it cannot be read
// (the message then says why).
struct SavedReference {
  std::optional<ReferenceOptics> reference;
  std::string error;
};
SavedReference readSavedReference(const std::string& latticePath);

}  // namespace kelta
