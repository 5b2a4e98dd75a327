#pragma once
#include <functional>
#include <iosfwd>
#include <string>

#include "app/commands.h"

namespace kelta {
class Session;
}

namespace kelta::cli {

struct ReportOptions {
  std::string lattice;
  bool ring = false;
  bool excitedOrbit = false;
  // Sets the command's remembered settings before it runs (element numbers, listing options).
  std::function<void(Session&)> configure;
};

// Runs one report command of the program on a lattice file, headless, and prints the lines it
// writes into its output window. Dialogs keep the session's defaults; questions get their
// negative answer. Returns 1 when the command produced no table (its message went to stderr).
int runReport(CommandId command, const ReportOptions& options, std::ostream& out);

}  // namespace kelta::cli
