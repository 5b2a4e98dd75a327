// The tracking window as the user drives it: buttons and their enabling, the dialogs, the
// files, the results window and plots, and what it draws.
#include "app/tools/tracking_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/plots/plot_window.h"
#include "app/plots/recording_surface.h"
#include "common/format.h"
#include "common/random.h"
#include "session_test_support.h"
#include "tracking/track_data_file.h"

namespace kelta::testing {
namespace {

// A fixed client area, so that the positions of buttons, frame and clicks can be written as
// numbers.
constexpr Rect kClient{0, 0, 640, 480};

class TrackingWindowTest : public SessionTest {
 protected:
  // Tracking needs an open lattice, so the lattice window comes first and takes number 1. The host
  // keeps the tracking window; the reference is only borrowed from it.
  TrackingWindow& openWindow() {
    openLattice("track_line.opt", readFile(std::string(KELTA_TEST_DATA) + "/track_line.opt"));
    session->track();
    auto* window = dynamic_cast<TrackingWindow*>(host.modelWindow(host.activeWindow()));
    EXPECT_NE(window, nullptr);
    return *window;
  }
  // PARAM. with the given texts, then OK.
  void parameters(TrackingWindow& w, const std::string& turns, const std::string& output, bool fast = false) {
    // The edit has to be queued before the button is pressed, because the dialog opens and closes
    // inside pressTop. The lambda is kept until then, so it copies the texts. Fields it does not
    // touch keep what the window put there.
    ui.dialogEdits.push_back([=](DialogDescription& d) {
      d.find("Number of turns")->text = turns;
      d.find("Output at Element with number")->text = output;
      d.find("Use fast tracking")->checked = fast;
    });
    w.pressTop(kParam);
  }
  // Counts and edges are passed as text, as a user types them, so that values which must be
  // refused can be given too.
  void distribution(TrackingWindow& w, const std::string& count, const std::string& rMin = "0",
                    const std::string& rMax = "6") {
    ui.dialogEdits.push_back([=](DialogDescription& d) {
      d.find("Number of particles")->text = count;
      d.find("Edges: Rmin")->text = rMin;
      d.find("Rmax")->text = rMax;
    });
    w.pressTop(kDistr);
  }
  // Collects the top row in its order on screen, so a test can compare the state of all nine
  // buttons at once.
  static std::vector<bool> enabled(const TrackingWindow& w) {
    std::vector<bool> e;
    for (const TrackButton& b : w.state().top) e.push_back(b.enabled);
    return e;
  }
};

TEST_F(TrackingWindowTest, ButtonsFollowTheSteps) {
  TrackingWindow& w = openWindow();
  EXPECT_EQ(w.title(), "Multiparticle tracking 2");
  using V = std::vector<bool>;
  // Each step opens the next: parameters first, then a beam, then tracking. At the start only
  // PARAM. can be pressed.
  EXPECT_EQ(enabled(w), (V{1, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(w.state().top[kInitial].highlighted && w.state().top[kFinal].highlighted);
  for (const TrackButton& b : w.state().second) EXPECT_TRUE(b.enabled);

  w.pressTop(kTrack);  // disabled: nothing happens
  EXPECT_TRUE(ui.dialogs.empty());

  parameters(w, "1", "10");
  ASSERT_EQ(ui.dialogs.back().title, "Tracking Parameters");
  EXPECT_EQ(enabled(w), (V{1, 1, 1, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(w.state().outputElement, 10);

  distribution(w, "50");
  ASSERT_EQ(ui.dialogs.back().title, "Distribution Function Parameters");
  ASSERT_EQ(w.state().initial.size(), 50u);
  EXPECT_EQ(enabled(w), (V{1, 1, 1, 1, 0, 0, 1, 0, 0}));
  EXPECT_FALSE(w.state().showFinal);
  // The longitudinal beam comes from the SpaceChargeBlock.
  EXPECT_EQ(w.state().distribution.bunchLength, 2.0);
  EXPECT_EQ(w.state().distribution.momentumSpread, 0.002);

  w.pressTop(kTrack);
  EXPECT_EQ(enabled(w), (V{1, 1, 1, 1, 1, 1, 1, 1, 1}));
  EXPECT_TRUE(w.state().showFinal);
  // One turn with output element 10 gives one record for each position, and the last of them is
  // 10.
  EXPECT_EQ(w.state().lastRecord, 10);
  EXPECT_EQ(session->idle, true);

  // The results line is record 10.
  TextWindow* results = host.textWindow(session->trackingResults);
  ASSERT_NE(results, nullptr);
  const ResultRecord& r = w.state().results[10];
  EXPECT_EQ(results->line(0), kTrackingResultsHeader);
  EXPECT_EQ(results->line(1), format("%g  \t%g  \t%f  \t%f  \t%g  \t%f ", r.emittanceX, r.emittanceY, r.xMax,
                                     r.yMax, r.rmsDelta, r.intensity));
  EXPECT_FALSE(results->isModified());

  // Both plots have the 11 points up to position 10.
  w.pressTop(kEmittance);
  w.pressTop(kIntensity);
  std::vector<const PlotWindow*> plots;
  // The host lists its windows in the order they were opened, so the emittance plot comes first.
  // The lattice, tracking and results windows are passed over because plotWindow gives null for
  // them.
  for (WindowId id : host.windows())
    if (const PlotWindow* p = host.plotWindow(id)) plots.push_back(p);
  ASSERT_EQ(plots.size(), 2u);
  EXPECT_EQ(plots[0]->title().rfind("Beam emittance & beam size ", 0), 0u);
  EXPECT_EQ(plots[1]->title().rfind("Beam intensity & Momentum spread ", 0), 0u);
  for (const PlotWindow* p : plots) EXPECT_EQ(p->model().pointCount, 11);
  EXPECT_EQ(plots[0]->model().curves[0].name, "Emit_X");
  // The intensity is a fraction of the starting beam and does not go above 1, so a top of 1.1
  // leaves a margin over the curve.
  EXPECT_EQ(plots[1]->model().yMax[0], 1.1f);

  // A new distribution disables the results again.
  distribution(w, "20");
  EXPECT_EQ(enabled(w), (V{1, 1, 1, 1, 0, 0, 1, 0, 0}));
  parameters(w, "5", "99");
  EXPECT_EQ(w.state().outputElement, 0);  // beyond the 13 positions
  EXPECT_EQ(w.state().turns, 5);
  // New parameters keep the beam, so TRACK stays enabled. The buttons after it go off because the
  // earlier results belong to the old parameters.
  EXPECT_EQ(enabled(w), (V{1, 1, 1, 1, 0, 0, 0, 0, 0}));
}

TEST_F(TrackingWindowTest, SameCommandsGenerateTheSameParticles) {
  // Only loads the lattice. Both runs below open a tracking window of their own, so neither starts
  // with anything left from the other.
  openWindow();
  std::vector<ParticleCoordinates> runs[2];
  for (auto& run : runs) {
    setRandomState(1);  // as a new program starts
    session->track();
    auto& w = *dynamic_cast<TrackingWindow*>(host.modelWindow(host.activeWindow()));
    parameters(w, "1", "0");
    distribution(w, "100");
    run = w.state().initial;
  }
  ASSERT_EQ(runs[0].size(), 100u);
  EXPECT_EQ(0, std::memcmp(runs[0].data(), runs[1].data(), runs[0].size() * sizeof(ParticleCoordinates)));
}

TEST_F(TrackingWindowTest, RefusedCountsAndWindowsGenerateNothing) {
  TrackingWindow& w = openWindow();
  parameters(w, "1", "0");
  distribution(w, "0");
  EXPECT_EQ(ui.messages.back().text, "Number of particles: 0 must be positive");
  EXPECT_EQ(ui.messages.back().caption, "Input Error");
  distribution(w, "10", "-1", "2");
  EXPECT_EQ(ui.messages.back().text, "Edges: Rmin: -1 cannot be negative");
  // Each edge is acceptable by itself here and only the pair is wrong. That is why this message
  // carries the dialog's title, while a single bad field gives "Input Error" and names the field.
  distribution(w, "10", "3", "2");
  EXPECT_EQ(ui.messages.back().caption, "Distribution Function Parameters");
  EXPECT_TRUE(w.state().initial.empty());
  EXPECT_FALSE(w.state().top[kTrack].enabled);
}

TEST_F(TrackingWindowTest, ACountThatCannotBeUsedIsRefusedAndTheOldOneKept) {
  TrackingWindow& w = openWindow();
  parameters(w, "3", "0");
  for (const char* turns : {"-5", "0", "abc"}) {
    // Emptied for each try, so that a size of one proves there was exactly one message for each
    // refused text.
    ui.messages.clear();
    parameters(w, turns, "0");
    ASSERT_EQ(ui.messages.size(), 1u) << turns;
    EXPECT_EQ(ui.messages[0].caption, "Input Error");
    EXPECT_EQ(ui.messages[0].text.rfind("Number of turns: ", 0), 0u) << ui.messages[0].text;
    EXPECT_EQ(w.state().turns, 3) << turns;
  }
}

// A new beam is in view in every view at once, as Ctrl+L shows it; the Part's clamping to the
// frame stays for particles that later leave the ranges.
TEST_F(TrackingWindowTest, ANewBeamOpensEveryViewWithRangesThatHoldIt) {
  TrackingWindow& w = openWindow();
  parameters(w, "1", "0");
  distribution(w, "60");
  ASSERT_EQ(w.state().initial.size(), 60u);
  for (TrackView view : {TrackView::XY, TrackView::XXp, TrackView::YYp, TrackView::SdP}) {
    // Only the view is switched here and nothing is fitted again, so the ranges checked below must
    // all have been set when the beam was generated.
    w.state().view = view;
    const ViewRange h = w.state().ranges[w.horizontalAxis()], v = w.state().ranges[w.verticalAxis()];
    double hLo = 1e300, hHi = -1e300;
    for (const ParticleCoordinates& p : w.state().initial) {
      // Picks the coordinate shown on the horizontal axis: 4 is the longitudinal position, 2 is y
      // and 0 is x.
      const double value = w.horizontalAxis() == kRangeS ? p[4] : w.horizontalAxis() == kRangeY ? p[2] : p[0];
      hLo = std::min(hLo, value), hHi = std::max(hHi, value);
    }
    EXPECT_LE(h.min, hLo);
    EXPECT_GE(h.max, hHi);
    // A margin of 1 % on each side gives 1.02 times the width of the beam, well below 1.1.
    EXPECT_LT(h.max - h.min, 1.1 * (hHi - hLo));  // fitted, not the default -1 to 1
    EXPECT_LT(v.min, v.max);
  }
  // The S-dP/P view of a 2 cm bunch is no longer +-1 with the beam on the frame.
  w.state().view = TrackView::SdP;
  EXPECT_GT(w.state().ranges[kRangeS].max - w.state().ranges[kRangeS].min, 2.0);

  // Ctrl+L fits the view shown, here after a zoom.
  w.state().ranges[kRangeS] = {0, 0.1};
  w.fitLimits();
  // The bunch reaches to both sides of zero, so a lower limit below zero shows that the zoom to 0
  // and 0.1 is gone.
  EXPECT_LT(w.state().ranges[kRangeS].min, 0);

  // The emittance plot opens with limits that hold its records.
  w.pressTop(kTrack);
  w.pressTop(kEmittance);
  const PlotWindow* plot = host.plotWindow(host.activeWindow());
  ASSERT_NE(plot, nullptr);
  const PlotModel& m = plot->model();
  for (int i = 0; i < m.pointCount; ++i) {
    // The plot has two vertical scales. Curve 0 is held against the first and curve 2 against the
    // second, so both limits are covered.
    EXPECT_LE(m.curves[0].y[static_cast<size_t>(i)], m.yMax[0]);
    EXPECT_LE(m.curves[2].y[static_cast<size_t>(i)], m.yMax[1]);
  }
}

TEST_F(TrackingWindowTest, MissingSpaceChargeBlockIsOfferedAndNothingGenerated) {
  std::string text = readFile(std::string(KELTA_TEST_DATA) + "/track_line.opt");
  // The + 1 keeps the line break before the block, so the last remaining line still ends properly.
  text = text.substr(0, text.find("\nSpaceChargeBlock") + 1);
  openLattice("no_block.opt", text);
  session->track();
  auto& w = *dynamic_cast<TrackingWindow*>(host.modelWindow(host.activeWindow()));
  parameters(w, "1", "0");
  ui.answers.push_back(Answer::Ok);
  distribution(w, "10");
  // Ok only writes the block into the lattice text. The same press generates no particles, so the
  // beam is still empty afterwards.
  EXPECT_EQ(ui.messages.back().text, "There is no SpaceChargeBlock. Do you want to create it?");
  EXPECT_TRUE(w.state().initial.empty());
  const std::vector<std::string> lines = linesOf(*session->latticeText());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "EndSpaceChargeBlock"), lines.end());
}

TEST_F(TrackingWindowTest, SaveBeforeAndAfterTrackingAndReadBack) {
  TrackingWindow& w = openWindow();
  parameters(w, "1", "0");
  distribution(w, "30");
  ui.fileNames.push_back(path("before.dat"));
  w.pressTop(kSave);
  // SAVE writes the beam that is current: the initial particles before tracking and the final ones
  // after it. The expected text comes from the same writer that the file tests check by hand.
  EXPECT_EQ(readFile(scratch / "before.dat"), trackDataText(w.state().initial, w.state().status));

  w.pressTop(kTrack);
  // One particle marked lost is never written.
  w.state().status[3].lossCode = 2;
  ui.fileNames.push_back(path("after.dat"));
  w.pressTop(kSave);
  const std::string after = readFile(scratch / "after.dat");
  EXPECT_EQ(after, trackDataText(w.state().final, w.state().status));
  EXPECT_NE(after, readFile(scratch / "before.dat"));
  TrackData data;
  ASSERT_EQ(parseTrackData(after, data), TrackDataStatus::Read);
  EXPECT_EQ(data.particles.size(), 29u);

  ui.fileNames.push_back(path("after.dat"));
  w.pressTop(kRead);
  // One of the 30 particles was marked lost and never reached the file, so 29 come back. They
  // become a new initial beam, and the final view goes off because its results belong to the beam
  // before.
  EXPECT_EQ(w.state().initial.size(), 29u);
  EXPECT_FALSE(w.state().top[kFinal].enabled);
  EXPECT_TRUE(w.state().top[kTrack].enabled);

  // Four particles are one fewer than the reader accepts, although the header and every line are
  // good.
  writeFile(scratch / "four.dat", "Kelta Track Data\n1 2 3 4 5 6\n1 2 3 4 5 6\n1 2 3 4 5 6\n1 2 3 4 5 6\n");
  ui.fileNames.push_back(path("four.dat"));
  w.pressTop(kRead);
  EXPECT_EQ(ui.messages.back().caption, "This is not Kelta Track Data file");
  EXPECT_EQ(ui.messages.back().text, path("four.dat"));
  ui.fileNames.push_back(path("missing.dat"));
  w.pressTop(kRead);
  EXPECT_EQ(ui.messages.back().caption, "Error to open file - ");
  ui.fileNames.push_back((scratch / "no_such_dir" / "x.dat").string());
  w.pressTop(kSave);
  EXPECT_EQ(ui.messages.back().caption, "Error to open file - ");
}

TEST_F(TrackingWindowTest, DrawsButtonsCommentAndParticles) {
  TrackingWindow& w = openWindow();
  RecordingSurface s;
  w.draw(s, kClient, true, false);
  const RecordedPrimitive* param = s.findText(" PARAM. ");
  ASSERT_NE(param, nullptr);
  // The buttons stand in columns 60 pixels wide from x = 10, with the first row at y = 0 and the
  // second at y = 12. Y-Y` is the fifth of its row, so it starts at 10 + 60 * 4 = 250.
  EXPECT_EQ(param->points[0], (Point{10, 0}));
  EXPECT_EQ(param->style.background, kLightGray);
  EXPECT_EQ(s.findText(" DISTR. "), nullptr);  // disabled buttons are not drawn
  const RecordedPrimitive* yy = s.findText("   Y-Y`  ");
  ASSERT_NE(yy, nullptr);
  EXPECT_EQ(yy->points[0], (Point{10 + 60 * 4, 12}));
  EXPECT_EQ(yy->style.background, kLightGreen);
  EXPECT_EQ(s.findText(" REFRESH ")->style.background, kLightGray);
  // An empty comment is drawn as 25 spaces, which leaves a field that can be seen and clicked. It
  // starts at 410 on the screen and at 100 when printed, where the buttons are gone.
  EXPECT_EQ(s.findText(std::string(25, ' '))->points[0], (Point{410, 12}));
  const RecordedPrimitive* caption = s.findText("View at the lattice beginning");
  ASSERT_NE(caption, nullptr);
  EXPECT_GT(caption->points[0].y, 23);  // below the second row of buttons, never over them
  EXPECT_NE(s.findText("X [cm]"), nullptr);

  parameters(w, "1", "0");
  distribution(w, "10");
  w.pressTop(kTrack);
  w.state().status[0].lossCode = 1;
  w.pressTop(kInitial);
  s.clear();
  w.draw(s, kClient, true, false);
  EXPECT_EQ(s.findText(" TRACK  ")->points[0], (Point{10 + 60 * 3, 0}));
  // Ten crosses of two lines each; the lost particle in red in the initial view.
  int red = 0, black = 0;
  for (const RecordedPrimitive* l : s.ofKind(RecordedPrimitive::Kind::Line)) {
    // Keeps only the diagonals of the crosses, which span 4 pixels both ways. Frame and scale
    // lines would otherwise be counted too. Nine black crosses and one red one give 18 and 2
    // lines.
    if (l->points[0].x - l->points[1].x != 4 || std::abs(l->points[0].y - l->points[1].y) != 4) continue;
    if (l->colour == Colour{255, 0, 0}) ++red;
    if (l->colour == kBlack) ++black;
  }
  EXPECT_EQ(red, 2);
  EXPECT_EQ(black, 18);
  // The final view leaves the lost particle out; printing draws only the comment of the top.
  w.pressTop(kFinal);
  s.clear();
  w.draw(s, kClient, true, true);
  EXPECT_EQ(s.findText(" TRACK  "), nullptr);
  EXPECT_EQ(s.findText(std::string(25, ' '))->points[0], (Point{100, 12}));
  EXPECT_NE(s.findText("View at the lattice end"), nullptr);
}

TEST_F(TrackingWindowTest, ViewsZoomFitAndLimits) {
  TrackingWindow& w = openWindow();
  // The frame comes from the function that lays out the window, so the clicks below keep hitting
  // it if the margins change.
  const TrackGeometry g = trackGeometry(kClient);
  // Clicks on the second row choose the view.
  w.mousePress(kClient, {10 + 60 * 5 + 5, 15}, MouseButton::Left);
  EXPECT_EQ(w.state().view, TrackView::SdP);
  // The second button of the row switches the crosses off and leaves the view alone. Each click
  // lands 5 pixels inside its button and 3 below the top of the row.
  w.mousePress(kClient, {10 + 60 * 1 + 5, 15}, MouseButton::Left);
  EXPECT_FALSE(w.state().crosses);
  w.mousePress(kClient, {10 + 5, 15}, MouseButton::Left);  // REFRESH
  w.mousePress(kClient, {10 + 60 * 2 + 5, 15}, MouseButton::Left);
  EXPECT_EQ(w.state().view, TrackView::XY);

  // A zoom rectangle from the left top corner to the middle.
  const Point from{g.left + 1, g.top + 1}, to{(g.left + g.right) / 2, (g.top + g.bottom) / 2};
  w.mousePress(kClient, from, MouseButton::Left);
  w.mouseMove(kClient, to);
  w.mouseRelease(kClient, to, MouseButton::Left);
  // The reference follows the window's range through the rest of the test, while "before" below is
  // a copy. The zoom starts from -1 to 1, so the upper left quarter is x from -1 to 0 and y up to
  // 1, as y grows upwards in the plot and downwards on the screen.
  const ViewRange& x = w.state().ranges[kRangeX];
  EXPECT_NEAR(x.min, -1.0, 0.01);
  EXPECT_NEAR(x.max, 0.0, 0.02);
  EXPECT_NEAR(w.state().ranges[kRangeY].max, 1.0, 0.01);
  // A small drag changes nothing.
  const ViewRange before = x;
  w.mousePress(kClient, to, MouseButton::Left);
  // The drag is 30 pixels high but only 5 wide. One short side is enough for it to be ignored.
  w.mouseRelease(kClient, {to.x + 5, to.y + 30}, MouseButton::Left);
  EXPECT_EQ(x.min, before.min);

  // Limit editing below the plot.
  ui.inputs.push_back("-3");
  w.mousePress(kClient, {g.left + 2, g.bottom + 5}, MouseButton::Left);
  // A click just below the frame edits the limit at the nearer end, the minimum at the left and
  // the maximum at the right. The answer is queued first because the input box opens during the
  // click.
  EXPECT_EQ(x.min, -3.0);
  ui.inputs.push_back("7");
  w.mousePress(kClient, {g.right - 6, g.bottom + 5}, MouseButton::Left);
  EXPECT_EQ(x.max, 7.0);

  // Double click fits the view to the particles, widened by 1 % of the width.
  parameters(w, "1", "0");
  distribution(w, "40");
  w.mouseDoubleClick(kClient, to, MouseButton::Left);
  double lo = 1e9, hi = -1e9;
  for (const ParticleCoordinates& v : w.state().initial) lo = std::min(lo, v[0]), hi = std::max(hi, v[0]);
  EXPECT_DOUBLE_EQ(x.min, lo - 0.01 * (hi - lo));
  EXPECT_DOUBLE_EQ(x.max, hi + 0.01 * (hi - lo));

  // The comment.
  ui.inputs.push_back("beam test");
  w.mousePress(kClient, {415, 15}, MouseButton::Left);
  // The click at 415, 15 falls inside the comment field, which starts at 410, 12.
  EXPECT_EQ(w.state().comment, "beam test");
}

}  // namespace
}  // namespace kelta::testing
