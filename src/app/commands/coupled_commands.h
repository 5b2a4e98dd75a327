#pragma once
// The commands of the coupled (x-y) optics as functions of the session: Close 4D, Update
// 4D-betas and the 4D control dialog, and the start state every coupled view begins with.
#include "app/commands/dialog_table.h"
#include "app/session/session.h"
#include "coupled/beta_block.h"
#include "coupled/twiss4d.h"
#include "tracking/matched_beam.h"

namespace kelta {

inline constexpr const char* kCoupledControlDialogTitle = "4D control dialog";
inline constexpr const char* kCoupledUpdateLabel = "Update 4D parameters before calculations";

struct Start4DResult {
  enum class Status {
    Ready,       // state holds the start of the lattice
    FitStopped,  // a fit was running: the command only asked it to stop
    Failed,      // a message has been shown
  };
  Status status = Status::Failed;
  TwissState4D state;

  bool ready() const { return status == Status::Ready; }
};

// The coupled state at the start of the lattice: the periodic solution of a ring, the
// 4D_BetaBlock of a line. The views that need the emittances read them from the block in
// both modes; a ring's periodic solution then replaces everything else.
Start4DResult start4DState(Session& session, bool needsEmittances = false);

// The block of the lattice window, searched after its "end list"; the session must have
// analysed its lattice.
BetaBlockText sessionBetaBlock(Session& session);

// Close 4D: the periodic coupled solution printed into the 4D text window and written into
// the block. True when the lattice closed and its functions could be computed.
bool close4D(Session& session);
// Update 4D-betas: the block rewritten, its phases and U solved for from the betas and
// alphas. True when the block was read without a fault.
bool update4DBetas(Session& session);

// The check box of the 4D control dialog bound to the session's flag.
const DialogTable<Session>& coupledControlDialogTable();
// OK stores the check box; Cancel leaves the flag as it was.
void coupledControlDialog(Session& session);

void installCoupledCommands(Session& session);

}  // namespace kelta
