// TWISS tables MAD-X 5.09.03 wrote itself (tests/data/exchange/madx, with their decks) come in
// with MAD-X's optics: the imported lattice, analysed and closed here, gives the tunes of the
// table's header and the betas of its rows. So do the decks MAD-X wrote them from, read by the
// deck import, whose header holds the start values (a ring's periodic solution, a line's TWISS).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "coupled/coupled_views.h"
#include "coupled/twiss4d.h"
#include "exchange/exchange_test_support.h"
#include "exchange/madx_import.h"
#include "exchange/tfs_import.h"
#include "exchange/tfs_table.h"
#include "optics/element_maps.h"
#include "optics/twiss.h"

namespace kelta {
namespace {

// A row of MAD-X's table: where it ends and the functions there [m, turns].
struct MadxRow {
  std::string name;
  double s = 0, betx = 0, bety = 0, mux = 0, muy = 0;
};

struct MadxTable {
  std::vector<MadxRow> rows;
  double q1 = 0, q2 = 0;
};

MadxTable readMadxTable(const std::string& text) {
  MadxTable t;
  TfsReader r(text);
  EXPECT_TRUE(r.readHeader()) << r.error();
  t.q1 = r.headerNumber("Q1").value_or(0);
  t.q2 = r.headerNumber("Q2").value_or(0);
  const int name = r.column("NAME"), s = r.column("S"), betx = r.column("BETX"), bety = r.column("BETY"),
            mux = r.column("MUX"), muy = r.column("MUY");
  while (r.nextRow()) {
    MadxRow row;
    row.name = r.field(name);
    EXPECT_TRUE(r.number(s, row.s) && r.number(betx, row.betx) && r.number(bety, row.bety) &&
                r.number(mux, row.mux) && r.number(muy, row.muy))
        << r.error();
    t.rows.push_back(row);
  }
  return t;
}

// The functions after each position of the beam line, from the start given [cm, turns].
struct Point {
  double s = 0, betaX = 0, betaY = 0, nuX = 0, nuY = 0;
};

std::vector<Point> walk(const Lattice& lattice, TwissState twiss) {
  const ControlParameters control;
  const OpticsContext context{&lattice, &control, nullptr};
  double energy = lattice.header.Energy, pitch = lattice.header.tetaY, s = 0;
  EigenState eigen = eigenFromTwiss(twiss);
  std::vector<Point> points{{0, twiss.betaX, twiss.betaY, twiss.nuX, twiss.nuY}};
  for (size_t i = 0; i < lattice.positions.size(); ++i) {
    TransferMatrix m{};
    elementMatrix(context, energy, lattice.header.Mass, pitch, lattice.elementAt(i), m);
    propagate(m, twiss, eigen);
    s += lattice.elementAt(i).L;
    points.push_back({s, twiss.betaX, twiss.betaY, twiss.nuX, twiss.nuY});
  }
  return points;
}

// The tables print 10 digits (a tune of 3 to 1e-9, a beta to 5e-10 of itself); the lattices come
// in to within that.
constexpr double kTuneTolerance = 1e-9;
constexpr double kBetaTolerance = 1e-9;

enum class Source { Table, Deck };

struct Case {
  const char* table;
  bool ring;
  Source source = Source::Table;
};

class MadxTables : public testing::TestWithParam<Case> {};

// The lattice the table, or the deck of the same name, converts to.
Lattice imported(const std::string& table, const std::string& text, bool ring, Source source) {
  const MadxImportResult r =
      source == Source::Table ? importTfs(text, {"madx.tfs", "madx.opt"})
                              : importMadxDeck({test::kExchangeData + "madx/" + table + ".madx", "madx.opt"});
  EXPECT_TRUE(r.conversion.ok);
  // Nothing of these machines is left out or changed into something else.
  EXPECT_TRUE(r.conversion.summary.skipped.empty());
  for (const std::string& line : r.conversion.windowLines) {
    EXPECT_EQ(line.find("drift"), std::string::npos) << line;
    EXPECT_EQ(line.find("not carried"), std::string::npos) << line;
  }
  Lattice lattice;
  EXPECT_TRUE(test::analyseText(r.conversion.output, lattice, ring)) << r.conversion.output;
  return lattice;
}

TEST_P(MadxTables, GiveMadxTunesAndBetasAlongTheRows) {
  const Case c = GetParam();
  const std::string text = test::readData(std::string("madx/") + c.table + ".tfs");
  const MadxTable madx = readMadxTable(text);
  const Lattice lattice = imported(c.table, text, c.ring, c.source);
  ASSERT_FALSE(lattice.positions.empty());

  TwissState start = lineInitialState(lattice.header);
  if (c.ring && c.source == Source::Table) {
    const PeriodicSolution periodic = periodicSolution(periodMatrix(lattice).matrix, lattice.totalLength);
    ASSERT_EQ(periodic.status, kClosed);
    start = periodic.twiss;
    start.nuX = start.nuY = 0;
  }
  const std::vector<Point> points = walk(lattice, start);
  // The tunes of a ring, the phase advance of a line.
  EXPECT_NEAR(points.back().nuX, c.ring ? madx.q1 : madx.rows.back().mux, kTuneTolerance);
  EXPECT_NEAR(points.back().nuY, c.ring ? madx.q2 : madx.rows.back().muy, kTuneTolerance);
  EXPECT_NEAR(lattice.totalLength, 100 * madx.rows.back().s, 1e-5);

  // Each row's betas where the beam line reaches its S (zero-length rows share it; betas do not
  // change there).
  size_t at = 0, compared = 0;
  for (const MadxRow& row : madx.rows) {
    while (at + 1 < points.size() && points[at + 1].s <= 100 * row.s + 1e-4) ++at;
    ASSERT_NEAR(points[at].s, 100 * row.s, 1e-4) << row.name;
    EXPECT_NEAR(points[at].betaX, 100 * row.betx, kBetaTolerance * 100 * row.betx)
        << row.name << " at " << row.s;
    EXPECT_NEAR(points[at].betaY, 100 * row.bety, kBetaTolerance * 100 * row.bety)
        << row.name << " at " << row.s;
    ++compared;
  }
  EXPECT_EQ(compared, madx.rows.size());
}

constexpr Case kCases[] = {
    {"rbend_ring", true},
    {"rbend_e1e2_ring", true},
    {"bend_multipoles_ring", true},
    {"sequence_ring", true},
    {"dipedge_line", false},
    {"line_reflection", false},
    {"rbend_ring", true, Source::Deck},
    {"rbend_e1e2_ring", true, Source::Deck},
    {"bend_multipoles_ring", true, Source::Deck},
    {"sequence_ring", true, Source::Deck},
    {"dipedge_line", false, Source::Deck},
    {"line_reflection", false, Source::Deck},
};

INSTANTIATE_TEST_SUITE_P(Madx509, MadxTables, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.table) +
                                  (info.param.source == Source::Deck ? "_deck" : "");
                         });

class MadxCoupledRing : public testing::TestWithParam<Source> {};

TEST_P(MadxCoupledRing, SrotationRingGivesMadxEigenTunes) {
  const std::string text = test::readData("madx/srotation_ring.tfs");
  const MadxTable madx = readMadxTable(text);
  const Lattice lattice = imported("srotation_ring", text, true, GetParam());
  // The rotations are there, and they couple the planes.
  const TransferMatrix period = periodMatrix(lattice).matrix;
  EXPECT_GT(std::fabs(period[0][2]), 1e-3);

  ScriptedUi ui;
  Eigenvalues4D lambda{};
  EigenVectors4D vectors;
  ASSERT_EQ(eigenAnalysis4D(period, lambda, vectors, ui), 0);
  TwissState4D start;
  ASSERT_EQ(twiss4DFromEigenvectors(vectors, start), "");
  ASSERT_EQ(periodicDispersion4D(period, start), "");
  const ControlParameters control;
  const FunctionsAtElement4D end = functionsAtElement4D({&lattice, &control, nullptr}, lattice, start, 0);
  ASSERT_EQ(end.message, "");
  // The eigen-tunes: the phase advances of the two modes over the ring, in turns.
  EXPECT_NEAR(end.state.q1, madx.q1 - std::floor(madx.q1), kTuneTolerance);
  EXPECT_NEAR(end.state.q2, madx.q2 - std::floor(madx.q2), kTuneTolerance);
}

INSTANTIATE_TEST_SUITE_P(Madx509, MadxCoupledRing, testing::Values(Source::Table, Source::Deck),
                         [](const testing::TestParamInfo<Source>& info) {
                           return std::string(info.param == Source::Deck ? "deck" : "table");
                         });

}  // namespace
}  // namespace kelta
