/*
 * Serves the menu commands and the file export for a beam focused by its own field. The plots and
 * both table routines begin with cwStart and go no further unless its ready flag is set. The state
 * and current it returns, together with the step kept in the session, then feed cwPlotData or
 * cwFunctionsTable, whose output goes to a plot window, the text window or a file.
 * spaceChargeControl changes that shared step, so a new value acts on the next plot or table
 * computed.
 */
#include "app/commands/space_charge_commands.h"

#include <algorithm>
#include <optional>

#include "app/commands/coupled_commands.h"
#include "app/commands/coupled_views_commands.h"
#include "app/commands/report_dialogs.h"
#include "app/commands/views_commands.h"
#include "app/plots/plot_window.h"
#include "app/text/text_output.h"
#include "common/format.h"
#include "coupled/space_charge_views.h"

namespace kelta {

namespace {

// Sizes and Projections deliberately yield the same slot, so drawing one reuses the window of the
// other.
PlotSlot plotSlotOf(CwPlotKind kind) {
  switch (kind) {
    case CwPlotKind::Betas: return PlotSlot::CwBetasPlot;
    case CwPlotKind::Sizes:
    case CwPlotKind::Projections: return PlotSlot::CwSizesPlot;
    case CwPlotKind::Phases: return PlotSlot::CwPhasesPlot;
  }
  // Reached only when kind matches no case above; without a default label, a compiler can warn
  // about an enumerator that has no slot.
  return PlotSlot::CwBetasPlot;
}

void cwPlotCommand(Session& session, CwPlotKind kind) {
  const CwStart start = cwStart(session);
  if (!start.ready) return;
  const PlotSlot slot = plotSlotOf(kind);
  PlotWindow* reused = session.plotWindow(slot);
  CwPlotOptions options;
  // An open window keeps its own point capacity, so a changed plotPoints counts only when the slot
  // has no window. A new window gets at least two points: a setting of 0 or 1 becomes 2.
  options.plot.points = reused ? reused->model().pointCapacity : std::max(session.control.plotPoints, 2);
  const BetasPlotScale& b = session.betasPlotScale;
  options.plot.betasScale = {b.leftMin, b.leftMax, b.rightMin, b.rightMax};
  options.current = start.settings.current;
  options.integrationStep = session.spaceChargeStep;
  const Coupled4DPlotData data =
      cwPlotData(kind, opticsContext(session), session.lattice, start.state, options);
  // Sizes and Projections share a window whose right axis each sets anew.
  showCoupled4DPlot(session, slot, data, options.plot.points, slot == PlotSlot::CwSizesPlot);
}

}  // namespace

// Every early return leaves ready false, even when the state has already been filled and only the
// second block failed. Callers must therefore test ready before using state or settings.
CwStart cwStart(Session& session) {
  CwStart start;
  if (!session.passesIdleTest() || !session.analyseBeforeCommand()) return start;
  BetaBlockText block = sessionBetaBlock(session);
  if (read4DBetaBlock(block, false, session.coupledOpticsUpdate, start.state) != 0) return start;
  if (readSpaceChargeBlock(block, start.settings) != 0) return start;
  start.ready = true;
  return start;
}

void cwBetasCommand(Session& session) { cwPlotCommand(session, CwPlotKind::Betas); }
void cwSizesCommand(Session& session) { cwPlotCommand(session, CwPlotKind::Sizes); }
void cwProjectionsCommand(Session& session) { cwPlotCommand(session, CwPlotKind::Projections); }
void cwPhasesCommand(Session& session) { cwPlotCommand(session, CwPlotKind::Phases); }

void cwFunctionsCommand(Session& session) {
  // A dialog that returns false ends the command before the idle test and the analysis are run.
  if (!functionDialogTable().run(session.ui(), session.functionReport.options)) return;
  const CwStart start = cwStart(session);
  if (!start.ready) return;
  TextTable table;
  table.beginTable(session.textOutputWindow());
  const CwFunctionsResult r = cwFunctionsTable(
      opticsContext(session), session.lattice, start.state, start.settings.current, session.spaceChargeStep,
      functions4DOptions(session, false), [&](std::string_view text, bool) { table.appendLine(text); });
  table.endTable();
  if (!r.message.empty()) session.ui().message(r.message, k4DViewCaption);
}

// An empty message with a false result means the start failed, which is why message is cleared
// before cwStart. The table is gathered in memory and written only after the propagation reports
// no message, so a failed propagation leaves an existing file at path untouched.
bool writeCwFunctionsTable(Session& session, const std::string& path, std::string& message) {
  message.clear();
  const CwStart start = cwStart(session);
  if (!start.ready) return false;
  const Functions4DOptions o = functions4DOptions(session, true);
  std::string buffer;
  const CwFunctionsResult r = cwFunctionsTable(
      opticsContext(session), session.lattice, start.state, start.settings.current, session.spaceChargeStep,
      o, savedTableLines(buffer, o.printEnergy, session.lattice.positions.size()));
  if (!r.message.empty()) {
    message = r.message;
    return false;
  }
  return writeTableFile(path, buffer, message);
}

void spaceChargeControl(Session& session) {
  double length = kLengthWithoutLattice;
  if (session.latticeText()) {
    if (!session.passesIdleTest() || !session.analyseBeforeCommand()) return;
    length = session.lattice.totalLength;
  }
  const std::optional<std::string> typed =
      session.ui().inputLine(kIntegrationStepTitle, kIntegrationStepPrompt,
                             format("%lg", session.spaceChargeStep), report_dialog::kNumberLength);
  if (!typed) return;
  const auto step = checkedNumber(session.ui(), kIntegrationStepPrompt, *typed, NumberRule::Positive);
  if (!step) return;
  // A step of almost nothing would cut the beam line into endless pieces.
  const double smallest = length * kSmallestStepPart;
  // Without a lattice the floor is 10000 * 1e-6 = 0.01 cm: an entry of 0.001 is stored as 0.01,
  // while 5 stays 5. With a lattice the floor grows in proportion to its length.
  session.spaceChargeStep = *step >= smallest ? *step : smallest;
}

void installSpaceChargeCommands(Session& session) {
  session.setCommandHandler(CommandId::CwBetas, cwBetasCommand);
  session.setCommandHandler(CommandId::CwSizes, cwSizesCommand);
  session.setCommandHandler(CommandId::CwProjections, cwProjectionsCommand);
  session.setCommandHandler(CommandId::CwPhases, cwPhasesCommand);
  session.setCommandHandler(CommandId::CwFunctions, cwFunctionsCommand);
  session.setCommandHandler(CommandId::SpaceChargeControl, spaceChargeControl);
}

}  // namespace kelta
