/*
 * Holds the fixed tables behind the menus, the shortcut keys and the toolbar, with the small
 * lookups that read them. A key press goes through commandForKey to an id, findCommand turns an id
 * into its row, and the enabling rule in that row goes to isEnabled together with a snapshot of
 * the program's state. The toolbar layout refers to commands by id alone, so texts and rules are
 * kept once, in the command table. The tables are compile-time constants and the functions change
 * no state, so the calls can come in any order.
 */
#include "app/commands/commands.h"

namespace kelta {

namespace {

using C = CommandId;
using E = EnablingRule;
// Names for the bool that follows the enabling rule in a row, so that a row reads without counting
// arguments. No function here acts on the value; callers get it with the row through commandTable
// or findCommand. FitBetas, for instance, carries kStops, while FitStop and FitUndo carry kRuns.
constexpr bool kStops = true;
constexpr bool kRuns = false;
// Stands last in a row because most rows leave it out and take the default of the Command type.
// The mark belongs to the row that opens the group, so moving such a row moves the separator with
// it: Save, for instance, carries it, and SaveAs after it does not.
constexpr bool kNewGroup = true;  // a separator before the command

// clang-format off
constexpr Command kCommands[] = {
    {C::New, "File", "&New", {}, "Creates a new document", E::NoLatticeWindow, kRuns},
    {C::Open, "File", "&Open ...", {"Ctrl+O"}, "Opens an existing document", E::NoLatticeWindow, kRuns},
    {C::NewText, "File", "New Te&xt", {}, "Opens a new text window", E::Always, kRuns},
    {C::OpenText, "File", "Open &Text ...", {}, "Opens a text file for editing", E::Always, kRuns},
    {C::Compress, "File", "&Compress ...", {}, "Compresses Kelta file combining all sequential drifts in one",
     E::Always, kRuns},
    {C::ImportMad, "File > Import", "from &MAD", {}, "Converts MAD output file to the Kelta file", E::Always, kRuns},
    {C::ImportDimad, "File > Import", "from &DIMAD ...", {}, "Converts DIMAD output file to the Kelta file",
     E::Always, kRuns},
    {C::ImportResolve, "File > Import", "from &Resolve ...", {}, "Converts the RESOLVE file to the Kelta file",
     E::Always, kRuns},
    {C::ImportTfs, "File > Import", "from MAD-X &TFS ...", {}, "Converts a MAD-X TFS twiss table to the Kelta file",
     E::Always, kRuns},
    {C::ImportMadx, "File > Import", "from MAD-X &Sequence ...", {},
     "Converts a MAD-X sequence file with its strengths and beam to the Kelta file", E::Always, kRuns},
    {C::ExportMad, "File > Export", "to &MAD ...", {},
     "Exports the file from the main window  to the MAD input file", E::LatticeWindow, kStops},
    {C::ExportDimad, "File > Export", "to &Varen DIMAD ...", {},
     "Export the file from the main window to DIMAD for Varen Model Server ", E::LatticeWindow, kStops},
    {C::ExportResolve, "File > Export", "to &Resolve ...", {},
     "Exports the file from the main window to the RESOLVE input file", E::LatticeWindow, kStops},
    {C::ExportMadx, "File > Export", "to MAD-&X ...", {}, "Exports the file from the main window to a MAD-X deck",
     E::LatticeWindow, kStops},
    {C::Save, "File", "&Save", {"Ctrl+W"}, "Saves this document", E::ByWindowOrFrame, kRuns, kNewGroup},
    {C::SaveAs, "File", "Save &As...", {}, "Saves this document with a new name", E::Always, kRuns},
    {C::RunCalculator, "File", "&Run calculator", {"Ctrl+F5"},
     "Performs calculations in a chosen Test window. This command does not operate in the Main Window.",
     E::TextWindowOtherThanLattice, kRuns, kNewGroup},
    {C::Execute, "File", "Execute", {"Ctrl+E"}, "Execute batch file from the current window",
     E::TextWindowOtherThanLattice, kRuns},
    {C::GetFileName, "File", "&Get File Name ...", {}, "Inserts file name into current text window", E::Always,
     kRuns},
    {C::PrintPreview, "File", "Print Pre&view...", {}, "Display full pages as read-only", E::ByWindowOrFrame, kRuns,
     kNewGroup},
    {C::Print, "File", "&Print...", {}, "Prints this document", E::ByWindowOrFrame, kRuns},
    {C::PrintSetup, "File", "P&rint Setup...", {}, "Setup this document print characteristics", E::ByWindowOrFrame,
     kRuns},
    {C::Exit, "File", "E&xit", {"Alt+F4"}, "Quits Kelta and prompts to save the documents", E::ByWindowOrFrame,
     kRuns, kNewGroup},
    {C::Undo, "Edit", "&Undo", {"Alt+Backspace"}, "Reverses the last operation", E::ByWindowOrFrame, kRuns},
    {C::Redo, "Edit", "Red&o", {"Ctrl+Y", "Ctrl+Shift+Z"}, "Repeats the last operation undone", E::ByWindowOrFrame,
     kRuns},
    {C::Cut, "Edit", "Cu&t", {"Shift+Del", "Ctrl+X"}, "Cuts the selection and puts it on the Clipboard",
     E::ByWindowOrFrame, kRuns},
    {C::Copy, "Edit", "&Copy", {"Ctrl+Ins", "Ctrl+C"}, "Copies the selection and puts it on the Clipboard",
     E::ByWindowOrFrame, kRuns},
    {C::Paste, "Edit", "&Paste", {"Shift+Ins", "Ctrl+V"}, "Inserts the clipboard contents at the insertion point",
     E::ByWindowOrFrame, kRuns},
    {C::ClearAll, "Edit", "Clear &All", {"Ctrl+Del"}, "Clear the document", E::ByWindowOrFrame, kRuns},
    {C::Delete, "Edit", "&Delete", {"Del"}, "Deletes the selection", E::ByWindowOrFrame, kRuns},
    {C::AnalyzeLattice, "Edit", "&Analyze Lattice", {"F2"},
     "Looks through the text of input buffer and builds the lattice", E::LatticeWindow, kStops, kNewGroup},
    {C::AnalyzeHeader, "Edit", "Analyze &Header", {"Ctrl+F2"},
     "Analyses the math header preceding to main body of the lattice description", E::LatticeWindow, kRuns},
    {C::AnalyzeLine, "Edit", "&Analyze Line ", {"F5"}, "Analyzes chosen line", E::LatticeWindow, kRuns},
    {C::ConsistencyCheck, "Edit", "Consis&tency Check", {}, "Checks consistency of the Kelta file",
     E::LatticeWindow, kRuns},
    {C::InverseLattice, "Edit", "&Inverse Lattice", {}, "Replaces a lattice by its mirror image", E::LatticeWindow,
     kStops},
    {C::ScaleEnergy, "Edit", "Scale &Energy ...", {}, "Scales parameters of all magnets to another Energy",
     E::LatticeWindow, kStops},
    {C::ReadFieldIntegral, "Edit", "&Read Field Integral ...", {},
     "Reads the field integrals of elements from a text file ", E::LatticeWindow, kStops},
    {C::Increment, "Edit", "&Increment   ", {"Ctrl+Right"}, "Increments a parameter in the list of elements ",
     E::LatticeWindow, kStops, kNewGroup},
    {C::Decrement, "Edit", "&Decrement", {"Ctrl+Left"}, "Decrements a parameter in the list of elements",
     E::LatticeWindow, kStops},
    {C::Steps, "Edit", "&Steps ...", {"F10"}, "Changes values for increment", E::LatticeWindow, kRuns},
    {C::Find, "Search", "&Find  ...", {"F4"}, "Finds the specified text", E::ByWindowOrFrame, kRuns},
    {C::Replace, "Search", "&Replace ...", {}, "Finds the specified text and changes it", E::ByWindowOrFrame, kRuns},
    {C::FindNext, "Search", "&Next  ", {"F3"}, "Finds the next match", E::ByWindowOrFrame, kRuns},
    {C::FitBetas, "Fitting", "&Betas", {}, "Fits Beta-functions, Dispersions and Tune advances",
     E::LatticeWindowAndIdle, kStops},
    {C::FitUndo, "Fitting", "&Undo", {}, "Undo results of last fitting operation", E::LatticeWindowAndFitUndo,
     kRuns},
    {C::FitStop, "Fitting", "&Stop", {}, "Stops calculations of fitting", E::LatticeWindow, kRuns},
    {C::CloseLattice, "Tools", "&Close Lattice", {"Alt+C"}, "Closes the lattice", E::LatticeWindow, kStops},
    {C::CloseSymmetric, "Tools", "Close &Symmetric", {}, "Closes the lattice symmetrically", E::LatticeWindow,
     kStops},
    {C::Track, "Tools", "&Track ...", {},
     "Creates a window to perform multiturn (or single turn) multiparticle tracking", E::LatticeWindow, kRuns},
    {C::Trajectory, "Tools", "T&rajectory ...", {"Ctrl+T"}, "Plots a particle trajectory for given initial coordinates",
     E::LatticeWindow, kStops},
    {C::TypeTrajectory, "Tools", "T&ypeTrajectory ...", {"Ctrl+Shift+T"},
     "Prints trajectory of betatron motion along machine into a text window", E::LatticeWindow, kStops},
    {C::CloseTrajectory, "Tools", "C&lose Trajectory", {"Alt+Shift+C"},
     "Closes trajectory for a circular machine. Closure parameters are determined in Tools|Control menu ",
     E::LatticeWindow, kStops},
    {C::TuneDiagram, "Tools", "Tune &Diagram ...", {"Ctrl+Shift+D"}, "Plots the tune diagram", E::Always, kRuns},
    {C::ShowExternalFile, "Tools", "Show External file ...", {}, "Plots data from an external text file", E::Always,
     kRuns},
    {C::SetTabs, "Tools", "Set Tabs", {}, "Sets tabulation stops for a chosen text window", E::Always, kRuns},
    {C::ChooseFont, "Tools", "C&hoose Font", {}, "Chooses a font for selected text window", E::Always, kRuns},
    {C::ToolsControl, "Tools", "&Control", {}, "Sets control parameters for tool menu", E::Always, kStops},
    {C::ViewBetas, "View", "&Betas", {"Alt+B"}, "Plots beta and dispersion functions, no X & Y coupling",
     E::LatticeWindow, kStops},
    {C::ViewSizes, "View", "&Sizes", {"Alt+S"}, "Plots beam sizes, X & Y coupling taken into account",
     E::LatticeWindow, kStops},
    {C::ViewPhases, "View", "&Phases", {"Alt+P"}, "Plots betatron phase advances", E::LatticeWindow, kStops},
    {C::FunctionsAtElement, "View", "Functions at &Element ...", {"F8"},
     "Prints beta- & dispersion functions at element", E::LatticeWindow, kStops},
    {C::Integrals, "View", "&Integrals ", {"Alt+I"}, "Prints integrals over lattice", E::LatticeWindow, kStops},
    {C::Matrix, "View", "&Matrix  ...", {"Alt+M"}, "Calculates the transfer matrix between elements",
     E::LatticeWindow, kStops},
    {C::IntegrationStep, "View", "In&tegration Step  ... ", {"Alt+T"}, "Changes the step for menu - Integrals ",
     E::LatticeWindow, kRuns},
    {C::Functions, "View", "&Functions ...", {"Alt+F"}, "Prints lattice functions", E::LatticeWindow, kStops},
    {C::ViewLattice, "View", "&Lattice ...", {"Alt+L"}, "Prints the list of lattice", E::LatticeWindow, kStops},
    {C::Orbit, "View", "&Orbit  ...", {"Alt+O"}, "Prints orbit ", E::LatticeWindow, kStops},
    {C::Control, "View", "&Control ...", {"F6"}, "Inputs the control parameters", E::Always, kStops},
    {C::Detach, "View", "&Detach", {"F7"}, "Detaches the text window from output", E::OutputTextRegistered, kRuns},
    {C::SetReference, "View > Reference", "&Set Reference", {"Ctrl+F12"},
     "Keeps the lattice functions as they are now as the reference optics", E::LatticeWindow, kStops},
    {C::ReferenceFromFile, "View > Reference", "Reference from &File ...", {},
     "Reads the reference optics from a lattice, a saved reference, a measured optics or a TFS table",
     E::Always, kStops},
    {C::SaveReference, "View > Reference", "Sa&ve Reference", {},
     "Saves the reference optics beside the lattice file", E::Reference, kRuns},
    {C::ClearReference, "View > Reference", "&Clear Reference", {}, "Forgets the reference optics", E::Reference,
     kRuns},
    {C::BetaBeat, "View > Reference", "&Beta-beat", {"F12"},
     "Plots (Beta-Beta_ref)/Beta_ref and Disp-Disp_ref along the lattice", E::LatticeWindowAndReference, kStops,
     kNewGroup},
    {C::PhaseDifference, "View > Reference", "&Phase Difference", {"Shift+F12"},
     "Plots the betatron phase advance less that of the reference", E::LatticeWindowAndReference, kStops},
    {C::CompareReference, "View > Reference", "C&ompare ", {"Ctrl+Shift+F12"},
     "Prints tunes, chromaticities, momentum compaction and beat before and after", E::LatticeWindowAndReference,
     kStops},
    {C::Update4DBetas, "View 4D", "&Update 4D-betas ", {"Ctrl+Shift+U"},
     "Rewrites initial values for 4D beta-functions and their alfa's and recalculates phases and u ", E::Always,
     kStops},
    {C::Close4D, "View 4D", "&Close 4D  ", {"Ctrl+Shift+C"}, "Closes the lattice for X-Y coupling case",
     E::LatticeWindow, kStops},
    {C::Betas4D, "View 4D", "&Betas 4D ", {"Ctrl+Shift+B"}, "Plots beta-functions for X-Y coupled lattice",
     E::LatticeWindow, kStops},
    {C::Dispersion4D, "View 4D", "&Dispersion 4D ", {"Ctrl+Shift+D"},
     "Plots dispersion functions for X-Y coupled lattice", E::LatticeWindow, kStops},
    {C::Sizes4D, "View 4D", "&Sizes 4D ", {"Ctrl+Shift+S"},
     "Plots ellipse semi axes and tilt for betatron sizes in the case of X-Y coupled lattice ", E::LatticeWindow,
     kStops},
    {C::SizeProjections, "View 4D", "Size P&rojections", {},
     "Plots projections of betatron sizes on X and Y axes and <xy>/sqrt(<x^2><y^2>)", E::LatticeWindow, kStops},
    {C::Phases4D, "View 4D", "&Phases 4D", {"Ctrl+Shift+P"}, "Plots phases for X-Y coupled lattice",
     E::LatticeWindow, kStops},
    {C::Functions4D, "View 4D", "&Functions 4D ...", {"Ctrl+Shift+F"}, "Prints 4D Twiss functions",
     E::LatticeWindow, kStops},
    {C::FunctionsAtElement4D, "View 4D", "Functions at &Elem.", {"Ctrl+Shift+F8"},
     "Prints Twiss functions at element", E::LatticeWindow, kStops},
    {C::Control4D, "View 4D", "Cont&rol ...", {"Ctrl+Shift+R"}, "Inputs 4D control parameters", E::Always, kRuns},
    {C::CwBetas, "SpaceCharge", "CW &Betas", {},
     "Plots 4D beta-functions corrected by linear transverse space charge effects", E::LatticeWindow, kStops},
    {C::CwSizes, "SpaceCharge", "CW &Sizes", {},
     "Plots beam sizes and ellipse tilt for X-Y coupled lattice  corrected by linear transverse space charge fields",
     E::LatticeWindow, kStops},
    {C::CwProjections, "SpaceCharge", "CW P&rojections", {},
     "Plots projections of beam sizes on X and Y axes and <xy>/sqrt(<x^2><y^2>) corrected by linear transverse "
     "space charge fields",
     E::LatticeWindow, kStops},
    {C::CwPhases, "SpaceCharge", "CW &Phases", {},
     "Plots 4D-betatron phases corrected by linear transverse space charge effects", E::LatticeWindow, kStops},
    {C::CwFunctions, "SpaceCharge", "CW &Functions", {},
     "Prints 4D Twiss-functions corrected by linear transverse space charge effects", E::LatticeWindow, kStops},
    {C::SpaceChargeControl, "SpaceCharge", "&Control", {}, "Inputs controls parameters for space charge calculations",
     E::Always, kStops},
    {C::Cascade, "Window", "&Cascade", {}, "Cascades open windows", E::ByWindowOrFrame, kRuns},
    {C::Tile, "Window", "&Tile", {}, "Tiles open windows", E::ByWindowOrFrame, kRuns},
    {C::ArrangeIcons, "Window", "Arrange &Icons", {}, "Arranges iconic windows along bottom", E::ByWindowOrFrame,
     kRuns},
    {C::CloseAll, "Window", "C&lose All", {}, "Closes all open windows", E::ByWindowOrFrame, kRuns},
    {C::Help, "Help", "&Help ", {"F1"}, "", E::Always, kRuns},
    {C::About, "Help", "&About...", {}, "About the Kelta application", E::Always, kRuns},
    {C::SaveFunctions, "", "", {}, "Saves lattice functions into the file", E::LatticeWindow, kStops},
    {C::ToggleOrbitMode, "", "", {}, "Toggle the program between reference and central orbit modes", E::Always,
     kStops},
    {C::ToggleLineRing, "", "", {}, "Toggles between line and ring modes", E::Always, kStops},
};
// clang-format on

// The letters on the buttons stand for the command's name; beta and the integral sign as such.
// clang-format off
constexpr ToolbarButton kGap{std::nullopt, {}};
// The order of the entries is the order of the buttons. A kGap entry has no command id, so a
// reader must test the id before looking up a row. The last two buttons belong to commands whose
// menu path and menu text are empty in the table, so here they get their visible label. The two
// escaped labels are UTF-8: one character each, but two bytes for beta and three for the integral
// sign, so a byte count must not be taken for a width.
constexpr ToolbarButton kToolbar[] = {
    {C::Open, "Op"}, {C::OpenText, "Tx"}, {C::Save, "Sv"}, kGap, {C::Cut, "Cu"}, {C::Copy, "Co"},
    {C::Paste, "Pa"}, {C::Steps, "St"}, {C::Detach, "De"}, kGap, {C::Undo, "Un"}, kGap, {C::Find, "Fi"},
    {C::FindNext, "Nx"}, kGap, {C::Print, "Pr"}, {C::PrintPreview, "Pv"}, kGap, {C::CloseLattice, "Cl"}, kGap,
    {C::ViewBetas, "\xce\xb2"}, {C::Functions, "Fn"}, {C::Matrix, "M"}, {C::Integrals, "\xe2\x88\xab"}, kGap,
    {C::CloseSymmetric, "Sy"}, kGap, {C::FitBetas, "Fit"}, {C::FitStop, "Stp"}, kGap,
    {C::ToggleLineRing, "L/R"}, {C::ToggleOrbitMode, "Orb"},
};
// clang-format on

}  // namespace

// Joins the shortcuts of a command into one text for display, in the order of the row. Redo, with
// "Ctrl+Y" and "Ctrl+Shift+Z", gives "Ctrl+Y, Ctrl+Shift+Z"; Open gives "Ctrl+O"; a command
// without shortcuts, such as New, gives an empty string. The joined text is not a key that
// commandForKey would find when there are two shortcuts, since that function compares single
// entries.
std::string Command::keyText() const {
  std::string text;
  for (std::string_view key : keys) {
    // A slot without a shortcut is an empty view; skipping it before the separator is added keeps
    // a stray comma out of the text.
    if (key.empty()) continue;
    // Tests the text gathered so far and not the position in the list, so the first shortcut that
    // is really there gets no comma before it, even if an empty slot came earlier.
    if (!text.empty()) text += ", ";
    text += key;
  }
  return text;
}

// Hands out a view of the table, not a copy. The array has static storage, so the span and the
// string views inside its rows stay valid for the whole run, and the caller owns nothing. Rows
// come in table order, which keeps the commands of one menu together and in sequence.
std::span<const Command> commandTable() { return kCommands; }

// Searches the rows one after another and returns a pointer into the static table, which the
// caller may keep but must not delete. An id needs a row here to be found, so a new CommandId
// without one gives null.
const Command* findCommand(CommandId id) {
  for (const Command& command : kCommands)
    if (command.id == id) return &command;
  // Null is the sole sign of an id without a row, so a caller that cannot rule this out must test
  // the pointer before using it.
  return nullptr;
}

// Finds the command for a shortcut written as in the table. The comparison is exact, including
// case and the order of the modifiers: "Ctrl+Shift+T" gives TypeTrajectory, but "Shift+Ctrl+T" or
// "ctrl+shift+t" gives nothing. The enabling rule is not looked at, so the caller still has to ask
// isEnabled before running the command.
std::optional<CommandId> commandForKey(std::string_view key) {
  // Goes through the rows in table order and, within a row, through its keys, and stops at the
  // first match, so row order decides between equal keys. Both shortcuts of a command lead to the
  // same id: "Shift+Del" and "Ctrl+X" each give Cut. Empty slots are passed over, since otherwise
  // an empty key would match the first command that has one.
  for (const Command& command : kCommands)
    for (std::string_view k : command.keys)
      if (!k.empty() && k == key) return command.id;
  // Reached for a key that no row lists and for an empty key; the caller can then treat the key as
  // ordinary input.
  return std::nullopt;
}

// Gives the buttons and gaps as a view of static data, valid for the whole run like that of
// commandTable.
std::span<const ToolbarButton> toolbarLayout() { return kToolbar; }

// Decides from the rule and the given state alone whether a command is available. Nothing is
// remembered between calls, so the answer is only as fresh as the state, and the caller must fill
// in a new one after a window opens or closes, a fit starts or ends, or the reference changes.
bool isEnabled(EnablingRule rule, const EnablingState& state) {
  // There is no default label, so a compiler that checks switches over enumerations can point out
  // a rule that was added without a case.
  switch (rule) {
    case E::Always: return true;
    // New and Open use this rule, so they are available just while there is no lattice window; the
    // text window commands NewText and OpenText use Always instead.
    case E::NoLatticeWindow: return !state.latticeWindow;
    case E::LatticeWindow: return state.latticeWindow;
    // FitBetas needs the idle state as well. FitStop has the plain LatticeWindow rule, so it stays
    // available when idle is false, which is when there can be something to stop.
    case E::LatticeWindowAndIdle: return state.latticeWindow && state.idle;
    case E::LatticeWindowAndFitUndo: return state.latticeWindow && state.fitCanBeUndone;
    // Saving or clearing the reference needs no lattice window, only a reference. The plots and
    // the comparison against it need both, which is the next rule.
    case E::Reference: return state.referenceSet;
    case E::LatticeWindowAndReference: return state.latticeWindow && state.referenceSet;
    case E::TextWindowOtherThanLattice: return state.activeIsTextOtherThanLattice;
    case E::OutputTextRegistered: return state.outputTextRegistered;
    // True whatever the state holds, the same answer as for Always. The two remain separate values
    // in the rows, so a caller can still tell them apart by reading the rule itself.
    case E::ByWindowOrFrame: return true;
  }
  // Reached only if the rule holds a value outside the cases above, for example after a cast from
  // an integer; the command then counts as unavailable.
  return false;
}

}  // namespace kelta
