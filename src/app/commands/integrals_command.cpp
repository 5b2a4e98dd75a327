/*
 * Prints the radiation integrals of the analysed lattice and lets the user set their integration
 * step. The two commands meet in session.integrationStep: the dialog stores it, and the next
 * viewIntegrals computes with it. A new step does not recompute what is already printed.
 */
#include "app/commands/integrals_command.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <string>

#include "app/text/text_output.h"
#include "common/format.h"
#include "optics/radiation_integrals.h"
#include "optics/twiss.h"

namespace kelta {

namespace {

constexpr int kStepTextLength = 24;

}  // namespace

void viewIntegrals(Session& session) {
  if (!session.analyseBeforeCommand()) return;
  Ui& ui = session.ui();
  const PeriodicSolution start = initialState(session.lattice, session.control, &ui);
  // Without a closed start there is nothing to integrate from; the output window is not touched in
  // that case.
  if (!reportCloseError(ui, start.status)) return;
  const OpticsContext context{&session.lattice, &session.control, &ui};
  const RadiationIntegrals result =
      computeRadiationIntegrals(session.lattice, start.twiss, session.integrationStep, context);
  TextTable table;
  table.beginTable(session.textOutputWindow());
  for (const std::string& line : radiationIntegralLines(result)) table.appendLine(line);
  table.endTable();
}

void integrationStepDialog(Session& session) {
  const auto text = session.ui().inputLine("Step of the Integration",
                                           "Step=", format("%g", session.integrationStep), kStepTextLength);
  // A cancelled dialog, like a refused number below, leaves the old step in force.
  if (!text) return;
  // A step that is not positive would cut every element into endless pieces.
  if (const auto value = checkedNumber(session.ui(), "Step", *text, NumberRule::Positive))
    session.integrationStep = *value;
}

void installIntegralsCommands(Session& session) {
  session.setCommandHandler(CommandId::Integrals, viewIntegrals);
  session.setCommandHandler(CommandId::IntegrationStep, integrationStepDialog);
}

}  // namespace kelta
