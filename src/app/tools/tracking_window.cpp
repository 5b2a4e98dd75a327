/*
 * Takes a particle beam from its making to its results inside one window. The usual order is
 * PARAM., then DISTR. or READ, then TRACK, and finishing a step enables the buttons that need its
 * outcome. The steps leave their data in state_, and draw rebuilds the picture from it after
 * requestRedraw. Mouse presses pass through hitTest to a button, a dialog or a drag. draw,
 * showReadout and mouseRelease use the same mapping between pixels and values, with the margins
 * written out in each, so a change of margins must be made in all three and in trackGeometry.
 */
#include "app/tools/tracking_window.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

#include "app/commands/dialog_table.h"
#include "app/plots/plot_fill.h"
#include "app/session/session.h"
#include "common/format.h"
#include "common/text_functions.h"
#include "common/units.h"
#include "tracking/track_data_file.h"

namespace kelta {

namespace {

// Indexed by TopButton, so the order must follow that enum. The spaces are part of the button: it
// has no frame, only the coloured ground behind its text.
constexpr std::array<const char*, kTopButtons> kTopLabels{" PARAM. ", " DISTR. ",  "  READ  ",
                                                          " TRACK  ", " INITIAL ", " FINAL  ",
                                                          "  SAVE  ", " EMITTN. ", " INTENS. "};
constexpr std::array<const char*, kSecondButtons> kSecondLabels{" REFRESH ", " CROSSES ", "   X-Y   ",
                                                                "   X-X`  ", "   Y-Y`  ", " S-dP/P  "};
// Indexed by a particle's loss code. Entry 0, black, is for particles that are not lost.
constexpr std::array<Colour, 8> kLossColours{{{0, 0, 0},
                                              {255, 0, 0},
                                              {0, 255, 0},
                                              {0, 0, 255},
                                              {0, 128, 255},
                                              {128, 128, 0},
                                              {0, 128, 128},
                                              {192, 192, 0}}};
constexpr Colour kBlue{0, 0, 255};
constexpr int kRowHeight = 12;
// The last pixel row of the second button row; the plot frame starts one pixel lower, at 24.
constexpr int kSecondRowBottom = 23;
// Right of the second row's buttons, whose click area ends before 10 + 6 * 60 = 370.
constexpr int kCommentX = 410;
constexpr int kLimitTextLength = 90;
constexpr int kZoomThreshold = 14;
constexpr int kReadoutWidth = 168;
constexpr int kReadoutPadding = 20;
constexpr double kPerMille = 1000.0;

// Codes outside the table, such as 8 or -1, are drawn black, the same colour as code 0.
Colour lossColour(int code) {
  if (code < 0 || code >= static_cast<int>(kLossColours.size())) return kBlack;
  return kLossColours[static_cast<size_t>(code)];
}

// The vector holds x, x', y, y', s and dP/P in that order, which is not the order of RangeAxis.
// Angles and dP/P are scaled by 1000 here, so the ranges, the fit and the readout all work in mrad
// and per mille while the stored particles stay unscaled.
double coordinate(const ParticleCoordinates& v, RangeAxis axis) {
  switch (axis) {
    case kRangeX: return v[0];
    case kRangeY: return v[2];
    case kRangeXp: return v[1] * kPerMille;
    case kRangeYp: return v[3] * kPerMille;
    case kRangeDelta: return v[5] * kPerMille;
    case kRangeS: return v[4];
  }
  return 0.0;
}

// The dialog fields as texts, as the user edits them.
struct ParametersText {
  std::string turns, outputElement;
  bool fast = false, toText = true;
};

const DialogTable<ParametersText>& parametersTable() {
  using dialog_characters::kSignedDigits;
  // Built at the first call and then shared. The rows hold pointers to members, not values, so one
  // table serves every ParametersText.
  static const DialogTable<ParametersText> table{
      kTrackingParametersTitle,
      {refusing(NumberRule::Positive,
                textRow<ParametersText>("Number of turns", kSignedDigits, 10, &ParametersText::turns)),
       textRow<ParametersText>("Output at Element with number", kSignedDigits, 10,
                               &ParametersText::outputElement),
       checkRow<ParametersText>("Use fast tracking", &ParametersText::fast),
       checkRow<ParametersText>("Put tracking results into text window", &ParametersText::toText)}};
  return table;
}

struct DistributionText {
  int count = 0;
  double rMin = 0, rMax = 0;
};

const DialogTable<DistributionText> distributionTable() {
  using dialog_characters::kReal;
  using dialog_characters::kSignedDigits;
  return {kDistributionTitle,
          {refusing(NumberRule::Positive, integerRow<DistributionText>("Number of particles", kSignedDigits,
                                                                       10, &DistributionText::count)),
           captionRow<DistributionText>("Distribution function:"),
           refusing(NumberRule::NonNegative,
                    realRow<DistributionText>("Edges: Rmin", kReal, 20, "%f", &DistributionText::rMin)),
           refusing(NumberRule::NonNegative,
                    realRow<DistributionText>("Rmax", kReal, 20, "%f", &DistributionText::rMax))}};
}

// Counts on a font of fixed pitch: width is characters times kPlotCharWidth. The same sum places
// the labels in draw and finds them again in hitTest.
int textWidth(const std::string& text) { return kPlotCharWidth * static_cast<int>(text.size()); }

}  // namespace

// Leaves 24 pixels above for the two button rows and 12 at the left and below for the axis labels.
// A 640 by 480 client at the origin gives the frame 12, 24, 638, 468.
TrackGeometry trackGeometry(const Rect& client) {
  return {client.left + 12, client.top + 24, client.right - 2, client.bottom - 12};
}

TrackingWindow::TrackingWindow(Session& session, std::string title)
    : ModelWindow(WindowKind::Tracking, std::move(title)), session_(session) {
  // PARAM. is the only top button that works in a new window. Highlighting merely chooses the
  // green ground in draw and has no say in whether a button can be pressed.
  state_.top[kParam].enabled = true;
  state_.top[kInitial].highlighted = state_.top[kFinal].highlighted = true;
  for (TrackButton& b : state_.second) b.enabled = true;
  for (int i = kViewXY; i <= kViewSdP; ++i) state_.second[static_cast<size_t>(i)].highlighted = true;
}

// Together with verticalAxis this picks the entries of state_.ranges that the view uses. Ranges
// belong to axes, not views: a zoom of X in the X-Y view is therefore still there in the X-X`
// view.
RangeAxis TrackingWindow::horizontalAxis() const {
  switch (state_.view) {
    case TrackView::YYp: return kRangeY;
    case TrackView::SdP: return kRangeS;
    default: return kRangeX;
  }
}

RangeAxis TrackingWindow::verticalAxis() const {
  switch (state_.view) {
    case TrackView::XXp: return kRangeXp;
    case TrackView::YYp: return kRangeYp;
    case TrackView::SdP: return kRangeDelta;
    default: return kRangeY;
  }
}

double TrackingWindow::horizontalValue(const ParticleCoordinates& v) const {
  return coordinate(v, horizontalAxis());
}
double TrackingWindow::verticalValue(const ParticleCoordinates& v) const {
  return coordinate(v, verticalAxis());
}

std::string TrackingWindow::caption() const {
  if (!state_.showFinal) return "View at the lattice beginning";
  if (state_.outputElement > 0) return format("View at the element %d", state_.outputElement);
  return "View at the lattice end";
}

// Drawing can change state_: an empty range is widened here. When printing, the buttons and the
// drag rectangle are left out and the comment moves to the left.
void TrackingWindow::draw(Surface& surface, const Rect& client, bool erase, bool printing) {
  if (erase) surface.fillRect(client, kWhite);
  const TrackGeometry g = trackGeometry(client);
  const Font font = plotLabelFont();
  surface.setPen(kBlack, 1);
  surface.rectangle({g.left, g.top, g.right + 1, g.bottom + 1});
  drawFrameTicks(surface, g.left, g.right, g.top, g.bottom);

  const TextStyle comment{font, kBlack, 0, kLightGreen};
  if (printing) {
    surface.text({client.left + 100, client.top + kRowHeight}, state_.comment, comment);
  } else {
    for (int row = 0; row < 2; ++row) {
      const int count = row == 0 ? kTopButtons : kSecondButtons;
      for (int i = 0; i < count; ++i) {
        const TrackButton& b =
            row == 0 ? state_.top[static_cast<size_t>(i)] : state_.second[static_cast<size_t>(i)];
        // A disabled button is not drawn at all. hitTest still reports its place, and pressTop or
        // pressSecond then ignores the click.
        if (!b.enabled) continue;
        const TextStyle style{font, kBlack, 0, b.highlighted ? kLightGreen : kLightGray};
        surface.text({client.left + kButtonLeft + kButtonStep * i, client.top + row * kRowHeight},
                     row == 0 ? kTopLabels[static_cast<size_t>(i)] : kSecondLabels[static_cast<size_t>(i)],
                     style);
      }
    }
    surface.text({client.left + kCommentX, client.top + kRowHeight}, state_.comment, comment);
  }

  const RangeAxis h = horizontalAxis(), v = verticalAxis();
  ViewRange& hr = state_.ranges[h];
  ViewRange& vr = state_.ranges[v];
  // Equal limits come from a single particle, from particles that share one value, or from a typed
  // limit. The scales below divide by max - min, so the range is opened a little first.
  if (hr.min == hr.max) hr.max += 1e-6;
  if (vr.min == vr.max) vr.max += 1e-6;
  // Indexed by TrackView, horizontal label first, so the rows must keep the order of that enum.
  static constexpr std::array<std::array<const char*, 2>, 4> kLabels{
      {{"X [cm]", "Y [cm]"}, {"X [cm]", "X`[mrad]"}, {"Y [cm]", "Y`[mrad]"}, {"S [cm]", "dP/P * 1000,"}}};
  const auto& labels = kLabels[static_cast<size_t>(state_.view)];
  const TextStyle plain{font, kBlack, 0, std::nullopt};
  const std::string hMin = format("%g", hr.min), hMax = format("%g", hr.max);
  surface.text({g.left, g.bottom + 1}, hMin, plain);
  surface.text({g.right - 3 - textWidth(hMax), g.bottom + 1}, hMax, plain);
  surface.text({(g.left + g.right - textWidth(labels[0])) / 2, g.bottom + 1}, labels[0], plain);
  TextStyle blue = plain;
  blue.colour = kBlue;
  const std::string title = caption();
  // Just inside the top of the frame: the row above belongs to the buttons and the comment.
  surface.text({(g.left + g.right - textWidth(title)) / 2, g.top + 2}, title, blue);
  TextStyle turned = plain;
  // A quarter turn: the text runs upward from its anchor. The upper limit is therefore anchored
  // its own length below the frame's top, and the lower one at the frame's bottom.
  turned.rotation = 900;
  const std::string vMin = format("%g", vr.min), vMax = format("%g", vr.max);
  surface.text({client.left, g.top + textWidth(vMax)}, vMax, turned);
  surface.text({client.left, g.bottom}, vMin, turned);
  surface.text({client.left, (g.top + g.bottom + textWidth(labels[1])) / 2}, labels[1], turned);

  if (hasParticles()) {
    const std::vector<ParticleCoordinates>& set = shown();
    // The 15 and 37 pixels are what the margins take from the client, so that min falls one pixel
    // inside the frame and max on its far edge. With a client 640 wide and a range of -1 to 1 the
    // scale is 625 / 2 = 312.5 pixels per unit, and the value 0 lands at 13 + 312.5, cut to pixel
    // 325.
    const double hw = (client.right - client.left - 15) / (hr.max - hr.min);
    const double vh = (client.bottom - client.top - 37) / (vr.max - vr.min);
    for (size_t i = 0; i < set.size() && i < state_.status.size(); ++i) {
      const int code = state_.status[i].lossCode;
      // Lost particles are left out of the final view. The initial view keeps them in the colour
      // of their loss code, which shows from which starting points particles were lost.
      if (state_.showFinal && code != 0) continue;
      const double cx = client.left + 13 + (horizontalValue(set[i]) - hr.min) * hw;
      const double cy = client.bottom - 13 - (verticalValue(set[i]) - vr.min) * vh;
      // Particles outside the range are drawn on the frame's edge instead of vanishing. The clamp
      // comes before the conversion because a double too large for an int has no defined result
      // when converted.
      const int x =
          static_cast<int>(std::clamp(cx, static_cast<double>(g.left), static_cast<double>(g.right)));
      const int y =
          static_cast<int>(std::clamp(cy, static_cast<double>(g.top), static_cast<double>(g.bottom)));
      surface.setPen(lossColour(code), 1);
      if (state_.crosses) {
        surface.line({x + 2, y + 2}, {x - 2, y - 2});
        surface.line({x + 2, y - 2}, {x - 2, y + 2});
      } else {
        surface.line({x, y}, {x + 1, y});
      }
    }
  }
  if (dragging_ && !printing) {
    surface.setPen(kBlack, 1, PenStyle::Dot);
    // The corners are sorted because a drag may go in any direction; the added pixel is there
    // because the far edges passed to rectangle are exclusive, as for the frame above.
    surface.rectangle({std::min(start_.x, pointer_.x), std::min(start_.y, pointer_.y),
                       std::max(start_.x, pointer_.x) + 1, std::max(start_.y, pointer_.y) + 1});
  }
}

// Tests from the top down: first row, second row, plot area, then the limit labels around the
// frame. The label areas are computed from the current range texts, so they grow and shrink with
// the numbers shown.
TrackHit TrackingWindow::hitTest(const Rect& client, Point p) const {
  const int x = p.x - client.left, y = p.y - client.top;
  if (y < kRowHeight) {
    // The test against kButtonLeft must come first: integer division rounds toward zero, so x = 5
    // would give -5 / 60 = 0 and press the first button. For x = 130 the index is 120 / 60 = 2,
    // which is READ.
    if (x >= kButtonLeft && (x - kButtonLeft) / kButtonStep < kTopButtons)
      return {TrackRegion::TopButton, (x - kButtonLeft) / kButtonStep};
    return {};
  }
  if (y <= kSecondRowBottom) {
    // Ten characters are added so that a short or empty comment still leaves something to click.
    const int commentEnd = kCommentX + kPlotCharWidth * (static_cast<int>(state_.comment.size()) + 10);
    if (x >= kCommentX && x <= commentEnd) return {TrackRegion::Comment, 0};
    if (x >= kButtonLeft && (x - kButtonLeft) / kButtonStep < kSecondButtons)
      return {TrackRegion::SecondButton, (x - kButtonLeft) / kButtonStep};
    return {};
  }
  const TrackGeometry g = trackGeometry(client);
  if (g.contains(p)) return {TrackRegion::PlotArea, 0};
  const ViewRange& hr = state_.ranges[horizontalAxis()];
  const ViewRange& vr = state_.ranges[verticalAxis()];
  if (p.y > g.bottom) {
    if (p.x >= g.left && p.x <= g.left + textWidth(format("%g", hr.min))) return {TrackRegion::XMin, 0};
    if (p.x <= g.right - 3 && p.x >= g.right - 3 - textWidth(format("%g", hr.max)))
      return {TrackRegion::XMax, 0};
  }
  if (x < 12) {
    if (p.y >= g.top && p.y <= g.top + textWidth(format("%g", vr.max))) return {TrackRegion::YMax, 0};
    if (p.y <= g.bottom && p.y >= g.bottom - textWidth(format("%g", vr.min))) return {TrackRegion::YMin, 0};
  }
  return {};
}

void TrackingWindow::pressTop(TopButton button) {
  if (!state_.top[button].enabled) return;
  switch (button) {
    case kParam: parametersDialog(); break;
    case kDistr: distributionDialog(); break;
    case kRead: readParticles(); break;
    case kTrack: track(); break;
    case kInitial: state_.showFinal = false; break;
    case kFinal: state_.showFinal = true; break;
    case kSave: save(); break;
    case kEmittance: showResults(true); break;
    case kIntensity: showResults(false); break;
  }
  requestRedraw(true);
}

void TrackingWindow::pressSecond(SecondButton button) {
  if (!state_.second[button].enabled) return;
  switch (button) {
    case kRefresh: break;
    case kCrosses: state_.crosses = !state_.crosses; break;
    case kViewXY: state_.view = TrackView::XY; break;
    case kViewXXp: state_.view = TrackView::XXp; break;
    case kViewYYp: state_.view = TrackView::YYp; break;
    case kViewSdP: state_.view = TrackView::SdP; break;
  }
  requestRedraw(true);
}

// Works on a copy of the settings as text, so cancelling leaves state_ unchanged. Accepting opens
// DISTR. and READ and closes the buttons for views, saving and plots, which the next tracking
// enables again.
bool TrackingWindow::parametersDialog() {
  ParametersText text{format("%d", state_.turns), format("%d", state_.outputElement), state_.fastTracking,
                      state_.resultsToText};
  if (!parametersTable().run(session_.ui(), text)) return false;
  state_.fastTracking = text.fast;
  state_.resultsToText = text.toText;
  const int turns = std::max(1, readInteger(text.turns));  // the dialog refused what is not positive
  // Old records do not fit a new number of turns, since showResults takes its horizontal limit
  // from state_.turns.
  if (hasParticles() && turns != state_.turns) {
    state_.results.clear();
    state_.lastRecord = 0;
  }
  state_.turns = turns;
  const int positions = static_cast<int>(session_.lattice.positions.size());
  const int output = readElementNumber(text.outputElement);
  // 0 stands for the lattice end, and whatever lies outside the lattice falls back to it. With 120
  // positions, 120 is kept while 121 and -1 become 0.
  state_.outputElement = output < 0 || output > positions ? 0 : output;
  state_.top[kDistr].enabled = state_.top[kRead].enabled = true;
  for (TopButton b : {kInitial, kFinal, kSave, kEmittance, kIntensity}) state_.top[b].enabled = false;
  return true;
}

// The last button counts with its text width rather than a full step, since nothing follows it.
Size TrackingWindow::minimumSize() const {
  const int buttons = kButtonLeft + kButtonStep * (kTopButtons - 1) + textWidth(kTopLabels[kTopButtons - 1]);
  const int comment = kCommentX + textWidth(state_.comment);
  return Size{std::max(buttons, comment) + kButtonLeft, 240};
}

void TrackingWindow::fitLimits() {
  fitView();
  requestRedraw(true);
}

// fitView takes its axes from state_.view, so the view is switched for each pass and restored at
// the end. Four passes cover the six ranges; X and Y are fitted twice, with the same result
// because the particles are the same.
void TrackingWindow::fitAllViews() {
  const TrackView shown = state_.view;
  for (TrackView view : {TrackView::XY, TrackView::XXp, TrackView::YYp, TrackView::SdP}) {
    state_.view = view;
    fitView();
  }
  state_.view = shown;
}

// The common end of distributionDialog and readParticles. Both must have set state_.initial and
// state_.status before calling it.
void TrackingWindow::particlesReplaced() {
  state_.final = state_.initial;
  state_.results.clear();
  state_.lastRecord = 0;
  // Must precede the fit, because shown() and the skipping of lost particles in fitView both
  // depend on showFinal.
  state_.showFinal = false;
  // The new beam in view in every view, as Ctrl+L would show it; the ranges stay the user's
  // until the next beam.
  fitAllViews();
  state_.top[kTrack].enabled = state_.top[kSave].enabled = true;
  for (TopButton b : {kInitial, kFinal, kEmittance, kIntensity}) state_.top[b].enabled = false;
}

// Builds a new beam from the dialog's count and radii plus the longitudinal and optical values of
// the lattice. The current particles are replaced only after the generation has succeeded.
bool TrackingWindow::distributionDialog() {
  Ui& ui = session_.ui();
  DistributionText text{state_.distribution.particleCount, state_.distribution.rMin,
                        state_.distribution.rMax};
  if (!distributionTable().run(ui, text)) return false;
  DistributionParameters parameters = state_.distribution;
  parameters.particleCount = text.count;
  parameters.rMin = text.rMin;
  parameters.rMax = text.rMax;
  // Stored before the lattice is read, so the user finds the entered numbers again if a later step
  // fails.
  state_.distribution = parameters;
  MatchedBeamOptions options;
  options.distribution = parameters;
  if (!readMatchedBeamOptions(session_, options)) return false;
  // Now with bunch length, momentum spread and correlation from the lattice; count and radii are
  // still those of the dialog.
  state_.distribution = options.distribution;
  std::vector<ParticleCoordinates> particles;
  TrackingSettings unused;
  if (const TrackingMessage m =
          generateMatchedBeam(trackingContext(session_), session_.lattice, options, particles, unused);
      !m.empty()) {
    ui.message(m.text, m.caption);
    return false;
  }
  state_.initial = std::move(particles);
  // The status runs parallel to the particles, one entry for each, and both are replaced together.
  state_.status = freshStatus(static_cast<int>(state_.initial.size()));
  particlesReplaced();
  return true;
}

// The file is parsed into a local TrackData, so a file that cannot be opened or is of the wrong
// kind leaves the present beam as it was. Running out of memory empties the beam instead.
bool TrackingWindow::readParticles() {
  Ui& ui = session_.ui();
  const auto name = ui.openFileName(kTrackDataFilter);
  if (!name) return false;
  TrackData data;
  try {
    const std::optional<std::string> text = readWholeFile(*name);
    if (!text) {
      ui.message(*name, "Error to open file - ");
      return false;
    }
    if (parseTrackData(*text, data) != TrackDataStatus::Read) {
      ui.message(*name, "This is not Kelta Track Data file");
      return false;
    }
  } catch (const std::bad_alloc&) {
    state_.initial.clear();
    state_.final.clear();
    state_.status.clear();
    ui.message("Not enough memory", "Reading error");
    return false;
  }
  state_.initial = std::move(data.particles);
  state_.status = std::move(data.status);
  particlesReplaced();
  return true;
}

// Checks and analysis come first, then a run on local copies, and the results are moved into
// state_ only at the end. A failed run leaves the earlier final particles and records in place,
// while a stopped one keeps what it has computed.
bool TrackingWindow::track() {
  if (!hasParticles()) return false;
  if (!session_.passesIdleTest()) return false;
  if (!session_.analyseBeforeCommand()) return false;
  Session& session = session_;
  Ui& ui = session.ui();
  TrackingSettings settings;
  settings.turns = state_.turns;
  settings.outputElement = state_.outputElement;
  settings.fast = state_.fastTracking;
  settings.threads = state_.threads;
  // Between turns pending events run: the user may ask to stop (any command then finds idle
  // false and sets it) or even close this window, so the loop touches only its own copies.
  const std::shared_ptr<bool> open = open_;
  // Set only after passesIdleTest, which is the check that keeps a second command from starting
  // meanwhile. The callback below reads the flag again after each round of events.
  session.idle = false;
  TrackingProgress progress;
  // Captures open by value, so the flag outlives the window, and does not capture this. Returning
  // false ends the tracking.
  progress.turnDone = [&session, &ui, open](int turn, int turns) {
    ui.status(format("Tracking: turn %d of %d", turn, turns));
    ui.processPendingEvents();
    return *open && !session.idle;
  };
  const std::vector<ParticleCoordinates> initial = state_.initial;
  std::vector<ParticleCoordinates> final;
  std::vector<ParticleStatus> status = state_.status;
  const OpticsContext context = trackingContext(session);
  if (session.control.isRing()) {
    // The records of a ring are measured against its periodic functions.
    MatchedBeamOptions ring;
    ring.ring = true;
    TwissState4D start;
    // Called for what it puts into settings; the start it also yields is not used here.
    if (const TrackingMessage m = matchedStart(context, session.lattice, ring, start, settings); !m.empty()) {
      ui.message(m.text, m.caption);
      return false;
    }
  }
  TrackingResult result;
  {
    // The inner block ends the busy state before any message is shown.
    BusyScope busy(ui);
    result = trackParticles(context, session.lattice, settings, initial, final, status, progress);
  }
  session.idle = true;
  ui.status({});
  // The window may have been closed while events ran. Up to this point only session, ui and locals
  // are used after the tracking; state_ may be touched only once this test has passed.
  if (!*open) return false;
  if (result.end == TrackingEnd::Failed) {
    ui.message(result.message, "Tracking");
    return false;
  }
  state_.final = std::move(final);
  state_.status = std::move(status);
  state_.results = std::move(result.records);
  state_.lastRecord = result.lastRecord;
  state_.stopPosition = result.stopPosition;
  // Kept with the records, because showResults must know whether they count turns or positions
  // along the lattice.
  state_.multiTurn = state_.turns > 1;
  for (TrackButton& b : state_.top) b.enabled = true;
  state_.showFinal = true;
  if (result.end == TrackingEnd::Stopped)
    ui.message(format("Tracking was stopped after turn %d", result.lastRecord), "Tracking");
  if (state_.resultsToText) appendResultsLine();
  return true;
}

void TrackingWindow::closing() {
  *open_ = false;
  // A tracking in progress stops at its next turn.
  if (!session_.idle) session_.idle = true;
}

// Adds one line for the last record computed, not one for each turn.
void TrackingWindow::appendResultsLine() {
  if (state_.results.empty()) return;
  // Asked before the window is fetched, since the header line goes only into a window that did not
  // exist yet.
  const bool created = session_.host().textWindow(session_.trackingResults) == nullptr;
  TextWindow& window = session_.trackingResultsWindow();
  if (created) window.setText(std::string(kTrackingResultsHeader) + "\n");
  // Moves the caret to the end of the last line, so the record is appended wherever the user had
  // left it.
  const int last = window.lineCount() - 1;
  window.setCaret(last, static_cast<int>(window.line(last).size()));
  const ResultRecord& r = state_.results[static_cast<size_t>(state_.lastRecord)];
  window.insertAtCaret(resultRecordLine(r));
  window.insertAtCaret("\n");
  window.setModified(false);
}

// Writes the set on view: INITIAL saves the particles at the start, FINAL those after tracking.
// The status entries are the same in both cases.
bool TrackingWindow::save() {
  Ui& ui = session_.ui();
  const auto name = ui.saveFileName(kTrackDataFilter, {});
  if (!name) return false;
  if (!writeTrackDataFile(*name, shown(), state_.status)) {
    ui.message(*name, "Error to open file - ");
    return false;
  }
  return true;
}

void TrackingWindow::showResults(bool emittance) {
  // Record 0 is read below for the first limits, so there must be at least one.
  if (state_.results.empty()) return;
  const std::vector<ResultRecord>& r = state_.results;
  // Record 0 is the start, so a last record of 10 means 11 points; the size bounds it.
  const int points = std::min(state_.lastRecord + 1, static_cast<int>(r.size()));
  PlotSetup setup;
  setup.titlePattern = emittance ? "Beam emittance & beam size %d" : "Beam intensity & Momentum spread %d";
  setup.pointCapacity = points;
  setup.curveCount = emittance ? 4 : 2;
  if (emittance) {
    setup.curveNames = {"Emit_X", "Emit_Y", "Xmax", "Ymax"};
    // Curves with 0 are measured on the first axis, curves with 1 on the second, each having its
    // own yMax and label.
    setup.curveAxis = {0, 0, 1, 1};
    setup.axisLabels = {"Emittance[cm]", "Xmax&Ymax[cm]"};
    setup.yMax = {2.0f * std::max(r[0].emittanceX, r[0].emittanceY), 2.0f * std::max(r[0].xMax, r[0].yMax)};
  } else {
    setup.curveNames = {"Intensity", "dP/P", "", ""};
    setup.curveAxis = {0, 1, 0, 0};
    setup.axisLabels = {"Intensity", "dP/P"};
    setup.yMax = {1.1f, 2.0f * r[0].rmsDelta};
  }
  // For several turns the horizontal axis is the turn number, equal to the record's index; for a
  // single turn it is the position, up to the lattice length in metres.
  setup.xMax = state_.multiTurn ? static_cast<float>(state_.turns)
                                : static_cast<float>(session_.lattice.totalLength / kCentimetresPerMetre);
  const PlotTarget target = beginUnregisteredPlot(session_, setup);
  PlotModel& plot = target.window->model();
  plot.pointCount = points;
  for (int i = 0; i < points; ++i) {
    const ResultRecord& rec = r[static_cast<size_t>(i)];
    plot.x[static_cast<size_t>(i)] = state_.multiTurn ? static_cast<float>(i) : rec.s;
    if (emittance) {
      plot.curves[0].y[static_cast<size_t>(i)] = rec.emittanceX;
      plot.curves[1].y[static_cast<size_t>(i)] = rec.emittanceY;
      plot.curves[2].y[static_cast<size_t>(i)] = rec.xMax;
      plot.curves[3].y[static_cast<size_t>(i)] = rec.yMax;
    } else {
      plot.curves[0].y[static_cast<size_t>(i)] = rec.intensity;
      plot.curves[1].y[static_cast<size_t>(i)] = rec.rmsDelta;
    }
  }
  // Elements can be drawn only where the horizontal axis is a position in the lattice.
  if (!state_.multiTurn) plot.setElements(session_.lattice);
  // The limits of the records rather than twice the start: a growing emittance stays in view.
  plot.fitLimits();
  endPlot(session_, target);
}

void TrackingWindow::editComment() {
  const auto text = session_.ui().inputLine("Input user comment", ">", state_.comment, kCommentLength);
  if (!text) return;
  // Cut again, so the stored comment keeps to the limit whatever the input line returns.
  state_.comment = text->substr(0, kCommentLength);
  requestRedraw(true);
}

void TrackingWindow::editLimit(TrackRegion limit) {
  const bool horizontal = limit == TrackRegion::XMin || limit == TrackRegion::XMax;
  const bool isMax = limit == TrackRegion::XMax || limit == TrackRegion::YMax;
  ViewRange& range = state_.ranges[horizontal ? horizontalAxis() : verticalAxis()];
  // A reference into state_.ranges, so the assignment below changes the range itself, and with it
  // every view that uses this axis. Cancelling or a refused number leaves it alone.
  double& value = isMax ? range.max : range.min;
  const char* title = horizontal ? "Label for X axis" : "Label for Y axis";
  const char* prompt = horizontal ? (isMax ? "MaxX=" : "MinX=") : (isMax ? "MaxY=" : "MinY=");
  const auto text = session_.ui().inputLine(title, prompt, format("%g", value), kLimitTextLength);
  if (!text) return;
  const auto read = checkedNumber(session_.ui(), prompt, *text, NumberRule::Number);
  if (!read) return;
  value = *read;
  requestRedraw(true);
}

// Sets both ranges of the current view to the extent of the shown particles plus one percent on
// either side: values from -2 to 3 give -2.05 to 3.05.
void TrackingWindow::fitView() {
  if (!hasParticles()) return;
  const std::vector<ParticleCoordinates>& set = shown();
  bool any = false;
  double hMin = 0, hMax = 0, vMin = 0, vMax = 0;
  for (size_t i = 0; i < set.size(); ++i) {
    if (state_.showFinal && i < state_.status.size() && state_.status[i].lossCode != 0) continue;
    const double h = horizontalValue(set[i]), v = verticalValue(set[i]);
    // The first particle counted sets all four limits; starting from the zeros above would force
    // the origin into view.
    if (!any) {
      hMin = hMax = h;
      vMin = vMax = v;
      any = true;
    }
    hMin = std::min(hMin, h), hMax = std::max(hMax, h);
    vMin = std::min(vMin, v), vMax = std::max(vMax, v);
  }
  // With all particles lost, the final view has nothing to fit and keeps its ranges.
  if (!any) return;
  const double hw = 0.01 * (hMax - hMin), vw = 0.01 * (vMax - vMin);
  state_.ranges[horizontalAxis()] = {hMin - hw, hMax + hw};
  state_.ranges[verticalAxis()] = {vMin - vw, vMax + vw};
}

void TrackingWindow::showReadout(const Rect& client, Point p, bool withDifferences) {
  const ViewRange& hr = state_.ranges[horizontalAxis()];
  const ViewRange& vr = state_.ranges[verticalAxis()];
  // The inverse of the mapping in draw. With a client 640 wide at the origin and a range of -1 to
  // 1, pixel 13 gives -1, pixel 638 gives 1 and pixel 200 gives -1 + 187 * 2 / 625 = -0.4016.
  auto valueAt = [&](Point q, double& x, double& y) {
    x = hr.min + (q.x - client.left - 13) * (hr.max - hr.min) / (client.right - client.left - 15);
    y = vr.min + (client.bottom - 13 - q.y) * (vr.max - vr.min) / (client.bottom - client.top - 37);
  };
  double x = 0, y = 0;
  valueAt(p, x, y);
  std::string text;
  if (withDifferences) {
    double x0 = 0, y0 = 0;
    valueAt(start_, x0, y0);
    text = format("x=%g,  y=%g;    dx=%g,  dy=%g", x, y, x - x0, y - y0);
  } else {
    text = format("x=%g,  y=%g", x, y);
  }
  // The spaces on a white ground wipe out the tail of a longer text written before.
  text.append(kReadoutPadding, ' ');
  const TextStyle style{plotReadoutFont(), kBlack, 0, kWhite};
  const TrackGeometry g = trackGeometry(client);
  showText({{g.right - kReadoutWidth, client.top}, std::move(text), style});
  showText({{g.right - kReadoutWidth, client.top + 11}, std::string(60, ' '), style});
}

// The left button works the controls or begins a zoom; the right button begins a measurement,
// whose differences count from start_.
void TrackingWindow::mousePress(const Rect& client, Point p, MouseButton button) {
  const TrackHit hit = hitTest(client, p);
  if (button == MouseButton::Right) {
    if (hit.region != TrackRegion::PlotArea) return;
    measuring_ = true;
    start_ = p;
    showReadout(client, p, false);
    return;
  }
  if (button != MouseButton::Left) return;
  switch (hit.region) {
    case TrackRegion::TopButton: pressTop(static_cast<TopButton>(hit.index)); break;
    case TrackRegion::SecondButton: pressSecond(static_cast<SecondButton>(hit.index)); break;
    case TrackRegion::Comment: editComment(); break;
    case TrackRegion::PlotArea:
      dragging_ = true;
      // Both corners start at the press, so no old pointer position shows in the first rectangle.
      start_ = pointer_ = p;
      break;
    case TrackRegion::XMin:
    case TrackRegion::XMax:
    case TrackRegion::YMax:
    case TrackRegion::YMin: editLimit(hit.region); break;
    case TrackRegion::None: break;
  }
}

// A zoom drag takes precedence over a measurement if both buttons are down, since they share
// start_.
void TrackingWindow::mouseMove(const Rect& client, Point p) {
  if (dragging_) {
    pointer_ = p;
    requestRedraw(false);
  } else if (measuring_ && trackGeometry(client).contains(p)) {
    showReadout(client, p, true);
  }
}

void TrackingWindow::mouseRelease(const Rect& client, Point p, MouseButton button) {
  if (button == MouseButton::Right) {
    measuring_ = false;
    return;
  }
  if (button != MouseButton::Left || !dragging_) return;
  dragging_ = false;
  const TrackGeometry g = trackGeometry(client);
  // Both sides must exceed 14 pixels, so a click or a slip of the hand does not zoom. A release
  // outside the plot area also leaves the ranges alone; the redraw below then just removes the
  // rectangle.
  if (std::abs(p.x - start_.x) > kZoomThreshold && std::abs(p.y - start_.y) > kZoomThreshold &&
      g.contains(p)) {
    ViewRange& hr = state_.ranges[horizontalAxis()];
    ViewRange& vr = state_.ranges[verticalAxis()];
    const double hw = (hr.max - hr.min) / (client.right - client.left - 15);
    const double vh = (vr.max - vr.min) / (client.bottom - client.top - 37);
    // All four corners are computed before hr and vr are overwritten, as they depend on the old
    // limits. With a client 640 wide at the origin and a range of -1 to 1, a drag from pixel 138
    // to 388 gives -0.6 to 0.2.
    const double h0 = hr.min + (start_.x - client.left - 13) * hw,
                 h1 = hr.min + (p.x - client.left - 13) * hw;
    const double v0 = vr.min + (client.bottom - 13 - start_.y) * vh,
                 v1 = vr.min + (client.bottom - 13 - p.y) * vh;
    hr = {std::min(h0, h1), std::max(h0, h1)};
    vr = {std::min(v0, v1), std::max(v0, v1)};
  }
  requestRedraw(true);
}

void TrackingWindow::mouseDoubleClick(const Rect& client, Point p, MouseButton button) {
  if (button != MouseButton::Left || !trackGeometry(client).contains(p) || !hasParticles()) return;
  // Ends a drag begun by the press before, so the release that follows returns early and cannot
  // zoom over the fitted ranges.
  dragging_ = false;
  fitView();
  requestRedraw(true);
}

}  // namespace kelta
