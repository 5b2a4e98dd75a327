// Writes pictures of the frame for the documentation: the example ring in its lattice window,
// the closed solution in an output window and its Betas plot, all made by the program's own
// commands. Usage: gui_screenshots OUTPUT_DIR LATTICE_FILE
#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <clocale>

#include "app/commands.h"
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
  session.control.mode = "RING";
  session.refreshCaption();
  if (!session.execute(kelta::CommandId::CloseLattice)) return 1;
  if (!session.execute(kelta::CommandId::ViewBetas)) return 1;
  kelta::PlotWindow* plot = session.plotWindow(kelta::PlotSlot::BetasPlot);
  if (!plot) return 1;

  frame.mdiArea()->tileSubWindows();
  application.processEvents();
  const QString dir = argv[1];
  bool ok = frame.grab().save(dir + "/kelta-frame.png");
  ok = frame.plotWidget(frame.windowOf(*plot))->grab().save(dir + "/kelta-plot.png") && ok;
  return ok ? 0 : 1;
}
