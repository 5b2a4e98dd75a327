#pragma once
// The program's commands as data: id, menu, label, accelerators, status-bar hint, enabling rule,
// whether the command begins with the idle test that stops a running fit and whether a separator
// goes before it in its menu; and the toolbar's buttons with their texts. The Qt frame builds
// its menus, toolbar and shortcuts from these tables alone; the session dispatches by id.
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kelta {

enum class CommandId : int {
  New = 24331,
  Open = 24332,
  NewText = 24345,
  OpenText = 24341,
  Compress = 414,
  ImportMad = 11857,
  ImportDimad = 1281,
  ImportResolve = 1291,
  ImportTfs = 11880,
  ImportMadx = 11883,
  ExportMad = 409,
  ExportDimad = 408,
  ExportResolve = 410,
  ExportMadx = 11881,
  Save = 24333,
  SaveAs = 24334,
  RunCalculator = 11854,
  Execute = 405,
  GetFileName = 404,
  PrintPreview = 24340,
  Print = 24337,
  PrintSetup = 24338,
  Exit = 24310,
  Undo = 24321,
  Redo = 11882,
  Cut = 24322,
  Copy = 24323,
  Paste = 24324,
  ClearAll = 24326,
  Delete = 24325,
  AnalyzeLattice = 24328,
  AnalyzeHeader = 24344,
  AnalyzeLine = 11860,
  ConsistencyCheck = 22860,
  InverseLattice = 24336,
  ScaleEnergy = 24342,
  ReadFieldIntegral = 24343,
  Increment = 24329,
  Decrement = 24330,
  Steps = 24335,
  Find = 24351,
  Replace = 24352,
  FindNext = 24353,
  FitBetas = 421,
  FitUndo = 418,
  FitStop = 417,
  CloseLattice = 436,
  CloseSymmetric = 435,
  Track = 433,
  Trajectory = 422,
  TypeTrajectory = 412,
  CloseTrajectory = 399,
  TuneDiagram = 411,
  ShowExternalFile = 396,
  SetTabs = 11851,
  ChooseFont = 11850,
  ToolsControl = 11858,
  ViewBetas = 432,
  ViewSizes = 431,
  ViewPhases = 430,
  FunctionsAtElement = 413,
  Integrals = 429,
  Matrix = 425,
  IntegrationStep = 416,
  Functions = 426,
  ViewLattice = 427,
  Orbit = 428,
  Control = 424,
  Detach = 423,
  Update4DBetas = 11842,
  Close4D = 402,
  Betas4D = 407,
  Dispersion4D = 11844,
  Sizes4D = 406,
  SizeProjections = 11846,
  Phases4D = 403,
  Functions4D = 11843,
  FunctionsAtElement4D = 400,
  Control4D = 11845,
  CwBetas = 11847,
  CwSizes = 11848,
  CwProjections = 11856,
  CwPhases = 11849,
  CwFunctions = 11855,
  SpaceChargeControl = 11852,
  Cascade = 24361,
  Tile = 24362,
  ArrangeIcons = 24364,
  CloseAll = 24365,
  Help = 415,
  About = 24389,
  SaveFunctions = 437,
  ToggleOrbitMode = 11861,
  ToggleLineRing = 11862,
  SetReference = 11884,
  ReferenceFromFile = 11885,
  SaveReference = 11886,
  ClearReference = 11887,
  BetaBeat = 11888,
  PhaseDifference = 11889,
  CompareReference = 11890,
};

enum class EnablingRule {
  Always,
  NoLatticeWindow,
  LatticeWindow,
  LatticeWindowAndIdle,
  LatticeWindowAndFitUndo,  // a fit can be undone
  Reference,                // a reference optics is set
  LatticeWindowAndReference,
  TextWindowOtherThanLattice,  // the active window
  OutputTextRegistered,        // "Text %d" or "4D Text %d"
  ByWindowOrFrame,             // the editor's or the frame's own rules
};

struct Command {
  CommandId id;
  std::string_view menu;                 // "File > Import" for a submenu; empty when the command has none
  std::string_view label;                // '&' before the mnemonic
  std::array<std::string_view, 2> keys;  // accelerators; unused entries empty
  std::string_view hint;
  EnablingRule enabling;
  bool stopsFit;                 // begins with the idle test
  bool separatorBefore = false;  // starts a group of its menu

  // The accelerators as the menu shows them after the label, e.g. "Shift+Del, Ctrl+X".
  std::string keyText() const;
};

// Every command in menu order, then the ones without a menu entry.
std::span<const Command> commandTable();
const Command* findCommand(CommandId id);

// The command an accelerator runs: the first row of the table with that key.
std::optional<CommandId> commandForKey(std::string_view key);

// A toolbar button: its command and the letters drawn on it. A gap has no command.
struct ToolbarButton {
  std::optional<CommandId> command;
  std::string_view text;
};

// The toolbar from left to right.
std::span<const ToolbarButton> toolbarLayout();

// What the enabling rules look at.
struct EnablingState {
  bool latticeWindow = false;
  bool idle = true;
  bool fitCanBeUndone = false;
  bool activeIsTextOtherThanLattice = false;
  bool outputTextRegistered = false;
  bool referenceSet = false;
};

// True when the rule allows the command; ByWindowOrFrame gives true and leaves the rest to
// the editor or the frame.
bool isEnabled(EnablingRule rule, const EnablingState& state);

}  // namespace kelta
