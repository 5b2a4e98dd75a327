// kelta: the desktop program. Three or more arguments run a batch report without any window.
#include <QApplication>
#include <clocale>
#include <string>
#include <vector>

#include "app/batch_mode.h"
#include "common/ui.h"
#include "gui/main_frame.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  if (arguments.size() >= 3) {
    // Decided before any window system is touched: batch runs work without a display.
    std::setlocale(LC_NUMERIC, "C");
    kelta::ConsoleUi ui;
    std::vector<std::string> commandLine(argv, argv + argc);
    if (commandLine.front().empty()) commandLine.front() = "kelta";
    return kelta::runBatch(commandLine, ui);
  }
  QApplication application(argc, argv);
  // Numbers are written and read with a decimal point whatever the user's locale.
  std::setlocale(LC_NUMERIC, "C");
  kelta::MainFrame frame(arguments);
  frame.QMainWindow::show();
  if (const auto status = kelta::startUp(frame, argc > 0 ? argv[0] : "kelta")) return *status;
  return application.exec();
}
