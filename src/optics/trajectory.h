#pragma once
// Trajectories through the beam line and the closed orbit of a ring; the excited-orbit step
// of the lattice analysis.
#include <optional>
#include <string>
#include <vector>

#include "common/settings.h"
#include "lattice/analysis.h"
#include "optics/element_maps.h"
#include "optics/transfer_matrix.h"

namespace kelta {

// Reads the (x, x'), (y, y'), (s, dP/P) lines of the TrajParamBlock into v, or with writeOnly
// writes v into them. With rewrite the lines read are written back in canonical form; with
// keepLongitudinal (the 4D closure) the s/dP/P line is never written. Returns 1 when the block
// is missing: the user is asked whether to append the default block, and v is zeroed.
int readTrajBlock(AnalysisContext& context, bool rewrite, bool writeOnly, bool keepLongitudinal,
                  ParticleVector& v);

// The default TrajParamBlock lines.
const std::array<const char*, 5>& defaultTrajBlock();

// One particle from `start` through one period of context.lattice: the exact pass element by
// element, or with the linear 4D closure selected a linear pass. Returns 1 when the particle is
// lost (after the message), else 0 with `end` at the end of the beam line.
int transferTrajectory(const OpticsContext& context, const TrajectoryClosureSettings& settings,
                       const ParticleVector& start, ParticleVector& end);

// Closed orbit of a linear ring for the momentum deviation v[5]: v[0..3] are replaced, v[4]
// and v[5] stay. Returns 1 after a message when the one-turn map cannot be inverted.
int closeLinear4D(const OpticsContext& context, const TrajectoryClosureSettings& settings, ParticleVector& v);

// Damped fixed-point iteration of the one-turn map from v; v holds the last iterate. Returns
// true when it did not converge (iteration limit, or the particle was lost).
bool closeGeneral(const OpticsContext& context, const TrajectoryClosureSettings& settings, ParticleVector& v);

// The excited-orbit step of the analysis: the ring's closed orbit by the chosen closure, or the
// line's TrajParamBlock, then the lattice rebuilt around that orbit.
ExcitedOrbitStep makeExcitedOrbitStep(const TrajectoryClosureSettings& settings);

// The full analysis every command runs first: the lattice text analysis with the excited-orbit
// step. Returns 0 on success, 1 after a message.
int runFullAnalysis(AnalysisContext& context, const TrajectoryClosureSettings& settings,
                    bool rewriteRequested);
// The same with the analysis's own failure as a value, shown to nobody (messages of the reader
// and of the excited-orbit step still go through the Ui).
std::optional<AnalysisError> fullAnalysis(AnalysisContext& context, const TrajectoryClosureSettings& settings,
                                          bool rewriteRequested);

// What the closing printouts add about the excited orbit.
struct ExcitedOrbitReport {
  double lengthChange = 0;              // path lengthening [cm]
  std::string mode;                     // the text of the RING or transfer LINE field
  std::optional<ParticleVector> start;  // the initial trajectory; none: the orbit was not found
};

// "Path lengthening ..." and, when the orbit is known, the four lines of its start.
void appendExcitedOrbitReport(const ExcitedOrbitReport& report, std::vector<std::string>& lines);

inline constexpr const char* kCannotCloseTrajectory =
    "Cannot close trajectory. Make sure that Twiss parameters can be closed. If OK reduce the convergence "
    "coefficient";

}  // namespace kelta
