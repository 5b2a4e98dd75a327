#pragma once
#include <string>

namespace kelta {

// The text that File|New puts into a fresh lattice window.
const std::string& latticeTemplate();

}  // namespace kelta
