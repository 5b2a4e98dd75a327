#pragma once
// The resonance lines m*Qx + n*Qy = p that cross a window of tunes, order by order: the
// arithmetic of the tune diagram, free of any drawing.
#include <vector>

namespace kelta {

// The window of tunes; the maximum of each range must lie above its minimum.
struct TuneRange {
  double qxMin = 0;
  double qxMax = 1;
  double qyMin = 0;
  double qyMax = 1;
};

struct TunePoint {
  double qx = 0;
  double qy = 0;
  friend bool operator==(const TunePoint&, const TunePoint&) = default;
};

// The line i*Qx + k*Qy = p between two points on the edges of the window; k is negative for a
// coupling line. Its label reads from `from` to `to`.
struct ResonanceLine {
  int i = 0;
  int k = 0;
  long long p = 0;
  TunePoint from;  // first end point of the label
  TunePoint to;
  // A vertical line is drawn from the top down but labelled from the bottom up.
  bool drawnReversed = false;
};

// A pair of coefficients with more lines than this in the window is left out: its lines would
// fill the window solid and take long to make.
inline constexpr long long kMaxResonanceLines = 10000;

// Every sum line (i*Qx + j*Qy = p, i + j = order) or coupling line (i*Qx - j*Qy = p, 0 < i <
// order) of one order that crosses the window, in the order of i and then p. Lines that touch
// the window only at a corner are left out.
std::vector<ResonanceLine> sumResonanceLines(const TuneRange& window, int order);
std::vector<ResonanceLine> couplingResonanceLines(const TuneRange& window, int order);

// How many lines those give, without making them.
long long resonanceLineCount(const TuneRange& window, int order, bool coupling);

}  // namespace kelta
