/*
 * Draws a plot of curves, reference curves, point sets, element boxes and apertures, and turns
 * mouse gestures on it into changes of the model. plotGeometry derives the pixel layout and the
 * scale maps from the client rectangle and the limits; drawing and mouse handling both go through
 * it, so a click is judged by the layout on the screen. hitTest finds the region under the
 * pointer, mousePress and mouseDoubleClick choose an action by it, and the action typically edits
 * model_ and asks the canvas for a redraw. The host supplies the dialogs, the lattice and the
 * slots that register plot windows.
 */
#include "app/plots/plot_window.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <span>
#include <utility>
#include <vector>

#include "app/commands/dialog_table.h"
#include "app/plots/plot_point_set.h"
#include "common/format.h"
#include "common/text_functions.h"
#include "common/ui.h"
#include "common/units.h"
#include "lattice/element.h"

namespace kelta {

namespace {

// The blanks at both ends belong to the button: they are painted in the label background and
// counted in the clickable width, so changing a text moves the edges that hitTest uses.
constexpr const char* kRefreshText = " REFRESH ";
constexpr const char* kDetachText = " DETACH ";
constexpr const char* kAttachText = " ATTACH ";
constexpr int kTurned = 900;             // text reading upwards
constexpr int kZoomThreshold = 14;       // pixels a drag must cover to zoom
constexpr int kReadoutOffset = 342;      // from the right edge
constexpr int kElementTextOffset = 312;  // from the right edge
// Readouts are drawn over each other without erasing, so the text must carry its own blanks on a
// white background.
constexpr int kReadoutPadding = 20;      // blanks that cover a longer earlier readout
constexpr int kLatticeTitleLength = 79;
constexpr int kLimitTextLength = 90;

// Estimates the width from a fixed character width, so hitTest can work without a surface. Drawing
// places the texts with the same estimate, which keeps the clickable areas on top of what was
// drawn.
int textWidth(std::string_view text) { return kPlotCharWidth * static_cast<int>(text.size()); }

// Both ends are excluded: between(10, 10, 20) is false and between(10, 11, 20) is true.
bool between(int low, int v, int high) { return low < v && v < high; }

TextStyle readoutStyle() { return {plotReadoutFont(), kBlack, 0, kWhite}; }

// Joins the samples (abscissa, value) that are both finite, one polyline per unbroken run, so an
// unknown value leaves a gap instead of a spike; a lone point has no line to draw.
template <typename Sample>
void drawRuns(Surface& surface, const ScaleMap& column, const ScaleMap& row, size_t count, Sample sample,
              std::vector<Point>& points) {
  // The caller's buffer is emptied but keeps its capacity, so several curves can share one
  // allocation.
  points.clear();
  const auto flush = [&] {
    if (points.size() > 1) surface.polyline(points);
    points.clear();
  };
  for (size_t p = 0; p < count; ++p) {
    const auto [s, v] = sample(p);
    // With the values 1, 2, NaN, 4 the first two points form a line, the NaN ends the run, and the
    // 4 is left alone and draws nothing.
    if (!std::isfinite(s) || !std::isfinite(v)) {
      flush();
      continue;
    }
    // A finite value outside the limits is held at the edge of the pixel range by toPixel, so the
    // line runs along the frame instead of leaving it.
    points.push_back({column.toPixel(s), row.toPixel(v)});
  }
  // The last run has no unknown value after it to end it, so it is drawn here.
  flush();
}

// Each reference curve dashed over its curve: same colour, same axis, shown with it.
void drawReferenceCurves(Surface& surface, const PlotGeometry& g, const PlotModel& model) {
  std::vector<Point> points;
  // With an error band, curves 2 and 3 hold the widths for curves 0 and 1 and are not curves to
  // draw themselves; drawCurves makes the same choice.
  const int drawnCurves = model.errorBand ? 2 : kPlotCurves;
  for (int i = 0; i < drawnCurves; ++i) {
    const PlotCurve& curve = model.curves[static_cast<size_t>(i)];
    const std::vector<float>& y = model.referenceY[static_cast<size_t>(i)];
    if (!curve.visible || y.empty()) continue;
    surface.setPen(kPlotColours[static_cast<size_t>(i)], 1, PenStyle::Dash);
    // The shorter array decides, so a reference curve shorter than its abscissas is drawn as far
    // as it goes.
    const size_t n = std::min(model.referenceX.size(), y.size());
    drawRuns(
        surface, g.column, g.row[curve.axis == 1 ? 1 : 0], n,
        [&](size_t p) {
          return std::pair<double, double>{model.referenceX[p], y[p]};
        },
        points);
  }
}

// Ties a clickable limit text to the model value it edits and to the wording of its input line.
// For axis -1 editLimit takes xMin or xMax, otherwise axis is the index into yMin or yMax.
struct LimitDialog {
  PlotRegion region;
  int axis;  // -1 for the horizontal limits
  bool isMax;
  const char* title;
  const char* prompt;
};

// Searched by region in editLimit; a region without an entry here cannot be edited.
constexpr std::array<LimitDialog, 6> kLimitDialogs = {{
    {PlotRegion::XMinText, -1, false, "Label for X axis", "MinX="},
    {PlotRegion::XMaxText, -1, true, "Label for X axis", "MaxX="},
    {PlotRegion::LeftYMaxText, 0, true, "Label for Y1 axis", "MaxY="},
    {PlotRegion::LeftYMinText, 0, false, "Label for Y1 axis", "MinY="},
    {PlotRegion::RightYMaxText, 1, true, "Label for Y2 axis", "MaxY="},
    {PlotRegion::RightYMinText, 1, false, "Label for Y2 axis", "MinY="},
}};

}  // namespace

// Six significant digits, so 12.34567 shows as 12.3457. Drawing, hitTest and editLimit all use
// this text; a different format in one of them would shift the clickable area away from the label.
std::string limitText(float value) { return format("%g", static_cast<double>(value)); }

// Formats local time with fixed English names, whatever the locale. The day takes three columns,
// so day 5 follows the month after two blanks and day 15 after one.
std::string pageDate(std::time_t time) {
  static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm{};
  localtime_r(&time, &tm);
  return format("%.3s %.3s%3d %.2d:%.2d:%.2d %d", kDays[static_cast<size_t>(tm.tm_wday)],
                kMonths[static_cast<size_t>(tm.tm_mon)], tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                1900 + tm.tm_year);
}

// Gives a value just when the text parses to one finite number; infinity and NaN give none, since
// no scale can be built on them.
std::optional<double> readLimit(const std::string& text) {
  std::array<double, 1> value{};
  if (parseReals(text, value) != 1 || !std::isfinite(value[0])) return std::nullopt;
  return value[0];
}

Font plotLabelFont() { return {"Arial", true, 10, 6}; }
Font plotReadoutFont() { return {"Arial", true, 11, 6}; }

PlotWindow::PlotWindow(PlotHost& host, std::string title) : host_(host), title_(std::move(title)) {}

// Lays out the plot area: t and u are its left and right columns, o and m its top and bottom rows.
// One margin is kept at each side, and two at the bottom, where the limit texts and the element
// strip go. The caller passes the top because it differs between screen and paper.
PlotGeometry plotGeometry(const Rect& client, int top, const PlotLimits& limits) {
  PlotGeometry g;
  g.t = client.left + kPlotMargin;
  g.u = client.right - kPlotMargin;
  g.o = top;
  g.m = client.bottom - 2 * kPlotMargin;
  g.column = {limits.xMin, limits.xMax, static_cast<double>(g.t), static_cast<double>(g.u)};
  for (size_t a = 0; a < 2; ++a) {
    // Pixels grow downwards, so the lower limit is mapped to the bottom row. The drawing map ends
    // at m - 1, the row where draw puts the lower frame line, while rowValue, used to read values
    // back from the mouse, ends at m.
    g.row[a] = {limits.yMin[a], limits.yMax[a], static_cast<double>(g.m - 1), static_cast<double>(g.o)};
    g.rowValue[a] = {limits.yMin[a], limits.yMax[a], static_cast<double>(g.m), static_cast<double>(g.o)};
  }
  return g;
}

// Paper needs a second margin at the top because draw prints the heading and the comment on two
// rows there. Mouse code passes false, as it works on the screen layout.
PlotGeometry PlotWindow::geometry(const Rect& client, bool printing) const {
  const int top = client.top + (printing ? 2 * kPlotMargin : kPlotMargin);
  return plotGeometry(client, top, {model_.xMin, model_.xMax, model_.yMin, model_.yMax});
}

// ---- drawing ----

void PlotWindow::draw(Surface& surface, const Rect& client, bool erase, bool printing) {
  // Must come before the geometry is taken: the scale maps copy the limits, so a later correction
  // would not reach them.
  model_.correctRanges();
  const PlotGeometry g = geometry(client, printing);
  const int L = client.left, T = client.top;

  if (erase) surface.fillRect(client, kWhite);

  surface.setPen(kBlack, 1);
  // Five points for four corners: the first is repeated to close the frame.
  const std::array<Point, 5> frame = {
      {{g.t, g.m - 1}, {g.u, g.m - 1}, {g.u, g.o}, {g.t, g.o}, {g.t, g.m - 1}}};
  surface.polyline(frame);

  // Printed text keeps the page's white behind it; on the screen it stands on light green.
  const Colour textBackground = printing ? kWhite : kLightGreen;
  const TextStyle label{plotLabelFont(), kBlack, 0, textBackground};
  TextStyle turned = label;
  turned.rotation = kTurned;

  const std::string xMaxText = limitText(model_.xMax);
  // The upper limit is moved left by its own width so that it ends at the right edge of the frame;
  // the lower limit starts at the left edge.
  surface.text({g.u - textWidth(xMaxText), g.m + 1}, xMaxText, label);
  surface.text({g.t, g.m + 1}, limitText(model_.xMin), label);

  if (!printing) {
    surface.text({L + 20, T + 1}, kRefreshText, label);
    surface.text({L + 92, T + 1}, model_.attached ? kDetachText : kAttachText, label);
    surface.text({L + 164, T + 1}, model_.comment, label);
    // Keeps the measured width for hitTest, which has no surface to measure with. Printing leaves
    // it alone, since a printer's extent would not fit the screen.
    commentWidth_ = surface.textExtent(model_.comment, label.font).width;
  } else {
    std::string heading = pageDate(host_.now());
    if (const auto latticeTitle = host_.latticeWindowTitle())
      heading += format("    Kelta - %s", latticeTitle->substr(0, kLatticeTitleLength).c_str());
    surface.text({L + 20, T + 1}, heading, label);
    surface.text({L + 20, T + 13}, model_.comment, label);
  }

  const std::string yMax0 = limitText(model_.yMax[0]);
  // Turned text starts at its lowest point and runs upwards. Starting one text width below the top
  // row makes the upper limit end at the top of the frame.
  surface.text({L, g.o + textWidth(yMax0)}, yMax0, turned);
  surface.text({L, g.m}, limitText(model_.yMin[0]), turned);
  // Equal limits on the right axis span no range, so no limit texts are shown for it.
  if (model_.hasRightAxis() && model_.yMin[1] != model_.yMax[1]) {
    const std::string yMax1 = limitText(model_.yMax[1]);
    surface.text({g.u + 1, g.o + textWidth(yMax1)}, yMax1, turned);
    surface.text({g.u + 1, g.m}, limitText(model_.yMin[1]), turned);
  }

  // The active axis shows by the background of its label.
  for (int a = 0; a < 2; ++a) {
    const std::string& text = model_.axisLabel[static_cast<size_t>(a)];
    if (text.empty()) continue;
    TextStyle style = turned;
    const bool active = (a == 0) == model_.leftAxisActive;
    style.background = printing ? kWhite : (active ? kLightGreen : kLightGray);
    const int x = a == 0 ? L : g.u + 1;
    // Centres the turned label on the frame. With rows 12 to 212 and a text 60 wide it starts at
    // (60 + 12 + 212) / 2 = 142 and ends at 82, evenly around the middle row 112.
    surface.text({x, (textWidth(text) + g.o + g.m) / 2}, text, style);
  }

  surface.setPen(kBlack, 1);
  drawFrameTicks(surface, g.t, g.u, g.o, g.m);

  // Without abscissas the plot stops at the empty frame: names, element boxes, point sets and
  // apertures are left out as well.
  if (model_.x.empty()) return;

  drawCurves(surface, g);
  drawReferenceCurves(surface, g, model_);
  const TextStyle nameStyle{plotLabelFont(), kBlack, 0, printing ? kWhite : kLightGray};
  // Names of hidden curves are drawn too, since clicking the name is how a curve is switched on
  // again. The 70 pixel spacing is repeated in hitTest and must change there together with this.
  const int shownCurves = model_.errorBand ? 2 : kPlotCurves;
  for (int i = 0; i < shownCurves; ++i) {
    const PlotCurve& curve = model_.curves[static_cast<size_t>(i)];
    if (curve.name.empty()) continue;
    TextStyle style = nameStyle;
    style.colour = kPlotColours[static_cast<size_t>(i)];
    surface.text({L + 50 + 70 * i, g.m + 1}, curve.name, style);
  }
  if (host_.controlParameters().drawElementBoxes) drawElementBoxes(surface, g, client);
  drawDataSets(surface, g, L, label);
  if (host_.controlParameters().plotApertures) drawApertures(surface, g);
}

void PlotWindow::drawCurves(Surface& surface, const PlotGeometry& g) {
  // A negative pointCount is raised to 0 before the conversion to size_t, which would otherwise
  // turn it into a huge count. The size of x limits it from above.
  const size_t xCount = std::min(static_cast<size_t>(std::max(model_.pointCount, 0)), model_.x.size());
  std::vector<Point> points;
  points.reserve(xCount);
  // Draws y itself when band is null, otherwise y plus sign times band. For y = 5 and a band of
  // 0.5 the signs 1 and -1 give lines at 5.5 and 4.5. The shortest of the arrays involved sets the
  // number of points.
  auto trace = [&](const std::vector<float>& y, const std::vector<float>* band, float sign, int axis) {
    const size_t n = std::min({xCount, y.size(), band ? band->size() : xCount});
    drawRuns(
        surface, g.column, g.row[static_cast<size_t>(axis)], n,
        [&](size_t p) {
          const double v = band ? static_cast<double>(y[p]) + sign * static_cast<double>((*band)[p]) : y[p];
          return std::pair<double, double>{model_.x[p], v};
        },
        points);
  };

  const int drawnCurves = model_.errorBand ? 2 : kPlotCurves;
  for (int i = 0; i < drawnCurves; ++i) {
    const PlotCurve& curve = model_.curves[static_cast<size_t>(i)];
    if (!curve.hasData() || !curve.visible) continue;
    // Any axis number other than 1 counts as the left axis, so the index into the two row maps
    // stays valid.
    const int axis = curve.axis == 1 ? 1 : 0;
    surface.setPen(kPlotColours[static_cast<size_t>(i)], 1);
    trace(curve.y, nullptr, 0, axis);
    if (model_.markPoints) {
      // A value with no neighbour to join shows this way too.
      const size_t n = std::min(xCount, curve.y.size());
      for (size_t p = 0; p < n; ++p)
        if (std::isfinite(model_.x[p]) && std::isfinite(curve.y[p]))
          drawMarker(surface, 1,
                     {g.column.toPixel(model_.x[p]), g.row[static_cast<size_t>(axis)].toPixel(curve.y[p])});
    }
    if (model_.errorBand) {
      // The widths for curve i sit in curve i + 2, which stays in range because i is 0 or 1 here.
      // The band uses the pen and the axis of its curve and is hidden along with it.
      const PlotCurve& width = model_.curves[static_cast<size_t>(i + 2)];
      if (!width.hasData()) continue;
      trace(curve.y, &width.y, 1, axis);
      trace(curve.y, &width.y, -1, axis);
    }
  }
}

void PlotWindow::drawElementBoxes(Surface& surface, const PlotGeometry& g, const Rect& client) {
  // elementCount is capped by the ends actually stored, so a count ahead of the data cannot index
  // past them.
  const int count = std::min(model_.elementCount, static_cast<int>(model_.elementEnds.size()));
  // The first element starts at abscissa 0, so a zoomed or mirrored plot places it right too.
  double entry = g.column.rawPixel(0.0);
  for (int j = 0; j < count; ++j) {
    // The unlimited pixel is needed: toPixel would pull elements outside the range to the frame
    // edge, where they would show up as boxes.
    const double exit = g.column.rawPixel(model_.elementEnds[static_cast<size_t>(j)]);
    const double from = entry;
    // Moved on before any skip, so an undrawn element still advances the position. With ends at 2,
    // 5 and 6 the third box spans 5 to 6 even when the second has none.
    entry = exit;
    const char letter = j < static_cast<int>(model_.elementNames.size())
                            ? model_.elementNames[static_cast<size_t>(j)].c_str()[0]
                            : '\0';
    const ElementBoxStyle style = elementBoxStyle(letter);
    if (!style.drawn) continue;
    // On a mirrored plot the exit lies left of the entry, so the two are put in order before
    // clipping.
    double left = std::min(from, exit);
    double right = std::max(from, exit);
    if (std::isnan(left) || std::isnan(right) || right < g.t || left > g.u) continue;
    left = std::max(left, static_cast<double>(g.t));
    right = std::min(right, static_cast<double>(g.u));
    const int l = static_cast<int>(left);
    int r = static_cast<int>(right);
    // An element narrower than a pixel, say from 100.2 to 100.7, truncates to l = r = 100 and is
    // widened to 101 so that it stays visible.
    if (r == l) r = l + 1;
    const int bottom = client.bottom - 1;
    surface.fillRect({l, bottom - style.height, r, bottom}, kPlotColours[static_cast<size_t>(style.colour)]);
  }
}

// Marks the tenths of each side, on all four sides and pointing inwards. The tick length grows
// with the width of the frame: 650 pixels give 650 / 200 + 1 = 4.
void drawFrameTicks(Surface& surface, int left, int right, int top, int bottom) {
  const int k = (right - left) / 200 + 1;
  for (int i = 1; i <= 9; ++i) {
    // Multiplying before dividing keeps the rounding from adding up: for a height of 205 the third
    // tick is at 615 / 10 = 61, not at 3 * 20 = 60.
    const int y = top + i * (bottom - top) / 10;
    surface.line({right - 1, y}, {right - k - 1, y});
    surface.line({left, y}, {left + k, y});
    const int x = left + i * (right - left) / 10;
    surface.line({x, bottom - 1}, {x, bottom - k - 1});
    surface.line({x, top}, {x, top + k});
  }
}

// Draws a small shape centred on p with the current pen, so the caller must set the colour first.
// 0 is a diagonal cross, 1 a diamond, 2 a square, and any other number a star.
void drawMarker(Surface& surface, int cross, Point p) {
  const int x = p.x, y = p.y;
  switch (cross) {
    case 0:
      surface.line({x + 3, y + 3}, {x - 3, y - 3});
      surface.line({x + 3, y - 3}, {x - 3, y + 3});
      break;
    case 1: {
      const std::array<Point, 5> diamond = {{{x, y + 3}, {x + 3, y}, {x, y - 3}, {x - 3, y}, {x, y + 3}}};
      surface.polyline(diamond);
      break;
    }
    case 2: {
      const std::array<Point, 5> square = {
          {{x - 2, y - 2}, {x + 2, y - 2}, {x + 2, y + 2}, {x - 2, y + 2}, {x - 2, y - 2}}};
      surface.polyline(square);
      break;
    }
    default: {
      const std::array<Point, 9> star = {{{x, y + 3},
                                          {x + 1, y + 1},
                                          {x + 3, y},
                                          {x + 1, y - 1},
                                          {x, y - 3},
                                          {x - 1, y - 1},
                                          {x - 3, y},
                                          {x - 1, y + 1},
                                          {x, y + 3}}};
      surface.polyline(star);
      break;
    }
  }
}

// Draws the point sets in order against the left axis, even when the right one is active. Later
// sets lie over earlier ones.
void PlotWindow::drawDataSets(Surface& surface, const PlotGeometry& g, int left, const TextStyle& label) {
  const ScaleMap& row = g.row[0];
  for (size_t j = 0; j < model_.dataSets.size(); ++j) {
    const DataSet& set = model_.dataSets[j];
    // The mask keeps the index within 0 to 3 whatever number the set carries; the marker is masked
    // the same way below.
    const Colour colour = kPlotColours[static_cast<size_t>(set.colour & 3)];
    const int legendRow = g.o + 10 * static_cast<int>(j);
    if (model_.showLegend) {
      TextStyle style = label;
      style.colour = colour;
      surface.text({left + 40, legendRow + 1},
                   format("%s * %f", set.source.c_str(), static_cast<double>(set.scale)), style);
    }
    surface.setPen(colour, 1);
    // The smallest of the stated count and the two array sizes is used, and a negative count draws
    // nothing.
    const size_t n = std::min({static_cast<size_t>(std::max(set.count, 0)), set.x.size(), set.y.size()});
    // Bars need both bounds for every point drawn; if either array is too short, the set is shown
    // without bars.
    const bool bars = set.hasErrorBars && set.yLow.size() >= n && set.yHigh.size() >= n;
    for (size_t p = 0; p < n; ++p) {
      const Point at{g.column.toPixel(set.x[p]), row.toPixel(set.y[p])};
      drawMarker(surface, set.cross & 3, at);
      if (bars) {
        // Both ends are limited to the frame, so a bar reaching beyond the limits stops at its
        // edge.
        const int low = row.toPixel(set.yLow[p]);
        const int high = row.toPixel(set.yHigh[p]);
        surface.line({at.x, low}, {at.x, high});
        surface.line({at.x - 3, low}, {at.x + 3, low});
        surface.line({at.x - 3, high}, {at.x + 3, high});
      }
    }
    if (model_.showLegend) drawMarker(surface, set.cross & 3, {left + 34, legendRow + 7});
  }
}

// Draws each aperture as a vertical line from the top of the frame down to its value. Index 0 is
// measured on the left axis and index 1 on the right, in the colours of the first two curves.
void PlotWindow::drawApertures(Surface& surface, const PlotGeometry& g) {
  const PlotApertures& ap = model_.apertures;
  if (ap.count() <= 0) return;
  for (int a = 0; a < 2; ++a) {
    const auto& values = ap.value[static_cast<size_t>(a)];
    surface.setPen(kPlotColours[static_cast<size_t>(a)], 1);
    const size_t n = std::min(ap.x.size(), values.size());
    for (size_t i = 0; i < n; ++i) {
      const double column = g.column.rawPixel(ap.x[i]);
      // Written as a negated range test so that a NaN column, for which both comparisons are
      // false, is skipped too.
      if (!(column >= g.t && column <= g.u)) continue;
      // The second kind is moved 2 pixels to the right; at equal abscissas it would otherwise
      // cover the first.
      const int x = static_cast<int>(column) + 2 * a;
      surface.line({x, g.o}, {x, g.row[static_cast<size_t>(a)].toPixel(values[i])});
    }
  }
}

// ---- mouse ----

int PlotWindow::commentWidth() const {
  // A negative width means that none has been measured, and the estimate from the character count
  // stands in for it.
  return commentWidth_ >= 0 ? commentWidth_ : textWidth(model_.comment);
}

// Maps a point to the region it hits by testing areas in a fixed order. The plot area comes first,
// then the top row, which takes every remaining point at its height; points in the lower row that
// miss its texts go on to the axis texts and the element strip. The offsets mirror those in draw,
// so both must change together.
PlotHit PlotWindow::hitTest(const Rect& client, Point p) const {
  const PlotGeometry g = geometry(client, false);
  const int L = client.left, T = client.top, R = client.right, B = client.bottom;
  const int x = p.x, y = p.y;

  if (g.inPlotArea(p)) return {PlotRegion::PlotArea};

  if (y < T + kPlotMargin) {
    if (between(L + 20, x, L + 20 + textWidth(kRefreshText))) return {PlotRegion::RefreshButton};
    const int buttonLength =
        static_cast<int>(std::string_view(model_.attached ? kDetachText : kAttachText).size());
    if (between(L + 92, x, L + 20 + kPlotCharWidth * (buttonLength + 12))) return {PlotRegion::DetachButton};
    if (between(L + 164, x, L + 164 + commentWidth())) return {PlotRegion::Comment};
    return {PlotRegion::TopRow};
  }

  if (between(B - 24, y, B - 12)) {
    if (between(L + 12, x, L + 12 + textWidth(limitText(model_.xMin)))) return {PlotRegion::XMinText};
    if (between(R - 12 - textWidth(limitText(model_.xMax)), x, R - 12)) return {PlotRegion::XMaxText};
    const int shownCurves = model_.errorBand ? 2 : kPlotCurves;
    for (int i = 0; i < shownCurves; ++i) {
      const std::string& name = model_.curves[static_cast<size_t>(i)].name;
      if (!name.empty() && between(L + 50 + 70 * i, x, L + 50 + 70 * i + textWidth(name)))
        return {PlotRegion::CurveName, i};
    }
  }

  // The turned texts of an axis: its upper limit, its lower limit and its label.
  auto axisHit = [&](int axis) -> std::optional<PlotHit> {
    // Repeats the placement of the turned texts in draw. With top 12, bottom 212 and a label 60
    // long the label is hit between rows 82 and 142, where draw puts it.
    const size_t a = static_cast<size_t>(axis);
    const int top = T + 12, bottom = B - 24;
    if (between(top, y, top + textWidth(limitText(model_.yMax[a]))))
      return PlotHit{axis == 0 ? PlotRegion::LeftYMaxText : PlotRegion::RightYMaxText};
    if (between(bottom - textWidth(limitText(model_.yMin[a])), y, bottom))
      return PlotHit{axis == 0 ? PlotRegion::LeftYMinText : PlotRegion::RightYMinText};
    const int len = textWidth(model_.axisLabel[a]);
    if (between((top + bottom - len) / 2, y, (top + bottom + len) / 2))
      return PlotHit{axis == 0 ? PlotRegion::LeftAxisLabel : PlotRegion::RightAxisLabel};
    return std::nullopt;
  };
  if (x < L + 12)
    if (auto hit = axisHit(0)) return *hit;
  if (x > R - 12 && model_.hasRightAxis())
    if (auto hit = axisHit(1)) return *hit;

  if (y > B - 10 && x >= L + 12 && x <= R - 12) return {PlotRegion::ElementStrip};
  return {};
}

// The right button measures inside the plot and loads a point set from the top row. The left
// button starts a zoom drag or runs the action of the region it hits; the zoom itself waits for
// mouseRelease.
void PlotWindow::mousePress(const Rect& client, Point p, MouseButton button) {
  const PlotHit hit = hitTest(client, p);
  if (button == MouseButton::Right) {
    switch (hit.region) {
      case PlotRegion::PlotArea:
        model_.drag.measuring = true;
        model_.drag.start = p;
        // No differences yet: the pointer still stands on the start point, so both would be zero.
        showReadout(client, p, false);
        break;
      case PlotRegion::RefreshButton:
      case PlotRegion::DetachButton:
      case PlotRegion::Comment:
      case PlotRegion::TopRow:
        if (static_cast<int>(model_.dataSets.size()) < kMaxDataSets) loadPointSet();
        break;
      default: break;
    }
    return;
  }
  if (button != MouseButton::Left) return;
  switch (hit.region) {
    case PlotRegion::PlotArea:
      model_.drag.dragging = true;
      model_.drag.start = p;
      break;
    case PlotRegion::RefreshButton: refresh(); break;
    case PlotRegion::DetachButton: toggleAttached(); break;
    case PlotRegion::Comment: editComment(); break;
    case PlotRegion::XMinText:
    case PlotRegion::XMaxText:
    case PlotRegion::LeftYMaxText:
    case PlotRegion::LeftYMinText:
    case PlotRegion::RightYMaxText:
    case PlotRegion::RightYMinText: editLimit(hit.region); break;
    case PlotRegion::LeftAxisLabel: setActiveAxis(0); break;
    case PlotRegion::RightAxisLabel: setActiveAxis(1); break;
    case PlotRegion::CurveName: toggleCurve(hit.index); break;
    case PlotRegion::ElementStrip:
      if (auto text = elementText(client, p)) showText(std::move(*text));
      break;
    case PlotRegion::TopRow:
    case PlotRegion::None: break;
  }
}

void PlotWindow::fitLimits() {
  model_.fitLimits();
  requestRedraw(true);
}

// Tells whether a right click at p has no use of its own here. The regions listed must match those
// handled for the right button in mousePress.
bool PlotWindow::rightButtonIsFree(const Rect& client, Point p) const {
  switch (hitTest(client, p).region) {
    case PlotRegion::PlotArea:
    case PlotRegion::RefreshButton:
    case PlotRegion::DetachButton:
    case PlotRegion::Comment:
    case PlotRegion::TopRow: return false;
    default: return true;
  }
}

void PlotWindow::mouseDoubleClick(const Rect& client, Point p, MouseButton button) {
  // A quick second click with another button counts as an ordinary press, so measuring and loading
  // also work in fast succession.
  if (button != MouseButton::Left) {
    mousePress(client, p, button);
    return;
  }
  switch (hitTest(client, p).region) {
    case PlotRegion::PlotArea: resetHorizontalRange(); break;
    case PlotRegion::RefreshButton:
    case PlotRegion::DetachButton:
    case PlotRegion::Comment:
    case PlotRegion::TopRow:
      // A full window must still get the dialog, because deleting the last set there is what makes
      // room for another; hence <= where loading needs <.
      if (static_cast<int>(model_.dataSets.size()) <= kMaxDataSets) runControlDialog();
      break;
    default: break;
  }
}

void PlotWindow::mouseMove(const Rect& client, Point p) {
  // The readout follows the pointer only between a right press in the plot area and the release of
  // that button.
  if (!model_.drag.measuring) return;
  if (geometry(client, false).inPlotArea(p)) showReadout(client, p, true);
}

void PlotWindow::mouseRelease(const Rect& client, Point p, MouseButton button) {
  if (button == MouseButton::Right) {
    model_.drag.measuring = false;
    return;
  }
  if (button != MouseButton::Left || !model_.drag.dragging) return;
  // Cleared before the tests below, so a drag that is too short or ends outside the plot is
  // dropped and cannot be finished by a later release.
  model_.drag.dragging = false;
  const PlotGeometry g = geometry(client, false);
  // A movement of 14 pixels is still taken as a click; 15 zooms.
  if (std::abs(p.x - model_.drag.start.x) > kZoomThreshold && g.inPlotArea(p)) {
    const double from = g.column.toValue(model_.drag.start.x);
    const double to = g.column.toValue(p.x);
    // The ends are not sorted: a drag from right to left stores the larger value in xMin, which a
    // reversed ScaleMap shows as a mirrored picture.
    model_.xMin = static_cast<float>(from);
    model_.xMax = static_cast<float>(to);
    requestRedraw(true);
  }
}

// Converts the pointer position to values, reading y on the active axis. Differences are taken
// from the start of the drag with the same maps, so they are in the units of the axes.
void PlotWindow::showReadout(const Rect& client, Point p, bool withDifferences) {
  const PlotGeometry g = geometry(client, false);
  const size_t axis = model_.leftAxisActive ? 0 : 1;
  const double x = g.column.toValue(p.x);
  const double y = g.rowValue[axis].toValue(p.y);
  std::string text;
  if (withDifferences) {
    const double dx = x - g.column.toValue(model_.drag.start.x);
    const double dy = y - g.rowValue[axis].toValue(model_.drag.start.y);
    text = format("x=%g,  y=%g;    dx=%g,  dy=%g", x, y, dx, dy);
  } else {
    text = format("x=%g,  y=%g", x, y);
  }
  text.append(kReadoutPadding, ' ');
  showText({{client.right - kReadoutOffset, client.top}, std::move(text), readoutStyle()});
}

// Without a canvas the text is dropped; requestRedraw does nothing in that case either, so the
// model can be changed before a canvas exists.
void PlotWindow::showText(PlotText text) {
  if (canvas_) canvas_->showText(text);
}

void PlotWindow::requestRedraw(bool erase) {
  if (canvas_) canvas_->redraw(erase);
}

// Finds the element under the pointer by its abscissa and names it with its successor, numbering
// from 1: index 2 with the name QF reads "Elem.-3(QF)". A position outside the elements gives
// none.
std::optional<PlotText> PlotWindow::elementText(const Rect& client, Point p) const {
  const PlotGeometry g = geometry(client, false);
  const double s = g.column.toValue(p.x);
  const int count = std::min(model_.elementCount, static_cast<int>(model_.elementEnds.size()));
  // The list of names may be shorter than the list of ends; such an element shows empty brackets.
  const auto name = [&](int j) -> std::string {
    return j < static_cast<int>(model_.elementNames.size()) ? model_.elementNames[static_cast<size_t>(j)]
                                                            : std::string();
  };
  for (int j = 0; j < count; ++j) {
    const double entry = j == 0 ? 0.0 : model_.elementEnds[static_cast<size_t>(j - 1)];
    const double exit = model_.elementEnds[static_cast<size_t>(j)];
    // Both ends are excluded, so a position exactly on a boundary belongs to no element and one of
    // zero length cannot be hit.
    if (!(entry < s && s < exit)) continue;
    std::string text = format("Elem.-%d(%s)", j + 1, name(j).c_str());
    if (j + 1 < count)
      text += format(";  Next elem.-%d(%s)                     ", j + 2, name(j + 1).c_str());
    else
      text.append(43, ' ');
    return PlotText{{client.right - kElementTextOffset, client.top}, std::move(text), readoutStyle()};
  }
  return std::nullopt;
}

// ---- gestures ----

std::optional<PlotSlot> PlotWindow::slot() const {
  for (int s = 0; s < kPlotSlotCount; ++s)
    if (host_.plotWindow(static_cast<PlotSlot>(s)) == this) return static_cast<PlotSlot>(s);
  return std::nullopt;
}

// Takes this window out of every slot that holds it, so the host keeps no pointer to it there.
// Slots holding other windows are left alone.
void PlotWindow::closing() {
  for (int s = 0; s < kPlotSlotCount; ++s)
    if (host_.plotWindow(static_cast<PlotSlot>(s)) == this)
      host_.setPlotWindow(static_cast<PlotSlot>(s), nullptr);
}

void PlotWindow::toggleAttached() {
  if (model_.attached) {
    if (const auto held = slot()) {
      // The slot is remembered before closing() clears it, since afterwards slot() would find
      // nothing and the window could not go back to its place.
      model_.homeSlot = held;
      closing();
    }
    model_.attached = false;
  } else {
    // The window registered meanwhile stays open; it just stops receiving output.
    if (model_.homeSlot) host_.setPlotWindow(*model_.homeSlot, this);
    model_.attached = true;
  }
  requestRedraw(true);
}

void PlotWindow::editComment() {
  if (auto text = host_.ui().inputLine("Input user comment", ">", model_.comment, kCommentLength))
    model_.comment = text->substr(0, kCommentLength);
  // A short comment is padded so that it stays easy to hit.
  if (model_.comment.size() < 10) model_.comment.append(6, ' ');
  requestRedraw(true);
}

// Lets the user type a new value for the limit that was clicked. A cancelled or rejected input
// leaves the field as it was, and the redraw follows in either case.
void PlotWindow::editLimit(PlotRegion limit) {
  const auto dialog = std::find_if(kLimitDialogs.begin(), kLimitDialogs.end(),
                                   [&](const LimitDialog& d) { return d.region == limit; });
  if (dialog == kLimitDialogs.end()) return;
  float* field = nullptr;
  if (dialog->axis < 0)
    field = dialog->isMax ? &model_.xMax : &model_.xMin;
  else
    field = dialog->isMax ? &model_.yMax[static_cast<size_t>(dialog->axis)]
                          : &model_.yMin[static_cast<size_t>(dialog->axis)];

  const auto text = host_.ui().inputLine(dialog->title, dialog->prompt, limitText(*field), kLimitTextLength);
  if (text) {
    // Just a window registered in the slot passes its limits on, so a detached one does not affect
    // later plots. Betas limits are converted with kCentimetresPerMetre, trajectory limits go
    // unchanged and for the left axis alone; horizontal limits are not remembered.
    if (const auto value = checkedNumber(host_.ui(), dialog->prompt, *text, NumberRule::Number)) {
      *field = static_cast<float>(*value);
      // New Betas and trajectory plots open with the limits last set by hand.
      if (dialog->axis >= 0 && host_.plotWindow(PlotSlot::BetasPlot) == this)
        host_.rememberBetasPlotLimit(dialog->axis, dialog->isMax, *value * kCentimetresPerMetre);
      if (dialog->axis == 0 && host_.plotWindow(PlotSlot::TrajectoryPlot) == this)
        host_.rememberTrajectoryPlotLimit(dialog->isMax, *value);
    }
  }
  requestRedraw(true);
}

// The active axis is the one showReadout reads y from, and draw marks it by its label background.
void PlotWindow::setActiveAxis(int axis) {
  const bool left = axis == 0;
  if (model_.leftAxisActive != left) model_.leftAxisActive = left;
  requestRedraw(true);
}

void PlotWindow::toggleCurve(int curve) {
  // The index must name a curve slot; anything else is ignored without a redraw.
  if (curve < 0 || curve >= kPlotCurves) return;
  auto& c = model_.curves[static_cast<size_t>(curve)];
  c.visible = !c.visible;
  requestRedraw(true);
}

void PlotWindow::resetHorizontalRange() {
  const Lattice* lattice = host_.analysedLattice();
  model_.xMin = 0;
  // The lattice length is in centimetres and the axis in metres, so 1250 becomes 12.5. Without a
  // lattice both limits are set to 0.
  model_.xMax = static_cast<float>((lattice ? lattice->totalLength : 0.0) * kMetresPerCentimetre);
  requestRedraw(true);
}

void PlotWindow::runControlDialog() {
  // One table serves all windows: it holds member pointers, and the model to edit is passed in
  // with each run.
  static const DialogTable<PlotModel> table{
      "Plot control dialog",
      {
          checkRow<PlotModel>("Show legend", &PlotModel::showLegend),
          checkRow<PlotModel>("Delete last data array", &PlotModel::deleteLastSet),
      }};
  if (table.run(host_.ui(), model_) && model_.deleteLastSet && !model_.dataSets.empty())
    model_.dataSets.pop_back();
  requestRedraw(true);
}

// Asks for a file, checks that it can be read, lets the user adjust the settings and then adds the
// set. Each step may end the load, and the model gains a set only after the last one succeeds.
void PlotWindow::loadPointSet() {
  if (static_cast<int>(model_.dataSets.size()) >= kMaxDataSets) return;
  Ui& ui = host_.ui();
  const auto fileName = ui.openFileName("(*.dat)|*.dat|(*.*)|*.*");
  if (!fileName) return;
  // A reference into the model, so the choices made here are offered again at the next load, apart
  // from colour and marker.
  DataFileSettings& settings = model_.dataFileSettings;
  // Each new set starts with its own colour and marker.
  settings.colour = settings.cross = std::to_string(model_.dataSets.size() % 4 + 1);
  // Checked before the dialog, so the user does not fill in settings for a file that cannot be
  // opened.
  if (!pointFileReadable(*fileName)) {
    ui.message(*fileName, "Error to open file - ");
    return;
  }
  DialogDescription dialog = nameFilterDialog(settings);
  if (!ui.runDialog(dialog)) return;
  readNameFilterDialog(dialog, settings);
  auto set = readPointSet(*fileName, settings, host_.analysedLattice(), ui);
  if (!set) return;
  model_.dataSets.push_back(std::move(*set));
  requestRedraw(true);
}

}  // namespace kelta
