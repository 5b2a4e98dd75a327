#pragma once
// The data of the uncoupled optics views: the beam line walked in pieces, the table of lattice
// functions, the sampled curves of the Betas, Sizes and Phases plots, and the transfer matrix
// between two elements.
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/settings.h"
#include "lattice/element.h"
#include "optics/element_maps.h"
#include "optics/element_pieces.h"
#include "optics/twiss.h"

namespace kelta {

inline constexpr double kBetaThresholdCm = 1e8;    // 1000 km
inline constexpr double kSizeThresholdCm = 100.0;  // 1 m

inline constexpr const char* kBetasCaption = "View|Betas";
inline constexpr const char* kSizesCaption = "View|Size";
inline constexpr const char* kBetaThresholdMessage = "Beta-functions are above threshold of 1000 km";
inline constexpr const char* kSizeThresholdMessage = "Beam size is above threshold of 1 m ";

// "XY-coupling (...) above threshhold (...). ..." for a measure of coupling and its threshold.
std::string couplingWarning(double coupling, double threshold);

// The part of a piece's matrix that couples x and y: sqrt|M20 M31 - M21 M30|.
inline double pieceCoupling(const TransferMatrix& m) {
  return std::sqrt(std::fabs(m[2][0] * m[3][1] - m[2][1] * m[3][0]));
}

struct PassPiece {
  size_t position = 0;  // index into the beam line
  int piece = 0;        // 0 ... pieces - 1
  int pieces = 1;
  double s = 0;       // accumulated length at the exit of the piece [cm]
  double energy = 0;  // kinetic energy after the piece [MeV]
  const TransferMatrix* matrix = nullptr;
};

// Walks the beam line once from the header energy and pitch, every element but A, W and X cut
// into pieces by the step; visit(const PassPiece&) returns false to stop the walk.
template <class Visit>
void walkPieces(const OpticsContext& context, const Lattice& lattice, double step, Visit&& visit) {
  double energy = lattice.header.Energy;
  double pitch = lattice.header.tetaY;
  const double mass = lattice.header.Mass;
  double s = 0;
  TransferMatrix m;
  PassPiece p;
  p.matrix = &m;
  for (size_t i = 0; i < lattice.positions.size(); ++i) {
    const Element& element = lattice.elementAt(i);
    const int n = pieceCount(element, step, kViewsWalk);
    const bool walked = walkElementPieces(context, element, n, energy, mass, pitch, m,
                                          [&](int j, const Element& piece, double) {
                                            s += piece.L;
                                            p.position = i;
                                            p.piece = j;
                                            p.pieces = n;
                                            p.s = s;
                                            p.energy = energy;
                                            return visit(static_cast<const PassPiece&>(p));
                                          });
    if (!walked) return;
  }
}

// Beam sizes after the accumulated piece matrices `product` from the start functions, the
// header's emittances and momentum spread, at the reference kinetic energy `energy`: the
// betatron sizes (the emittances shrink as p0/p), total with the dispersive part when asked,
// and the dispersive sizes D*sigma_p.
struct BeamSizes {
  double x = 0, y = 0;                      // cm
  double dispersiveX = 0, dispersiveY = 0;  // cm
};
BeamSizes beamSizes(const TransferMatrix& product, const TwissState& start, const LatticeHeader& header,
                    double energy, bool totalSize);

// --- View|Functions -------------------------------------------------------------------------

struct FunctionTableOptions {
  std::string filter = "*";
  bool matchCase = false;
  bool printNames = true;
  bool omitFirstLetter = false;
  bool printEnergy = false;
  bool sFromZero = false;
  int startElement = 0;
  int stopElement = 0;
  double step = 0;      // cm
  bool toFile = false;  // the energy heading differs between a file and the window
  std::string comment;  // a line after the heading (command-line files), when not empty
};

struct FunctionTableResult {
  int status = kClosed;    // a ring that does not close gives no lines
  double couplingSum = 0;  // over all pieces
};

// One row of the table in numbers: START (number 0), the exit of a selected piece, or END.
struct FunctionRow {
  int number = 0;         // 1-based position; 0 for START
  std::string_view name;  // as printed
  double s = 0;           // cm
  double energy = 0;      // kinetic [MeV]
  const TwissState* twiss = nullptr;
  std::array<int, 2> marks{};
};

// The rows of the table without their text: START, a row per selected piece and, with withEnd,
// the END row. A ring that does not close gives no rows.
FunctionTableResult functionRows(const OpticsContext& context, const Lattice& lattice,
                                 const ControlParameters& control, const FunctionTableOptions& options,
                                 bool withEnd, const std::function<void(const FunctionRow& row)>& row);

// Calls line(text, isHeading) for the heading, the START line, a line per selected piece and,
// with names, the END line.
FunctionTableResult functionTable(const OpticsContext& context, const Lattice& lattice,
                                  const ControlParameters& control, const FunctionTableOptions& options,
                                  const std::function<void(std::string_view text, bool heading)>& line);

// The marks of an element kind for external plotting: bends, lenses, sextupoles.
std::array<int, 2> elementKindMarks(const Element& element);

// The name printed for a position: its label, without the type letter when asked and when the
// label is longer than one character and its second character is not a digit.
std::string_view printedName(std::string_view label, bool omitFirstLetter);

// --- Plots along the lattice ---------------------------------------------------------------

enum class OpticsPlotKind { Betas, Sizes, Phases };

struct OpticsPlotData {
  std::vector<float> s;                      // metres
  std::array<std::vector<float>, 4> curves;  // curveCount of them used
  int curveCount = 0;
  bool thresholdExceeded = false;                   // the pass stopped early
  double couplingMean = 0;                          // Betas: mean over the pieces
  std::vector<float> apertureS;                     // Sizes: H elements, metres
  std::array<std::vector<float>, 2> apertureValue;  // cm
};

struct SizesOptions {
  bool totalSize = false;
};

// Samples a view from the start values at most `points` samples along one pass.
OpticsPlotData opticsPlotData(OpticsPlotKind kind, const OpticsContext& context, const Lattice& lattice,
                              const TwissState& start, int points, SizesOptions sizes = {});

// --- View|Matrix ----------------------------------------------------------------------------

struct MatrixReportResult {
  int first = 1, last = 1;  // after clamping, 1-based
  double entryEnergy = 0, exitEnergy = 0;
  TransferMatrix matrix = identityMatrix();  // the path-length row as a longitudinal position
};

// The product of the element matrices first ... last, elements before the first advancing
// energy and pitch only. None for an empty beam line.
MatrixReportResult matrixReport(const OpticsContext& context, const Lattice& lattice, int first, int last);
std::vector<std::string> matrixReportLines(const Lattice& lattice, const MatrixReportResult& result);

// --- View|Lattice ---------------------------------------------------------------------------

struct LatticeListingOptions {
  std::string filter = "*";
  bool matchCase = false;
  std::string multipoleOrder = "*";  // an M element is listed only with this order, "*" any
  bool printBdL = false;             // magnet settings instead of the listing
  bool omitFirstLetter = false;
  bool sFromFile = false;  // S continues from the header's S
};

// The element listing with its heading and footer, or the Print BdL lines.
void latticeListing(const OpticsContext& context, const Lattice& lattice,
                    const LatticeListingOptions& options,
                    const std::function<void(std::string_view text)>& line);

// --- View|Orbit -----------------------------------------------------------------------------

// A point of the reference orbit in the global frame, angles in degrees.
struct OrbitPoint {
  double X = 0, Y = 0, Z = 0;  // cm
  double theta = 0;            // horizontal angle of the direction [deg]
  double phi = 0;              // vertical angle [deg]
  double S = 0;                // path length [cm]
};

struct OrbitOptions {
  double step = 0;  // cm
  bool omitFirstLetter = false;
  std::string filter = "*";
  bool matchCase = false;
};

// Moves a start point onto an excited orbit (x, x', y, y') given in the local frame.
void shiftOntoOrbit(OrbitPoint& point, const ParticleVector& orbit);

// Advances the point through a piece of an element: a straight line, an arc of a bend, or the
// turn of a thin dipole multipole. energy is the kinetic energy at the piece entry [MeV].
void advanceOrbit(OrbitPoint& point, const Element& piece, double energy, double mass);

// The heading, the start line and a line per selected piece; returns the final point.
OrbitPoint orbitTable(const OpticsContext& context, const Lattice& lattice, const OrbitPoint& start,
                      const OrbitOptions& options, const std::function<void(std::string_view text)>& line);

// --- Closing --------------------------------------------------------------------------------

// The printout of a closed lattice up to the momentum compaction.
std::vector<std::string> closedSolutionLines(const ClosedLattice& closed);
// The four header lines that carry the initial lattice functions.
std::array<std::string, 4> initialHeaderLines(const TwissState& twiss);

}  // namespace kelta
