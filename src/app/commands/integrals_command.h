#pragma once
// View|Integrals and View|Integration Step.
#include "app/session/session.h"

namespace kelta {

// Prints the radiation integrals and ring parameters of the analysed lattice into the output
// text window.
void viewIntegrals(Session& session);
// Asks for the integration step of View|Integrals; a number that is not positive is refused.
void integrationStepDialog(Session& session);
void installIntegralsCommands(Session& session);

}  // namespace kelta
