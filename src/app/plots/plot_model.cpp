/*
 * Holds the data side of a plot: sizing the point arrays, recording the beam line's elements, and
 * choosing the axis limits. The limits come from two routes: correctRanges only repairs a range
 * that is too narrow, while fitLimits scans the data and passes each vertical range through
 * niceLimits. Arrays may differ in length, so the scans stop at the shortest one involved.
 */
#include "app/plots/plot_model.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/units.h"
#include "lattice/element.h"

namespace kelta {

namespace {

// One style shared by all the type letters in the string.
struct BoxRow {
  std::string_view letters;
  ElementBoxStyle style;
};

// Focusing magnets stand out tallest, bends next; everything thin or rare is a low box.
constexpr std::array<BoxRow, 8> kBoxTable = {{{"AW", {true, 6, 3}},
                                              {"BD", {true, 4, 5}},
                                              {"C", {true, 7, 3}},
                                              {"FLQ", {true, 0, 7}},
                                              {"KZ", {true, 5, 3}},
                                              {"R", {true, 2, 3}},
                                              {"S", {true, 1, 3}},
                                              {"OG", {false, 0, 0}}}};

}  // namespace

// A letter found in no row gets the default style, which is a drawn box of colour 3 and height 3;
// only the row marked as not drawn suppresses the box.
ElementBoxStyle elementBoxStyle(char typeLetter) {
  const char letter = typeLetterOf(typeLetter);
  for (const auto& row : kBoxTable)
    if (letter != 0 && row.letters.find(letter) != std::string_view::npos) return row.style;
  return {};
}

void PlotModel::allocatePoints(int capacity, int curveCount) {
  pointCapacity = capacity < 0 ? 0 : capacity;
  const size_t size = static_cast<size_t>(pointCapacity) + 1;
  x.assign(size, 0.0f);
  for (int i = 0; i < kPlotCurves; ++i) {
    if (i < curveCount)
      curves[static_cast<size_t>(i)].y.assign(size, 0.0f);
    else
      curves[static_cast<size_t>(i)].y.clear();
  }
  // Keeps pointCount within the new arrays when the capacity shrinks.
  if (pointCount > pointCapacity) pointCount = pointCapacity;
}

void PlotModel::clearElements() {
  elementEnds.clear();
  elementNames.clear();
  elementCount = 0;
}

void PlotModel::addElement(float end, std::string_view name) {
  elementEnds.push_back(end);
  elementNames.emplace_back(name.substr(0, kPlotElementNameLength));
  elementCount = static_cast<int>(elementEnds.size());
}

void PlotModel::setElements(const Lattice& lattice) {
  clearElements();
  elementEnds.reserve(lattice.positions.size());
  elementNames.reserve(lattice.positions.size());
  // The lengths are summed in double and narrowed to float only when stored, so rounding errors do
  // not build up along the beam line.
  double s = 0;
  for (size_t j = 0; j < lattice.positions.size(); ++j) {
    const Element& e = lattice.elementAt(j);
    s += e.L;
    addElement(static_cast<float>(s / kCentimetresPerMetre), e.nameView());
  }
}

void PlotModel::correctRanges() {
  // The absolute difference is tested, so a reversed range that is wide enough stays reversed.
  if (std::fabs(xMax - xMin) < 0.001f) xMax = xMin + 0.01f;
  for (size_t a = 0; a < 2; ++a)
    if (std::fabs(yMax[a] - yMin[a]) < 0.00001f) yMax[a] = yMin[a] + 0.01f;
}

// For 0.3 to 17.2 the span is 16.9 and the decade 1. Step 1 would need 16.9 intervals, step 2
// needs 8.45 and is taken, and the limits become 0 and 18.
std::array<double, 2> niceLimits(double low, double high) {
  if (!std::isfinite(low) || !std::isfinite(high)) return {low, high};
  if (low > high) std::swap(low, high);
  double span = high - low;
  // A single value needs a span to derive a step from, because the logarithm of 0 is not finite.
  // For 5 the span is 5 and the step 0.5; both limits then land on 5 and are moved apart to 4.5
  // and 5.5 below.
  if (span <= 0) span = low == 0 ? 1 : std::fabs(low);
  // The decade is at most a tenth of the span and more than a hundredth of it, so the last factor,
  // 10, is enough in any case.
  const double decade = std::pow(10.0, std::floor(std::log10(span / 10)));
  double step = decade;
  for (const double factor : {1.0, 2.0, 5.0, 10.0}) {
    step = factor * decade;
    // The small allowance keeps a span of exactly ten steps from going to the next larger step
    // through rounding.
    if (span / step <= 10 * (1 + 1e-9)) break;
  }
  // A hair of tolerance, so that a value on a step is not pushed one step out by rounding.
  const double eps = step * 1e-6;
  double from = std::floor((low + eps) / step) * step;
  double to = std::ceil((high - eps) / step) * step;
  if (to <= from) {
    from -= step;
    to += step;
  }
  // A limit rounded to zero from below is -0, which "%g" writes as "-0".
  return {from + 0.0, to + 0.0};
}

bool PlotModel::hasReference() const {
  return !referenceX.empty() && std::any_of(referenceY.begin(), referenceY.end(),
                                            [](const std::vector<float>& y) { return !y.empty(); });
}

void PlotModel::clearReference() {
  referenceX.clear();
  for (auto& y : referenceY) y.clear();
}

void PlotModel::fitLimits() {
  const int n = std::min(pointCount, static_cast<int>(x.size()));
  // Until a finite abscissa is seen, the old limits are ignored and the first value replaces both.
  bool anyX = false;
  for (int p = 0; p < n; ++p) {
    const float v = x[static_cast<size_t>(p)];
    if (!std::isfinite(v)) continue;
    xMin = anyX ? std::min(xMin, v) : v;
    xMax = anyX ? std::max(xMax, v) : v;
    anyX = true;
  }
  if (!elementEnds.empty()) {
    // The beam line starts at 0 and ends at the last element's exit.
    const auto count = static_cast<size_t>(std::min(elementCount, static_cast<int>(elementEnds.size())));
    if (count > 0) {
      xMin = anyX ? std::min(xMin, 0.0f) : 0.0f;
      xMax = anyX ? std::max(xMax, elementEnds[count - 1]) : elementEnds[count - 1];
    }
  }
  // Each range starts inverted, low above high, which marks an axis that has received no value
  // yet.
  std::array<double, 2> low{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
  std::array<double, 2> high{-low[0], -low[1]};
  // Unknown values are not drawn, so they do not count either.
  const auto enclose = [&](size_t axis, double s, double y, double w) {
    if (!std::isfinite(s) || !std::isfinite(y) || !std::isfinite(w)) return;
    low[axis] = std::min(low[axis], y - w);
    high[axis] = std::max(high[axis], y + w);
  };
  // With error bands, curves 2 and 3 are half-widths and not values of their own; stopping at 2
  // also keeps the index i + 2 below within the array.
  const int shown = errorBand ? 2 : kPlotCurves;
  for (int i = 0; i < shown; ++i) {
    const PlotCurve& curve = curves[static_cast<size_t>(i)];
    if (!curve.visible) continue;
    const size_t axis = curve.axis == 1 ? 1 : 0;
    const std::vector<float>& reference = referenceY[static_cast<size_t>(i)];
    const size_t referencePoints = std::min(referenceX.size(), reference.size());
    // The reference is taken in before the test for data, so it counts even when the visible curve
    // itself is empty.
    for (size_t p = 0; p < referencePoints; ++p) enclose(axis, referenceX[p], reference[p], 0);
    if (!curve.hasData()) continue;
    const PlotCurve* band = errorBand ? &curves[static_cast<size_t>(i + 2)] : nullptr;
    if (band && !band->hasData()) band = nullptr;
    const int points = std::min(n, static_cast<int>(curve.y.size()));
    for (int p = 0; p < points; ++p) {
      // A half-width counts by its size: a value of 3 with -0.5 encloses 2.5 to 3.5. Points beyond
      // the end of the band get width 0.
      const double w =
          band && p < static_cast<int>(band->y.size()) ? std::fabs(band->y[static_cast<size_t>(p)]) : 0;
      enclose(axis, x[static_cast<size_t>(p)], curve.y[static_cast<size_t>(p)], w);
    }
  }
  for (size_t a = 0; a < 2; ++a) {
    // Still inverted means nothing was enclosed, so this axis keeps the limits it had.
    if (low[a] > high[a]) continue;
    const auto limits = niceLimits(low[a], high[a]);
    yMin[a] = static_cast<float>(limits[0]);
    yMax[a] = static_cast<float>(limits[1]);
  }
}

}  // namespace kelta
