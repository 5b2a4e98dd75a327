#pragma once
// The coupled (x-y) optics views as functions of the session: the five plots of the menu
// "View 4D", the Functions 4D table (window or file) and Functions at Elem.
#include <string>

#include "app/session/session.h"
#include "coupled/coupled_views.h"

namespace kelta {

void betas4DCommand(Session& session);
void dispersion4DCommand(Session& session);
void sizes4DCommand(Session& session);
void sizeProjectionsCommand(Session& session);
void phases4DCommand(Session& session);
// Asks the Function Dialog, then fills the text output window.
void functions4DCommand(Session& session);
void functionsAtElement4DCommand(Session& session);

// The Functions 4D options of the remembered function-report settings.
Functions4DOptions functions4DOptions(const Session& session, bool toFile);

// The start state and the eigenvectors of the Functions 4D table: those of the eigen-analysis
// for a ring, made from the block's functions for a line. False after a message.
bool functions4DStart(Session& session, TwissState4D& state, EigenVectors4D& vectors);

// Writes the Functions 4D table with the remembered settings to a file without asking
// anything (batch mode and the command line). False with nothing written when the start state
// cannot be had (its messages have been shown), the propagation fails or the file cannot be
// written; the reason goes to message.
bool writeFunctions4DTable(Session& session, const std::string& path, std::string& message);

// Hands sampled curves to the plot window of the slot (a new one, or the reused one with its
// curve names set again and, when asked, its right-axis range reset), then shows the message of
// an early stop.
void showCoupled4DPlot(Session& session, PlotSlot slot, const Coupled4DPlotData& data, int points,
                       bool resetRightRange);

// Writes a table's text into a file (replacing it); false with the message of a file that
// cannot be written.
bool writeTableFile(const std::string& path, const std::string& text, std::string& message);

void installCoupledViewCommands(Session& session);

}  // namespace kelta
