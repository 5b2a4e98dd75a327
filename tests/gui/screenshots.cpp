// Writes pictures of the frame for the documentation: the example ring in its lattice window,
// the closed solution in an output window and its Betas plot, all made by the program's own
// commands. Usage: gui_screenshots OUTPUT_DIR LATTICE_FILE [guide]
// With "guide" it writes the pictures of the user's guide's first session instead.
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <clocale>
#include <cstring>

#include "app/commands/commands.h"
#include "app/plots/plot_window.h"
#include "gui/main_frame.h"
#include "gui/plot_widget.h"

namespace {

// Shortly after, answers the question or dialog then shown with Yes or OK, first saving its picture
// when a file is named.
void acceptNextModal(const QString& picture = {}) {
  QTimer::singleShot(200, [picture] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* dialog = qobject_cast<QDialog*>(w);
      if (!dialog || !dialog->isVisible()) continue;
      if (!picture.isEmpty()) dialog->grab().save(picture);
      // A question is answered by its Yes or OK button; accept() alone would read as No.
      auto* box = qobject_cast<QMessageBox*>(dialog);
      QAbstractButton* yes = box ? box->button(QMessageBox::Yes) : nullptr;
      if (box && !yes) yes = box->button(QMessageBox::Ok);
      if (yes)
        yes->click();
      else
        dialog->accept();
    }
  });
}

// The tour of the guide: the ring opened and analysed (F2), closed (Alt+C) with its Betas plot
// (Alt+B), and the Functions dialog (Alt+F). Pictures are kept small: the guide holds them.
int guidePictures(QApplication& application, const QString& dir, const char* latticeFile) {
  kelta::MainFrame frame;
  frame.resize(960, 640);
  frame.QMainWindow::show();
  kelta::Session& session = frame.session();
  const kelta::WindowId lattice = session.openDocument(latticeFile, kelta::DocumentKind::Lattice);
  const QRect area = frame.mdiArea()->viewport()->rect();
  auto place = [&](kelta::WindowId id, QRect geometry) {
    if (auto* sub = qobject_cast<QMdiSubWindow*>(frame.widgetOf(id)->parentWidget()))
      sub->setGeometry(geometry);
  };
  place(lattice, QRect(0, 0, area.width() * 3 / 4, area.height()));
  application.processEvents();

  acceptNextModal();
  frame.action(kelta::CommandId::AnalyzeLattice)->trigger();
  application.processEvents();
  bool ok = frame.grab().save(dir + "/analysed.png");

  frame.action(kelta::CommandId::ToggleLineRing)->trigger();
  session.betasPlotScale = {0.0, 1200.0, 0.0, 300.0};
  frame.action(kelta::CommandId::CloseLattice)->trigger();
  const kelta::WindowId text = session.textOutput;
  frame.action(kelta::CommandId::ViewBetas)->trigger();
  kelta::PlotWindow* plot = session.plotWindow(kelta::PlotSlot::BetasPlot);
  if (!plot || text == kelta::kNoWindow) return 1;
  const int left = area.width() * 2 / 5;
  const int tableHeight = area.height() * 2 / 5;
  place(lattice, QRect(0, 0, left, area.height()));
  place(text, QRect(left, 0, area.width() - left, tableHeight));
  place(frame.windowOf(*plot), QRect(left, tableHeight, area.width() - left, area.height() - tableHeight));
  application.processEvents();
  ok = frame.grab().save(dir + "/closed.png") && ok;

  acceptNextModal(dir + "/functions-dialog.png");
  frame.action(kelta::CommandId::Functions)->trigger();
  application.processEvents();
  return ok && QFile::exists(dir + "/functions-dialog.png") ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  QApplication application(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  if (argc > 3 && std::strcmp(argv[3], "guide") == 0) return guidePictures(application, argv[1], argv[2]);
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
