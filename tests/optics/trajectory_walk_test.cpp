// The trajectory walk of the Trajectory plot and the TypeTrajectory table against straight
// lines, the quadrupole's closed form, the exact particle pass and the beam sizes of a drift.
#include "optics/trajectory_walk.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/format.h"
#include "common/text_buffer.h"
#include "common/units.h"
#include "optics/lattice_pass.h"
#include "optics/trajectory.h"

namespace kelta {
namespace {

constexpr double kMass = kElectronMassMeV;

double momentumAt(double energy) { return momentumMeV(energy, kMass); }
double brhoAt(double energy) { return rigidity(energy, kMass); }

std::string readData(const std::string& name) {
  std::ifstream in(std::string(KELTA_TEST_DATA) + "/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct TableLine {
  std::string text, label;
  double x = 0, y = 0;
};

// A lattice file analysed as a transfer line.
struct Line {
  explicit Line(const std::string& file, const std::string& mode = "LINE") {
    text.setText(readData(file));
    control.mode = mode;
    AnalysisContext c = context();
    analysed = analyseLattice(c, false) == 0;
  }
  AnalysisContext context() { return AnalysisContext{&text, ui, calculator, lattice, control, "", {}}; }
  OpticsContext optics() { return OpticsContext{&lattice, &control, &ui}; }
  ParticleVector block() {
    AnalysisContext c = context();
    ParticleVector v{};
    EXPECT_EQ(readTrajBlock(c, false, false, false, v), 0);
    return v;
  }
  std::vector<TableLine> table(const TrajectoryTableOptions& o, bool* threshold = nullptr) {
    std::vector<TableLine> lines;
    const bool stopped = trajectoryTable(optics(), lattice, block(), o, [&](const TrajectoryTableLine& l) {
      lines.push_back({std::string(l.text), std::string(l.label), l.x, l.y});
    });
    if (threshold) *threshold = stopped;
    return lines;
  }
  std::vector<TrajectoryPiece> pieces(double step, std::vector<ParticleVector>& vectors) {
    std::vector<TrajectoryPiece> all;
    TrajectoryWalkOptions o;
    o.step = step;
    walkTrajectory(optics(), lattice, block(), o, [&](const TrajectoryPiece& p) {
      all.push_back(p);
      vectors.push_back(*p.v);
      return true;
    });
    return all;
  }

  TextDocument text;
  ScriptedUi ui;
  SCalculator calculator;
  Lattice lattice;
  ControlParameters control;
  bool analysed = false;
};

TEST(TrajectoryWalk, DriftPiecesAreStraightLinesAndElementEndsTheExactPass) {
  Line line("traj_drift_line.opt");
  ASSERT_TRUE(line.analysed);
  const ParticleVector v0 = line.block();
  std::vector<ParticleVector> v;
  const std::vector<TrajectoryPiece> pieces = line.pieces(20.0, v);
  // 50 cm: 3 pieces, 30 cm: 2 pieces, 50 cm: 3 pieces.
  ASSERT_EQ(pieces.size(), 8u);
  double entryS = 0;
  ParticleVector entry = v0;
  for (size_t k = 0; k < pieces.size(); ++k) {
    const TrajectoryPiece& p = pieces[k];
    SCOPED_TRACE(k);
    if (p.piece == p.pieces - 1) {
      // The exact pass moves x by L tan x' (the angles never change in a drift).
      EXPECT_NEAR(v[k][0], v0[0] + p.s * std::tan(v0[1]), 1e-13);
      EXPECT_NEAR(v[k][2], v0[2] + p.s * std::tan(v0[3]), 1e-13);
      entryS = p.s;
      entry = v[k];
    } else {
      EXPECT_NEAR(v[k][0], entry[0] + (p.s - entryS) * v0[1], 1e-13);  // x + L x'
      EXPECT_NEAR(v[k][2], entry[2] + (p.s - entryS) * v0[3], 1e-13);
    }
    EXPECT_EQ(v[k][1], v0[1]);
    EXPECT_EQ(v[k][3], v0[3]);
  }
  EXPECT_DOUBLE_EQ(pieces.back().s, 130.0);
}

TEST(TrajectoryWalk, DriftTableLinesCarryOffsetsAnglesAndPathDifference) {
  Line line("traj_drift_line.opt");
  ASSERT_TRUE(line.analysed);
  TrajectoryTableOptions o;
  const std::vector<TableLine> lines = line.table(o);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].text, "# N   L \tNAME \tX[cm] \tPx[mrad] \tY[cm] \tPy[mrad] \tS[cm] \tDeltaP/P[0.1%]");
  EXPECT_EQ(lines[1].text, "   0   0.00\tSTART\t0.1\t2\t-0.2\t1\t0\t0");
  // After 80 cm: x = 0.1 + 80 tan(0.002), y = -0.2 + 80 tan(0.001); the particle at an angle
  // falls behind by L (v - vz)/v with vz the velocity along the axis.
  const double p = momentumAt(200), v = p / std::sqrt(kMass * kMass + p * p);
  const double vz = p / std::sqrt(kMass * kMass + p * p * (1 + 0.002 * 0.002 + 0.001 * 0.001));
  const double l = 80 * (vz - v) / v;
  EXPECT_EQ(lines[3].text, format("   2  80.00\tOB\t%g\t2\t%g\t1\t%g\t0", 0.1 + 80 * std::tan(0.002),
                                  -0.2 + 80 * std::tan(0.001), l));
  EXPECT_EQ(lines[3].label, "OB");
}

// The exact vector of every element, passed by hand element by element.
TEST(TrajectoryWalk, StepZeroPrintsOneLinePerElementAtTheExactExit) {
  Line line("traj_mixed_line.opt");
  ASSERT_TRUE(line.analysed);
  TrajectoryTableOptions o;
  o.printNames = false;
  const std::vector<TableLine> lines = line.table(o);
  const Lattice& lattice = line.lattice;
  ASSERT_EQ(lines.size(), lattice.positions.size() + 2);

  ParticleVector v = line.block();
  double energy = lattice.header.Energy, pitch = lattice.header.tetaY;
  PassRecord record;
  LossRecord loss;
  const OpticsContext context = line.optics();
  for (size_t i = 0; i < lattice.positions.size(); ++i) {
    const Element& e = lattice.elementAt(i);
    preparePassRecord(context, e, energy, kMass, pitch, static_cast<int>(i), record);
    double passEnergy = energy;
    ASSERT_EQ(passElement(context, e, passEnergy, static_cast<int>(i), 0, record, v, loss), kPassed);
    TransferMatrix m;
    elementMatrix(context, energy, kMass, pitch, e, m);
    SCOPED_TRACE(i);
    EXPECT_DOUBLE_EQ(lines[i + 2].x, v[0]);
    EXPECT_DOUBLE_EQ(lines[i + 2].y, v[2]);
  }
  // The kind marks: D bends, S sextupoles, Q lenses of positive gradient.
  EXPECT_EQ(lines[2].text.substr(lines[2].text.size() - 5), "  0 0");
  EXPECT_EQ(lines[3].text.substr(lines[3].text.size() - 6), "  2 -2");
  EXPECT_EQ(lines[5].text.substr(lines[5].text.size() - 6), "  1 -1");
  EXPECT_EQ(lines[7].text.substr(lines[7].text.size() - 5), "  3 3");
}

TEST(TrajectoryWalk, QuadrupolePiecesFollowTheClosedForm) {
  // K = G/Brho; x(s) = x0 cos(k s) + x0' sin(k s)/k in the focusing plane, cosh and sinh in the
  // other; the displaced lens acts on the offset from its own axis.
  Line line("traj_quads_line.opt");
  ASSERT_TRUE(line.analysed);
  std::vector<ParticleVector> v;
  const std::vector<TrajectoryPiece> pieces = line.pieces(3.0, v);
  const double k = std::sqrt(0.5 / brhoAt(200));
  struct Lens {
    size_t position;
    double sign;  // +1 focusing in x
    double ofsX, ofsY;
  };
  const Lens lenses[] = {{0, 1.0, 0.0, 0.0}, {2, -1.0, 0.3, -0.1}};
  ParticleVector entry = line.block();
  double entryS = 0;
  int checked = 0;
  for (size_t n = 0; n < pieces.size(); ++n) {
    const TrajectoryPiece& p = pieces[n];
    for (const Lens& lens : lenses) {
      if (p.position != lens.position) continue;
      const double u = p.s - entryS;
      auto focus = [&](double x, double xp) {
        return std::array<double, 2>{x * std::cos(k * u) + xp * std::sin(k * u) / k,
                                     -x * k * std::sin(k * u) + xp * std::cos(k * u)};
      };
      auto defocus = [&](double x, double xp) {
        return std::array<double, 2>{x * std::cosh(k * u) + xp * std::sinh(k * u) / k,
                                     x * k * std::sinh(k * u) + xp * std::cosh(k * u)};
      };
      const double x = entry[0] - lens.ofsX, y = entry[2] - lens.ofsY;
      const auto h = lens.sign > 0 ? focus(x, entry[1]) : defocus(x, entry[1]);
      const auto w = lens.sign > 0 ? defocus(y, entry[3]) : focus(y, entry[3]);
      SCOPED_TRACE(n);
      EXPECT_NEAR(v[n][0], h[0] + lens.ofsX, 1e-12);
      EXPECT_NEAR(v[n][1], h[1], 1e-13);
      EXPECT_NEAR(v[n][2], w[0] + lens.ofsY, 1e-12);
      EXPECT_NEAR(v[n][3], w[1], 1e-13);
      ++checked;
    }
    if (p.piece == p.pieces - 1) {
      entry = v[n];
      entryS = p.s;
    }
  }
  EXPECT_EQ(checked, 14);  // 7 pieces in each lens
}

TEST(TrajectoryWalk, ThresholdStopsTheWalkAndKeepsTheLinesSoFar) {
  struct Case {
    const char* file;
    double step;
    size_t lines;  // heading and START included
  };
  // 0.5 rad: 100 tan(0.5) = 54.6 cm after OS (2 pieces); the 51 pieces of 98.04 cm of OL add
  // 49.02 cm each and pass 1000 cm at the 20th. The corrector's -250 MeV gives delta < -1.
  const Case cases[] = {{"traj_runaway_line.opt", 100.0, 24}, {"traj_negative_energy_line.opt", 0.0, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Line line(c.file);
    ASSERT_TRUE(line.analysed);
    TrajectoryTableOptions o;
    o.step = c.step;
    bool threshold = false;
    const std::vector<TableLine> lines = line.table(o, &threshold);
    EXPECT_TRUE(threshold);
    EXPECT_EQ(lines.size(), c.lines);
  }
  Line line("traj_runaway_line.opt");
  TrajectoryTableOptions o;
  o.step = 100;
  const std::vector<TableLine> lines = line.table(o);
  EXPECT_GT(lines.back().x, 1000.0);
  EXPECT_LT(lines[lines.size() - 2].x, 1000.0);
}

TEST(TrajectoryWalk, StartStopAndFilterChooseLinesNotThePass) {
  Line line("traj_drift_line.opt");
  ASSERT_TRUE(line.analysed);
  const ParticleVector v0 = line.block();
  struct Case {
    int start, stop;
    const char* filter;
    std::vector<std::string> labels;
    std::vector<double> s;  // exit of each printed element
  };
  const Case cases[] = {
      {2, 3, "*", {"START", "OB", "OA"}, {80, 130}},
      {0, 0, "ob", {"START", "OB"}, {80}},
      {2, 2, "*", {"START", "OB", "OA"}, {80, 130}},  // a stop not after the start: to the end
      {1, 2, "O*", {"START", "OA", "OB"}, {50, 80}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.start << " " << c.stop << " " << c.filter);
    TrajectoryTableOptions o;
    o.startElement = c.start;
    o.stopElement = c.stop;
    o.filter = c.filter;
    const std::vector<TableLine> lines = line.table(o);
    ASSERT_EQ(lines.size(), c.labels.size() + 1);
    for (size_t i = 0; i < c.labels.size(); ++i) EXPECT_EQ(lines[i + 1].label, c.labels[i]);
    for (size_t i = 0; i < c.s.size(); ++i)
      EXPECT_NEAR(lines[i + 2].x, v0[0] + c.s[i] * std::tan(v0[1]), 1e-13);
  }
}

TEST(TrajectoryWalk, ClosedOrbitOfARingComesBackAfterOneTurn) {
  // Four FODO cells with eight 45-degree dipoles and a tilted corrector: the start found by
  // the closure is the end of the walk through one turn.
  const std::string cell = "qf o d o qd o d o ";
  const std::string ring =
      "Kelta\nEnergy[MeV]=200  Mass[MeV]=0.511006\nEmittance: ex[cm]=1e-5 ey[cm]=1e-7 DP/P=1e-4\n"
      "Initial: BetaX[cm]=100 BetaY[cm]=100\nAlfaX=0 AlfaY=0\nDispersX[cm]=0 DispersY[cm]=0\n"
      "Dsp_PrimeX=0 DspPrimeY=0\nX=0 Y=0 Z=0\ntetaX=0 tetaY=0\nbegin lattice. Number of periods=1\n" +
      cell + cell + cell + cell +
      "k1\nend lattice\nbegin list\no L[cm]=30\nd L[cm]=100 B[kG]=5.25298\nqf L[cm]=20 G[kG/cm]=0.2\n"
      "qd L[cm]=20 G[kG/cm]=-0.2\nk1 L[cm]=10 B[kG]=0.05 Tilt[deg]=30\nend list\n"
      "TrajParamBlock\n\tX[cm]=0. \tTeta_X[rad]=0.\n\tY[cm]=0. \tTeta_Y[rad]=0.\n\ts[cm]=0. \tDeltaP/P=0.\n"
      "EndTrajParamBlock\n";
  TextDocument text;
  text.setText(ring);
  ScriptedUi ui;
  SCalculator calculator;
  Lattice lattice;
  ControlParameters control;
  control.mode = "RING";
  AnalysisContext c{&text, ui, calculator, lattice, control, "", {}};
  ASSERT_EQ(analyseLattice(c, false), 0);
  TrajectoryClosureSettings settings;
  settings.convergenceParameter = 0.5;
  settings.convergenceAccuracy = 1e-12;
  TrajectoryStart start;
  ASSERT_EQ(trajectoryStart(c, settings, true, true, start), 0);
  ASSERT_TRUE(ui.messages.empty()) << ui.messages.front().text;
  EXPECT_GT(start.twiss.betaX, 0.0);  // the periodic solution
  const double size = std::max(std::fabs(start.orbit[0]), std::fabs(start.orbit[2]));
  ASSERT_GT(size, 1e-3);

  ParticleVector end{};
  TrajectoryWalkOptions o;
  o.step = 7.0;
  const OpticsContext optics{&lattice, &control, &ui};
  EXPECT_EQ(walkTrajectory(optics, lattice, start.orbit, o,
                           [&](const TrajectoryPiece& p) {
                             end = *p.v;
                             return true;
                           }),
            TrajectoryWalkEnd::Completed);
  for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(end[i], start.orbit[i], 1e-9 * size + 1e-12) << i;
}

TEST(TrajectoryPlot, SizesOfADriftFromAWaistAndTheNormalisedCoordinates) {
  // From a waist sigma^2 = eps (beta0 + s^2/beta0).
  Line line("traj_drift_line.opt");
  ASSERT_TRUE(line.analysed);
  TrajectoryStart start;
  start.orbit = line.block();
  start.twiss = lineInitialState(line.lattice.header);
  const double ex = 1e-5, ey = 4e-6, bx = 100, by = 400;
  const TrajectoryPlotData normal =
      trajectoryPlotData(line.optics(), line.lattice, start, TrajectoryPlotMode::Normal, 40, false);
  const TrajectoryPlotData bands = trajectoryPlotData(line.optics(), line.lattice, start,
                                                      TrajectoryPlotMode::WithBeamBoundaries, 40, false);
  const TrajectoryPlotData ratio = trajectoryPlotData(line.optics(), line.lattice, start,
                                                      TrajectoryPlotMode::NormalisedByBeamSize, 40, false);
  EXPECT_EQ(normal.curveCount, 2);
  EXPECT_EQ(bands.curveCount, 4);
  EXPECT_EQ(ratio.curveCount, 3);
  ASSERT_EQ(normal.s.size(), 40u);
  ASSERT_EQ(bands.s.size(), normal.s.size());
  ASSERT_EQ(ratio.s.size(), normal.s.size());
  EXPECT_FLOAT_EQ(normal.s.back(), 1.3f);
  EXPECT_FLOAT_EQ(ratio.curves[0][0], static_cast<float>(0.1 / std::sqrt(ex * bx)));
  for (size_t k = 0; k < normal.s.size(); ++k) {
    SCOPED_TRACE(k);
    const double s = normal.s[k] * 100.0;
    const double sx = std::sqrt(ex * (bx + s * s / bx)), sy = std::sqrt(ey * (by + s * s / by));
    EXPECT_NEAR(bands.curves[2][k], sx, 1e-6 * sx);
    EXPECT_NEAR(bands.curves[3][k], sy, 1e-6 * sy);
    EXPECT_EQ(bands.curves[0][k], normal.curves[0][k]);
    const double nx = normal.curves[0][k] / sx, ny = normal.curves[1][k] / sy;
    EXPECT_NEAR(ratio.curves[0][k], nx, 1e-5 * std::fabs(nx));
    EXPECT_NEAR(ratio.curves[1][k], ny, 1e-5 * std::fabs(ny));
    EXPECT_NEAR(ratio.curves[2][k], std::hypot(nx, ny), 1e-5 * std::hypot(nx, ny));
  }
}

TEST(TrajectoryPlot, ThresholdKeepsTheSamplesSoFar) {
  Line line("traj_runaway_line.opt");
  ASSERT_TRUE(line.analysed);
  TrajectoryStart start;
  start.orbit = line.block();
  const TrajectoryPlotData data =
      trajectoryPlotData(line.optics(), line.lattice, start, TrajectoryPlotMode::Normal, 100, false);
  EXPECT_TRUE(data.thresholdExceeded);
  ASSERT_GT(data.s.size(), 10u);
  EXPECT_LT(data.s.size(), 100u);
  EXPECT_GT(data.curves[0].back(), 1000.0f);
  EXPECT_LT(data.s.back(), 21.5f);  // 100 + 2000 cm at 0.5 rad, in metres
}

// The piece maps on their own (an identity matrix leaves only the kicks).
TEST(TrajectoryPieceMaps, KicksAsTheirFieldsSay) {
  const double e = 200, brho = brhoAt(e);
  auto element = [](const char* name, double L, double B, double G, double S, double tilt) {
    Element x;
    x.setName(name);
    x.L = L;
    x.B = B;
    x.G = G;
    x.S = S;
    x.Tilt = tilt;
    return x;
  };
  Element rolled = element("D1", 10, 5, 0, 0, 0);
  rolled.TiltError = 1.0;
  Element displaced = element("Q1", 10, 0, 0.2, 0, 0);
  displaced.OfsX = 0.3;
  const double theta = 10 * 0.4 / brho;  // corrector angle L B / Brho
  const double bend = 10 * 5 / brho;     // piece bend angle
  const double pRatio = momentumAt(e) / momentumAt(e + 100);
  struct Case {
    const char* what;
    Element piece;
    double energyOut;
    ParticleVector in, out;
  };
  const Case cases[] = {
      // a uniform field bends on a parabola: x' += theta, x += L (x' + theta/2)
      {"corrector",
       element("K1", 10, 0.4, 0, 0, 0),
       e,
       {0.1, 1e-3, 0, 0, 0, 0},
       {0.1 + 10 * (1e-3 + theta / 2), 1e-3 + theta, 0, 0, 0, 0}},
      {"corrector rolled by 90 deg",
       element("K1", 10, 0.4, 0, 0, 90),
       e,
       {0, 0, 0, 0, 0, 0},
       {5 * theta * std::cos(kPi / 2), theta * std::cos(kPi / 2), 5 * theta, theta, 0, 0}},
      // a dipole rolled by the error eps bends by -eps * bend in the vertical plane
      {"roll error of a bend",
       rolled,
       e,
       {0, 0, 0, 0, 0, 0},
       {0, 0, -5 * kDegToRad * bend, -kDegToRad * bend, 0, 0}},
      // delta = dE (E + m) / p^2 of a longitudinal corrector, after a drift
      {"longitudinal corrector",
       element("Z1", 10, 0, 2.0, 0, 0),
       e,
       {0.1, 1e-3, 0, 0, 0, 0},
       {0.1 + 10 * 1e-3, 1e-3, 0, 0, 0, 2.0 * (e + kMass) / (momentumAt(e) * momentumAt(e))}},
      // adiabatic damping: offsets and angles shrink as sqrt(p_in/p_out)
      {"accelerating section",
       element("E1", 10, 100, 0, 0, 0),
       e + 100,
       {0.1, 1e-3, 0.2, 0, 0, 0},
       {0.1 * std::sqrt(pRatio), 1e-3 * std::sqrt(pRatio), 0.2 * std::sqrt(pRatio), 0, 0, 0}},
      // offsets removed and restored around the matrix
      {"displaced quadrupole", displaced, e, {0.1, 0, 0, 0, 0, 0}, {0.1, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ParticleVector v = c.in;
    approximatePieceStep(c.piece, identityMatrix(), e, c.energyOut, kMass, false, v);
    for (size_t i = 0; i < 6; ++i) EXPECT_NEAR(v[i], c.out[i], 1e-15 + 1e-12 * std::fabs(c.out[i])) << i;
  }

  // The Trajectory plot's sextupole kicks a particle of momentum (1 + delta) p.
  const Element sextupole = element("S1", 10, 0, 0, 0.02, 0);
  ParticleVector on{0.5, 0, 0, 0, 0, 0.1}, off = on;
  approximatePieceStep(sextupole, identityMatrix(), e, e, kMass, false, on);
  approximatePieceStep(sextupole, identityMatrix(), e, e, kMass, true, off);
  const double kick = -0.02 * 10 * 0.5 * 0.5 / (2 * brho);  // thin lens: -S L x^2 / (2 Brho)
  EXPECT_NEAR(on[1], kick, 2e-3 * std::fabs(kick));
  EXPECT_NEAR(off[1], kick / 1.1, 2e-3 * std::fabs(kick));
}

}  // namespace
}  // namespace kelta
