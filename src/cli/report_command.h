#pragma once
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/commands.h"
#include "cli/table_output.h"

namespace CLI {
class App;
}

namespace kelta {
class HeadlessWindowHost;
class Session;
class Ui;
class TextBuffer;
struct TrajectoryClosureSettings;
}  // namespace kelta

namespace kelta::cli {

// The caption of the message that names a file written.
inline constexpr const char* kSaveDoneCaption = "Save is done to file -";

// What a report's dialog would be given. Values not given, and flags not set, keep the
// session's remembered value; each report reads only the settings of its own dialog.
struct DialogSettings {
  std::optional<std::string> filter;
  bool matchCase = false;
  bool noNames = false;
  bool omitFirstLetter = false;
  bool energy = false;
  bool sFromZero = false;
  std::optional<double> step;  // cm
  std::optional<int> start;
  std::optional<int> stop;
};

// The trajectory closure dialog (Tools|Control): how a ring's orbit is closed for the trajectory
// commands and the excited orbit. Values not given keep the program's defaults.
struct ClosureOptions {
  bool linear = false;  // the linear closure in 4D transverse phase space
  bool full6D = false;  // the general closure over all six coordinates
  std::optional<double> convergence;
  std::optional<int> iterations;
  std::optional<double> accuracy;
};

// Adds --linear-closure, --6d-closure, --convergence, --iterations and --accuracy.
void addClosureOptions(CLI::App& command, ClosureOptions& options);
void applyClosureOptions(const ClosureOptions& options, TrajectoryClosureSettings& settings);

struct ReportOptions {
  std::string lattice;                   // "-": standard input
  std::optional<std::string> directory;  // of "#INCLUDE" and field files
  bool ring = false;
  bool excitedOrbit = false;
  // Sets the command's remembered settings before it runs (element numbers, listing options).
  std::function<void(Session&)> configure;
  DialogSettings dialog;
  ClosureOptions closure;
  // The tables: saved into this file ("-": standard output) as the save command (the batch mode
  // for Functions 4D and CW Functions) does, or in the format asked for, not printed.
  std::optional<std::string> output;
  // Functions only: the table is written into this file as a MAD-X TFS table, not printed.
  std::optional<std::string> tfs;
  // Functions, Functions 4D, CW Functions, TypeTrajectory and Matrix: text is the window's lines.
  TableFormat format = TableFormat::Text;
  // CW Functions: the integration step of SpaceCharge|Control [cm]; not given: the program's.
  std::optional<double> spaceChargeStep;
};

// Reads the lattice file ("-": standard input) into a new lattice window of the session as Open
// reads it (without touching the recently used files), in ring or line mode; false, its message
// shown, when the file cannot be read. "#INCLUDE" and field files are looked for in directory,
// by default beside the file.
bool openLatticeWindow(Session& session, HeadlessWindowHost& host, Ui& ui, const std::string& lattice,
                       bool ring, bool excitedOrbit,
                       const std::optional<std::string>& directory = std::nullopt);

// Writes a report through write into the file at path with Save's message, or to out for none or
// "-"; false, its message shown, when the file could not be written.
bool writeReportOutput(const std::optional<std::string>& path, Ui& ui, std::ostream& out,
                       const std::function<void(std::ostream&)>& write);

// The element numbers of Functions at Element (0: the end) and Matrix: an element outside the
// beam line is an error, its message shown with the caption of the command.
bool elementInRange(Session& session, int element);
bool matrixElementsInRange(Session& session, int first, int last);

// Puts the dialog settings into the session's record of the command's dialog: Functions (and
// Functions 4D, which shares it), Lattice, Orbit, TypeTrajectory and the integration step of Integrals.
void applyDialogSettings(CommandId command, const DialogSettings& settings, Session& session);

// The five lines of the TrajParamBlock after "end list"; empty when the text has none.
std::vector<std::string> trajParamBlockLines(const TextBuffer& text);

// The 4D_BetaBlock after "end list", from its first line to its "End4DBetaBlock" line (or to
// the end of the text); empty when the text has none.
std::vector<std::string> betaBlockLines(const TextBuffer& text);

// Runs one report command of the program on a lattice file, headless, and prints the lines it
// writes into its output window (Close Trajectory: the TrajParamBlock it wrote; Update 4D-betas:
// the 4D_BetaBlock it rewrote). Dialogs are
// accepted with the settings given; questions get their negative answer; messages go to
// standard error with their caption. Returns 1 when the command failed, 0 otherwise (warnings
// do not fail a report). A table in another format goes to the output file or `out`; its
// messages to standard error.
int runReport(CommandId command, const ReportOptions& options, std::ostream& out);

}  // namespace kelta::cli
