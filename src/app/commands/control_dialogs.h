#pragma once
// The Control dialog (View|Control, F6) and the Trajectory closure dialog (Tools|Control) as
// dialog descriptions. Numbers are edited as texts: written before the dialog opens and read
// back after it closes by either button, so a value keeps only the precision of its text.
#include "app/commands/dialog_table.h"
#include "common/settings.h"
#include "common/ui.h"

namespace kelta {

inline constexpr const char* kControlDialogTitle = "Control Dialog";
inline constexpr const char* kTrajectoryClosureDialogTitle = "Trajectory closure dialog";

// Field labels, as the dialogs show them.
namespace control_labels {
inline constexpr const char* kMode = "RING or transfer LINE:";
inline constexpr const char* kExcitedOrbit = "Perform computations at excited orbit";
inline constexpr const char* kAutoPlot = "Autostart for plotting lattice functions";
inline constexpr const char* kAutoPrint = "Autostart for printing lattice functions";
inline constexpr const char* kClearPlot = "Clear plot before drawing into the window";
inline constexpr const char* kClearText = "Clear text before typing into the window ";
inline constexpr const char* kRewriteMainBuffer = "Rewrite main buffer at analysis";
inline constexpr const char* kDrawElementBoxes = "Draw element boxes at graphical screens";
inline constexpr const char* kPlotApertures = "Plot apertures on the beam size plot";
inline constexpr const char* kPlotTotalSize = "Plot total beam size in View|Size menu";
inline constexpr const char* kPlotPoints = "Number of points for plots";
inline constexpr const char* kCouplingThreshold = "Coupling threshold for betas";
inline constexpr const char* kStepsPerWavelength = "Number of steps per wave length";
inline constexpr const char* kCavityAccuracy = "Accuracy";

inline constexpr const char* kLinearClosure4D = "Use linear closure in 4D transverse phase space";
inline constexpr const char* kGeneralClosure6D = "Use general 6D closure";
inline constexpr const char* kConvergenceParameter = "Convergence parameter";
inline constexpr const char* kMaxIterations = "Maximum number of iterations";
inline constexpr const char* kConvergenceAccuracy = "Convergence accuracy";
inline constexpr const char* kTransverseOnly = "4D closure (only transverse coordinates are used)";
inline constexpr const char* kNormalPlot = "Normal plot";
inline constexpr const char* kNormalisedPlot = "Plot beam displacement normalized by the beam size";
inline constexpr const char* kBoundariesPlot = "Plot beam displacement together with beam boundaries";
}  // namespace control_labels

// The binding tables of the two dialogs.
const DialogTable<ControlParameters>& controlDialogTable();
const DialogTable<TrajectoryClosureSettings>& closureDialogTable();

// The dialog with the record's values written into its fields.
DialogDescription controlDialog(const ControlParameters& control);
// OK: every field of the dialog goes into the record; a mode text that is not one of the four
// accepted words leaves the mode as it was.
void readControlDialog(const DialogDescription& dialog, ControlParameters& control);
// Runs the dialog; whatever button closes it, the four numbers are read back from their texts.
void runControlDialog(Ui& ui, ControlParameters& control);

DialogDescription trajectoryClosureDialog(const TrajectoryClosureSettings& settings);
void readTrajectoryClosureDialog(const DialogDescription& dialog, TrajectoryClosureSettings& settings);
void runTrajectoryClosureDialog(Ui& ui, TrajectoryClosureSettings& settings);

}  // namespace kelta
