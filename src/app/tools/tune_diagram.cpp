#include "app/tools/tune_diagram.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <numbers>

#include "common/format.h"

namespace kelta {

namespace {

constexpr double kMinimumWidth = 1e-6;
constexpr int kLabelOffset = 12;     // pixels between a line and the far side of its label
constexpr int kLabelStart = 6;       // pixels from the line's first end to its label
constexpr int kLabelStep = 6;        // pixels a label moves along its line to find room
constexpr int kLabelCharLength = 7;  // pixels of line a label character takes
// Coefficient pairs examined for one drawing: bounds the work of huge orders in a tiny box.
constexpr long long kMaxCoefficientPairs = 1000000;

// Truncation toward zero of a pixel coordinate; far-off and undefined values are held to a range
// that every drawing surface takes.
int truncPixel(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<int>(std::clamp(v, -1e9, 1e9));
}

void repairRange(double& low, double& high) {
  if (!std::isfinite(low)) low = 0;
  if (!std::isfinite(high)) high = 0;
  if (!(high > low)) high = low + kMinimumWidth;
}

bool within(double v, int a, int b) { return v >= std::min(a, b) && v <= std::max(a, b); }

bool edgesCross(Point p1, Point p2, Point p3, Point p4) {
  const double det =
      static_cast<double>(p2.y - p1.y) * (p4.x - p3.x) - static_cast<double>(p2.x - p1.x) * (p4.y - p3.y);
  if (std::fabs(det) <= 1e-6) return false;
  // The two lines as a*x + b*y = c; integer corners keep every product exact.
  const double a1 = p2.y - p1.y, b1 = p1.x - p2.x, c1 = a1 * p1.x + b1 * p1.y;
  const double a2 = p4.y - p3.y, b2 = p3.x - p4.x, c2 = a2 * p3.x + b2 * p3.y;
  const double d = a1 * b2 - a2 * b1;
  const double x = (b2 * c1 - b1 * c2) / d;
  const double y = (a1 * c2 - a2 * c1) / d;
  return within(x, p1.x, p2.x) && within(x, p3.x, p4.x) && within(y, p1.y, p2.y) && within(y, p3.y, p4.y);
}

Rect bounds(const LabelBox& box) {
  Rect r{box.corners[0].x, box.corners[0].y, box.corners[0].x, box.corners[0].y};
  for (const Point& p : box.corners) {
    r.left = std::min(r.left, p.x);
    r.right = std::max(r.right, p.x);
    r.top = std::min(r.top, p.y);
    r.bottom = std::max(r.bottom, p.y);
  }
  return r;
}

}  // namespace

void applyTuneInvariants(TuneSettings& s) {
  repairRange(s.qxMin, s.qxMax);
  repairRange(s.qyMin, s.qyMax);
  if (!std::isfinite(s.machineQx)) s.machineQx = 0;
  if (!std::isfinite(s.machineQy)) s.machineQy = 0;
  if (s.startOrder < 1) s.startOrder = 1;
  if (s.endOrder < s.startOrder) s.endOrder = s.startOrder;
}

Colour resonanceColour(int order, int startOrder) {
  const long long index = std::clamp(static_cast<long long>(order) - startOrder, 0LL, 12LL);
  return resonanceColours[static_cast<size_t>(index)];
}

int lastDrawnOrder(const TuneSettings& s) {
  long long lines = 0;
  long long pairs = 0;
  for (int n = s.startOrder; n <= s.endOrder; ++n) {
    pairs += static_cast<long long>(n) + 1;
    if (s.sumResonances) lines += resonanceLineCount(s, n, false);
    if (s.couplingResonances) lines += resonanceLineCount(s, n, true);
    if (pairs > kMaxCoefficientPairs || lines > kMaxResonanceLines) return n - 1;
    if (n == INT_MAX) break;
  }
  return s.endOrder;
}

TuneBox::TuneBox(const Rect& client, const TuneSettings& s)
    : xl(client.left + 13),
      xr(client.right - 2),
      yt(client.top + 12),
      yb(client.bottom - 24),
      qxMin(s.qxMin),
      qxMax(s.qxMax),
      qyMin(s.qyMin),
      qyMax(s.qyMax) {}

int TuneBox::x(double qx) const { return truncPixel((qx - qxMin) * (xr - xl) / (qxMax - qxMin) + xl); }

int TuneBox::y(double qy) const { return truncPixel(yb - (qy - qyMin) * (yb - yt) / (qyMax - qyMin)); }

bool boxesOverlap(const LabelBox& a, const LabelBox& b) {
  // Boxes whose bounds are apart have no crossing edges; this spares the 16 edge tests.
  const Rect ra = bounds(a), rb = bounds(b);
  if (ra.right < rb.left || rb.right < ra.left || ra.bottom < rb.top || rb.bottom < ra.top) return false;
  for (size_t e = 0; e < 4; ++e)
    for (size_t f = 0; f < 4; ++f)
      if (edgesCross(a.corners[e], a.corners[(e + 1) % 4], b.corners[f], b.corners[(f + 1) % 4])) return true;
  return false;
}

std::string resonanceLabelText(int i, int k, long long p) {
  const int q = static_cast<int>(p);
  if (i == 0) return format("%dQy=%d", k, q);
  if (k == 0) return format("%dQx=%d", i, q);
  return format("%dQx+%dQy=%d", i, k, q);
}

std::optional<PlacedLabel> placeLabel(const TuneBox& box, std::vector<LabelBox>& placed,
                                      const ResonanceLine& line) {
  if (placed.size() >= kMaxLabels) return std::nullopt;
  // Numbers past the range of the label's integers would be printed wrong.
  if (line.p < INT_MIN || line.p > INT_MAX) return std::nullopt;
  PlacedLabel label;
  label.text = resonanceLabelText(line.i, line.k, line.p);

  const Point start = box.pixel(line.from);
  const Point end = box.pixel(line.to);
  const float dx = static_cast<float>(end.x - start.x);
  const float dy = static_cast<float>(end.y - start.y);
  const float len = std::sqrt(dx * dx + dy * dy);
  if (len == 0) return std::nullopt;
  const float ux = dx / len;
  const float uy = dy / len;
  label.rotation = static_cast<int>(-std::asin(static_cast<double>(uy)) * 1800 / std::numbers::pi);

  const double length = static_cast<double>(label.text.size() + 1) * kLabelCharLength;
  double s = kLabelStart;
  // A line that enters through the top or the left edge leaves its label room inside the box.
  if (std::abs(start.y - box.yt) < 2 && dy > 0 && std::fabs(uy) > 0.05f) s += kLabelOffset * ux / uy;
  if (std::abs(start.x - box.xl) < 2 && dy < 0 && std::fabs(ux) > 0.05f) s -= kLabelOffset * uy / ux;

  const auto along = [&](double distance) {
    return Point{truncPixel(start.x + ux * distance), truncPixel(start.y + uy * distance)};
  };
  const auto aside = [&](Point p) {
    return Point{truncPixel(p.x + kLabelOffset * uy), truncPixel(p.y - kLabelOffset * ux)};
  };
  bool overlaps = false;
  for (;;) {
    const Point v1 = along(s);
    const Point v4 = along(s + length);
    label.box.corners = {v1, aside(v1), aside(v4), v4};
    overlaps = std::any_of(placed.begin(), placed.end(),
                           [&](const LabelBox& other) { return boxesOverlap(label.box, other); });
    if (!overlaps) break;
    s += kLabelStep;
    if (!(s + length < len)) break;
  }
  label.origin = label.box.corners[1];
  if (overlaps || label.origin.y <= box.yt || label.origin.x <= box.xl || s + length >= len)
    return std::nullopt;
  placed.push_back(label.box);
  return label;
}

}  // namespace kelta
