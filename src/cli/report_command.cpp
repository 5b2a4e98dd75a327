/*
 * Runs one program command on a lattice file without a display and turns its result into text, a
 * table or a file, with an exit status of 0 or 1. The lattice is read into a headless session, the
 * command-line settings are copied over the session's remembered ones, and the command is then
 * executed, in several cases through a handler installed just before. Order matters here: settings
 * must be in place before the command runs, and element numbers can be checked only after the
 * lattice has been analysed. Commands report failure in different ways, so the outcome is gathered
 * from handler results, from the captions of the messages shown and from the text windows left
 * behind.
 */
#include "cli/report_command.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <fstream>
#include <ostream>

#include "app/commands/coupled_commands.h"
#include "app/commands/coupled_views_commands.h"
#include "app/commands/exchange_commands.h"
#include "app/commands/space_charge_commands.h"
#include "app/commands/views_commands.h"
#include "app/session/session.h"
#include "app/session/window_host.h"
#include "app/text/text_files.h"
#include "cli/report_tables.h"
#include "cli/shell.h"
#include "common/format.h"
#include "common/text_functions.h"

namespace kelta::cli {

namespace {

constexpr const char* kMatrixCaption = "Matrix";
// Also the completeness test of Close Trajectory: a block cut short by the end of the text has
// fewer lines and fails the command.
constexpr int kTrajParamBlockLines = 5;

// Messages to standard error; a dialog or an input line is accepted as it is shown, so every
// setting keeps the value the session was given. The save dialog answers with the output file.
class ReportUi : public ConsoleUi {
 public:
  // Filled only when Functions is turned into SaveFunctions; otherwise the save dialog gets no
  // name.
  std::optional<std::string> saveName;
  std::vector<std::string> captions;      // of every message shown
  const OutputFile* shownFile = nullptr;  // a temporary file for standard output is shown as "-"

  // Accepts without touching the dialog's fields, which is why applyDialogSettings has to run
  // before the command.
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
    // Recorded before the text is changed, because runReportCommand later recognises a finished
    // save or a failed coupled view by the exact caption.
    captions.push_back(caption);
    // The save messages break the file name into lines for the message box; a terminal takes it
    // whole.
    std::string shown = text;
    if (caption == kSaveDoneCaption || caption == kSaveErrorCaption)
      shown.erase(std::remove(shown.begin(), shown.end(), '\n'), shown.end());
    return ConsoleUi::showMessage(shownFile ? shownFile->shownName(shown) : shown, caption, buttons);
  }
};

// rfind limited to position 0 compares only the start of the line, so "end list" also matches a
// longer line beginning with it, but not an indented one.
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
      // The setting is negative and the option positive, so a set flag clears printNames and an
      // unset one leaves it alone.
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
      // The step lies directly in the session, not in an options record; the other dialog settings
      // are ignored for Integrals.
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
    // Other commands, such as Matrix, take nothing from the dialog settings; what they need comes
    // through configure.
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
  // The parser rejects the two flags together; applyClosureOptions would otherwise select the
  // linear closure and also clear transverseOnly.
  linear->excludes(full);
  command.add_option("--convergence", o.convergence,
                     "Convergence parameter of the general closure (default 0.1)");
  command.add_option("--iterations", o.iterations, "Maximum number of iterations (default 1000)");
  command.add_option("--accuracy", o.accuracy, "Convergence accuracy (default 1e-9)");
}

void applyClosureOptions(const ClosureOptions& o, TrajectoryClosureSettings& s) {
  if (o.linear) {
    // The two switches are changed as a pair, so that choosing the linear closure also deselects
    // the general one.
    s.linearClosure4D = true;
    s.generalClosure6D = false;
  }
  // Only widens the general closure to all coordinates; it does not select that closure, but
  // relies on the session having it selected already.
  if (o.full6D) s.transverseOnly = false;
  if (o.convergence) s.convergenceParameter = *o.convergence;
  if (o.iterations) s.maxIterations = *o.iterations;
  if (o.accuracy) s.convergenceAccuracy = *o.accuracy;
}

std::vector<std::string> trajParamBlockLines(const TextBuffer& text) {
  const int count = text.lineCount();
  // Both searches advance the same index, so a block standing before "end list" is passed over,
  // and a text without "end list" leaves n at count and gives no lines.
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
    // Stored before the end test, so the closing line belongs to the result. startsWith takes the
    // constant first, the reverse of startsWithText.
    lines.push_back(text.line(n));
    if (startsWith(kBetaBlockEnd, lines.back())) break;
  }
  return lines;
}

bool openLatticeWindow(Session& session, HeadlessWindowHost& host, Ui& ui, const std::string& lattice,
                       bool ring, bool excitedOrbit, const std::optional<std::string>& directory) {
  const WindowId window = host.createTextWindow("MAIN:" + lattice, true);
  if (readLattice(*host.textWindow(window), lattice, directory, ui) != ReadResult::Read) return false;
  // The session is pointed at the window only after a successful read; a failed one leaves its
  // lattice window, directory and mode as they were.
  session.latticeWindow = window;
  session.latticeDirectory = latticeDirectory(lattice, directory);
  session.control.mode = ring ? "RING" : "LINE";
  session.control.excitedOrbit = excitedOrbit;
  return true;
}

bool elementInRange(Session& session, int element) {
  // The count comes from the analysed lattice, so the analysis must have run first. With 12
  // elements, 0 and 12 pass while -1 and 13 are refused.
  const int count = static_cast<int>(session.lattice.positions.size());
  if (element >= 0 && element <= count) return true;
  session.ui().message(format("Element %d is not within 0 to %d (0: the end)", element, count),
                       "Functions at Element");
  return false;
}

bool matrixElementsInRange(Session& session, int first, int last) {
  const int count = static_cast<int>(session.lattice.positions.size());
  // Handled apart because the range in the message below would read "1 to 0".
  if (count == 0) {
    session.ui().message("The beam line is empty", kMatrixCaption);
    return false;
  }
  // The three tests together keep both numbers within the beam line and in order: of 12 elements,
  // 3 to 7 passes, but 7 to 3 fails although each number exists.
  if (first >= 1 && last <= count && first <= last) return true;
  session.ui().message(format("Elements %d to %d are not within 1 to %d", first, last, count),
                       kMatrixCaption);
  return false;
}

namespace {

// The table of a report in numbers; none after the reason was shown.
std::optional<Table> reportTable(CommandId command, Session& session) {
  switch (command) {
    case CommandId::Functions: return functionsReportTable(session);
    case CommandId::Functions4D: return functions4DReportTable(session);
    case CommandId::CwFunctions: return cwFunctionsReportTable(session);
    case CommandId::TypeTrajectory: return trajectoryReportTable(session);
    case CommandId::Matrix: {
      const MatrixReportElements& m = session.matrixReport;
      // Checked again here because the handler calling this has just repeated the analysis from
      // which the element count comes.
      if (!matrixElementsInRange(session, m.initialElement, m.finalElement)) return std::nullopt;
      return matrixReportTable(session, m.initialElement, m.finalElement);
    }
    default:
      session.ui().message("This report has no table in another format", kApplicationName);
      return std::nullopt;
  }
}

int runReportCommand(CommandId command, const ReportOptions& options, ReportUi& ui, std::ostream& out) {
  HeadlessWindowHost host;
  Session session(ui, host);

  if (!openLatticeWindow(session, host, ui, options.lattice, options.ring, options.excitedOrbit,
                         options.directory))
    return 1;
  // Later steps override earlier ones: configure can replace a dialog or closure setting, and an
  // explicit space charge step replaces whatever configure left.
  applyDialogSettings(command, options.dialog, session);
  applyClosureOptions(options.closure, session.trajectoryClosure);
  if (options.configure) options.configure(session);
  if (options.spaceChargeStep) session.spaceChargeStep = *options.spaceChargeStep;

  // Element numbers outside the beam line are errors, not the end of the lattice.
  const bool atElement =
      command == CommandId::FunctionsAtElement || command == CommandId::FunctionsAtElement4D;
  if (atElement || command == CommandId::Matrix) {
    // Must come before the range checks, which read the element positions it produces.
    if (!session.analyseBeforeCommand()) return 1;
    if (atElement && !elementInRange(session, session.elementReportIndex)) return 1;
    const MatrixReportElements& m = session.matrixReport;
    if (command == CommandId::Matrix && !matrixElementsInRange(session, m.initialElement, m.finalElement))
      return 1;
  }

  // Shared by reference with the handlers below. A true result from execute is not enough, since a
  // handler can run and still fail to produce its report.
  bool succeeded = true;
  // Functions as a MAD-X TFS table: --tfs FILE, or --format tfs to the output or standard output.
  std::optional<std::string> madxTable = options.tfs;
  // An explicit TFS file takes precedence, and output is then not used. Without one, the table
  // goes to output, or to "-" when none is given. Other commands asking for Tfs go through the
  // general table writer further down.
  if (!madxTable && command == CommandId::Functions && options.format == TableFormat::Tfs)
    madxTable = options.output.value_or(kStandardStream);
  if (command == CommandId::Functions && madxTable) {
    const OutputFile file(madxTable);
    ui.shownFile = &file;
    session.setCommandHandler(command, [&](Session& s) {
      if (!s.analyseBeforeCommand()) {
        succeeded = false;
        return;
      }
      // 0 means the table was written and 1 that no closed orbit was found; other values are
      // treated as a failure to write the file.
      switch (writeFunctionsTfs(s, *file.path())) {
        case 0: ui.message(*file.path(), kSaveDoneCaption); break;
        case 1:
          succeeded = false;
          ui.message("Cannot close for X or Y", "Close Error");
          break;
        default:
          succeeded = false;
          ui.message(*file.path(), kSaveErrorCaption);
          break;
      }
    });
    if (!session.execute(command)) return 1;
    // Finished only after a successful write, and a failure at this last step fails the report as
    // well.
    if (succeeded && !file.finish(out)) return 1;
    return succeeded ? 0 : 1;
  }
  if (options.format != TableFormat::Text) {
    session.setCommandHandler(command, [&](Session& s) {
      // Assumed failed until the table is written, so the early return below needs no status of
      // its own.
      succeeded = false;
      if (!s.analyseBeforeCommand()) return;
      const std::optional<Table> table = reportTable(command, s);
      // With no table the right side is not evaluated, so an existing output file is not opened
      // and emptied for a report that could not be made.
      succeeded = table && writeReportOutput(options.output, ui, out, [&](std::ostream& stream) {
                    writeTable(*table, options.format, stream);
                  });
    });
    if (!session.execute(command)) return 1;
    return succeeded ? 0 : 1;
  }

  const OutputFile outputFile(options.output);
  ui.shownFile = &outputFile;
  if (command == CommandId::Functions && options.output) {
    // The program's own save command does the writing, and its file dialog is answered with
    // saveName. The dialog settings were applied under the original command, which shares its
    // record with this one. Later tests see the changed value.
    command = CommandId::SaveFunctions;
    ui.saveName = outputFile.path();
  }

  // The coupled commands say themselves whether they succeeded; their warnings do not fail them.
  if (command == CommandId::Close4D)
    session.setCommandHandler(command, [&succeeded](Session& s) { succeeded = close4D(s); });
  if (command == CommandId::Update4DBetas)
    session.setCommandHandler(command, [&succeeded](Session& s) { succeeded = update4DBetas(s); });

  const bool cwTable = command == CommandId::CwFunctions;
  // The handler below dereferences the path, so it is installed only when an output was given.
  const bool table4DToFile = (command == CommandId::Functions4D || cwTable) && options.output;
  if (table4DToFile) {
    // The table of the batch mode: the remembered settings, no dialog.
    session.setCommandHandler(command, [&](Session& s) {
      std::string message;
      const std::string& path = *outputFile.path();
      succeeded = cwTable ? writeCwFunctionsTable(s, path, message) : writeFunctions4DTable(s, path, message);
      if (succeeded)
        ui.message(path, kSaveDoneCaption);
      else if (!message.empty())
        ui.message(message, "");
    });
  }
  const bool coupledView =
      command == CommandId::Functions4D || command == CommandId::FunctionsAtElement4D || cwTable;

  if (!session.execute(command)) return 1;
  // Returns before the caption scan, because the writer has already given its result through
  // succeeded.
  if (table4DToFile) return succeeded && outputFile.finish(out) ? 0 : 1;
  // A coupled view tells of a failure only by its message.
  if (coupledView)
    for (const std::string& caption : ui.captions)
      if (caption == k4DViewCaption || caption == kSpaceChargeCaption) succeeded = false;
  if (command == CommandId::Update4DBetas) {
    // Leaves before printing, so that a block still standing in the lattice from earlier is not
    // passed off as the updated one.
    if (!succeeded) return 1;
    for (const std::string& line : betaBlockLines(*host.textWindow(session.latticeWindow)))
      out << line << '\n';
    return 0;
  }
  if (command == CommandId::SaveFunctions) {
    // The save command hands back no status here; only its done message shows that the file was
    // written, and without it the report fails.
    for (const std::string& caption : ui.captions)
      if (caption == kSaveDoneCaption) return outputFile.finish(out) ? 0 : 1;
    return 1;
  }
  if (command == CommandId::CloseTrajectory) {
    // Every message of Close Trajectory tells why it stopped (the question for a missing
    // block among them).
    const std::vector<std::string> block = trajParamBlockLines(*host.textWindow(session.latticeWindow));
    // Even one message fails the command, as does a missing or truncated block, so a partial block
    // is not printed.
    if (!ui.captions.empty() || block.size() != kTrajParamBlockLines) return 1;
    for (const std::string& line : block) out << line << '\n';
    return 0;
  }
  // These two commands write into the 4D output window and the rest into the ordinary one; reading
  // the wrong one would miss the report.
  const bool to4DWindow = command == CommandId::Close4D || command == CommandId::FunctionsAtElement4D;
  const TextWindow* output = host.textWindow(to4DWindow ? session.textOutput4D : session.textOutput);
  if (!output) return 1;
  std::string text = output->text();
  // The output window starts a new table with an empty line.
  if (!text.empty() && text.front() == '\n') text.erase(0, 1);
  // Completes the last line: "\nA\nB" loses its first newline above and becomes "A\nB\n".
  if (!text.empty() && text.back() != '\n') text += '\n';
  // The window's lines saved as they are shown (Matrix, TypeTrajectory).
  if (!writeReportOutput(options.output, ui, out, [&text](std::ostream& stream) { stream << text; }))
    return 1;
  // The text has been written by now even if Close4D or a coupled view failed; only the status
  // tells of it.
  return succeeded ? 0 : 1;
}

}  // namespace

bool writeReportOutput(const std::optional<std::string>& path, Ui& ui, std::ostream& out,
                       const std::function<void(std::ostream&)>& write) {
  if (!path || isStandardStream(*path)) {
    write(out);
    return true;
  }
  // Binary mode keeps line ends as written, without the translation to CR LF that text mode makes
  // on Windows.
  std::ofstream file(*path, std::ios::binary);
  write(file);
  // Closed before the test because buffered data may fail only when flushed. A file that could not
  // be opened is caught by the same test, as its stream is already in a failed state.
  file.close();
  if (!file) {
    ui.message(*path, kSaveErrorCaption);
    return false;
  }
  ui.message(*path, kSaveDoneCaption);
  return true;
}

int runReport(CommandId command, const ReportOptions& options, std::ostream& out) {
  ReportUi ui;
  const int status = runReportCommand(command, options, ui, out);
  // No failure without its reason.
  if (status != 0 && ui.captions.empty()) ui.message("The report printed nothing", kApplicationName);
  return status;
}

}  // namespace kelta::cli
