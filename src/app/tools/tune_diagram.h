#pragma once
// The tune diagram without a screen: its settings, the resonance lines of an order inside the
// box of tunes, the pixel mapping of the box and the placing of the line labels. The window
// (tune_window.h) only draws what these give.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "app/plots/surface.h"

namespace kelta {

inline constexpr int kTuneCommentLength = 59;

// What TuneDialog edits, with the defaults of a new window.
struct TuneSettings {
  double qxMin = 0;
  double qxMax = 1;
  double qyMin = 0;
  double qyMax = 1;
  int startOrder = 1;
  int endOrder = 5;
  double machineQx = 0;
  double machineQy = 0;
  int gridsQx = 10;
  int gridsQy = 10;
  bool sumResonances = true;
  bool couplingResonances = false;
  bool showCaptions = false;
  std::string comment = std::string(25, ' ');
};

// Repairs what every drawing needs: a range whose maximum is not above its minimum gets a width
// of 1e-6, orders start at 1 and end no lower than they start. Values that are no finite number
// (a text such as "1e999") become 0 first.
void applyTuneInvariants(TuneSettings& settings);

// Order N is drawn in entry min(N - startOrder, 12).
inline constexpr std::array<Colour, 13> resonanceColours = {{{0, 0, 0},
                                                             {255, 0, 0},
                                                             {0, 255, 0},
                                                             {0, 0, 255},
                                                             {128, 128, 0},
                                                             {0, 128, 128},
                                                             {128, 64, 0},
                                                             {64, 192, 0},
                                                             {0, 64, 128},
                                                             {0, 128, 64},
                                                             {64, 64, 0},
                                                             {0, 128, 128},
                                                             {80, 80, 80}}};
Colour resonanceColour(int order, int startOrder);

struct TunePoint {
  double qx = 0;
  double qy = 0;
  friend bool operator==(const TunePoint&, const TunePoint&) = default;
};

// The line i*Qx + k*Qy = p between two points on the edges of the box; k is negative for a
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

// Every sum line (i*Qx + j*Qy = p, i + j = order) or coupling line (i*Qx - j*Qy = p, 0 < i <
// order) of one order that crosses the box, in the order of i and then p. Lines that touch the
// box only at a corner are left out. The settings must satisfy the invariants.
std::vector<ResonanceLine> sumResonanceLines(const TuneSettings& s, int order);
std::vector<ResonanceLine> couplingResonanceLines(const TuneSettings& s, int order);

// How many lines those give, without making them.
long long resonanceLineCount(const TuneSettings& s, int order, bool coupling);

// Lines beyond this number make the box a solid block of colour and the drawing slow; the orders
// that would exceed it are left out.
inline constexpr long long kMaxResonanceLines = 10000;
// The highest order whose lines, from the start order on, stay within kMaxResonanceLines
// (startOrder - 1 when not even the start order does).
int lastDrawnOrder(const TuneSettings& s);

// The box of the diagram in a client rectangle and the pixel of a tune.
struct TuneBox {
  int xl = 0, xr = 0, yt = 0, yb = 0;
  double qxMin = 0, qxMax = 1, qyMin = 0, qyMax = 1;

  TuneBox(const Rect& client, const TuneSettings& s);
  int x(double qx) const;
  int y(double qy) const;
  Point pixel(const TunePoint& q) const { return {x(q.qx), y(q.qy)}; }
  // Tick length.
  int tick() const { return (xr - xl) / 200 + 1; }
};

// The place taken by one label: its start on the line, the start moved to the side, the end
// moved to the side and the end on the line.
struct LabelBox {
  std::array<Point, 4> corners{};
};

// True when an edge of one box crosses an edge of the other.
bool boxesOverlap(const LabelBox& a, const LabelBox& b);

inline constexpr size_t kMaxLabels = 200;

// "%dQy=%d", "%dQx=%d" or "%dQx+%dQy=%d" for the line i*Qx + k*Qy = p.
std::string resonanceLabelText(int i, int k, long long p);

struct PlacedLabel {
  std::string text;
  Point origin;      // the text's top-left corner before it is turned
  int rotation = 0;  // tenths of a degree, counter-clockwise
  LabelBox box;
};

// Finds a free place for the label of the line along it and records its box in `placed`; none
// when the list is full, the line is too short or every place along it is taken.
std::optional<PlacedLabel> placeLabel(const TuneBox& box, std::vector<LabelBox>& placed,
                                      const ResonanceLine& line);

}  // namespace kelta
