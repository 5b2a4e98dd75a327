/*
 * Closes the ring's orbit from the start vector in the TrajParamBlock. Each step returns early on
 * failure, so the block is rewritten only after a successful closure.
 */
#include "app/trajectory_commands.h"

#include "optics/trajectory.h"

namespace kelta {

void closeTrajectoryCommand(Session& session) {
  if (!session.analyseBeforeCommand()) return;
  const TrajectoryClosureSettings& settings = session.trajectoryClosure;
  AnalysisContext context = session.analysisContext();
  ParticleVector v{};
  if (readTrajBlock(context, false, false, settings.transverseOnly, v) != 0) return;
  const OpticsContext optics{&session.lattice, &session.control, &session.ui()};
  // Nonzero from closeLinear4D and true from closeGeneral both mean failure; only the second is
  // reported here.
  if (settings.linearClosure4D) {
    if (closeLinear4D(optics, settings, v) != 0) return;
  } else if (closeGeneral(optics, settings, v)) {
    session.reportError(kCannotCloseTrajectory, "Close Error");
    return;
  }
  readTrajBlock(context, false, true, settings.transverseOnly, v);
}

void installTrajectoryCommands(Session& session) {
  session.setCommandHandler(CommandId::CloseTrajectory, closeTrajectoryCommand);
}

}  // namespace kelta
