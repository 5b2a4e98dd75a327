#pragma once
// The plot model the drawing benchmarks share: a Betas plot as View|Betas leaves it.
#include <cmath>
#include <cstddef>

#include "app/plots/plot_model.h"

namespace kelta::bench {

// Four curves at `points` samples over a ring of `elements` positions of 25 cm.
inline void fillRingPlot(PlotModel& m, int points, int elements) {
  const double length = elements * 0.25;  // metres
  m.xMin = 0;
  m.xMax = static_cast<float>(length);
  m.yMin = {0, -1};
  m.yMax = {30, 5};
  m.allocatePoints(points);
  m.pointCount = points;
  const char* curves[] = {"BETA_X", "BETA_Y", "DISP_X", "DISP_Y"};
  const char* names[] = {"QF", "O1", "B1", "O2", "QD", "O3", "S1", "O4"};
  for (size_t i = 0; i < 4; ++i) m.curves[i].name = curves[i];
  m.curves[2].axis = m.curves[3].axis = 1;
  m.axisLabel = {"BETA_X&Y[m]", "DISP_X&Y[m]"};
  for (int p = 0; p < points; ++p) {
    const double s = length * p / (points - 1);
    m.x[static_cast<size_t>(p)] = static_cast<float>(s);
    for (size_t i = 0; i < 4; ++i)
      m.curves[i].y[static_cast<size_t>(p)] = static_cast<float>(10 + 8 * std::sin(s * (1.0 + 0.3 * i)));
  }
  for (int j = 0; j < elements; ++j) m.addElement(static_cast<float>(0.25 * (j + 1)), names[j % 8]);
}

}  // namespace kelta::bench
