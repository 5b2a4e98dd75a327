#pragma once
// The commands Consistency Check and Compress: their windows, dialog and files. The check
// itself is optics' consistencyFindings, the compression lattice's compressLattice.
#include "app/commands/dialog_table.h"
#include "app/session/session.h"
#include "lattice/compression.h"
#include "optics/consistency_check.h"

namespace kelta {

const DialogTable<CompressionSettings>& compressDialogTable();

void consistencyCheckCommand(Session& session);
void compressCommand(Session& session);

void installConsistencyCommands(Session& session);

}  // namespace kelta
