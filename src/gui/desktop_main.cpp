// The desktop program, started by kelta for every start that is not a batch run.
#include <QApplication>
#include <clocale>
#include <string>
#include <utility>
#include <vector>

#include "app/plots/frame_rules.h"
#include "gui/main_frame.h"

int main(int argc, char** argv) {
  std::vector<std::string> commandLine(argv, argv + argc);
  const kelta::StartUp start = kelta::decideStartUp(commandLine);
  // Started by itself with three arguments it still runs the batch, before any window system.
  if (start.action == kelta::StartUp::Action::Batch)
    return kelta::runBatchStart(std::move(commandLine), start);
  QApplication application(argc, argv);
  // Desktops find the menu entry, and with it the icon, of the window by this name.
  QGuiApplication::setDesktopFileName(QStringLiteral("kelta"));
  // Numbers are written and read with a decimal point whatever the user's locale.
  std::setlocale(LC_NUMERIC, "C");
  std::vector<std::string> arguments;
  if (!commandLine.empty()) arguments.assign(commandLine.begin() + 1, commandLine.end());
  kelta::MainFrame frame(std::move(arguments));
  frame.QMainWindow::show();
  if (const auto status = kelta::startUp(frame, start)) return *status;
  return application.exec();
}
