/*
 * Works out the frame's menu mnemonics, command enabling, window layouts, hints for disabled
 * commands and start-up action from plain values. MenuMnemonics settles all top-level titles at
 * once in its constructor, and its other methods only look the result up, so they can be called in
 * any order. The layout functions return rectangles and move no window themselves. At start-up
 * decideStartUp comes first, and its result goes to runBatchStart or openStartFile.
 */
#include "app/plots/frame_rules.h"

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>

#include "app/batch/batch_mode.h"
#include "app/session/session.h"
#include "common/format.h"

namespace kelta {

namespace {

char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

bool isLetter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

}  // namespace

// Splits at the first arrow only, so "A > B > C" gives parent "A" and name "B > C". Both parts are
// views into path and must not outlive its characters.
MenuPath splitMenuPath(std::string_view path) {
  constexpr std::string_view kArrow = " > ";
  const size_t at = path.find(kArrow);
  if (at == std::string_view::npos) return MenuPath{{}, path};
  return MenuPath{path.substr(0, at), path.substr(at + kArrow.size())};
}

MenuMnemonics::MenuMnemonics(std::span<const Command> commands) {
  for (const Command& command : commands) {
    for (std::string_view key : command.keys)
      if (key.size() == 5 && key.substr(0, 4) == "Alt+") forbidden_ += upper(key[4]);
    if (command.menu.empty()) continue;
    // A menu without a parent is itself a title of the bar. The titles keep the order in which the
    // commands first name them, and earlier titles get first pick of the letters.
    const std::string top(splitMenuPath(command.menu).parent.empty() ? command.menu
                                                                     : splitMenuPath(command.menu).parent);
    if (std::find(titles_.begin(), titles_.end(), top) == titles_.end()) titles_.push_back(top);
  }
  // npos means no mnemonic yet. The titles must all be collected by now, because position_ runs
  // parallel to titles_.
  position_.assign(titles_.size(), std::string::npos);
  // Digits are usable as well as letters, as long as no Alt accelerator has them.
  auto usable = [this](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 && forbidden_.find(upper(c)) == std::string::npos;
  };
  // The index of the title that holds this character, compared without regard to case, or -1 when
  // it is free.
  auto owner = [this](char c) -> int {
    for (size_t t = 0; t < titles_.size(); ++t)
      if (position_[t] != std::string::npos && upper(titles_[t][position_[t]]) == upper(c))
        return static_cast<int>(t);
    return -1;
  };
  // Augmenting paths: a title takes a free character, or one whose owner can move to another.
  std::function<bool(size_t, std::vector<bool>&)> assign = [&](size_t t, std::vector<bool>& visited) {
    const std::string& title = titles_[t];
    // Pass 0 looks for a free character, and only when there is none does pass 1 ask an owner to
    // move. Take the titles "AB" and "A": the first gets A, the second finds A owned, claims it,
    // and the first moves on to B.
    for (int pass = 0; pass < 2; ++pass) {
      for (size_t i = 0; i < title.size(); ++i) {
        if (!usable(title[i])) continue;
        const int other = owner(title[i]);
        if (pass == 0 && other < 0) {
          position_[t] = i;
          return true;
        }
        // A title is asked to move at most once in a search, which ends the recursion even when
        // titles compete in a circle.
        if (pass == 1 && other >= 0 && !visited[static_cast<size_t>(other)]) {
          const auto moved = static_cast<size_t>(other);
          visited[moved] = true;
          const size_t kept = position_[moved];
          position_[t] = i;  // claimed, so that the other title looks elsewhere
          position_[moved] = std::string::npos;
          if (assign(moved, visited)) return true;
          // The attempt failed, so both titles go back to where they stood before the next
          // character is tried; without this a failed search would leave the owner without its
          // mnemonic.
          position_[moved] = kept;
          position_[t] = std::string::npos;
        }
      }
    }
    return false;
  };
  for (size_t t = 0; t < titles_.size(); ++t) {
    std::vector<bool> visited(titles_.size(), false);
    // The searching title counts as visited, so a title further down the chain cannot ask it to
    // give up what it has just claimed.
    visited[t] = true;
    // After a failed search every usable character of the title is owned, so the letter picked
    // below is an accelerator's. No later search moves it, because such letters are not usable.
    if (assign(t, visited)) continue;
    // Every letter is an accelerator: the first one not taken by another title.
    for (size_t i = 0; i < titles_[t].size() && position_[t] == std::string::npos; ++i)
      if (isLetter(titles_[t][i]) && owner(titles_[t][i]) < 0) position_[t] = i;
  }
}

// A name that was no top-level title in the commands comes back unchanged, as does one without a
// mnemonic.
std::string MenuMnemonics::title(std::string_view name) const {
  std::string text(name);
  for (size_t t = 0; t < titles_.size(); ++t)
    if (titles_[t] == name && position_[t] != std::string::npos) return text.insert(position_[t], 1, '&');
  return text;
}

char MenuMnemonics::mnemonic(std::string_view name) const {
  for (size_t t = 0; t < titles_.size(); ++t)
    if (titles_[t] == name && position_[t] != std::string::npos) return upper(titles_[t][position_[t]]);
  return 0;
}

// True only for titles that had to fall back on an accelerator's letter.
bool MenuMnemonics::sharesAccelerator(std::string_view name) const {
  const char c = mnemonic(name);
  return c != 0 && forbidden_.find(c) != std::string::npos;
}

std::string submenuTitle(std::string_view name) { return '&' + std::string(name); }

bool frameAllows(const Command& command, const FrameState& state) {
  if (command.enabling != EnablingRule::ByWindowOrFrame) return true;
  using C = CommandId;
  switch (command.id) {
    case C::Undo: return state.textWindow && state.canUndo;
    case C::Redo: return state.textWindow && state.canRedo;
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
    // A command of this rule with no case of its own stays enabled.
    default: return true;
  }
}

Rect placeNewWindow(Size area, Size window, std::optional<Point> last) {
  const int width = std::max(1, std::min(window.width, area.width));
  const int height = std::max(1, std::min(window.height, area.height));
  Point at{0, 0};
  // A last window at (24, 24) puts the new one at (48, 48), provided it still lies fully inside
  // the area.
  if (last) at = {last->x + kCascadeStep, last->y + kCascadeStep};
  if (at.x < 0 || at.y < 0 || at.x + width > area.width || at.y + height > area.height) at = {0, 0};
  return Rect{at.x, at.y, at.x + width, at.y + height};
}

std::vector<Rect> cascadeWindows(Size area, const std::vector<Size>& windows) {
  std::vector<Rect> placed;
  int offset = 0;
  for (const Size& window : windows) {
    const int width = std::max(1, std::min(window.width, area.width));
    const int height = std::max(1, std::min(window.height, area.height));
    // In an area of 100 by 100, windows of 60 by 60 go to 0, 24, then back to 0, since 48 + 60
    // passes 100. The offset > 0 test leaves a window at the corner where it is.
    if (offset > 0 && (offset + width > area.width || offset + height > area.height)) offset = 0;
    placed.push_back(Rect{offset, offset, offset + width, offset + height});
    offset += kCascadeStep;
  }
  return placed;
}

namespace {

// The widths of one row of windows: equal shares, raised to a window's minimum where that is
// larger, the others sharing what is left. Empty when the minimums do not fit.
std::vector<int> rowWidths(int width, const std::vector<Size>& minimums) {
  const int count = static_cast<int>(minimums.size());
  std::vector<bool> fixed(minimums.size(), false);
  // Each round fixes the windows whose minimum exceeds the equal share and divides the rest again,
  // since fixing one shrinks the share of the others. For a width of 300 and minimums 50, 50 and
  // 180 the share is first 100, then 60, giving 60, 60, 180. A repeat needs a newly fixed window,
  // so the loop ends.
  for (;;) {
    int rest = width, flexible = count;
    for (size_t i = 0; i < minimums.size(); ++i)
      if (fixed[i]) rest -= minimums[i].width, --flexible;
    if (rest < 0) return {};
    const int share = flexible > 0 ? rest / flexible : 0;
    bool changed = false;
    for (size_t i = 0; i < minimums.size(); ++i)
      if (!fixed[i] && minimums[i].width > share) fixed[i] = changed = true;
    if (changed) continue;
    std::vector<int> widths;
    int used = 0;
    for (size_t i = 0; i < minimums.size(); ++i) {
      widths.push_back(fixed[i] ? minimums[i].width : share);
      used += widths.back();
    }
    // The pixels the division leaves go to the last window.
    if (!widths.empty()) widths.back() += width - used;
    return widths;
  }
}

// The windows in rows of `columns`; empty when a window would get less than its minimum.
std::vector<Rect> tileInColumns(Size area, const std::vector<Size>& minimums, int columns, bool force) {
  const int count = static_cast<int>(minimums.size());
  // Rounds up, so five windows in three columns take two rows; the two windows of the last row
  // share its full width.
  const int rows = (count + columns - 1) / columns;
  std::vector<Rect> placed;
  for (int r = 0; r < rows; ++r) {
    // Each edge is computed from the full height, so neighbouring rows meet without a gap: a
    // height of 100 in three rows gives edges 0, 33, 66 and 100.
    const int top = area.height * r / rows, bottom = area.height * (r + 1) / rows;
    const auto first = static_cast<size_t>(r * columns);
    const auto last = std::min(minimums.size(), first + static_cast<size_t>(columns));
    const std::vector<Size> row(minimums.begin() + static_cast<std::ptrdiff_t>(first),
                                minimums.begin() + static_cast<std::ptrdiff_t>(last));
    std::vector<int> widths = force ? std::vector<int>() : rowWidths(area.width, row);
    if (widths.empty()) {
      if (!force) return {};
      // Forced widths ignore the minimums and are differences of rounded edges, so they add up to
      // the full width: 100 over three windows gives 33, 33, 34.
      for (size_t i = 0; i < row.size(); ++i)
        widths.push_back(area.width * static_cast<int>(i + 1) / static_cast<int>(row.size()) -
                         area.width * static_cast<int>(i) / static_cast<int>(row.size()));
    }
    int left = 0;
    for (size_t i = 0; i < row.size(); ++i) {
      // One window too tall for its row rejects the whole layout, and the caller goes on to
      // another column count.
      if (!force && row[i].height > bottom - top) return {};
      placed.push_back(Rect{left, top, left + widths[i], bottom});
      left += widths[i];
    }
  }
  return placed;
}

}  // namespace

std::vector<Rect> tileWindows(Size area, const std::vector<Size>& minimums) {
  const int count = static_cast<int>(minimums.size());
  if (count == 0) return {};
  // Five windows give 3, so the column counts are tried in the order 3, 2, 1, 4, 5.
  const int square = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(count))));
  // The square grid first, then fewer columns (wider windows), then more.
  std::vector<int> tried;
  for (int c = square; c >= 1; --c) tried.push_back(c);
  for (int c = square + 1; c <= count; ++c) tried.push_back(c);
  for (int columns : tried)
    if (std::vector<Rect> placed = tileInColumns(area, minimums, columns, false); !placed.empty())
      return placed;
  // No layout meets every minimum, so the square grid is used with the minimums ignored; some
  // windows may come out smaller than asked.
  return tileInColumns(area, minimums, square, true);
}

Rect placeOnScreen(Rect available, Size window, Point centre, Size frame) {
  const int width = std::max(1, std::min(window.width, available.width() - frame.width));
  const int height = std::max(1, std::min(window.height, available.height() - frame.height));
  // The frame: its border on every side, the title bar above.
  const int border = frame.width / 2;
  // The frame height covers the title bar and the bottom border: a frame of 16 by 39 gives a
  // border of 8 and a top of 31.
  const int top = frame.height - border;
  const int left =
      std::clamp(centre.x - width / 2, available.left + border, available.right - border - width);
  // The window is centred first and then pushed back until its frame, too, lies inside the
  // available area. The result is the inner rectangle, without the frame.
  const int y = std::clamp(centre.y - height / 2, available.top + top, available.bottom - border - height);
  return Rect{left, y, left + width, y + height};
}

// The views point at string literals, so they stay valid for the whole run. An empty one means
// there is no hint for the rule.
std::string_view disabledReason(EnablingRule rule) {
  switch (rule) {
    case EnablingRule::NoLatticeWindow:
      return "Only one lattice can be open: close the lattice window (MAIN:) first, or use File|Open Text";
    case EnablingRule::LatticeWindow: return "Needs a lattice window: File|Open or File|New first";
    case EnablingRule::LatticeWindowAndIdle: return "Needs a lattice window and no fit running";
    case EnablingRule::LatticeWindowAndFitUndo: return "There is no fit to undo";
    case EnablingRule::Reference: return "No reference optics: View|Reference|Set Reference first";
    case EnablingRule::LatticeWindowAndReference:
      return "Needs a lattice window and a reference optics: View|Reference|Set Reference first";
    case EnablingRule::TextWindowOtherThanLattice:
      return "Works in a text window other than the lattice window";
    case EnablingRule::OutputTextRegistered: return "No output text window to detach";
    default: return {};
  }
}

StartUp decideStartUp(const std::vector<std::string>& commandLine) {
  StartUp start;
  start.program = commandLine.empty() || commandLine.front().empty() ? "kelta" : commandLine.front();
  const size_t arguments = commandLine.empty() ? 0 : commandLine.size() - 1;
  // Two arguments match neither branch and leave the default action, as does an empty command
  // line.
  if (arguments >= 3) {
    start.action = StartUp::Action::Batch;
  } else if (arguments == 1) {
    start.action = StartUp::Action::OpenFile;
    start.file = commandLine[1];
  }
  return start;
}

int runBatchStart(std::vector<std::string> commandLine, const StartUp& start) {
  // The setting holds for the whole process and must come before runBatch, so that C number
  // formatting and parsing there use a decimal point.
  std::setlocale(LC_NUMERIC, "C");
  ConsoleUi ui;
  if (!commandLine.empty()) commandLine.front() = start.program;
  return runBatch(commandLine, ui);
}

bool openStartFile(Session& session, const StartUp& start) {
  std::error_code ec;
  // The directory test comes first because some systems let a stream open a directory; ec keeps it
  // from throwing.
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
