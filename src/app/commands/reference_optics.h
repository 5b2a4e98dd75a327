#pragma once
// The optics of a lattice against a reference optics, as the window, kelta-cli and the Python
// module show it: the reference from a lattice or a file, the difference table and its summary.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/session/session.h"
#include "exchange/optics_table_file.h"
#include "optics/optics_difference.h"

namespace kelta {

inline constexpr const char* kReferenceCaption = "Reference Optics";

// The lattice functions of the session's lattice, analysed again (a ring closed), at the exit of
// every element from s = 0, with the tunes, chromaticities (integration step of View|Integrals)
// and momentum compaction. None after the message was shown.
std::optional<OpticsTableFile> latticeOptics(Session& session);

// A lattice text has its "Kelta" line; anything else is read as a table of lattice functions.
bool isLatticeText(std::string_view text);

// The difference table: a heading and a row per compared point.
std::vector<std::string> opticsDifferenceLines(const OpticsDifference& difference);

// The summary: how the optics were compared, the tunes, chromaticities and momentum compaction
// of both with their change, and the largest and rms beat, dispersion and phase differences.
std::vector<std::string> opticsSummaryLines(const OpticsSummary& reference, const OpticsSummary& current,
                                            const OpticsDifference& difference);

}  // namespace kelta
