#pragma once
// The Edit menu's commands that change the lattice text by computation: Increment and
// Decrement of the parameter at the caret with the Steps, Scale Energy, Inverse Lattice and
// Read Field Integral; and the refresh of the open views after a step.
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/commands/commands.h"
#include "app/commands/dialog_table.h"
#include "app/session/session.h"

namespace kelta {

class TextTable;

// Increment (sign +1) or Decrement (sign -1) of the parameter at the caret of the lattice
// window; then the refresh of the open views. False when nothing was changed.
bool stepParameter(Session& session, int sign);

// The same for the value at (line, column) of the lattice window: the caret is put there first
// (the mouse wheel over a value).
bool stepValueAt(Session& session, int line, int column, int sign);

// Which command fills each plot slot; the refresh after a step runs it for every occupied slot.
struct ViewRefresh {
  PlotSlot slot;
  CommandId command;
};
std::span<const ViewRefresh> viewRefreshTable();

// With autoPlot every open plot is recomputed by its command; with autoPrint an open output
// text window gets the parameters at the end of the lattice again.
void refreshOpenViews(Session& session);

const DialogTable<ElementSteps>& stepsDialogTable();
const DialogTable<FieldIntegralSettings>& fieldIntegralDialogTable();

// Rescales every magnet to the kinetic energy newEnergy [MeV] and rewrites the header's energy
// line and the element lines. False when the lattice could not be analysed.
bool scaleEnergy(Session& session, double newEnergy);

// Replaces the lattice by its mirror image. invertFields is asked, after the header and the
// beam line have been rewritten, whether the dipole and cavity fields are inverted too. False
// when the lattice could not be analysed.
bool inverseLattice(Session& session, const std::function<bool()>& invertFields);

// Sets element strengths from the field integrals of a file. The report, when given, gets a
// line per element found and the closing count. Without compareOnly the changed elements'
// lines are rewritten. The number of elements changed; none when the lattice could not be
// analysed or the file could not be opened (after the message).
std::optional<int> readFieldIntegrals(Session& session, const std::string& path,
                                      const FieldIntegralSettings& settings, TextTable* report);

// The text line of every element of the analysed list; -1 for one read from an include file,
// which is never rewritten.
std::vector<int> elementTextLines(Session& session);

// Also installs Consistency Check and Compress.
void installEditingCommands(Session& session);

}  // namespace kelta
