#pragma once
// Tools|Tune Diagram and Tools|Show External file: the windows that need no computation of the
// lattice.
#include <vector>

#include "app/session/session.h"
#include "app/tools/tune_window.h"

namespace kelta {

// Opens a tune diagram after TuneDialog; Cancel opens none (the window number stays used).
void openTuneDiagram(Session& session);
// Opens an external plot after ExterPlotDlg when its file can be read.
void showExternalFile(Session& session);

// The working points of the lattice window's text as it stands: the tunes of Close Lattice and
// the eigen-tunes of Close 4D, each times the number of periods. The text is analysed on a copy
// without a word to the user or a change to the session; a lattice that does not analyse or
// close gives no point.
std::vector<LatticeTunePoint> latticeTunePoints(Session& session);

void installToolsWindowsCommands(Session& session);

}  // namespace kelta
