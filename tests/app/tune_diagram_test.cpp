// The tune diagram: the invariants, colours, label placement and its limits, and the window's
// picture and gestures.
#include "app/tools/tune_diagram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>
#include <tuple>

#include "app/plots/recording_surface.h"
#include "app/tools/tune_window.h"
#include "common/format.h"
#include "plot_test_host.h"

namespace kelta {
namespace {

using Kind = RecordedPrimitive::Kind;
using testing::RecordingCanvas;
using testing::RecordingUi;

// Box columns xl = 13 .. xr = 638, rows yt = 12 .. yb = 396.
constexpr Rect kClient{0, 0, 640, 420};

TuneSettings orders(int start, int end) {
  TuneSettings s;
  s.startOrder = start;
  s.endOrder = end;
  return s;
}

const ResonanceLine* findLine(const std::vector<ResonanceLine>& lines, int i, int k, long long p) {
  for (const auto& l : lines)
    if (l.i == i && l.k == k && l.p == p) return &l;
  return nullptr;
}

TEST(TuneInvariants, RepairRangesAndOrders) {
  TuneSettings s;
  s.qxMin = s.qxMax = 0.3;
  s.qyMin = 0.5;
  s.qyMax = 0.2;
  s.startOrder = 0;
  s.endOrder = 0;
  applyTuneInvariants(s);
  EXPECT_DOUBLE_EQ(s.qxMax, 0.3 + 1e-6);
  EXPECT_DOUBLE_EQ(s.qyMax, 0.5 + 1e-6);
  EXPECT_EQ(s.startOrder, 1);
  EXPECT_EQ(s.endOrder, 1);

  TuneSettings t = orders(4, 2);
  t.qxMax = HUGE_VAL;  // "1e999" read from the dialog
  applyTuneInvariants(t);
  EXPECT_EQ(t.endOrder, 4);
  EXPECT_EQ(t.qxMax, 1e-6);
}

TEST(ResonanceColours, StartOrderIsBlackAndFromTheThirteenthOnGray) {
  EXPECT_EQ(resonanceColour(3, 3), (Colour{0, 0, 0}));
  EXPECT_EQ(resonanceColour(4, 3), (Colour{255, 0, 0}));
  EXPECT_EQ(resonanceColour(8, 3), resonanceColour(14, 3));  // entries 5 and 11 are one colour
  for (int n : {15, 16, 40}) EXPECT_EQ(resonanceColour(n, 3), (Colour{80, 80, 80})) << n;
}

TEST(TuneBox, MapsTunesToPixels) {
  TuneSettings s;
  s.qxMin = 0.5;
  s.qxMax = 1.5;
  const TuneBox box(kClient, s);
  EXPECT_EQ(std::tie(box.xl, box.xr, box.yt, box.yb), std::make_tuple(13, 638, 12, 396));
  EXPECT_EQ(box.x(1.0), 325);   // trunc(0.5 * 625 + 13) = 325.5 -> 325
  EXPECT_EQ(box.y(0.25), 300);  // trunc(396 - 0.25 * 384)
  EXPECT_EQ(box.tick(), 4);     // 625 / 200 + 1
}

// ---- labels ----

TEST(ResonanceLabels, TextsCarryTheCoefficientsAsPrinted) {
  EXPECT_EQ(resonanceLabelText(0, 2, 1), "2Qy=1");
  EXPECT_EQ(resonanceLabelText(3, 0, 2), "3Qx=2");
  EXPECT_EQ(resonanceLabelText(1, 1, 1), "1Qx+1Qy=1");
  EXPECT_EQ(resonanceLabelText(1, -2, 0), "1Qx+-2Qy=0");
}

TEST(LabelBoxes, OverlapOnlyWhenEdgesCross) {
  const LabelBox a{{{{0, 0}, {0, -12}, {50, -12}, {50, 0}}}};
  const LabelBox crossing{{{{25, 5}, {25, -20}, {60, -20}, {60, 5}}}};
  const LabelBox apart{{{{100, 0}, {100, -12}, {150, -12}, {150, 0}}}};
  const LabelBox inside{{{{10, -2}, {10, -10}, {20, -10}, {20, -2}}}};
  const LabelBox touching{{{{50, 0}, {50, -12}, {90, -12}, {90, 0}}}};  // shares an edge's corners
  EXPECT_TRUE(boxesOverlap(a, crossing));
  EXPECT_TRUE(boxesOverlap(crossing, a));
  EXPECT_FALSE(boxesOverlap(a, apart));
  EXPECT_FALSE(boxesOverlap(a, inside));  // wholly inside, no edge crossed: free
  EXPECT_TRUE(boxesOverlap(a, a));
  EXPECT_TRUE(boxesOverlap(a, touching));
}

TEST(PlaceLabel, HorizontalLabelStandsAboveItsLineAndMovesOnWhenTaken) {
  TuneSettings s = orders(2, 2);
  const TuneBox box(kClient, s);
  const ResonanceLine half{0, 2, 1, {0, 0.5}, {1, 0.5}, false};  // row 204
  std::vector<LabelBox> placed;
  const auto first = placeLabel(box, placed, half);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->text, "2Qy=1");
  EXPECT_EQ(first->rotation, 0);
  // Six pixels along the line from its start, twelve above it; (5 + 1) * 7 pixels long.
  EXPECT_EQ(first->box.corners[0], (Point{19, 204}));
  EXPECT_EQ(first->box.corners[1], (Point{19, 192}));
  EXPECT_EQ(first->box.corners[3], (Point{61, 204}));
  EXPECT_EQ(first->origin, first->box.corners[1]);
  ASSERT_EQ(placed.size(), 1u);
  // The same line again: its first free place is past the first label.
  const auto second = placeLabel(box, placed, half);
  ASSERT_TRUE(second);
  EXPECT_GT(second->box.corners[0].x, 61);
}

TEST(PlaceLabel, VerticalLabelReadsUpwardsLeftOfItsLine) {
  const TuneSettings s = orders(2, 2);
  const TuneBox box(kClient, s);
  const auto lines = sumResonanceLines(s, 2);
  std::vector<LabelBox> placed;
  const auto label = placeLabel(box, placed, *findLine(lines, 2, 0, 1));
  ASSERT_TRUE(label);
  EXPECT_EQ(label->rotation, 900);
  EXPECT_EQ(label->origin.x, box.x(0.5) - 12);
  EXPECT_LT(label->origin.y, box.yb);
}

TEST(PlaceLabel, LinesHuggingTheTopOrLeftEdgeGetNoLabel) {
  // A box of 512 x 256 pixels, so that every tune below falls exactly on its pixel.
  const TuneBox box({0, 0, 527, 292}, orders(1, 1));
  ASSERT_EQ(box.xr - box.xl, 512);
  ASSERT_EQ(box.yb - box.yt, 256);
  std::vector<LabelBox> placed;
  // Qy = qyMax lies on the top edge; a row 12 pixels below it still leaves no room, and so does
  // a column 12 pixels right of the left edge.
  const double twelveBelow = 1 - 12.0 / 256;
  const double twelveRight = 12.0 / 512;
  for (const ResonanceLine& line : {ResonanceLine{0, 1, 1, {0, 1}, {1, 1}, false},
                                    ResonanceLine{0, 1, 1, {0, twelveBelow}, {1, twelveBelow}, false},
                                    ResonanceLine{1, 0, 0, {twelveRight, 0}, {twelveRight, 1}, false}})
    EXPECT_FALSE(placeLabel(box, placed, line));
  // One pixel further there is room.
  const double thirteenBelow = 1 - 13.0 / 256;
  const double thirteenRight = 13.0 / 512;
  EXPECT_TRUE(placeLabel(box, placed, {0, 1, 1, {0, thirteenBelow}, {1, thirteenBelow}, false}));
  EXPECT_TRUE(placeLabel(box, placed, {1, 0, 0, {thirteenRight, 0}, {thirteenRight, 1}, false}));
}

TEST(PlaceLabel, ALabelThatFindsNoRoomBeforeTheEndOfItsLineIsLeftOut) {
  const TuneBox box(kClient, TuneSettings{});
  std::vector<LabelBox> placed;
  // 40 pixels of line cannot hold a 6 + 42 pixel label.
  EXPECT_FALSE(placeLabel(box, placed, {0, 2, 1, {0, 0.5}, {40.0 / 625, 0.5}, false}));
  EXPECT_TRUE(placed.empty());
}

// ---- the window ----

struct TuneFixture {
  RecordingUi ui;
  keltTuneDiag window{ui, "Tune diagram 1"};
  RecordingSurface surface;
  RecordingCanvas canvas;

  TuneFixture() { window.setCanvas(&canvas); }
  void draw(bool printing = false, const Rect& client = kClient) {
    surface.clear();
    window.draw(surface, client, true, printing);
  }
  std::vector<const RecordedPrimitive*> linesOfWidth(int width) const {
    std::vector<const RecordedPrimitive*> out;
    for (const auto* p : surface.ofKind(Kind::Line))
      if (p->penWidth == width) out.push_back(p);
    return out;
  }
  // Texts of the labels: turned or unturned 10-pixel texts in a resonance colour, not black.
  int labelCount() const {
    int n = 0;
    for (const auto* t : surface.ofKind(Kind::Text))
      if (t->text.find('Q') != std::string::npos && t->text.find('=') != std::string::npos) ++n;
    return n;
  }
};

TEST(TuneWindow, DefaultsDrawOrdersFiveToOneWithTheLegendAndNoLabels) {
  TuneFixture f;
  f.draw();
  EXPECT_EQ(f.labelCount(), 0);
  const struct {
    const char* text;
    int x;
    Colour colour;
  } legend[] = {{" 5", 150, {128, 128, 0}},
                {" 4", 132, {0, 0, 255}},
                {" 3", 114, {0, 255, 0}},
                {" 2", 96, {255, 0, 0}},
                {" 1", 78, {0, 0, 0}}};
  for (const auto& l : legend) {
    const auto* t = f.surface.findText(l.text);
    ASSERT_NE(t, nullptr) << l.text;
    EXPECT_EQ(t->points[0], (Point{l.x, 407})) << l.text;
    EXPECT_EQ(t->colour, l.colour) << l.text;
    EXPECT_EQ(t->style.font, (Font{"Arial", true, 11, 7}));
  }
  // Every sum line of orders 1 to 5 on the unit square, drawn with pen width 1.
  size_t expected = 0;
  for (int n = 1; n <= 5; ++n) expected += sumResonanceLines(f.window.settings(), n).size();
  EXPECT_EQ(f.linesOfWidth(1).size(), expected + 2);  // and the two strokes of the working point
  // Order 5 first, order 1 last, so that low orders lie on top.
  const auto lines = f.linesOfWidth(1);
  EXPECT_EQ(lines.front()->colour, (Colour{128, 128, 0}));
  EXPECT_EQ(lines[expected - 1]->colour, kBlack);
  // The buttons and the comment on the screen.
  EXPECT_EQ(f.surface.findText(" REFRESH ")->points[0], (Point{20, 1}));
  EXPECT_EQ(f.surface.findText(" REDRAW  ")->points[0], (Point{92, 1}));
  EXPECT_EQ(f.surface.findText(std::string(25, ' '))->points[0], (Point{164, 1}));
  // Limits: "1" at xr - 6, "0" at xl under the box; turned "1" and "0" at the left.
  EXPECT_NE(f.surface.findText("1"), nullptr);
  EXPECT_EQ(f.surface.findText("1")->points[0], (Point{632, 398}));
}

TEST(TuneWindow, CouplingDiagonalIsLabelledWithItsNegativeCoefficient) {
  TuneFixture f;
  f.window.settings() = orders(2, 2);
  f.window.settings().couplingResonances = true;
  f.window.settings().showCaptions = true;
  f.draw();
  const auto* label = f.surface.findText("1Qx+-1Qy=0");
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->colour, kBlack);
  // The diagonal rises from (xl, yb) to (xr, yt): the label is turned by its angle.
  const double angle = std::atan2(384.0, 625.0) * 1800 / std::numbers::pi;
  EXPECT_NEAR(label->style.rotation, angle, 1.0);
  EXPECT_NE(f.surface.findText("2Qy=1"), nullptr);
  EXPECT_EQ(f.surface.findText("2Qy=2"), nullptr);  // on the top edge: no room
}

TEST(TuneWindow, InvariantsAreStoredAndShownByTheNextDialog) {
  TuneFixture f;
  TuneSettings& s = f.window.settings();
  s.qxMin = s.qxMax = 0.25;
  s.startOrder = 4;
  s.endOrder = 2;
  f.draw();
  EXPECT_DOUBLE_EQ(s.qxMax, 0.25 + 1e-6);
  EXPECT_EQ(s.endOrder, 4);
  // Only order 4 is drawn, in black.
  for (const auto* line : f.linesOfWidth(1)) EXPECT_EQ(line->colour, kBlack);
  EXPECT_NE(f.surface.findText(" 4"), nullptr);
  EXPECT_EQ(f.surface.findText(" 3"), nullptr);

  f.ui.dialogResults.push_back(false);
  f.window.redrawWithDialog();
  ASSERT_EQ(f.ui.dialogs.size(), 1u);
  EXPECT_EQ(f.ui.dialogs[0].title, "Tune Diagram Dialaog");
  EXPECT_EQ(f.ui.dialogs[0].find("Qx max")->text, "0.250001");
  EXPECT_EQ(f.ui.dialogs[0].find("End at resonance with number")->text, "4");
  EXPECT_TRUE(f.canvas.redraws.empty());  // cancelled: nothing changes
}

TEST(TuneWindow, GridCountsOfZeroOrOneDrawNoTicks) {
  for (int grids : {0, 1, 10}) {
    TuneFixture f;
    f.window.settings().gridsQx = grids;
    f.window.settings().gridsQy = 4;
    f.draw();
    const size_t alongQx = grids > 1 ? 2 * static_cast<size_t>(grids - 1) : 0;
    EXPECT_EQ(f.linesOfWidth(2).size(), alongQx + 2 * 3) << grids;
  }
}

TEST(TuneWindow, TwoHundredLabelsAtMostWhileEveryOrderNumberIsDrawn) {
  TuneFixture f;
  TuneSettings& s = f.window.settings();
  s = orders(1, 20);
  s.showCaptions = true;
  s.couplingResonances = true;
  f.draw(false, {0, 0, 6000, 4500});
  EXPECT_EQ(f.labelCount(), 200);
  for (int n = 1; n <= 20; ++n) EXPECT_NE(f.surface.findText(format("%2d", n)), nullptr) << n;
}

TEST(TuneWindow, AbsurdOrdersStayWithinTheLineBudget) {
  TuneFixture f;
  TuneSettings& s = f.window.settings();
  s = orders(1, 9999999);
  s.couplingResonances = true;
  f.draw();
  const int last = lastDrawnOrder(s);
  EXPECT_GE(last, 20);
  EXPECT_LT(last, 9999999);
  EXPECT_LE(static_cast<long long>(f.linesOfWidth(1).size()), kMaxResonanceLines + 2);
  // The legend names just the orders drawn.
  EXPECT_NE(f.surface.findText(format("%2d", last)), nullptr);
  EXPECT_EQ(f.surface.findText(format("%2d", last + 1)), nullptr);
}

TEST(TuneWindow, PrintedPictureHasNoButtonsNorComment) {
  TuneFixture f;
  f.window.settings().comment = "lattice A";
  f.draw(true);
  EXPECT_EQ(f.surface.findText(" REFRESH "), nullptr);
  EXPECT_EQ(f.surface.findText(" REDRAW  "), nullptr);
  EXPECT_EQ(f.surface.findText("lattice A"), nullptr);
}

TEST(TuneWindow, WorkingPointIsACrossOfTickLengthEvenOutsideTheBox) {
  TuneFixture f;
  f.window.settings().machineQx = 0.5;
  f.window.settings().machineQy = 2;  // above the box
  f.draw();
  const auto lines = f.linesOfWidth(1);
  ASSERT_GE(lines.size(), 2u);
  const int x = 13 + 625 / 2, y = static_cast<int>(396 - 2 * 384);
  EXPECT_EQ(lines[lines.size() - 2]->points, (std::vector<Point>{{x + 4, y}, {x - 4, y}}));
  EXPECT_EQ(lines.back()->points, (std::vector<Point>{{x, y - 4}, {x, y + 4}}));
}

TEST(TuneWindow, ButtonsReadoutAndComment) {
  TuneFixture f;
  f.window.mousePress(kClient, {30, 5}, MouseButton::Left);  // REFRESH
  EXPECT_EQ(f.canvas.redraws, (std::vector<bool>{true}));

  f.ui.dialogEdits.push_back([](DialogDescription& d) { d.find("Show captions")->checked = true; });
  f.window.mousePress(kClient, {100, 5}, MouseButton::Left);  // REDRAW
  EXPECT_TRUE(f.window.settings().showCaptions);
  EXPECT_EQ(f.canvas.redraws.size(), 2u);

  f.ui.inputs.push_back("after the fit");
  f.window.mousePress(kClient, {170, 5}, MouseButton::Left);
  ASSERT_EQ(f.ui.asked.size(), 1u);
  EXPECT_EQ(f.ui.asked[0].title, "Input user comment");
  EXPECT_EQ(f.ui.asked[0].prompt, ">");
  EXPECT_EQ(f.ui.asked[0].maxLength, 59);
  EXPECT_EQ(f.window.settings().comment, "after the fit");

  f.window.mousePress(kClient, {300, 5}, MouseButton::Left);  // past the comment: nothing
  EXPECT_EQ(f.canvas.redraws.size(), 3u);

  // Qx = 1 * (325 - 12) / (638 - 12), Qy = (396 - 204) / 384.
  f.window.mousePress(kClient, {325, 204}, MouseButton::Right);
  ASSERT_EQ(f.canvas.texts.size(), 1u);
  EXPECT_EQ(f.canvas.texts[0].text, "x=0.5,  y=0.5" + std::string(36, ' '));
  EXPECT_EQ(f.canvas.texts[0].at, (Point{640 - 182, 0}));
  f.window.mousePress(kClient, {5, 204}, MouseButton::Right);  // left of the box
  EXPECT_EQ(f.canvas.texts.size(), 1u);
}

TEST(TuneWindow, LatticePointsAreMarkedWithTheirLabels) {
  TuneFixture f;
  int asked = 0;
  f.window.setLatticeSource([&] {
    ++asked;
    return std::vector<LatticeTunePoint>{{{0.25, 0.75}, "Qx=0.25 Qy=0.75", 1, {0, 0, 255}}};
  });
  EXPECT_EQ(asked, 1);
  f.draw();
  const auto* label = f.surface.findText("Qx=0.25 Qy=0.75");
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->colour, (Colour{0, 0, 255}));
  f.window.refresh();  // the lattice may have changed meanwhile
  EXPECT_EQ(asked, 2);
}

}  // namespace
}  // namespace kelta
