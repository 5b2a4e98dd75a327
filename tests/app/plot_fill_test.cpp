/*
 * Checks how plot windows are claimed, reused and given up through the slots of a plot host.
 * beginPlot returns the window of a slot, or a new one set up from a PlotSetup, and tells by its
 * created flag which it was; endPlot then shows the new window or redraws the reused one. Between
 * the two calls the caller fills the model. Detaching or closing a window empties its slot, and
 * after a detach the next plot of that kind opens a window of its own.
 */
#include "app/plots/plot_fill.h"

#include <gtest/gtest.h>

#include "plot_test_host.h"

namespace kelta {
namespace {

using testing::TestPlotHost;

// Curves 0 and 1 belong to the left axis (0 to 30), curves 2 and 3 to the right one (0 to 5). The
// capacity is a parameter so that a test can ask for another one on reuse.
PlotSetup betasSetup(int points = 5000) {
  PlotSetup s;
  s.titlePattern = "Beta&Disp %d";
  s.xMin = 0;
  s.xMax = 3.5f;
  s.yMin = {0, 0};
  s.yMax = {30, 5};
  s.pointCapacity = points;
  s.curveNames = {"BETA_X", "BETA_Y", "DISP_X", "DISP_Y"};
  s.curveAxis = {0, 0, 1, 1};
  s.axisLabels = {"BETA_X&Y[m]", "DISP_X&Y[m]"};
  return s;
}

TEST(PlotFill, ANewWindowIsSetUpRegisteredAndShown) {
  TestPlotHost host;
  host.windowCounter = 6;
  const PlotTarget target = beginPlot(host, PlotSlot::BetasPlot, betasSetup());
  ASSERT_NE(target.window, nullptr);
  EXPECT_TRUE(target.created);
  // The counter is raised before it replaces %d: 6 becomes 7.
  EXPECT_EQ(target.window->title(), "Beta&Disp 7");
  EXPECT_EQ(host.plotWindow(PlotSlot::BetasPlot), target.window);
  const PlotModel& m = target.window->model();
  EXPECT_EQ(m.pointCapacity, 5000);
  // The arrays hold one point more than the capacity, in x and in every curve alike.
  EXPECT_EQ(m.x.size(), 5001u);
  for (const auto& c : m.curves) EXPECT_EQ(c.y.size(), 5001u);
  EXPECT_EQ(m.curves[2].name, "DISP_X");
  EXPECT_EQ(m.curves[3].axis, 1);
  EXPECT_EQ(m.axisLabel[1], "DISP_X&Y[m]");
  EXPECT_FLOAT_EQ(m.yMax[0], 30);
  EXPECT_TRUE(m.attached);
  EXPECT_EQ(m.comment, std::string(25, ' '));
  // Nothing is shown before endPlot, which leaves the caller time to fill the curves.
  EXPECT_TRUE(host.shown.empty());
  endPlot(host, target);
  EXPECT_EQ(host.shown, std::vector<PlotWindow*>{target.window});
}

TEST(PlotFill, TheSlotWindowIsReusedWithItsSettings) {
  TestPlotHost host;
  testing::RecordingCanvas canvas;
  PlotTarget first = beginPlot(host, PlotSlot::BetasPlot, betasSetup());
  first.window->setCanvas(&canvas);
  PlotModel& m = first.window->model();
  host.setBeamLine({{"QF", 50}, {"O1", 100}});
  m.setElements(host.lattice);
  ASSERT_EQ(m.elementCount, 2);
  // Exits are running sums of the lengths, in metres: 50 cm gives 0.5 and 50 + 100 cm gives 1.5.
  EXPECT_EQ(m.elementEnds, (std::vector<float>{0.5f, 1.5f}));
  m.yMax[0] = 12;  // set by hand
  m.comment = "my comment";
  m.curves[1].visible = false;
  m.dataSets.resize(1);

  // Differs from the first setup in the capacity and in a curve name; on reuse the capacity takes
  // effect and the name does not.
  PlotSetup other = betasSetup(100);
  other.curveNames[0] = "SOMETHING";
  const PlotTarget again = beginPlot(host, PlotSlot::BetasPlot, other);
  EXPECT_EQ(again.window, first.window);
  EXPECT_FALSE(again.created);
  EXPECT_EQ(host.windows.size(), 1u);
  // Reuse drops the elements of the earlier plot, so the caller has to set them again; limits,
  // comment, visibility and loaded data sets stay.
  EXPECT_EQ(m.elementCount, 0);
  EXPECT_TRUE(m.elementEnds.empty());
  EXPECT_FLOAT_EQ(m.yMax[0], 12);
  EXPECT_EQ(m.comment, "my comment");
  EXPECT_EQ(m.curves[0].name, "BETA_X");
  EXPECT_FALSE(m.curves[1].visible);
  EXPECT_EQ(m.dataSets.size(), 1u);
  EXPECT_EQ(m.x.size(), 101u);  // the new number of plot points
  EXPECT_EQ(m.curves[3].y.size(), 101u);

  host.control.clearPlot = true;
  endPlot(host, again);
  host.control.clearPlot = false;  // drawn over the old picture
  endPlot(host, again);
  // Each endPlot on a reused window makes one redraw, which carries the clearPlot value of that
  // moment.
  EXPECT_EQ(canvas.redraws, (std::vector<bool>{true, false}));
  EXPECT_TRUE(host.shown.empty());
}

TEST(PlotFill, DetachThenAttachGivesTheSlotBack) {
  TestPlotHost host;
  PlotWindow* old = beginPlot(host, PlotSlot::SizesPlot, betasSetup()).window;
  old->toggleAttached();
  EXPECT_FALSE(old->model().attached);
  // The model remembers the slot it left, and attaching again relies on it.
  EXPECT_EQ(old->model().homeSlot, PlotSlot::SizesPlot);
  EXPECT_EQ(host.plotWindow(PlotSlot::SizesPlot), nullptr);

  // The next plot of the kind opens a new window.
  PlotWindow* fresh = beginPlot(host, PlotSlot::SizesPlot, betasSetup()).window;
  EXPECT_NE(fresh, old);
  EXPECT_EQ(host.plotWindow(PlotSlot::SizesPlot), fresh);

  old->toggleAttached();
  EXPECT_TRUE(old->model().attached);
  // Attaching takes the slot from the window that holds it. That window keeps its attached flag,
  // so the flag alone does not prove that a window is in a slot.
  EXPECT_EQ(host.plotWindow(PlotSlot::SizesPlot), old);
  EXPECT_EQ(beginPlot(host, PlotSlot::SizesPlot, betasSetup()).window, old);
  EXPECT_TRUE(fresh->model().attached);  // still open and still showing " DETACH "

  // A window that was never in a slot only changes its button.
  PlotWindow* loose = beginUnregisteredPlot(host, betasSetup()).window;
  loose->toggleAttached();
  EXPECT_FALSE(loose->model().attached);
  loose->toggleAttached();
  EXPECT_TRUE(loose->model().attached);
  for (const PlotWindow* w : host.slots) EXPECT_NE(w, loose);
}

TEST(PlotFill, AClosingWindowLeavesEverySlot) {
  TestPlotHost host;
  PlotWindow* w = beginPlot(host, PlotSlot::PhasesPlot, betasSetup()).window;
  // One window in two slots: closing has to search them all, since a slot left behind would point
  // to a window that is gone.
  host.setPlotWindow(PlotSlot::Spare2, w);
  w->closing();
  EXPECT_EQ(host.plotWindow(PlotSlot::PhasesPlot), nullptr);
  EXPECT_EQ(host.plotWindow(PlotSlot::Spare2), nullptr);
}

}  // namespace
}  // namespace kelta
