#pragma once
// What a plot window needs of the main window: its plot slots, the remembered scales of the
// Betas and trajectory plots, the settings, the lattice and the user. The Session provides it.
#include <ctime>
#include <optional>
#include <string>

#include "app/session/window_host.h"
#include "common/settings.h"

namespace kelta {

class PlotWindow;
class Ui;
struct Lattice;

class PlotHost {
 public:
  virtual ~PlotHost() = default;

  // The plot window registered in a slot, or null.
  virtual PlotWindow* plotWindow(PlotSlot slot) const = 0;
  virtual void setPlotWindow(PlotSlot slot, PlotWindow* window) = 0;
  // A new plot window titled with the pattern filled with nextWindowNumber, not yet shown nor
  // registered. The host owns it and calls its closing() before it goes.
  virtual PlotWindow& createPlotWindow(const std::string& titlePattern) = 0;
  virtual void showPlotWindow(PlotWindow& window) = 0;

  // A vertical limit set by hand on the window of the BetasPlot slot, in cm, kept for the next
  // new Betas, Betas 4D and CW Betas plots (axis 0 left, 1 right).
  virtual void rememberBetasPlotLimit(int axis, bool isMax, double valueCm) = 0;
  // A left-axis limit set by hand on the window of the TrajectoryPlot slot, kept for the next
  // trajectory plot of the current trajectoryPlotMode.
  virtual void rememberTrajectoryPlotLimit(bool isMax, double value) = 0;

  virtual const ControlParameters& controlParameters() const = 0;
  // The analysed lattice; null before the first analysis.
  virtual const Lattice* analysedLattice() const = 0;
  // Title of the lattice window; none when there is no lattice window.
  virtual std::optional<std::string> latticeWindowTitle() const = 0;
  virtual Ui& ui() = 0;
  // The time printed on a plot's page.
  virtual std::time_t now() const { return std::time(nullptr); }
};

}  // namespace kelta
