#pragma once
// File|Import|from MAD-X TFS: a MAD-X twiss table becomes a lattice file. The beam comes from
// the table's header, the elements from KEYWORD and the integrated strengths of each row (made
// into Kelta elements by the MAD-X conversion), the initial lattice functions from its first row.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/conversion.h"
#include "exchange/mad_import.h"
#include "exchange/madx_conversion.h"

namespace kelta {

inline constexpr const char* kImportTfsFilter = "(*.tfs)|*.tfs|(*.twiss)|*.twiss|(*.*)|*.*";

using TfsImportResult = MadxImportResult;

TfsImportResult importTfs(std::string_view text, const ImportPaths& paths);
// The same for the file paths.input, read a piece at a time; none when it cannot be opened.
std::optional<TfsImportResult> importTfsFile(const ImportPaths& paths);

}  // namespace kelta
