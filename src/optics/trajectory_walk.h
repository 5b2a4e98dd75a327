#pragma once
// The trajectory of one particle along the beam line in pieces, for the trajectory plot and
// table: the exact pass element by element, with approximate piece maps only for the samples
// inside an element.
#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/settings.h"
#include "lattice/analysis.h"
#include "optics/element_maps.h"
#include "optics/optics_views.h"
#include "optics/transfer_matrix.h"
#include "optics/twiss.h"

namespace kelta {

inline constexpr const char* kTrajectoryCaption = "Tool|Trajectory";
inline constexpr const char* kTrajectoryThresholdMessage =
    "Beam displacement is above threshold of 10 m or Energy became negative";
inline constexpr const char* kZeroEmittanceMessage =
    "Cannot proceed becuase one of the emittances is equal to zero";
inline constexpr double kLowestMomentumDeviation = -0.9999999;

// Where a trajectory starts: the particle vector and, for the plot, the lattice functions that
// give the beam sizes.
struct TrajectoryStart {
  ParticleVector orbit{};
  TwissState twiss;
};

// The start of Trajectory and TypeTrajectory on an analysed lattice. With closeOrbit the orbit
// is closed by the settings (a closure that does not converge is reported and its last iterate
// used), otherwise read from the TrajParamBlock. With withTwiss the lattice functions are the
// ring's periodic solution or the header's. Returns 0, or 1 after a message.
int trajectoryStart(AnalysisContext& context, const TrajectoryClosureSettings& settings, bool closeOrbit,
                    bool withTwiss, TrajectoryStart& start);

struct TrajectoryWalkOptions {
  double step = 0;                  // piece length [cm]; not positive: one piece per element
  bool chromaticSextupole = false;  // the sextupole pieces kick as a particle of momentum (1 + delta) p
  bool accumulateMatrix = false;    // keep the product of the piece matrices for the beam sizes
};

struct TrajectoryPiece {
  size_t position = 0;  // index into the beam line
  int piece = 0;        // 0 ... pieces - 1
  int pieces = 1;
  double s = 0;       // accumulated length at the exit of the piece [cm]
  double energy = 0;  // reference kinetic energy after the piece [MeV]
  const ParticleVector* v = nullptr;
  const TransferMatrix* product = nullptr;  // from the start; identity unless accumulated
};

enum class TrajectoryWalkEnd { Completed, Stopped, Threshold };

// Walks the beam line from `start` with the header energy and pitch. After each piece visit(p)
// is called; false from it stops the walk (Stopped). The walk ends with Threshold after the
// visit of a piece whose |x| or |y| exceeds 10 m or whose delta is at or below -0.9999999.
TrajectoryWalkEnd walkTrajectory(const OpticsContext& context, const Lattice& lattice,
                                 const ParticleVector& start, const TrajectoryWalkOptions& options,
                                 const std::function<bool(const TrajectoryPiece&)>& visit);

// The piece map of the walk for an element cut into pieces: the linear step with the thin kicks,
// `piece` the element with its piece length, m the piece's matrix from elementMatrix, energyIn
// and energyOut the reference energies around it.
void approximatePieceStep(const Element& piece, const TransferMatrix& m, double energyIn, double energyOut,
                          double mass, bool chromaticSextupole, ParticleVector& v);

struct TrajectoryPlotData {
  std::vector<float> s;                      // metres
  std::array<std::vector<float>, 4> curves;  // curveCount of them used
  int curveCount = 0;
  bool thresholdExceeded = false;
};

// At most `points` samples of the trajectory for a plot kind: x and y; x/sigma_x, y/sigma_y and
// their quadratic sum; or x, y, sigma_x and sigma_y.
TrajectoryPlotData trajectoryPlotData(const OpticsContext& context, const Lattice& lattice,
                                      const TrajectoryStart& start, TrajectoryPlotMode mode, int points,
                                      bool totalSize);

struct TrajectoryTableOptions {
  std::string filter = "*";
  bool matchCase = false;
  bool printNames = true;
  double step = 0;  // cm
  int startElement = 0;
  int stopElement = 0;
};

struct TrajectoryTableLine {
  std::string_view text;
  bool heading = false;
  std::string_view label;             // "START" or the position label; empty for the heading
  double x = 0, y = 0;                // cm
  int number = 0;                     // the position, 1-based; 0 for START
  double s = 0;                       // cm
  const ParticleVector* v = nullptr;  // the whole vector; none for the heading
};

// The heading, the START line and a line per piece of every selected element. True when the
// walk stopped at the threshold (the lines so far have been given).
bool trajectoryTable(const OpticsContext& context, const Lattice& lattice, const ParticleVector& start,
                     const TrajectoryTableOptions& options,
                     const std::function<void(const TrajectoryTableLine&)>& line);

}  // namespace kelta
