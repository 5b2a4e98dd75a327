#pragma once
// The optics of a lattice against a reference optics, as the window, kelta-cli and the Python
// module show it: the reference from a lattice or a file, the difference table and its summary.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/plots/plot_model.h"
#include "app/session/reference.h"
#include "app/session/session.h"
#include "exchange/optics_table_file.h"
#include "optics/optics_difference.h"

namespace kelta {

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

// A table of lattice functions read from a file's text (its source the file's name when it
// names none); none after the message.
std::optional<OpticsTableFile> tableOptics(const std::string& text, const std::string& name, Ui& ui);

// The reference a file's text holds: a lattice analysed in a session of its own with the
// settings of `like` (closed as a ring in ring mode), or a table of lattice functions read.
// name: the file's name, for the messages; directory: where its includes are found. None after
// the message.
std::optional<ReferenceOptics> referenceOfText(const std::string& text, const std::string& name,
                                               const std::string& directory, Session& like);

// The session's lattice as it is now, as a reference; none after the message.
std::optional<ReferenceOptics> currentReference(Session& session);

// Reads the reference from a file (any form referenceOfText reads, a lattice computed in the
// session's line or ring mode); false after the message.
bool setReferenceFromFile(Session& session, const std::string& path);

// The lines of the lattice text that changed since the reference was taken, as "-" (then) and
// "+" (now) lines in the order of the texts, at most `limit` of them; the rest counted.
std::vector<std::string> changedLatticeLines(std::string_view before, std::string_view after, size_t limit);

// The dashed reference curves of a Betas plot (betas and dispersions in m against S in m): the
// reference interpolated at the plot's abscissas where it has the slopes for it, its own points
// where it has not (a measured optics); none without a reference.
void setReferenceCurves(PlotModel& plot, const std::optional<ReferenceOptics>& reference);

// The dashed reference curves of a Betas 4D plot: the reference's coupled betas; none when it
// has none.
void setCoupledReferenceCurves(PlotModel& plot, const std::optional<ReferenceOptics>& reference);

// Set, Reference from File, Save, Clear, the Beta-beat and Phase Difference plots and Compare.
void installReferenceCommands(Session& session);

}  // namespace kelta
