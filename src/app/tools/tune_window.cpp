/*
 * Paints the tune diagram and answers the mouse on it. draw repairs the settings first and then
 * derives the diagram's geometry from one TuneBox, which drawLatticePoints gets too, so frame,
 * resonance lines, labels and marks share one mapping. The button row is only text: mousePress
 * compares a click with the same offsets of 20, 92 and 164 pixels at which draw put it, so the two
 * must change together. Lattice points are kept from the last call of the source; a repaint alone
 * does not ask it again.
 */
#include "app/tools/tune_window.h"

#include <array>

#include "app/plots/plot_window.h"
#include "common/format.h"

namespace kelta {

namespace {

constexpr const char* kRefreshText = " REFRESH ";
constexpr const char* kRedrawText = " REDRAW  ";
// Length of both button texts with their blanks, which makes each clickable strip 9 * 6 = 54
// pixels wide.
constexpr int kButtonLength = 9;
constexpr int kCharWidth = 6;  // of the layout, whatever the font
// Tenths of a degree counter-clockwise: a quarter turn, so the text reads upwards.
constexpr int kTurned = 900;
constexpr int kReadoutOffset = 182;  // from the right edge
constexpr int kReadoutPadding = 36;
constexpr int kRealLength = 7;
constexpr int kGridLength = 3;

Font boldArial(int height, int width) { return {"Arial", true, height, width}; }

// Estimated from the layout width, not measured; it aligns the range limits and sets how far the
// comment can be clicked.
int textWidth(std::string_view text) { return kCharWidth * static_cast<int>(text.size()); }

bool between(int low, int v, int high) { return low < v && v < high; }

}  // namespace

// Built at the first call and shared afterwards. The rows hold member pointers instead of values,
// so one table serves whichever settings are passed to run.
const DialogTable<TuneSettings>& tuneDialogTable() {
  using S = TuneSettings;
  namespace dc = dialog_characters;
  static const DialogTable<S> table{
      "Tune Diagram Dialaog",
      {
          realRow<S>("Qx min", dc::kReal, kRealLength, "%g", &S::qxMin),
          realRow<S>("Qx max", dc::kReal, kRealLength, "%g", &S::qxMax),
          realRow<S>("Qy min", dc::kReal, kRealLength, "%g", &S::qyMin),
          realRow<S>("Qy max", dc::kReal, kRealLength, "%g", &S::qyMax),
          integerRow<S>("Start at resonance with number", dc::kDigits, kRealLength, &S::startOrder),
          integerRow<S>("End at resonance with number", dc::kDigits, kRealLength, &S::endOrder),
          checkRow<S>("Show captions", &S::showCaptions),
          checkRow<S>("Coupling resonances", &S::couplingResonances),
          checkRow<S>("Sum resonances", &S::sumResonances),
          integerRow<S>("Number of Grids: Along Qx", dc::kDigits, kGridLength, &S::gridsQx),
          integerRow<S>("Along Qy", dc::kDigits, kGridLength, &S::gridsQy),
          realRow<S>("Machine tunes:  Qx", dc::kReal, kRealLength, "%g", &S::machineQx),
          realRow<S>("Qy", dc::kReal, kRealLength, "%g", &S::machineQy),
      }};
  return table;
}

bool runTuneDialog(Ui& ui, TuneSettings& settings) { return tuneDialogTable().run(ui, settings); }

// Only a reference to ui is kept, so it must outlive the window.
keltTuneDiag::keltTuneDiag(Ui& ui, std::string title, TuneSettings settings)
    : ModelWindow(WindowKind::TuneDiagram, std::move(title)), ui_(ui), settings_(std::move(settings)) {}

void keltTuneDiag::setLatticeSource(LatticeTuneSource source) {
  latticeSource_ = std::move(source);
  updateLatticePoints();
}

// Calling an empty std::function throws, so without a source the stored points are left as they
// are.
void keltTuneDiag::updateLatticePoints() {
  if (latticeSource_) latticePoints_ = latticeSource_();
}

void keltTuneDiag::draw(Surface& surface, const Rect& client, bool erase, bool printing) {
  TuneSettings& s = settings_;
  // Must precede the TuneBox, whose mapping divides by the width of each range: 0.3 to 0.3 becomes
  // 0.3 to 0.300001. The repair changes settings_ itself, so the next dialog starts from the
  // repaired values.
  applyTuneInvariants(s);
  const TuneBox box(client, s);
  const int L = client.left, T = client.top;
  const int t = box.tick();

  if (erase) surface.fillRect(client, kWhite);

  surface.setPen(kBlack, 2);
  const std::array<Point, 5> frame = {
      {{box.xl, box.yb - 1}, {box.xr, box.yb - 1}, {box.xr, box.yt}, {box.xl, box.yt}, {box.xl, box.yb - 1}}};
  surface.polyline(frame);

  const TextStyle limits{boldArial(13, 7), kBlack, 0, kWhite};
  const std::string qxMax = format("%g", s.qxMax);
  surface.text({box.xr - textWidth(qxMax), box.yb + 2}, qxMax, limits);
  surface.text({box.xl, box.yb + 2}, format("%g", s.qxMin), limits);

  if (!printing) {
    const TextStyle buttons{boldArial(10, 6), kBlack, 0, kLightGreen};
    surface.text({L + 20, T + 1}, kRefreshText, buttons);
    surface.text({L + 92, T + 1}, kRedrawText, buttons);
    surface.text({L + 164, T + 1}, s.comment, buttons);
  }

  const TextStyle turned{boldArial(10, 6), kBlack, kTurned, kWhite};
  const std::string qyMax = format("%g", s.qyMax);
  // Turned text climbs from its origin. The maximum therefore starts its own width below the top
  // edge and ends there, while the minimum can start at the bottom edge.
  surface.text({L, box.yt + textWidth(qyMax)}, qyMax, turned);
  surface.text({L, box.yb}, format("%g", s.qyMin), turned);

  surface.setPen(kBlack, 2);
  // Inner divisions only: 10 grids give marks for k = 1 to 9, and a count of 0 or 1 skips the loop
  // and with it the division. The product is formed in long long because a large count times the
  // width can exceed int.
  for (int k = 1; k < s.gridsQx; ++k) {
    const int x = box.xl + static_cast<int>(static_cast<long long>(k) * (box.xr - box.xl) / s.gridsQx);
    surface.line({x, box.yb - 1}, {x, box.yb - 1 - t});
    surface.line({x, box.yt}, {x, box.yt + t});
  }
  for (int k = 1; k < s.gridsQy; ++k) {
    const int y = box.yt + static_cast<int>(static_cast<long long>(k) * (box.yb - box.yt) / s.gridsQy);
    surface.line({box.xr - 1, y}, {box.xr - 1 - t, y});
    surface.line({box.xl, y}, {box.xl + t, y});
  }

  // Lower orders are drawn last, so that they lie on top.
  const int last = lastDrawnOrder(s);
  // drawnReversed turns only the stroke; placeLabel still works from line.from to line.to.
  const auto drawLines = [&](const std::vector<ResonanceLine>& lines) {
    for (const ResonanceLine& line : lines) {
      const Point a = box.pixel(line.from), b = box.pixel(line.to);
      if (line.drawnReversed)
        surface.line(b, a);
      else
        surface.line(a, b);
    }
  };
  // When even the first order has too many lines, last is startOrder - 1 and neither this loop nor
  // the legend loop runs.
  for (int n = last; n >= s.startOrder; --n) {
    surface.setPen(resonanceColour(n, s.startOrder), 1);
    if (s.sumResonances) drawLines(sumResonanceLines(s, n));
    if (s.couplingResonances) drawLines(couplingResonanceLines(s, n));
  }

  // One list serves all orders and both kinds of line, so labels of different colours avoid each
  // other too. Orders run downwards, so the highest claim room first, and after 200 labels the
  // lower ones get none.
  std::vector<LabelBox> placed;
  placed.reserve(kMaxLabels);
  const auto drawLabels = [&](const std::vector<ResonanceLine>& lines, const Colour& colour) {
    for (const ResonanceLine& line : lines) {
      if (placed.size() >= kMaxLabels) return;
      if (auto label = placeLabel(box, placed, line))
        surface.text(label->origin, label->text, {boldArial(10, 6), colour, label->rotation, kWhite});
    }
  };
  const TextStyle legend{boldArial(11, 7), kBlack, 0, kWhite};
  for (int n = last; n >= s.startOrder; --n) {
    const Colour colour = resonanceColour(n, s.startOrder);
    if (s.showCaptions) {
      if (s.sumResonances) drawLabels(sumResonanceLines(s, n), colour);
      if (s.couplingResonances) drawLabels(couplingResonanceLines(s, n), colour);
    }
    TextStyle style = legend;
    style.colour = colour;
    // The column depends on the order itself, not on the start order: order 1 stands 78 pixels
    // from the left, order 2 at 96.
    surface.text({L + (3 * n + 10) * kCharWidth, box.yb + 11}, format("%2d", n), style);
  }

  surface.setPen(kBlack, 1);
  const Point w = box.pixel({s.machineQx, s.machineQy});
  surface.line({w.x + t, w.y}, {w.x - t, w.y});
  surface.line({w.x, w.y - t}, {w.x, w.y + t});

  drawLatticePoints(surface, box);
}

void keltTuneDiag::drawLatticePoints(Surface& surface, const TuneBox& box) {
  // The first label stands above its mark and the next below, so that two points at nearly the
  // same tunes (an uncoupled lattice's Close and Close 4D) keep both labels readable.
  int side = 0;
  for (const LatticeTunePoint& point : latticePoints_) {
    const Point at = box.pixel(point.q);
    surface.setPen(point.colour, 1);
    drawMarker(surface, point.marker, at);
    const int y = side++ % 2 == 0 ? at.y - 15 : at.y + 5;
    surface.text({at.x + 6, y}, point.label, {boldArial(10, 6), point.colour, 0, kWhite});
  }
}

void keltTuneDiag::mousePress(const Rect& client, Point p, MouseButton button) {
  if (button == MouseButton::Right) {
    if (auto text = readout(client, p)) showText(*text);
    return;
  }
  // The button row is the strip above the box, whose top edge lies 12 pixels down.
  if (button != MouseButton::Left || p.y >= client.top + 12) return;
  const int x = p.x - client.left;
  if (between(20, x, 20 + kCharWidth * kButtonLength))
    refresh();
  else if (between(92, x, 92 + kCharWidth * kButtonLength))
    redrawWithDialog();
  else if (between(164, x, 164 + textWidth(settings_.comment)))
    editComment();
}

void keltTuneDiag::refresh() {
  updateLatticePoints();
  requestRedraw(true);
}

void keltTuneDiag::redrawWithDialog() {
  // Cancelling leaves the lattice points alone and asks for no redraw.
  if (!runTuneDialog(ui_, settings_)) return;
  updateLatticePoints();
  requestRedraw(true);
}

void keltTuneDiag::editComment() {
  if (auto text = ui_.inputLine("Input user comment", ">", settings_.comment, kTuneCommentLength))
    settings_.comment = text->substr(0, kTuneCommentLength);
  requestRedraw(true);
}

std::optional<PlotText> keltTuneDiag::readout(const Rect& client, Point p) const {
  const int L = client.left, T = client.top, R = client.right, B = client.bottom;
  if (p.x < L + 12 || p.x > R - 2 || p.y < T + 12 || p.y > B - 24) return std::nullopt;
  const TuneSettings& s = settings_;
  // The inverse of the mapping to pixels. With L = 0, R = 214 and a range of 0 to 1, the span is
  // 200 pixels and p.x = 112 gives 100 / 200 = 0.5. Pixel y grows downwards, so qy is counted up
  // from the bottom edge.
  const double qx = (s.qxMax - s.qxMin) * (p.x - L - 12) / (R - 2 - L - 12) + s.qxMin;
  const double qy = (s.qyMax - s.qyMin) * (B - 24 - p.y) / (B - 24 - T - 12) + s.qyMin;
  std::string text = format("x=%g,  y=%g", qx, qy);
  // The blanks carry the white background past the end of the numbers, whose length varies.
  text.append(kReadoutPadding, ' ');
  return PlotText{{R - kReadoutOffset, T}, std::move(text), {boldArial(11, 6), kBlack, 0, kWhite}};
}

}  // namespace kelta
