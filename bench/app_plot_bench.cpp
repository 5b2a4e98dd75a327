// Drawing a Betas-like plot of a 10,000-position ring sampled at 5,000 points.
#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "app/plot_host.h"
#include "app/plot_window.h"
#include "app/recording_surface.h"
#include "common/ui.h"
#include "lattice/element.h"

namespace {

using namespace kelta;

class BenchHost : public PlotHost {
 public:
  ControlParameters control;
  ConsoleUi console;
  PlotWindow* plotWindow(PlotSlot) const override { return nullptr; }
  void setPlotWindow(PlotSlot, PlotWindow*) override {}
  PlotWindow& createPlotWindow(const std::string& title) override {
    window = std::make_unique<PlotWindow>(*this, title);
    return *window;
  }
  void showPlotWindow(PlotWindow&) override {}
  void rememberBetasPlotLimit(int, bool, double) override {}
  void rememberTrajectoryPlotLimit(bool, double) override {}
  const ControlParameters& controlParameters() const override { return control; }
  const Lattice* analysedLattice() const override { return nullptr; }
  std::optional<std::string> latticeWindowTitle() const override { return std::nullopt; }
  Ui& ui() override { return console; }
  std::unique_ptr<PlotWindow> window;
};

void fillRing(PlotModel& m, int points, int elements) {
  const double length = elements * 0.25;  // metres
  m.xMin = 0;
  m.xMax = static_cast<float>(length);
  m.yMin = {0, -1};
  m.yMax = {30, 5};
  m.allocatePoints(points);
  m.pointCount = points;
  const char* names[] = {"QF", "O1", "B1", "O2", "QD", "O3", "S1", "O4"};
  for (int i = 0; i < 4; ++i) m.curves[static_cast<size_t>(i)].name = "CURVE" + std::to_string(i);
  m.curves[2].axis = m.curves[3].axis = 1;
  m.axisLabel = {"BETA_X&Y[m]", "DISP_X&Y[m]"};
  for (int p = 0; p < points; ++p) {
    const double s = length * p / (points - 1);
    m.x[static_cast<size_t>(p)] = static_cast<float>(s);
    for (size_t i = 0; i < 4; ++i)
      m.curves[i].y[static_cast<size_t>(p)] = static_cast<float>(10 + 8 * std::sin(s * (1.0 + 0.3 * i)));
  }
  for (int j = 0; j < elements; ++j) m.addElement(static_cast<float>(0.25 * (j + 1)), names[j % 8]);
}

void BM_DrawPlot(benchmark::State& state) {
  BenchHost host;
  PlotWindow& window = host.createPlotWindow("Beta&Disp 1");
  fillRing(window.model(), 5000, 10000);
  const Rect client{0, 0, 1200, 800};
  RecordingSurface surface;
  for (auto _ : state) {
    surface.clear();
    window.draw(surface, client, true, false);
    benchmark::DoNotOptimize(surface.primitives.data());
  }
  state.counters["primitives"] = static_cast<double>(surface.primitives.size());
}
BENCHMARK(BM_DrawPlot)->Unit(benchmark::kMillisecond);

}  // namespace
