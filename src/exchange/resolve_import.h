#pragma once
// File|Import|from Resolve: a RESOLVE input file becomes a lattice file.
#include <string_view>

#include "exchange/conversion.h"
#include "exchange/mad_import.h"

namespace kelta {

inline constexpr const char* kResolveLimitMessage = "Error. File has more than 1900 names(20000 for WIN32)";
inline constexpr const char* kResolveLimitCaption = "Import";

ConversionResult importResolve(std::string_view text, const ImportPaths& paths);

}  // namespace kelta
