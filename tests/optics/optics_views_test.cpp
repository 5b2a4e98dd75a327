#include "optics/optics_views.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/format.h"
#include "common/units.h"

namespace kelta {
namespace {

constexpr double kElectronMass = kElectronMassMeV;
constexpr double kEnergy = 200.0;

struct Piece {
  const char* name;
  double L;
  double G = 0;
  double B = 0;
};

// A beam line of the given elements, one position each, labelled by the element name.
Lattice makeLattice(const std::vector<Piece>& pieces) {
  Lattice lattice;
  LatticeHeader& h = lattice.header;
  h.Energy = kEnergy;
  h.Mass = kElectronMass;
  h.rigidity = rigidity(h.Energy, h.Mass);
  h.BetaX = 100;
  h.BetaY = 400;
  h.DispersX = 10;
  h.Dsp_PrimeX = 0.1;
  for (const Piece& p : pieces) {
    int index = findElement(lattice.elements, p.name);
    if (index < 0) {
      Element e;
      e.setName(p.name);
      e.L = p.L;
      e.G = p.G;
      e.B = p.B;
      lattice.elements.push_back(e);
      index = static_cast<int>(lattice.elements.size()) - 1;
    }
    lattice.positions.push_back({index, p.name});
    lattice.totalLength += p.L;
  }
  lattice.analysed = true;
  return lattice;
}

double momentum() { return momentumMeV(kEnergy, kElectronMass); }

// Thin-lens FODO cell: quadrupoles of length lq and focal length f = B rho/(G lq), drifts L.
struct Fodo {
  double lq = 0.01, L = 100, f = 150;
  double gradient() const { return kRigidityPerMeV * momentum() / (f * lq); }
  Lattice lattice() const {
    const double g = gradient();
    // Starts in the middle of the focusing lens, so the closed alphas vanish there.
    return makeLattice({{"qF", lq / 2, g}, {"o", L}, {"qD", lq, -g}, {"o", L}, {"qF", lq / 2, g}});
  }
  // cos mu = 1 - L^2/(2 f^2); beta at the focusing lens = 2L(1 + sin(mu/2))/sin mu.
  double mu() const { return std::acos(1 - L * L / (2 * f * f)); }
  double betaFocusing() const { return 2 * L * (1 + std::sin(mu() / 2)) / std::sin(mu()); }
  double betaDefocusing() const { return 2 * L * (1 - std::sin(mu() / 2)) / std::sin(mu()); }
};

std::vector<std::string> table(const Lattice& lattice, const ControlParameters& control,
                               const FunctionTableOptions& options, FunctionTableResult* result = nullptr) {
  std::vector<std::string> lines;
  const OpticsContext context{&lattice, &control, nullptr};
  const FunctionTableResult r = functionTable(context, lattice, control, options,
                                              [&](std::string_view text, bool) { lines.emplace_back(text); });
  if (result) *result = r;
  return lines;
}

TEST(OpticsViews, FodoRingClosesAtTheThinLensSolutionAndTune) {
  const Fodo fodo;
  const Lattice lattice = fodo.lattice();
  ControlParameters ring;
  ring.mode = "RING";
  FunctionTableOptions options;
  options.printNames = false;
  FunctionTableResult result;
  const std::vector<std::string> lines = table(lattice, ring, options, &result);
  ASSERT_EQ(result.status, kClosed);
  ASSERT_EQ(lines.size(), 2u + lattice.positions.size());

  double n = 0, s = 0, bx = 0, ax = 0, by = 0, ay = 0, dx = 0, dpx = 0, dy = 0, dpy = 0, nux = 0, nuy = 0;
  ASSERT_EQ(std::sscanf(lines[1].c_str(), "%lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf", &n, &s, &bx, &ax,
                        &by, &ay, &dx, &dpx, &dy, &dpy, &nux, &nuy),
            12);
  const double tolerance = 1e-3;  // thick-lens corrections of order lq/L and six printed digits
  EXPECT_NEAR(bx / fodo.betaFocusing(), 1, tolerance);
  EXPECT_NEAR(by / fodo.betaDefocusing(), 1, tolerance);
  EXPECT_NEAR(ax, 0, 1e-4);
  EXPECT_NEAR(ay, 0, 1e-4);
  EXPECT_EQ(nux, 0);  // the table's phases start at 0 in a ring

  ASSERT_EQ(std::sscanf(lines.back().c_str(), "%lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf", &n, &s, &bx,
                        &ax, &by, &ay, &dx, &dpx, &dy, &dpy, &nux, &nuy),
            12);
  EXPECT_NEAR(nux, fodo.mu() / (2 * kPi), 1e-4);  // both planes advance by mu per cell
  EXPECT_NEAR(nuy, fodo.mu() / (2 * kPi), 1e-4);
  EXPECT_NEAR(bx / fodo.betaFocusing(), 1, tolerance);  // periodic
}

TEST(OpticsViews, FunctionTableOfADriftLineByteExact) {
  const Lattice lattice = makeLattice({{"oA", 50}, {"oB", 50}});
  const ControlParameters line;
  FunctionTableOptions options;
  options.printEnergy = true;
  const std::vector<std::string> lines = table(lattice, line, options);
  // Drift from beta0, alfa 0: beta = beta0 + s^2/beta0, alfa = -s/beta0, phase = atan(s/beta0)/2pi;
  // the dispersion grows by D' s.
  auto expected = [](int n, const char* name, double s) {
    return format("%4d\t%s\t%6.2f\t%g\t%g\t%g\t%g\t%g\t%g\t%g\t%g\t%g\t%g\t%g", n, name, s, 100 + s * s / 100,
                  0.0 - s / 100, 400 + s * s / 400, 0.0 - s / 400, 10 + 0.1 * s, 0.1, 0.0, 0.0,
                  std::atan(s / 100) / (2 * kPi), std::atan(s / 400) / (2 * kPi), kEnergy);
  };
  const std::vector<std::string> want = {
      "# N \tNAME \tS[cm] \tBetaX \tAlfaX \tBetaY \tAlfaY \tDspX \tDspXp \tDspY \tDspYp \tNuX \tNuY\tEnergy",
      expected(0, "START", 0), expected(1, "oA", 50), expected(2, "oB", 100), expected(3, "END", 100)};
  EXPECT_EQ(lines, want);
}

TEST(OpticsViews, FunctionTableRangeFilterStepAndKindMarks) {
  const Lattice lattice =
      makeLattice({{"o1", 10}, {"qF", 10, 0.1}, {"qD", 10, -0.1}, {"B1", 10, 0, 1}, {"s1", 10}, {"o2", 10}});
  const ControlParameters line;
  struct Case {
    const char* what;
    FunctionTableOptions options;
    std::vector<std::string> firstColumns;  // N and name, or N and the two marks
  };
  FunctionTableOptions range;
  range.startElement = 3;
  range.stopElement = 5;
  FunctionTableOptions filtered;
  filtered.filter = "q*;o2";
  FunctionTableOptions stepped;
  stepped.step = 4;
  stepped.stopElement = 2;
  stepped.omitFirstLetter = true;
  FunctionTableOptions marks;
  marks.printNames = false;
  const std::vector<Case> cases = {
      {"range", range, {"0 START", "3 qD", "4 B1", "5 s1", "6 END"}},
      {"filter", filtered, {"0 START", "2 qF", "3 qD", "6 o2", "7 END"}},
      // 10 cm in steps of 4 cm: three pieces per element; the first letter goes unless a digit follows
      {"step", stepped, {"0 START", "1 o1", "1 o1", "1 o1", "2 F", "2 F", "2 F", "3 END"}},
      {"marks", marks, {"0 0 0", "1 0 0", "2 3 3", "3 -3 -3", "4 2 -2", "5 1 -1", "6 0 0"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines = table(lattice, line, c.options);
    lines.erase(lines.begin());  // heading
    std::vector<std::string> got;
    for (const std::string& text : lines) {
      int n = 0;
      char name[32] = {};
      if (c.options.printNames) {
        std::sscanf(text.c_str(), "%d\t%31[^\t]", &n, name);
        got.push_back(format("%d %s", n, name));
      } else {
        const size_t tail = text.rfind("  ");
        std::sscanf(text.c_str(), "%d", &n);
        got.push_back(format("%d %s", n, text.substr(tail + 2).c_str()));
      }
    }
    EXPECT_EQ(got, c.firstColumns) << c.what;
  }
  // The range starts printing late, but the phases accumulate from the start of the line.
  const std::vector<std::string> all = table(lattice, line, {});
  const std::vector<std::string> part = table(lattice, line, range);
  EXPECT_EQ(all[4], part[2]);
}

TEST(OpticsViews, MatrixOfADriftGivesLengthAndPathLengthOverGammaSquared) {
  const double length = 120;
  const Lattice lattice = makeLattice({{"o1", 30}, {"o2", length}});
  const ControlParameters line;
  const MatrixReportResult r = matrixReport({&lattice, &line, nullptr}, lattice, 2, 2);
  const double gamma = kEnergy / kElectronMass + 1;
  EXPECT_DOUBLE_EQ(r.matrix[0][1], length);
  EXPECT_DOUBLE_EQ(r.matrix[2][3], length);
  EXPECT_NEAR(r.matrix[4][5], length / (gamma * gamma), 1e-12);
  // Out-of-range numbers are clamped: the last is at least the first and at most the count.
  const MatrixReportResult clamped = matrixReport({&lattice, &line, nullptr}, lattice, 0, 9);
  EXPECT_EQ(clamped.first, 1);
  EXPECT_EQ(clamped.last, 2);
  const std::vector<std::string> lines = matrixReportLines(lattice, r);
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[0], "From element 2(o2) to Element 2(o2)");
  EXPECT_EQ(lines[1], "Matrix. Energy increase[MeV]=0 From 200 to 200");
  EXPECT_EQ(lines[3],
            " 1.000000e+00\t 1.200000e+02\t 0.000000e+00\t 0.000000e+00\t 0.000000e+00\t 0.000000e+00\t");
}

TEST(OpticsViews, BetasPlotFollowsTheClosedSolutionThroughTheDrift) {
  const Fodo fodo;
  const Lattice lattice = fodo.lattice();
  ControlParameters ring;
  ring.mode = "RING";
  const PeriodicSolution closed = initialState(lattice, ring);
  ASSERT_EQ(closed.status, kClosed);
  const int points = 101;
  const OpticsPlotData data =
      opticsPlotData(OpticsPlotKind::Betas, {&lattice, &ring, nullptr}, lattice, closed.twiss, points);
  ASSERT_EQ(data.curveCount, 4);
  ASSERT_GE(data.s.size(), 90u);
  ASSERT_LE(data.s.size(), static_cast<size_t>(points));
  EXPECT_FALSE(data.thresholdExceeded);
  EXPECT_EQ(data.s[0], 0.0f);
  EXPECT_FLOAT_EQ(data.curves[0][0], static_cast<float>(closed.twiss.betaX / 100));
  const double spacing = lattice.totalLength / (points - 1);
  const TwissState& t = closed.twiss;
  for (size_t k = 1; k < data.s.size(); ++k) {
    const double s = data.s[k] * 100.0;
    EXPECT_GT(s, (k - 0.5) * spacing);  // one sample per spacing, none before its place
    const double inDrift = s - fodo.lq / 2;
    if (inDrift > 0 && inDrift < fodo.L) {
      // In the drift after the half lens: beta(s) = beta1 - 2 alfa1 s + gamma1 s^2 from the lens exit.
      const double f2 = 2 * fodo.f;  // half lens
      const double beta1 = t.betaX, alfa1 = t.alfaX + t.betaX / f2;
      const double gamma1 = (1 + alfa1 * alfa1) / beta1;
      EXPECT_NEAR(data.curves[0][k] * 100.0 / (beta1 - 2 * alfa1 * inDrift + gamma1 * inDrift * inDrift), 1,
                  2e-4)
          << s;
    }
  }
  // Periodic: the end comes back to the start, and the last sample is the end.
  EXPECT_FLOAT_EQ(data.s.back(), static_cast<float>(lattice.totalLength / 100));
  EXPECT_NEAR(data.curves[0].back(), data.curves[0].front(), 1e-3);
  EXPECT_NEAR(data.curves[1].back(), data.curves[1].front(), 1e-3);

  const OpticsPlotData two = opticsPlotData(OpticsPlotKind::Betas, {&lattice, &ring, nullptr}, lattice, t, 2);
  EXPECT_LE(two.s.size(), 2u);
}

TEST(OpticsViews, PhasesRestartEveryHalfTurn) {
  const Fodo fodo;
  const Lattice lattice = fodo.lattice();
  ControlParameters ring;
  ring.mode = "RING";
  TwissState start = initialState(lattice, ring).twiss;
  start.nuX = start.nuY = 0;
  const OpticsPlotData data =
      opticsPlotData(OpticsPlotKind::Phases, {&lattice, &ring, nullptr}, lattice, start, 200);
  ASSERT_EQ(data.curveCount, 2);
  for (float q : data.curves[0]) {
    EXPECT_GE(q, 0.0f);
    EXPECT_LT(q, 0.5f);
  }
  // mu/2pi of this cell is below half a turn, so the last sample is mu/2pi itself.
  EXPECT_NEAR(data.curves[0].back(), fodo.mu() / (2 * kPi), 1e-4);
}

TEST(OpticsViews, OrbitOfASectorDipoleTurnsTowardsNegativeX) {
  const double theta = 0.3, length = 100;
  const double brho = kRigidityPerMeV * momentum();
  const double rho = length / theta;
  const Lattice lattice = makeLattice({{"D1", length, 0, brho / rho}});
  const ControlParameters line;
  std::vector<std::string> lines;
  const OrbitPoint end = orbitTable({&lattice, &line, nullptr}, lattice, {}, {},
                                    [&](std::string_view text) { lines.emplace_back(text); });
  EXPECT_NEAR(end.X, -rho * (1 - std::cos(theta)), 1e-9);  // the arc of radius rho
  EXPECT_NEAR(end.Z, rho * std::sin(theta), 1e-9);
  EXPECT_NEAR(end.Y, 0, 1e-12);
  EXPECT_NEAR(end.theta, -theta * 180 / kPi, 1e-9);
  EXPECT_DOUBLE_EQ(end.S, length);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "N \tname \tS[cm] \tX[cm] \tY[cm] \tZ[cm] \tTetaX[deg] \tTetaY[deg] \tEnergy[MeV]");
  EXPECT_EQ(lines[1],
            "0 \t \t     0.000\t     0.000\t     0.000\t     0.000\t   0.0000\t   0.0000 \t 200.0000");
  EXPECT_EQ(lines[2], format("1 \tD1\t%10.3f\t%10.3f\t%10.3f\t%10.3f\t%9.4f\t%9.4f \t%9.4f", length,
                             -rho * (1 - std::cos(theta)), 0.0, rho * std::sin(theta), -theta * 180 / kPi,
                             0.0, kEnergy));

  // Cut into pieces by a step, the arc ends at the same place.
  OrbitOptions stepped;
  stepped.step = 7;
  const OrbitPoint pieces =
      orbitTable({&lattice, &line, nullptr}, lattice, {}, stepped, [](std::string_view) {});
  EXPECT_NEAR(pieces.X, end.X, 1e-9);
  EXPECT_NEAR(pieces.Z, end.Z, 1e-9);
  EXPECT_NEAR(pieces.theta, end.theta, 1e-9);
}

TEST(OpticsViews, OrbitPointingStraightUpBendsOnItsArc) {
  // A vertical orbit has no horizontal direction; the bend plane is that of its azimuth.
  const double theta = 0.5 * kPi, length = 100;
  const double brho = kRigidityPerMeV * momentum();
  const double rho = length / theta;
  const Lattice lattice = makeLattice({{"D1", length, 0, brho / rho}});
  const ControlParameters line;
  OrbitPoint start;
  start.phi = 90;
  const OrbitPoint end = orbitTable({&lattice, &line, nullptr}, lattice, start, {}, [](std::string_view) {});
  EXPECT_NEAR(end.X, -rho, 1e-9);  // a quarter circle from straight up to the -X direction
  EXPECT_NEAR(end.Y, rho, 1e-9);
  EXPECT_NEAR(end.Z, 0, 1e-9);
  EXPECT_NEAR(end.phi, 0, 1e-9);
  EXPECT_NEAR(end.theta, -90, 1e-9);

  // The vertical direction is the limit of directions just below it.
  start.phi = 90 - 1e-7;
  const OrbitPoint near = orbitTable({&lattice, &line, nullptr}, lattice, start, {}, [](std::string_view) {});
  EXPECT_NEAR(near.X, end.X, 1e-6);
  EXPECT_NEAR(near.Y, end.Y, 1e-6);
  EXPECT_NEAR(near.theta, end.theta, 1e-4);

  OrbitPoint shifted = start;
  shifted.phi = 90;
  shiftOntoOrbit(shifted, {0.1, 1e-3, 0, 0, 0, 0});
  EXPECT_DOUBLE_EQ(shifted.theta, 0);  // a vertical orbit has no azimuth to turn
  EXPECT_NEAR(shifted.X, 0.1, 1e-12);
}

TEST(OpticsViews, SizesInADriftFollowTheEmittanceAndTheDispersion) {
  Lattice lattice = makeLattice({{"o1", 200}});
  lattice.header.ex = 1e-5;
  lattice.header.ey = 4e-6;
  lattice.header.DPP = 1e-3;
  const ControlParameters line;
  const TwissState start = lineInitialState(lattice.header);
  for (const bool total : {false, true}) {
    const OpticsPlotData data =
        opticsPlotData(OpticsPlotKind::Sizes, {&lattice, &line, nullptr}, lattice, start, 11, {total});
    ASSERT_EQ(data.s.size(), 11u);
    for (size_t k = 0; k < data.s.size(); ++k) {
      const double s = data.s[k] * 100.0;
      // Without acceleration: A = sqrt(eps beta(s)), beta(s) = beta0 + s^2/beta0; D(s) = D0 + D0' s.
      const double ax = std::sqrt(1e-5 * (100 + s * s / 100)), ay = std::sqrt(4e-6 * (400 + s * s / 400));
      const double dx = (10 + 0.1 * s) * 1e-3;
      EXPECT_NEAR(data.curves[0][k], total ? std::hypot(ax, dx) : ax, 1e-6) << s;
      EXPECT_NEAR(data.curves[1][k], ay, 1e-6) << s;
      EXPECT_NEAR(data.curves[2][k], dx, 1e-6) << s;
      EXPECT_NEAR(data.curves[3][k], 0, 1e-12) << s;
    }
  }
}

TEST(OpticsViews, LatticeListingAndMagnetSettings) {
  Lattice lattice = makeLattice({{"o1", 50}, {"qF", 20, 0.1}, {"D1", 100, 0, 2}, {"qF", 20, 0.1}});
  lattice.periods = 3;
  const ControlParameters line;
  std::vector<std::string> lines;
  auto collect = [&](std::string_view text) { lines.emplace_back(text); };
  latticeListing({&lattice, &line, nullptr}, lattice, {}, collect);
  // bend angle L B / (B rho) in degrees
  const double angle = 100 * 2 / (kRigidityPerMeV * momentum()) * 180 / kPi;
  const std::vector<std::string> want = {
      "N \tName \tS[cm] \tL[cm] \tB[kG] \tG[kG/cm]   S[kG/cm/cm] \tTilt[deg] \tTilt_out \tBendAng[deg]",
      "1 \to1 \t50 \t50  ",
      "2 \tqF \t70 \t20 \t0 \t0.1 \t0 \t0",
      format("3 \tD1 \t170 \t100 \t2 \t0 \t0 \t0 \t0 \t%g", angle),
      "4 \tqF \t190 \t20 \t0 \t0.1 \t0 \t0",
      " Total Length for one period = 190 cm",
      " Final Energy = 200 MeV",
      " Total Length for 3 period = 570 cm"};
  EXPECT_EQ(lines, want);

  // Settings: each name once, in 1000 L B or 1000 L G; drifts have none.
  lines.clear();
  LatticeListingOptions bdl;
  bdl.printBdL = true;
  bdl.omitFirstLetter = true;
  latticeListing({&lattice, &line, nullptr}, lattice, bdl, collect);
  EXPECT_EQ(lines, (std::vector<std::string>{"F.BDL 1 2000.000  ", "D1.BDL 1 200000.000 "}));
}

}  // namespace
}  // namespace kelta
