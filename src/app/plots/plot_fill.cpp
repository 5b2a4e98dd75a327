/*
 * Brackets the filling of a plot: the begin functions find or create a window, the caller writes
 * into its model, and endPlot makes the result visible. The created flag in the target carries the
 * choice between showing and redrawing from one end to the other.
 */
#include "app/plots/plot_fill.h"

#include <algorithm>

namespace kelta {

void applyPlotSetup(PlotModel& model, const PlotSetup& setup) {
  model.xMin = setup.xMin;
  model.xMax = setup.xMax;
  model.yMin = setup.yMin;
  model.yMax = setup.yMax;
  model.pointCount = 0;
  model.allocatePoints(setup.pointCapacity, setup.curveCount);
  for (size_t i = 0; i < kPlotCurves; ++i) {
    model.curves[i].name = setup.curveNames[i];
    // Any axis value other than 1 becomes 0, so the stored value can index the two-element axis
    // arrays.
    model.curves[i].axis = setup.curveAxis[i] == 1 ? 1 : 0;
  }
  model.axisLabel = setup.axisLabels;
}

PlotTarget beginPlot(PlotHost& host, PlotSlot slot, const PlotSetup& setup) {
  if (PlotWindow* window = host.plotWindow(slot)) {
    PlotModel& model = window->model();
    model.clearElements();
    // A negative capacity is ignored here, whereas allocatePoints turns it into 0.
    if (model.pointCapacity != setup.pointCapacity && setup.pointCapacity >= 0) {
      // A changed number of plot points takes effect in the reused window too.
      const size_t size = static_cast<size_t>(setup.pointCapacity) + 1;
      model.pointCapacity = setup.pointCapacity;
      model.pointCount = std::min(model.pointCount, model.pointCapacity);
      model.x.assign(size, 0.0f);
      // Curves that already hold data are resized along with those of the setup, so no array keeps
      // the old length. The values restart at zero and the caller has to fill them again.
      for (size_t i = 0; i < kPlotCurves; ++i)
        if (model.curves[i].hasData() || static_cast<int>(i) < setup.curveCount)
          model.curves[i].y.assign(size, 0.0f);
    }
    return {window, false};
  }
  PlotTarget target = beginUnregisteredPlot(host, setup);
  // Registering lets the next beginPlot for this slot find and reuse the window.
  host.setPlotWindow(slot, target.window);
  return target;
}

PlotTarget beginUnregisteredPlot(PlotHost& host, const PlotSetup& setup) {
  PlotWindow& window = host.createPlotWindow(setup.titlePattern);
  applyPlotSetup(window.model(), setup);
  return {&window, true};
}

void endPlot(PlotHost& host, const PlotTarget& target) {
  if (!target.window) return;
  if (target.created)
    host.showPlotWindow(*target.window);
  else
    target.window->requestRedraw(host.controlParameters().clearPlot);
}

}  // namespace kelta
