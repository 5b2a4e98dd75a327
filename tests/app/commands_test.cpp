// The command table row by row, accelerators, toolbar and the enabling rules.
#include "app/commands/commands.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace kelta {
namespace {

using E = EnablingRule;

// One expected table row, filled by place in the list below, so the order of the members here and
// of the values there must change together. The texts are written out instead of being taken from
// the table, so that a change on either side shows up as a failure.
struct Row {
  // A plain number rather than a CommandId: a command whose number changes fails here even if its
  // name stays the same.
  int id;
  // The path of the menu, with " > " before a submenu, as in "File > Import". Empty for commands
  // that stand in no menu.
  const char* menu;
  // The exact label, with its ampersand and any blanks at the end: "&Increment   " and
  // "&Increment" are different texts here.
  const char* label;
  // Up to two accelerators in the order the table gives them. An unused place holds an empty text,
  // never a null pointer, so it can be compared like the others.
  std::array<const char*, 2> keys;
  // May be empty, as for the Help command; the empty text is then what the table must hold.
  const char* hint;
  // Only the choice of rule is checked with the row. What a rule means in a given state is tested
  // on its own in EnablingRules.InEachState.
  EnablingRule enabling;
  // Given for each row because neighbours differ: it is true for Analyze Lattice and false for
  // Analyze Header, though both need a lattice window.
  bool stopsFit;
};

// Every command in menu order, as the program's menus, accelerators and status bar show it.
// clang-format off
const Row kRows[] = {
    {24331, "File", "&New", {"", ""}, "Creates a new document", E::NoLatticeWindow, false},
    {24332, "File", "&Open ...", {"Ctrl+O", ""}, "Opens an existing document", E::NoLatticeWindow, false},
    {24345, "File", "New Te&xt", {"", ""}, "Opens a new text window", E::Always, false},
    {24341, "File", "Open &Text ...", {"", ""}, "Opens a text file for editing", E::Always, false},
    {414, "File", "&Compress ...", {"", ""}, "Compresses Kelta file combining all sequential drifts in one", E::Always, false},
    {11857, "File > Import", "from &MAD", {"", ""}, "Converts MAD output file to the Kelta file", E::Always, false},
    {1281, "File > Import", "from &DIMAD ...", {"", ""}, "Converts DIMAD output file to the Kelta file", E::Always, false},
    {1291, "File > Import", "from &Resolve ...", {"", ""}, "Converts the RESOLVE file to the Kelta file", E::Always, false},
    {11880, "File > Import", "from MAD-X &TFS ...", {"", ""}, "Converts a MAD-X TFS twiss table to the Kelta file", E::Always, false},
    {11883, "File > Import", "from MAD-X &Sequence ...", {"", ""}, "Converts a MAD-X sequence file with its strengths and beam to the Kelta file", E::Always, false},
    {409, "File > Export", "to &MAD ...", {"", ""}, "Exports the file from the main window  to the MAD input file", E::LatticeWindow, true},
    {408, "File > Export", "to &Varen DIMAD ...", {"", ""}, "Export the file from the main window to DIMAD for Varen Model Server ", E::LatticeWindow, true},
    {410, "File > Export", "to &Resolve ...", {"", ""}, "Exports the file from the main window to the RESOLVE input file", E::LatticeWindow, true},
    {11881, "File > Export", "to MAD-&X ...", {"", ""}, "Exports the file from the main window to a MAD-X deck", E::LatticeWindow, true},
    {24333, "File", "&Save", {"Ctrl+W", ""}, "Saves this document", E::ByWindowOrFrame, false},
    {24334, "File", "Save &As...", {"", ""}, "Saves this document with a new name", E::Always, false},
    {11854, "File", "&Run calculator", {"Ctrl+F5", ""}, "Performs calculations in a chosen Test window. This command does not operate in the Main Window.", E::TextWindowOtherThanLattice, false},
    {405, "File", "Execute", {"Ctrl+E", ""}, "Execute batch file from the current window", E::TextWindowOtherThanLattice, false},
    {404, "File", "&Get File Name ...", {"", ""}, "Inserts file name into current text window", E::Always, false},
    {24340, "File", "Print Pre&view...", {"", ""}, "Display full pages as read-only", E::ByWindowOrFrame, false},
    {24337, "File", "&Print...", {"", ""}, "Prints this document", E::ByWindowOrFrame, false},
    {24338, "File", "P&rint Setup...", {"", ""}, "Setup this document print characteristics", E::ByWindowOrFrame, false},
    {24310, "File", "E&xit", {"Alt+F4", ""}, "Quits Kelta and prompts to save the documents", E::ByWindowOrFrame, false},
    {24321, "Edit", "&Undo", {"Alt+Backspace", ""}, "Reverses the last operation", E::ByWindowOrFrame, false},
    {11882, "Edit", "Red&o", {"Ctrl+Y", "Ctrl+Shift+Z"}, "Repeats the last operation undone", E::ByWindowOrFrame, false},
    {24322, "Edit", "Cu&t", {"Shift+Del", "Ctrl+X"}, "Cuts the selection and puts it on the Clipboard", E::ByWindowOrFrame, false},
    {24323, "Edit", "&Copy", {"Ctrl+Ins", "Ctrl+C"}, "Copies the selection and puts it on the Clipboard", E::ByWindowOrFrame, false},
    {24324, "Edit", "&Paste", {"Shift+Ins", "Ctrl+V"}, "Inserts the clipboard contents at the insertion point", E::ByWindowOrFrame, false},
    {24326, "Edit", "Clear &All", {"Ctrl+Del", ""}, "Clear the document", E::ByWindowOrFrame, false},
    {24325, "Edit", "&Delete", {"Del", ""}, "Deletes the selection", E::ByWindowOrFrame, false},
    {24328, "Edit", "&Analyze Lattice", {"F2", ""}, "Looks through the text of input buffer and builds the lattice", E::LatticeWindow, true},
    {24344, "Edit", "Analyze &Header", {"Ctrl+F2", ""}, "Analyses the math header preceding to main body of the lattice description", E::LatticeWindow, false},
    {11860, "Edit", "&Analyze Line ", {"F5", ""}, "Analyzes chosen line", E::LatticeWindow, false},
    {22860, "Edit", "Consis&tency Check", {"", ""}, "Checks consistency of the Kelta file", E::LatticeWindow, false},
    {24336, "Edit", "&Inverse Lattice", {"", ""}, "Replaces a lattice by its mirror image", E::LatticeWindow, true},
    {24342, "Edit", "Scale &Energy ...", {"", ""}, "Scales parameters of all magnets to another Energy", E::LatticeWindow, true},
    {24343, "Edit", "&Read Field Integral ...", {"", ""}, "Reads the field integrals of elements from a text file ", E::LatticeWindow, true},
    {24329, "Edit", "&Increment   ", {"Ctrl+Right", ""}, "Increments a parameter in the list of elements ", E::LatticeWindow, true},
    {24330, "Edit", "&Decrement", {"Ctrl+Left", ""}, "Decrements a parameter in the list of elements", E::LatticeWindow, true},
    {24335, "Edit", "&Steps ...", {"F10", ""}, "Changes values for increment", E::LatticeWindow, false},
    {24351, "Search", "&Find  ...", {"F4", ""}, "Finds the specified text", E::ByWindowOrFrame, false},
    {24352, "Search", "&Replace ...", {"", ""}, "Finds the specified text and changes it", E::ByWindowOrFrame, false},
    {24353, "Search", "&Next  ", {"F3", ""}, "Finds the next match", E::ByWindowOrFrame, false},
    {421, "Fitting", "&Betas", {"", ""}, "Fits Beta-functions, Dispersions and Tune advances", E::LatticeWindowAndIdle, true},
    {418, "Fitting", "&Undo", {"", ""}, "Undo results of last fitting operation", E::LatticeWindowAndFitUndo, false},
    {417, "Fitting", "&Stop", {"", ""}, "Stops calculations of fitting", E::LatticeWindow, false},
    {436, "Tools", "&Close Lattice", {"Alt+C", ""}, "Closes the lattice", E::LatticeWindow, true},
    {435, "Tools", "Close &Symmetric", {"", ""}, "Closes the lattice symmetrically", E::LatticeWindow, true},
    {433, "Tools", "&Track ...", {"", ""}, "Creates a window to perform multiturn (or single turn) multiparticle tracking", E::LatticeWindow, false},
    {422, "Tools", "T&rajectory ...", {"Ctrl+T", ""}, "Plots a particle trajectory for given initial coordinates", E::LatticeWindow, true},
    {412, "Tools", "T&ypeTrajectory ...", {"Ctrl+Shift+T", ""}, "Prints trajectory of betatron motion along machine into a text window", E::LatticeWindow, true},
    {399, "Tools", "C&lose Trajectory", {"Alt+Shift+C", ""}, "Closes trajectory for a circular machine. Closure parameters are determined in Tools|Control menu ", E::LatticeWindow, true},
    {411, "Tools", "Tune &Diagram ...", {"Ctrl+Shift+D", ""}, "Plots the tune diagram", E::Always, false},
    {396, "Tools", "Show External file ...", {"", ""}, "Plots data from an external text file", E::Always, false},
    {11851, "Tools", "Set Tabs", {"", ""}, "Sets tabulation stops for a chosen text window", E::Always, false},
    {11850, "Tools", "C&hoose Font", {"", ""}, "Chooses a font for selected text window", E::Always, false},
    {11858, "Tools", "&Control", {"", ""}, "Sets control parameters for tool menu", E::Always, true},
    {432, "View", "&Betas", {"Alt+B", ""}, "Plots beta and dispersion functions, no X & Y coupling", E::LatticeWindow, true},
    {431, "View", "&Sizes", {"Alt+S", ""}, "Plots beam sizes, X & Y coupling taken into account", E::LatticeWindow, true},
    {430, "View", "&Phases", {"Alt+P", ""}, "Plots betatron phase advances", E::LatticeWindow, true},
    {413, "View", "Functions at &Element ...", {"F8", ""}, "Prints beta- & dispersion functions at element", E::LatticeWindow, true},
    {429, "View", "&Integrals ", {"Alt+I", ""}, "Prints integrals over lattice", E::LatticeWindow, true},
    {425, "View", "&Matrix  ...", {"Alt+M", ""}, "Calculates the transfer matrix between elements", E::LatticeWindow, true},
    {416, "View", "In&tegration Step  ... ", {"Alt+T", ""}, "Changes the step for menu - Integrals ", E::LatticeWindow, false},
    {426, "View", "&Functions ...", {"Alt+F", ""}, "Prints lattice functions", E::LatticeWindow, true},
    {427, "View", "&Lattice ...", {"Alt+L", ""}, "Prints the list of lattice", E::LatticeWindow, true},
    {428, "View", "&Orbit  ...", {"Alt+O", ""}, "Prints orbit ", E::LatticeWindow, true},
    {424, "View", "&Control ...", {"F6", ""}, "Inputs the control parameters", E::Always, true},
    {423, "View", "&Detach", {"F7", ""}, "Detaches the text window from output", E::OutputTextRegistered, false},
    {11884, "View > Reference", "&Set Reference", {"Ctrl+F12", ""}, "Keeps the lattice functions as they are now as the reference optics", E::LatticeWindow, true},
    {11885, "View > Reference", "Reference from &File ...", {"", ""}, "Reads the reference optics from a lattice, a saved reference, a measured optics or a TFS table", E::Always, true},
    {11886, "View > Reference", "Sa&ve Reference", {"", ""}, "Saves the reference optics beside the lattice file", E::Reference, false},
    {11887, "View > Reference", "&Clear Reference", {"", ""}, "Forgets the reference optics", E::Reference, false},
    {11888, "View > Reference", "&Beta-beat", {"F12", ""}, "Plots (Beta-Beta_ref)/Beta_ref and Disp-Disp_ref along the lattice", E::LatticeWindowAndReference, true},
    {11889, "View > Reference", "&Phase Difference", {"Shift+F12", ""}, "Plots the betatron phase advance less that of the reference", E::LatticeWindowAndReference, true},
    {11890, "View > Reference", "C&ompare ", {"Ctrl+Shift+F12", ""}, "Prints tunes, chromaticities, momentum compaction and beat before and after", E::LatticeWindowAndReference, true},
    {11842, "View 4D", "&Update 4D-betas ", {"Ctrl+Shift+U", ""}, "Rewrites initial values for 4D beta-functions and their alfa's and recalculates phases and u ", E::Always, true},
    {402, "View 4D", "&Close 4D  ", {"Ctrl+Shift+C", ""}, "Closes the lattice for X-Y coupling case", E::LatticeWindow, true},
    {407, "View 4D", "&Betas 4D ", {"Ctrl+Shift+B", ""}, "Plots beta-functions for X-Y coupled lattice", E::LatticeWindow, true},
    {11844, "View 4D", "&Dispersion 4D ", {"Ctrl+Shift+D", ""}, "Plots dispersion functions for X-Y coupled lattice", E::LatticeWindow, true},
    {406, "View 4D", "&Sizes 4D ", {"Ctrl+Shift+S", ""}, "Plots ellipse semi axes and tilt for betatron sizes in the case of X-Y coupled lattice ", E::LatticeWindow, true},
    {11846, "View 4D", "Size P&rojections", {"", ""}, "Plots projections of betatron sizes on X and Y axes and <xy>/sqrt(<x^2><y^2>)", E::LatticeWindow, true},
    {403, "View 4D", "&Phases 4D", {"Ctrl+Shift+P", ""}, "Plots phases for X-Y coupled lattice", E::LatticeWindow, true},
    {11843, "View 4D", "&Functions 4D ...", {"Ctrl+Shift+F", ""}, "Prints 4D Twiss functions", E::LatticeWindow, true},
    {400, "View 4D", "Functions at &Elem.", {"Ctrl+Shift+F8", ""}, "Prints Twiss functions at element", E::LatticeWindow, true},
    {11845, "View 4D", "Cont&rol ...", {"Ctrl+Shift+R", ""}, "Inputs 4D control parameters", E::Always, false},
    {11847, "SpaceCharge", "CW &Betas", {"", ""}, "Plots 4D beta-functions corrected by linear transverse space charge effects", E::LatticeWindow, true},
    {11848, "SpaceCharge", "CW &Sizes", {"", ""}, "Plots beam sizes and ellipse tilt for X-Y coupled lattice  corrected by linear transverse space charge fields", E::LatticeWindow, true},
    {11856, "SpaceCharge", "CW P&rojections", {"", ""}, "Plots projections of beam sizes on X and Y axes and <xy>/sqrt(<x^2><y^2>) corrected by linear transverse space charge fields", E::LatticeWindow, true},
    {11849, "SpaceCharge", "CW &Phases", {"", ""}, "Plots 4D-betatron phases corrected by linear transverse space charge effects", E::LatticeWindow, true},
    {11855, "SpaceCharge", "CW &Functions", {"", ""}, "Prints 4D Twiss-functions corrected by linear transverse space charge effects", E::LatticeWindow, true},
    {11852, "SpaceCharge", "&Control", {"", ""}, "Inputs controls parameters for space charge calculations", E::Always, true},
    {24361, "Window", "&Cascade", {"", ""}, "Cascades open windows", E::ByWindowOrFrame, false},
    {24362, "Window", "&Tile", {"", ""}, "Tiles open windows", E::ByWindowOrFrame, false},
    {24364, "Window", "Arrange &Icons", {"", ""}, "Arranges iconic windows along bottom", E::ByWindowOrFrame, false},
    {24365, "Window", "C&lose All", {"", ""}, "Closes all open windows", E::ByWindowOrFrame, false},
    {415, "Help", "&Help ", {"F1", ""}, "", E::Always, false},
    {24389, "Help", "&About...", {"", ""}, "About the Kelta application", E::Always, false},
    {437, "", "", {"", ""}, "Saves lattice functions into the file", E::LatticeWindow, true},
    {11861, "", "", {"", ""}, "Toggle the program between reference and central orbit modes", E::Always, true},
    {11862, "", "", {"", ""}, "Toggles between line and ring modes", E::Always, true},
};
// clang-format on

TEST(CommandTable, EveryRowInOrder) {
  // Compares by position, so a command that is moved fails as well as one that is changed. A new
  // command needs a row at the same place in kRows.
  const auto table = commandTable();
  // Has to be an ASSERT: with unequal lengths the loop would read past the end of kRows, and one
  // inserted row would make all later ones fail too.
  ASSERT_EQ(table.size(), std::size(kRows));
  for (size_t i = 0; i < table.size(); ++i) {
    const Command& c = table[i];
    const Row& r = kRows[i];
    // Adds the expected id to each failure message of this round, since the checks below print
    // only the two values that differ.
    SCOPED_TRACE(r.id);
    EXPECT_EQ(static_cast<int>(c.id), r.id);
    // The expected side is a bare char pointer. The check compares the text only as long as the
    // table's side is a string type; for two char pointers EXPECT_EQ would compare addresses.
    EXPECT_EQ(c.menu, r.menu);
    EXPECT_EQ(c.label, r.label);
    // Both places are checked separately, so swapped accelerators fail: Cut must have Shift+Del
    // first and Ctrl+X second.
    EXPECT_EQ(c.keys[0], r.keys[0]);
    EXPECT_EQ(c.keys[1], r.keys[1]);
    EXPECT_EQ(c.hint, r.hint);
    EXPECT_EQ(c.enabling, r.enabling);
    EXPECT_EQ(c.stopsFit, r.stopsFit);
  }
}

// Two rows with one id would make the lookup by id ambiguous, so uniqueness and lookup are tested
// together over the whole table.
TEST(CommandTable, IdsAreUniqueAndFound) {
  std::set<int> ids;
  for (const Command& c : commandTable()) {
    // insert reports false in second when the id is already in the set, so the failure falls on
    // the later of two equal rows, and its number is printed.
    EXPECT_TRUE(ids.insert(static_cast<int>(c.id)).second) << static_cast<int>(c.id);
    // Compares addresses, not contents: the lookup must return the very row that the loop refers
    // to. The table therefore has to live in one lasting place and not be built anew for each
    // call.
    EXPECT_EQ(findCommand(c.id), &c);
  }
  // No row has the number 1, so this shows that an unknown id gives a null pointer instead of some
  // nearby row.
  EXPECT_EQ(findCommand(static_cast<CommandId>(1)), nullptr);
}

// Key texts need not be unique in the table, so the row order decides who gets a shared key.
// Moving a row can change what a key does without any change to the key texts.
TEST(CommandTable, FirstRowWinsASharedKey) {
  // Tune Diagram comes before Dispersion 4D, which names the same key.
  EXPECT_EQ(commandForKey("Ctrl+Shift+D"), CommandId::TuneDiagram);
  // Ctrl+X is the second accelerator of Cut and Shift+Del the first, so these two lines show that
  // both places of a row are searched.
  EXPECT_EQ(commandForKey("Ctrl+X"), CommandId::Cut);
  EXPECT_EQ(commandForKey("Shift+Del"), CommandId::Cut);
  // The whole key text has to match. F2 must find Analyze Lattice and not Analyze Header, whose
  // key is Ctrl+F2.
  EXPECT_EQ(commandForKey("F2"), CommandId::AnalyzeLattice);
  // The reverse case with modifiers: plain F8 belongs to the Functions at Element command of the
  // View menu, so the full text must lead to the 4D command.
  EXPECT_EQ(commandForKey("Ctrl+Shift+F8"), CommandId::FunctionsAtElement4D);
  // No row names F9; an unused key gives an empty optional, not a default command.
  EXPECT_EQ(commandForKey("F9"), std::nullopt);
  // Rows without accelerators hold empty texts. A plain comparison would match the first of them,
  // New, so an empty key must be ruled out before or during the search.
  EXPECT_EQ(commandForKey(""), std::nullopt);
}

// Covers the three possible cases of two, one and no accelerators. The results of findCommand are
// used without a null test, so these commands have to be in the table.
TEST(CommandTable, KeyTextJoinsTheAccelerators) {
  // The comma and blank stand only between two keys, and the order is that of the table row.
  EXPECT_EQ(findCommand(CommandId::Paste)->keyText(), "Shift+Ins, Ctrl+V");
  // With the second place empty, no separator may be left at the end.
  EXPECT_EQ(findCommand(CommandId::Open)->keyText(), "Ctrl+O");
  EXPECT_EQ(findCommand(CommandId::New)->keyText(), "");
}

// Pins the toolbar slot by slot, gaps included. The layout is a list of its own, so its order does
// not follow the menus: Steps comes right after Paste.
TEST(CommandTable, ToolbarOrderWithGaps) {
  using C = CommandId;
  // An empty optional stands for a gap. The list has 32 slots, 23 of them buttons and 9 gaps, and
  // no two gaps stand side by side.
  const std::optional<CommandId> expected[] = {
      C::Open,           C::OpenText,       C::Save,      std::nullopt, C::Cut,          C::Copy,
      C::Paste,          C::Steps,          C::Detach,    std::nullopt, C::Undo,         std::nullopt,
      C::Find,           C::FindNext,       std::nullopt, C::Print,     C::PrintPreview, std::nullopt,
      C::CloseLattice,   std::nullopt,      C::ViewBetas, C::Functions, C::Matrix,       C::Integrals,
      std::nullopt,      C::CloseSymmetric, std::nullopt, C::FitBetas,  C::FitStop,      std::nullopt,
      C::ToggleLineRing, C::ToggleOrbitMode};
  const auto toolbar = toolbarLayout();
  // Stops the test on unequal lengths, because the loop below runs over the toolbar and would
  // otherwise read beyond the expected list.
  ASSERT_EQ(toolbar.size(), std::size(expected));
  // Two optionals are equal when both are empty or both hold the same command, so a button in
  // place of a gap fails too. The slot number is printed with a failure.
  for (size_t i = 0; i < toolbar.size(); ++i) EXPECT_EQ(toolbar[i].command, expected[i]) << i;
  // The two toggles live on the toolbar only.
  EXPECT_EQ(findCommand(C::ToggleLineRing)->menu, "");
  EXPECT_EQ(findCommand(C::ToggleOrbitMode)->menu, "");
}

// Looks texts up by command and not by slot, so reordering the toolbar leaves this test alone and
// fails only in ToolbarOrderWithGaps.
TEST(CommandTable, ToolbarButtonsCarryTheirLetters) {
  using C = CommandId;
  // clang-format off
  const std::map<CommandId, std::string> expected = {
      {C::Open, "Op"},       {C::OpenText, "Tx"},      {C::Save, "Sv"},          {C::Cut, "Cu"},
      {C::Copy, "Co"},       {C::Paste, "Pa"},         {C::Steps, "St"},         {C::Detach, "De"},
      {C::Undo, "Un"},       {C::Find, "Fi"},          {C::FindNext, "Nx"},      {C::Print, "Pr"},
      {C::PrintPreview, "Pv"}, {C::CloseLattice, "Cl"}, {C::ViewBetas, "\xce\xb2"}, {C::Functions, "Fn"},
      {C::Matrix, "M"},      {C::Integrals, "\xe2\x88\xab"}, {C::CloseSymmetric, "Sy"}, {C::FitBetas, "Fit"},
      {C::FitStop, "Stp"},   {C::ToggleLineRing, "L/R"}, {C::ToggleOrbitMode, "Orb"}};
  // Counted by hand because the size of the layout includes the gaps.
  size_t buttons = 0;
  for (const ToolbarButton& button : toolbarLayout()) {
    // A gap has no command to look up, so it is checked and skipped before the optional is
    // dereferenced below.
    if (!button.command) {
      EXPECT_EQ(button.text, "") << "a gap has no text";
      continue;
    }
    ++buttons;
    // Ends the test with the number of the unlisted command; without it, at() in the next check
    // would throw on a missing key.
    ASSERT_TRUE(expected.count(*button.command)) << static_cast<int>(*button.command);
    EXPECT_EQ(button.text, expected.at(*button.command)) << static_cast<int>(*button.command);
  }
  // The loop only proves that the buttons on the toolbar are listed. The equal count adds the
  // other direction: a listed command that has lost its button leaves the count one short.
  EXPECT_EQ(buttons, expected.size());
}

// Checks the whole table, not only the commands named here: those in the set must have a separator
// before them and all others must have none.
TEST(CommandTable, SeparatorsStartTheGroupsOfFileAndEdit) {
  using C = CommandId;
  // Save, Run Calculator, Print Preview and Exit start groups in File, Analyze Lattice and
  // Increment in Edit, and Beta-beat in View > Reference. A new separator in any menu needs its
  // command added here.
  const std::set<CommandId> groupStarts = {C::Save,           C::RunCalculator, C::PrintPreview,
                                           C::Exit,           C::AnalyzeLattice, C::Increment,
                                           C::BetaBeat};
  for (const Command& command : commandTable())
    EXPECT_EQ(command.separatorBefore, groupStarts.count(command.id) == 1) << command.label;
}

// Builds a few named states and then lists rule, state and expected answer. Most states start as a
// copy of the one with a lattice window and change only what the rule under test looks at, so a
// failure points to that condition.
TEST(EnablingRules, InEachState) {
  struct Case {
    // Held by value, as is the state, so each case is complete in itself and does not change if a
    // named state is altered later.
    EnablingRule rule;
    EnablingState state;
    bool enabled;
  };
  // clang-format on
  EnablingState none;  // start-up: no window at all
  // The base of most other states. It sets nothing but the window, so the cases that use it also
  // rely on the default values of the remaining flags.
  EnablingState lattice;
  lattice.latticeWindow = true;
  EnablingState fitting = lattice;
  // The idle flag is on by default, as the case of LatticeWindowAndIdle with the plain lattice
  // state requires; a running fit is therefore shown by switching it off.
  fitting.idle = false;
  EnablingState undoable = lattice;
  // Differs from the plain lattice state in this flag alone, so the two cases of
  // LatticeWindowAndFitUndo depend on it and nothing else.
  undoable.fitCanBeUndone = true;
  EnablingState outputActive = lattice;
  // This state serves two rules, one asking for an active text window and one for a registered
  // output window, so both flags are set.
  outputActive.activeIsTextOtherThanLattice = true;
  outputActive.outputTextRegistered = true;
  // Starts from the defaults and not from lattice: a reference can be set while no lattice window
  // is open, and the rule Reference must then be enabled all the same.
  EnablingState referenceOnly;
  referenceOnly.referenceSet = true;
  // The only state here that meets both conditions of LatticeWindowAndReference; lattice and
  // referenceOnly each lack one and must give false.
  EnablingState latticeAndReference = lattice;
  latticeAndReference.referenceSet = true;
  // The joint rules appear with a condition missing as well as with all met. LatticeWindowAndIdle,
  // for one, is refused during a fit and also without a lattice window, so neither condition alone
  // is enough.
  const Case cases[] = {
      {E::Always, none, true},
      {E::NoLatticeWindow, none, true},
      {E::NoLatticeWindow, lattice, false},
      {E::LatticeWindow, none, false},
      {E::LatticeWindow, lattice, true},
      {E::LatticeWindowAndIdle, lattice, true},
      {E::LatticeWindowAndIdle, fitting, false},
      {E::LatticeWindowAndIdle, none, false},
      {E::LatticeWindowAndFitUndo, lattice, false},
      {E::LatticeWindowAndFitUndo, undoable, true},
      {E::TextWindowOtherThanLattice, lattice, false},
      {E::TextWindowOtherThanLattice, outputActive, true},
      {E::OutputTextRegistered, lattice, false},
      {E::OutputTextRegistered, outputActive, true},
      {E::ByWindowOrFrame, none, true},
      {E::Reference, lattice, false},
      {E::Reference, referenceOnly, true},
      {E::LatticeWindowAndReference, referenceOnly, false},
      {E::LatticeWindowAndReference, lattice, false},
      {E::LatticeWindowAndReference, latticeAndReference, true},
  };
  // A failure prints only the number of the rule. When a rule has several cases, the expected
  // value printed beside it helps to tell which one failed.
  for (const Case& c : cases) EXPECT_EQ(isEnabled(c.rule, c.state), c.enabled) << static_cast<int>(c.rule);
}

}  // namespace
}  // namespace kelta
