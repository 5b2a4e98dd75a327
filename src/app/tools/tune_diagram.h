#pragma once
// The tune diagram without a screen: its settings, the pixel mapping of the box of tunes and the
// placing of the line labels; the resonance lines come from optics. The window (tune_window.h)
// only draws what these give.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "app/plots/surface.h"
#include "optics/resonance_lines.h"

namespace kelta {

inline constexpr int kTuneCommentLength = 59;

// What TuneDialog edits: the window of tunes and what is drawn in it, with the defaults of a new
// window.
struct TuneSettings : TuneRange {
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

// Lines beyond kMaxResonanceLines make the box a solid block of colour and the drawing slow; the
// orders that would exceed it are left out.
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
