// What the desktop frame asks of the app layer: the mnemonics of the menu titles, the enabling
// by the active window and the frame, and the start-up decision from the command line.
#include "app/plots/frame_rules.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "session_test_support.h"

namespace kelta {
namespace {

using C = CommandId;

TEST(MenuPaths, SubmenusFollowTheirParentAfterAnArrow) {
  const struct {
    const char* path;
    const char* parent;
    const char* name;
  } cases[] = {
      {"File", "", "File"},
      {"File > Import", "File", "Import"},
      {"View 4D", "", "View 4D"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    const MenuPath place = splitMenuPath(c.path);
    EXPECT_EQ(place.parent, c.parent) << c.path;
    EXPECT_EQ(place.name, c.name) << c.path;
  }
  EXPECT_EQ(submenuTitle("Import"), "&Import");
}

TEST(MenuMnemonics, EveryMenuOfTheBarHasOneOfItsOwn) {
  // Alt+B, C, F, I, L, M, O, P, S and T run commands; Alt+F4 is no letter. Every letter of
  // "Tools" is one of them: it takes T, which the menu bar's keyboard mode opens.
  const struct {
    const char* name;
    const char* title;
  } bar[] = {
      {"File", "Fil&e"},     {"Edit", "E&dit"}, {"Search", "Se&arch"},   {"Fitting", "Fitti&ng"},
      {"Tools", "&Tools"},   {"View", "&View"}, {"View 4D", "View &4D"}, {"SpaceCharge", "SpaceCha&rge"},
      {"Window", "&Window"}, {"Help", "&Help"},
  };
  MenuMnemonics mnemonics;
  std::string used;
  for (const auto& c : bar) {
    EXPECT_EQ(mnemonics.title(c.name), c.title) << c.name;
    const char m = mnemonics.mnemonic(c.name);
    EXPECT_NE(m, 0) << c.name;
    EXPECT_EQ(used.find(m), std::string::npos) << c.name << " shares " << m;
    used += m;
    EXPECT_EQ(mnemonics.sharesAccelerator(c.name), std::string_view(c.name) == "Tools") << c.name;
  }
}

TEST(MenuMnemonics, ALaterTitleMovesAnEarlierOneToAnotherOfItsCharacters) {
  constexpr Command kCommands[] = {
      {C::Trajectory, "Ab", "T&rajectory", {"Alt+X", "Alt+F4"}, "", EnablingRule::Always, false},
      {C::Track, "Ab > Sub", "&Track", {}, "", EnablingRule::Always, false},
      {C::CloseLattice, "A", "&Close", {"Alt+q", "Ctrl+Y"}, "", EnablingRule::Always, false},
      {C::Orbit, "Bb", "&Orbit", {}, "", EnablingRule::Always, false},
      {C::Matrix, "Qx", "&Matrix", {}, "", EnablingRule::Always, false},
      {C::ViewBetas, "Yes", "&Betas", {}, "", EnablingRule::Always, false},
      {C::ViewSizes, "4D", "&Sizes", {}, "", EnablingRule::Always, false},
  };
  const MenuMnemonics mnemonics(kCommands);
  EXPECT_EQ(mnemonics.title("Ab"), "A&b");  // moved to b, so that "A" has its only letter
  EXPECT_EQ(mnemonics.title("A"), "&A");
  EXPECT_EQ(mnemonics.title("Bb"), "Bb");  // both its letters are taken: none
  EXPECT_EQ(mnemonics.mnemonic("Bb"), 0);
  EXPECT_EQ(mnemonics.title("Qx"), "&Qx");  // Alt+q and Alt+X: its first letter all the same
  EXPECT_TRUE(mnemonics.sharesAccelerator("Qx"));
  EXPECT_EQ(mnemonics.title("Yes"), "&Yes");  // a Ctrl key and Alt+F4 forbid nothing
  EXPECT_EQ(mnemonics.title("4D"), "&4D");    // a digit will do
  EXPECT_EQ(mnemonics.title("Sub"), "Sub");   // a submenu is no title of the bar
}

TEST(Cascade, WindowsKeepTheirSizeAndStepFromTheTopLeft) {
  const Size area{1000, 700};
  const std::vector<Rect> placed = cascadeWindows(area, {{560, 400}, {640, 420}, {1200, 300}, {300, 200}});
  ASSERT_EQ(placed.size(), 4u);
  EXPECT_EQ(placed[0], (Rect{0, 0, 560, 400}));
  EXPECT_EQ(placed[1], (Rect{24, 24, 664, 444}));
  // Wider than the area: as wide as the area, and a new run at the top left.
  EXPECT_EQ(placed[2], (Rect{0, 0, 1000, 300}));
  EXPECT_EQ(placed[3], (Rect{24, 24, 324, 224}));
  // Many windows wrap and never leave the area, nor shrink to a title bar.
  const std::vector<Rect> many = cascadeWindows(area, std::vector<Size>(40, Size{560, 400}));
  for (const Rect& r : many) {
    EXPECT_EQ(r.width(), 560);
    EXPECT_EQ(r.height(), 400);
    EXPECT_LE(r.right, area.width);
    EXPECT_LE(r.bottom, area.height);
  }
}

TEST(Tile, EveryWindowGetsAtLeastItsMinimumWhenTheAreaHoldsThem) {
  const Size area{1000, 560};
  const Size small{100, 80}, tracking{570, 240};
  std::vector<Size> minimums(6, small);
  minimums[4] = tracking;
  const std::vector<Rect> placed = tileWindows(area, minimums);
  ASSERT_EQ(placed.size(), 6u);
  for (size_t i = 0; i < placed.size(); ++i) {
    const Rect& r = placed[i];
    EXPECT_GE(r.width(), minimums[i].width) << i;
    EXPECT_GE(r.height(), minimums[i].height) << i;
    EXPECT_GE(r.left, 0);
    EXPECT_GE(r.top, 0);
    EXPECT_LE(r.right, area.width);
    EXPECT_LE(r.bottom, area.height);
    for (size_t k = 0; k < i; ++k) {
      const Rect& o = placed[k];
      EXPECT_TRUE(r.left >= o.right || o.left >= r.right || r.top >= o.bottom || o.top >= r.bottom)
          << i << " overlaps " << k;
    }
  }
  // Without large minimums, the square grid of a multiple-document frame: 3 by 2.
  const std::vector<Rect> grid = tileWindows(area, std::vector<Size>(6, small));
  EXPECT_EQ(grid[0], (Rect{0, 0, 333, 280}));
  EXPECT_EQ(grid[5], (Rect{666, 280, 1000, 560}));
  // One window fills the area; minimums that cannot all be met give equal cells.
  EXPECT_EQ(tileWindows(area, {small}), (std::vector<Rect>{{0, 0, 1000, 560}}));
  const std::vector<Rect> crowded = tileWindows(area, std::vector<Size>(4, tracking));
  ASSERT_EQ(crowded.size(), 4u);
  EXPECT_EQ(crowded[3], (Rect{500, 280, 1000, 560}));
}

TEST(ScreenPlacement, AWindowLiesInsideTheAvailableArea) {
  const Rect screen{0, 0, 800, 600};
  const Size frame{16, 48};
  const struct {
    Size window;
    Point centre;
    Rect expected;
  } cases[] = {
      {{400, 300}, {400, 300}, {200, 150, 600, 450}},  // centred
      {{400, 300}, {780, 590}, {392, 292, 792, 592}},  // pushed back from the bottom right
      {{400, 300}, {0, 0}, {8, 40, 408, 340}},         // and from the top left, below the title bar
      {{900, 640}, {400, 300}, {8, 40, 792, 592}},     // larger than the screen: shrunk to it
  };
  for (const auto& c : cases) {
    const Rect r = placeOnScreen(screen, c.window, c.centre, frame);
    EXPECT_EQ(r, c.expected) << c.window.width << "x" << c.window.height;
  }
}

TEST(DisabledReason, SaysWhatToDoForTheRulesTheUserCanChange) {
  EXPECT_NE(disabledReason(EnablingRule::NoLatticeWindow).find("close the lattice window"),
            std::string::npos);
  EXPECT_NE(disabledReason(EnablingRule::LatticeWindow).find("File|Open"), std::string::npos);
  EXPECT_TRUE(disabledReason(EnablingRule::Always).empty());
  EXPECT_TRUE(disabledReason(EnablingRule::ByWindowOrFrame).empty());
}

TEST(FrameEnabling, EachCommandByTheActiveWindowAndTheFrame) {
  FrameState none;
  FrameState text;
  text.textWindow = text.anyWindow = true;
  FrameState readOnly = text;
  readOnly.readOnly = true;
  FrameState undo = text;
  undo.canUndo = true;
  FrameState redo = text;
  redo.canRedo = true;
  FrameState searched = text;
  searched.searchText = true;
  FrameState plot;
  plot.plotWindow = plot.anyWindow = true;
  FrameState tracking;  // a window that is neither text nor plot
  tracking.anyWindow = true;
  FrameState searchedPlot = plot;
  searchedPlot.searchText = true;

  const struct {
    CommandId id;
    FrameState state;
    bool allowed;
  } cases[] = {
      {C::Undo, text, false},
      {C::Undo, undo, true},
      {C::Undo, plot, false},
      {C::Redo, undo, false},
      {C::Redo, redo, true},
      {C::Redo, plot, false},
      {C::Cut, text, true},
      {C::Cut, readOnly, false},
      {C::Cut, plot, false},
      {C::Delete, text, true},
      {C::Delete, readOnly, false},
      {C::Delete, none, false},
      {C::Copy, readOnly, true},
      {C::Copy, plot, true},
      {C::Copy, tracking, false},
      {C::Copy, none, false},
      {C::Print, text, true},
      {C::Print, plot, true},
      {C::Print, tracking, false},
      {C::PrintPreview, plot, true},
      {C::PrintPreview, none, false},
      {C::Paste, readOnly, true},
      {C::Paste, plot, false},
      {C::ClearAll, text, true},
      {C::ClearAll, tracking, false},
      {C::Find, text, true},
      {C::Find, plot, false},
      {C::Replace, text, true},
      {C::Replace, none, false},
      {C::Save, text, true},
      {C::Save, plot, false},
      {C::FindNext, text, false},
      {C::FindNext, searched, true},
      {C::FindNext, searchedPlot, false},
      {C::Cascade, none, false},
      {C::Cascade, tracking, true},
      {C::Tile, plot, true},
      {C::ArrangeIcons, none, false},
      {C::CloseAll, text, true},
      {C::CloseAll, none, false},
      // The frame has no rule of its own for these: the session decides alone.
      {C::PrintSetup, none, true},
      {C::Exit, none, true},
      {C::SaveAs, none, true},
      {C::ViewBetas, none, true},
      {C::FitUndo, plot, true},
  };
  for (const auto& c : cases) {
    const Command* command = findCommand(c.id);
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(frameAllows(*command, c.state), c.allowed) << command->label << " " << static_cast<int>(c.id);
  }
}

TEST(StartUp, TheCommandLineDecidesWhatTheProgramDoes) {
  using A = StartUp::Action;
  const struct {
    std::vector<std::string> commandLine;
    A action;
    const char* program;
    const char* file;
  } cases[] = {
      {{}, A::Nothing, "kelta", ""},
      {{"kelta"}, A::Nothing, "kelta", ""},
      {{"/usr/bin/kelta", "ring.opt"}, A::OpenFile, "/usr/bin/kelta", "ring.opt"},
      {{"kelta", "ring.opt", "out.txt"}, A::Nothing, "kelta", ""},
      {{"kelta", "-F", "in.opt", "out.txt"}, A::Batch, "kelta", ""},
      {{"kelta", "-W", "in.opt", "out.snap", "Q*"}, A::Batch, "kelta", ""},
      {{"", "ring.opt"}, A::OpenFile, "kelta", "ring.opt"},
      {{"", "-F", "in.opt", "out.txt"}, A::Batch, "kelta", ""},
  };
  for (const auto& c : cases) {
    const StartUp start = decideStartUp(c.commandLine);
    const std::string what = ::testing::PrintToString(c.commandLine);
    EXPECT_EQ(start.action, c.action) << what;
    EXPECT_EQ(start.program, c.program) << what;
    EXPECT_EQ(start.file, c.file) << what;
  }
}

class StartFile : public testing::SessionTest {};

TEST_F(StartFile, AnUnreadableFileIsReportedAndOpensNothing) {
  for (const std::string& file : {std::string("/nonexistent/lattice.opt"), scratch.string()}) {
    ui.messages.clear();
    const StartUp start = decideStartUp({"kelta", file});
    EXPECT_FALSE(openStartFile(*session, start)) << file;
    ASSERT_EQ(ui.messages.size(), 1u) << file;
    EXPECT_EQ(ui.messages[0].caption, "Incorrect command line");
    EXPECT_EQ(ui.messages[0].text, "\"kelta\" \"" + file + "\" ");
    EXPECT_EQ(session->latticeWindow, kNoWindow) << file;
  }
}

TEST_F(StartFile, AReadableFileOpensAsTheLattice) {
  const std::string file = path("ring.opt");
  testing::writeFile(file, "OPTIM\n");
  EXPECT_TRUE(openStartFile(*session, decideStartUp({"kelta", file})));
  EXPECT_TRUE(ui.messages.empty());
  ASSERT_NE(session->latticeWindow, kNoWindow);
  EXPECT_EQ(text(session->latticeWindow).line(0), "OPTIM");
}

class CloseQuestion : public testing::SessionTest {};

// Escape or the close button of the save question answers neither Yes nor No: the window, its
// edits and the program stay, whether one window closes or the program ends.
TEST_F(CloseQuestion, DismissingTheSaveQuestionKeepsTheWindowAndItsEdits) {
  session->execute(CommandId::NewText);
  const WindowId window = host.activeWindow();
  text(window).appendLines({"edits"});
  ui.answers.push_back(Answer::Cancel);
  EXPECT_FALSE(host.requestClose(window));
  EXPECT_TRUE(host.exists(window));
  EXPECT_TRUE(text(window).isModified());
  ui.answers.push_back(Answer::Cancel);
  EXPECT_FALSE(session->canExit());
  EXPECT_EQ(ui.messages.size(), 2u);
  EXPECT_TRUE(host.exists(window));
  ui.answers.push_back(Answer::No);
  EXPECT_TRUE(session->canExit());
}

class OutputWindow : public testing::SessionTest {};

// A report into an output window that exists already brings it to the front, as a new one.
TEST_F(OutputWindow, AWindowThatReceivesOutputIsShownAndActive) {
  const struct {
    const char* what;
    std::function<TextWindow&(Session&)> window;
  } cases[] = {
      {"text output", [](Session& s) -> TextWindow& { return s.textOutputWindow(); }},
      {"tracking results", [](Session& s) -> TextWindow& { return s.trackingResultsWindow(); }},
  };
  for (const auto& c : cases) {
    TextWindow& first = c.window(*session);
    const WindowId output = host.activeWindow();
    ASSERT_EQ(host.textWindow(output), &first) << c.what;
    session->execute(CommandId::NewText);
    ASSERT_NE(host.activeWindow(), output) << c.what;
    EXPECT_EQ(&c.window(*session), &first) << c.what;
    EXPECT_EQ(host.activeWindow(), output) << c.what;
  }
}

TEST(FrameKeys, TheFramesOwnKeysAreFreeInTheCommandTable) {
  for (std::string_view key : {kCloseChildKey, kFitLimitsKey}) {
    EXPECT_FALSE(commandForKey(key).has_value()) << key;
    for (const Command& c : commandTable())
      for (std::string_view k : c.keys) EXPECT_NE(k, key) << c.label;
  }
}

TEST(NewWindowPlace, CascadesInsideTheAreaAndWrapsToTheTopLeft) {
  const Size area{800, 600};
  const struct {
    const char* what;
    Size window;
    std::optional<Point> last;
    Rect place;
  } cases[] = {
      {"first window", {640, 420}, std::nullopt, {0, 0, 640, 420}},
      {"one step on", {640, 420}, Point{0, 0}, {24, 24, 664, 444}},
      {"last step that fits", {640, 420}, Point{136, 156}, {160, 180, 800, 600}},
      {"would leave at the bottom", {640, 420}, Point{24, 160}, {0, 0, 640, 420}},
      {"would leave at the right", {640, 100}, Point{140, 24}, {0, 0, 640, 100}},
      {"last one moved out of sight", {100, 100}, Point{-300, 10}, {0, 0, 100, 100}},
      {"larger than the area", {1000, 700}, Point{48, 48}, {0, 0, 800, 600}},
  };
  for (const auto& c : cases) {
    const Rect r = placeNewWindow(area, c.window, c.last);
    EXPECT_EQ(r.left, c.place.left) << c.what;
    EXPECT_EQ(r.top, c.place.top) << c.what;
    EXPECT_EQ(r.right, c.place.right) << c.what;
    EXPECT_EQ(r.bottom, c.place.bottom) << c.what;
    EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= area.width && r.bottom <= area.height) << c.what;
  }
}

}  // namespace
}  // namespace kelta
