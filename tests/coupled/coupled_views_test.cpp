/*
 * Tests the coupled beam functions along a lattice in their three outputs: table rows, the values
 * at one element, and plot curves. Ring tests build a FODO cell, take its periodic state from the
 * eigenvectors of the one-period matrix, and track that state through the table or plot code to
 * compare it with the uncoupled optics or with itself one period later. Drift tests start from a
 * hand-made state, where closed formulas give the expected numbers. Lattice lengths and states are
 * in cm, but plot positions and plotted betas are in metres, hence the factors of 100 in the
 * checks.
 */
#include "coupled/coupled_views.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/units.h"
#include "coupled/twiss4d.h"
#include "optics/optics_views.h"
#include "optics/twiss.h"
#include "ring_matrices.h"

namespace kelta {
namespace {

using namespace kelta::test;

constexpr double kKinetic = 1000.0;  // MeV, protons

// Magnet strengths below are multiples of this rigidity, so it cancels in the focusing and
// bending. Changing kKinetic therefore keeps the focal length, bend angle and solenoid K of the
// test cell.
double brho() { return rigidity(kKinetic, kProtonMassMeV); }

// A FODO cell of about 60 degrees per plane with two bends; the solenoid, when asked, takes
// the place of the first drift behind QF and couples the planes.
Lattice fodoLattice(int cells, bool withSolenoid) {
  // The focal length is brho / (g * 20) = 300 cm. With the 600 cm cell, the thin-lens rule
  // sin(mu/2) = L / (4 f) = 600 / 1200 = 0.5 gives the 60 degrees per plane.
  const double g = brho() / (300.0 * 20.0);  // focal length 3 m for 20 cm quadrupoles
  // Bend angle is field times length over rigidity: 0.05 rad for each 100 cm magnet. Without bends
  // the ring would have no dispersion to compare.
  const double bend = brho() * 0.05 / 100.0;
  // Solenoid focusing uses K = B / (2 brho), which is why the field carries a factor 2. Over the
  // 90 cm of C1 the transverse planes turn by 0.004 * 90 = 0.36 rad.
  const double solenoidField = 2 * brho() * 0.004;  // K = 0.004 / cm
  std::vector<Element> elements{makeElement("QF", 20, 0, g), makeElement("O1", 90),
                                makeElement("B1", 100, bend), makeElement("QD", 20, 0, -g),
                                makeElement("C1", 90, solenoidField)};
  // The numbers index the elements list above, so reordering that list changes the cell. C1 (index
  // 4) is as long as the O1 it replaces, so both variants measure 20 + 90 + 100 + 90 + 20 + 90 +
  // 100 + 90 = 600 cm and have the same element positions.
  const std::vector<int> cell{0, withSolenoid ? 4 : 1, 2, 1, 3, 1, 2, 1};
  std::vector<int> line;
  for (int c = 0; c < cells; ++c) line.insert(line.end(), cell.begin(), cell.end());
  return makeLattice(elements, line, kKinetic, kProtonMassMeV);
}

// The three members describe one and the same solution: state is derived from vectors, and lambda
// holds the matching eigenvalues, with mode 1 read from entry 0 and mode 2 from entry 2.
struct RingStart {
  TwissState4D state;
  EigenVectors4D vectors;
  Eigenvalues4D lambda;
};

// The periodic coupled state of one cell, as "Close 4D" finds it.
RingStart ringStart(const Lattice& cell) {
  RingStart r;
  const PeriodMatrix period = periodMatrix(cell);
  ScriptedUi ui;
  // The steps depend on each other: the eigenvectors found here feed the next call, and the
  // dispersion is then added to the same state. Success is 0 here and an empty message in the
  // other two. EXPECT is used because ASSERT needs a function returning void, so after a failure
  // the remaining steps still run.
  EXPECT_EQ(eigenAnalysis4D(period.matrix, r.lambda, r.vectors, ui), 0);
  EXPECT_EQ(twiss4DFromEigenvectors(r.vectors, r.state), "");
  EXPECT_EQ(periodicDispersion4D(period.matrix, r.state), "");
  return r;
}

// One table as the tests read it: text keeps each row as printed for exact comparison, values
// holds the same rows as numbers, with matching indices. The heading is kept apart, so entry 0 of
// both is the START row.
struct Rows {
  std::string heading;
  std::vector<std::string> text;
  std::vector<std::vector<double>> values;  // every tab-separated field read as a number
};

// Runs the table and collects what it sends to the callback, which gets the heading and the rows
// through one channel and tells them apart by its flag. A caller that also needs the end state
// passes result; null means it is not wanted.
Rows tableRows(const Lattice& lattice, const TwissState4D& start, const EigenVectors4D& vectors,
               const Functions4DOptions& options, Functions4DResult* result = nullptr) {
  const ControlParameters control = ring();
  // The context keeps the addresses of the lattice and of the local control, so both have to live
  // until the table call has finished.
  const OpticsContext context{&lattice, &control, nullptr};
  Rows rows;
  const Functions4DResult r =
      functions4DTable(context, lattice, start, vectors, options, [&](std::string_view text, bool heading) {
        if (heading) {
          rows.heading = std::string(text);
          return;
        }
        rows.text.emplace_back(text);
        std::vector<double> v;
        const std::string s(text);
        // Splits at tabs and converts each piece. A name gives 0 because strtod finds no number,
        // which keeps the later columns at fixed indices: "   1\tO1\t100.00" becomes 1, 0, 100.
        // After the last piece, at moves to one past the end and the loop stops.
        size_t at = 0;
        while (at <= s.size()) {
          const size_t tab = std::min(s.find('\t', at), s.size());
          v.push_back(std::strtod(s.substr(at, tab - at).c_str(), nullptr));
          at = tab + 1;
        }
        rows.values.push_back(std::move(v));
      });
  if (result) *result = r;
  return rows;
}

// Field indices of a row with names.
enum Field : size_t {
  // Index 1 is the name column, so these indices hold only for tables printed with names; without
  // names the columns after the number move down by one. The order must follow the table heading,
  // since the unnumbered entries simply count on from kBetaX1 = 3.
  kN = 0,
  kS = 2,
  kBetaX1 = 3,
  kAlfaX1,
  kBetaY1,
  kAlfaY1,
  kNu1,
  kBetaX2,
  kAlfaX2,
  kBetaY2,
  kAlfaY2,
  kNu2,
  kU,
  kDispX,
  kDispXpr,
  kDispY,
  kDispYpr,
  kQx,
  kQy,
  kM56
};

// Computes one kind of plot with default options apart from the number of points. The start state
// goes in as given, so a caller that plots sizes or projections has to set the emittances in it
// first.
Coupled4DPlotData plot(Coupled4DPlotKind kind, const Lattice& lattice, const TwissState4D& start,
                       int points) {
  const ControlParameters control = ring();
  const OpticsContext context{&lattice, &control, nullptr};
  Coupled4DPlotOptions options;
  options.points = points;
  return coupled4DPlotData(kind, context, lattice, start, options);
}

// Pairs of sample indices (coupled, uncoupled) at the same position.
std::vector<std::pair<size_t, size_t>> samePositions(const std::vector<float>& a,
                                                     const std::vector<float>& b) {
  std::vector<std::pair<size_t, size_t>> pairs;
  // Walks both lists once, which needs positions in ascending order. With a = {0, 1, 2} and b =
  // {0, 2} the result is (0,0) and (2,1): at a = 1 the index j moves on to b = 2, finds no match,
  // and waits there.
  size_t j = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    while (j < b.size() && b[j] < a[i]) ++j;
    // Exact float equality is intended: only samples at the identical position are comparable to
    // 1e-6. The index j is not advanced after a match, so a repeated position in a can pair with
    // the same entry of b again.
    if (j < b.size() && b[j] == a[i]) pairs.emplace_back(i, j);
  }
  return pairs;
}

TEST(Coupled4DViews, UncoupledRingGivesTheUncoupledBetasAndDispersionAtEverySample) {
  const Lattice lattice = fodoLattice(1, false);
  const RingStart start = ringStart(lattice);
  const ControlParameters control = ring();
  const OpticsContext context{&lattice, &control, nullptr};
  // The reference comes from the separate uncoupled optics code, starting from its own periodic
  // solution, so the agreement below covers the closed solution as well as the tracking.
  const PeriodicSolution uncoupledStart = initialState(lattice, control);
  ASSERT_EQ(uncoupledStart.status, kClosed);
  const int points = 400;
  const OpticsPlotData uncoupled =
      opticsPlotData(OpticsPlotKind::Betas, context, lattice, uncoupledStart.twiss, points);

  const Coupled4DPlotData betas = plot(Coupled4DPlotKind::Betas, lattice, start.state, points);
  ASSERT_EQ(betas.stop, Coupled4DStop::None);
  EXPECT_EQ(betas.count, points);
  const auto pairs = samePositions(betas.s, uncoupled.s);
  // The two views store on slightly different rules; nearly every sample is shared.
  ASSERT_GT(pairs.size(), static_cast<size_t>(points * 95 / 100));
  for (const auto& [i, j] : pairs) {
    // Curves 0 and 1 are the main betas, mode 1 in x and mode 2 in y, and match the two uncoupled
    // betas. Curves 2 and 3 are the cross betas, 1Y and 2X, which vanish without coupling.
    EXPECT_NEAR(betas.curves[0].values[i], uncoupled.curves[0][j], 1e-6 * uncoupled.curves[0][j]);
    EXPECT_NEAR(betas.curves[1].values[i], uncoupled.curves[1][j], 1e-6 * uncoupled.curves[1][j]);
    EXPECT_NEAR(betas.curves[2].values[i], 0, 1e-14);
    EXPECT_NEAR(betas.curves[3].values[i], 0, 1e-14);
  }

  const Coupled4DPlotData dispersion = plot(Coupled4DPlotKind::Dispersion, lattice, start.state, points);
  ASSERT_EQ(dispersion.curves.size(), 2u);
  // The dispersion plot has its own list of sample positions, so the pairs are formed again rather
  // than reused from the betas.
  for (const auto& [i, j] : samePositions(dispersion.s, uncoupled.s)) {
    EXPECT_NEAR(dispersion.curves[0].values[i], uncoupled.curves[2][j],
                1e-5 * std::fabs(uncoupled.curves[2][j]));
    EXPECT_NEAR(dispersion.curves[1].values[i], 0, 1e-14);
  }

  // Along the whole line in pieces of 5 cm: mode 1 has no y part, mode 2 no x part.
  Functions4DOptions options;
  // An element is cut into trunc(length / step + 1) pieces. With 5 cm that is 5 for a quadrupole,
  // 19 for a drift and 21 for a bend, so the cell gives 2 * 5 + 4 * 19 + 2 * 21 = 128 rows after
  // START, well above the 100 asked for below.
  options.step = 5;
  const Rows rows = tableRows(lattice, start.state, start.vectors, options);
  ASSERT_GT(rows.values.size(), 100u);
  for (const auto& v : rows.values) {
    EXPECT_NEAR(v[kBetaX2], 0, 1e-12);
    EXPECT_NEAR(v[kBetaY1], 0, 1e-12);
    EXPECT_NEAR(v[kU], 0, 1e-12);
  }
  // Size projections of an uncoupled beam are uncorrelated.
  TwissState4D withEmittance = start.state;
  // Unequal emittances weight the two modes differently, so the correlation has to vanish through
  // the missing cross betas and not through equal weights cancelling.
  withEmittance.emit1 = 1e-5;
  withEmittance.emit2 = 2e-5;
  const Coupled4DPlotData projections = plot(Coupled4DPlotKind::Projections, lattice, withEmittance, points);
  for (float r : projections.curves[2].values) EXPECT_NEAR(r, 0, 1e-7);
}

TEST(Coupled4DViews, SolenoidRingRepeatsItsModeBetasAfterOnePeriodAndAdvancesByTheEigenTune) {
  const Lattice cell = fodoLattice(1, true);
  const RingStart start = ringStart(cell);
  // Guards the test itself: if the cross betas were close to zero, the periodicity checks on them
  // would say little, and their relative tolerances would shrink to nothing.
  ASSERT_GT(start.state.betaY1, 1.0);  // the solenoid really couples
  ASSERT_GT(start.state.betaX2, 1.0);

  // The table is run here only for its end state, the functions after one whole period, which
  // carry full precision instead of printed digits.
  Functions4DResult one;
  tableRows(cell, start.state, start.vectors, Functions4DOptions{}, &one);
  ASSERT_EQ(one.message, "");
  // The tracked q counts the whole phase advance in turns, while an eigenvalue only gives the
  // fraction of a turn. Subtracting the floor makes them comparable; an advance of 1.2 turns, for
  // example, would leave 0.2.
  for (const auto& [q, lambda] :
       {std::pair{one.end.q1, start.lambda[0]}, std::pair{one.end.q2, start.lambda[2]}})
    EXPECT_NEAR(q - std::floor(q), tuneFromEigenvalue(lambda), 1e-10);
  const TwissState4D& e = one.end;
  const TwissState4D& s = start.state;
  for (const auto& [a, b] : {std::pair{e.betaX1, s.betaX1}, std::pair{e.betaY1, s.betaY1},
                             std::pair{e.betaX2, s.betaX2}, std::pair{e.betaY2, s.betaY2}})
    EXPECT_NEAR(a, b, 1e-9 * b);
  for (const auto& [a, b] :
       {std::pair{e.alfaX1, s.alfaX1}, std::pair{e.alfaY1, s.alfaY1}, std::pair{e.alfaX2, s.alfaX2},
        std::pair{e.alfaY2, s.alfaY2}, std::pair{e.u, s.u}, std::pair{e.dispX, s.dispX},
        std::pair{e.dispXpr, s.dispXpr}})
    EXPECT_NEAR(a, b, 1e-9);
  // The angles nu are fixed only up to full turns, so the difference is reduced to the multiple of
  // 2 pi nearest to it; a change by exactly one turn counts as none.
  EXPECT_NEAR(std::remainder(e.nu1 - s.nu1, kTwoPi), 0, 1e-9);
  EXPECT_NEAR(std::remainder(e.nu2 - s.nu2, kTwoPi), 0, 1e-9);

  // Two periods: every row of the second period repeats the row one period earlier.
  const Lattice twoCells = fodoLattice(2, true);
  // The state of one cell is also periodic for two cells in a row, so it can start this longer
  // line without a new eigenvector search.
  const Rows rows = tableRows(twoCells, start.state, start.vectors, Functions4DOptions{});
  // One cell has 8 elements, so two cells print 16 rows plus START. Row k + 8 is then the same
  // place in the cell as row k, and row 0 is left out. The tolerance of 1e-5 is looser than above
  // because the values are read back from printed text.
  const size_t period = cell.positions.size();
  ASSERT_EQ(rows.values.size(), 2 * period + 1);
  for (size_t k = 1; k <= period; ++k)
    for (size_t f : {kBetaX1, kBetaY1, kBetaX2, kBetaY2})
      EXPECT_NEAR(rows.values[k + period][f], rows.values[k][f], 1e-5 * rows.values[k][f]) << k << " " << f;
}

TEST(Coupled4DViews, ProjectedSizeIsTheSumOfTheEmittanceWeightedModeSizes) {
  const Lattice lattice = fodoLattice(1, true);
  RingStart start = ringStart(lattice);
  // Emittances of 3e-5 and 1e-5 are repeated as literals in the expected sizes below, so the two
  // places must change together.
  start.state.emit1 = 3e-5;
  start.state.emit2 = 1e-5;
  const int points = 300;
  const Coupled4DPlotData betas = plot(Coupled4DPlotKind::Betas, lattice, start.state, points);
  const Coupled4DPlotData projections = plot(Coupled4DPlotKind::Projections, lattice, start.state, points);
  const Coupled4DPlotData sizes = plot(Coupled4DPlotKind::Sizes, lattice, start.state, points);
  // The loop uses one index for three plots, so they must have stored the same number of samples;
  // the positions are compared inside the loop for betas and projections.
  ASSERT_EQ(betas.count, projections.count);
  ASSERT_EQ(betas.count, sizes.count);
  double largestR = 0;
  for (size_t i = 0; i < static_cast<size_t>(betas.count); ++i) {
    ASSERT_EQ(betas.s[i], projections.s[i]);
    // The curve order is 1X, 2Y, 1Y, 2X, so curve 1 belongs to mode 2 and curve 2 to mode 1. The
    // factor 100 turns the plotted metres into cm, the unit of the sizes.
    const double bx1 = betas.curves[0].values[i] * 100.0, by2 = betas.curves[1].values[i] * 100.0;
    const double by1 = betas.curves[2].values[i] * 100.0, bx2 = betas.curves[3].values[i] * 100.0;
    const double sx = std::sqrt(3e-5 * bx1 + 1e-5 * bx2), sy = std::sqrt(3e-5 * by1 + 1e-5 * by2);
    EXPECT_NEAR(projections.curves[0].values[i], sx, 1e-6 * sx);
    EXPECT_NEAR(projections.curves[1].values[i], sy, 1e-6 * sy);
    const double r = projections.curves[2].values[i];
    largestR = std::max(largestR, std::fabs(r));
    // The ellipse keeps the trace and the determinant of the covariance of x and y.
    const double a = sizes.curves[0].values[i], b = sizes.curves[1].values[i];
    // For sx = 3, sy = 2 and r = 0.5 the covariance is {9, 3; 3, 4}: the squares of the half axes
    // add up to 13 and a * b = 6 * sqrt(0.75) = 5.196. Both relations hold for any tilt, so the
    // angle is not needed here.
    EXPECT_NEAR(a * a + b * b, sx * sx + sy * sy, 1e-5 * (sx * sx + sy * sy));
    EXPECT_NEAR(a * b, sx * sy * std::sqrt(1 - r * r), 1e-5 * sx * sy);
  }
  // With r near zero everywhere the determinant relation would reduce to a * b = sx * sy and no
  // longer test the correlation.
  EXPECT_GT(largestR, 0.01);  // coupled: the projections are correlated somewhere
}

TEST(Coupled4DViews, BeamEllipseFromTheCovarianceOfXAndY) {
  // A state with both modes in both planes; the covariance of x and y from the mode vectors is
  // <x x> = e1 bx1 + e2 bx2, <x y> = e1 sqrt(bx1 by1) cos nu1 + e2 sqrt(bx2 by2) cos nu2.
  struct Case {
    double bx1, by1, nu1, bx2, by2, nu2, emit1, emit2;
    double k;
  };
  for (const Case& c :
       {Case{500, 40, 0.3, 20, 300, -1.1, 1e-5, 2e-5, 1}, Case{100, 100, 0, 0, 400, 0, 1e-4, 1e-5, 1},
        Case{800, 5, 2.5, 60, 200, 0.7, 2e-5, 2e-5, 0.5}}) {
    TwissState4D t;
    t.betaX1 = c.bx1;
    t.betaY1 = c.by1;
    t.nu1 = c.nu1;
    t.betaX2 = c.bx2;
    t.betaY2 = c.by2;
    t.nu2 = c.nu2;
    // The factor k scales the whole covariance, so it changes the sizes by its square root and
    // leaves r and the tilt alone.
    const double xx = c.k * (c.emit1 * c.bx1 + c.emit2 * c.bx2),
                 yy = c.k * (c.emit1 * c.by1 + c.emit2 * c.by2);
    const double xy = c.k * (c.emit1 * std::sqrt(c.bx1 * c.by1) * std::cos(c.nu1) +
                             c.emit2 * std::sqrt(c.bx2 * c.by2) * std::cos(c.nu2));
    // Eigenvalues of a symmetric 2 by 2 matrix are mean plus and minus half. In the second case xx
    // = 0.01, yy = 0.014 and xy = 0.01, so mean = 0.012, half = 0.0102, and the half axes are a =
    // 0.149 and b = 0.0424, with r = 0.845.
    const double mean = (xx + yy) / 2, half = std::hypot((xx - yy) / 2, xy);
    const BeamEllipse4D e = beamEllipse4D(t, c.emit1, c.emit2, c.k);
    EXPECT_NEAR(e.sigmaX, std::sqrt(xx), 1e-12);
    EXPECT_NEAR(e.sigmaY, std::sqrt(yy), 1e-12);
    EXPECT_NEAR(e.r, xy / std::sqrt(xx * yy), 1e-12);
    EXPECT_NEAR(e.a, std::sqrt(mean + half), 1e-12);
    EXPECT_NEAR(e.b, std::sqrt(mean - half), 1e-12);
    // The major axis is the eigenvector (cos t, sin t) of the covariance.
    const double t0 = e.tiltDeg * kDegToRad;
    // This is the first row of (covariance - largest eigenvalue) times the axis direction. In
    // these cases xy is not zero, so the row fixes the axis, including the sign of the tilt,
    // except for a turn by 180 degrees, which is the same ellipse.
    EXPECT_NEAR((xx - (mean + half)) * std::cos(t0) + xy * std::sin(t0), 0, 1e-12);
  }
  // Equal projections stand the ellipse upright; a flat beam has a zero minor axis, not NaN.
  TwissState4D round;
  round.betaX1 = 100;
  round.betaY2 = 100;
  // Here xx = yy = 1e-3 and xy = 0, so each direction is a principal axis and 90 is the value the
  // function settles on.
  EXPECT_EQ(beamEllipse4D(round, 1e-5, 1e-5).tiltDeg, 90.0);
  TwissState4D flat;
  flat.betaX1 = 100;
  flat.betaY2 = 100;
  // With the second emittance zero, xx = 1e-4 * 100 = 0.01 and yy = 0. Then a = 0.1, and r would
  // be 0 / 0 by its formula, so 0 is required as a defined result.
  const BeamEllipse4D line = beamEllipse4D(flat, 1e-4, 0);
  EXPECT_NEAR(line.a, 0.1, 1e-15);
  EXPECT_EQ(line.b, 0.0);
  EXPECT_EQ(line.r, 0.0);
  EXPECT_EQ(line.tiltDeg, 0.0);
}

// Two drifts, 100 and 50 cm, at gamma = 2: beta = beta0 + s^2/beta0, alfa = -s/beta0, the phase
// advance atan(s/beta0)/(2 pi), the dispersion grows with its slope, and -M56 = L/gamma^2.
Lattice driftLine() {
  // Passing the proton mass as the kinetic energy as well is what makes gamma equal to 2. The
  // expected -M56 is then 100 / 4 = 25 cm after O1 and 150 / 4 = 37.5 cm at the end.
  return makeLattice({makeElement("O1", 100), makeElement("O2", 50)}, {0, 1}, kProtonMassMeV, kProtonMassMeV);
}

// Mode 1 lies only in x and mode 2 only in y, both at a waist. After 100 cm this gives betaX1 =
// 100 + 100 = 200, betaY2 = 400 + 25 = 425 and dispX = 10 + 0.1 * 100 = 20.
TwissState4D driftStart() {
  TwissState4D s;
  s.betaX1 = 100;
  s.betaY2 = 400;
  s.dispX = 10;
  s.dispXpr = 0.1;
  return s;
}

TEST(Coupled4DViews, Functions4DRowsOfADriftLine) {
  const Lattice lattice = driftLine();
  const TwissState4D start = driftStart();
  const EigenVectors4D vectors = eigenvectorsFromTwiss4D(start);
  const Rows named = tableRows(lattice, start, vectors, Functions4DOptions{});
  EXPECT_EQ(named.heading,
            "# N \tNAME \tS[cm] \tBetaX1 \tAlfaX1 \tBetaY1 \tAlfaY1 \tNu_1/(2*PI) \tBetaX2 \tAlfaX2 \tBetaY2 "
            "\tAlfaY2 "
            "\tNu_2/(2*PI) \tU      \tDspX \tDspXp \tDspY \tDspYp \tQx \tQy \t-M56[cm]");
  const std::vector<std::string> expected{
      "   0\tSTART\t  0.00\t100\t0\t0\t0\t0\t0\t0\t400\t0\t0\t0\t10\t0.1\t0\t0\t0.00000\t0.00000\t0",
      "   1\tO1\t100.00\t200\t-1\t0\t0\t0\t0\t0\t425\t-0.25\t0\t0\t20\t0.1\t0\t0\t0.12500\t0.03899\t25",
      "   "
      "2\tO2\t150.00\t325\t-1.5\t0\t0\t0\t0\t0\t456.25\t-0.375\t0\t0\t25\t0.1\t0\t0\t0.15642\t0.05710\t37.5"};
  // Compares whole strings, so column widths, digits and separators are fixed along with the
  // values.
  EXPECT_EQ(named.text, expected);

  Functions4DOptions plain;
  plain.printNames = false;
  plain.printEnergy = true;
  plain.toFile = true;
  plain.sFromZero = true;
  const Rows rows = tableRows(lattice, start, vectors, plain);
  EXPECT_EQ(
      rows.heading,
      "# N \tS[cm] \tBetaX1 \tAlfaX1 \tBetaY1 \tAlfaY1 \tNu_1/(2*PI) \tBetaX2 \tAlfaX2 \tBetaY2 \tAlfaY2 "
      "\tNu_2/(2*PI) \tu      \tDspX \tDspXp \tDspY \tDspYp \tQx \tQyY \t-M56[cm] \tEnerg[MeV]");
  ASSERT_EQ(rows.text.size(), 3u);
  EXPECT_EQ(rows.text[1],
            "   "
            "1\t100.0\t200\t-1\t0\t0\t0\t0\t0\t425\t-0.25\t0\t0\t20\t0.1\t0\t0\t0.12500\t0."
            "03899\t0\t0\t25\t938.272");
}

TEST(Coupled4DViews, Functions4DRangeStepAndFilter) {
  std::vector<Element> elements;
  for (const char* name : {"O1", "QA", "O2", "QB", "O3", "QC", "O4"})
    elements.push_back(makeElement(name, 40));
  const Lattice lattice = makeLattice(elements, {0, 1, 2, 3, 4, 5, 6}, kKinetic, kProtonMassMeV);
  // The quadrupole names carry no strength, so the line acts as one 280 cm drift. Resetting both
  // betas to 1000 while alfa stays 0 gives beta = 1000 + s^2 / 1000, the formula checked for the
  // printed rows.
  TwissState4D start = driftStart();
  start.betaX1 = 1000;
  start.betaY2 = 1000;
  const EigenVectors4D vectors = eigenvectorsFromTwiss4D(start);
  struct Case {
    int start, stop;
    double step;
    std::string filter;
    std::vector<int> numbers;  // after the START row
  };
  // Start and stop count elements from 1, and 0, 0 means the whole line. A step equal to the
  // element length still gives two pieces, trunc(40 / 40 + 1) = 2, so each drift appears twice in
  // the last case.
  const std::vector<Case> cases{
      {0, 0, 0, "*", {1, 2, 3, 4, 5, 6, 7}},
      {5, 5, 0, "*", {5, 6, 7}},  // the stop is ignored
      {2, 4, 0, "*", {2, 3, 4}},
      {3, 9, 0, "*", {3, 4, 5, 6, 7}},                // a stop beyond the line is ignored
      {0, 0, 15, "Q*", {2, 2, 2, 4, 4, 4, 6, 6, 6}},  // trunc(40/15 + 1) = 3 pieces each
      {0, 0, 40, "O*", {1, 1, 3, 3, 5, 5, 7, 7}},
  };
  for (const Case& c : cases) {
    // Labels a failure with the range, 204 for elements 2 to 4. The three cases without a range
    // share the label 0.
    SCOPED_TRACE(c.start * 100 + c.stop);
    Functions4DOptions o;
    o.startElement = c.start;
    o.stopElement = c.stop;
    o.step = c.step;
    o.filter = c.filter;
    const Rows rows = tableRows(lattice, start, vectors, o);
    std::vector<int> numbers;
    for (size_t k = 1; k < rows.values.size(); ++k) numbers.push_back(static_cast<int>(rows.values[k][kN]));
    EXPECT_EQ(numbers, c.numbers);
    ASSERT_FALSE(rows.values.empty());
    // Whatever is printed, the functions are those of the drift at the row's s.
    for (size_t k = 1; k < rows.values.size(); ++k) {
      const double s = rows.values[k][kS];
      EXPECT_NEAR(rows.values[k][kBetaX1], 1000 + s * s / 1000, 1e-5 * rows.values[k][kBetaX1]);
    }
  }
  // Without the first letter of the name.
  Functions4DOptions o;
  o.omitFirstLetter = true;
  const Rows rows = tableRows(lattice, start, vectors, o);
  // Row 2 is QA, printed as A. The eighth character is the padding in front of the position 80.00.
  EXPECT_EQ(rows.text[2].substr(0, 8), "   2\tA\t ");
}

TEST(Coupled4DViews, FunctionsAtElementOfADriftLine) {
  const Lattice lattice = driftLine();
  const ControlParameters control = ring();
  const OpticsContext context{&lattice, &control, nullptr};
  const FunctionsAtElement4D first = functionsAtElement4D(context, lattice, driftStart(), 1);
  // After 100 cm the advances are atan(100 / 100) and atan(100 / 400) in turns, that is 0.125 and
  // 0.0389896, the figures also expected in the text below.
  EXPECT_NEAR(first.state.q1, std::atan(1.0) / kTwoPi, 1e-14);
  EXPECT_NEAR(first.state.q2, std::atan(0.25) / kTwoPi, 1e-14);
  const std::vector<std::string> lines = functionsAtElement4DLines(lattice, first);
  const std::vector<std::string> expected{"4D functions at element 1 (O1)",
                                          "  Beta_X_1[cm]=200 \tBeta_X_2[cm]=0",
                                          "  Alfa_X_1=-1  \tAlfa_X_2=0",
                                          "  Beta_Y_1[cm]=0 \tBeta_Y_2[cm]=425",
                                          "  Alfa_Y_1=0  \tAlfa_Y_2=-0.25",
                                          "  Nu_1[deg]=0 \tNu_2[deg]=0 \tU=0",
                                          "Dispersions:",
                                          "  DispX[cm]=20 \tDispY[cm]=0",
                                          "  DispPrX=0.1  \tDispPrY=0",
                                          "Fractional part of tunes:",
                                          "  Qx=0.125 \tQy=0.0389896"};
  EXPECT_EQ(lines, expected);
  // 0, or an index not below the number of positions, is the lattice end with the compaction:
  // (path change of the dispersion orbit, none in drifts) / L.
  for (int asked : {0, 2, 7, -3}) {
    // The line has two elements, so 2 is already the lattice end, and a negative index is treated
    // the same way. The result reports element 0, which selects the other title and adds the
    // compaction as a twelfth line.
    const FunctionsAtElement4D end = functionsAtElement4D(context, lattice, driftStart(), asked);
    EXPECT_EQ(end.element, 0);
    const std::vector<std::string> endLines = functionsAtElement4DLines(lattice, end);
    ASSERT_EQ(endLines.size(), 12u);
    EXPECT_EQ(endLines[0], "4D functions at the lattice end");
    EXPECT_EQ(endLines[1], "  Beta_X_1[cm]=325 \tBeta_X_2[cm]=0");
    EXPECT_EQ(endLines[11], "  Momentum compaction=0");
  }
}

TEST(Coupled4DViews, BetasAndSizesStopAtTheirThresholds) {
  // beta = 1 + s^2 passes 1e8 cm after 100 m of drift.
  const Lattice lattice = makeLattice({makeElement("O1", 20000)}, {0}, kKinetic, kProtonMassMeV);
  // Beta of 1 cm makes the beam spread quickly, and emit1 = 1 makes the mode 1 size the plain
  // square root of beta, so both limits fall at round distances.
  TwissState4D start;
  start.betaX1 = 1;
  start.betaY2 = 1;
  start.emit1 = 1;
  start.emit2 = 1e-6;
  const Coupled4DPlotData betas = plot(Coupled4DPlotKind::Betas, lattice, start, 1000);
  EXPECT_EQ(betas.stop, Coupled4DStop::Threshold);
  EXPECT_EQ(betas.message, "Beta-functions are above threshold of 1000 km");
  EXPECT_EQ(betas.caption, "View|Betas");
  ASSERT_GT(betas.count, 400);
  // Samples lie 20000 / 999, about 20 cm, apart, so the 10000 cm to the limit hold about 500 of
  // them.
  EXPECT_LT(betas.count, 510);
  // The piece that crosses the threshold may still be stored; none after it.
  EXPECT_LT(betas.s.back(), 100.0f + 20000.0f / 999 / 100);
  // The limit of 1e8 cm is 1e6 in the plotted metres. The last sample is left out because it may
  // lie beyond the limit.
  for (size_t i = 0; i + 1 < betas.s.size(); ++i) EXPECT_LE(betas.curves[0].values[i], 1e6f);
  EXPECT_EQ(betas.curves[0].values.size(), static_cast<size_t>(betas.count));

  // a = sqrt(emit1 beta) passes 100 cm where beta passes 1e4 cm: after 100 cm.
  const Coupled4DPlotData sizes = plot(Coupled4DPlotKind::Sizes, lattice, start, 1000);
  EXPECT_EQ(sizes.stop, Coupled4DStop::Threshold);
  EXPECT_EQ(sizes.message, "Beam size is above threshold of 1 m ");
  EXPECT_EQ(sizes.caption, "View|Size");
  ASSERT_GT(sizes.count, 1);
  // Unlike for the betas, the last stored size must itself be within the limit of 100 cm.
  EXPECT_LE(sizes.curves[0].values.back(), 100.0f);
  EXPECT_LT(sizes.s.back(), 1.01f);

  // Projections have no threshold and run to the end.
  const Coupled4DPlotData projections = plot(Coupled4DPlotKind::Projections, lattice, start, 1000);
  EXPECT_EQ(projections.stop, Coupled4DStop::None);
  EXPECT_EQ(projections.count, 1000);
  EXPECT_FLOAT_EQ(projections.s.back(), 200.0f);
}

TEST(Coupled4DViews, PlotFramesAndTheElementTable) {
  // The line O1, QLONGNAME12345, O1 is 150 + 50 + 150 = 350 cm long, so the plot ends at 3.5 m and
  // the elements end at 1.5, 2.0 and 3.5. Plotted names are cut to 11 characters.
  std::vector<Element> elements{makeElement("O1", 150), makeElement("QLONGNAME12345", 50)};
  const Lattice lattice = makeLattice(elements, {0, 1, 0}, kKinetic, kProtonMassMeV);
  TwissState4D start = driftStart();
  start.betaX1 = start.betaY2 = 1000;
  struct Case {
    Coupled4DPlotKind kind;
    Coupled4DSlot slot;
    const char* title;
    std::vector<std::string> curves;
    std::vector<int> axes;
    std::array<std::string, 2> axisTitles;
    std::array<double, 4> ranges;
  };
  // Axis 0 is the left scale and 1 the right one; the four range numbers are left low, left high,
  // right low, right high. Sizes and projections share one slot and title, so only their curves
  // and axes tell them apart.
  const std::vector<Case> cases{
      {Coupled4DPlotKind::Betas,
       Coupled4DSlot::Betas4DPlot,
       "Beta 4D %d",
       {"BETA_1X", "BETA_2Y", "BETA_1Y", "BETA_2X"},
       {0, 0, 0, 0},
       {"BETA_X&Y[m]", " "},
       {0, 30, 0, 5}},
      {Coupled4DPlotKind::Dispersion,
       Coupled4DSlot::Dispersion4DPlot,
       "Dispersion 4D %d",
       {"DispX", "DispY"},
       {0, 0},
       {"DISPERSION[M]", ""},
       {0, 10, 0, 0}},
      {Coupled4DPlotKind::Sizes,
       Coupled4DSlot::Sizes4DPlot,
       "4D betatron envelopes %d",
       {"a ", "b ", "Angle[deg]"},
       {0, 0, 1},
       {"Betatron size X&Y[cm]", "Angle[deg][-90,+90]"},
       {0, 1, -90, 90}},
      {Coupled4DPlotKind::Projections,
       Coupled4DSlot::Sizes4DPlot,
       "4D betatron envelopes %d",
       {"Ax", "Ay", " AlphaXY  "},
       {0, 0, 1},
       {"Betatron project.[cm]", " AlphaXY  [ -1, +1]"},
       {0, 1, -1, 1}},
      {Coupled4DPlotKind::Phases,
       Coupled4DSlot::Phases4DPlot,
       "Phase 4D %d",
       {"Q_1", "Q_2", "Nu_1", "Nu_2"},
       {0, 0, 0, 0},
       {"PHASE/(2*PI)", " "},
       {0, 0.5, 0, 0.5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const Coupled4DPlotData d = plot(c.kind, lattice, start, 50);
    EXPECT_EQ(d.slot, c.slot);
    EXPECT_EQ(d.titlePattern, c.title);
    ASSERT_EQ(d.curves.size(), c.curves.size());
    for (size_t k = 0; k < c.curves.size(); ++k) {
      EXPECT_EQ(d.curves[k].name, c.curves[k]);
      EXPECT_EQ(d.curves[k].axis, c.axes[k]);
    }
    EXPECT_EQ(d.axisTitles, c.axisTitles);
    EXPECT_EQ(d.leftRange[0], c.ranges[0]);
    EXPECT_EQ(d.leftRange[1], c.ranges[1]);
    EXPECT_EQ(d.rightRange[0], c.ranges[2]);
    EXPECT_EQ(d.rightRange[1], c.ranges[3]);
    EXPECT_EQ(d.xMax, 3.5);
    EXPECT_EQ(d.elementEnds, (std::vector<float>{1.5f, 2.0f, 3.5f}));
    EXPECT_EQ(d.elementNames, (std::vector<std::string>{"O1", "QLONGNAME12", "O1"}));
    // Every sample stored, the last one at the end of the line.
    EXPECT_EQ(d.count, 50);
    EXPECT_EQ(d.s.front(), 0.0f);
    EXPECT_FLOAT_EQ(d.s.back(), 3.5f);
  }
}

TEST(Coupled4DViews, PhasesFollowTheDriftPhaseAdvanceModuloHalfATurn) {
  // beta0 = 10 cm over 3.5 m: atan(s/10)/(2 pi) climbs towards a quarter turn.
  std::vector<Element> elements{makeElement("O1", 350)};
  const Lattice lattice = makeLattice(elements, {0}, kKinetic, kProtonMassMeV);
  TwissState4D start;
  start.betaX1 = 10;
  start.betaY2 = 40;
  const Coupled4DPlotData d = plot(Coupled4DPlotKind::Phases, lattice, start, 80);
  ASSERT_EQ(d.count, 80);
  for (size_t i = 0; i < d.s.size(); ++i) {
    const double s = d.s[i] * 100.0;
    // At 350 cm the advances reach atan(35) / (2 pi) = 0.2455 and atan(8.75) / (2 pi) = 0.2319
    // turns. Both stay below half a turn, so the plain formula can be compared without folding.
    EXPECT_NEAR(d.curves[0].values[i], std::atan(s / 10) / kTwoPi, 1e-5);
    EXPECT_NEAR(d.curves[1].values[i], std::atan(s / 40) / kTwoPi, 1e-5);
  }
}

}  // namespace
}  // namespace kelta
