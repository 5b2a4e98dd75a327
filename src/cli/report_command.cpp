#include "cli/report_command.h"

#include <CLI/CLI.hpp>
#include <ostream>

#include "app/commands/coupled_commands.h"
#include "app/commands/coupled_views_commands.h"
#include "app/commands/exchange_commands.h"
#include "app/commands/space_charge_commands.h"
#include "app/session/session.h"
#include "app/session/window_host.h"
#include "app/text/text_files.h"
#include "common/text_functions.h"

namespace kelta::cli {

namespace {

constexpr const char* kSaveDoneCaption = "Save is done to file -";
constexpr int kTrajParamBlockLines = 5;

// Messages to standard error; a dialog or an input line is accepted as it is shown, so every
// setting keeps the value the session was given. The save dialog answers with the output file.
class ReportUi : public ConsoleUi {
 public:
  std::optional<std::string> saveName;
  std::vector<std::string> captions;  // of every message shown

  bool runDialog(DialogDescription&) override { return true; }
  std::optional<std::string> inputLine(const std::string&, const std::string&, const std::string& initial,
                                       int) override {
    return initial;
  }
  std::optional<std::string> saveFileName(const std::string&, const std::string&) override {
    return saveName;
  }

 protected:
  Answer showMessage(const std::string& text, const std::string& caption, Buttons buttons) override {
    captions.push_back(caption);
    return ConsoleUi::showMessage(text, caption, buttons);
  }
};

bool startsWithText(const std::string& line, const char* prefix) { return line.rfind(prefix, 0) == 0; }

}  // namespace

void applyDialogSettings(CommandId command, const DialogSettings& d, Session& session) {
  switch (command) {
    case CommandId::Functions:
    case CommandId::SaveFunctions:
    case CommandId::Functions4D:
    case CommandId::CwFunctions: {
      FunctionTableOptions& r = session.functionReport.options;
      if (d.filter) r.filter = *d.filter;
      if (d.matchCase) r.matchCase = true;
      if (d.noNames) r.printNames = false;
      if (d.omitFirstLetter) r.omitFirstLetter = true;
      if (d.energy) r.printEnergy = true;
      if (d.step) r.step = *d.step;
      if (d.start) r.startElement = *d.start;
      if (d.stop) r.stopElement = *d.stop;
      if (d.sFromZero) r.sFromZero = true;
      break;
    }
    case CommandId::ViewLattice: {
      LatticeListingOptions& r = session.latticeListing.options;
      if (d.filter) r.filter = *d.filter;
      if (d.matchCase) r.matchCase = true;
      if (d.omitFirstLetter) r.omitFirstLetter = true;
      break;
    }
    case CommandId::Integrals:
      if (d.step) session.integrationStep = *d.step;
      break;
    case CommandId::Orbit: {
      OrbitOptions& r = session.orbitReport.options;
      if (d.filter) r.filter = *d.filter;
      if (d.step) r.step = *d.step;
      break;
    }
    case CommandId::TypeTrajectory: {
      TrajectoryTableOptions& r = session.trajectoryReport.options;
      if (d.filter) r.filter = *d.filter;
      if (d.matchCase) r.matchCase = true;
      if (d.noNames) r.printNames = false;
      if (d.step) r.step = *d.step;
      if (d.start) r.startElement = *d.start;
      if (d.stop) r.stopElement = *d.stop;
      break;
    }
    default: break;
  }
}

void addClosureOptions(CLI::App& command, ClosureOptions& o) {
  auto* linear =
      command.add_flag("--linear-closure", o.linear,
                       "Close the orbit linearly in 4D transverse phase space (default: the general "
                       "damped iteration)");
  auto* full =
      command.add_flag("--6d-closure", o.full6D,
                       "General closure over all six coordinates (default: transverse only, s and dP/P "
                       "kept from the TrajParamBlock)");
  linear->excludes(full);
  command.add_option("--convergence", o.convergence,
                     "Convergence parameter of the general closure (default 0.1)");
  command.add_option("--iterations", o.iterations, "Maximum number of iterations (default 1000)");
  command.add_option("--accuracy", o.accuracy, "Convergence accuracy (default 1e-9)");
}

void applyClosureOptions(const ClosureOptions& o, TrajectoryClosureSettings& s) {
  if (o.linear) {
    s.linearClosure4D = true;
    s.generalClosure6D = false;
  }
  if (o.full6D) s.transverseOnly = false;
  if (o.convergence) s.convergenceParameter = *o.convergence;
  if (o.iterations) s.maxIterations = *o.iterations;
  if (o.accuracy) s.convergenceAccuracy = *o.accuracy;
}

std::vector<std::string> trajParamBlockLines(const TextBuffer& text) {
  const int count = text.lineCount();
  int n = 0;
  while (n < count && !startsWithText(text.line(n), "end list")) ++n;
  while (n < count && !startsWithText(text.line(n), "TrajParamBlock")) ++n;
  std::vector<std::string> lines;
  for (int i = n; i < count && i < n + kTrajParamBlockLines; ++i) lines.push_back(text.line(i));
  return lines;
}

std::vector<std::string> betaBlockLines(const TextBuffer& text) {
  const int count = text.lineCount();
  int n = 0;
  while (n < count && !startsWithText(text.line(n), "end list")) ++n;
  while (n < count && !startsWith(kBetaBlockStart, text.line(n))) ++n;
  std::vector<std::string> lines;
  for (; n < count; ++n) {
    lines.push_back(text.line(n));
    if (startsWith(kBetaBlockEnd, lines.back())) break;
  }
  return lines;
}

bool openLatticeWindow(Session& session, HeadlessWindowHost& host, Ui& ui, const std::string& lattice,
                       bool ring, bool excitedOrbit) {
  const WindowId window = host.createTextWindow("MAIN:" + lattice, true);
  if (readTextFile(*host.textWindow(window), lattice, ui, kApplicationName) != ReadResult::Read) return false;
  session.latticeWindow = window;
  session.latticeDirectory = directoryOf(lattice);
  session.control.mode = ring ? "RING" : "LINE";
  session.control.excitedOrbit = excitedOrbit;
  return true;
}

int runReport(CommandId command, const ReportOptions& options, std::ostream& out) {
  ReportUi ui;
  HeadlessWindowHost host;
  Session session(ui, host);

  if (!openLatticeWindow(session, host, ui, options.lattice, options.ring, options.excitedOrbit)) return 1;
  if (command == CommandId::Functions && options.output) {
    command = CommandId::SaveFunctions;
    ui.saveName = options.output;
  }
  applyDialogSettings(command, options.dialog, session);
  applyClosureOptions(options.closure, session.trajectoryClosure);
  if (options.configure) options.configure(session);

  // The coupled commands say themselves whether they succeeded; their warnings do not fail them.
  bool succeeded = true;
  if (command == CommandId::Close4D)
    session.setCommandHandler(command, [&succeeded](Session& s) { succeeded = close4D(s); });
  if (command == CommandId::Update4DBetas)
    session.setCommandHandler(command, [&succeeded](Session& s) { succeeded = update4DBetas(s); });

  if (command == CommandId::Functions && options.tfs) {
    session.setCommandHandler(command, [&](Session& s) {
      if (!s.analyseBeforeCommand()) {
        succeeded = false;
        return;
      }
      switch (writeFunctionsTfs(s, *options.tfs)) {
        case 0: ui.message(*options.tfs, kSaveDoneCaption); break;
        case 1:
          succeeded = false;
          ui.message("Cannot close for X or Y", "Close Error");
          break;
        default:
          succeeded = false;
          ui.message(*options.tfs, "Error to open file for save. File name -");
          break;
      }
    });
    if (!session.execute(command)) return 1;
    return succeeded ? 0 : 1;
  }
  if (options.spaceChargeStep) session.spaceChargeStep = *options.spaceChargeStep;
  const bool cwTable = command == CommandId::CwFunctions;
  const bool table4DToFile = (command == CommandId::Functions4D || cwTable) && options.output;
  if (table4DToFile) {
    // The table of the batch mode: the remembered settings, no dialog.
    session.setCommandHandler(command, [&](Session& s) {
      std::string message;
      succeeded = cwTable ? writeCwFunctionsTable(s, *options.output, message)
                          : writeFunctions4DTable(s, *options.output, message);
      if (succeeded)
        ui.message(*options.output, kSaveDoneCaption);
      else if (!message.empty())
        ui.message(message, "");
    });
  }
  const bool coupledView =
      command == CommandId::Functions4D || command == CommandId::FunctionsAtElement4D || cwTable;

  if (!session.execute(command)) return 1;
  if (table4DToFile) return succeeded ? 0 : 1;
  // A coupled view tells of a failure only by its message.
  if (coupledView)
    for (const std::string& caption : ui.captions)
      if (caption == k4DViewCaption || caption == kSpaceChargeCaption) succeeded = false;
  if (command == CommandId::Update4DBetas) {
    if (!succeeded) return 1;
    for (const std::string& line : betaBlockLines(*host.textWindow(session.latticeWindow)))
      out << line << '\n';
    return 0;
  }
  if (command == CommandId::SaveFunctions) {
    for (const std::string& caption : ui.captions)
      if (caption == kSaveDoneCaption) return 0;
    return 1;
  }
  if (command == CommandId::CloseTrajectory) {
    // Every message of Close Trajectory tells why it stopped (the question for a missing
    // block among them).
    const std::vector<std::string> block = trajParamBlockLines(*host.textWindow(session.latticeWindow));
    if (!ui.captions.empty() || block.size() != kTrajParamBlockLines) return 1;
    for (const std::string& line : block) out << line << '\n';
    return 0;
  }
  const bool to4DWindow = command == CommandId::Close4D || command == CommandId::FunctionsAtElement4D;
  const TextWindow* output = host.textWindow(to4DWindow ? session.textOutput4D : session.textOutput);
  if (!output) return 1;
  std::string text = output->text();
  // The output window starts a new table with an empty line.
  if (!text.empty() && text.front() == '\n') text.erase(0, 1);
  out << text;
  if (!text.empty() && text.back() != '\n') out << '\n';
  return succeeded ? 0 : 1;
}

}  // namespace kelta::cli
