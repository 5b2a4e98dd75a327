#pragma once
// Tools|Trajectory, Tools|TypeTrajectory and Tools|Close Trajectory.
#include <functional>
#include <string>

#include "app/commands/dialog_table.h"
#include "app/session/session.h"
#include "common/ui.h"
#include "optics/trajectory_walk.h"

namespace kelta {

// Closes the ring's orbit by the chosen closure, starting from the TrajParamBlock, and writes
// the closed orbit back into the block. Stops after a message when the block is missing or the
// orbit cannot be closed.
void closeTrajectoryCommand(Session& session);

// Plots the trajectory from the ring's closed orbit or the line's TrajParamBlock in the
// trajectory plot window, in the kind chosen in the trajectory closure dialog.
void trajectoryCommand(Session& session);

// Asks for the Trac Parameters and prints the trajectory table into the text output window;
// a ring's orbit is closed first.
void typeTrajectoryCommand(Session& session);

// The TypeTrajectory table without a dialog, from session.trajectoryReport: the orbit closed
// first when `close` (by session.trajectoryClosure), else started from the TrajParamBlock;
// written to `path` as text lines ("%s \n" each) or, with `records`, as 32-byte records
// (label in 16 NUL-padded bytes, "START" first, then x and y as doubles). False after the
// message when the lattice could not be analysed, the start failed or the file could not
// be written.
bool writeTrajectoryTable(Session& session, const std::string& path, bool close, bool records);

// The lines of the TypeTrajectory table as the command makes them, without a dialog or a
// window: from session.trajectoryReport, a ring's orbit closed first. False after the message
// when the lattice could not be analysed or the start failed; a walk stopped at the threshold
// shows its message and keeps the lines so far.
bool trajectoryTableLines(Session& session, const std::function<void(const TrajectoryTableLine&)>& line);

// The Trac Parameters Dialog's binding table; the dialog filled from the settings, and the
// settings read back from it.
const DialogTable<TrajectoryTableOptions>& trajectoryReportDialogTable();
DialogDescription trajectoryReportDialog(const TrajectoryReportSettings& settings);
void readTrajectoryReportDialog(const DialogDescription& dialog, TrajectoryReportSettings& settings);

void installTrajectoryCommands(Session& session);

}  // namespace kelta
