// The external plot: the dialog and its defaults, the reading of data files, the picture, the
// mouse gestures and the Tools|Show External file command.
#include "app/tools/external_plot.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "app/plots/recording_surface.h"
#include "app/tools/tools_windows_commands.h"
#include "plot_test_host.h"
#include "session_test_support.h"

namespace kelta {
namespace {

using Kind = RecordedPrimitive::Kind;
using testing::RecordingCanvas;
using testing::RecordingUi;

// Plot area columns xl = 12 .. xr = 412, rows yt = 12 .. yb = 300.
constexpr Rect kClient{0, 0, 424, 324};
const std::string kData = KELTA_TEST_DATA;

TEST(ExterPlotDlg, ShowsTheDefaultsInTheOrderOfTheDialog) {
  RecordingUi ui;
  ui.dialogResults.push_back(false);
  ExternalPlotState settings;
  EXPECT_FALSE(runExterPlotDlg(ui, settings));
  ASSERT_EQ(ui.dialogs.size(), 1u);
  const DialogDescription& d = ui.dialogs[0];
  EXPECT_EQ(d.title, "External Plot Dialog");
  std::vector<std::string> texts;
  for (const DialogField& f : d.fields)
    if (f.kind == DialogField::Kind::Text) texts.push_back(f.text);
  // The two empty texts are the file name and the plot capture. Three fields each follow for the
  // X, left and right axes, then column 1 for x. Every curve then has a column, an axis letter and
  // a legend; curve 1 reads column 2, and the 0 of the others means that they have no data.
  EXPECT_EQ(texts,
            (std::vector<std::string>{"",  "",  "0",  "1", "10", "-1", "1", "10", "-1", "1", "10", "1",
                                      "2", "L", "Y1", "0", "L",  "Y2", "0", "L",  "Y3", "0", "L",  "Y4"}));
  int checked = 0;
  for (const DialogField& f : d.fields) checked += f.kind == DialogField::Kind::CheckBox && f.checked;
  EXPECT_EQ(checked, 8);  // Line and Cross of every curve; "Get File Name" unchecked
  EXPECT_EQ(d.find("FILE NAME")->maxLength, 255);
  EXPECT_EQ(d.find("Plot capture")->maxLength, 63);
  EXPECT_EQ(d.find("Y-axis(R,L)")->accepted, "LRlr");
}

TEST(ExterPlotDlg, ReadsEachAxisFromItsOwnFieldsAndBrowsesForTheFile) {
  RecordingUi ui;
  // First OK with "Get File Name": the file dialog, then the dialog again with the chosen name.
  ui.dialogEdits.push_back([](DialogDescription& d) {
    d.find(kGetFileNameLabel)->checked = true;
    int mins = 0;
    // Three fields share the label MIN, so they are told apart by their place in the dialog and
    // get 10, 20 and 30. A search by label would reach only one of them.
    for (DialogField& f : d.fields)
      if (f.label == "MIN") f.text = std::to_string(++mins * 10);  // X, left, right
  });
  ui.fileNames.push_back("/data/orbit.dat");
  ui.dialogEdits.push_back([](DialogDescription& d) { d.find("Y-axis(R,L)")->text = "r"; });
  ExternalPlotState s;
  ASSERT_TRUE(runExterPlotDlg(ui, s));
  // The checked box leads to the file dialog and back. It must come back unchecked, or the second
  // OK would ask for a file again.
  ASSERT_EQ(ui.dialogs.size(), 2u);
  EXPECT_EQ(ui.filters, (std::vector<std::string>{"(*.dat)|*.dat|(*.*)|*.*"}));
  EXPECT_EQ(ui.dialogs[1].find("FILE NAME")->text, "/data/orbit.dat");
  EXPECT_EQ(s.dataFileName, "/data/orbit.dat");
  EXPECT_EQ(s.xMin, 10);
  EXPECT_EQ(s.yMin[0], 20);
  EXPECT_EQ(s.yMin[1], 30);
  EXPECT_EQ(s.curves[0].axis, 'r');
  // The letter is kept as typed, in lower case, and still counts as the right axis.
  EXPECT_EQ(s.curves[0].axisIndex(), 1);
}

TEST(ExternalData, CommentsAreSkippedEmptyAndShortLinesReadZeros) {
  ExternalPlotState s;
  s.curves[1].column = 3;
  s.curves[2].column = 25;  // beyond the 20 numbers read: zeros
  // A line longer than 254 characters is one point, read from its start.
  std::istringstream in("# s x y\n; note\n4\t1\t2\n\n2\t3\r\n5 6" + std::string(300, ' ') + "9 9\n");
  const ExternalData d = readExternalData(in, s);
  // Columns count from 1. Both comment lines vanish, but the empty line counts as a point of
  // zeros. In the last line the 9s lie past character 254 and are cut off, so column 3 reads 0
  // there and not 9, and they do not form a point of their own.
  EXPECT_EQ(d.x, (std::vector<float>{4, 0, 2, 5}));
  EXPECT_EQ(d.y[0], (std::vector<float>{1, 0, 3, 6}));
  EXPECT_EQ(d.y[1], (std::vector<float>{2, 0, 0, 0}));
  EXPECT_EQ(d.y[2], (std::vector<float>{0, 0, 0, 0}));
  EXPECT_TRUE(d.y[3].empty());  // no column: no data
}

// ui is declared before window because members are built in that order and the window takes ui in
// its constructor. Data are loaded straight into the window's state, so the tests start with a
// filled plot and need no dialog.
struct ExternalFixture {
  RecordingUi ui;
  ExternalPlot window{ui, "External plot from file x"};
  RecordingSurface surface;
  RecordingCanvas canvas;

  explicit ExternalFixture(const std::string& file = kData + "/external_two_columns.dat") {
    window.setCanvas(&canvas);
    // A fixed clock makes the printed date equal to pageDate(0) on each run.
    window.setClock([] { return std::time_t{0}; });
    ExternalPlotState settings;
    settings.dataFileName = file;
    EXPECT_TRUE(loadExternalData(window.state(), settings, ui));
  }
  void draw(bool printing = false) {
    // Without this the counts in the tests would include the picture drawn before.
    surface.clear();
    window.draw(surface, kClient, true, printing);
  }
};

TEST(ExternalPlotWindow, DefaultsDrawCurveOneInRedWithCrossesAndEveryLegend) {
  ExternalFixture f;
  EXPECT_EQ(f.window.state().pointCount, 3);
  f.draw();
  const auto polylines = f.surface.ofKind(Kind::Polyline);
  ASSERT_EQ(polylines.size(), 2u);  // the frame and curve 1
  // Its coordinates are cut, not rounded: y = -0.5 gives 299 - 71.75 = 227.25, so row 227, and
  // 0.9f * 400 stays just under 360, so the last column is 371 and not 372.
  const RecordedPrimitive& curve = *polylines[1];
  EXPECT_EQ(curve.colour, (Colour{255, 0, 0}));
  // Column 12 + x * 400 over [0, 1] (0.9f is a little below 0.9); row 299 - (y + 1) * 287 / 2
  // over [-1, 1].
  EXPECT_EQ(curve.points, (std::vector<Point>{{52, 227}, {172, 119}, {371, 47}}));
  // An X of two strokes at each point, in red.
  int redStrokes = 0;
  for (const auto* l : f.surface.ofKind(Kind::Line)) redStrokes += l->colour == Colour{255, 0, 0};
  EXPECT_EQ(redStrokes, 6);
  const Colour colours[] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0, 0, 0}};
  for (int i = 0; i < 4; ++i) {
    const auto* legend = f.surface.findText("Y" + std::to_string(i + 1));
    ASSERT_NE(legend, nullptr);
    EXPECT_EQ(legend->points[0], (Point{50 + 70 * i, 301}));
    EXPECT_EQ(legend->colour, colours[i]);
    EXPECT_EQ(legend->style.background, kLightGray);
  }
  EXPECT_EQ(f.surface.findText(" REDRAW  ")->points[0], (Point{92, 1}));
}

TEST(ExternalPlotWindow, MarkersOfTheFourCurvesAndACurveOnTheRightAxis) {
  ExternalFixture f;
  ExternalPlotState& s = f.window.state();
  for (size_t i = 0; i < 4; ++i) {
    // The values go straight into the state. The column is set too, since 0 would mean a curve
    // without data.
    s.curves[i].y = {0.5f, 0.5f, 0.5f};
    s.curves[i].column = 2;
    s.curves[i].drawLine = false;
  }
  s.curves[3].axis = 'R';
  s.yMin[1] = 0.5f;
  s.yMax[1] = 1.5f;
  f.draw();
  EXPECT_EQ(f.surface.ofKind(Kind::Polyline).size(), 1u);  // the frame only
  // One rectangle per point of curve 3; curve 1 has its crosses, curve 2 the green plus signs and
  // curve 4 the circles.
  EXPECT_EQ(f.surface.ofKind(Kind::Rectangle).size(), 3u);
  const auto circles = f.surface.ofKind(Kind::Ellipse);
  ASSERT_EQ(circles.size(), 3u);
  EXPECT_EQ(circles[0]->fill, kWhite);
  // The right axis runs from 0.5 to 1.5 here, so 0.5 is at its lower end. On the left axis from -1
  // to 1 the same value would be near row 83.
  EXPECT_EQ(circles[0]->rect.bottom - 2, 299);  // 0.5 at the bottom of the right axis
  int plusStrokes = 0;
  for (const auto* l : f.surface.ofKind(Kind::Line)) plusStrokes += l->colour == Colour{0, 255, 0};
  EXPECT_EQ(plusStrokes, 6);
}

TEST(ExternalPlotWindow, RightLimitsAreWrittenOnlyWhileTheyDiffer) {
  const auto turnedTexts = [](const RecordingSurface& surface) {
    int n = 0;
    for (const auto* t : surface.ofKind(Kind::Text)) n += t->style.rotation == 900;
    return n;
  };
  ExternalFixture f;
  f.draw();
  EXPECT_EQ(turnedTexts(f.surface), 4);
  // So large that the widening by 1e-6 is lost: the limits stay equal.
  f.window.state().yMin[1] = f.window.state().yMax[1] = 1e10f;
  // At 1e10 neighbouring floats are 1024 apart, so adding 1e-6 changes nothing and the right axis
  // loses its two limits. The left two remain.
  f.draw();
  EXPECT_EQ(turnedTexts(f.surface), 2);
}

TEST(ExternalPlotWindow, EqualLimitsBecomeARangeOfOneMillionth) {
  ExternalFixture f;
  ExternalPlotState& s = f.window.state();
  s.xMin = s.xMax = 1;
  s.yMin[0] = s.yMax[0] = 1;
  f.draw();
  // Drawing writes the widened limit back into the state. EXPECT_FLOAT_EQ allows four float steps,
  // about 5e-7 near 1, so a limit still equal to 1 would fail.
  EXPECT_FLOAT_EQ(s.xMax, 1 + 1e-6f);
  EXPECT_FLOAT_EQ(s.yMax[0], 1 + 1e-6f);
}

TEST(ExternalPlotWindow, PrintedPictureHasTheDateAndTheCommentInsteadOfButtons) {
  ExternalFixture f;
  f.window.state().comment = "orbit";
  f.draw(true);
  EXPECT_EQ(f.surface.findText(" REFRESH "), nullptr);
  const auto* comment = f.surface.findText("orbit");
  ASSERT_NE(comment, nullptr);
  EXPECT_EQ(comment->points[0], (Point{412 - 30, 1}));
  EXPECT_EQ(comment->style.background, kWhite);
  EXPECT_EQ(f.surface.findText(pageDate(0))->points[0], (Point{20, 1}));
}

TEST(ExternalPlotWindow, ZoomMirrorsAndDoubleClickRestoresTheFileRangeInFileOrder) {
  ExternalFixture f(kData + "/external_comments.dat");
  ExternalPlotState& s = f.window.state();
  EXPECT_EQ(s.x, (std::vector<float>{4, 0, 2, 3, 1.5f}));
  // A drag of 14 pixels changes nothing.
  f.window.mousePress(kClient, {100, 100}, MouseButton::Left);
  f.window.mouseRelease(kClient, {114, 100}, MouseButton::Left);
  EXPECT_EQ(s.xMin, 0);
  EXPECT_TRUE(f.canvas.redraws.empty());
  // From right to left: xMin > xMax.
  f.window.mousePress(kClient, {312, 100}, MouseButton::Left);
  f.window.mouseRelease(kClient, {112, 100}, MouseButton::Left);
  EXPECT_FLOAT_EQ(s.xMin, 0.75f);  // (312 - 12) / 400
  EXPECT_FLOAT_EQ(s.xMax, 0.25f);
  f.window.mouseDoubleClick(kClient, {200, 5}, MouseButton::Left);
  EXPECT_EQ(s.xMin, 4);
  EXPECT_EQ(s.xMax, 1.5f);  // the last line of the file, not the largest
  // One redraw for the zoom and one for the double click; the short drag added none.
  EXPECT_EQ(f.canvas.redraws, (std::vector<bool>{true, true}));
}

TEST(ExternalPlotWindow, ReadoutLimitsLegendsAndComment) {
  ExternalFixture f;
  f.window.mousePress(kClient, {212, 156}, MouseButton::Right);
  f.window.mouseMove(kClient, {312, 156});
  f.window.mouseRelease(kClient, {312, 156}, MouseButton::Right);
  f.window.mouseMove(kClient, {112, 156});  // no longer measuring
  // The press and the first move each write a text. The move after the release writes none,
  // because the release ends the measurement.
  ASSERT_EQ(f.canvas.texts.size(), 2u);
  // x = 0 + 200/400, y = -1 + 2 * (300 - 156) / 288.
  EXPECT_EQ(f.canvas.texts[0].text, "x=0.5,  y=0" + std::string(52, ' '));
  EXPECT_EQ(f.canvas.texts[0].at, (Point{424 - 342, 0}));
  EXPECT_EQ(f.canvas.texts[1].text, "x=0.75,  y=0;    dx=0.25,  dy=0" + std::string(22, ' '));

  f.ui.inputs = {"-0.5", "nonsense", "3"};
  f.window.mousePress(kClient, {14, 310}, MouseButton::Left);       // xMin text "0"
  f.window.mousePress(kClient, {5, 14}, MouseButton::Left);         // yMax[0] text "1"
  f.window.mousePress(kClient, {420, 300 - 2}, MouseButton::Left);  // yMin[1] text "-1"
  ASSERT_EQ(f.ui.asked.size(), 3u);
  EXPECT_EQ(f.ui.asked[0].title, "Label for X axis");
  EXPECT_EQ(f.ui.asked[0].prompt, "MinX=");
  EXPECT_EQ(f.ui.asked[0].maxLength, 255);
  EXPECT_EQ(f.ui.asked[1].title, "Label for Y1 axis");
  EXPECT_EQ(f.ui.asked[1].prompt, "MaxY=");
  EXPECT_EQ(f.ui.asked[2].title, "Label for Y2 axis");
  EXPECT_EQ(f.ui.asked[2].prompt, "MinY=");
  const ExternalPlotState& s = f.window.state();
  EXPECT_EQ(s.xMin, -0.5f);
  EXPECT_EQ(s.yMax[0], 1);  // no number: unchanged
  // The new minimum of 3 is above the maximum of 1 and is kept: limits may run backwards, as after
  // a mirrored zoom.
  EXPECT_EQ(s.yMin[1], 3);

  // The legend of curve 2 starts at column 50 + 70 = 120, so 125 hits it, and the click hides the
  // curve.
  f.window.mousePress(kClient, {125, 310}, MouseButton::Left);  // legend "Y2"
  EXPECT_FALSE(s.curves[1].visible);

  f.ui.inputs = {std::string(70, 'c')};
  f.window.mousePress(kClient, {170, 5}, MouseButton::Left);
  EXPECT_EQ(f.ui.asked.size(), 3u);  // an empty comment leaves nothing to click
  EXPECT_EQ(f.canvas.redraws.size(), 4u);
}

TEST(ExternalPlotWindow, AFailedRedrawKeepsTheOldPointsWithTheNewSettings) {
  ExternalFixture f;
  f.ui.dialogEdits.push_back([](DialogDescription& d) {
    d.find("FILE NAME")->text = "/nonexistent/file.dat";
    d.find("Plot capture")->text = std::string(63, 'p');
  });
  // Column 100 in the top row is on the REDRAW button, which starts at 92. It opens the dialog
  // again, and the queued edit names a file that does not exist.
  f.window.mousePress(kClient, {100, 5}, MouseButton::Left);
  ASSERT_EQ(f.ui.messages.size(), 1u);
  EXPECT_EQ(f.ui.messages[0].text, "Cannot plot file /nonexistent/file.dat");
  EXPECT_EQ(f.ui.messages[0].caption, "External Plot");
  EXPECT_EQ(f.window.state().pointCount, 3);
  // The new settings are stored although the load fails, so the state then names the new file
  // while its three points still come from the old one.
  EXPECT_EQ(f.window.state().dataFileName, "/nonexistent/file.dat");
  EXPECT_EQ(f.window.state().comment, std::string(59, 'p'));  // the window keeps 59
  EXPECT_TRUE(f.canvas.redraws.empty());
}

class ExternalFileCommand : public testing::SessionTest {};

TEST_F(ExternalFileCommand, OpensAWindowTitledWithTheFileOrNoneWhenItCannotBeRead) {
  const std::string file = kData + "/external_two_columns.dat";
  ui.dialogEdits.push_back([&](DialogDescription& d) { d.find("FILE NAME")->text = file; });
  ASSERT_TRUE(session->execute(CommandId::ShowExternalFile));
  const WindowId id = host.activeWindow();
  ASSERT_NE(host.modelWindow(id), nullptr);
  EXPECT_EQ(host.title(id), "External plot from file " + file);
  EXPECT_EQ(session->windowCounter, 1);

  const size_t windows = host.windows().size();
  ui.dialogEdits.push_back([](DialogDescription& d) { d.find("FILE NAME")->text = "/nonexistent.dat"; });
  session->execute(CommandId::ShowExternalFile);
  EXPECT_EQ(host.windows().size(), windows);
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].caption, "External Plot");

  ui.dialogResults.push_back(false);
  session->execute(CommandId::ShowExternalFile);
  EXPECT_EQ(host.windows().size(), windows);
  // One number went to the open window and one to the file that could not be read: an accepted
  // dialog uses up a number whether or not a window results.
  EXPECT_EQ(session->windowCounter, 2);  // a cancelled dialog takes no number
}

}  // namespace
}  // namespace kelta
