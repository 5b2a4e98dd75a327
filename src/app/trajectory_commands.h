#pragma once
// Tools|Close Trajectory: the closed orbit of the ring written into the TrajParamBlock.
#include "app/session.h"

namespace kelta {

// Closes the ring's orbit by the chosen closure, starting from the TrajParamBlock, and writes
// the closed orbit back into the block. Stops after a message when the block is missing or the
// orbit cannot be closed.
void closeTrajectoryCommand(Session& session);
void installTrajectoryCommands(Session& session);

}  // namespace kelta
