// Reference curves drawn dashed over the curves, and unknown values (NaN) in curves and
// references: gaps in the picture, left out of the fitted limits.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "app/plots/plot_window.h"
#include "app/plots/recording_surface.h"
#include "plot_test_host.h"

namespace kelta {
namespace {

using testing::polylinesIn;
using testing::TestPlotHost;
using Kind = RecordedPrimitive::Kind;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// 424 x 324 client: columns t = 12 .. u = 412, rows o = 12 .. m = 300.
constexpr Rect kClient{0, 0, 424, 324};

// x from 0 to 10 m: 40 pixels a metre from column 12. Left axis 0..10, right axis 0..100.
void fillModel(PlotModel& m) {
  m.xMin = 0;
  m.xMax = 10;
  m.yMin = {0, 0};
  m.yMax = {10, 100};
  m.allocatePoints(2, 3);
  m.pointCount = 3;
  m.x = {0, 5, 10};
  m.curves[0].name = "BETA_X";
  m.curves[0].y = {2, 2, 2};
  m.curves[1].name = "BETA_Y";
  m.curves[1].y = {3, 3, 3};
  m.curves[2].name = "DISP_X";
  m.curves[2].axis = 1;
  m.curves[2].y = {10, 10, 10};
  m.axisLabel = {"BETA[m]", "DISP[m]"};
}

TEST(PlotReference, DashedInTheColourAndOnTheAxisOfItsCurveAndHiddenWithIt) {
  TestPlotHost host;
  PlotWindow window(host, "p");
  PlotModel& m = window.model();
  fillModel(m);
  m.referenceX = {0, 2.5f, 5, 7.5f, 10};
  m.referenceY[0] = {1, 2, 3, 4, 5};
  m.referenceY[2] = {0, 25, 50, 75, 100};  // right axis: on the left one it would leave the frame
  EXPECT_TRUE(m.hasReference());
  RecordingSurface s;
  window.draw(s, kClient, false, false);

  const std::vector<Point> columns = {{12, 0}, {112, 0}, {212, 0}, {312, 0}, {412, 0}};
  // Left axis: row 299 - 28.7 Y; right axis: row 299 - 2.87 Y; truncated.
  const struct {
    size_t curve;
    std::vector<int> rows;
  } expected[] = {{0, {270, 241, 212, 184, 155}}, {2, {299, 227, 155, 83, 12}}};
  for (const auto& e : expected) {
    const auto lines = polylinesIn(s, kPlotColours[e.curve]);
    ASSERT_EQ(lines.size(), 2u) << e.curve;
    EXPECT_EQ(lines[0]->penStyle, PenStyle::Solid) << e.curve;  // the curve first
    const RecordedPrimitive& dashed = *lines[1];
    EXPECT_EQ(dashed.penStyle, PenStyle::Dash) << e.curve;
    EXPECT_EQ(dashed.penWidth, 1) << e.curve;
    ASSERT_EQ(dashed.points.size(), e.rows.size()) << e.curve;
    for (size_t p = 0; p < e.rows.size(); ++p)
      EXPECT_EQ(dashed.points[p], (Point{columns[p].x, e.rows[p]})) << e.curve << " point " << p;
  }
  // Curve 1 has no reference: its solid line only.
  ASSERT_EQ(polylinesIn(s, kPlotColours[1]).size(), 1u);

  // Clicking a curve's name hides the curve and its reference; the others stay.
  const Point dispName{190 + 3, 301 + 5};
  window.mousePress(kClient, dispName, MouseButton::Left);
  ASSERT_FALSE(m.curves[2].visible);
  RecordingSurface hidden;
  window.draw(hidden, kClient, false, false);
  EXPECT_TRUE(polylinesIn(hidden, kPlotColours[2]).empty());
  EXPECT_EQ(polylinesIn(hidden, kPlotColours[0]).size(), 2u);

  m.clearReference();
  EXPECT_FALSE(m.hasReference());
  RecordingSurface cleared;
  window.draw(cleared, kClient, false, false);
  for (const auto* p : cleared.ofKind(Kind::Polyline)) EXPECT_EQ(p->penStyle, PenStyle::Solid);
}

// Which samples are drawn, and in how many polylines, when some are not finite; the same for a
// curve and for a reference curve.
TEST(PlotReference, UnknownValuesBreakTheLineAndAreNeverDrawn) {
  const struct Case {
    const char* what;
    std::vector<float> x, y;
    std::vector<std::vector<size_t>> runs;  // sample indices of each polyline
  } cases[] = {
      {"NaN in the middle", {0, 2.5f, 5, 7.5f, 10}, {0, 5, kNaN, 7, 8}, {{0, 1}, {3, 4}}},
      {"NaN at both ends", {0, 2.5f, 5, 7.5f, 10}, {kNaN, 5, 6, 7, kNaN}, {{1, 2, 3}}},
      {"a lone point between NaNs", {0, 2.5f, 5, 7.5f, 10}, {1, 2, kNaN, 7, kNaN}, {{0, 1}}},
      {"NaN abscissa", {0, 2.5f, kNaN, 7.5f, 10}, {1, 2, 3, 4, 5}, {{0, 1}, {3, 4}}},
      {"infinite value", {0, 2.5f, 5, 7.5f, 10}, {1, 2, 3, -kInf, 5}, {{0, 1, 2}}},
      {"nothing known", {0, 2.5f, 5}, {kNaN, kNaN, kNaN}, {}},
  };
  for (const Case& c : cases) {
    for (const bool reference : {false, true}) {
      TestPlotHost host;
      PlotWindow window(host, "p");
      PlotModel& m = window.model();
      fillModel(m);
      if (reference) {
        m.referenceX = c.x;
        m.referenceY[1] = c.y;
      } else {
        m.allocatePoints(static_cast<int>(c.x.size()) - 1, 3);
        m.pointCount = static_cast<int>(c.x.size());
        m.x = c.x;
        m.curves[1].y = c.y;
      }
      RecordingSurface s;
      window.draw(s, kClient, false, false);

      const PlotGeometry g = window.geometry(kClient);
      std::vector<const RecordedPrimitive*> lines;
      for (const auto* p : polylinesIn(s, kPlotColours[1]))
        if ((p->penStyle == PenStyle::Dash) == reference) lines.push_back(p);
      const std::string label = std::string(c.what) + (reference ? " (reference)" : " (curve)");
      ASSERT_EQ(lines.size(), c.runs.size()) << label;
      for (size_t r = 0; r < c.runs.size(); ++r) {
        std::vector<Point> points;
        for (const size_t i : c.runs[r])
          points.push_back({g.column.toPixel(c.x[i]), g.row[0].toPixel(c.y[i])});
        EXPECT_EQ(lines[r]->points, points) << label << " run " << r;
      }
    }
  }
}

TEST(PlotReference, FittedLimitsEncloseVisibleReferencesAndSkipUnknownValues) {
  PlotModel m;
  m.allocatePoints(2, 3);
  m.pointCount = 3;
  m.x = {kNaN, 5, 10};  // no beam line: the abscissas alone give the horizontal limits
  m.curves[0].y = {1, 3, kNaN};
  m.curves[1].y = {1, 2, 3};
  m.curves[1].visible = false;
  m.curves[2].axis = 1;
  m.curves[2].y = {1, 2, 3};
  m.axisLabel[1] = "D [m]";
  m.referenceX = {0, 5, 10, kNaN};
  m.referenceY[0] = {0.5f, 12, kNaN, 40};  // the 40 stands at an unknown abscissa
  m.referenceY[1] = {-1000, 1000, 0, 0};   // its curve is hidden
  m.referenceY[2] = {-45, kNaN, 10, 0};

  m.fitLimits();
  EXPECT_FLOAT_EQ(m.xMin, 5);
  EXPECT_FLOAT_EQ(m.xMax, 10);
  EXPECT_FLOAT_EQ(m.yMin[0], 0);  // 0.5 .. 12: step 2
  EXPECT_FLOAT_EQ(m.yMax[0], 12);
  EXPECT_FLOAT_EQ(m.yMin[1], -50);  // -45 .. 10: step 10
  EXPECT_FLOAT_EQ(m.yMax[1], 10);

  // Hiding a curve takes its reference out of the fit.
  m.curves[2].visible = false;
  m.yMin[1] = -1;
  m.yMax[1] = 1;
  m.fitLimits();
  EXPECT_FLOAT_EQ(m.yMin[1], -1);
  EXPECT_FLOAT_EQ(m.yMax[1], 1);

  // Without the reference the curve alone: 3 .. 3 (the 1 stands at the unknown abscissa), a
  // step on either side.
  m.clearReference();
  m.fitLimits();
  EXPECT_FLOAT_EQ(m.yMin[0], 2.5f);
  EXPECT_FLOAT_EQ(m.yMax[0], 3.5f);
  for (const float limit : {m.xMin, m.xMax, m.yMin[0], m.yMax[0], m.yMin[1], m.yMax[1]})
    EXPECT_TRUE(std::isfinite(limit));
}

}  // namespace
}  // namespace kelta
