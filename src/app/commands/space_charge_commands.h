#pragma once
// The SpaceCharge menu as functions of the session: the coupled views of a continuous beam
// focused by its own field (CW Betas, CW Sizes, CW Projections, CW Phases, the CW Functions
// table) and the Control of their integration step.
#include <string>

#include "app/session/session.h"
#include "coupled/space_charge_block.h"
#include "coupled/twiss4d.h"

namespace kelta {

inline constexpr const char* kIntegrationStepTitle = "Input an integration step";
inline constexpr const char* kIntegrationStepPrompt = "Integration step[cm]=";
// The beam-line length the step is held against when no lattice window is open.
inline constexpr double kLengthWithoutLattice = 10000.0;
// The step is never below this part of the beam-line length.
inline constexpr double kSmallestStepPart = 1e-6;

struct CwStart {
  bool ready = false;  // false: a message has been shown, or a running fit was asked to stop
  TwissState4D state;  // of the 4D_BetaBlock, emittances included
  SpaceChargeSettings settings;
};

// The idle test, the analysis, then the 4D_BetaBlock and the SpaceChargeBlock: in a ring too
// the envelopes start from the blocks.
CwStart cwStart(Session& session);

void cwBetasCommand(Session& session);
void cwSizesCommand(Session& session);
void cwProjectionsCommand(Session& session);
void cwPhasesCommand(Session& session);
// Asks the Function Dialog, then fills the text output window.
void cwFunctionsCommand(Session& session);
// Asks for the integration step; the idle test and the analysis first when a lattice is open.
void spaceChargeControl(Session& session);

// The CW Functions table with the remembered settings written to a file without asking
// (batch mode and the command line). False with nothing written when the start cannot be had
// (its messages have been shown: message is empty), the propagation fails or the file cannot
// be written (the reason in message).
bool writeCwFunctionsTable(Session& session, const std::string& path, std::string& message);

void installSpaceChargeCommands(Session& session);

}  // namespace kelta
