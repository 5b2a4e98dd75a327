#pragma once
// The external plot: up to four columns of a plain text file drawn against another column, on a
// left and a right axis, with markers and lines. Its settings come from ExterPlotDlg; it needs
// no lattice.
#include <array>
#include <ctime>
#include <functional>
#include <istream>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/dialog_table.h"
#include "app/plots/plot_window.h"
#include "app/session/model_window.h"
#include "common/ui.h"

namespace kelta {

inline constexpr int kExternalCurves = 4;
inline constexpr int kExternalColumns = 20;  // numbers read from a line
inline constexpr int kExternalCommentLength = 59;

struct ExternalCurve {
  int column = 0;   // 0: no curve, else the file column (from 1)
  char axis = 'L';  // 'L' or 'l': the left axis; anything else the right one
  std::string legend;
  bool drawLine = true;
  bool drawMarks = true;
  bool visible = true;   // toggled by clicking the legend
  std::vector<float> y;  // only when column is not 0

  int axisIndex() const { return axis == 'L' || axis == 'l' ? 0 : 1; }
};

// Curve 1 from column 2, the others without a column; legends "Y1" to "Y4", all on the left.
inline std::array<ExternalCurve, kExternalCurves> defaultExternalCurves() {
  std::array<ExternalCurve, kExternalCurves> curves;
  for (size_t i = 0; i < curves.size(); ++i) curves[i].legend = "Y" + std::to_string(i + 1);
  curves[0].column = 2;
  return curves;
}

// The window state: the settings of ExterPlotDlg and the points read.
struct ExternalPlotState {
  std::string dataFileName;
  std::string comment;
  int xColumn = 1;
  std::array<ExternalCurve, kExternalCurves> curves = defaultExternalCurves();
  float xMin = 0, xMax = 1;
  std::array<float, 2> yMin{-1, -1}, yMax{1, 1};
  int gridsX = 10, gridsLeft = 10, gridsRight = 10;
  int pointCount = 0;
  std::vector<float> x;
  bool loaded = false;  // a file has been read

  PlotLimits limits() const { return {xMin, xMax, yMin, yMax}; }
};

// The rows of "External Plot Dialog"; they are read back by position, since the axes repeat
// their labels.
const DialogTable<ExternalPlotState>& exterPlotDlgTable();
inline constexpr const char* kGetFileNameLabel = "Get File Name";
// Runs ExterPlotDlg on the settings; "Get File Name" asks for a file and comes back to the
// dialog with it. False when it was cancelled.
bool runExterPlotDlg(Ui& ui, ExternalPlotState& settings);

// The points of a data file: lines beginning with '#' or ';' are skipped, every other line, an
// empty one too, is a point. Up to 20 numbers are read from a line, missing ones are 0; a
// column outside 1 to 20 reads 0.
struct ExternalData {
  std::vector<float> x;
  std::array<std::vector<float>, kExternalCurves> y;  // empty for a curve without a column
};
ExternalData readExternalData(std::istream& in, const ExternalPlotState& settings);

// Stores the settings into the state, then reads the file named there. When it cannot be opened
// "Cannot plot file %s" is shown and false returned, the points left as they were.
bool loadExternalData(ExternalPlotState& state, const ExternalPlotState& settings, Ui& ui);

class ExternalPlot : public ModelWindow {
 public:
  ExternalPlot(Ui& ui, std::string title, ExternalPlotState state = {});

  ExternalPlotState& state() { return state_; }
  const ExternalPlotState& state() const { return state_; }
  // The time printed on the page.
  void setClock(std::function<std::time_t()> clock) { clock_ = std::move(clock); }

  void draw(Surface& surface, const Rect& client, bool erase, bool printing) override;
  void mousePress(const Rect& client, Point p, MouseButton button) override;
  void mouseMove(const Rect& client, Point p) override;
  void mouseRelease(const Rect& client, Point p, MouseButton button) override;
  void mouseDoubleClick(const Rect& client, Point p, MouseButton button) override;

  PlotGeometry geometry(const Rect& client) const;
  // The gestures.
  void refresh() { requestRedraw(true); }
  void redrawWithDialog();
  void editComment();
  // axis -1 for the horizontal limits.
  void editLimit(int axis, bool isMax);
  void toggleCurve(int curve);
  void resetHorizontalRange();

 private:
  void drawCurve(Surface& surface, const PlotGeometry& g, int i);
  void showReadout(const Rect& client, Point p, bool withDifferences);

  Ui& ui_;
  ExternalPlotState state_;
  std::function<std::time_t()> clock_;
  PlotDragState drag_;
};

}  // namespace kelta
