#pragma once
// Multiparticle tracking without a window: the matched particle distribution, the pass of many
// particles through the beam line (the exact element pass or the fast linear treatment), and
// the beam records taken along the line or after every turn.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "coupled/twiss4d.h"
#include "lattice/element.h"
#include "optics/element_maps.h"
#include "optics/lattice_pass.h"
#include "optics/twiss.h"

namespace kelta {

// x [cm], x' [rad], y [cm], y' [rad], s [cm], dP/P.
using ParticleCoordinates = ParticleVector;

// Loss codes as the element pass sets them: 0 alive, 1 beyond 1000 cm, 2 at an aperture.
struct ParticleStatus {
  int lossCode = 0;
  int position = 0;  // 1-based position where the particle was lost
  int turn = 0;      // turn where it was lost
  int index = 0;
  double weight = 1.0;
};

// The beam at one point: normalised emittances and largest amplitudes [cm], rms dP/P, the
// alive fraction of the weight, and S [m] for single-pass tracking.
struct ResultRecord {
  float emittanceX = 0, emittanceY = 0;
  float xMax = 0, yMax = 0;
  float rmsDelta = 0;
  float intensity = 0;
  float s = 0;
};

struct DistributionParameters {
  int particleCount = 500;
  double rMin = 0.0, rMax = 6.0;
  double bunchLength = 0.1;             // cm
  double momentumSpread = 0.0001;       // rms dP/P
  double longitudinalCorrelation = 0.;  // within +-0.99999
};

// Draws accepted per requested particle before generation gives up: a window of the normal
// radius that accepts almost nothing must not hang the program.
inline constexpr long kDrawsPerParticle = 10000;

// Rows x, x', y, y' of the map from normalised to physical transverse coordinates.
using NormalMatrix = std::array<std::array<double, 4>, 4>;
NormalMatrix normalToPhysical(const TwissState4D& state);

// Generates parameters.particleCount particles matched to the coupled state with
// gaussianRandom; draws whose 6D radius lies outside [rMin, rMax] are drawn again. Returns the
// message text: empty on success, else nothing was generated.
std::string generateParticles(const TwissState4D& state, const DistributionParameters& parameters,
                              std::vector<ParticleCoordinates>& particles);

// Alive particles of index and weight as a new beam has them.
std::vector<ParticleStatus> freshStatus(int count);

// The record of the beam at a point of uncoupled lattice functions twiss, for the relativistic
// factor gamma.
ResultRecord beamRecord(const TwissState& twiss, double gamma,
                        const std::vector<ParticleCoordinates>& particles,
                        const std::vector<ParticleStatus>& status);

struct TrackingSettings {
  int turns = 1;
  int outputElement = 0;  // 1-based stop position in the last turn; 0 the end of the line
  bool fast = false;
  int threads = 0;  // 0: as many as the machine has
  // The uncoupled functions at the line start that the records are measured against; none:
  // the header's.
  std::optional<TwissState> start;
};

struct TrackingProgress {
  // Called on the calling thread after each turn; false stops the tracking there.
  std::function<bool(int turn, int turns)> turnDone;
};

enum class TrackingEnd { Completed, Stopped, Failed };

struct TrackingResult {
  TrackingEnd end = TrackingEnd::Completed;
  std::vector<ResultRecord> records;  // record 0 and one per position or per turn
  int lastRecord = 0;                 // index of the last record computed
  int stopPosition = 0;               // 1-based
  std::string message;                // why it failed
};

// Tracks the alive particles from `initial`: final and status are made anew. Particles are
// split into fixed groups that threads take in turn, and every sum is formed group by group
// in one order, so the results do not depend on the number of threads.
TrackingResult trackParticles(const OpticsContext& context, const Lattice& lattice,
                              const TrackingSettings& settings,
                              const std::vector<ParticleCoordinates>& initial,
                              std::vector<ParticleCoordinates>& final, std::vector<ParticleStatus>& status,
                              const TrackingProgress& progress = {});

}  // namespace kelta
