#pragma once
// Consistency Check: suspicious constructions of an analysed lattice, such as an edge without
// its dipole or an element listed and never used.
#include <string>
#include <vector>

#include "optics/element_maps.h"

namespace kelta {

// The findings of the check, one line each, ending with "Check is finished".
std::vector<std::string> consistencyFindings(const OpticsContext& context, const Lattice& lattice);

}  // namespace kelta
