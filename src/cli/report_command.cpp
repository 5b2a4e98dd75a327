#include "cli/report_command.h"

#include <ostream>

#include "app/session.h"
#include "app/text_files.h"
#include "app/window_host.h"
#include "common/text_functions.h"

namespace kelta::cli {

namespace {

// Messages to standard error; a dialog or an input line is accepted as it is shown, so every
// setting keeps the session's value.
class ReportUi : public ConsoleUi {
 public:
  bool runDialog(DialogDescription&) override { return true; }
  std::optional<std::string> inputLine(const std::string&, const std::string&, const std::string& initial,
                                       int) override {
    return initial;
  }
};

}  // namespace

int runReport(CommandId command, const ReportOptions& options, std::ostream& out) {
  ReportUi ui;
  HeadlessWindowHost host;
  Session session(ui, host);

  // The lattice window, read as Open reads it (without touching the recently used files).
  const WindowId window = host.createTextWindow("MAIN:" + options.lattice, true);
  if (readTextFile(*host.textWindow(window), options.lattice, ui, kApplicationName) != ReadResult::Read) return 1;
  session.latticeWindow = window;
  session.latticeDirectory = directoryOf(options.lattice);
  session.control.mode = options.ring ? "RING" : "LINE";
  session.control.excitedOrbit = options.excitedOrbit;
  if (options.configure) options.configure(session);

  if (!session.execute(command)) return 1;
  const TextWindow* output = host.textWindow(session.textOutput);
  if (!output) return 1;
  std::string text = output->text();
  // The output window starts a new table with an empty line.
  if (!text.empty() && text.front() == '\n') text.erase(0, 1);
  out << text;
  if (!text.empty() && text.back() != '\n') out << '\n';
  return 0;
}

}  // namespace kelta::cli
