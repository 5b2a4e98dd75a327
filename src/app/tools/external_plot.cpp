/*
 * Plots columns of a text file against another column and lets the mouse change what is shown.
 * runExterPlotDlg edits a set of settings, loadExternalData copies them into the window's state
 * and fills in the points, and draw turns these into pixels. The mouse handlers change state_ and
 * ask for a redraw. Both sides take their scale from geometry() and measure labels with textWidth,
 * so a label moved in draw must be moved in mousePress too.
 */
#include "app/tools/external_plot.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "common/format.h"
#include "common/text_functions.h"

namespace kelta {

namespace {

constexpr const char* kRefreshText = " REFRESH ";
constexpr const char* kRedrawText = " REDRAW  ";
constexpr const char* kDataFilter = "(*.dat)|*.dat|(*.*)|*.*";
// Both captions are padded to nine characters, so one length serves the hit test of either button.
constexpr int kButtonLength = 9;
constexpr int kTurned = 900;
constexpr int kZoomThreshold = 14;
constexpr int kReadoutOffset = 342;  // from the right edge
constexpr int kReadoutPadding = 52;
constexpr int kMovingReadoutPadding = 22;
constexpr int kLimitTextLength = 255;
constexpr size_t kMaxLineLength = 254;
constexpr float kMinimumWidth = 1e-6f;

// Counts characters at a fixed width instead of asking the surface, so the mouse handlers, which
// have no surface, get the same widths as draw.
int textWidth(std::string_view text) { return kPlotCharWidth * static_cast<int>(text.size()); }

// Both ends are excluded: between(20, 20, 92) is false.
bool between(int low, int v, int high) { return low < v && v < high; }

using S = ExternalPlotState;

// The rows of one axis: its limits and its tick divisions.
template <class Min, class Max, class Grids>
void addAxisRows(std::vector<DialogRow<S>>& rows, const char* heading, Min min, Max max, Grids grids) {
  namespace dc = dialog_characters;
  rows.push_back(groupRow<S>(heading));
  rows.push_back(realRow<S>("MIN", dc::kReal, 11, "%g", min));
  rows.push_back(realRow<S>("MAX", dc::kReal, 11, "%g", max));
  rows.push_back(integerRow<S>("Number of grids", dc::kDigits, 3, grids));
}

void addCurveRows(std::vector<DialogRow<S>>& rows, size_t i) {
  namespace dc = dialog_characters;
  static constexpr std::array<const char*, kExternalCurves> kHeadings = {
      "Curve 1:", "Curve 2:", "Curve 3:", "Curve 4:"};
  // i is copied because the table keeps these lambdas after the loop that passed it has ended.
  // auto& lets one accessor take a const state when a field is filled and a writable one when it
  // is read back.
  const auto curve = [i](auto& s) -> auto& { return s.curves[i]; };
  rows.push_back(groupRow<S>(kHeadings[i]));
  rows.push_back(integerRow<S>(
      "Column(1-20)", dc::kDigits, 3, [curve](auto& s) -> auto& { return curve(s).column; }));
  // The axis is a single character, so this row converts by hand. An emptied field is stored as
  // '\0', which axisIndex() counts as the right axis.
  rows.push_back(
      {textField("Y-axis(R,L)", "LRlr", 3),
       [curve](const S& s, DialogField& f) { f.text = std::string(1, curve(s).axis); },
       [curve](const DialogField& f, S& s) { curve(s).axis = f.text.empty() ? '\0' : f.text[0]; }});
  rows.push_back(textRow<S>(
      "Legend", "", 11, [curve](auto& s) -> auto& { return curve(s).legend; }));
  rows.push_back(checkRow<S>(
      "Line", [curve](auto& s) -> auto& { return curve(s).drawLine; }));
  rows.push_back(checkRow<S>(
      "Cross", [curve](auto& s) -> auto& { return curve(s).drawMarks; }));
}

DialogTable<S> makeExterPlotDlgTable() {
  DialogTable<S> table{"External Plot Dialog", {}};
  auto& rows = table.rows;
  rows.push_back(textRow<S>("FILE NAME", "", 255, &S::dataFileName));
  rows.push_back(textRow<S>("Plot capture", "", 63, &S::comment));
  addAxisRows(rows, "X AXIS", &S::xMin, &S::xMax, &S::gridsX);
  // An element of yMin or yMax has no member pointer of its own, hence lambdas here where the X
  // axis passes members.
  addAxisRows(
      rows, "LEFT Y AXIS", [](auto& s) -> auto& { return s.yMin[0]; },
      [](auto& s) -> auto& { return s.yMax[0]; }, &S::gridsLeft);
  addAxisRows(
      rows, "RIGHT Y AXIS", [](auto& s) -> auto& { return s.yMin[1]; },
      [](auto& s) -> auto& { return s.yMax[1]; }, &S::gridsRight);
  rows.push_back(groupRow<S>("Column(1-20)"));
  rows.push_back(integerRow<S>("X", "", 3, &S::xColumn));
  // Six rows for each curve bring the table to 40 rows; with the browse button the dialog has 41
  // fields.
  for (size_t i = 0; i < kExternalCurves; ++i) addCurveRows(rows, i);
  return table;
}

float columnValue(const std::array<double, kExternalColumns>& values, int column) {
  // Columns count from 1, so column 2 is values[1]. The test must come before the cast, which
  // would turn column 0 into a huge index.
  if (column < 1 || column > kExternalColumns) return 0;
  return static_cast<float>(values[static_cast<size_t>(column - 1)]);
}

}  // namespace

const DialogTable<ExternalPlotState>& exterPlotDlgTable() {
  // Built on the first call and then shared: the rows hold accessors, not values, so one table
  // serves different states.
  static const DialogTable<S> table = makeExterPlotDlgTable();
  return table;
}

bool runExterPlotDlg(Ui& ui, ExternalPlotState& settings) {
  const DialogTable<S>& table = exterPlotDlgTable();
  // Each round fills the dialog from settings again, so what was typed before browsing is kept.
  // Those rounds have already written to settings, so a later Cancel does not restore them; a
  // caller that needs the old values passes a copy.
  for (;;) {
    DialogDescription dialog = table.fill(settings);
    // The browse button stands beside the file name.
    dialog.fields.insert(dialog.fields.begin() + 1, checkBox(kGetFileNameLabel));
    if (!ui.runDialog(dialog)) return false;
    // The fields are matched to rows by position, so a dialog that comes back with another number
    // of fields counts as cancelled.
    if (dialog.fields.size() != table.rows.size() + 1) return false;
    const bool browse = dialog.fields[1].checked;
    // Takes the browse button out again, so that field i belongs to row i once more. Its state has
    // to be read first.
    dialog.fields.erase(dialog.fields.begin() + 1);
    for (size_t i = 0; i < table.rows.size(); ++i)
      if (table.rows[i].read) table.rows[i].read(dialog.fields[i], settings);
    if (!browse) return true;
    if (auto chosen = ui.openFileName(kDataFilter)) settings.dataFileName = *chosen;
  }
}

ExternalData readExternalData(std::istream& in, const ExternalPlotState& settings) {
  ExternalData data;
  std::array<double, kExternalColumns> values{};
  std::string line;
  while (std::getline(in, line)) {
    // A longer line is one point all the same, read from its first characters.
    if (line.size() > kMaxLineLength) line.resize(kMaxLineLength);
    // getline stops at '\n' only, so a file with CR LF line ends leaves the '\r' here. Removing it
    // makes a blank line truly empty, and it still counts as a point.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Only the very first character marks a comment; with a blank before the '#' the line is a
    // point.
    if (!line.empty() && (line[0] == '#' || line[0] == ';')) continue;
    parseReals(line, values);
    data.x.push_back(columnValue(values, settings.xColumn));
    // Keeps y as long as x for each curve with a column. A column of 25 is stored as zeros, while
    // column 0 stores nothing.
    for (size_t i = 0; i < kExternalCurves; ++i)
      if (settings.curves[i].column != 0) data.y[i].push_back(columnValue(values, settings.curves[i].column));
  }
  return data;
}

bool loadExternalData(ExternalPlotState& state, const ExternalPlotState& settings, Ui& ui) {
  state.dataFileName = settings.dataFileName;
  state.comment = settings.comment.substr(0, kExternalCommentLength);
  state.xColumn = settings.xColumn;
  for (size_t i = 0; i < kExternalCurves; ++i) {
    // Copied field by field because visible and y must stay: a curve hidden through its legend
    // remains hidden after a reload, and the old points survive a file that cannot be opened.
    ExternalCurve& curve = state.curves[i];
    const ExternalCurve& from = settings.curves[i];
    curve.column = from.column;
    curve.axis = from.axis;
    curve.legend = from.legend;
    curve.drawLine = from.drawLine;
    curve.drawMarks = from.drawMarks;
  }
  state.xMin = settings.xMin;
  state.xMax = settings.xMax;
  state.yMin = settings.yMin;
  state.yMax = settings.yMax;
  state.gridsX = settings.gridsX;
  state.gridsLeft = settings.gridsLeft;
  state.gridsRight = settings.gridsRight;

  std::ifstream in(state.dataFileName);
  if (!in) {
    ui.message(format("Cannot plot file %s", state.dataFileName.c_str()), "External Plot");
    return false;
  }
  ExternalData data = readExternalData(in, state);
  // The count has to be taken before data.x is moved away.
  state.pointCount = static_cast<int>(data.x.size());
  state.x = std::move(data.x);
  for (size_t i = 0; i < kExternalCurves; ++i) state.curves[i].y = std::move(data.y[i]);
  state.loaded = true;
  return true;
}

ExternalPlot::ExternalPlot(Ui& ui, std::string title, ExternalPlotState state)
    : ModelWindow(WindowKind::ExternalPlot, std::move(title)),
      ui_(ui),
      state_(std::move(state)),
      clock_([] { return std::time(nullptr); }) {}

// Computed afresh at each call, so a click after a change of limits is already measured on the new
// scale. The margin at the top is kept free for the buttons and the comment.
PlotGeometry ExternalPlot::geometry(const Rect& client) const {
  return plotGeometry(client, client.top + kPlotMargin, state_.limits());
}

void ExternalPlot::draw(Surface& surface, const Rect& client, bool erase, bool printing) {
  ExternalPlotState& s = state_;
  // Equal limits are changed in the state itself, and before geometry(), which reads them.
  if (s.xMax == s.xMin) s.xMax = s.xMin + kMinimumWidth;
  for (size_t a = 0; a < 2; ++a)
    if (s.yMax[a] == s.yMin[a]) s.yMax[a] = s.yMin[a] + kMinimumWidth;
  const PlotGeometry g = geometry(client);
  const int L = client.left, T = client.top;
  const int xl = g.t, xr = g.u, yt = g.o, yb = g.m;

  if (erase) surface.fillRect(client, kWhite);

  surface.setPen(kBlack, 1);
  const std::array<Point, 5> frame = {{{xl, yb - 1}, {xr, yb - 1}, {xr, yt}, {xl, yt}, {xl, yb - 1}}};
  surface.polyline(frame);

  const TextStyle label{plotLabelFont(), kBlack, 0, printing ? kWhite : kLightGreen};
  TextStyle turned = label;
  turned.rotation = kTurned;
  const std::string xMax = limitText(s.xMax);
  surface.text({xr - textWidth(xMax), yb + 1}, xMax, label);
  surface.text({xl, yb + 1}, limitText(s.xMin), label);

  // A printed page has no use for the buttons, so the date takes their place and the comment moves
  // to the right edge. On screen the comment starts at 164, where mousePress looks for it.
  if (!printing) {
    surface.text({L + 20, T + 1}, kRefreshText, label);
    surface.text({L + 92, T + 1}, kRedrawText, label);
    surface.text({L + 164, T + 1}, s.comment, label);
  } else {
    surface.text({L + 20, T + 1}, pageDate(clock_()), label);
    surface.text({xr - textWidth(s.comment), T + 1}, s.comment, label);
  }

  const std::string yMax0 = limitText(s.yMax[0]);
  // Turned text runs upward, so the maximum starts its own length below the top edge to end there,
  // and the minimum starts at the bottom edge.
  surface.text({L + 1, yt + textWidth(yMax0)}, yMax0, turned);
  surface.text({L + 1, yb}, limitText(s.yMin[0]), turned);
  if (s.yMin[1] != s.yMax[1]) {
    const std::string yMax1 = limitText(s.yMax[1]);
    surface.text({xr + 1, yt + textWidth(yMax1)}, yMax1, turned);
    surface.text({xr + 1, yb}, limitText(s.yMin[1]), turned);
  }

  // Tick length grows with the frame: a width of 199 gives 1 pixel, 640 gives 640 / 200 + 1 = 4.
  const int t = (xr - xl) / 200 + 1;
  surface.setPen(kBlack, 1);
  // Multiplies before dividing, so rounding does not add up from tick to tick: with a span of 605
  // and 10 divisions, tick 3 lies at 181, not at 3 * 60 = 180. long long keeps the product from
  // overflowing. The loops below call it only with a count of at least 2, so it never divides by
  // zero.
  const auto division = [](int from, int span, int k, int count) {
    return from + static_cast<int>(static_cast<long long>(k) * span / count);
  };
  for (int k = 1; k < s.gridsX; ++k) {
    const int x = division(xl, xr - xl, k, s.gridsX);
    surface.line({x, yb - 1}, {x, yb - 1 - t});
    surface.line({x, yt}, {x, yt + t});
  }
  for (int k = 1; k < s.gridsLeft; ++k) {
    const int y = division(yt, yb - yt, k, s.gridsLeft);
    surface.line({xl, y}, {xl + t, y});
  }
  for (int k = 1; k < s.gridsRight; ++k) {
    const int y = division(yt, yb - yt, k, s.gridsRight);
    surface.line({xr - 1, y}, {xr - 1 - t, y});
  }

  if (!s.loaded) return;
  const TextStyle legend{plotLabelFont(), kBlack, 0, printing ? kWhite : kLightGray};
  for (int i = 0; i < kExternalCurves; ++i) {
    const ExternalCurve& curve = s.curves[static_cast<size_t>(i)];
    TextStyle style = legend;
    style.colour = kPlotColours[static_cast<size_t>(i)];
    // Drawn for hidden curves too, since the legend is what the user clicks to bring the curve
    // back.
    surface.text({L + 50 + 70 * i, yb + 1}, curve.legend, style);
    if (curve.column > 0 && curve.visible) drawCurve(surface, g, i);
  }
}

void ExternalPlot::drawCurve(Surface& surface, const PlotGeometry& g, int i) {
  const ExternalCurve& curve = state_.curves[static_cast<size_t>(i)];
  // The shortest of the three lengths keeps the index in range. A curve given a new column just
  // before a failed load has an empty y, so n is 0 and nothing is drawn. A negative count is
  // raised to 0 before the cast.
  const size_t n =
      std::min({static_cast<size_t>(std::max(state_.pointCount, 0)), state_.x.size(), curve.y.size()});
  const ScaleMap& row = g.row[static_cast<size_t>(curve.axisIndex())];
  std::vector<Point> points;
  points.reserve(n);
  for (size_t k = 0; k < n; ++k) points.push_back({g.column.toPixel(state_.x[k]), row.toPixel(curve.y[k])});

  surface.setPen(kPlotColours[static_cast<size_t>(i)], 1);
  // Marks come before the line, so the filled squares and circles do not cover it.
  if (curve.drawMarks) {
    for (const Point& p : points) {
      const int x = p.x, y = p.y;
      switch (i) {
        case 0: drawMarker(surface, 0, p); break;
        case 1:
          surface.line({x + 3, y}, {x - 3, y});
          surface.line({x, y - 3}, {x, y + 3});
          break;
        case 2:
          surface.fillRect({x - 2, y - 2, x + 2, y + 2}, kWhite);
          surface.rectangle({x - 2, y - 2, x + 2, y + 2});
          break;
        default: surface.ellipse({x - 2, y - 2, x + 2, y + 2}, kWhite); break;
      }
    }
  }
  if (curve.drawLine && !points.empty()) surface.polyline(points);
}

void ExternalPlot::mousePress(const Rect& client, Point p, MouseButton button) {
  const PlotGeometry g = geometry(client);
  const int L = client.left, T = client.top, R = client.right, B = client.bottom;
  if (button == MouseButton::Right) {
    if (!g.inPlotArea(p)) return;
    drag_.measuring = true;
    drag_.start = p;
    showReadout(client, p, false);
    return;
  }
  if (button != MouseButton::Left) return;
  // The plot area is tested first, then the top margin, the bottom strip and the sides; the first
  // region that matches takes the click.
  if (g.inPlotArea(p)) {
    drag_.dragging = true;
    drag_.start = p;
    return;
  }
  const int x = p.x - L, y = p.y - T;
  if (y < kPlotMargin) {
    if (between(20, x, 20 + kPlotCharWidth * kButtonLength))
      refresh();
    else if (between(92, x, 92 + kPlotCharWidth * kButtonLength))
      redrawWithDialog();
    else if (between(164, x, 164 + textWidth(state_.comment)))
      editComment();
    return;
  }
  // The limit labels are tried before the legends and win where they overlap. Among the legends,
  // which start 70 pixels apart, the first hit ends the search, so a long one reaching over its
  // neighbour toggles one curve only.
  if (between(B - 24, p.y, B - 12)) {
    if (between(L + 12, p.x, L + 12 + textWidth(limitText(state_.xMin))))
      editLimit(-1, false);
    else if (between(R - 12 - textWidth(limitText(state_.xMax)), p.x, R - 12))
      editLimit(-1, true);
    else
      for (int i = 0; i < kExternalCurves; ++i) {
        const int left = L + 50 + 70 * i;
        if (state_.loaded &&
            between(left, p.x, left + textWidth(state_.curves[static_cast<size_t>(i)].legend))) {
          toggleCurve(i);
          break;
        }
      }
    return;
  }
  // These labels are turned, so their text width is measured along y.
  const auto axisLimits = [&](int axis) {
    const size_t a = static_cast<size_t>(axis);
    if (between(T + 12, p.y, T + 12 + textWidth(limitText(state_.yMax[a]))))
      editLimit(axis, true);
    else if (between(B - 24 - textWidth(limitText(state_.yMin[a])), p.y, B - 24))
      editLimit(axis, false);
  };
  if (p.x <= L + 11)
    axisLimits(0);
  else if (p.x > R - 12)
    axisLimits(1);
}

void ExternalPlot::mouseMove(const Rect& client, Point p) {
  if (drag_.measuring && geometry(client).inPlotArea(p)) showReadout(client, p, true);
}

void ExternalPlot::mouseRelease(const Rect& client, Point p, MouseButton button) {
  if (button == MouseButton::Right) {
    drag_.measuring = false;
    return;
  }
  if (button != MouseButton::Left || !drag_.dragging) return;
  drag_.dragging = false;
  const PlotGeometry g = geometry(client);
  // A movement of 14 pixels or less counts as a click, and a release outside the plot area drops
  // the zoom. The start becomes xMin and the end xMax unsorted, so dragging leftwards reverses the
  // axis.
  if (std::abs(p.x - drag_.start.x) > kZoomThreshold && g.inPlotArea(p)) {
    const double from = g.column.toValue(drag_.start.x);
    const double to = g.column.toValue(p.x);
    state_.xMin = static_cast<float>(from);
    state_.xMax = static_cast<float>(to);
    requestRedraw(true);
  }
}

void ExternalPlot::mouseDoubleClick(const Rect& client, Point p, MouseButton button) {
  // The second press of another button counts as an ordinary one, so a quick double right click
  // still starts measuring.
  if (button == MouseButton::Left)
    resetHorizontalRange();
  else
    mousePress(client, p, button);
}

void ExternalPlot::resetHorizontalRange() {
  // Without points the limits stay as they are. The vertical limits are not touched in either
  // case.
  const size_t n = std::min(static_cast<size_t>(std::max(state_.pointCount, 0)), state_.x.size());
  if (n == 0) return;
  // File order: an unsorted file may give a range that runs backwards.
  state_.xMin = state_.x.front();
  state_.xMax = state_.x[n - 1];
  requestRedraw(true);
}

void ExternalPlot::showReadout(const Rect& client, Point p, bool withDifferences) {
  const PlotGeometry g = geometry(client);
  const double x = g.column.toValue(p.x);
  // y is read on the left axis, even over a curve that belongs to the right one.
  const double y = g.rowValue[0].toValue(p.y);
  std::string text;
  if (withDifferences) {
    const double dx = x - g.column.toValue(drag_.start.x);
    const double dy = y - g.rowValue[0].toValue(drag_.start.y);
    text = format("x=%g,  y=%g;    dx=%g,  dy=%g", x, y, dx, dy);
    text.append(kMovingReadoutPadding, ' ');
  } else {
    text = format("x=%g,  y=%g", x, y);
    text.append(kReadoutPadding, ' ');
  }
  showText(
      {{client.right - kReadoutOffset, client.top}, std::move(text), {plotReadoutFont(), kBlack, 0, kWhite}});
}

void ExternalPlot::redrawWithDialog() {
  // The dialog works on a copy, so Cancel leaves the window unchanged whatever was browsed before.
  ExternalPlotState settings = state_;
  if (!runExterPlotDlg(ui_, settings)) return;
  if (loadExternalData(state_, settings, ui_)) requestRedraw(true);
}

void ExternalPlot::editComment() {
  if (auto text = ui_.inputLine("Input user comment", ">", state_.comment, kExternalCommentLength))
    state_.comment = text->substr(0, kExternalCommentLength);
  requestRedraw(true);
}

void ExternalPlot::editLimit(int axis, bool isMax) {
  float* field = nullptr;
  const char* title = "Label for X axis";
  if (axis < 0) {
    field = isMax ? &state_.xMax : &state_.xMin;
  } else {
    const size_t a = axis == 0 ? 0 : 1;
    field = isMax ? &state_.yMax[a] : &state_.yMin[a];
    title = a == 0 ? "Label for Y1 axis" : "Label for Y2 axis";
  }
  const char* prompt = axis < 0 ? (isMax ? "MaxX=" : "MinX=") : (isMax ? "MaxY=" : "MinY=");
  // A cancelled input or a text that readLimit cannot read leaves the limit alone; the redraw
  // follows all the same.
  if (const auto text = ui_.inputLine(title, prompt, limitText(*field), kLimitTextLength))
    if (const auto value = readLimit(*text)) *field = static_cast<float>(*value);
  requestRedraw(true);
}

void ExternalPlot::toggleCurve(int curve) {
  if (curve < 0 || curve >= kExternalCurves) return;
  ExternalCurve& c = state_.curves[static_cast<size_t>(curve)];
  c.visible = !c.visible;
  requestRedraw(true);
}

}  // namespace kelta
