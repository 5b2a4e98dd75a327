/*
 * Builds a beam fitted to a lattice and tracks it. trackMatchedBeam calls generateMatchedBeam,
 * which gets its start state from matchedStart; for a ring that comes from periodicState4D. Every
 * step reports through a TrackingMessage, and the first nonempty one ends the chain.
 */
#include "tracking/matched_beam.h"

#include "common/format.h"
#include "optics/twiss.h"

namespace kelta {

namespace {

constexpr const char* kTrackingCaption = "Tracking";

}  // namespace

std::string resultRecordLine(const ResultRecord& r) {
  return format("%g  \t%g  \t%f  \t%f  \t%g  \t%f ", r.emittanceX, r.emittanceY, r.xMax, r.yMax, r.rmsDelta,
                r.intensity);
}

TrackingMessage periodicState4D(const OpticsContext& context, const Lattice& lattice, TwissState4D& state) {
  // Eigen analysis wants somewhere to report; without a Ui its messages are only recorded.
  ScriptedUi silent;
  Ui& ui = context.ui ? *context.ui : silent;
  const TransferMatrix m = periodMatrix(lattice, context.control, context.ui).matrix;
  Eigenvalues4D lambda{};
  EigenVectors4D vectors;
  if (eigenAnalysis4D(m, lambda, vectors, ui) != 0) return {kCannotCloseLattice4D, k4DViewCaption};
  // Both calls run, left to right, before the loop looks at either message; the dispersion step
  // therefore sees the state after the first call, and the first nonempty message wins.
  for (const std::string& message : {twiss4DFromEigenvectors(vectors, state), periodicDispersion4D(m, state)})
    if (!message.empty()) return {message, k4DViewCaption};
  return {};
}

TwissState planeFunctions(const TwissState4D& s) {
  TwissState t;
  t.betaX = s.betaX1;
  t.alfaX = s.alfaX1;
  t.betaY = s.betaY2;
  t.alfaY = s.alfaY2;
  t.dispX = s.dispX;
  t.dispPrX = s.dispXpr;
  t.dispY = s.dispY;
  t.dispPrY = s.dispYpr;
  return t;
}

TrackingMessage matchedStart(const OpticsContext& context, const Lattice& lattice,
                             const MatchedBeamOptions& options, TwissState4D& start,
                             TrackingSettings& tracking) {
  // Copied before the ring branch because periodicState4D replaces only the lattice functions; the
  // emittances must already be there.
  start = options.start;
  if (!options.ring) return {};
  TrackingMessage message = periodicState4D(context, lattice, start);
  // A line, or a ring that fails to close, leaves tracking.start as the caller set it.
  if (message.empty()) tracking.start = planeFunctions(start);
  return message;
}

TrackingMessage generateMatchedBeam(const OpticsContext& context, const Lattice& lattice,
                                    const MatchedBeamOptions& options,
                                    std::vector<ParticleCoordinates>& particles, TrackingSettings& tracking) {
  TwissState4D start;
  if (TrackingMessage m = matchedStart(context, lattice, options, start, tracking); !m.empty()) return m;
  if (std::string m = generateParticles(start, options.distribution, particles); !m.empty())
    return {m, kDistributionTitle};
  return {};
}

MatchedBeam trackMatchedBeam(const OpticsContext& context, const Lattice& lattice,
                             const MatchedBeamOptions& options, const TrackingProgress& progress) {
  MatchedBeam beam;
  // Returns a copy of beam, including any particles generated so far.
  auto fail = [&beam](TrackingMessage message) {
    beam.result.end = TrackingEnd::Failed;
    beam.result.message = std::move(message.text);
    beam.caption = std::move(message.caption);
    return beam;
  };
  // A copy, since a ring overwrites the start functions and options is const.
  TrackingSettings settings = options.tracking;
  if (TrackingMessage m = generateMatchedBeam(context, lattice, options, beam.initial, settings); !m.empty())
    return fail(m);
  // One status per particle, so this must follow generation.
  beam.status = freshStatus(static_cast<int>(beam.initial.size()));
  beam.result = trackParticles(context, lattice, settings, beam.initial, beam.final, beam.status, progress);
  // The tracker supplies its own message; only the caption is added here.
  if (beam.result.end == TrackingEnd::Failed) beam.caption = kTrackingCaption;
  return beam;
}

}  // namespace kelta
