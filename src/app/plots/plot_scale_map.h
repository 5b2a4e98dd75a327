#pragma once
// Linear mapping between a value range and a pixel range of a plot axis.
#include <algorithm>
#include <cmath>

namespace kelta {

// Values v1..v2 on pixels p1..p2. Either range may run backwards: a reversed value range
// mirrors the picture, and rows run upwards on the screen.
struct ScaleMap {
  double v1 = 0;
  double v2 = 1;
  double p1 = 0;
  double p2 = 1;

  // The pixel of a value before it is limited to the pixel range.
  double rawPixel(double v) const {
    if (v2 == v1) return p1;
    return p1 + (v - v1) * (p2 - p1) / (v2 - v1);
  }

  // The pixel of a value, limited to the pixel range, then truncated. A value that is not a
  // number lands on the first pixel rather than anywhere outside the range.
  int toPixel(double v) const {
    const double lo = std::min(p1, p2);
    const double hi = std::max(p1, p2);
    const double p = rawPixel(v);
    if (std::isnan(p)) return static_cast<int>(p1);
    return static_cast<int>(std::clamp(p, lo, hi));
  }

  double toValue(double p) const {
    if (p2 == p1) return v1;
    return v1 + (v2 - v1) * (p - p1) / (p2 - p1);
  }
};

}  // namespace kelta
