#pragma once
// The column file of lattice functions with MAD-style element types and strengths, written by
// the command line's -S option.
#include <string>
#include <vector>

#include "optics/element_maps.h"
#include "optics/twiss.h"

namespace kelta {

struct ColumnFileOptions {
  std::string filter = "*";
  bool matchCase = false;
  bool omitFirstLetter = false;  // "Do not print the first letter of name"
  std::string extra;             // written as "#text" when longer than one character
};

// B rho of the type columns: this factor, not the header rigidity's, as the files have always had.
inline constexpr double kColumnRigidityPerMeV = 3.3356404846685623;

// The whole file from the start values; the phases continue from those of the start. A name
// that would lose its first letter to become another element's keeps it, with an entry in
// `renamed`.
std::string columnFileText(const OpticsContext& context, const Lattice& lattice, const TwissState& start,
                           const ColumnFileOptions& options, std::vector<std::string>* renamed = nullptr);

}  // namespace kelta
