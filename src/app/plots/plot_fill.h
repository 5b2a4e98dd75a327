#pragma once
// How a computation hands its curves to a plot window: take the window of its slot (or a new
// one), fill the model, then show or redraw it.
//
//   PlotTarget target = beginPlot(host, PlotSlot::BetasPlot, setup);
//   PlotModel& plot = target.window->model();
//   ... fill plot.x, plot.curves[i].y, plot.pointCount, plot.setElements(lattice) ...
//   endPlot(host, target);
#include <array>
#include <string>

#include "app/plots/plot_host.h"
#include "app/plots/plot_window.h"

namespace kelta {

// What a new window of a kind starts with.
struct PlotSetup {
  std::string titlePattern;  // with one %d for the window number, e.g. "Beta&Disp %d"
  float xMin = 0;
  float xMax = 0;
  std::array<float, 2> yMin{};
  std::array<float, 2> yMax{};
  int pointCapacity = 0;         // as a rule plotPoints
  int curveCount = kPlotCurves;  // curves that get arrays
  std::array<std::string, kPlotCurves> curveNames;
  std::array<int, kPlotCurves> curveAxis{};
  std::array<std::string, 2> axisLabels;
};

struct PlotTarget {
  PlotWindow* window = nullptr;
  bool created = false;
};

// The window of the slot when there is one: it keeps its curves, names, limits, comment, point
// sets and settings and loses only its element arrays (its arrays follow a changed point
// capacity). Otherwise a new window set up from the setup and registered in the slot.
PlotTarget beginPlot(PlotHost& host, PlotSlot slot, const PlotSetup& setup);

// A window outside the slots (tracking plots), set up like a new slot window.
PlotTarget beginUnregisteredPlot(PlotHost& host, const PlotSetup& setup);

// A new window is shown; a reused one is drawn at once, erased first when clearPlot is set,
// otherwise over the old picture.
void endPlot(PlotHost& host, const PlotTarget& target);

// Gives a model the setup of a new window.
void applyPlotSetup(PlotModel& model, const PlotSetup& setup);

}  // namespace kelta
