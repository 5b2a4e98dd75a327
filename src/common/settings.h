#pragma once
// Settings records shared by the analysis, the computations and the dialogs that edit them.
#include <cctype>
#include <string>

namespace kelta {

struct ControlParameters {
  std::string mode = "LINE";  // a ring when the first letter, upper-cased, is 'R'
  bool excitedOrbit = false;
  bool autoPlot = true;
  bool autoPrint = true;
  bool clearPlot = true;
  bool clearText = true;
  bool rewriteMainBuffer = false;
  bool drawElementBoxes = true;
  bool plotApertures = true;
  bool plotTotalSize = false;
  int plotPoints = 5000;
  double couplingThreshold = 0.01;
  int stepsPerWavelength = 110;
  double cavityAccuracy = 1e-6;

  bool isRing() const { return !mode.empty() && std::toupper(static_cast<unsigned char>(mode[0])) == 'R'; }
};

enum class TrajectoryPlotMode { Normal, NormalisedByBeamSize, WithBeamBoundaries };

struct TrajectoryClosureSettings {
  bool linearClosure4D = false;
  bool generalClosure6D = true;
  double convergenceParameter = 0.1;
  int maxIterations = 1000;
  double convergenceAccuracy = 1e-9;
  bool transverseOnly = true;
  TrajectoryPlotMode trajectoryPlotMode = TrajectoryPlotMode::Normal;
};

}  // namespace kelta
