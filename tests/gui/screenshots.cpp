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
  const kelta::WindowId lattice = session.openDocument(argv[2], kelta::DocumentKind::Lattice);
  session.control.mode = "RING";
  session.refreshCaption();
  // The vertical limits a user would have typed for this small ring, remembered in cm.
  session.betasPlotScale = {0.0, 1200.0, 0.0, 300.0};
  if (!session.execute(kelta::CommandId::CloseLattice)) return 1;
  const kelta::WindowId text = session.textOutput;
  if (!session.execute(kelta::CommandId::ViewBetas)) return 1;
  kelta::PlotWindow* plot = session.plotWindow(kelta::PlotSlot::BetasPlot);
  if (!plot) return 1;
  const kelta::WindowId plotId = frame.windowOf(*plot);

  // The lattice down the left, the table over the plot on the right, as one works with them.
  const QRect area = frame.mdiArea()->viewport()->rect();
  const int left = area.width() * 9 / 20;
  const int tableHeight = area.height() * 3 / 10;
  auto place = [&](kelta::WindowId id, QRect geometry) {
    if (auto* sub = qobject_cast<QMdiSubWindow*>(frame.widgetOf(id)->parentWidget()))
      sub->setGeometry(geometry);
  };
  place(lattice, QRect(0, 0, left, area.height()));
  place(text, QRect(left, 0, area.width() - left, tableHeight));
  place(plotId, QRect(left, tableHeight, area.width() - left, area.height() - tableHeight));
  application.processEvents();

  const QString dir = argv[1];
  bool ok = frame.grab().save(dir + "/kelta-frame.png");
  kelta::PlotWidget* widget = frame.plotWidget(plotId);
  widget->parentWidget()->resize(760, 520);
  application.processEvents();
  ok = widget->grab().save(dir + "/kelta-plot.png") && ok;
  return ok ? 0 : 1;
}
