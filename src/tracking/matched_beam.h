#pragma once
// A beam matched to the start of a line, or to the periodic solution of a ring, generated and
// tracked in one call: what the tracking window, kelta-cli and the Python module share.
#include <string>
#include <vector>

#include "coupled/twiss4d.h"
#include "tracking/tracking.h"

namespace kelta {

inline constexpr const char* kTrackingResultsHeader =
    "EmitX_N[cm] \tEmitY_N[cm] \tXmax[cm] \tYmax[cm] \tdP/P          \tIntensity";
inline constexpr const char* kDistributionTitle = "Distribution Function Parameters";
inline constexpr const char* kCannotCloseLattice4D = "Cannot close lattice.";

// The line of the results table for one record, without its line end.
std::string resultRecordLine(const ResultRecord& record);

// A message with the caption it is shown under; no text: no fault.
struct TrackingMessage {
  std::string text;
  std::string caption;
  bool empty() const { return text.empty(); }
};

// Fields 1-15 of the ring's periodic 4D solution; the emittances of state are kept.
TrackingMessage periodicState4D(const OpticsContext& context, const Lattice& lattice, TwissState4D& state);

// The plane functions of a 4D state: mode 1 horizontally, mode 2 vertically. In an uncoupled
// lattice these are the Twiss functions of the two planes.
TwissState planeFunctions(const TwissState4D& state);

struct MatchedBeamOptions {
  bool ring = false;
  // A line: the functions and emittances at its start. A ring: the emittances only; the
  // functions are the ring's periodic solution.
  TwissState4D start;
  DistributionParameters distribution;
  TrackingSettings tracking;
};

// The state the beam is matched to. For a ring the records are measured against the same
// periodic functions, which tracking.start receives.
TrackingMessage matchedStart(const OpticsContext& context, const Lattice& lattice,
                             const MatchedBeamOptions& options, TwissState4D& start,
                             TrackingSettings& tracking);

// The matched particles without tracking them; tracking is as matchedStart leaves it.
TrackingMessage generateMatchedBeam(const OpticsContext& context, const Lattice& lattice,
                                    const MatchedBeamOptions& options,
                                    std::vector<ParticleCoordinates>& particles, TrackingSettings& tracking);

struct MatchedBeam {
  std::vector<ParticleCoordinates> initial, final;
  std::vector<ParticleStatus> status;
  TrackingResult result;  // end Failed: message and caption say why
  std::string caption;
};

// Generates the matched particles and tracks them.
MatchedBeam trackMatchedBeam(const OpticsContext& context, const Lattice& lattice,
                             const MatchedBeamOptions& options, const TrackingProgress& progress = {});

}  // namespace kelta
