#pragma once
// The commands that show the uncoupled optics and close the lattice, as functions of the
// session: Close Lattice, Close Symmetric, Betas, Sizes, Phases, Functions (window and file),
// Functions at Element, Matrix, Orbit and the Lattice listing.
#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/dialog_table.h"
#include "app/session/session.h"
#include "common/ui.h"
#include "optics/trajectory.h"

namespace kelta {

// The curves of the Betas window in the order of their colours (kPlotColours), the axis each
// is drawn against (0 left, 1 right) and the axes' labels: the Python module draws the same.
inline constexpr std::array<const char*, 4> kBetasCurveNames = {"BETA_X", "BETA_Y", "DISP_X", "DISP_Y"};
inline constexpr std::array<int, 4> kBetasCurveAxes = {0, 0, 1, 1};
inline constexpr std::array<const char*, 2> kBetasAxisLabels = {"BETA_X&Y[m]", "DISP_X&Y[m]"};

void closeLatticeCommand(Session& session);
void closeSymmetricCommand(Session& session);
void viewBetasCommand(Session& session);
void viewSizesCommand(Session& session);
void viewPhasesCommand(Session& session);
void functionsCommand(Session& session);
void saveFunctionsCommand(Session& session);
void functionsAtElementCommand(Session& session);
void matrixCommand(Session& session);
void orbitCommand(Session& session);
void latticeListingCommand(Session& session);

// Rewrites the initial lattice functions of the header lines as Close Lattice does.
void rewriteInitialLines(Session& session, const TwissState& twiss);

// The excited-orbit lines of the closing printouts; none when the excited orbit is off. The
// orbit's start is found on the lattice as written.
std::optional<ExcitedOrbitReport> excitedOrbitReport(Session& session);

// The binding tables of the Functions, Matrix, Orbit and Lattice dialogs.
const DialogTable<FunctionTableOptions>& functionDialogTable();
const DialogTable<MatrixReportElements>& matrixDialogTable();
const DialogTable<OrbitReportSettings>& orbitDialogTable();
const DialogTable<LatticeListingOptions>& latticeDialogTable();

// The Function Dialog over the remembered settings, and reading it back.
DialogDescription functionDialog(const FunctionReportSettings& settings);
void readFunctionDialog(const DialogDescription& dialog, FunctionReportSettings& settings);

// Writes the table of lattice functions to a file without asking anything (the command line):
// false with nothing written when the ring does not close or the file cannot be opened; the
// reason goes to message.
bool writeFunctionTable(Session& session, const std::string& path, const std::string& comment,
                        std::string& message);

// The lines of a lattice-function table as its saved file has them: every line but a heading
// that the energy column ends gets a blank before its line end. Room for a row per position is
// taken at once: growing a table of megabytes page by page costs more than writing it.
inline auto savedTableLines(std::string& buffer, bool printEnergy, size_t positions) {
  buffer.reserve(std::max<size_t>(1 << 16, positions * 160));
  return [&buffer, printEnergy](std::string_view text, bool heading) {
    buffer.append(text);
    buffer += (heading && printEnergy) ? "\n" : " \n";
  };
}

// Functions at Element for the exit of element k, or the end of the lattice for k = 0 (and any
// k outside the beam line). A ring starts from the periodic solution of the current text (the
// header holds that of the last Close Lattice, which may be stale); when there is none, the
// report is the close error and no numbers.
struct ElementFunctionReport {
  std::vector<std::string> lines;
  std::string closeError;  // "Cannot close for X&Y" and the like; empty when closed
};
ElementFunctionReport elementFunctionReport(Session& session, int k);

void installViewCommands(Session& session);

}  // namespace kelta
