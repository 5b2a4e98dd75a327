#pragma once
// The table of lattice functions as a MAD-X TFS twiss table: MAD-X's column names, units and
// conventions (metres, phases in units of 2 pi, dispersion per PT) and a header with the beam,
// the tunes and the momentum compaction.
#include <string>

#include "optics/element_maps.h"
#include "optics/twiss.h"

namespace kelta {

struct TfsFunctionsOptions {
  std::string filter = "*";  // element-name filter of the Function Dialog
  bool matchCase = false;
  std::string title;  // @ TITLE
};

// A row for the start, one at the exit of every position that passes the filter (a bend's
// row after its exit edge, edges without rows of their own), and one for the end. start holds
// the functions at the start with their phases.
std::string functionsTfsText(const OpticsContext& context, const Lattice& lattice, const TwissState& start,
                             const TfsFunctionsOptions& options);

}  // namespace kelta
