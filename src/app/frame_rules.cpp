/*
 * Works out menu titles, command enabling, window places and the start-up action from plain
 * values. Only the mnemonics carry state: each title() call uses up a letter for the calls after
 * it. At start-up decideStartUp comes first, and its result then goes to runBatchStart for Batch
 * or to openStartFile for OpenFile.
 */
#include "app/frame_rules.h"

#include <algorithm>
#include <cctype>
#include <clocale>
#include <filesystem>
#include <fstream>

#include "app/batch_mode.h"
#include "app/session.h"
#include "common/format.h"

namespace kelta {

namespace {

char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

bool isLetter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

}  // namespace

MenuPath splitMenuPath(std::string_view path) {
  constexpr std::string_view kArrow = " > ";
  const size_t at = path.find(kArrow);
  if (at == std::string_view::npos) return MenuPath{{}, path};
  return MenuPath{path.substr(0, at), path.substr(at + kArrow.size())};
}

MenuMnemonics::MenuMnemonics(std::span<const Command> commands) {
  // Only keys of exactly five characters count: "Alt+P" forbids P, while "Alt+F4" has six and is
  // passed over.
  for (const Command& command : commands)
    for (std::string_view key : command.keys)
      if (key.size() == 5 && key.substr(0, 4) == "Alt+") forbidden_ += upper(key[4]);
}

// With no letter forbidden, "File" gives "&File" and a following "Fit" gives "F&it". Asking for
// the same title twice uses up a second letter, so ask once for each menu.
std::string MenuMnemonics::title(std::string_view name) {
  std::string text(name);
  for (size_t i = 0; i < text.size(); ++i) {
    const char letter = upper(text[i]);
    if (!isLetter(letter) || forbidden_.find(letter) != std::string::npos ||
        taken_.find(letter) != std::string::npos)
      continue;
    taken_ += letter;
    return text.insert(i, 1, '&');
  }
  return text;
}

std::string submenuTitle(std::string_view name) { return '&' + std::string(name); }

bool frameAllows(const Command& command, const FrameState& state) {
  if (command.enabling != EnablingRule::ByWindowOrFrame) return true;
  using C = CommandId;
  switch (command.id) {
    case C::Undo: return state.textWindow && state.canUndo;
    case C::Cut:
    case C::Delete: return state.textWindow && !state.readOnly;
    case C::Copy:
    case C::Print:
    case C::PrintPreview: return state.textWindow || state.plotWindow;
    case C::Paste:
    case C::ClearAll:
    case C::Find:
    case C::Replace:
    case C::Save: return state.textWindow;
    case C::FindNext: return state.textWindow && state.searchText;
    case C::Cascade:
    case C::Tile:
    case C::ArrangeIcons:
    case C::CloseAll: return state.anyWindow;
    default: return true;
  }
}

Rect placeNewWindow(Size area, Size window, std::optional<Point> last) {
  const int width = std::max(1, std::min(window.width, area.width));
  const int height = std::max(1, std::min(window.height, area.height));
  Point at{0, 0};
  if (last) at = {last->x + kCascadeStep, last->y + kCascadeStep};
  // In an area 800 wide, a window 400 wide whose predecessor began at x = 384 would end at 808, so
  // it goes back to the top left corner.
  if (at.x < 0 || at.y < 0 || at.x + width > area.width || at.y + height > area.height) at = {0, 0};
  return Rect{at.x, at.y, at.x + width, at.y + height};
}

StartUp decideStartUp(const std::vector<std::string>& commandLine) {
  StartUp start;
  start.program = commandLine.empty() || commandLine.front().empty() ? "kelta" : commandLine.front();
  const size_t arguments = commandLine.empty() ? 0 : commandLine.size() - 1;
  if (arguments >= 3) {
    start.action = StartUp::Action::Batch;
  } else if (arguments == 1) {
    start.action = StartUp::Action::OpenFile;
    start.file = commandLine[1];
  }
  return start;
}

int runBatchStart(std::vector<std::string> commandLine, const StartUp& start) {
  std::setlocale(LC_NUMERIC, "C");
  ConsoleUi ui;
  // The vector is a copy, so only the batch run sees the replaced name.
  if (!commandLine.empty()) commandLine.front() = start.program;
  return runBatch(commandLine, ui);
}

bool openStartFile(Session& session, const StartUp& start) {
  // Some systems let a stream open a directory, hence the separate test; passing ec keeps that
  // test from throwing. The probing stream is closed again before openDocument runs.
  std::error_code ec;
  const bool readable =
      !std::filesystem::is_directory(start.file, ec) && std::ifstream(start.file, std::ios::binary).is_open();
  if (!readable) {
    session.reportError(format("\"%s\" \"%s\" ", start.program.c_str(), start.file.c_str()),
                        "Incorrect command line");
    return false;
  }
  session.openDocument(start.file, DocumentKind::Lattice);
  return true;
}

}  // namespace kelta
