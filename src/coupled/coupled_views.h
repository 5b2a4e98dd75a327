#pragma once
// The data of the coupled optics views: the two eigenvectors and the dispersion carried through
// the beam line in pieces, the sampled curves of the five plots, the Functions 4D table and the
// printout at one element. No windows here: the caller shows the messages and the plots.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "coupled/twiss4d.h"
#include "lattice/element.h"
#include "optics/element_maps.h"
#include "optics/optics_views.h"

namespace kelta {

enum class Coupled4DPlotKind { Betas, Dispersion, Sizes, Projections, Phases };

// The main-window slots of the plots; Sizes and Projections share one window.
enum class Coupled4DSlot { Betas4DPlot, Dispersion4DPlot, Sizes4DPlot, Phases4DPlot };

// Characters of an element name kept for the element boxes.
inline constexpr size_t k4DPlotNameLength = 11;

struct Coupled4DCurve {
  std::string name;
  int axis = 0;  // 0 left, 1 right
  std::vector<float> values;
};

// Why the sampling stopped before the end of the beam line.
enum class Coupled4DStop {
  None,
  Threshold,   // the points stored so far are drawn
  Conversion,  // the eigenvectors no longer convert: nothing is drawn
};

struct Coupled4DPlotData {
  Coupled4DSlot slot = Coupled4DSlot::Betas4DPlot;
  std::string titlePattern;  // with %d for the window number
  double xMax = 0;           // metres
  std::array<double, 2> leftRange{}, rightRange{};
  std::array<std::string, 2> axisTitles;
  std::vector<Coupled4DCurve> curves;
  std::vector<float> s;                   // metres
  std::vector<float> elementEnds;         // metres, one per beam-line position
  std::vector<std::string> elementNames;  // first k4DPlotNameLength characters
  int count = 0;                          // points stored
  Coupled4DStop stop = Coupled4DStop::None;
  std::string message, caption;  // of the stop
};

struct Coupled4DPlotOptions {
  int points = 5000;
  // The Betas plot scale [cm]: left axis min, max, right axis min, max.
  std::array<double, 4> betasScale{0, 3000, 0, 500};
};

// Samples one plot from the coupled state at the lattice start (with the block's emittances for
// the two size plots).
Coupled4DPlotData coupled4DPlotData(Coupled4DPlotKind kind, const OpticsContext& context,
                                    const Lattice& lattice, const TwissState4D& start,
                                    const Coupled4DPlotOptions& options = {});

// The beam ellipse of the two modes at one point: projections, their correlation, semi-axes and
// tilt. k is the adiabatic shrinking of the emittances.
struct BeamEllipse4D {
  double sigmaX = 0, sigmaY = 0;  // cm
  double r = 0;                   // <xy> / sqrt(<x^2><y^2>)
  double a = 0, b = 0;            // semi-axes [cm]
  double tiltDeg = 0;             // [-90, 90]
};
BeamEllipse4D beamEllipse4D(const TwissState4D& state, double emit1, double emit2, double k = 1.0);
// The ellipse of given projections and correlation.
BeamEllipse4D beamEllipseFromProjections(double sigmaX, double sigmaY, double r);

// --- The walk the views share ----------------------------------------------------------------

// An eigenvector through a piece: v <- A v with A the transverse block of m; the vectors are not
// normalised again.
void advanceVector(const TransferMatrix& m, ComplexVector4& v);
// The dispersion through a piece: D <- A D + m6.
void advanceDispersion(const TransferMatrix& m, TwissState4D& state);
// The phase advance from `before` to `after` in turns, in (-0.5, 0.5]; 0 for a zero quotient.
double phaseStep(Complex after, Complex before);
// The phase of a mode modulo half a turn.
double halfTurnPhase(Complex z);

// Whether the point reached at s [cm] is stored as point `count` of at most `points` spaced by
// `spacing` [cm].
bool samplePointDue(double s, int count, int points, double spacing);

// A plot's frame before its sampling: slot, title, ranges, curve names and the element table.
Coupled4DPlotData coupled4DPlotFrame(Coupled4DPlotKind kind, const Lattice& lattice,
                                     const Coupled4DPlotOptions& options = {});

// --- Functions 4D --------------------------------------------------------------------------

// The options of the Functions dialog, which both tables share (the comment line is not printed
// in the 4D table).
using Functions4DOptions = FunctionTableOptions;

// The positions the table prints: from `first` on (0-based), up to before `end`; s starts at s0.
struct Functions4DRange {
  int first = 0, end = 0;
  double s0 = 0;  // cm
};
Functions4DRange functions4DRange(const Functions4DOptions& options, const Lattice& lattice);

// The name a row is printed with, none when the label does not pass the name filter.
std::optional<std::string_view> functions4DRowName(std::string_view label, const Functions4DOptions& options);

// The heading of the energy column, empty without it.
std::string functionsEnergyHeading(const Functions4DOptions& options);

struct Functions4DResult {
  TwissState4D end;     // after the last piece processed; q1, q2 the accumulated advances
  double minusM56 = 0;  // cm
  std::string message;  // a conversion message ends the table; caption k4DViewCaption
};

// One row of the Functions 4D table as numbers; position 0 is the START row.
struct Functions4DRow {
  int position = 0;
  std::string name;
  double s = 0;         // cm
  TwissState4D state;   // nu1, nu2 in radians; q1, q2 the accumulated advances [turns]
  double minusM56 = 0;  // cm
  std::array<int, 2> marks{};
  double energy = 0;  // MeV
};

// The printed line of a row.
std::string functions4DRowText(const Functions4DOptions& options, const Functions4DRow& row);

// Calls row() for the START row and a row per selected piece.
// vectors are the eigenvectors at the start (of the eigen-analysis for a ring).
Functions4DResult functions4DRows(const OpticsContext& context, const Lattice& lattice,
                                  const TwissState4D& start, const EigenVectors4D& vectors,
                                  const Functions4DOptions& options,
                                  const std::function<void(const Functions4DRow&)>& row);

// Calls line(text, isHeading) for the heading, the START row and a row per selected piece.
// vectors are the eigenvectors at the start (of the eigen-analysis for a ring).
Functions4DResult functions4DTable(const OpticsContext& context, const Lattice& lattice,
                                   const TwissState4D& start, const EigenVectors4D& vectors,
                                   const Functions4DOptions& options,
                                   const std::function<void(std::string_view text, bool heading)>& line);

// --- Functions at Elem. --------------------------------------------------------------------

// The element index asked for, 0 (the lattice end) when below 0 or not below the count.
int elementReportIndex4D(int asked, int positions);

struct FunctionsAtElement4D {
  int element = 0;                           // 0: the lattice end
  TransferMatrix matrix = identityMatrix();  // of positions 1 ... element (all for 0)
  TwissState4D state;                        // at the exit, q1 and q2 in turns
  std::string message;                       // conversion message, caption k4DViewCaption
};

FunctionsAtElement4D functionsAtElement4D(const OpticsContext& context, const Lattice& lattice,
                                          const TwissState4D& start, int element);

// The printout of a result without a message, the momentum compaction at the lattice end only;
// the excited-orbit lines, which need the closed orbit, follow from the caller.
std::vector<std::string> functionsAtElement4DLines(const Lattice& lattice, const FunctionsAtElement4D& at);

}  // namespace kelta
