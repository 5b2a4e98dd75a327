#pragma once
// What the desktop frame decides without its toolkit: the mnemonics of the menu titles, which
// commands the active window and the frame allow, and what the program does with its command
// line. The Qt frame only asks.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/commands.h"
#include "app/plots/surface.h"

namespace kelta {

class Session;

// --- Menus -------------------------------------------------------------------------------

// A menu's place in the table's "File > Import" notation; parent is empty for a menu of the bar.
struct MenuPath {
  std::string_view parent;
  std::string_view name;
};
MenuPath splitMenuPath(std::string_view path);

// Chooses the mnemonics of the menu bar's titles (the commands' top menus, in order): every
// title gets a character of its own (a letter or digit) that no "Alt+letter" accelerator of the
// commands uses, or the key would open the menu instead of running its command. A title takes
// its first free character; when none is left, a title before it moves to another of its own
// so that both have one. A title whose every letter is an accelerator ("Tools": Alt+T, Alt+O,
// Alt+L, Alt+S) takes its first letter all the same: the accelerator keeps Alt+letter, and the
// letter opens the menu from the menu bar's keyboard mode (Alt pressed and released, or F10).
class MenuMnemonics {
 public:
  explicit MenuMnemonics(std::span<const Command> commands = commandTable());
  // The title with '&' before its mnemonic; unchanged for a title the commands do not name.
  std::string title(std::string_view name) const;
  // The mnemonic of the title in upper case; 0 when it has none.
  char mnemonic(std::string_view name) const;
  // True when the title's mnemonic is also an Alt+letter accelerator.
  bool sharesAccelerator(std::string_view name) const;

 private:
  std::vector<std::string> titles_;
  std::vector<size_t> position_;  // per title: index of its mnemonic in the title; npos for none
  std::string forbidden_;         // upper-case letters of Alt+letter accelerators
};

// A submenu's title: its first letter is its mnemonic.
std::string submenuTitle(std::string_view name);

// --- Enabling by window or frame ---------------------------------------------------------

// What the commands of rule ByWindowOrFrame look at besides the session.
struct FrameState {
  bool textWindow = false;  // the active window is a text window
  bool readOnly = false;    // its editor takes no typing
  bool canUndo = false;     // its editor has an edit to undo
  bool canRedo = false;     // ... and one undone to repeat
  bool plotWindow = false;  // the active window is a plot window
  bool searchText = false;  // a text to find was given
  bool anyWindow = false;   // some child window is open
};

// The active window's and the frame's part of the enabling; true for commands of other rules,
// which the session's rules alone decide.
bool frameAllows(const Command& command, const FrameState& state);

// --- Keys of the frame's own ------------------------------------------------------------

// Keys the frame adds beside the command table's, which leaves them free: closing the active
// child window (the usual key of such windows) and fitting the active plot's limits.
inline constexpr std::string_view kCloseChildKey = "Ctrl+F4";
inline constexpr std::string_view kFitLimitsKey = "Ctrl+L";
inline constexpr std::string_view kFitLimitsLabel = "Fit limits to curves";

// --- Placing new child windows -----------------------------------------------------------

inline constexpr int kCascadeStep = 24;

// Window|Cascade: the windows (in their stacking order, the active one last) keep their size,
// as far as the client area holds it, and step right and down from the top left corner; a
// window whose step would take it past the area's bottom or right edge starts a new run at the
// top left.
std::vector<Rect> cascadeWindows(Size area, const std::vector<Size>& windows);

// Window|Tile: the windows (in creation order) in rows filling the client area, about as many
// columns as rows, as a multiple-document frame tiles them; but a window is never made smaller
// than its minimum (the tracking window's buttons, a dialog-like window's controls): a row gives
// such a window its minimum width and the others share the rest, and when no arrangement gives
// every window its minimum, the windows get equal cells.
std::vector<Rect> tileWindows(Size area, const std::vector<Size>& minimums);

// A top-level window (the help viewer) on the screen's available area: its size limited to the
// area less the frame the window manager adds, centred on `centre` and moved fully inside.
Rect placeOnScreen(Rect available, Size window, Point centre, Size frame);

// Why a command of the rule is disabled, for the status bar when its key is pressed or its menu
// entry is pointed at; empty for the rules that say nothing the user can change.
std::string_view disabledReason(EnablingRule rule);

// Where a new child window of the size goes in a visible client area of the size: a cascade
// step right and down of the last new window's place, back at the top left when it would not
// lie fully inside; shrunk to the area when it is larger. The rectangle is in client
// coordinates.
Rect placeNewWindow(Size area, Size window, std::optional<Point> last);

// --- Start-up ----------------------------------------------------------------------------

// What the program does with its command line (its own name first): three or more arguments
// run a batch report without any window, one opens that lattice in the frame, any other count
// shows the empty frame.
struct StartUp {
  enum class Action { Batch, OpenFile, Nothing };
  Action action = Action::Nothing;
  std::string program;  // the name the messages give: "kelta" when the system gave none
  std::string file;     // OpenFile only
};
StartUp decideStartUp(const std::vector<std::string>& commandLine);

// The batch run of a Batch start: numbers in the "C" locale, messages to standard error, the
// exit status of the run.
int runBatchStart(std::vector<std::string> commandLine, const StartUp& start);

// Opens the start-up file as the lattice. False after the "Incorrect command line" message when
// it cannot be read, and the program is to end with status 1.
bool openStartFile(Session& session, const StartUp& start);

}  // namespace kelta
