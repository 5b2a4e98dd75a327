#pragma once
// The reports of kelta-cli as tables of numbers at full precision, for --format csv, json and
// tfs: the same rows, names and settings as the output window's text, from the computing core.
#include <optional>
#include <string>
#include <vector>

#include "cli/table_output.h"
#include "tracking/tracking.h"

namespace kelta {
class Session;
}

namespace kelta::cli {

// The lattice the tables are computed for: energy, mass, periods, length and mode.
std::vector<TableValue> latticeHeaderValues(const Session& session);

// View|Functions with the session's Function Dialog settings; Q1, Q2 in the header are the phase
// advances over the rows' line. None after the reason was shown (a ring that does not close).
std::optional<Table> functionsReportTable(Session& session);
// View 4D|Functions 4D and SpaceCharge|CW Functions with the same settings.
std::optional<Table> functions4DReportTable(Session& session);
std::optional<Table> cwFunctionsReportTable(Session& session);
// Tools|TypeTrajectory with the session's Trac Parameters.
std::optional<Table> trajectoryReportTable(Session& session);
// View|Matrix of elements first ... last (1-based, first <= last, both in the beam line).
std::optional<Table> matrixReportTable(Session& session, int first, int last);
// The result records of a tracking run.
Table trackRecordsTable(const Session& session, const std::vector<ResultRecord>& records);
// The findings of Edit|Consistency Check, one row each.
Table checkFindingsTable(const Session& session, const std::vector<std::string>& findings);

}  // namespace kelta::cli
