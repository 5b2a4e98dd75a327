// Drawing a Betas-like plot of a 10,000-position ring sampled at 5,000 points.
#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "app/plots/plot_host.h"
#include "app/plots/plot_window.h"
#include "app/plots/recording_surface.h"
#include "bench_plots.h"
#include "common/ui.h"
#include "lattice/element.h"

namespace {

using namespace kelta;

// Times PlotWindow::draw alone, on a model filled once before the loop. The window needs a host,
// so a minimal one supplies default control parameters and a console, reports no lattice or open
// plots and ignores requests to show or remember anything. Drawing goes to a RecordingSurface,
// whose primitives are counted after the last pass.
class BenchHost : public PlotHost {
 public:
  ControlParameters control;
  ConsoleUi console;
  PlotWindow* plotWindow(PlotSlot) const override { return nullptr; }
  void setPlotWindow(PlotSlot, PlotWindow*) override {}
  PlotWindow& createPlotWindow(const std::string& title) override {
    // A second call destroys the window made by the first, so a reference returned earlier must
    // not be used after it.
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
  // Declared last, so it is destroyed before the control parameters and console that it can reach
  // through the host.
  std::unique_ptr<PlotWindow> window;
};

void BM_DrawPlot(benchmark::State& state) {
  BenchHost host;
  PlotWindow& window = host.createPlotWindow("Beta&Disp 1");
  bench::fillRingPlot(window.model(), 5000, 10000);
  const Rect client{0, 0, 1200, 800};
  RecordingSurface surface;
  for (auto _ : state) {
    // Cleared before each draw so that the final counter describes one frame and not the sum of
    // the passes.
    surface.clear();
    window.draw(surface, client, true, false);
    benchmark::DoNotOptimize(surface.primitives.data());
  }
  state.counters["primitives"] = static_cast<double>(surface.primitives.size());
}
BENCHMARK(BM_DrawPlot)->Unit(benchmark::kMillisecond);

}  // namespace
