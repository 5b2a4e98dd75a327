#pragma once
// What the desktop frame decides without its toolkit: the mnemonics of the menu titles, which
// commands the active window and the frame allow, and what the program does with its command
// line. The Qt frame only asks.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands.h"
#include "app/surface.h"

namespace kelta {

class Session;

// --- Menus -------------------------------------------------------------------------------

// A menu's place in the table's "File > Import" notation; parent is empty for a menu of the bar.
struct MenuPath {
  std::string_view parent;
  std::string_view name;
};
MenuPath splitMenuPath(std::string_view path);

// Chooses the mnemonics of the menu bar's titles in the order they are asked for: each title
// takes its first letter that no title before it took and that no "Alt+letter" accelerator of
// the commands uses, or the key would open the menu instead of running its command.
class MenuMnemonics {
 public:
  explicit MenuMnemonics(std::span<const Command> commands = commandTable());
  // The title with '&' before its mnemonic; unchanged when no letter is left.
  std::string title(std::string_view name);

 private:
  std::string forbidden_;  // upper-case letters
  std::string taken_;
};

// A submenu's title: its first letter is its mnemonic.
std::string submenuTitle(std::string_view name);

// --- Enabling by window or frame ---------------------------------------------------------

// What the commands of rule ByWindowOrFrame look at besides the session.
struct FrameState {
  bool textWindow = false;  // the active window is a text window
  bool readOnly = false;    // its editor takes no typing
  bool canUndo = false;     // its editor has an edit to undo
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
