#pragma once
// What a plot window shows: up to four curves against one abscissa (as a rule S in metres), the
// element boxes of the beam line, aperture marks and point sets loaded from files.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/plots/plot_host.h"
#include "app/plots/surface.h"

namespace kelta {

struct Lattice;

inline constexpr int kPlotCurves = 4;
inline constexpr int kMaxDataSets = 8;
inline constexpr int kPlotElementNameLength = 10;  // characters kept of an element name
inline constexpr int kDataSetNameLength = 15;
inline constexpr int kCommentLength = 59;

// Curve i is drawn in colour i, a point set in its colour, the aperture marks of axis a in a.
inline constexpr std::array<Colour, 8> kPlotColours = {{{255, 0, 0},
                                                        {0, 255, 0},
                                                        {0, 0, 255},
                                                        {0, 0, 0},
                                                        {0, 128, 255},
                                                        {128, 128, 0},
                                                        {0, 128, 128},
                                                        {192, 192, 0}}};

struct ElementBoxStyle {
  bool drawn = true;
  int colour = 3;  // index into kPlotColours
  int height = 3;  // pixels
};

// Box of an element by its type letter (either case); drifts and gaps get none.
ElementBoxStyle elementBoxStyle(char typeLetter);

struct PlotCurve {
  std::vector<float> y;  // empty: the curve has no data
  std::string name;      // empty: no name
  int axis = 0;          // 0 left, 1 right
  bool visible = true;
  bool hasData() const { return !y.empty(); }
};

struct PlotApertures {
  std::vector<float> x;
  std::array<std::vector<float>, 2> value;  // per axis
  int count() const { return static_cast<int>(x.size()); }
};

struct DataSet {
  int count = 0;
  int colour = 0;  // 0..3
  int cross = 0;   // marker kind 0..3
  std::vector<float> x, y;
  std::vector<float> yLow, yHigh;  // only with error bars
  float scale = 1;
  bool hasErrorBars = false;
  std::vector<std::string> names;  // only when the abscissas come from element names
  std::string source;              // the file name
};

// Settings of the "Name Filter Dialog"; every number is kept as the text the dialog edits.
struct DataFileSettings {
  std::string sColumn = "1";
  std::string dataColumn = "2";
  std::string lowColumn = "3";
  std::string highColumn = "4";
  std::string colour = "4";
  std::string cross = "4";
  std::string scale = "1.";
  bool referenceToS0 = false;
  bool sFromNames = true;
  std::string nameColumn = "5";
  std::string namePrefix;
  std::string nameFilter = "*";
  bool matchCase = true;
};

struct PlotDragState {
  bool dragging = false;   // left button zoom
  bool measuring = false;  // right button readout
  Point start;
};

struct PlotModel {
  int pointCapacity = 0;
  int pointCount = 0;
  std::vector<float> x;  // empty: no abscissa yet
  std::array<PlotCurve, kPlotCurves> curves;
  // Lattice functions to compare against, drawn dashed in the colour and on the axis of the
  // curve of the same index, and only while that curve is shown. An empty vector: none for that
  // curve. Abscissas in the units of x; a value not known (NaN) leaves a gap.
  std::vector<float> referenceX;
  std::array<std::vector<float>, kPlotCurves> referenceY;
  float xMin = 0, xMax = 0;
  std::array<float, 2> yMin{}, yMax{};
  std::array<std::string, 2> axisLabel;  // the right axis exists only with a label
  std::vector<float> elementEnds;
  std::vector<std::string> elementNames;
  int elementCount = 0;
  bool errorBand = false;   // curves 2 and 3 are half-widths of bands around 0 and 1
  bool markPoints = false;  // each value of a curve gets a marker too: values at monitors
  PlotApertures apertures;
  std::vector<DataSet> dataSets;
  std::string comment = std::string(25, ' ');
  bool attached = true;
  std::optional<PlotSlot> homeSlot;  // the slot the window was detached from
  bool leftAxisActive = true;
  bool showLegend = true;
  bool deleteLastSet = false;
  PlotDragState drag;
  DataFileSettings dataFileSettings;

  bool hasRightAxis() const { return !axisLabel[1].empty(); }
  bool hasReference() const;
  void clearReference();

  // Abscissa and curve arrays of capacity + 1 entries each, for the first curveCount curves.
  void allocatePoints(int capacity, int curveCount = kPlotCurves);

  void clearElements();
  // One beam-line position: the abscissa of its exit and its name (cut to 10 characters).
  void addElement(float end, std::string_view name);
  // Every beam-line position of the lattice with its exit S in metres, counted from 0.
  void setElements(const Lattice& lattice);

  // Widens a range too narrow to draw; the corrected limits are kept.
  void correctRanges();

  // Fit limits to curves: the vertical limits of each axis enclose its visible curves (with
  // their bands and reference curves) rounded outward to a 1-2-5 step, the horizontal ones the
  // whole beam line. Values that are not finite are left out. An axis without a visible curve
  // keeps its limits.
  void fitLimits();
};

// [low, high] widened outward to whole multiples of the 1-2-5 step that cuts it into at most
// ten; a single value gets a step on either side.
std::array<double, 2> niceLimits(double low, double high);

}  // namespace kelta
