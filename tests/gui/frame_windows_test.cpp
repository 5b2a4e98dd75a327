// The frame as a user meets it: the save question dismissed, the table's keys from the
// keyboard, where new windows go and which comes to the front, the status bar by window kind,
// dialog titles and the plot's Fit limits to curves.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QInputDialog>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <map>
#include <set>

#include "app/plots/frame_rules.h"
#include "app/session/model_window.h"
#include "gui/dialogs.h"
#include "gui/main_frame.h"
#include "gui/model_widget.h"
#include "gui/plot_widget.h"
#include "gui/text_view.h"
#include "gui_test_support.h"

namespace kelta {
namespace {

// Plays a user's actions against a real MainFrame. Each test builds its own frame, makes it active
// with showActive, opens text, plot or model windows, acts through menu actions, simulated keys or
// Qt calls, and reads the result back from the frame. Windows are named by their id, and exists()
// or modelWindow() tells whether one is gone. A modal box holds up its caller, so the answer is
// armed before the action that opens it.
QString qs(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Gives the child window around the frame's widget for this id. The window must still be open, so
// tests call this only before they close it or while they expect it to be kept.
QMdiSubWindow* subOf(MainFrame& frame, WindowId id) {
  return qobject_cast<QMdiSubWindow*>(frame.widgetOf(id)->parentWidget());
}

// The frame on the screen and active, as a user has it.
void showActive(MainFrame& frame) {
  // Qualified because the frame's own show takes a window id and hides the one of QMainWindow.
  frame.QMainWindow::show();
  frame.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&frame));
}

// A modified text window, active.
WindowId editedWindow(MainFrame& frame) {
  const WindowId id = testing::newTextWindow(frame);
  frame.textView(id)->setPlainText("edits");
  // Must come after setPlainText, which clears the modified flag; in the other order there would
  // be nothing to save and no question.
  frame.textView(id)->document()->setModified(true);
  return id;
}

// Two ways to dismiss the question and four ways to close make eight cases, and in each the
// window, its text and its modified flag must survive.
TEST(SaveQuestion, EscapeAndTheCloseButtonKeepTheWindowAndItsEdits) {
  const std::map<std::string, std::function<void(QMessageBox&)>> dismissals = {
      {"Escape", [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); }},
      {"close button", [](QMessageBox& box) { box.close(); }},
  };
  const std::map<std::string, std::function<bool(MainFrame&, WindowId)>> closings = {
      // Each gives whether the window was closed.
      {"window",
       [](MainFrame& frame, WindowId id) { return subOf(frame, id)->close() || !frame.exists(id); }},
      {"File|Exit",
       [](MainFrame& frame, WindowId id) {
         // Triggering an action returns nothing, so a close is recognised by its effect: the frame
         // hidden or the window gone.
         frame.action(CommandId::Exit)->trigger();
         return !frame.isVisible() || !frame.exists(id);
       }},
      {"frame",
       [](MainFrame& frame, WindowId id) { return frame.QMainWindow::close() || !frame.exists(id); }},
      {"Close All",
       [](MainFrame& frame, WindowId id) {
         frame.action(CommandId::CloseAll)->trigger();
         return !frame.exists(id);
       }},
  };
  for (const auto& [how, dismiss] : dismissals)
    for (const auto& [what, close] : closings) {
      // A new frame for each case, so that one that closes wrongly does not spoil the next.
      MainFrame frame;
      showActive(frame);
      const WindowId id = editedWindow(frame);
      testing::MessageBoxAnswer shown;
      testing::answerNextMessageBox(shown, dismiss);
      const bool closed = close(frame, id);
      EXPECT_TRUE(shown.text.endsWith("Do you want to save the changes?")) << how << ", " << what;
      EXPECT_FALSE(closed) << how << ", " << what;
      // An ASSERT, because the window is used through its id in the lines that follow.
      ASSERT_TRUE(frame.exists(id)) << how << ", " << what;
      EXPECT_TRUE(frame.isVisible()) << how << ", " << what;
      EXPECT_TRUE(frame.textWindow(id)->isModified()) << how << ", " << what;
      EXPECT_EQ(frame.textView(id)->toPlainText(), "edits") << how << ", " << what;
      // With the flag cleared, no unsaved edits are left when the frame is destroyed at the end of
      // this turn.
      frame.textView(id)->document()->setModified(false);
    }
}

TEST(SaveQuestion, NoStillClosesWithoutSaving) {
  MainFrame frame;
  showActive(frame);
  const WindowId id = editedWindow(frame);
  testing::MessageBoxAnswer shown;
  testing::answerNextMessageBox(shown, [](QMessageBox& box) { box.button(QMessageBox::No)->click(); });
  subOf(frame, id)->close();
  EXPECT_FALSE(frame.exists(id));
}

// Every key of the command table, typed in a text window, runs its command when the command
// is enabled, and nothing when it is not. An ambiguous key (Ctrl+W of the child windows' own
// menu) runs nothing at all.
TEST(Keys, EachKeyOfTheTableRunsItsCommand) {
  MainFrame frame;
  showActive(frame);
  frame.session().openDocument(std::string(KELTA_EXAMPLES) + "/ring.opt", DocumentKind::Lattice);
  const WindowId lattice = frame.session().latticeWindow;
  ASSERT_NE(lattice, kNoWindow);
  std::vector<CommandId> ran;
  // All handlers are replaced before any key is pressed, so a key leaves only a record and no
  // command does its work. The id is copied into the handler, which outlives the loop's reference.
  for (const Command& c : commandTable())
    frame.session().setCommandHandler(c.id, [&ran, id = c.id](Session&) { ran.push_back(id); });
  int tried = 0;
  std::set<CommandId> reached;
  for (const Command& c : commandTable())
    for (std::string_view key : c.keys) {
      // A key that the lookup gives to another command is passed over here; it is tried with the
      // command that owns it.
      if (key.empty() || commandForKey(key) != c.id) continue;
      // Each key starts from the same state: lattice window in front, focus in its text, enabling
      // brought up to date.
      frame.show(lattice);
      TextView* view = frame.textView(lattice);
      view->setFocus();
      frame.updateEnabling();
      const bool enabled = frame.action(c.id)->isEnabled();
      ran.clear();
      const QKeyCombination combination = QKeySequence(qs(key))[0];
      QTest::keyClick(view, combination.key(), combination.keyboardModifiers());
      if (enabled) {
        ++tried;
        reached.insert(c.id);
        // Comparing the whole list catches a wrong command as well as one that ran twice.
        EXPECT_EQ(ran, std::vector<CommandId>{c.id}) << key;
      } else {
        EXPECT_TRUE(ran.empty()) << key;
      }
    }
  // Keeps the test from passing on disabled commands alone.
  EXPECT_GT(tried, 20);
  // File|Save is the key that met the child windows' own Ctrl+W.
  EXPECT_TRUE(reached.count(CommandId::Save));
}

TEST(Keys, CtrlF4ClosesTheActiveChildWindow) {
  MainFrame frame;
  showActive(frame);
  const WindowId first = testing::newTextWindow(frame);
  const WindowId second = testing::newTextWindow(frame);
  ASSERT_EQ(frame.activeWindow(), second);
  QTest::keyClick(frame.textView(second), Qt::Key_F4, Qt::ControlModifier);
  EXPECT_FALSE(frame.exists(second));
  EXPECT_TRUE(frame.exists(first));
}

TEST(Placement, NewWindowsLieInsideTheVisibleArea) {
  MainFrame frame;
  showActive(frame);
  const QRect visible = frame.mdiArea()->viewport()->rect();
  ASSERT_FALSE(visible.isEmpty());
  for (int i = 0; i < 14; ++i) {
    // Of the 14 windows five are text (0, 3, 6, 9 and 12) and nine are plots, so both kinds are
    // placed in one mixed sequence.
    const WindowId id =
        i % 3 == 0 ? testing::newTextWindow(frame)
                   : frame.windowOf(testing::showPlot(frame, "p" + std::to_string(i), {0, 1}, {0, 1}, 2));
    const QRect place = subOf(frame, id)->geometry();
    EXPECT_TRUE(visible.contains(place))
        << i << ": " << place.x() << "," << place.y() << " " << place.width() << "x" << place.height();
  }
}

TEST(Placement, AWindowThatIsShownAgainComesToTheFront) {
  MainFrame frame;
  showActive(frame);
  const WindowId text = testing::newTextWindow(frame);
  for (int i = 0; i < 3; ++i) testing::showPlot(frame, "p" + std::to_string(i), {0, 1}, {0, 1}, 2);
  ASSERT_NE(frame.activeWindow(), text);
  // The plot shown last, which is the active window at this point.
  QMdiSubWindow* plot = frame.mdiArea()->activeSubWindow();
  // Behind the others, and also while it is the active one but a plot lies over it.
  for (const bool active : {false, true}) {
    if (active) {
      // raise() changes the stacking but not which window is active. The text window is then
      // active yet covered, so show() must raise it too and not stop at finding it active.
      frame.mdiArea()->setActiveSubWindow(subOf(frame, text));
      plot->raise();
    } else {
      subOf(frame, text)->lower();
    }
    // What output into the window does.
    frame.show(text);
    EXPECT_EQ(frame.activeWindow(), text) << active;
    // Stacking order runs from the bottom up, so the last window is the one in front.
    EXPECT_EQ(frame.mdiArea()->subWindowList(QMdiArea::StackingOrder).last(), subOf(frame, text)) << active;
  }
}

TEST(StatusBar, TheLineIndicatorShowsOnlyForTextWindows) {
  MainFrame frame;
  showActive(frame);
  const WindowId text = testing::newTextWindow(frame);
  frame.textWindow(text)->setText("a\nb");
  // Sent by hand, so the check does not depend on setText moving the caret.
  emit frame.textView(text)->caretMoved();
  EXPECT_EQ(frame.statusBar()->currentMessage(), "Line 1 of 2");
  testing::showPlot(frame, "p", {0, 1}, {0, 1}, 2);
  EXPECT_EQ(frame.statusBar()->currentMessage(), "");
  frame.show(text);
  EXPECT_EQ(frame.statusBar()->currentMessage(), "Line 1 of 2");
  // Output is written after the window is shown; the count follows it.
  frame.show(text);
  frame.textWindow(text)->appendLines({"c", "d"});
  QApplication::processEvents();
  EXPECT_EQ(frame.statusBar()->currentMessage(), "Line 1 of 4");
}

// The width the title's text alone takes in the title font.
int titleTextWidth(const QString& title) {
  // Leaves out the title bar's buttons, for which the caller adds four text heights.
  return QFontMetrics(QFontDatabase::systemFont(QFontDatabase::TitleFont)).horizontalAdvance(title);
}

TEST(Dialogs, ADialogIsAsWideAsItsTitleNeeds) {
  MainFrame frame;
  showActive(frame);
  const QString titles[] = {"Step of the Integration", "Label for Y1 axis",
                            "A dialog title much longer than any field of the dialog"};
  for (const QString& title : titles) {
    DialogDescription description{title.toStdString(), {textField("X=", "", 4, "1")}};
    DescribedDialog dialog(description);
    dialog.show();
    EXPECT_GE(dialog.width(), titleTextWidth(title) + 4 * dialog.fontMetrics().height())
        << title.toStdString();

    int width = 0;
    // inputLine does not return until its dialog closes, so the timer fires inside it, measures
    // the dialog and rejects it. If no input dialog is found, the width stays 0 and the check
    // fails.
    QTimer::singleShot(50, [&width] {
      if (auto* input = qobject_cast<QInputDialog*>(QApplication::activeModalWidget())) {
        width = input->width();
        input->reject();
      }
    });
    frame.inputLine(title.toStdString(), "Step=", "1", 0);
    EXPECT_GE(width, titleTextWidth(title) + 4 * dialog.fontMetrics().height()) << title.toStdString();
  }
}

TEST(FitLimits, ThePlotMenuAndTheFramesKeyFitTheLimits) {
  MainFrame frame;
  showActive(frame);
  // The values run from 1 to 78 but the axis is set up with 30, so the limits have to change.
  // Fitting rounds them outwards, to 0 and 80.
  PlotWindow& plot = testing::showPlot(frame, "Beta&Disp 1", {0, 10, 20}, {1, 78, 3}, 30);
  PlotWidget* widget = frame.plotWidget(frame.windowOf(plot));
  ASSERT_NE(widget, nullptr);
  QAction* fit = nullptr;
  // The entry is found by its label, which ties the menu to the text in kFitLimitsLabel.
  for (QAction* a : widget->contextMenu()->actions())
    if (a->text() == qs(kFitLimitsLabel)) fit = a;
  ASSERT_NE(fit, nullptr);
  fit->trigger();
  EXPECT_FLOAT_EQ(plot.model().yMax[0], 80);
  EXPECT_FLOAT_EQ(plot.model().yMin[0], 0);

  // Put back to 30, so that the key has to fit the limits again and cannot pass on the menu's
  // result.
  plot.model().yMax[0] = 30;
  widget->setFocus();
  const QKeyCombination key = QKeySequence(qs(kFitLimitsKey))[0];
  QTest::keyClick(widget, key.key(), key.keyboardModifiers());
  EXPECT_FLOAT_EQ(plot.model().yMax[0], 80);
}

// A window that paints itself green and remembers the presses it was given.
class GreenWindow : public ModelWindow {
 public:
  explicit GreenWindow(bool* closed) : ModelWindow(WindowKind::TuneDiagram, "Tune 1"), closed_(closed) {}
  void draw(Surface& surface, const Rect& client, bool, bool) override {
    surface.fillRect(client, Colour{0, 200, 0});
  }
  void mousePress(const Rect&, Point p, MouseButton button) override {
    if (button == MouseButton::Left) presses.push_back(p);
  }
  void closing() override { *closed_ = true; }
  std::vector<Point> presses;

 private:
  // Belongs to the test and must outlive the window; it can still be read once the frame has
  // dropped the model.
  bool* closed_;
};

TEST(ModelWindows, TheFramePaintsForwardsCopiesAndCloses) {
  MainFrame frame;
  showActive(frame);
  bool closed = false;
  auto owned = std::make_unique<GreenWindow>(&closed);
  // Taken before ownership moves to the frame, and good only until the window is closed.
  GreenWindow& model = *owned;
  const WindowId id = frame.createModelWindow(std::move(owned));
  frame.show(id);
  ASSERT_EQ(frame.modelWindow(id), &model);
  ModelWidget* widget = frame.modelWidget(id);
  ASSERT_NE(widget, nullptr);
  EXPECT_EQ(frame.title(id), "Tune 1");

  const QImage picture = widget->grab().toImage();
  // The centre pixel is clear of any border, so its colour shows that draw() painted the client
  // area.
  EXPECT_EQ(picture.pixelColor(picture.width() / 2, picture.height() / 2), QColor(0, 200, 0));
  QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(30, 40));
  ASSERT_EQ(model.presses.size(), 1u);
  // The press reaches the model in the widget's own coordinates, neither shifted nor scaled.
  EXPECT_EQ(model.presses[0], (Point{30, 40}));

  frame.updateEnabling();
  ASSERT_TRUE(frame.action(CommandId::Copy)->isEnabled());
  frame.action(CommandId::Copy)->trigger();
  const QMimeData* data = QApplication::clipboard()->mimeData();
  ASSERT_NE(data, nullptr);
  EXPECT_TRUE(data->hasImage());
  EXPECT_TRUE(frame.action(CommandId::Print)->isEnabled());

  frame.close(id);
  // Read from the test's own flag, since the model may no longer be used here.
  EXPECT_TRUE(closed);
  EXPECT_EQ(frame.modelWindow(id), nullptr);
}

TEST(FrameClose, ClosingDuringACalculationOnlyStopsIt) {
  MainFrame frame;
  showActive(frame);
  frame.session().idle = false;  // a fit or a tracking run is processing events
  // The refused close is itself what sets idle back to true, as checked below.
  EXPECT_FALSE(frame.QMainWindow::close());
  EXPECT_TRUE(frame.isVisible());
  EXPECT_TRUE(frame.session().idle);  // the calculation stops at its next check
  // The same call now succeeds, as the session is idle and no window holds edits to ask about.
  EXPECT_TRUE(frame.QMainWindow::close());
}

}  // namespace
}  // namespace kelta
