#pragma once
// Fitting|Betas, Fitting|Stop and Fitting|Undo as functions of the session. The fit runs on the
// caller's thread and lets waiting events run between its iterations; any command with the idle
// test chosen meanwhile stops it.
#include "app/session/session.h"
#include "optics/beta_fit.h"

namespace kelta {

inline constexpr const char* kWriteFitQuestion = "Do you want to write this fitting to main file?";
inline constexpr const char* kSubstituteBetasQuestion = "Do you want to substitude new initial betas";
inline constexpr const char* kCannotCloseLattice = "Cannot close the lattice";

// Fitting|Betas: reads the BetaFitBlock, fits in a copy of the lattice while printing into the
// output text window, and writes the result into the lattice text (asking when the fit did not
// end by reaching Q < 1). True when Q < 1 was reached (or held from the start).
bool fitBetas(Session& session);

// Fitting|Undo: every element line of the text from the undo copy of the last fit. False when
// there is nothing to undo or the text no longer matches the lattice.
bool undoFitCommand(Session& session);

void installFitCommands(Session& session);

}  // namespace kelta
