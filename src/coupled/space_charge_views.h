#pragma once
// The coupled views of a continuous beam whose own field focuses it ("CW" views): the two
// eigenvectors, the dispersion and the beam envelope carried through the beam line in pieces no
// longer than the integration step, each piece's map built with the field of the envelope at
// its entrance. The plots and the table of the coupled views, without windows.
#include <functional>
#include <string>
#include <string_view>

#include "coupled/coupled_views.h"
#include "coupled/space_charge.h"

namespace kelta {

enum class CwPlotKind { Betas, Sizes, Projections, Phases };

// One piece of the walk, after it: the state with its accumulated phase advances in q1, q2 and
// the envelope at the piece's exit.
struct CwPiece {
  size_t position = 0;  // index into the beam line
  int piece = 0;        // 0 ... pieces - 1
  int pieces = 1;
  double length = 0;  // of the piece [cm]
  double s = 0;       // at its exit [cm]
  double energy = 0;  // kinetic energy after it [MeV]
  const TransferMatrix* matrix = nullptr;
  const TwissState4D* state = nullptr;
  const EigenVectors4D* vectors = nullptr;
  const BeamEnvelope* envelope = nullptr;
};

// Walks the beam line from the start state (emittances included) with the beam current [A],
// every element but A, W and X cut into pieces no longer than step [cm]; visit returns false to
// stop. Returns the conversion message that ended the walk, empty when none did.
std::string walkWithSpaceCharge(const OpticsContext& context, const Lattice& lattice,
                                const TwissState4D& start, double current, double step,
                                const std::function<bool(const CwPiece&)>& visit);

struct CwPlotOptions {
  Coupled4DPlotOptions plot;
  double current = 0;          // A
  double integrationStep = 1;  // cm: the longest piece
};

// Samples one CW plot; the slot of the frame is not used (the CW views have their own).
Coupled4DPlotData cwPlotData(CwPlotKind kind, const OpticsContext& context, const Lattice& lattice,
                             const TwissState4D& start, const CwPlotOptions& options);

struct CwFunctionsResult {
  TwissState4D end;  // after the last piece processed; q1, q2 the accumulated advances
  BeamEnvelope envelope;
  std::string message;  // a conversion message ends the table; caption k4DViewCaption
};

// One row of the CW Functions table as numbers: the 4D functions (minusM56 unused) and the
// beam envelope.
struct CwFunctionsRow {
  Functions4DRow functions;
  BeamEnvelope envelope;
};

// Calls row() for the first row and the rows of the positions.
CwFunctionsResult cwFunctionsRows(const OpticsContext& context, const Lattice& lattice,
                                  const TwissState4D& start, double current, double integrationStep,
                                  const Functions4DOptions& options,
                                  const std::function<void(const CwFunctionsRow&)>& row);

// The CW Functions table with the options of the Functions dialog: line(text, isHeading) for the
// heading, the first row and the rows of the positions.
CwFunctionsResult cwFunctionsTable(const OpticsContext& context, const Lattice& lattice,
                                   const TwissState4D& start, double current, double integrationStep,
                                   const Functions4DOptions& options,
                                   const std::function<void(std::string_view text, bool heading)>& line);

}  // namespace kelta
