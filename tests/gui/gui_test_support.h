#pragma once
// What the desktop tests share: their scratch directories and a settings directory of their
// own (the frame reads and writes the recently used files), the frame with a new text window,
// a plot window with a few points, texts of many lines, and the answer to a message box.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/plots/plot_model.h"
#include "app/plots/plot_window.h"
#include "gui/main_frame.h"

namespace kelta::testing {

// A directory under the system's temporary one, created when missing.
inline std::filesystem::path scratchDirectory(const std::string& name) {
  const auto dir = std::filesystem::temp_directory_path() / name;
  std::filesystem::create_directories(dir);
  return dir;
}

// The path of a file in the scratch directory, with no file there yet.
inline std::string freshPath(const std::string& directory, const std::string& name) {
  const auto path = scratchDirectory(directory) / name;
  std::filesystem::remove(path);
  return path.string();
}

// The settings go to a new directory, so that no test sees the user's or another run's; the
// directory is removed when the test program ends.
inline void useScratchSettings() {
  static QTemporaryDir directory(QDir::tempPath() + "/kelta-gui-XXXXXX");
  if (directory.isValid()) qputenv("XDG_CONFIG_HOME", QFile::encodeName(directory.path()));
}

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs File|New Text on the frame; the new window is the active one.
inline WindowId newTextWindow(MainFrame& frame) {
  frame.action(CommandId::NewText)->trigger();
  return frame.activeWindow();
}

// A plot window of one curve through the points, shown by the session.
inline PlotWindow& showPlot(MainFrame& frame, const std::string& title, const std::vector<float>& x,
                            const std::vector<float>& y, float yMax) {
  PlotWindow& plot = frame.session().createPlotWindow(title);
  PlotModel& model = plot.model();
  model.allocatePoints(static_cast<int>(x.size()), 1);
  for (size_t i = 0; i < x.size(); ++i) {
    model.x[i] = x[i];
    model.curves[0].y[i] = y[i];
  }
  model.pointCount = static_cast<int>(x.size());
  model.xMin = x.empty() ? 0 : x.front();
  model.xMax = x.empty() ? 0 : x.back();
  model.yMin = {0, 0};
  model.yMax = {yMax, yMax};
  frame.session().showPlotWindow(plot);
  return plot;
}

// count lines, each from its number (from 0) and ended by a line break.
inline std::string manyLines(int count, const std::function<std::string(int)>& line) {
  std::string text;
  for (int i = 0; i < count; ++i) text += line(i) + '\n';
  return text;
}

// Shortly after, accepts the message box then shown and keeps its caption and text; what is
// to show it runs meanwhile.
struct MessageBoxAnswer {
  QString caption;
  QString text;
};
// Shortly after, keeps the caption and text of the message box then shown and answers it with
// act (accept, a button, Escape, its close button).
inline void answerNextMessageBox(MessageBoxAnswer& answer, std::function<void(QMessageBox&)> act) {
  QTimer::singleShot(50, [&answer, act = std::move(act)] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
        answer.caption = box->windowTitle();
        answer.text = box->text();
        act(*box);
      }
  });
}
inline void acceptNextMessageBox(MessageBoxAnswer& answer) {
  answerNextMessageBox(answer, [](QMessageBox& box) { box.accept(); });
}

}  // namespace kelta::testing
