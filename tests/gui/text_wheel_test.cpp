// Ctrl+wheel over a value of the lattice window steps it like Increment and Decrement, and the
// open Betas plot follows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTextBlock>
#include <QTextCursor>
#include <QWheelEvent>
#include <string>
#include <vector>

#include "app/plots/plot_window.h"
#include "gui/main_frame.h"
#include "gui/text_view.h"
#include "gui_test_support.h"

namespace kelta {
namespace {

// Turns the wheel by notches (positive: away from the user) over the text position.
void turnWheel(TextView& view, int line, int column, int notches, Qt::KeyboardModifiers modifiers) {
  // Lines and columns count from 0; a cursor made from a block stands at its first character, so
  // adding the column gives the position.
  QTextCursor cursor(view.document()->findBlockByNumber(line));
  cursor.setPosition(cursor.position() + column);
  // The caret's rectangle lies before the character, and two pixels to the right puts the pointer
  // on the character itself.
  const QPointF at = view.cursorRect(cursor).center() + QPointF(2, 0);
  // Qt counts 120 units of angle for a notch, so two notches send 240.
  QWheelEvent event(at, view.viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                    modifiers, Qt::NoScrollPhase, false);
  // The viewport is the target because the point is in its coordinates. sendEvent returns after
  // the event is handled, so callers can check at once.
  QApplication::sendEvent(view.viewport(), &event);
}

// Gives the first line with this prefix, or -1. The space in "qF " keeps out longer names that
// begin alike.
int lineOf(const TextWindow& text, const std::string& start) {
  for (int i = 0; i < text.lineCount(); ++i)
    if (text.line(i).rfind(start, 0) == 0) return i;
  return -1;
}

// The index found is used unchecked, so the name must be in the lattice.
double gradientOf(Session& session, const char* name) {
  return session.lattice.elements[static_cast<size_t>(findElement(session.lattice.elements, name))].G;
}

TEST(TextWheel, CtrlWheelOverAValueStepsItAndRedrawsTheOpenPlot) {
  MainFrame frame;
  frame.resize(1000, 700);
  frame.QMainWindow::show();
  Session& session = frame.session();
  session.execute(CommandId::New);
  ASSERT_TRUE(session.analyseBeforeCommand());
  session.control.plotPoints = 100;
  ASSERT_TRUE(session.execute(CommandId::ViewBetas));
  // A copy, since the curve is compared with it after the redraw.
  const std::vector<float> before = session.plotWindow(PlotSlot::BetasPlot)->model().curves[0].y;
  QApplication::processEvents();

  TextView* view = frame.textView(session.latticeWindow);
  ASSERT_NE(view, nullptr);
  TextWindow& text = *session.latticeText();
  const int line = lineOf(text, "qF ");
  ASSERT_GE(line, 0);
  const int column = static_cast<int>(text.line(line).find("0.08"));
  view->ensureCursorVisible();
  QTextCursor cursor(view->document()->findBlockByNumber(line));
  view->setTextCursor(cursor);
  // The line must be in view, or the wheel's point would fall outside the viewport.
  view->centerCursor();
  QApplication::processEvents();

  turnWheel(*view, line, column, 2, Qt::ControlModifier);
  EXPECT_NEAR(gradientOf(session, "qF"), 0.09, 1e-12);  // two steps of dG
  EXPECT_NE(text.line(line).find("G[kG/cm]=0.09"), std::string::npos) << text.line(line);
  EXPECT_NE(session.plotWindow(PlotSlot::BetasPlot)->model().curves[0].y, before);

  // The column is looked up again because the line was rewritten. One notch towards the user takes
  // off one step of 0.005, from 0.09 to 0.085.
  turnWheel(*view, line, static_cast<int>(text.line(line).find("0.09")), -1, Qt::ControlModifier);
  EXPECT_NEAR(gradientOf(session, "qF"), 0.085, 1e-12);

  // Without Ctrl the wheel scrolls and changes nothing.
  turnWheel(*view, line, 3, 1, Qt::NoModifier);
  EXPECT_NEAR(gradientOf(session, "qF"), 0.085, 1e-12);
}

TEST(TextWheel, OtherTextWindowsKeepTheirWheel) {
  MainFrame frame;
  TextView* view = frame.textView(testing::newTextWindow(frame));
  ASSERT_NE(view, nullptr);
  // With stepValue unset, an ordinary text window has no handler for stepping a value.
  EXPECT_FALSE(view->stepValue);
}

}  // namespace
}  // namespace kelta
