#pragma once
// What a matched beam needs from the session's lattice text: the longitudinal line of the
// SpaceChargeBlock, and for a line the 4D_BetaBlock; a ring's emittances come from the header.
#include "app/session/session.h"
#include "tracking/matched_beam.h"

namespace kelta {

// The longitudinal line of the SpaceChargeBlock, read here until the block has a shared reader.
struct LongitudinalParameters {
  double bunchLength = 1.0, momentumSpread = 0.001, alpha = 0.0, sOffset = 0.0;
};

// The reader of "  BunchLength[cm]=...   dP/P=...   Alpha[-1,1]=...   S_Offset[cm]=..." in the
// SpaceChargeBlock of the session's lattice text. A missing block is offered for creation;
// false after a message.
bool readLongitudinalParameters(Session& session, LongitudinalParameters& parameters);

// The options of the session's lattice after the idle test and the analysis: the ring flag,
// the longitudinal distribution and the start of a line (or a ring's emittances). The
// particle count, radii and tracking settings of `options` are kept. False after a message.
bool readMatchedBeamOptions(Session& session, MatchedBeamOptions& options);

// The context the session's lattice is tracked in.
OpticsContext trackingContext(Session& session);

}  // namespace kelta
