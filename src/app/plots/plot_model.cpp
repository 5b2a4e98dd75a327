#include "app/plots/plot_model.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/units.h"
#include "lattice/element.h"

namespace kelta {

namespace {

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
  double s = 0;
  for (size_t j = 0; j < lattice.positions.size(); ++j) {
    const Element& e = lattice.elementAt(j);
    s += e.L;
    addElement(static_cast<float>(s / kCentimetresPerMetre), e.nameView());
  }
}

void PlotModel::correctRanges() {
  if (std::fabs(xMax - xMin) < 0.001f) xMax = xMin + 0.01f;
  for (size_t a = 0; a < 2; ++a)
    if (std::fabs(yMax[a] - yMin[a]) < 0.00001f) yMax[a] = yMin[a] + 0.01f;
}

std::array<double, 2> niceLimits(double low, double high) {
  if (!std::isfinite(low) || !std::isfinite(high)) return {low, high};
  if (low > high) std::swap(low, high);
  double span = high - low;
  if (span <= 0) span = low == 0 ? 1 : std::fabs(low);
  const double decade = std::pow(10.0, std::floor(std::log10(span / 10)));
  double step = decade;
  for (const double factor : {1.0, 2.0, 5.0, 10.0}) {
    step = factor * decade;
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

void PlotModel::fitLimits() {
  const int n = std::min(pointCount, static_cast<int>(x.size()));
  if (n > 0) {
    xMin = *std::min_element(x.begin(), x.begin() + n);
    xMax = *std::max_element(x.begin(), x.begin() + n);
  }
  if (!elementEnds.empty()) {
    // The beam line starts at 0 and ends at the last element's exit.
    const auto count = static_cast<size_t>(std::min(elementCount, static_cast<int>(elementEnds.size())));
    if (count > 0) {
      xMin = n > 0 ? std::min(xMin, 0.0f) : 0.0f;
      xMax = n > 0 ? std::max(xMax, elementEnds[count - 1]) : elementEnds[count - 1];
    }
  }
  std::array<double, 2> low{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
  std::array<double, 2> high{-low[0], -low[1]};
  const int shown = errorBand ? 2 : kPlotCurves;
  for (int i = 0; i < shown; ++i) {
    const PlotCurve& curve = curves[static_cast<size_t>(i)];
    if (!curve.hasData() || !curve.visible) continue;
    const size_t axis = curve.axis == 1 ? 1 : 0;
    const PlotCurve* band = errorBand ? &curves[static_cast<size_t>(i + 2)] : nullptr;
    if (band && !band->hasData()) band = nullptr;
    const int points = std::min(n, static_cast<int>(curve.y.size()));
    for (int p = 0; p < points; ++p) {
      const double y = curve.y[static_cast<size_t>(p)];
      const double w =
          band && p < static_cast<int>(band->y.size()) ? std::fabs(band->y[static_cast<size_t>(p)]) : 0;
      if (!std::isfinite(y) || !std::isfinite(w)) continue;
      low[axis] = std::min(low[axis], y - w);
      high[axis] = std::max(high[axis], y + w);
    }
  }
  for (size_t a = 0; a < 2; ++a) {
    if (low[a] > high[a]) continue;
    const auto limits = niceLimits(low[a], high[a]);
    yMin[a] = static_cast<float>(limits[0]);
    yMax[a] = static_cast<float>(limits[1]);
  }
}

}  // namespace kelta
