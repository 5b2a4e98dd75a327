// The plot windows through the Session: slots, shared window numbers, remembered scales.
#include "app/plots/plot_fill.h"
#include "session_test_support.h"

namespace kelta::testing {
namespace {

// Gives the slot tests one setup. The %d in the pattern takes the window number, so a plot that
// draws number 2 is titled "Beta&Disp 2". The setup does not tie a plot to a slot: the same one is
// used for PhasesPlot below.
PlotSetup betasSetup() {
  PlotSetup setup;
  setup.titlePattern = "Beta&Disp %d";
  setup.xMax = 2.8f;
  setup.yMax = {30.0f, 5.0f};
  setup.pointCapacity = 100;
  setup.curveCount = 2;
  return setup;
}

TEST_F(SessionTest, PlotSlotsReuseTheirWindowAndShareWindowNumbers) {
  session->newText();  // window number 1
  const PlotTarget first = beginPlot(*session, PlotSlot::BetasPlot, betasSetup());
  ASSERT_TRUE(first.created);
  endPlot(*session, first);
  const WindowId id = session->plotSlot(PlotSlot::BetasPlot);
  ASSERT_NE(id, kNoWindow);
  EXPECT_EQ(host.title(id), "Beta&Disp 2");
  EXPECT_EQ(host.activeWindow(), id);
  EXPECT_EQ(host.plotWindow(id), first.window);

  // A filled slot hands its window back and draws no number, which the "Untitled 3" below relies
  // on.
  const PlotTarget again = beginPlot(*session, PlotSlot::BetasPlot, betasSetup());
  EXPECT_FALSE(again.created);
  EXPECT_EQ(again.window, first.window);
  EXPECT_EQ(session->plotWindow(PlotSlot::SizesPlot), nullptr);

  // Text window 1 and plot 2 came before, and the reuse took nothing, so this one gets 3.
  session->newText();
  EXPECT_EQ(host.title(host.activeWindow()), "Untitled 3");

  // Closing the plot window empties its slot; the next plot opens a new window.
  ASSERT_TRUE(host.requestClose(id));
  EXPECT_EQ(session->plotSlot(PlotSlot::BetasPlot), kNoWindow);
  const PlotTarget fresh = beginPlot(*session, PlotSlot::BetasPlot, betasSetup());
  EXPECT_TRUE(fresh.created);
  endPlot(*session, fresh);
  // Number 2 is not given back when its window closes; the counter goes on from 3 to 4.
  EXPECT_EQ(host.title(session->plotSlot(PlotSlot::BetasPlot)), "Beta&Disp 4");
}

TEST_F(SessionTest, ClosingTheLatticeWindowForgetsPlotSlotsButKeepsTheWindows) {
  session->execute(CommandId::New);
  const PlotTarget plot = beginPlot(*session, PlotSlot::PhasesPlot, betasSetup());
  endPlot(*session, plot);
  const WindowId id = session->plotSlot(PlotSlot::PhasesPlot);
  ASSERT_TRUE(host.requestClose(session->latticeWindow));
  EXPECT_EQ(session->plotSlot(PlotSlot::PhasesPlot), kNoWindow);
  EXPECT_TRUE(host.exists(id));
}

TEST_F(SessionTest, LimitsEditedOnTheSlotWindowsAreRemembered) {
  // Axis 0 is the left one and 1 the right; the flag picks the maximum when true and the minimum
  // when false. leftMin is not written and keeps 0.0.
  session->rememberBetasPlotLimit(0, true, 2500.0);
  session->rememberBetasPlotLimit(1, false, -100.0);
  EXPECT_EQ(session->betasPlotScale.leftMax, 2500.0);
  EXPECT_EQ(session->betasPlotScale.rightMin, -100.0);
  EXPECT_EQ(session->betasPlotScale.leftMin, 0.0);

  // The mode in force decides which scale takes the limit, so it has to be set before the call.
  // The Normal scale keeps its maximum of 1.0.
  session->trajectoryClosure.trajectoryPlotMode = TrajectoryPlotMode::NormalisedByBeamSize;
  session->rememberTrajectoryPlotLimit(true, 7.0);
  EXPECT_EQ(session->trajectoryPlotScale[TrajectoryPlotMode::NormalisedByBeamSize].max, 7.0);
  EXPECT_EQ(session->trajectoryPlotScale[TrajectoryPlotMode::Normal].max, 1.0);
}

TEST_F(SessionTest, AnalysisBeforeACommandRunsTheExcitedOrbitStepOfTheOptics) {
  session->execute(CommandId::New);
  session->control.excitedOrbit = true;
  // A transfer line takes its orbit from the TrajParamBlock, which the template lacks.
  EXPECT_FALSE(session->analyseBeforeCommand());
  ASSERT_FALSE(ui.messages.empty());
  EXPECT_EQ(ui.messages.back().text, "There is no TrajParamBlock. Do you want to create it?");
}

TEST_F(SessionTest, ComputingCommandsAreInstalledWithTheSession) {
  for (CommandId id :
       {CommandId::CloseLattice, CommandId::CloseSymmetric, CommandId::ViewBetas, CommandId::Functions,
        CommandId::Matrix, CommandId::Integrals, CommandId::IntegrationStep})
    EXPECT_TRUE(session->hasHandler(id)) << static_cast<int>(id);

  // View|Betas on the template opens the "Beta&Disp" plot in its slot.
  session->execute(CommandId::New);
  // ViewBetas is enabled only while a lattice window is open, hence the New before it.
  ASSERT_TRUE(session->execute(CommandId::ViewBetas));
  const WindowId plot = session->plotSlot(PlotSlot::BetasPlot);
  ASSERT_NE(plot, kNoWindow) << (ui.messages.empty() ? "" : ui.messages.back().text);
  // rfind from position 0 tests the prefix only, so the window number is left open.
  EXPECT_EQ(host.title(plot).rfind("Beta&Disp ", 0), 0u);
}

}  // namespace
}  // namespace kelta::testing
