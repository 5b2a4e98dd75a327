#pragma once
// Uncoupled lattice functions: the periodic solution of a ring period, the start values of a
// transfer line, and their transport through transfer matrices.
#include <array>
#include <string>
#include <string_view>

#include "common/settings.h"
#include "common/ui.h"
#include "lattice/element.h"
#include "optics/linear_algebra.h"
#include "optics/transfer_matrix.h"

namespace kelta {

// Lattice functions at one point; betas and dispersions in cm, phases in turns.
struct TwissState {
  double betaX = 0, alfaX = 0;
  double betaY = 0, alfaY = 0;
  double dispX = 0, dispPrX = 0;
  double dispY = 0, dispPrY = 0;
  double nuX = 0, nuY = 0;  // accumulated phases; the fractional tunes for a periodic solution
};

// What propagate carries: the normalised eigenvectors of the horizontal (v1) and vertical (v2)
// motion over (x, x', y, y') and the dispersion (dispX, dispPrX, dispY, dispPrY).
struct EigenState {
  ComplexVector4 v1{};
  ComplexVector4 v2{};
  std::array<double, 4> dispersion{};
};

// Status of closing a period: which planes have no periodic solution.
enum CloseStatus : int { kClosed = 0, kUnstableX = 1, kUnstableY = 2, kUnstableXY = 3 };

inline constexpr std::string_view kCloseErrorCaption = "Close Error";

struct PeriodMatrix {
  TransferMatrix matrix = identityMatrix();
  double finalEnergy = 0;  // kinetic energy at the end of the beam line [MeV]
};

struct PeriodicSolution {
  TwissState twiss;               // an unstable plane has only its tune field set, to half the trace
  double momentumCompaction = 0;  // when closed and the period has a length; else 0
  int status = kClosed;
};

// Product of the element matrices of one period, from the header energy and pitch angle.
// control and ui serve the field-file cavities and may be null when there are none.
PeriodMatrix periodMatrix(const Lattice& lattice, const ControlParameters* control = nullptr,
                          Ui* ui = nullptr);

// The periodic lattice functions at the start of a period of matrix m and length [cm].
PeriodicSolution periodicSolution(const TransferMatrix& m, double periodLength);

// Extra path length of the dispersion orbit from t through m per unit dP/P, over length; 0 for
// length 0.
double momentumCompaction(const TransferMatrix& m, const TwissState& t, double length);

// The header's initial lattice functions, phases 0.
TwissState lineInitialState(const LatticeHeader& header);

// Start values of every view: the periodic solution of one period for a ring (length
// lattice.totalLength), the header's values for a line (status 0, no momentum compaction).
PeriodicSolution initialState(const Lattice& lattice, const ControlParameters& control, Ui* ui = nullptr);

// "Cannot close for X", "... Y" or "... X&Y" for a nonzero status.
std::string closeErrorText(int status);
// Shows the close error with its caption when the status is nonzero; true when it is 0.
bool reportCloseError(Ui& ui, int status);

EigenState eigenFromTwiss(const TwissState& twiss);

// Advances the lattice functions through m (its transverse 4x4 block and the dispersion column);
// the phases accumulate without reduction to one turn. The dispersion is read from twiss and
// written to both. Allocates nothing.
void propagate(const TransferMatrix& m, TwissState& twiss, EigenState& eigen);

// The matrix of a half period passed in reverse order, from the matrix of the half period that
// starts at a symmetry point; x-y coupling and the path-length row are left out (identity).
TransferMatrix mirroredMatrix(const TransferMatrix& half);

// What the closing commands found, for their printout and for rewriting the header.
struct ClosedLattice {
  PeriodicSolution solution;                       // lattice functions at the start of the beam line
  TransferMatrix closedMatrix = identityMatrix();  // the period closed (mirrored * half if symmetric)
  TransferMatrix mirrored = identityMatrix();      // Close Symmetric only; identity otherwise
  double finalEnergy = 0;                          // at the end of the beam line [MeV]
  double beamLineLength = 0;                       // length of the beam line as given [cm]
  int periods = 1;
  // Fractional tunes times the number of periods.
  double tuneTimesPeriodsX() const { return solution.twiss.nuX * periods; }
  double tuneTimesPeriodsY() const { return solution.twiss.nuY * periods; }
};

// Closes the beam line as one period of the ring.
ClosedLattice closeLattice(const Lattice& lattice, const ControlParameters* control = nullptr,
                           Ui* ui = nullptr);
// Closes a beam line that is half of a mirror-symmetric period starting at the symmetry point.
ClosedLattice closeSymmetric(const Lattice& lattice, const ControlParameters* control = nullptr,
                             Ui* ui = nullptr);

// Replaces the header's initial lattice functions by a closed solution. The rewritten alpha line
// carries no phases, so the initial phases become 0 as the next analysis will read them.
void storeClosedSolution(LatticeHeader& header, const TwissState& twiss);

}  // namespace kelta
