/*
 * Finds where resonance lines cross a rectangular tune window. For each coefficient pair the
 * extremes of the left-hand side over the window give the integers p, and each p is then clipped
 * to the window edges.
 */
#include "optics/resonance_lines.h"

#include <algorithm>
#include <cmath>

namespace kelta {

namespace {

// p runs over the integers above low up to and including high.
struct PRange {
  // The defaults describe an empty range. Doubles let a huge window be counted without integer
  // overflow.
  double first = 0;
  double last = -1;
  double count() const { return last >= first ? last - first + 1 : 0; }
};

// A pair with more lines than a drawing takes is never drawn; far-off numbers have no integer.
bool drawable(const PRange& range) {
  // Below 1e15 a double still holds each integer exactly and converts to long long; a NaN bound
  // fails the test.
  return range.count() <= kMaxResonanceLines && std::fabs(range.first) < 1e15 && std::fabs(range.last) < 1e15;
}

// Limits 2 and 5 give 3 to 5; 2.3 and 2.9 give none.
PRange pRange(double low, double high) { return {std::floor(low) + 1, std::floor(high)}; }

PRange sumRange(const TuneRange& w, int i, int j) {
  return pRange(i * w.qxMin + j * w.qyMin, i * w.qxMax + j * w.qyMax);
}

PRange couplingRange(const TuneRange& w, int i, int j) {
  // The minus sign pairs the smallest Qx with the largest Qy.
  return pRange(i * w.qxMin - j * w.qyMax, i * w.qxMax - j * w.qyMin);
}

}  // namespace

std::vector<ResonanceLine> sumResonanceLines(const TuneRange& w, int order) {
  std::vector<ResonanceLine> lines;
  for (int i = 0; i <= order; ++i) {
    const int j = order - i;
    const PRange range = sumRange(w, i, j);
    if (!drawable(range)) continue;
    for (long long n = 0; n < static_cast<long long>(range.count()); ++n) {
      const double p = range.first + static_cast<double>(n);
      ResonanceLine line{i, j, static_cast<long long>(p), {}, {}, false};
      // Horizontal and vertical lines are split off because the general case divides by both i and
      // j.
      if (i == 0) {
        line.from = {w.qxMin, p / j};
        line.to = {w.qxMax, p / j};
      } else if (j == 0) {
        line.from = {p / i, w.qyMin};
        line.to = {p / i, w.qyMax};
        line.drawnReversed = true;
      } else {
        // The line falls to the right. In a unit window with i = 2, j = 1, p = 2, yL = 2 is above
        // the top, so it starts at (0.5, 1) and ends at (1, 0).
        const double yL = (p - i * w.qxMin) / j;
        line.from = yL > w.qyMax ? TunePoint{(p - j * w.qyMax) / i, w.qyMax} : TunePoint{w.qxMin, yL};
        const double xB = (p - j * w.qyMin) / i;
        line.to = xB > w.qxMax ? TunePoint{w.qxMax, (p - i * w.qxMax) / j} : TunePoint{xB, w.qyMin};
      }
      if (line.from == line.to) continue;  // touches the box at a corner only
      lines.push_back(line);
    }
  }
  return lines;
}

std::vector<ResonanceLine> couplingResonanceLines(const TuneRange& w, int order) {
  std::vector<ResonanceLine> lines;
  for (int i = 1; i < order; ++i) {
    const int j = order - i;
    const PRange range = couplingRange(w, i, j);
    if (!drawable(range)) continue;
    for (long long n = 0; n < static_cast<long long>(range.count()); ++n) {
      const double p = range.first + static_cast<double>(n);
      ResonanceLine line{i, -j, static_cast<long long>(p), {}, {}, false};
      // These lines rise, so they start on the bottom or left edge and end on the top or right.
      const double xB = (p + j * w.qyMin) / i;
      line.from = xB >= w.qxMin ? TunePoint{xB, w.qyMin} : TunePoint{w.qxMin, (i * w.qxMin - p) / j};
      const double yR = (i * w.qxMax - p) / j;
      line.to = yR > w.qyMax ? TunePoint{(p + j * w.qyMax) / i, w.qyMax} : TunePoint{w.qxMax, yR};
      if (line.from == line.to) continue;
      lines.push_back(line);
    }
  }
  return lines;
}

// Counts before the drawable and corner tests, so it is an upper bound: a unit window at order 2
// counts 6 sum lines, of which 5 are made.
long long resonanceLineCount(const TuneRange& w, int order, bool coupling) {
  double count = 0;
  for (int i = coupling ? 1 : 0; coupling ? i < order : i <= order; ++i)
    count += (coupling ? couplingRange(w, i, order - i) : sumRange(w, i, order - i)).count();
  // The cap keeps the conversion within long long.
  return static_cast<long long>(std::min(count, 1e18));
}

}  // namespace kelta
