// kelta: the desktop program. Three or more arguments run a batch report without any window.
#include <QApplication>
#include <clocale>
#include <string>
#include <utility>
#include <vector>

#include "app/batch_mode.h"
#include "app/frame_rules.h"
#include "common/ui.h"
#include "gui/main_frame.h"

int main(int argc, char** argv) {
  std::vector<std::string> commandLine(argv, argv + argc);
  const kelta::StartUp start = kelta::decideStartUp(commandLine);
  if (start.action == kelta::StartUp::Action::Batch) {
    // Decided before any window system is touched: batch runs work without a display.
    std::setlocale(LC_NUMERIC, "C");
    kelta::ConsoleUi ui;
    commandLine.front() = start.program;
    return kelta::runBatch(commandLine, ui);
  }
  QApplication application(argc, argv);
  // Numbers are written and read with a decimal point whatever the user's locale.
  std::setlocale(LC_NUMERIC, "C");
  std::vector<std::string> arguments;
  if (!commandLine.empty()) arguments.assign(commandLine.begin() + 1, commandLine.end());
  kelta::MainFrame frame(std::move(arguments));
  frame.QMainWindow::show();
  if (const auto status = kelta::startUp(frame, start)) return *status;
  return application.exec();
}
