// Cutting elements into pieces: which types each walk keeps whole, the cap on the count, and
// what the walks make of it.
#include "optics/element_pieces.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/format.h"
#include "common/units.h"
#include "optics/optics_views.h"
#include "optics/radiation_integrals.h"
#include "optics/trajectory_walk.h"
#include "optics_test_support.h"

namespace kelta {
namespace {

using test::makeElement;
using test::makeLattice;

struct CountCase {
  const char* name;
  double length;
  double step;
  int views, integrals, trajectory;
};

const CountCase kCountCases[] = {
    {"O1", 100, 30, 4, 1, 4},  // drifts are sampled but add nothing to the integrals
    {"I1", 100, 30, 4, 1, 4},
    {"Q1", 100, 30, 4, 4, 4},
    {"Q1", 90, 30, 4, 4, 4},    // floor(L/step) + 1, also when the step divides the length
    {"Q1", -100, 30, 4, 4, 4},  // a negative length counts by its size
    {"Z1", 100, 30, 4, 4, 1},   // the momentum step of Z is given once in the trajectory
    {"A1", 100, 30, 1, 1, 1},   // cavities and user matrices are never cut
    {"W1", 100, 30, 1, 1, 1},
    {"X1", 100, 30, 1, 1, 1},
    {"E1", 100, 30, 4, 4, 4},
    {"B1", 100, 0, 1, 1, 1},  // no positive step: whole elements
    {"B1", 100, -5, 1, 1, 1},
    {"B1", 0, 30, 1, 1, 1},
    {"B1", 100, 1e-9, kMaxPieces, kMaxPieces, kMaxPieces},  // a mistyped step meets the cap
};

TEST(ElementPieces, CountPerWalkTable) {
  for (const CountCase& c : kCountCases) {
    SCOPED_TRACE(format("%s L=%g step=%g", c.name, c.length, c.step));
    const Element e = makeElement(c.name, c.length);
    EXPECT_EQ(pieceCount(e, c.step, kViewsWalk), c.views);
    EXPECT_EQ(pieceCount(e, c.step, kIntegralsWalk), c.integrals);
    EXPECT_EQ(pieceCount(e, c.step, kTrajectoryWalk), c.trajectory);
  }
}

TEST(ElementPieces, PieceSharesLengthAndTheGainOfAnElectrostaticSection) {
  const Element e = makeElement("E1", 90, 6.0, 0.5);
  const Element piece = pieceOf(e, 3);
  EXPECT_DOUBLE_EQ(piece.L, 30);
  EXPECT_DOUBLE_EQ(piece.B, 2.0);
  EXPECT_DOUBLE_EQ(piece.G, 0.5);
  const Element q = pieceOf(makeElement("Q1", 90, 6.0, 0.5), 3);
  EXPECT_DOUBLE_EQ(q.B, 6.0);  // only E carries an energy gain in B
}

// A drift from a waist: beta(s) = beta0 + s^2/beta0 at every piece exit.
TEST(ElementPieces, FunctionTableSamplesInsideADrift) {
  const Lattice lattice = makeLattice({makeElement("O1", 100)}, {0}, 200.0, kElectronMassMeV);
  const OpticsContext context{&lattice, nullptr, nullptr};
  FunctionTableOptions options;
  options.step = 30;
  std::vector<std::string> lines;
  functionTable(context, lattice, ControlParameters{}, options, [&](std::string_view text, bool heading) {
    if (!heading) lines.emplace_back(text);
  });
  ASSERT_EQ(lines.size(), 6u);  // START, four pieces, END
  for (int j = 1; j <= 4; ++j) {
    const double s = 25.0 * j;
    double betaX = 0, betaY = 0, printedS = 0;
    ASSERT_EQ(std::sscanf(lines[static_cast<size_t>(j)].c_str(), "%*d %*s %lf %lf %*f %lf", &printedS, &betaX,
                          &betaY),
              3);
    EXPECT_NEAR(printedS, s, 1e-9);
    // Six printed digits.
    EXPECT_NEAR(betaX, 1000 + s * s / 1000, 6e-3);
    EXPECT_NEAR(betaY, 500 + s * s / 500, 6e-3);
  }
}

// The views cut a Z like a drift; the trajectory walk gives it whole, one line with the
// momentum step DE (E + m)/p^2 and the drift of the whole length.
TEST(ElementPieces, TrajectoryKeepsTheLongitudinalCorrectorWhole) {
  const double energy = 200.0, mass = kElectronMassMeV, gain = 0.5, length = 100;
  const Lattice lattice = makeLattice({makeElement("Z1", length, 0, gain)}, {0}, energy, mass);
  const OpticsContext context{&lattice, nullptr, nullptr};
  TrajectoryTableOptions options;
  options.step = 10;
  std::vector<std::string> labels;
  double x = 0;
  const ParticleVector start{0.1, 2e-3, 0, 0, 0, 0};
  trajectoryTable(context, lattice, start, options, [&](const TrajectoryTableLine& line) {
    if (line.heading) return;
    labels.emplace_back(line.label);
    x = line.x;
  });
  ASSERT_EQ(labels.size(), 2u);  // START and the one piece of Z1
  EXPECT_NEAR(x, 0.1 + length * 2e-3, 1e-6);

  int visits = 0;
  walkPieces(context, lattice, 10, [&](const PassPiece&) { return ++visits > 0; });
  EXPECT_EQ(visits, 11);

  int trajectoryVisits = 0;
  double delta = 0;
  TrajectoryWalkOptions walk;
  walk.step = 10;
  walkTrajectory(context, lattice, start, walk, [&](const TrajectoryPiece& p) {
    ++trajectoryVisits;
    delta = (*p.v)[5];
    return true;
  });
  EXPECT_EQ(trajectoryVisits, 1);
  const double p = std::sqrt(energy * (energy + 2 * mass));
  EXPECT_NEAR(delta, gain * (energy + mass) / (p * p), 1e-12);
}

// A step a billion times below the length: the walk stops cutting at the cap and its pieces
// still add up to the length.
TEST(ElementPieces, CapBoundsTheViewWalk) {
  const Lattice lattice = makeLattice({makeElement("O1", 1)}, {0}, 200.0, kElectronMassMeV);
  const OpticsContext context{&lattice, nullptr, nullptr};
  long visits = 0;
  double end = 0;
  walkPieces(context, lattice, 1e-9, [&](const PassPiece& p) {
    ++visits;
    end = p.s;
    return true;
  });
  EXPECT_EQ(visits, kMaxPieces);
  EXPECT_NEAR(end, 1.0, 1e-9);
}

// The integrals cap the count like the views: two steps beyond the cap give the same sums.
TEST(ElementPieces, CapBoundsTheIntegrals) {
  const double rho = 500;
  const double brho = rigidity(1000, kElectronMassMeV);
  const Lattice lattice = makeLattice({makeElement("B1", 10, brho / rho)}, {0}, 1000, kElectronMassMeV);
  const OpticsContext context{&lattice, nullptr, nullptr};
  const TwissState start = lineInitialState(lattice.header);
  const double capStep = 10.0 / kMaxPieces;
  const RadiationIntegrals atCap = computeRadiationIntegrals(lattice, start, capStep / 2, context);
  const RadiationIntegrals below = computeRadiationIntegrals(lattice, start, capStep / 8, context);
  EXPECT_EQ(atCap.i2, below.i2);
  EXPECT_EQ(atCap.chromaticityX, below.chromaticityX);
  EXPECT_EQ(atCap.growthX, below.growthX);
  // I2 = B^2 L whatever the cut.
  EXPECT_NEAR(below.i2, (brho / rho) * (brho / rho) * 10, 1e-9 * below.i2);
}

}  // namespace
}  // namespace kelta
