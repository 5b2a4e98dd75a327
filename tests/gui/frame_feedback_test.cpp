// The frame after an hour's use: dialogs that fit a small screen and refuse numbers by name,
// message boxes as wide as their captions, the modified marker and the Save in the status bar,
// the Window list, Redo, the keys of disabled commands and of the menus, Cascade, the help
// window, plots of a closed lattice, and the tracking window's size and Ctrl+L.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <set>

#include "app/commands/consistency_check.h"
#include "app/commands/control_dialogs.h"
#include "app/commands/coupled_commands.h"
#include "app/commands/editing_commands.h"
#include "app/commands/exchange_commands.h"
#include "app/commands/trajectory_commands.h"
#include "app/commands/views_commands.h"
#include "app/plots/plot_point_set.h"
#include "app/tools/external_plot.h"
#include "app/tools/tracking_window.h"
#include "app/tools/tune_window.h"
#include "gui/dialogs.h"
#include "gui/help_viewer.h"
#include "gui/main_frame.h"
#include "gui/model_widget.h"
#include "gui/text_view.h"
#include "gui_test_support.h"

namespace kelta {
namespace {

// Drives a real MainFrame, and dialogs built straight from their descriptions, and checks what is
// then on the screen: sizes, titles, menu entries, status messages and which window is active.
// Most frame tests first make the frame active through showActive, because simulated keys and
// active-window changes depend on it, and then act through menu actions, the session or key
// clicks. Message boxes are modal, so a test arms its answer before the call that opens the box.
// everyDialog gathers the descriptions for the size test.
QString qs(const std::string& text) { return QString::fromStdString(text); }

// The call is qualified because MainFrame has a show of its own that takes a window id and hides
// the one of QMainWindow. The ASSERT leaves only this helper: a frame that never becomes active is
// recorded as a failure, but the calling test runs on.
void showActive(MainFrame& frame) {
  frame.QMainWindow::show();
  frame.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&frame));
}

// The frame's widget for an id sits directly inside its child window, so the parent is the window
// wanted. The id must be that of an open window, as the widget is used without a null check.
QMdiSubWindow* subOf(MainFrame& frame, WindowId id) {
  return qobject_cast<QMdiSubWindow*>(frame.widgetOf(id)->parentWidget());
}

// Every dialog of the program as its command fills it.
std::vector<DialogDescription> everyDialog(Session& session) {
  // Thirteen descriptions, filled from default settings; the coupled control dialog alone needs
  // the session.
  std::vector<DialogDescription> dialogs = {
      controlDialog(ControlParameters{}),
      trajectoryClosureDialog(TrajectoryClosureSettings{}),
      functionDialog(FunctionReportSettings{}),
      matrixDialogTable().fill(MatrixReportElements{}),
      orbitDialogTable().fill(OrbitReportSettings{}),
      latticeDialogTable().fill(LatticeListingOptions{}),
      stepsDialogTable().fill(ElementSteps{}),
      fieldIntegralDialogTable().fill(FieldIntegralSettings{}),
      tuneDialogTable().fill(TuneSettings{}),
      nameFilterDialog(DataFileSettings{}),
      compressDialogTable().fill(CompressionSettings{}),
      trajectoryReportDialog(TrajectoryReportSettings{}),
      coupledControlDialogTable().fill(session),
  };
  // The dialogs that are put together as they run, taken as they are shown.
  ScriptedUi ui;
  // One false answer for each of the two commands run below. The scripted interface keeps the
  // descriptions it was shown in ui.dialogs, and these are added to the list.
  ui.dialogResults = {false, false};
  ExternalPlotState external;
  runExterPlotDlg(ui, external);
  ExportDialogSettings exported;
  runExportDialog(ui, exported);
  dialogs.insert(dialogs.end(), ui.dialogs.begin(), ui.dialogs.end());
  return dialogs;
}

// An 800x600 screen without the frame a window manager puts around a dialog.
const QSize kSmallRoom(800 - kWindowFrameWidth, 600 - kWindowFrameHeight);

// The frame is here only for its session. The dialogs have no parent and are given their room as
// an argument.
TEST(DialogSizeRules, EveryDialogFitsAnEightHundredBySixHundredScreen) {
  MainFrame frame;
  const std::vector<DialogDescription> dialogs = everyDialog(frame.session());
  // Thirteen filled dialogs and the two recorded ones make 15; fewer means that a command showed
  // no dialog.
  ASSERT_GE(dialogs.size(), 15u);
  bool external = false;
  for (const DialogDescription& d : dialogs) {
    DescribedDialog dialog(d, nullptr, kSmallRoom);
    dialog.show();
    // Lets the events that follow show() run, so that the sizes read below are those of the
    // finished layout.
    QApplication::processEvents();
    EXPECT_LE(dialog.width(), kSmallRoom.width()) << d.title;
    EXPECT_LE(dialog.height(), kSmallRoom.height()) << d.title;
    // OK and Cancel in reach, inside the dialog.
    auto* buttons = dialog.findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    EXPECT_TRUE(dialog.rect().contains(buttons->geometry())) << d.title;
    EXPECT_TRUE(buttons->isVisible()) << d.title;
    // A heading starts its group's column rather than ending the one before.
    for (size_t c = 1; c < dialog.columnStarts().size(); ++c)
      EXPECT_NE(d.fields[dialog.columnStarts()[c] - 1].kind, DialogField::Kind::Group) << d.title;
    if (d.title == "External Plot Dialog") {
      // Remembered so that a changed title cannot make the test skip these checks unnoticed.
      external = true;
      // 1112 pixels in one column: side by side now, and no need to scroll.
      EXPECT_GE(dialog.columns(), 2) << d.title;
      EXPECT_FALSE(dialog.scrolls());
    }
  }
  EXPECT_TRUE(external);
}

// The opposite end from the test before: 200 rows are more than columns can take up in this room,
// so the fields must scroll while OK and Cancel stay inside the dialog's own rectangle.
TEST(DialogSizeRules, ADialogTooLargeForColumnsScrollsWithItsButtonsInView) {
  DialogDescription tall{"Many", {}};
  for (int i = 0; i < 200; ++i) tall.fields.push_back(textField("Field " + std::to_string(i), "", 10, "1"));
  DescribedDialog dialog(tall, nullptr, kSmallRoom);
  dialog.show();
  QApplication::processEvents();
  EXPECT_TRUE(dialog.scrolls());
  EXPECT_LE(dialog.height(), kSmallRoom.height());
  auto* buttons = dialog.findChild<QDialogButtonBox*>();
  ASSERT_NE(buttons, nullptr);
  EXPECT_TRUE(dialog.rect().contains(buttons->geometry()));

  // A short one keeps its single column.
  DescribedDialog small(DialogDescription{"Few", {textField("A", "", 4, "1"), checkBox("B")}}, nullptr,
                        kSmallRoom);
  EXPECT_EQ(small.columns(), 1);
  EXPECT_FALSE(small.scrolls());
}

// The result of splitColumns holds the index of the first row of each column, beginning with 0.
// The 12 rows make 240 pixels in three groups of 80.
TEST(DialogSizeRules, ColumnsBreakBeforeAHeadingNotAfterIt) {
  // Rows of 20 pixels; headings at 0, 4 and 8.
  std::vector<int> heights(12, 20);
  std::vector<bool> headings(12, false);
  headings[0] = headings[4] = headings[8] = true;
  EXPECT_EQ(splitColumns(heights, headings, 1), (std::vector<size_t>{0}));
  // Three columns of 80 pixels take four rows each, which is just where the headings stand.
  EXPECT_EQ(splitColumns(heights, headings, 3), (std::vector<size_t>{0, 4, 8}));
  // Two columns: the second starts with the group of row 4 or 8, never right after a heading.
  const std::vector<size_t> two = splitColumns(heights, headings, 2);
  // An even split would fall at row 6, after 120 pixels, in the middle of the second group. Moving
  // it to row 4 or row 8 gives 80 and 160 pixels either way, so both are accepted. The size is
  // asserted first because two[1] is read next.
  ASSERT_EQ(two.size(), 2u);
  EXPECT_TRUE(headings[two[1]]);
}

// The minus sign is among the characters given for the field, so -5 can be typed and only the
// number rule, applied when the dialog is accepted, can refuse it.
TEST(DialogRefusal, OkRefusesANumberItsFieldCannotUseAndNamesTheField) {
  MainFrame frame;
  showActive(frame);
  DialogField turns = textField("Number of turns", "0123456789-", 10, "-5");
  turns.number = NumberRule::Positive;
  DescribedDialog dialog(DialogDescription{"Tracking Parameters", {turns}}, &frame);
  dialog.show();
  testing::MessageBoxAnswer answer;
  // Armed before accept(), which does not return until the modal box is answered.
  testing::acceptNextMessageBox(answer);
  dialog.accept();
  EXPECT_EQ(answer.caption, "Input Error");
  EXPECT_EQ(answer.text, "Number of turns: -5 must be positive");
  EXPECT_NE(dialog.result(), QDialog::Accepted);
  EXPECT_TRUE(dialog.isVisible());  // open to correct it

  // The same open dialog is corrected and accepted again: a refusal must not leave it unable to
  // close. Control 0 belongs to the first field of the description.
  qobject_cast<QLineEdit*>(dialog.control(0))->setText("3");
  dialog.accept();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

// The width the title's text alone takes in the title font.
int titleTextWidth(const QString& title) {
  // Counts the letters only, not the buttons and icon of a title bar, so the caller adds a margin
  // for those.
  return QFontMetrics(QFontDatabase::systemFont(QFontDatabase::TitleFont)).horizontalAdvance(title);
}

TEST(MessageBoxes, ABoxIsAtLeastAsWideAsItsCaption) {
  MainFrame frame;
  showActive(frame);
  for (const char* caption : {"Close Error", "Distribution Function Parameters",
                              "A caption much longer than the message it belongs to"}) {
    // Stays 0 if the box never appears, and the width check then fails.
    int width = 0;
    testing::MessageBoxAnswer answer;
    // The width is read inside the answer, while the box is still open; when message() returns
    // there is nothing left to measure.
    testing::answerNextMessageBox(answer, [&width](QMessageBox& box) {
      width = box.width();
      box.accept();
    });
    frame.message("Cannot close for X&Y", caption);
    // The margin is four text heights: with a font 16 pixels high the box must be 64 pixels wider
    // than its caption's text.
    EXPECT_GE(width, titleTextWidth(caption) + 4 * frame.fontMetrics().height()) << caption;
  }
}

TEST(TextWindows, AModifiedWindowShowsItInItsTitleAndASaveSaysSo) {
  MainFrame frame;
  showActive(frame);
  const std::string file = testing::freshPath("kelta-feedback", "ring.opt");
  {
    std::ofstream out(file);
    out << "line\n";
  }
  const WindowId id = frame.session().openDocument(file, DocumentKind::Text);
  QMdiSubWindow* sub = subOf(frame, id);
  EXPECT_FALSE(sub->isWindowModified());
  EXPECT_EQ(frame.title(id), file);  // the marker is the frame's, not the title's

  // An insertion through the cursor marks the document as modified, as typing does; setPlainText
  // would clear that mark.
  frame.textView(id)->textCursor().insertText("more ");
  EXPECT_TRUE(sub->isWindowModified());
  // Qt's placeholder stays in windowTitle() as it is and is drawn as a marker only while the
  // window is modified, so the ending alone proves nothing and the flag is checked as well.
  EXPECT_TRUE(sub->windowTitle().endsWith("[*]"));
  EXPECT_EQ(frame.title(id), file);

  // Save works on the active window, so the edited one is brought forward first.
  frame.show(id);
  frame.action(CommandId::Save)->trigger();
  EXPECT_FALSE(sub->isWindowModified());
  EXPECT_EQ(frame.statusBar()->currentMessage(), "Saved ring.opt");
}

TEST(WindowMenu, ListsTheOpenWindowsNumberedWithTheActiveOneChecked) {
  MainFrame frame;
  showActive(frame);
  const WindowId first = testing::newTextWindow(frame);
  const WindowId second = testing::newTextWindow(frame);
  // Modifies the second window only, which gives its entry the asterisk expected below.
  frame.textView(second)->textCursor().insertText("x");
  QMenu* menu = frame.menu("Window");
  ASSERT_NE(menu, nullptr);
  // The list is made when the menu is about to show; sending the signal by hand fills it without
  // opening a popup.
  emit menu->aboutToShow();
  std::vector<QAction*> entries;
  // Being checkable tells the window entries from the menu's ordinary commands.
  for (QAction* a : menu->actions())
    if (a->isCheckable()) entries.push_back(a);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]->text(), "&1 " + qs(frame.title(first)));
  EXPECT_EQ(entries[1]->text(), "&2 " + qs(frame.title(second)) + "*");  // modified
  EXPECT_FALSE(entries[0]->isChecked());
  EXPECT_TRUE(entries[1]->isChecked());
  // The collected entries are used only up to here, because the next aboutToShow makes the list
  // anew.
  entries[0]->trigger();
  EXPECT_EQ(frame.activeWindow(), first);

  // Opened again, the list is made anew: no entry twice.
  emit menu->aboutToShow();
  int checkable = 0;
  for (QAction* a : menu->actions()) checkable += a->isCheckable() ? 1 : 0;
  EXPECT_EQ(checkable, 2);
}

// Redo has two keys, Ctrl+Y and Ctrl+Shift+Z, and each gets its own undo to take back.
TEST(Keys, RedoRepeatsWhatUndoTookBack) {
  MainFrame frame;
  showActive(frame);
  const WindowId id = testing::newTextWindow(frame);
  TextView* view = frame.textView(id);
  view->setFocus();
  // Qt joins letters typed in a row into one undo step, so a single Undo empties the window.
  QTest::keyClicks(view, "abc");
  frame.action(CommandId::Undo)->trigger();
  EXPECT_EQ(view->toPlainText(), "");
  // Brings the actions up to date after the undo; the shortcut of a disabled action would not run
  // it.
  frame.updateEnabling();
  ASSERT_TRUE(frame.action(CommandId::Redo)->isEnabled());
  QTest::keyClick(view, Qt::Key_Y, Qt::ControlModifier);
  EXPECT_EQ(view->toPlainText(), "abc");
  frame.action(CommandId::Undo)->trigger();
  QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(view->toPlainText(), "abc");
}

// An open lattice window disables Open, so Ctrl+O has no command to run and the frame must answer
// the key itself. The message is checked by its beginning and by the reason it contains, not as a
// whole.
TEST(Keys, TheKeyOfADisabledCommandSaysWhyInTheStatusBar) {
  MainFrame frame;
  showActive(frame);
  frame.session().execute(CommandId::New);
  const WindowId lattice = frame.session().latticeWindow;
  frame.show(lattice);
  frame.textView(lattice)->setFocus();
  QTest::keyClick(frame.textView(lattice), Qt::Key_O, Qt::ControlModifier);
  EXPECT_TRUE(frame.statusBar()->currentMessage().startsWith("Open ... (Ctrl+O) is not available: "))
      << frame.statusBar()->currentMessage().toStdString();
  EXPECT_TRUE(frame.statusBar()->currentMessage().contains("close the lattice window"));
  // The entry's hint says it too.
  EXPECT_TRUE(frame.action(CommandId::Open)->statusTip().contains("close the lattice window"));
}

TEST(Keys, EveryMenuOfTheBarHasItsOwnMnemonicAndAltTStillRunsItsCommand) {
  MainFrame frame;
  showActive(frame);
  std::set<QChar> used;
  for (QAction* a : frame.menuBar()->actions()) {
    const QString text = a->text();
    const qsizetype at = text.indexOf('&');
    ASSERT_GE(at, 0) << text.toStdString();
    // The letter after the ampersand is the mnemonic. It is compared in upper case, and insert
    // gives false in second when another menu already has it.
    EXPECT_TRUE(used.insert(text[at + 1].toUpper()).second) << text.toStdString();
  }
  EXPECT_EQ(frame.menu("Tools")->title(), "&Tools");
  EXPECT_EQ(frame.menu("Window")->title(), "&Window");
  EXPECT_EQ(frame.menu("Help")->title(), "&Help");

  bool ran = false;
  // The handler is replaced so that the test sees the command run without its usual effect. Alt+T
  // is also the mnemonic of Tools, and the command must win: the menu stays closed.
  frame.session().setCommandHandler(CommandId::IntegrationStep, [&ran](Session&) { ran = true; });
  frame.session().execute(CommandId::New);
  frame.textView(frame.session().latticeWindow)->setFocus();
  QTest::keyClick(frame.textView(frame.session().latticeWindow), Qt::Key_T, Qt::AltModifier);
  EXPECT_TRUE(ran);
  EXPECT_FALSE(frame.menu("Tools")->isVisible());
}

TEST(Cascade, WindowsKeepAUsefulSize) {
  MainFrame frame;
  // Large enough for five windows, each moved on from the last, to lie wholly in the area.
  frame.resize(1200, 900);
  showActive(frame);
  std::vector<QMdiSubWindow*> subs;
  for (int i = 0; i < 5; ++i) subs.push_back(subOf(frame, testing::newTextWindow(frame)));
  // One size serves for all five, as new text windows are expected to start out equal.
  const QSize before = subs[0]->size();
  frame.action(CommandId::Cascade)->trigger();
  const QRect area = frame.mdiArea()->viewport()->rect();
  for (QMdiSubWindow* sub : subs) {
    EXPECT_EQ(sub->size(), before);
    EXPECT_TRUE(area.contains(sub->geometry())) << sub->geometry().x() << "," << sub->geometry().y();
  }
  EXPECT_EQ(subs[0]->pos(), QPoint(0, 0));
  // Each window is set 24 pixels right of and below the one before.
  EXPECT_EQ(subs[1]->pos(), QPoint(24, 24));
}

TEST(Help, TheGuideOpensInsideTheScreenAndEscapeClosesIt) {
  MainFrame frame;
  // The frame's top edge is moved down by 200 pixels, so a guide placed by the frame's corner
  // could run off the lower edge of the screen.
  frame.setGeometry(frame.screen()->availableGeometry().adjusted(0, 200, 0, 0));  // low on the screen
  showActive(frame);
  frame.session().execute(CommandId::Help);
  HelpWindow* help = frame.helpWindow();
  ASSERT_NE(help, nullptr);
  ASSERT_TRUE(help->isVisible());
  EXPECT_TRUE(frame.screen()->availableGeometry().contains(help->geometry()));
  QApplication::setActiveWindow(help);
  ASSERT_EQ(QApplication::activeWindow(), help);
  // The key goes to the search field, not to the window: Escape must close the guide even while
  // the field has the focus.
  QTest::keyClick(help->searchField(), Qt::Key_Escape);
  EXPECT_FALSE(help->isVisible());
}

TEST(StalePlots, OpeningAnotherLatticeMarksThePlotsOfTheFirst) {
  MainFrame frame;
  showActive(frame);
  Session& session = frame.session();
  session.openDocument(std::string(KELTA_EXAMPLES) + "/ring.opt", DocumentKind::Lattice);
  session.control.plotPoints = 100;
  ASSERT_TRUE(session.execute(CommandId::ViewBetas));
  // The slot gives the id of the betas plot, or kNoWindow if the command made none.
  const WindowId plot = session.plotSlot(PlotSlot::BetasPlot);
  ASSERT_NE(plot, kNoWindow);
  // Closing the lattice leaves the plot open, and its title must now name the file it was drawn
  // from.
  subOf(frame, session.latticeWindow)->close();
  EXPECT_TRUE(subOf(frame, plot)->windowTitle().endsWith("(stale: ring.opt closed)"))
      << subOf(frame, plot)->windowTitle().toStdString();
}

TEST(Tracking, TheWindowKeepsItsButtonsWhenTiledAndCtrlLFitsItsView) {
  MainFrame frame;
  frame.resize(900, 700);
  showActive(frame);
  Session& session = frame.session();
  session.openDocument(std::string(KELTA_TEST_DATA) + "/track_line.opt", DocumentKind::Lattice);
  ASSERT_TRUE(session.execute(CommandId::Track));
  const WindowId id = frame.activeWindow();
  auto* tracking = dynamic_cast<TrackingWindow*>(frame.modelWindow(id));
  ASSERT_NE(tracking, nullptr);
  for (int i = 0; i < 4; ++i) testing::newTextWindow(frame);
  // Five windows share a frame 900 pixels wide. Three equal columns would give at most 300 each,
  // but the button row needs 544, so Tile has to give the tracking window more than an equal
  // share.
  frame.action(CommandId::Tile)->trigger();
  // The nine buttons of the top row end at 10 + 8 * 60 + 9 * 6 pixels, and the window lies in
  // the area with the others, none under another.
  EXPECT_GE(frame.modelWidget(id)->width(), 10 + 8 * 60 + 9 * 6);
  const QRect area = frame.mdiArea()->viewport()->rect();
  const QList<QMdiSubWindow*> subs = frame.mdiArea()->subWindowList();
  for (QMdiSubWindow* sub : subs) {
    EXPECT_TRUE(area.contains(sub->geometry())) << sub->windowTitle().toStdString();
    for (QMdiSubWindow* other : subs) {
      if (other == sub) continue;
      EXPECT_FALSE(sub->geometry().intersects(other->geometry()));
    }
  }

  // Fit limits works on the active window, and the text windows were opened after this one.
  frame.show(id);
  // Two particles of six coordinates, x first and y third. x runs from -0.3 to 0.5, a span of 0.8,
  // and y from -0.2 to 0.4, a span of 0.6. The fitted limits leave 1 % of the span free at each
  // end checked: 0.008 above x and 0.006 below y.
  tracking->state().initial = {{0.5, 0, -0.2, 0, 1.5, 0.001}, {-0.3, 0, 0.4, 0, -1.0, -0.002}};
  // Keeps one status entry for each of the two particles.
  tracking->state().status.resize(2);
  frame.fitLimitsAction()->trigger();
  EXPECT_NEAR(tracking->state().ranges[kRangeX].max, 0.5 + 0.008, 1e-12);
  EXPECT_NEAR(tracking->state().ranges[kRangeY].min, -0.2 - 0.006, 1e-12);
}

}  // namespace
}  // namespace kelta
