/*
 * Holds the data side of a plot: the box style for an element's type letter, the sizes of the
 * point arrays, the element ends and names along the lattice, and axis ranges that are never too
 * narrow. The element arrays and elementCount change together through clearElements and
 * addElement.
 */
#include "app/plot_model.h"

#include <cmath>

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

constexpr double kCmPerMetre = 100.0;

}  // namespace

ElementBoxStyle elementBoxStyle(char typeLetter) {
  // A letter found in no row, or a zero letter, gets the default style.
  const char letter = typeLetterOf(typeLetter);
  for (const auto& row : kBoxTable)
    if (letter != 0 && row.letters.find(letter) != std::string_view::npos) return row.style;
  return {};
}

void PlotModel::allocatePoints(int capacity, int curveCount) {
  pointCapacity = capacity < 0 ? 0 : capacity;
  // The arrays hold one value more than the capacity: 500 gives 501, and a negative capacity
  // counts as 0 and gives 1. Old values are lost, as assign zeroes them.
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
  // The sum runs in double and is narrowed once per element, so float rounding does not add up
  // along a long lattice. Lengths of 250 and 50 end at 2.5 and 3.0.
  double s = 0;
  for (size_t j = 0; j < lattice.positions.size(); ++j) {
    const Element& e = lattice.elementAt(j);
    s += e.L;
    addElement(static_cast<float>(s / kCmPerMetre), e.nameView());
  }
}

void PlotModel::correctRanges() {
  // A range with both ends at 5 becomes 5 to 5.01. A reversed range of normal width is left as it
  // is.
  if (std::fabs(xMax - xMin) < 0.001f) xMax = xMin + 0.01f;
  for (size_t a = 0; a < 2; ++a)
    if (std::fabs(yMax[a] - yMin[a]) < 0.00001f) yMax[a] = yMin[a] + 0.01f;
}

}  // namespace kelta
