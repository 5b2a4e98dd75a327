/*
 * Turns a lattice into a text report in a window of its own, in two ways. The check works on the
 * session's lattice after analysing it, while the compression reads a lattice file chosen by the
 * user, writes the result to a second file and leaves the session's lattice alone. Both create and
 * show their window first and then fill it through a TextTable, and a cancelled file choice or
 * dialog ends the compression before any window appears.
 */
#include "app/commands/consistency_check.h"

#include <filesystem>
#include <fstream>

#include "app/commands/report_dialogs.h"
#include "app/text/text_output.h"
#include "app/text/text_window.h"
#include "common/format.h"
#include "common/text_buffer.h"
#include "common/text_functions.h"

namespace kelta {

namespace {

constexpr const char* kOpenError = "Error to open file - ";
constexpr const char* kLatticeFilter = "(*.opt)|*.opt|(*.*)|*.*";
constexpr const char* kCompressedFilter = "(*.opc)|*.opc|(*.*)|*.*";

}  // namespace

const DialogTable<CompressionSettings>& compressDialogTable() {
  using S = CompressionSettings;
  static const DialogTable<S> table{
      "Kelta Compress Dialog",
      {
          textRow<S>("Offset for drifts numbering", dialog_characters::kSignedDigits,
                     report_dialog::kNumberLength, &S::offset),
          checkRow<S>("Remove correctors", &S::removeCorrectors),
          checkRow<S>("Remove sextupoles", &S::removeSextupoles),
          checkRow<S>("Remove solenoids", &S::removeSolenoids),
          checkRow<S>("Remove instrumentation", &S::removeInstrumentation),
      }};
  return table;
}

void consistencyCheckCommand(Session& session) {
  // Refused before the analysis, so the user gets the message without a new window and without a
  // window number being used up.
  if (session.control.excitedOrbit) {
    session.ui().message("Consistency check does not work in the reference orbit mode",
                         "Incorrect operation");
    return;
  }
  if (!session.analyseBeforeCommand()) return;
  WindowHost& host = session.host();
  const WindowId id =
      host.createTextWindow(format("Consistency check %d", session.nextWindowNumber()), false);
  TextWindow* window = host.textWindow(id);
  if (!window) return;
  window->font = session.defaultTextFont;
  host.show(id);
  TextTable table;
  table.beginTable(*window);
  for (const std::string& line : consistencyFindings(opticsContext(session), session.lattice))
    table.appendLine(line);
  table.endTable();
}

void compressCommand(Session& session) {
  Ui& ui = session.ui();
  const std::optional<std::string> source = ui.openFileName(kLatticeFilter);
  if (!source) return;
  std::string output = replaceExtension(*source, "opc");
  // With an error_code the test does not throw, and a path that cannot be examined counts as
  // absent. For ring.opt the output is ring.opc; the user is asked for a name only when that file
  // exists already.
  if (std::error_code ec; std::filesystem::exists(output, ec)) {
    const std::optional<std::string> chosen = ui.saveFileName(kCompressedFilter, output);
    if (!chosen) return;
    output = *chosen;
  }
  // A reference to the session's own record, so accepted values are what the dialog starts from
  // next time.
  CompressionSettings& settings = session.compression;
  if (!compressDialogTable().run(ui, settings)) return;

  WindowHost& host = session.host();
  const WindowId id = host.createTextWindow(format("Compression %d", session.nextWindowNumber()), false);
  TextWindow* window = host.textWindow(id);
  if (!window) return;
  window->font = session.defaultTextFont;
  host.show(id);

  std::ifstream in(*source, std::ios::binary);
  if (!in) {
    ui.message(*source, kOpenError);
    return;
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const CompressionResult result = compressLattice(splitLines(bytes), settings);
  TextTable table;
  table.beginTable(*window);
  // The output file has not been opened yet, so after a failed compression an existing file of
  // that name keeps its contents.
  if (!result.ok) {
    table.appendLine("Error");
    table.endTable();
    return;
  }
  std::ofstream out(output, std::ios::binary);
  out << result.text;
  // Closed before the test because buffered text may reach the disk only here. The one test then
  // covers a failed opening, writing and closing.
  out.close();
  if (!out) {
    table.endTable();
    ui.message(output, kOpenError);
    return;
  }
  for (const std::string& line : compressionReport(result, settings, *source, output)) table.appendLine(line);
  table.endTable();
}

void installConsistencyCommands(Session& session) {
  session.setCommandHandler(CommandId::ConsistencyCheck, consistencyCheckCommand);
  session.setCommandHandler(CommandId::Compress, compressCommand);
}

}  // namespace kelta
