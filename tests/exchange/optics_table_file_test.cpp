/*
 * Checks the reader of reference optics: text goes through readOpticsTable, and the points, the
 * summary or the error it returns are compared with known values. The text comes from
 * opticsTableText, from literals and from data files, so the program's own format, measured tables
 * and TFS tables pass through one entry point. The last test goes on to import the same ring,
 * compute its optics and compare the two, so it also rests on the importer, the lattice analysis
 * and compareOptics.
 */
#include "exchange/optics_table_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "exchange/exchange_test_support.h"
#include "exchange/tfs_import.h"
#include "optics/optics_difference.h"

namespace kelta {
namespace {

TEST(OpticsTableFile, ReferenceFileReadsBackItsNumbersExactly) {
  OpticsTableFile table;
  table.source = "ring with blanks.opt";
  // The NaN is the vertical chromaticity. It must come back as NaN and is checked with isnan
  // below, because NaN never equals itself.
  table.summary = {3.1234567890123457, 2.2, -4.5, std::nan(""), 1.0 / 3};
  OpticsPoint a{"START", 0, {}};
  a.twiss = {1234.5678901234567, -0.1, 987.6, 0.2, 55.5, 0.01, 0, 0, 0, 0};
  OpticsPoint b{"QF 1", 120.25, {}};  // a label with a blank
  // 1.0 / 7 needs 17 significant digits to come back as the same double, and 1e-300 would become 0
  // if written with fixed decimals.
  b.twiss = {1.0 / 7, 1e-300, 2, -3, 4, 5, 6, 7, 0.5, 0.25};
  table.points = {a, b};

  const OpticsTableReadResult r = readOpticsTable(opticsTableText(table));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.table.source, table.source);
  EXPECT_EQ(r.table.summary.tuneX, table.summary.tuneX);
  EXPECT_EQ(r.table.summary.momentumCompaction, table.summary.momentumCompaction);
  EXPECT_TRUE(std::isnan(r.table.summary.chromaticityY));
  ASSERT_EQ(r.table.points.size(), 2u);
  // Columns are separated by blanks, so a blank inside a label has to be replaced or it would
  // shift the values after it.
  EXPECT_EQ(r.table.points[1].name, "QF_1");
  EXPECT_EQ(r.table.points[1].s, 120.25);
  EXPECT_EQ(r.table.points[0].twiss.betaX, a.twiss.betaX);
  EXPECT_EQ(r.table.points[1].twiss.betaX, b.twiss.betaX);
  EXPECT_EQ(r.table.points[1].twiss.alfaX, 1e-300);
  EXPECT_EQ(r.table.points[1].twiss.nuY, 0.25);
}

// BetaY stands before BetaX here, so columns must be found by their heading: 20.5 is betaY and 10
// is betaX. A "-" and a column that is absent both give NaN, which keeps "not measured" apart from
// a real 0.
TEST(OpticsTableFile, MeasuredOpticsNeedsOnlyPositionAndBetas) {
  // A monitor that did not measure y, and CR LF line ends.
  const OpticsTableReadResult r = readOpticsTable(
      "# measured 2026-12-17\r\nNAME S[cm] BetaY BetaX\r\nBPM1 100 20.5 10\r\nBPM2 250 - 11\r\n");
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.table.points.size(), 2u);
  EXPECT_EQ(r.table.points[0].twiss.betaX, 10);
  EXPECT_EQ(r.table.points[0].twiss.betaY, 20.5);
  EXPECT_TRUE(std::isnan(r.table.points[1].twiss.betaY));
  EXPECT_TRUE(std::isnan(r.table.points[0].twiss.dispX));
  EXPECT_TRUE(std::isnan(r.table.summary.tuneX));
}

TEST(OpticsTableFile, AFunctionsTableOfTheProgramIsAReference) {
  const OpticsTableReadResult r = readOpticsTable(test::readData("../batch_drifts_functions.txt"));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.table.points[0].name, "START");
  EXPECT_EQ(r.table.points[0].s, 5);
  EXPECT_EQ(r.table.points[1].name, "A");
  EXPECT_EQ(r.table.points[1].twiss.betaY, 400.25);
  EXPECT_DOUBLE_EQ(r.table.points[1].twiss.nuX, 0.0158628);
}

// A text and the whole message it must give, compared word for word.
struct Damaged {
  const char* text;
  const char* error;
};

class DamagedOpticsTable : public testing::TestWithParam<Damaged> {};

TEST_P(DamagedOpticsTable, IsRefusedWithItsLine) {
  const OpticsTableReadResult r = readOpticsTable(GetParam().text);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedOpticsTable,
    testing::Values(Damaged{"", "No heading with the columns S[cm], BetaX and BetaY"},
                    Damaged{"NAME S BetaX\nA 0 1\n",
                            "Line 1: the heading needs the columns S[cm], BetaX and BetaY"},
                    Damaged{"NAME S BetaX BetaY\n", "The table has no rows"},
                    Damaged{"NAME S BetaX BetaY\nA 0 1\n", "Line 2: too few values"},
                    Damaged{"NAME S BetaX BetaY\nA 0 1 2x\n", "Line 2: BetaY is not a number"},
                    Damaged{"NAME S BetaX BetaY\nA nan 1 2\n", "Line 2: S is not a number"},
                    Damaged{"NAME S BetaX BetaY\nA 10 1 2\nB 5 1 2\n", "Line 3: S goes back"},
                    Damaged{"@ GAMMA %le 2\n* NAME S BETX\n$ %s %le %le\n \"A\" 0 1\n",
                            "The TFS table needs the columns NAME, S, BETX and BETY"}));

// MAD-X's own table of a ring is the reference of the same ring imported into the program: no
// beat beyond what the table's ten printed digits and the import's rounding leave (a few 1e-8),
// and its header gives the summary.
TEST(OpticsTableFile, MadxTableAsReferenceOfTheImportedRingGivesNoBeat) {
  const std::string text = test::readData("madx/rbend_ring.tfs");
  const OpticsTableReadResult r = readOpticsTable(text);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_NEAR(r.table.summary.tuneX, 3.186970805, 1e-12);
  // TFS lengths are in metres and the table holds centimetres. The tolerances leave room for the
  // rounding of that factor of 100.
  EXPECT_NEAR(r.table.points[1].twiss.betaX, 1079.824103, 1e-9);  // 10.79824103 m
  EXPECT_NEAR(r.table.points[1].s, 40, 1e-12);

  const MadxImportResult imported = importTfs(text, {"madx.tfs", "madx.opt"});
  ASSERT_TRUE(imported.conversion.ok);
  Lattice lattice;
  ASSERT_TRUE(test::analyseText(imported.conversion.output, lattice, true));
  ControlParameters control;
  // The reference is the periodic solution of a ring, so the current optics must be closed too
  // before a comparison means anything.
  control.mode = "RING";
  const OpticsTable current = opticsTable({&lattice, &control, nullptr}, lattice, control);
  ASSERT_EQ(current.status, kClosed);
  const OpticsDifference d = compareOptics(r.table.points, current.points);
  EXPECT_TRUE(d.interpolated);  // MAD-X names its rows otherwise
  EXPECT_EQ(d.outside, 0);
  // One row for each reference point, with none outside, so the small maxima below cannot come
  // from points left out.
  EXPECT_EQ(d.rows.size(), r.table.points.size());
  // The dispersion limit of 1e-5 cm on 250 cm is 4e-8 relative, in line with the few 1e-8
  // expected.
  for (int k = 0; k < 2; ++k) {
    EXPECT_LT(d.planes[k].maxBeat, 1e-7);
    EXPECT_LT(d.planes[k].maxPhase, 1e-8);
    EXPECT_LT(d.planes[k].maxDisp, 1e-5);  // cm, of a dispersion up to 250 cm
  }
}

}  // namespace
}  // namespace kelta
