// The desktop program's own costs on the offscreen platform: opening a 10,000-line lattice
// file into the frame's lattice window, and the first paint of a plot window of 5,000 points
// over a 10,000-position ring into an image of the plot window's size.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <clocale>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/plots/plot_window.h"
#include "bench_plots.h"
#include "gui/main_frame.h"
#include "render/qt_surface.h"

namespace {

using namespace kelta;

// A ring written as a user would: header, a beam line of 100 lines of 10 names, and the
// element list; 10,000 lines in all.
std::string generatedLatticeFile() {
  const auto path = std::filesystem::temp_directory_path() / "kelta_gui_bench.opt";
  std::ofstream out(path);
  out << "Kelta\n"
         "Energy[MeV]=1000.  Mass[MeV]=938.272\n"
         "Emittance: ex[cm]=2.e-5  ey[cm]=2.e-7  DP/P=5e-4\n"
         "Initial: BetaX[cm]=580. \tBetaY[cm]=210.\n"
         "         AlfaX=0. \tAlfaY=0.\n"
         "         DispersX[cm]=95. \tDispersY[cm]=0\n"
         "         Dsp_PrimeX=0.     DspPrimeY=0.\n"
         "         X=0.\tY=0.\tZ=0.\n"
         "         tetaX=0.     tetaY=0.\n"
         "begin lattice. Number of periods=1\n";
  int lines = 10;
  const int beamLines = 100;
  for (int i = 0; i < beamLines; ++i, ++lines) {
    for (int j = 0; j < 10; ++j) out << (j ? " " : "") << (j % 2 ? "o" : (j % 4 ? "qd" : "qf")) << i;
    out << '\n';
  }
  out << "end lattice\nbegin list\n";
  lines += 2;
  for (int i = 0; lines < 9999; ++i) {
    out << "o" << i << "\tL[cm]=30.\n";
    out << "qf" << i << "\tL[cm]=20.\tG[kG/cm]=0.2\tTilt[deg]=0.\n";
    out << "qd" << i << "\tL[cm]=20.\tG[kG/cm]=-0.2\tTilt[deg]=0.\n";
    lines += 3;
  }
  out << "end list\n";
  return path.string();
}

void BM_OpenLatticeFile(benchmark::State& state) {
  const std::string path = generatedLatticeFile();
  MainFrame frame;
  frame.resize(1200, 800);
  frame.QMainWindow::show();
  QApplication::processEvents();
  int lines = 0;
  for (auto _ : state) {
    const WindowId id = frame.session().openDocument(path, DocumentKind::Lattice);
    // Until the window has been laid out and painted the user sees nothing.
    QApplication::processEvents();
    state.PauseTiming();
    lines = frame.textWindow(id)->lineCount();
    frame.close(id);
    QApplication::processEvents();
    state.ResumeTiming();
  }
  state.counters["lines"] = lines;
}
BENCHMARK(BM_OpenLatticeFile)->Unit(benchmark::kMillisecond);

void BM_FirstPaintOfPlot(benchmark::State& state) {
  MainFrame frame;
  PlotWindow& plot = frame.session().createPlotWindow("Beta&Disp %d");
  bench::fillRingPlot(plot.model(), 5000, 10000);
  // The client area of a new plot window.
  const QSize size(628, 390);
  for (auto _ : state) {
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    QtSurface surface(painter);
    plot.draw(surface, Rect{0, 0, size.width(), size.height()}, true, false);
    painter.end();
    benchmark::DoNotOptimize(image.constBits());
  }
}
BENCHMARK(BM_FirstPaintOfPlot)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
