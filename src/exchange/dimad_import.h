#pragma once
// File|Import|from DIMAD: a DIMAD output listing becomes a lattice file.
#include <string_view>

#include "exchange/conversion.h"
#include "exchange/mad_import.h"

namespace kelta {

inline constexpr double kDimadDefaultMass = 0.511006;

// Converts the listing for a particle of the given mass [MeV].
ConversionResult importDimad(std::string_view text, const ImportPaths& paths, double mass);

}  // namespace kelta
