// Writes pictures of the frame for the documentation: the lattice window, an output table
// and a plot window. Usage: gui_screenshots OUTPUT_DIR LATTICE_FILE
#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <clocale>
#include <cmath>

#include "app/plot_window.h"
#include "gui/main_frame.h"
#include "gui/plot_widget.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  QApplication application(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  kelta::MainFrame frame;
  frame.resize(1200, 800);
  frame.QMainWindow::show();
  kelta::Session& session = frame.session();
  session.openDocument(argv[2], kelta::DocumentKind::Lattice);

  kelta::TextWindow& table = session.textOutputWindow();
  table.appendLines({"  N  Name        S[m]      BetaX[m]  BetaY[m]", "  1  QF          0.200     10.912     2.317",
                     "  2  O1          2.200      7.101     3.969", "  3  QD          2.400      2.317    10.912"});
  session.host().show(session.textOutput);

  kelta::PlotWindow& plot = session.createPlotWindow("Betas %d");
  kelta::PlotModel& model = plot.model();
  const int n = 200;
  model.allocatePoints(n, 2);
  for (int i = 0; i <= n; ++i) {
    const double s = 20.0 * i / n;
    model.x[static_cast<size_t>(i)] = static_cast<float>(s);
    // A FODO-like beta beat with a 5 m cell.
    model.curves[0].y[static_cast<size_t>(i)] = static_cast<float>(6.5 + 4.4 * std::cos(2 * M_PI * s / 5));
    model.curves[1].y[static_cast<size_t>(i)] = static_cast<float>(6.5 - 4.4 * std::cos(2 * M_PI * s / 5));
  }
  model.pointCount = n + 1;
  model.curves[0].name = "BetaX";
  model.curves[1].name = "BetaY";
  model.xMin = 0;
  model.xMax = 20;
  model.yMin = {0, 0};
  model.yMax = {12, 12};
  model.axisLabel[0] = "Beta [m]";
  for (int cell = 0; cell < 4; ++cell) {
    const float s0 = 5.0f * cell;
    model.addElement(s0 + 0.2f, "QF");
    model.addElement(s0 + 2.2f, "O1");
    model.addElement(s0 + 2.6f, "QD");
    model.addElement(s0 + 4.6f, "BEND");
    model.addElement(s0 + 5.0f, "O2");
  }
  session.showPlotWindow(plot);

  frame.mdiArea()->tileSubWindows();
  application.processEvents();
  const QString dir = argv[1];
  bool ok = frame.grab().save(dir + "/kelta-frame.png");
  ok = frame.plotWidget(frame.windowOf(plot))->grab().save(dir + "/kelta-plot.png") && ok;
  return ok ? 0 : 1;
}
