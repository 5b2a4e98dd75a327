/*
 * Gathers from the session what a matched beam is built from. readMatchedBeamOptions runs the idle
 * test and the analysis before it reads anything, takes the longitudinal values through
 * readLongitudinalParameters, then fills the start by ring or by line. trackingContext hands out
 * pointers into the session, so the session must outlive the context.
 */
#include "app/tools/tracking_inputs.h"

#include <algorithm>

#include "app/commands/coupled_commands.h"
#include "coupled/space_charge_block.h"

namespace kelta {

bool readLongitudinalParameters(Session& session, LongitudinalParameters& parameters) {
  BetaBlockText block = sessionBetaBlock(session);
  SpaceChargeSettings settings;
  if (readSpaceChargeBlock(block, settings) != 0) return false;
  parameters.bunchLength = settings.bunchLength;
  parameters.momentumSpread = settings.dPP;
  // Kept just short of full correlation: an Alpha of 1 is passed on as 0.99999.
  parameters.alpha = std::clamp(settings.alpha, -0.99999, 0.99999);
  parameters.sOffset = settings.sOffset;
  return true;
}

bool readMatchedBeamOptions(Session& session, MatchedBeamOptions& options) {
  if (!session.passesIdleTest() || !session.analyseBeforeCommand()) return false;
  LongitudinalParameters longitudinal;
  if (!readLongitudinalParameters(session, longitudinal)) return false;
  options.distribution.bunchLength = longitudinal.bunchLength;
  options.distribution.momentumSpread = longitudinal.momentumSpread;
  options.distribution.longitudinalCorrelation = longitudinal.alpha;
  options.ring = session.control.isRing();
  if (options.ring) {
    // A ring's start carries only its emittances; the other members keep their defaults.
    options.start = TwissState4D{};
    options.start.emit1 = session.lattice.header.ex;
    options.start.emit2 = session.lattice.header.ey;
    return true;
  }
  BetaBlockText text = sessionBetaBlock(session);
  return read4DBetaBlock(text, false, session.coupledOpticsUpdate, options.start) == 0;
}

OpticsContext trackingContext(Session& session) {
  return {&session.lattice, &session.control, &session.ui()};
}

}  // namespace kelta
