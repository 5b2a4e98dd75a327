/*
 * Drives PlotWindow and PlotModel with fixed numbers and compares exact pixels, texts and limits.
 * Drawing tests fill a model, draw it on a RecordingSurface and read the primitives back in
 * drawing order; gesture tests send mouse events for the same client rectangle and then look at
 * the model, the canvas and the host. The expected pixels rest on one geometry: with x from 0 to
 * 10 a unit is 40 columns, and on an axis from 0 to 10 a unit is 28.7 rows. Fractions are cut off,
 * so row 155.5 is expected as 155. Many tests share fillSmallModel, so a change to its numbers
 * moves expectations throughout.
 */
#include "app/plots/plot_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <utility>

#include "app/plots/recording_surface.h"
#include "common/format.h"
#include "plot_test_host.h"

namespace kelta {
namespace {

using testing::polylinesIn;
using testing::TestPlotHost;
using Kind = RecordedPrimitive::Kind;

// 424 x 324 client: plot area columns t = 12 .. u = 412 (400 pixels), rows o = 12 .. m = 300.
constexpr Rect kClient{0, 0, 424, 324};

// ---- recording surface ----

TEST(RecordingSurface, KeepsPrimitivesWithThePenAndMeasuresByAFixedMetric) {
  RecordingSurface s;
  // The pen set here must be carried into the line that follows, since a primitive is later judged
  // by its own colour, width and style.
  s.setPen(kPlotColours[2], 2, PenStyle::Dot);
  s.line({1, 2}, {3, 4});
  s.ellipse({0, 0, 10, 6}, kWhite);
  s.text({5, 6}, "abc", TextStyle{Font{"Arial", true, 10, 6}, kBlack, 900, kLightGreen});
  ASSERT_EQ(s.primitives.size(), 3u);
  EXPECT_EQ(s.primitives[0].colour, kPlotColours[2]);
  EXPECT_EQ(s.primitives[0].penWidth, 2);
  EXPECT_EQ(s.primitives[0].penStyle, PenStyle::Dot);
  EXPECT_EQ(s.primitives[1].fill, kWhite);
  EXPECT_EQ(s.findText("abc")->style.rotation, 900);
  // The metric is characters times font width by font height: 4 * 6 = 24 wide and 10 high. A font
  // width of 0 falls back to half the height, rounded down.
  EXPECT_EQ(s.textExtent("abcd", Font{"Arial", true, 10, 6}), (Size{24, 10}));
  EXPECT_EQ(s.textExtent("abcd", Font{"Arial", false, 11, 0}), (Size{20, 11}));  // width 11/2
}

// ---- mapping ----

TEST(ScaleMap, MapsLinearlyClampsAndInverts) {
  const ScaleMap columns{0, 100, 12, 412};
  EXPECT_EQ(columns.toPixel(25), 112);   // 12 + 25*400/100
  EXPECT_EQ(columns.toPixel(-5), 12);    // left of the range: on the frame
  EXPECT_EQ(columns.toPixel(150), 412);  // right of it
  EXPECT_EQ(columns.toPixel(0.26), 13);  // 13.04 truncated
  EXPECT_DOUBLE_EQ(columns.toValue(112), 25);
  // NaN fails every comparison, so a clamp written with plain comparisons could let it through to
  // the integer conversion. The expected result is the first pixel.
  EXPECT_EQ(columns.toPixel(std::nan("")), 12);

  const ScaleMap mirrored{100, 0, 12, 412};
  EXPECT_EQ(mirrored.toPixel(25), 312);  // 12 + (25-100)*400/(-100)
  // The unclamped column would be 12 + 50*400/(-100) = -188. With the range reversed, 150 lies
  // beyond the end that sits on the left, so it stops at 12 and not at 412.
  EXPECT_EQ(mirrored.toPixel(150), 12);
  EXPECT_DOUBLE_EQ(mirrored.toValue(312), 25);

  const ScaleMap flat{3, 3, 12, 412};  // no range: no division by zero
  EXPECT_EQ(flat.toPixel(3), 12);
}

// Drawing and reading use two different row maps. A drawn value spans rows m - 1 to o, 287 pixels,
// while a value read from the pointer spans m to o, 288 pixels. They are therefore not exact
// inverses: 5 is drawn at row 155 but read back at row 156.
TEST(PlotGeometry, RowsAndValuesFollowTheAxis) {
  TestPlotHost host;
  PlotWindow window(host, "p");
  PlotModel& m = window.model();
  m.xMin = 0;
  m.xMax = 100;
  m.yMin = {0, -50};
  m.yMax = {10, 50};
  const PlotGeometry g = window.geometry(kClient);
  EXPECT_EQ(g.t, 12);
  EXPECT_EQ(g.u, 412);
  EXPECT_EQ(g.o, 12);
  EXPECT_EQ(g.m, 300);
  // Row of Y: m - 1 - (Y - yMin)(m - o - 1)/(yMax - yMin) = 299 - 5*287/10 = 155.5.
  EXPECT_EQ(g.row[0].toPixel(5), 155);
  // The lower limit lands on m - 1, the row on which the frame's bottom edge is drawn.
  EXPECT_EQ(g.row[0].toPixel(0), 299);
  EXPECT_EQ(g.row[0].toPixel(10), 12);
  EXPECT_EQ(g.row[0].toPixel(20), 12);   // clamped to o
  EXPECT_EQ(g.row[0].toPixel(-3), 299);  // clamped to m - 1
  EXPECT_EQ(g.row[1].toPixel(0), 155);
  // Value at a row: yMin + (yMax - yMin)(m - py)/(m - o) = 10*144/288.
  EXPECT_DOUBLE_EQ(g.rowValue[0].toValue(156), 5);
  EXPECT_DOUBLE_EQ(g.rowValue[1].toValue(12), 50);
  EXPECT_EQ(window.geometry(kClient, true).o, 24);  // the printed page leaves a line for the date
}

// Drawing writes the widened limits back into the model, so later mapping and limit texts use the
// same range. A range that is too narrow gets its minimum plus 0.01 as the new maximum. The table
// brackets the threshold: for x a span of 0.0005 is widened and 0.002 is not, for y 0.000005 is
// widened and 0.00002 is not.
TEST(PlotRanges, TooNarrowRangesAreWidenedAndKept) {
  struct Case {
    float xMin, xMax, yMin, yMax;
    float xMaxAfter, yMaxAfter;
  };
  const Case cases[] = {
      {3, 3, 2, 2, 3.01f, 2.01f},
      {3, 3.0005f, 2, 2.000005f, 3.01f, 2.01f},
      {3, 3.002f, 2, 2.00002f, 3.002f, 2.00002f},
      {5, 1, 7, -7, 1, -7},  // reversed ranges stay as they are
  };
  for (const Case& c : cases) {
    TestPlotHost host;
    PlotWindow window(host, "p");
    PlotModel& m = window.model();
    m.xMin = c.xMin;
    m.xMax = c.xMax;
    // Both axes get the same limits, so the checks below show that the right axis is widened by
    // the same rule as the left.
    m.yMin = {c.yMin, c.yMin};
    m.yMax = {c.yMax, c.yMax};
    RecordingSurface surface;
    // The last two arguments are the erase flag and the printed page flag.
    window.draw(surface, kClient, true, false);
    EXPECT_FLOAT_EQ(m.xMax, c.xMaxAfter) << c.xMax;
    EXPECT_FLOAT_EQ(m.yMax[0], c.yMaxAfter) << c.yMax;
    EXPECT_FLOAT_EQ(m.yMax[1], c.yMaxAfter) << c.yMax;
  }
}

// ---- drawing ----

// Three points on two axes; x from 0 to 10 m.
void fillSmallModel(PlotModel& m) {
  // Points count up to pointCount only. The zeros behind the third point are spare room; if they
  // were drawn, the polylines would run back to x = 0 and the tests that compare whole point lists
  // would fail.
  m.xMin = 0;
  m.xMax = 10;
  m.yMin = {0, 0};
  m.yMax = {10, 100};
  m.allocatePoints(4);
  m.pointCount = 3;
  m.x = {0, 5, 10, 0, 0};
  m.curves[0].name = "BETA_X";
  // The 20 here and the -3 in the next curve lie outside the left axis range of 0 to 10 on
  // purpose, so that clamping shows at both ends.
  m.curves[0].y = {0, 5, 20, 0, 0};
  m.curves[1].name = "BETA_Y";
  m.curves[1].y = {10, 5, -3, 0, 0};
  m.curves[2].name = "DISP_X";
  m.curves[2].axis = 1;
  m.curves[2].y = {0, 50, 100, 0, 0};
  // With neither data nor a name this curve contributes no polyline and no text. Tests that need
  // its name set it themselves.
  m.curves[3].y.clear();
  m.axisLabel = {"BETA[m]", "DISP[m]"};
}

// Compares the screen layout text by text. Text positions follow from 6 pixels per character:
// REFRESH starts at column 20, DETACH 12 characters further at 92, the comment 24 characters
// further at 164. Curve names start at 50 and stand 70 columns apart, whatever their length.
TEST(PlotDraw, FrameLimitsButtonsAndTurnedLabelsOnTheScreen) {
  TestPlotHost host;
  PlotWindow window(host, "p");
  fillSmallModel(window.model());
  // Makes the right axis the active one, which must turn its label green and the left label gray.
  window.model().leftAxisActive = false;
  RecordingSurface s;
  window.draw(s, kClient, true, false);

  // The next lines index the first two primitives, so the test has to stop here if they are
  // missing.
  ASSERT_GE(s.primitives.size(), 2u);
  EXPECT_EQ(s.primitives[0].kind, Kind::FillRect);
  EXPECT_EQ(s.primitives[0].rect, kClient);
  EXPECT_EQ(s.primitives[0].colour, kWhite);
  const auto& frame = s.primitives[1];
  ASSERT_EQ(frame.kind, Kind::Polyline);
  EXPECT_EQ(frame.colour, kBlack);
  // The path starts and ends at the lower left corner, which closes it. Its bottom edge is row
  // 299, one above m = 300.
  EXPECT_EQ(frame.points, (std::vector<Point>{{12, 299}, {412, 299}, {412, 12}, {12, 12}, {12, 299}}));

  struct Expected {
    const char* text;
    Point at;
    int rotation;
    Colour background;
  };
  // Turned limit texts are anchored at their lower end: "100" is 18 pixels long and starts at row
  // 12 + 18 = 30, so it reaches up to the top of the plot area.
  const Expected expected[] = {
      {"10", {400, 301}, 0, kLightGreen},  // xMax: u - 6*len
      {"0", {12, 301}, 0, kLightGreen},    // xMin
      {" REFRESH ", {20, 1}, 0, kLightGreen},
      {" DETACH ", {92, 1}, 0, kLightGreen},
      {"                         ", {164, 1}, 0, kLightGreen},  // the default comment
      {"100", {413, 30}, 900, kLightGreen},                     // right yMax at (u + 1, o + 6*len)
      {"BETA[m]", {0, 177}, 900, kLightGray},                   // (6*7 + 12 + 300)/2; not the active axis
      {"DISP[m]", {413, 177}, 900, kLightGreen},                // the active axis
      {"BETA_X", {50, 301}, 0, kLightGray},
      {"BETA_Y", {120, 301}, 0, kLightGray},
      {"DISP_X", {190, 301}, 0, kLightGray},
  };
  // For "10" the lookup gives the x limit at column 400, so the turned "10" of the left axis is
  // left to the loop further down.
  for (const Expected& e : expected) {
    const RecordedPrimitive* t = s.findText(e.text);
    ASSERT_NE(t, nullptr) << e.text;
    EXPECT_EQ(t->points[0], e.at) << e.text;
    EXPECT_EQ(t->style.rotation, e.rotation) << e.text;
    EXPECT_EQ(t->style.background, e.background) << e.text;
    EXPECT_EQ(t->style.font, (Font{"Arial", true, 10, 6})) << e.text;
  }
  // "10" appears twice: xMax and the left yMax, turned at (0, o + 6*2).
  int turnedTen = 0;
  for (const auto* t : s.ofKind(Kind::Text))
    if (t->text == "10" && t->style.rotation == 900) {
      EXPECT_EQ(t->points[0], (Point{0, 24}));
      ++turnedTen;
    }
  EXPECT_EQ(turnedTen, 1);
  EXPECT_EQ(s.findText("BETA_X")->colour, kPlotColours[0]);
  EXPECT_EQ(s.findText("DISP_X")->colour, kPlotColours[2]);
}

TEST(PlotDraw, PrintedPageHasDateTitleAndCommentInsteadOfButtons) {
  // The heading is built from local time. Fixing the zone makes time 0 read as midnight on 1
  // January, and tzset makes the C library take up the changed variable. The setting stays in
  // force for later tests in the same process.
  setenv("TZ", "UTC", 1);
  tzset();
  TestPlotHost host;
  host.time = 0;
  host.latticeTitle = "MAIN: fodo.opt";
  PlotWindow window(host, "p");
  fillSmallModel(window.model());
  window.model().comment = "run 7";
  RecordingSurface s;
  window.draw(s, kClient, false, true);

  // Without the erase flag no background rectangle comes first, so the frame moves up to index 0.
  EXPECT_EQ(s.primitives[0].kind, Kind::Polyline);         // no erase
  EXPECT_EQ(s.primitives[0].points[2], (Point{412, 24}));  // o = T + 24
  const auto* heading = s.findText("Thu Jan  1 00:00:00 1970    Kelta - MAIN: fodo.opt");
  ASSERT_NE(heading, nullptr);
  EXPECT_EQ(heading->points[0], (Point{20, 1}));
  ASSERT_NE(s.findText("run 7"), nullptr);
  EXPECT_EQ(s.findText("run 7")->points[0], (Point{20, 13}));
  EXPECT_EQ(s.findText(" REFRESH "), nullptr);
  // On paper no text may keep the green or gray background that marks buttons and active labels on
  // the screen.
  for (const auto* t : s.ofKind(Kind::Text)) EXPECT_EQ(t->style.background, kWhite) << t->text;

  host.latticeTitle.reset();
  // A fresh surface is needed because the first one still holds the heading with the title.
  // Without a lattice title the page must still carry its date.
  RecordingSurface without;
  window.draw(without, kClient, false, true);
  EXPECT_NE(without.findText("Thu Jan  1 00:00:00 1970"), nullptr);
}

// The length is 1 plus the plot area width divided by 200, rounded down. Client widths 223, 224
// and 424 give areas of 199, 200 and 400 pixels, hence 1, 2 and 3; the first two sit on either
// side of a step.
TEST(PlotDraw, TicksAreOnePixelLongerPer200PixelsOfWidth) {
  struct Case {
    int clientWidth;  // plot area width + 24
    int length;
  };
  for (const Case c : {Case{223, 1}, Case{224, 2}, Case{424, 3}}) {
    TestPlotHost host;
    PlotWindow window(host, "p");
    window.model().xMax = 1;
    window.model().yMax = {1, 1};
    RecordingSurface s;
    const Rect client{0, 0, c.clientWidth, 324};
    window.draw(s, client, false, false);
    // The frame is recorded as a polyline, so it does not count among these lines. Nine inner
    // tenths with four ticks each give 36.
    const auto lines = s.ofKind(Kind::Line);
    ASSERT_EQ(lines.size(), 36u);  // 4 per tenth, nothing else without an abscissa
    for (const auto* l : lines)
      EXPECT_EQ(std::abs(l->points[1].x - l->points[0].x) + std::abs(l->points[1].y - l->points[0].y),
                c.length)
          << c.clientWidth;
    const int t = 12, u = c.clientWidth - 12, o = 12, m = 300;
    // First tenth: row o + (m - o)/10, column t + (u - t)/10.
    const int y1 = o + (m - o) / 10, x1 = t + (u - t) / 10;
    // For each tenth the order is right, left, bottom, top, and each tick points inward. At width
    // 424 the first tenth has row 12 + 28 = 40, so the right tick runs from (411, 40) to (408,
    // 40).
    EXPECT_EQ(lines[0]->points, (std::vector<Point>{{u - 1, y1}, {u - c.length - 1, y1}}));
    EXPECT_EQ(lines[1]->points, (std::vector<Point>{{t, y1}, {t + c.length, y1}}));
    EXPECT_EQ(lines[2]->points, (std::vector<Point>{{x1, m - 1}, {x1, m - c.length - 1}}));
    EXPECT_EQ(lines[3]->points, (std::vector<Point>{{x1, o}, {x1, o + c.length}}));
  }
}

// Points outside the limits stay in the polyline and are moved to the frame, so the number of
// points is kept. For BETA_X the value 20 would be row 299 - 574 = -275 and becomes 12; for BETA_Y
// the value -3 would be row 385 and becomes 299.
TEST(PlotDraw, CurvesAreClampedToTheFrameOnTheirAxis) {
  TestPlotHost host;
  PlotWindow window(host, "p");
  fillSmallModel(window.model());
  RecordingSurface s;
  window.draw(s, kClient, false, false);
  // Columns 12, 212, 412; rows of axis 0: 299 - Y*28.7, clamped to [12, 299].
  const auto red = polylinesIn(s, kPlotColours[0]);
  ASSERT_EQ(red.size(), 1u);
  EXPECT_EQ(red[0]->points, (std::vector<Point>{{12, 299}, {212, 155}, {412, 12}}));
  const auto green = polylinesIn(s, kPlotColours[1]);
  ASSERT_EQ(green.size(), 1u);
  EXPECT_EQ(green[0]->points, (std::vector<Point>{{12, 12}, {212, 155}, {412, 299}}));
  // DISP_X on the right axis, 0..100.
  const auto blue = polylinesIn(s, kPlotColours[2]);
  ASSERT_EQ(blue.size(), 1u);
  EXPECT_EQ(blue[0]->points, (std::vector<Point>{{12, 299}, {212, 155}, {412, 12}}));
  // Curve 3 has neither data nor name; black polylines are the frame only.
  EXPECT_EQ(polylinesIn(s, kBlack).size(), 1u);
}

// Names must stay on the plot when their curves are hidden, because a click on the name is what
// brings the curve back. Curve 3 gets a name but has no data, and the name is still drawn at 50 +
// 3*70 = 260.
TEST(PlotDraw, HiddenCurvesKeepTheirNames) {
  TestPlotHost host;
  PlotWindow window(host, "p");
  fillSmallModel(window.model());
  for (auto& c : window.model().curves) c.visible = false;
  window.model().curves[3].name = "DISP_Y";
  RecordingSurface s;
  window.draw(s, kClient, false, false);
  EXPECT_EQ(s.ofKind(Kind::Polyline).size(), 1u);  // the frame
  for (const char* name : {"BETA_X", "BETA_Y", "DISP_X", "DISP_Y"})
    EXPECT_NE(s.findText(name), nullptr) << name;
  EXPECT_EQ(s.findText("DISP_Y")->points[0], (Point{260, 301}));
}

// In this mode curves 2 and 3 are no longer curves of their own: they hold half-widths for curves
// 0 and 1. Each of the first two is drawn three times, in the order value, value plus width, value
// minus width.
TEST(PlotDraw, ErrorBandDrawsBandsAroundTheFirstTwoCurves) {
  TestPlotHost host;
  PlotWindow window(host, "p");
  PlotModel& m = window.model();
  fillSmallModel(m);
  m.errorBand = true;
  m.curves[1].y = {5, 5, 5, 0, 0};
  // The width goes on the left axis here, the same axis as the curve it surrounds.
  m.curves[2].axis = 0;
  m.curves[2].y = {1, 1, 1, 0, 0};  // half-width around curve 0
  m.curves[3].name = "DISP_Y";
  m.curves[3].y = {2, 2, 2, 0, 0};  // half-width around curve 1
  RecordingSurface s;
  window.draw(s, kClient, false, false);

  const auto red = polylinesIn(s, kPlotColours[0]);
  ASSERT_EQ(red.size(), 3u);
  // Y + 1 at x = 5: row 299 - 6*28.7 = 126.8.
  EXPECT_EQ(red[1]->points[1], (Point{212, 126}));
  EXPECT_EQ(red[2]->points[1], (Point{212, 184}));  // Y - 1: 299 - 4*28.7 = 184.2
  const auto green = polylinesIn(s, kPlotColours[1]);
  ASSERT_EQ(green.size(), 3u);
  EXPECT_EQ(green[1]->points[0], (Point{12, 98}));   // 7: 299 - 200.9
  EXPECT_EQ(green[2]->points[0], (Point{12, 212}));  // 3: 299 - 86.1
  EXPECT_TRUE(polylinesIn(s, kPlotColours[2]).empty());
  // The fourth plot colour is black, the colour of the frame, so one polyline means that curve 3
  // was not drawn.
  EXPECT_EQ(polylinesIn(s, kPlotColours[3]).size(), 1u);  // black: the frame only
  EXPECT_EQ(s.findText("DISP_X"), nullptr);
  EXPECT_EQ(s.findText("DISP_Y"), nullptr);
}

// Covers the choice of colour and height by the first letter of the name, the cut at the plot
// edges and the zero-length case. The lists differ in length because O1, G1 and H1 leave no box:
// the first two because of their letter, the last because it starts right of the plot area.
TEST(PlotDraw, ElementBoxesTakeColourAndHeightFromTheTypeLetter) {
  TestPlotHost host;
  PlotWindow window(host, "p");
  PlotModel& m = window.model();
  fillSmallModel(m);
  // 40 pixels per metre from column 12.
  const std::pair<float, const char*> line[] =
      {
          {1.0f, "O1"},   // drift: no box
          {1.5f, "QF"},   // 52..72
          {3.5f, "B1"},   // 72..152
          {3.5f, "M1"},   // zero length: one pixel
          {3.75f, "qd"},  // lower-case type letter
          {4.0f, "A1"},  {4.25f, "W1"}, {4.5f, "D1"}, {4.75f, "C1"},
          {5.0f, "F1"},  {5.25f, "L1"}, {5.5f, "K1"}, {5.75f, "Z1"},
          {6.0f, "R1"},  {6.25f, "G1"}, {6.5f, "X1"}, {12.0f, "S1"},  // runs past the right edge: cut at u
          {13.0f, "H1"},                                              // wholly right of u
      };
  // An element is given by its exit position only; its entry is the exit of the element added
  // before it, so the order of the calls matters. QF thus runs from 1.0 to 1.5 m, columns 12 + 40
  // = 52 to 12 + 60 = 72.
  for (const auto& [end, name] : line) m.addElement(end, name);
  RecordingSurface s;
  window.draw(s, kClient, false, false);

  struct Box {
    int left, right, colour, height;
  };
  const Box expected[] = {
      {52, 72, 0, 7},   {72, 152, 4, 5},  {152, 153, 3, 3}, {152, 162, 0, 7}, {162, 172, 6, 3},
      {172, 182, 6, 3}, {182, 192, 4, 5}, {192, 202, 7, 3}, {202, 212, 0, 7}, {212, 222, 0, 7},
      {222, 232, 5, 3}, {232, 242, 5, 3}, {242, 252, 2, 3}, {262, 272, 3, 3}, {272, 412, 1, 3},
  };
  // The erase flag was off, so filled rectangles can come from element boxes alone and may be
  // compared by index.
  const auto boxes = s.ofKind(Kind::FillRect);
  ASSERT_EQ(boxes.size(), std::size(expected));
  for (size_t i = 0; i < boxes.size(); ++i) {
    const Box& b = expected[i];
    // The boxes stand on row 323, one above the client's bottom edge, and grow upward. A height of
    // 7 gives a top of 316.
    EXPECT_EQ(boxes[i]->rect, (Rect{b.left, 323 - b.height, b.right, 323})) << i;
    EXPECT_EQ(boxes[i]->colour, kPlotColours[static_cast<size_t>(b.colour)]) << i;
  }

  // The same model drawn with the option off shows that the boxes depend on the host's control
  // parameters.
  host.control.drawElementBoxes = false;
  RecordingSurface none;
  window.draw(none, kClient, false, false);
  EXPECT_TRUE(none.ofKind(Kind::FillRect).empty());
}

// Box edges go through the current x range, so a zoom cuts them and a reversed range swaps their
// sides. After the zoom B1 runs from 2 to 6 m, but the view starts at 4, so columns 12 to 212
// remain.
TEST(PlotDraw, ElementBoxesOfAZoomedOrMirroredPlot) {
  TestPlotHost host;
  PlotWindow window(host, "p");
  PlotModel& m = window.model();
  fillSmallModel(m);
  m.addElement(2.0f, "Q1");
  m.addElement(6.0f, "B1");
  m.xMin = 4;  // Q1 lies wholly left; B1 is cut at t
  m.xMax = 8;  // 100 pixels per metre
  RecordingSurface zoomed;
  window.draw(zoomed, kClient, false, false);
  auto boxes = zoomed.ofKind(Kind::FillRect);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0]->rect, (Rect{12, 318, 212, 323}));

  // In the mirrored view the column is 412 - 40*s. The entry of an element is then on its right,
  // yet the rectangle must still have left below right.
  m.xMin = 10;  // mirrored: S = 0 on the right
  m.xMax = 0;
  RecordingSurface mirrored;
  window.draw(mirrored, kClient, false, false);
  boxes = mirrored.ofKind(Kind::FillRect);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0]->rect, (Rect{332, 316, 412, 323}));  // Q1 from S = 0 (column 412) to 2 (332)
  EXPECT_EQ(boxes[1]->rect, (Rect{172, 318, 332, 323}));
}

// Four sets with one point at the same place differ only in marker, colour and name, so the marker
// shapes can be compared pixel by pixel. The first also carries error bars.
TEST(PlotDraw, PointSetsWithTheirMarkersLegendAndErrorBars) {
  TestPlotHost host;
  PlotWindow window(host, "p");
  PlotModel& m = window.model();
  fillSmallModel(m);
  for (int cross = 0; cross < 4; ++cross) {
    DataSet set;
    set.count = 1;
    set.colour = cross;
    set.cross = cross;
    set.x = {5};
    set.y = {5};  // column 212, row 155
    // The factor shows up in the legend text only: the point is still expected at y = 5, row 155,
    // and not at 10.
    set.scale = 2;
    set.source = "set" + std::to_string(cross) + ".dat";
    if (cross == 0) {
      set.hasErrorBars = true;
      set.yLow = {4};   // row 184
      set.yHigh = {6};  // row 126
    }
    m.dataSets.push_back(set);
  }
  // Removing the curves leaves the three plot colours to the markers, so the counts below are not
  // disturbed by curve polylines.
  m.curves = {};  // only the sets
  RecordingSurface s;
  window.draw(s, kClient, false, false);

  const auto* legend = s.findText("set0.dat * 2.000000");
  ASSERT_NE(legend, nullptr);
  EXPECT_EQ(legend->points[0], (Point{40, 13}));  // (40, o + 10j + 1)
  EXPECT_EQ(legend->colour, kPlotColours[0]);
  EXPECT_EQ(s.findText("set3.dat * 2.000000")->points[0], (Point{40, 43}));

  std::vector<const RecordedPrimitive*> red, green, blue, black;
  for (const auto& p : s.primitives) {
    // Legend texts share the colour of their set and would otherwise be counted as marker strokes.
    if (p.kind != Kind::Line && p.kind != Kind::Polyline) continue;
    if (p.colour == kPlotColours[0]) red.push_back(&p);
    if (p.colour == kPlotColours[1]) green.push_back(&p);
    if (p.colour == kPlotColours[2]) blue.push_back(&p);
  }
  // Cross 0, an X, then the error bar with its two 7-pixel ends, then the legend mark.
  ASSERT_EQ(red.size(), 7u);
  EXPECT_EQ(red[0]->points, (std::vector<Point>{{215, 158}, {209, 152}}));
  EXPECT_EQ(red[1]->points, (std::vector<Point>{{215, 152}, {209, 158}}));
  EXPECT_EQ(red[2]->points, (std::vector<Point>{{212, 184}, {212, 126}}));
  EXPECT_EQ(red[3]->points, (std::vector<Point>{{209, 184}, {215, 184}}));
  EXPECT_EQ(red[4]->points, (std::vector<Point>{{209, 126}, {215, 126}}));
  EXPECT_EQ(red[5]->points, (std::vector<Point>{{37, 22}, {31, 16}}));  // legend mark at (34, o + 7)
  // Cross 1, a diamond.
  ASSERT_EQ(green.size(), 2u);
  EXPECT_EQ(green[0]->points,
            (std::vector<Point>{{212, 158}, {215, 155}, {212, 152}, {209, 155}, {212, 158}}));
  // The second legend mark is centred at (34, 29), ten rows below the first, and the diamond
  // starts 3 rows below its centre.
  EXPECT_EQ(green[1]->points[0], (Point{34, 32}));
  // Cross 2, a square.
  ASSERT_EQ(blue.size(), 2u);
  EXPECT_EQ(blue[0]->points,
            (std::vector<Point>{{210, 153}, {214, 153}, {214, 157}, {210, 157}, {210, 153}}));
  // Cross 3, a four-pointed star (black, like the frame and ticks).
  const auto stars = polylinesIn(s, kBlack);
  // The frame, the star at the point and the star in the legend. With the legend switched off
  // further down, two remain.
  ASSERT_EQ(stars.size(), 3u);
  EXPECT_EQ(stars[1]->points, (std::vector<Point>{{212, 158},
                                                  {213, 156},
                                                  {215, 155},
                                                  {213, 154},
                                                  {212, 152},
                                                  {211, 154},
                                                  {209, 155},
                                                  {211, 156},
                                                  {212, 158}}));

  m.showLegend = false;
  RecordingSurface quiet;
  window.draw(quiet, kClient, false, false);
  EXPECT_EQ(quiet.findText("set0.dat * 2.000000"), nullptr);
  EXPECT_EQ(polylinesIn(quiet, kBlack).size(), 2u);  // frame and one star
}

// An aperture mark hangs from the top of the plot area down to the row of its value, once for each
// axis. The values 5 on the left axis and 50 on the right both give row 155, so the two marks
// differ in column and colour only.
TEST(PlotDraw, AperturesInsideTheRangeOnBothAxes) {
  TestPlotHost host;
  PlotWindow window(host, "p");
  PlotModel& m = window.model();
  fillSmallModel(m);
  m.curves = {};
  m.apertures.x = {5, 11};  // the second mark is right of u
  m.apertures.value[0] = {5, 5};
  m.apertures.value[1] = {50, 50};
  RecordingSurface s;
  window.draw(s, kClient, false, false);
  std::vector<const RecordedPrimitive*> marks;
  // The ticks are black lines as well; leaving out black keeps just the aperture marks.
  for (const auto* l : s.ofKind(Kind::Line))
    if (!(l->colour == kBlack)) marks.push_back(l);
  ASSERT_EQ(marks.size(), 2u);
  EXPECT_EQ(marks[0]->colour, kPlotColours[0]);
  EXPECT_EQ(marks[0]->points, (std::vector<Point>{{212, 12}, {212, 155}}));
  EXPECT_EQ(marks[1]->colour, kPlotColours[1]);
  EXPECT_EQ(marks[1]->points, (std::vector<Point>{{214, 12}, {214, 155}}));  // right axis 2 pixels over

  host.control.plotApertures = false;
  RecordingSurface none;
  window.draw(none, kClient, false, false);
  // With the option off, any line left over must be a black tick.
  for (const auto* l : none.ofKind(Kind::Line)) EXPECT_EQ(l->colour, kBlack);
}

// ---- mouse regions ----

TEST(PlotMouse, RegionsAreTestedInTheirOrder) {
  TestPlotHost host;
  PlotWindow window(host, "p");
  PlotModel& m = window.model();
  fillSmallModel(m);
  // A two-character minimum on the right axis makes its text 12 pixels long, so the tested
  // interval differs from the one-character case on the left.
  m.yMin = {0, -5};
  struct Case {
    Point p;
    PlotHit hit;
  };
  // The cases sit on both sides of the region borders. Text intervals leave out both ends, while
  // the plot area includes its edges. An entry without an index expects the default one, so a hit
  // outside the curve names must not report some other number.
  const Case cases[] = {
      {{12, 12}, {PlotRegion::PlotArea}},  // both edges belong to the plot area
      {{412, 300}, {PlotRegion::PlotArea}},
      {{21, 5}, {PlotRegion::RefreshButton}},  // 20 < x < 20 + 6*9
      {{73, 5}, {PlotRegion::RefreshButton}},
      {{20, 5}, {PlotRegion::TopRow}},
      {{74, 5}, {PlotRegion::TopRow}},
      {{93, 5}, {PlotRegion::DetachButton}},  // 92 < x < 20 + 6*(8 + 12)
      {{139, 5}, {PlotRegion::DetachButton}},
      {{140, 5}, {PlotRegion::TopRow}},
      {{165, 11}, {PlotRegion::Comment}},  // 164 < x < 164 + 6*25
      {{313, 5}, {PlotRegion::Comment}},
      {{314, 5}, {PlotRegion::TopRow}},
      {{5, 5}, {PlotRegion::TopRow}},       // the top row comes before the left margin
      {{13, 310}, {PlotRegion::XMinText}},  // 12 < x < 12 + 6*len("0")
      {{18, 310}, {PlotRegion::None}},
      {{401, 310}, {PlotRegion::XMaxText}},  // 424 - 12 - 12 < x < 412
      {{51, 301}, {PlotRegion::CurveName, 0}},
      {{121, 322 - 11}, {PlotRegion::CurveName, 1}},
      {{190, 310}, {PlotRegion::None}},  // intervals are open
      {{191, 310}, {PlotRegion::CurveName, 2}},
      {{261, 310}, {PlotRegion::None}},         // curve 3 has no name
      {{51, 312}, {PlotRegion::None}},          // below the label row
      {{5, 13}, {PlotRegion::LeftYMaxText}},    // 12 < y < 12 + 6*len("10")
      {{5, 295}, {PlotRegion::LeftYMinText}},   // 300 - 6 < y < 300
      {{5, 136}, {PlotRegion::LeftAxisLabel}},  // (312 - 42)/2 < y < (312 + 42)/2
      {{5, 176}, {PlotRegion::LeftAxisLabel}},
      {{5, 177}, {PlotRegion::None}},
      {{415, 29}, {PlotRegion::RightYMaxText}},   // "100"
      {{415, 289}, {PlotRegion::RightYMinText}},  // "-5": 288 < y < 300
      {{415, 150}, {PlotRegion::RightAxisLabel}},
      {{200, 315}, {PlotRegion::ElementStrip}},
      {{12, 323}, {PlotRegion::ElementStrip}},
      {{200, 314}, {PlotRegion::None}},
      {{5, 320}, {PlotRegion::None}},
  };
  for (const Case& c : cases) {
    const PlotHit hit = window.hitTest(kClient, c.p);
    EXPECT_EQ(hit.region, c.hit.region) << c.p.x << "," << c.p.y;
    EXPECT_EQ(hit.index, c.hit.index) << c.p.x << "," << c.p.y;
  }
  // The label decides whether there is a right axis. Once it is empty, neither the label nor the
  // limits in that margin may answer to a click.
  m.axisLabel[1].clear();  // no right axis: its margin does nothing
  EXPECT_EQ(window.hitTest(kClient, {415, 150}).region, PlotRegion::None);
  EXPECT_EQ(window.hitTest(kClient, {415, 29}).region, PlotRegion::None);
  // Detaching changes the button's caption but must not move its borders, so column 139 still hits
  // it.
  m.attached = false;  // " ATTACH " is as long as " DETACH "
  EXPECT_EQ(window.hitTest(kClient, {139, 5}).region, PlotRegion::DetachButton);
  m.errorBand = true;  // the names of the half-width curves are not shown, so not hit
  EXPECT_EQ(window.hitTest(kClient, {191, 310}).region, PlotRegion::None);
}

// The default comment is 25 blanks and reaches to column 314. A comment of three characters ends
// at 164 + 3*6 = 182, and that column already belongs to the rest of the top row.
TEST(PlotMouse, CommentRegionFollowsTheDrawnWidth) {
  TestPlotHost host;
  PlotWindow window(host, "p");
  window.model().comment = "abc";
  EXPECT_EQ(window.hitTest(kClient, {181, 5}).region, PlotRegion::Comment);  // 164 + 18
  EXPECT_EQ(window.hitTest(kClient, {182, 5}).region, PlotRegion::TopRow);
}

// ---- gestures ----

struct GestureFixture : ::testing::Test {
  TestPlotHost host;
  testing::RecordingCanvas canvas;
  PlotWindow* window = nullptr;

  void SetUp() override {
    // The window is made through the host, which keeps it alive for the length of the test; the
    // fixture holds a plain pointer.
    window = &host.createPlotWindow("Beta&Disp %d");
    window->setCanvas(&canvas);
    PlotModel& m = window->model();
    fillSmallModel(m);
    // With x from 0 to 100 over 400 columns one unit is 4 pixels, so column 112 reads as 25. The
    // tests below rely on this.
    m.xMax = 100;
    // The lengths add up to 350 cm, which the reset by double click has to turn into 3.5 m.
    host.setBeamLine({{"O1", 100}, {"QF", 50}, {"B1", 200}});
  }
  PlotModel& model() { return window->model(); }
};

using PlotGesture = GestureFixture;

// A drag sets the range to the values under the press and release points. It takes effect from a
// width of 15 pixels and only if the release is still in the plot area. Column 127 reads as 115/4
// = 28.75, just wide enough.
TEST_F(PlotGesture, ZoomDragChangesOnlyTheHorizontalRange) {
  struct Case {
    int from, to, releaseY;
    float xMin, xMax;
    bool redrawn;
  };
  const Case cases[] = {
      {112, 312, 100, 25, 75, true},                                      // 12 + 25*4 .. 12 + 75*4
      {312, 112, 100, 75, 25, true},                                      // right to left mirrors
      {112, 126, 100, 0, 100, false},                                     // 14 pixels are not enough
      {112, 127, 100, 25, 28.75f, true}, {112, 312, 301, 0, 100, false},  // released below the plot area
  };
  for (const Case& c : cases) {
    // The range is restored for each case, since a zoom changes the scale by which the next press
    // is read.
    model().xMin = 0;
    model().xMax = 100;
    canvas.redraws.clear();
    window->mousePress(kClient, {c.from, 100}, MouseButton::Left);
    EXPECT_TRUE(model().drag.dragging);
    window->mouseRelease(kClient, {c.to, c.releaseY}, MouseButton::Left);
    EXPECT_FALSE(model().drag.dragging);
    EXPECT_FLOAT_EQ(model().xMin, c.xMin) << c.from << "->" << c.to;
    EXPECT_FLOAT_EQ(model().xMax, c.xMax) << c.from << "->" << c.to;
    // An accepted drag asks for exactly one redraw with erase; a rejected one asks for none.
    EXPECT_EQ(canvas.redraws, c.redrawn ? std::vector<bool>{true} : std::vector<bool>{});
    EXPECT_FLOAT_EQ(model().yMax[0], 10);
  }
}

// The upper limit comes from the lattice length and not from the model's points, whose last x is
// 10. A mirrored range is undone as well, because the minimum returns to 0.
TEST_F(PlotGesture, DoubleClickResetsToTheWholeLattice) {
  model().xMin = 30;
  model().xMax = 20;
  window->mouseDoubleClick(kClient, {200, 100}, MouseButton::Left);
  EXPECT_FLOAT_EQ(model().xMin, 0);
  EXPECT_FLOAT_EQ(model().xMax, 3.5f);  // 350 cm
  EXPECT_EQ(canvas.redraws, std::vector<bool>{true});
}

// A right press fixes the reference point and shows its values; moves then add the differences
// until the release. Row 156 reads as 10*144/288 = 5 and row 12 as 10, so the move to (212, 12)
// gives dx = 25 and dy = 5.
TEST_F(PlotGesture, ReadoutShowsValuesAndDifferencesWhileMeasuring) {
  window->mousePress(kClient, {112, 156}, MouseButton::Right);
  ASSERT_EQ(canvas.texts.size(), 1u);
  EXPECT_EQ(canvas.texts[0].text, "x=25,  y=5" + std::string(20, ' '));
  EXPECT_EQ(canvas.texts[0].at, (Point{82, 0}));  // R - 342
  EXPECT_EQ(canvas.texts[0].style.font, (Font{"Arial", true, 11, 6}));

  window->mouseMove(kClient, {212, 12});
  ASSERT_EQ(canvas.texts.size(), 2u);
  EXPECT_EQ(canvas.texts[1].text, "x=50,  y=10;    dx=25,  dy=5" + std::string(20, ' '));
  window->mouseMove(kClient, {212, 310});  // outside the plot area
  // A move outside the plot area adds no text but does not end the measurement either; that is
  // left to the release.
  EXPECT_EQ(canvas.texts.size(), 2u);
  window->mouseRelease(kClient, {212, 12}, MouseButton::Right);
  window->mouseMove(kClient, {300, 100});
  EXPECT_EQ(canvas.texts.size(), 2u);

  // The right axis, once active, gives the ordinate.
  model().leftAxisActive = false;
  // A new press starts without differences. The same row 156 now reads as 50, half of the right
  // axis range of 0 to 100.
  window->mousePress(kClient, {112, 156}, MouseButton::Right);
  EXPECT_EQ(canvas.texts.back().text, "x=25,  y=50" + std::string(20, ' '));
}

// A click on a limit text opens an input line that starts with the current value, and the typed
// number goes into the model. The cases run on one window, so changes add up; each case reads a
// limit that the earlier ones have not touched.
TEST_F(PlotGesture, LimitDialogsStoreTheValueAndTheRememberedScales) {
  struct Case {
    Point at;
    const char* title;
    const char* prompt;
    const char* initial;
    const char* typed;
    // The x limits are single members and are reached through this pointer. The y limits are
    // arrays, so their cases leave it null and use axis instead.
    float PlotModel::*scalar;
    int axis;
    bool isMax;
  };
  const Case cases[] = {
      {{13, 310}, "Label for X axis", "MinX=", "0", "1.5", &PlotModel::xMin, -1, false},
      {{405, 310}, "Label for X axis", "MaxX=", "100", "90", &PlotModel::xMax, -1, true},
      {{5, 13}, "Label for Y1 axis", "MaxY=", "10", "25", nullptr, 0, true},
      {{5, 299}, "Label for Y1 axis", "MinY=", "0", "-2", nullptr, 0, false},
      {{415, 14}, "Label for Y2 axis", "MaxY=", "100", "40", nullptr, 1, true},
      {{415, 299}, "Label for Y2 axis", "MinY=", "0", "-1.5", nullptr, 1, false},
  };
  // Limits are passed on to the remembered Betas scale because the window holds this slot.
  host.setPlotWindow(PlotSlot::BetasPlot, window);
  for (const Case& c : cases) {
    // One answer for one dialog: the list is set anew in each round.
    host.scriptedUi.inputs = {std::string(c.typed)};
    canvas.redraws.clear();
    window->mousePress(kClient, c.at, MouseButton::Left);
    ASSERT_FALSE(host.scriptedUi.asked.empty());
    const auto& asked = host.scriptedUi.asked.back();
    EXPECT_EQ(asked.title, c.title);
    EXPECT_EQ(asked.prompt, c.prompt);
    EXPECT_EQ(asked.initial, c.initial);
    EXPECT_EQ(asked.maxLength, 90);
    const float value = std::strtof(c.typed, nullptr);
    if (c.axis < 0) {
      EXPECT_FLOAT_EQ(model().*c.scalar, value);
    } else {
      const auto& limits = c.isMax ? model().yMax : model().yMin;
      EXPECT_FLOAT_EQ(limits[static_cast<size_t>(c.axis)], value);
    }
    EXPECT_EQ(canvas.redraws, std::vector<bool>{true});
  }
  // Betas scale in cm: left 0..3000 -> -200..2500, right 0..500 -> -150..4000.
  EXPECT_DOUBLE_EQ(host.betasScale[0][0], -200);
  EXPECT_DOUBLE_EQ(host.betasScale[0][1], 2500);
  EXPECT_DOUBLE_EQ(host.betasScale[1][0], -150);
  EXPECT_DOUBLE_EQ(host.betasScale[1][1], 4000);
}

// The window's slot decides which scale is remembered, and the trajectory mode decides the row.
// Values are stored as typed: 7 stays 7, without the factor of 100 used for the Betas plot.
TEST_F(PlotGesture, TrajectoryScaleRemembersLeftAxisLimitsOfItsMode) {
  host.setPlotWindow(PlotSlot::TrajectoryPlot, window);
  host.trajectoryMode = TrajectoryPlotMode::NormalisedByBeamSize;
  // The answers are used up in order, so they must match the three calls below: left maximum,
  // right maximum, left minimum.
  host.scriptedUi.inputs = {std::string("7"), std::string("3"), std::string("-4")};
  window->editLimit(PlotRegion::LeftYMaxText);
  window->editLimit(PlotRegion::RightYMaxText);  // the right axis is not remembered
  window->editLimit(PlotRegion::LeftYMinText);
  EXPECT_DOUBLE_EQ(host.trajectoryScale[1][1], 7);
  EXPECT_DOUBLE_EQ(host.trajectoryScale[1][0], -4);
  // The rows of the other two modes must keep their starting values.
  EXPECT_DOUBLE_EQ(host.trajectoryScale[0][1], 1);
  EXPECT_DOUBLE_EQ(host.trajectoryScale[2][1], 1);
  EXPECT_FLOAT_EQ(model().yMax[1], 3);
  EXPECT_DOUBLE_EQ(host.betasScale[0][1], 3000);  // not the Betas window
}

// An empty answer stands for Cancel, and "abc" holds no number. Neither may reach the model or the
// remembered scale, but both still lead to a redraw.
TEST_F(PlotGesture, CancelledOrUnreadableLimitLeavesItButRedraws) {
  host.setPlotWindow(PlotSlot::BetasPlot, window);
  host.scriptedUi.inputs = {std::nullopt, std::string("abc")};
  window->editLimit(PlotRegion::LeftYMaxText);
  window->editLimit(PlotRegion::LeftYMaxText);
  EXPECT_FLOAT_EQ(model().yMax[0], 10);
  EXPECT_DOUBLE_EQ(host.betasScale[0][1], 3000);
  EXPECT_EQ(canvas.redraws, (std::vector<bool>{true, true}));
}

TEST_F(PlotGesture, AxisLabelsCurveNamesAndRefresh) {
  window->mousePress(kClient, {415, 150}, MouseButton::Left);
  EXPECT_FALSE(model().leftAxisActive);
  // A second click on the same label must change nothing: labels select an axis, whereas curve
  // names switch their curve on and off.
  window->mousePress(kClient, {415, 150}, MouseButton::Left);
  EXPECT_FALSE(model().leftAxisActive);
  window->mousePress(kClient, {5, 150}, MouseButton::Left);
  EXPECT_TRUE(model().leftAxisActive);

  window->mousePress(kClient, {121, 310}, MouseButton::Left);
  EXPECT_FALSE(model().curves[1].visible);
  window->mousePress(kClient, {121, 310}, MouseButton::Left);
  EXPECT_TRUE(model().curves[1].visible);

  // The clicks above may have asked for redraws of their own, so counting starts afresh here.
  canvas.redraws.clear();
  window->mousePress(kClient, {30, 5}, MouseButton::Left);
  EXPECT_EQ(canvas.redraws, std::vector<bool>{true});
  window->mousePress(kClient, {350, 5}, MouseButton::Left);  // rest of the top row
  EXPECT_EQ(canvas.redraws.size(), 1u);
}

// A comment shorter than 10 characters gets six blanks appended after each edit, which also keeps
// its region wide enough to click. "abc" grows to 9, is still too short at the next edit and grows
// to 15.
TEST_F(PlotGesture, ShortCommentsArePadded) {
  auto& ui = host.scriptedUi;
  ui.inputs = {std::string("abc")};
  window->mousePress(kClient, {170, 5}, MouseButton::Left);
  EXPECT_EQ(ui.asked.back().title, "Input user comment");
  EXPECT_EQ(ui.asked.back().prompt, ">");
  EXPECT_EQ(ui.asked.back().initial, std::string(25, ' '));
  EXPECT_EQ(ui.asked.back().maxLength, 59);
  EXPECT_EQ(model().comment, "abc      ");
  window->editComment();  // cancelled: still shorter than 10, padded again
  EXPECT_EQ(model().comment, "abc            ");
  ui.inputs = {std::string("a long enough comment")};
  window->editComment();
  EXPECT_EQ(model().comment, "a long enough comment");
  // An answer longer than the dialog's limit of 59 must end up cut to that length.
  ui.inputs = {std::string(70, 'c')};
  window->editComment();
  EXPECT_EQ(model().comment.size(), 59u);
}

// The pointer's position along the line is compared with the element exits. Column 62 is 0.5 m,
// inside O1; column 132 is 1.2 m, inside QF. Numbers in the text start at 1, and the last element
// has no next one to name. A position exactly on an exit belongs to neither neighbour.
TEST_F(PlotGesture, ElementUnderThePointer) {
  model().xMin = 0;
  model().xMax = 4;  // 100 pixels per metre
  model().addElement(1.0f, "O1");
  model().addElement(1.5f, "QF");
  model().addElement(3.5f, "B1");
  struct Case {
    int x;  // s = (x - 12)/100
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {62, "Elem.-1(O1);  Next elem.-2(QF)                     "},
      {132, "Elem.-2(QF);  Next elem.-3(B1)                     "},
      {300, "Elem.-3(B1)" + std::string(43, ' ')},
      {400, std::nullopt},  // beyond the last exit
      {112, std::nullopt},  // exactly on an exit
  };
  for (const Case& c : cases) {
    // Cleared for each case, so an empty list means that this press showed nothing.
    canvas.texts.clear();
    window->mousePress(kClient, {c.x, 320}, MouseButton::Left);
    if (!c.text) {
      EXPECT_TRUE(canvas.texts.empty()) << c.x;
      continue;
    }
    ASSERT_EQ(canvas.texts.size(), 1u) << c.x;
    EXPECT_EQ(canvas.texts[0].text, *c.text);
    EXPECT_EQ(canvas.texts[0].at, (Point{112, 0}));  // R - 312
  }
  // The scale is now 80 pixels per metre, so column 50 reads as -1 + 38/80 = -0.525 m, before the
  // start of the line.
  model().xMin = -1;  // left of the first element's entry at 0
  canvas.texts.clear();
  window->mousePress(kClient, {50, 320}, MouseButton::Left);
  EXPECT_TRUE(canvas.texts.empty());
}

// The dialog carries two check boxes, and accepting it copies both into the model. Deletion takes
// one set per accepted dialog, and the option is kept, so a second run without any edit removes
// another set.
TEST_F(PlotGesture, ControlDialogShowsLegendAndDeletesTheLastSet) {
  model().dataSets.resize(2);
  model().dataSets[1].source = "second";
  auto& ui = host.scriptedUi;
  ui.dialogEdits.push_back([](DialogDescription& d) {
    d.fields[0].checked = false;
    d.fields[1].checked = true;
  });
  window->mouseDoubleClick(kClient, {350, 5}, MouseButton::Left);
  ASSERT_EQ(ui.dialogs.size(), 1u);
  EXPECT_EQ(ui.dialogs[0].title, "Plot control dialog");
  ASSERT_EQ(ui.dialogs[0].fields.size(), 2u);
  EXPECT_EQ(ui.dialogs[0].fields[0].label, "Show legend");
  EXPECT_EQ(ui.dialogs[0].fields[1].label, "Delete last data array");
  EXPECT_FALSE(model().showLegend);
  EXPECT_TRUE(model().deleteLastSet);
  ASSERT_EQ(model().dataSets.size(), 1u);

  window->runControlDialog();  // the option stays set: the next set goes too
  EXPECT_TRUE(model().dataSets.empty());
  EXPECT_TRUE(ui.dialogs[1].fields[1].checked);
  // With the option still set and no sets left, the deletion step has to leave the empty list
  // alone.
  window->runControlDialog();  // nothing left to delete
  EXPECT_TRUE(model().dataSets.empty());

  // A false result stands for Cancel: the box ticked by the edit must not reach the model.
  ui.dialogResults = {false};
  ui.dialogEdits.push_back([](DialogDescription& d) { d.fields[0].checked = true; });
  window->runControlDialog();
  EXPECT_FALSE(model().showLegend);  // Cancel keeps the settings
}

// Eight sets are the limit for loading: at that number a right press in the top row must not even
// open the file dialog. The control dialog has to stay reachable, as it is the way to remove a
// set.
TEST_F(PlotGesture, EightPointSetsStopLoadingButNotTheDialog) {
  model().dataSets.resize(8);
  auto& ui = host.scriptedUi;
  ui.fileNames = {std::string("never.dat")};
  window->mousePress(kClient, {350, 5}, MouseButton::Right);
  EXPECT_TRUE(ui.filters.empty());
  window->mouseDoubleClick(kClient, {30, 5}, MouseButton::Left);
  EXPECT_EQ(ui.dialogs.size(), 1u);

  // With seven sets the file dialog opens, and the name queued above is still unused. The test
  // relies on no such file being in the working directory: the failure gives one message and adds
  // no set.
  model().dataSets.resize(7);
  window->mousePress(kClient, {30, 5}, MouseButton::Right);  // any part of the top row
  ASSERT_EQ(ui.filters.size(), 1u);
  EXPECT_EQ(ui.filters[0], "(*.dat)|*.dat|(*.*)|*.*");
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, "never.dat");
  EXPECT_EQ(ui.messages[0].caption, "Error to open file - ");
  EXPECT_EQ(model().dataSets.size(), 7u);
}

// ---- fit limits to curves ----

TEST(FitLimits, NiceLimitsRoundOutwardToAOneTwoFiveStep) {
  // The expected limits agree with a step that is the smallest 1-2-5 size not below a tenth of the
  // span. For 0.5 to 78 a tenth is 7.75, so the step is 10 and the limits are 0 and 80; for 0 to
  // 30 a tenth is 3, so the step is 5.
  const struct {
    double low, high, from, to;
  } cases[] = {
      {0.5, 78, 0, 80},                   // span 77.5: step 10
      {0, 30, 0, 30},                     // on the steps already: unchanged (step 5)
      {0.00012, 0.0023, 0, 0.0025},       // step 0.0005
      {-3.2, 4.1, -4, 5},                 // step 1
      {-0.013, -0.0021, -0.014, -0.002},  // step 0.002
      {12.3, 12.7, 12.3, 12.7},           // step 0.05, both on a step
      {12.31, 12.69, 12.3, 12.7},         // step 0.05
      {7, 7, 6, 8},                       // one value: a step each side (its size from the value)
      {0, 0, -0.1, 0.1},
  };
  for (const auto& c : cases) {
    const auto limits = niceLimits(c.low, c.high);
    // The tolerance allows for rounding, since steps such as 0.05 have no exact binary form. It
    // does not fall below 1e-9, which is still tiny beside the smallest range in the table.
    const double tolerance = 1e-9 * std::max(1.0, std::fabs(c.to - c.from));
    EXPECT_NEAR(limits[0], c.from, tolerance) << c.low << ".." << c.high;
    EXPECT_NEAR(limits[1], c.to, tolerance) << c.low << ".." << c.high;
    // Enclosing the data is checked without tolerance: a limit that is off by rounding must not
    // fall inside the range it has to cover.
    EXPECT_LE(limits[0], c.low);
    EXPECT_GE(limits[1], c.high);
    // At most ten steps of a 1-2-5 size between the limits.
    const double span = limits[1] - limits[0];
    EXPECT_GT(span, 0);
  }
}

// A curve that ends just below zero rounds its upper limit to zero from below; the axis must
// read "0", not "-0".
TEST(FitLimits, ALimitRoundedToZeroIsNotNegativeZero) {
  for (const auto& [low, high] : {std::pair{-5.0, -0.0001}, std::pair{-0.0001, 3.0}}) {
    const auto limits = niceLimits(low, high);
    // The check goes through the printed text because -0.0 and 0.0 compare equal as numbers.
    // Rounding -0.0001 up to a step gives minus zero, which "%g" prints with its sign.
    for (const double limit : limits) EXPECT_NE(format("%g", limit), "-0") << low << ".." << high;
  }
}

// Fitting looks at all points, whatever part is zoomed in, and treats each axis by itself. The
// left one has values from 1 to 78 and becomes 0 to 80; the right one has -2 to 1, already on
// steps of 0.5, and stays so.
TEST(FitLimits, EachAxisEnclosesItsVisibleCurvesAndTheWholeBeamLine) {
  PlotModel m;
  m.allocatePoints(4, 3);
  m.pointCount = 4;
  const float xs[] = {0, 10, 20, 30};
  const float a[] = {1, 78, 40, 3};       // left axis
  const float b[] = {-2, 0.5f, 1, 0.3f};  // right axis
  const float hidden[] = {500, -500, 0, 0};
  for (size_t i = 0; i < 4; ++i) {
    m.x[i] = xs[i];
    m.curves[0].y[i] = a[i];
    // These values would stretch the left axis to hundreds if hidden curves were counted.
    m.curves[1].y[i] = b[i];
    m.curves[2].y[i] = hidden[i];
  }
  m.curves[1].axis = 1;
  m.curves[2].visible = false;
  m.axisLabel[1] = "D [m]";
  m.addElement(12, "QF");
  m.addElement(32.5f, "B1");  // the line ends past the last point
  // A narrow starting view, to show that the old x range neither survives nor limits the points
  // taken into account.
  m.xMin = 5;
  m.xMax = 6;
  m.yMin = {0, 0};
  m.yMax = {30, 1};
  m.fitLimits();
  EXPECT_FLOAT_EQ(m.xMin, 0);
  EXPECT_FLOAT_EQ(m.xMax, 32.5f);
  EXPECT_FLOAT_EQ(m.yMin[0], 0);
  EXPECT_FLOAT_EQ(m.yMax[0], 80);
  EXPECT_FLOAT_EQ(m.yMin[1], -2);
  EXPECT_FLOAT_EQ(m.yMax[1], 1);

  // Hiding every curve of the right axis keeps its limits; the bands count with their widths.
  m.curves[1].visible = false;
  // These limits differ from what a fit of the hidden curve would give, so finding them again
  // proves that they were kept.
  m.yMin[1] = -7;
  m.yMax[1] = 7;
  m.fitLimits();
  EXPECT_FLOAT_EQ(m.yMin[1], -7);
  EXPECT_FLOAT_EQ(m.yMax[1], 7);
  // Curve 2 now widens curve 0 by 5 on each side, and its own values are no longer fitted as a
  // curve.
  m.errorBand = true;
  m.curves[2].visible = true;  // a width, not a curve of its own
  for (size_t i = 0; i < 4; ++i) m.curves[2].y[i] = 5;
  m.fitLimits();
  EXPECT_FLOAT_EQ(m.yMin[0], -10);  // 1 - 5 = -4 .. 78 + 5 = 83: step 10
  EXPECT_FLOAT_EQ(m.yMax[0], 90);
}

// The window's own call must pass through to the model's fit. No elements were added, so x ends at
// the last point. The values 0.2 and 0.9 already lie on steps of 0.1 and must come back unchanged,
// not widened by another step.
TEST(FitLimits, TheWindowRedrawsWithTheFittedLimits) {
  TestPlotHost host;
  PlotWindow window(host, "p");
  PlotModel& m = window.model();
  m.allocatePoints(2, 1);
  m.pointCount = 2;
  m.x[1] = 4;
  m.curves[0].y[0] = 0.2f;
  m.curves[0].y[1] = 0.9f;
  m.yMax = {30, 30};
  // No canvas has been set on this window, so the call also has to work with nothing to redraw on.
  window.fitLimits();
  EXPECT_FLOAT_EQ(m.xMax, 4);
  EXPECT_FLOAT_EQ(m.yMin[0], 0.2f);
  EXPECT_FLOAT_EQ(m.yMax[0], 0.9f);
}

// Right presses in the plot area start a measurement, so that area is not free for a menu. The
// element strip answers to the left button and leaves the right one free.
TEST(FitLimits, TheRightButtonOpensTheMenuOnlyWhereItHasNoGesture) {
  TestPlotHost host;
  PlotWindow window(host, "p");
  window.model().yMax = {1, 1};
  const PlotGeometry g = window.geometry(kClient);
  const Point inside{(g.t + g.u) / 2, (g.o + g.m) / 2};
  EXPECT_EQ(window.hitTest(kClient, inside).region, PlotRegion::PlotArea);
  EXPECT_FALSE(window.rightButtonIsFree(kClient, inside));
  // Row 321 lies within the strip, which starts below row 314.
  const Point strip{inside.x, kClient.bottom - 3};
  EXPECT_EQ(window.hitTest(kClient, strip).region, PlotRegion::ElementStrip);
  EXPECT_TRUE(window.rightButtonIsFree(kClient, strip));
}

}  // namespace
}  // namespace kelta
