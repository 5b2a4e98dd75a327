/*
 * Provides the handlers of two commands and registers them with the session. One sets
 * session.integrationStep, the other uses that step to compute the radiation integrals and writes
 * them as a table to the text output window.
 */
#include "app/integrals_command.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <string>

#include "app/text_output.h"
#include "common/format.h"
#include "optics/radiation_integrals.h"
#include "optics/twiss.h"

namespace kelta {

namespace {

constexpr int kStepTextLength = 24;

// The number typed, blanks around it allowed; none when the text is not one finite number.
std::optional<double> parseNumber(const std::string& text) {
  size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::nullopt;
  size_t last = text.find_last_not_of(" \t");
  // Skipping the plus also lets "+-5" through as -5. A lone "+" leaves an empty range, which
  // from_chars reports as an error.
  if (text[first] == '+') ++first;  // from_chars takes no leading plus
  double value = 0;
  const char* end = text.data() + last + 1;
  const auto [ptr, ec] = std::from_chars(text.data() + first, end, value);
  // The ptr test refuses trailing text such as "0.1x"; from_chars accepts "inf" and "nan", so
  // isfinite must refuse those.
  if (ec != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

void viewIntegrals(Session& session) {
  if (!session.analyseBeforeCommand()) return;
  Ui& ui = session.ui();
  const PeriodicSolution start = initialState(session.lattice, session.control, &ui);
  // The status has to be checked before start.twiss is used as the starting point of the
  // integrals.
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
  // Confirming the text unchanged stores what %g shows: 0.12345678 becomes 0.123457.
  const auto text = session.ui().inputLine("Step of the Integration",
                                           "Step=", format("%g", session.integrationStep), kStepTextLength);
  if (!text) return;
  // A step that is not positive would cut every element into endless pieces.
  if (const auto value = parseNumber(*text); value && *value > 0) session.integrationStep = *value;
}

void installIntegralsCommands(Session& session) {
  session.setCommandHandler(CommandId::Integrals, viewIntegrals);
  session.setCommandHandler(CommandId::IntegrationStep, integrationStepDialog);
}

}  // namespace kelta
