#pragma once
// The plot window without its widget: the model, the pixel mapping, the picture drawn onto a
// Surface and every mouse gesture. The toolkit widget only forwards events and paints.
#include <array>
#include <ctime>
#include <optional>
#include <string>

#include "app/plots/plot_host.h"
#include "app/plots/plot_model.h"
#include "app/plots/plot_scale_map.h"
#include "app/plots/surface.h"

namespace kelta {

// A text shown straight on the visible window over the picture (readouts); the next redraw
// removes it.
struct PlotText {
  Point at;
  std::string text;
  TextStyle style;
};

// The on-screen side of a plot window, implemented by the widget.
class PlotCanvas {
 public:
  virtual ~PlotCanvas() = default;
  // Draws the whole picture on the visible window: draw(surface, client, erase, false).
  virtual void redraw(bool erase) = 0;
  virtual void showText(const PlotText& text) = 0;
};

enum class MouseButton { Left, Right, Middle };

// The places of the client area that react to the mouse, in the order they are tested.
enum class PlotRegion {
  None,
  PlotArea,
  RefreshButton,
  DetachButton,
  Comment,
  TopRow,
  XMinText,
  XMaxText,
  CurveName,  // index: the curve
  LeftYMaxText,
  LeftYMinText,
  LeftAxisLabel,
  RightYMaxText,
  RightYMinText,
  RightAxisLabel,
  ElementStrip,
};

struct PlotHit {
  PlotRegion region = PlotRegion::None;
  int index = 0;
  friend bool operator==(const PlotHit&, const PlotHit&) = default;
};

// The plot area of a client rectangle and its mappings. Columns run t..u, rows o..m.
struct PlotGeometry {
  int t = 0, u = 0, o = 0, m = 0;
  ScaleMap column;                   // value <-> pixel column
  std::array<ScaleMap, 2> row;       // value -> pixel row of each axis
  std::array<ScaleMap, 2> rowValue;  // pixel row -> value (readouts and zoom)

  bool inPlotArea(Point p) const { return p.x >= t && p.x <= u && p.y >= o && p.y <= m; }
};

inline constexpr int kPlotMargin = 12;
inline constexpr int kPlotCharWidth = 6;

// The horizontal range and the ranges of the left (0) and right (1) axis.
struct PlotLimits {
  float xMin = 0, xMax = 0;
  std::array<float, 2> yMin{}, yMax{};
};

// The plot area t..u of a client rectangle with its top row o given, bottom row m = B - 24.
PlotGeometry plotGeometry(const Rect& client, int top, const PlotLimits& limits);

// The "%g" text of a limit as the windows show and edit it.
std::string limitText(float value);
// A limit typed by the user; none when the text is not a finite number.
std::optional<double> readLimit(const std::string& text);
// The 24-character date of a printed page, "Wed Jun 30 21:49:08 1993", in English whatever the
// user's locale.
std::string pageDate(std::time_t time);

// The bold label font of limits, buttons, names and axis titles, and that of the readouts.
Font plotLabelFont();
Font plotReadoutFont();

class PlotWindow : public Drawing {
 public:
  PlotWindow(PlotHost& host, std::string title);
  PlotWindow(const PlotWindow&) = delete;
  PlotWindow& operator=(const PlotWindow&) = delete;

  const std::string& title() const override { return title_; }
  // The host shows the new title too: Session::setPlotTitle.
  void setTitle(std::string title) { title_ = std::move(title); }
  PlotModel& model() { return model_; }
  const PlotModel& model() const { return model_; }
  void setCanvas(PlotCanvas* canvas) { canvas_ = canvas; }

  void draw(Surface& surface, const Rect& client, bool erase, bool printing) override;
  // Uses the current limits as they are; draw corrects them first.
  PlotGeometry geometry(const Rect& client, bool printing = false) const;

  PlotHit hitTest(const Rect& client, Point p) const;
  void mousePress(const Rect& client, Point p, MouseButton button);
  void mouseMove(const Rect& client, Point p);
  void mouseRelease(const Rect& client, Point p, MouseButton button);
  // The second press of a double click; only the left button has double-click actions.
  void mouseDoubleClick(const Rect& client, Point p, MouseButton button);

  // The gestures, also callable on their own.
  void refresh() { requestRedraw(true); }
  void toggleAttached();
  void editComment();
  void editLimit(PlotRegion limit);  // XMinText, XMaxText or one of the four vertical limit texts
  void setActiveAxis(int axis);
  void toggleCurve(int curve);
  void resetHorizontalRange();
  // Fit limits to curves (PlotModel::fitLimits), drawn at once.
  void fitLimits();
  // Whether the right button at p may open the window's menu: only where it has no gesture.
  bool rightButtonIsFree(const Rect& client, Point p) const;
  void runControlDialog();
  void loadPointSet();
  // The text naming the element under the pointer column; none outside every element.
  std::optional<PlotText> elementText(const Rect& client, Point p) const;

  // The window goes: it is removed from every plot slot that holds it.
  void closing();
  // The slot holding this window, or none.
  std::optional<PlotSlot> slot() const;

  // Asks the canvas for a redraw; without a canvas there is nothing visible to update.
  void requestRedraw(bool erase);

 private:
  void drawCurves(Surface& surface, const PlotGeometry& g);
  void drawElementBoxes(Surface& surface, const PlotGeometry& g, const Rect& client);
  void drawDataSets(Surface& surface, const PlotGeometry& g, int left, const TextStyle& label);
  void drawApertures(Surface& surface, const PlotGeometry& g);
  void showReadout(const Rect& client, Point p, bool withDifferences);
  void showText(PlotText text);
  int commentWidth() const;

  PlotHost& host_;
  std::string title_;
  PlotModel model_;
  PlotCanvas* canvas_ = nullptr;
  int commentWidth_ = -1;  // measured by the last screen draw
};

// The nine ticks on each side of a plot frame whose columns run left..right and rows top..bottom;
// they grow with the width.
void drawFrameTicks(Surface& surface, int left, int right, int top, int bottom);

// Draws one marker of a point set centred on the point.
void drawMarker(Surface& surface, int cross, Point p);

}  // namespace kelta
