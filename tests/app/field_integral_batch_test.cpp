// Batch option -R: field integrals into the lattice, optionally the initial functions from the
// END line of a function table, and the lattice text into the output file.
#include <string>
#include <vector>

#include "app/batch/batch_mode.h"
#include "session_test_support.h"

namespace kelta::testing {
namespace {

// Runs the batch entry point as a command line would, then checks its return code, the lattice
// file it writes and the messages it leaves in ui. The fixture builds the argument list, and the
// tests read the result back as lines and pick one by its prefix. The successful runs check the
// scaled strengths and whether the Initial line is rewritten or kept; the last test covers
// failures, which return 1.
const std::string kData = KELTA_TEST_DATA;
const std::string kMagnets = kData + "/batch_magnets.opt";
const std::string kIntegrals = kData + "/field_integrals.snap";

class FieldIntegralBatchTest : public SessionTest {
 protected:
  // Takes the list by value so that the program name can go in front; tests therefore start at the
  // option.
  int run(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "kelta");
    return runBatch(arguments, ui);
  }
  std::vector<std::string> outputLines() { return splitLines(readFile(path("out.opt"))); }
  // rfind with position 0 matches only at the start of a line, and the first match wins. The blank
  // in "QF1 " keeps QF10 from matching.
  static std::string lineStartingWith(const std::vector<std::string>& lines, const std::string& start) {
    for (const std::string& line : lines)
      if (line.rfind(start, 0) == 0) return line;
    return "(none)";
  }
};

TEST_F(FieldIntegralBatchTest, WritesTheLatticeWithTheNewStrengths) {
  ASSERT_EQ(run({"-R", kMagnets, path("out.opt"), kIntegrals}), 0);
  const std::vector<std::string> lines = outputLines();
  // G = 0.001 * 1800 / 20; the untouched lines stay as written.
  EXPECT_EQ(lineStartingWith(lines, "QF1 "), "QF1 \tL[cm]=20         \tG[kG/cm]=0.09    \tTilt[deg]=0");
  EXPECT_EQ(lineStartingWith(lines, "QF10 "), "QF10 L[cm]=20 G[kG/cm]=0.081 Tilt[deg]=0");
  EXPECT_EQ(lineStartingWith(lines, "Initial:"), "Initial: BetaX[cm]=100 \tBetaY[cm]=400");
  // An equal line count shows that strengths are replaced in place, with no line added or dropped.
  EXPECT_EQ(lines.size(), splitLines(readFile(kMagnets)).size());
}

TEST_F(FieldIntegralBatchTest, TakesTheInitialFunctionsFromTheEndLine) {
  // Filter, match case, prefix, scale: only Q* names, doubled.
  ASSERT_EQ(run({"-r", kMagnets, path("out.opt"), kIntegrals, "Q*", "y", " ", "2",
                 kData + "/batch_drifts_functions.txt"}),
            0);
  const std::vector<std::string> lines = outputLines();
  // Twice the unscaled result: 2 * 0.09 = 0.18.
  EXPECT_EQ(lineStartingWith(lines, "QF1 "), "QF1 \tL[cm]=20         \tG[kG/cm]=0.18    \tTilt[deg]=0");
  EXPECT_EQ(lineStartingWith(lines, "D1 "), "D1 L[cm]=100. B[kG]=5. G[kG/cm]=0 Tilt[deg]=0");
  // The END line: S 35, BetaX 109, AlfaX -0.3, BetaY 402.25, AlfaY -0.075, dispersions 0.
  EXPECT_EQ(lineStartingWith(lines, "Initial:"), "Initial:\tBetaX[cm]=109 \tBetaY[cm]=402.25 ");
  EXPECT_EQ(lineStartingWith(lines, "\tAlfaX"), "\tAlfaX=-0.3 \tAlfaY=-0.075 ");
}

TEST_F(FieldIntegralBatchTest, AFunctionTableWithoutEndLeavesTheInitialFunctions) {
  ASSERT_EQ(run({"-R", kMagnets, path("out.opt"), kIntegrals, "*", "y", "", "1",
                 kData + "/functions_without_end.txt"}),
            0);
  // A blank after the colon marks the line as written in the input; a rewritten one has a tab
  // there.
  EXPECT_EQ(lineStartingWith(outputLines(), "Initial:"), "Initial: BetaX[cm]=100 \tBetaY[cm]=400");
}

TEST_F(FieldIntegralBatchTest, Failures) {
  EXPECT_EQ(run({"-R", kMagnets, path("out.opt")}), 1);  // no file of field integrals
  EXPECT_TRUE(ui.messages.empty());

  EXPECT_EQ(run({"-R", kMagnets, path("out.opt"), path("missing.snap")}), 1);
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].caption, "Error to open file - ");

  // Messages accumulate over runs, so without this the count below would be 2.
  ui.messages.clear();
  const std::string missing = path("missing.dat");
  EXPECT_EQ(run({"-R", kMagnets, path("out.opt"), kIntegrals, "*", "y", "", "1", missing}), 1);
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, "Cannot open file: " + missing);
  EXPECT_EQ(ui.messages[0].caption, "Incorrect command line");
}

}  // namespace
}  // namespace kelta::testing
