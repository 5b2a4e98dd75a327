#include "cli/analyse_command.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cli_test_support.h"

namespace kelta::cli {
namespace {

using namespace support;

// The tool's own errors follow those of the console Ui.
CliRun run(AnalyseOptions options) {
  std::ostringstream err;
  CliRun r = captureRun([&](std::ostream& out) { return runAnalyse(options, out, err); });
  r.err += err.str();
  return r;
}

TEST(AnalyseCommand, PrintsTheRewrittenTemplate) {
  const CliRun r = run({kExamples + "/template.opt", true, false});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, readFile(kData + "/template_rewritten.opt"));
  EXPECT_EQ(r.err, "");
  // Its own output goes through unchanged.
  const CliRun again = run({kData + "/template_rewritten.opt", true, false});
  EXPECT_EQ(again.out, r.out);
}

TEST(AnalyseCommand, NoRewriteAndSummary) {
  const CliRun plain = run({kExamples + "/template.opt", false, false});
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.out, readFile(kExamples + "/template.opt"));

  const CliRun summary = run({kExamples + "/ring.opt", true, true});
  EXPECT_EQ(summary.status, 0) << summary.err;
  // Six periods of two cells with qf, o1, d, o1, qd, o1, d, o1: 20 + 30 + 100 + 30 + 20 + 30 + 100 + 30.
  EXPECT_EQ(summary.out,
            "Elements: 4\nPositions: 16\nPeriods: 6\nTotal length [cm]: 720\nEnergy [MeV]: 200\n");
}

TEST(AnalyseCommand, IncludeBlocksAreExpandedForTheAnalysisAndFoldedInTheOutput) {
  // The quadrupoles come from the "#INCLUDE" file: without them the beam line cannot resolve.
  const CliRun r = run({kData + "/include_window.opt", true, false});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("#INCLUDE include/quads.inc\n#END_INCLUDE\nend list\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("qF \t"), std::string::npos);  // the included lines stay in their file
  EXPECT_NE(r.out.find("D \tL[cm]=100        \tB[kG]=5.25298"), std::string::npos);
}

TEST(AnalyseCommand, RingAtItsClosedOrbit) {
  AnalyseOptions options{kExamples + "/ring.opt", true, true};
  options.ring = true;
  options.excitedOrbit = true;
  const CliRun r = run(options);
  EXPECT_EQ(r.status, 0) << r.err;
  // Without correctors the closed orbit is the design orbit: the length stays 720 cm.
  EXPECT_NE(r.out.find("Total length [cm]: 720\n"), std::string::npos) << r.out;

  // A ring without a TrajParamBlock cannot start the 4D closure; the question gets "Cancel".
  options.lattice = kExamples + "/template.opt";
  const CliRun missing = run(options);
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "Trajectory: There is no TrajParamBlock. Do you want to create it?\n");
}

TEST(AnalyseCommand, FailureGoesToStandardErrorWithTheLine) {
  const CliRun r = run({kData + "/broken.opt", true, false});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Conversion Error: No such element with name qX in the list of elements\n"
            "line 33: o D o qF o D o qX\n");

  const CliRun missing = run({kData + "/no_such_file.opt", true, false});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("Kelta5.0: Unable to read file "), std::string::npos) << missing.err;
}

// Typical faults of a lattice file: the message, then the line it points at (none when the
// message names its own line).
TEST(AnalyseCommand, FaultsArePrintedWithTheirLine) {
  struct Case {
    const char* line;         // of broken.opt, replaced by
    const char* replacement;  // this
    const char* err;
  };
  const Case cases[] = {
      {"o D o qF o D o qX", "o D j1 qF",
       "Conversion Error: No element with name <j1> in line <o D j1 qF>\nline 33: o D j1 qF\n"},
      {"o L[cm]=10.", "o L[cm]=1e11",
       "Parsing Error: The value of argument above threshold of 1.000000e+10 in the line 36 <o "
       "L[cm]=1e11>\n"},
      {"begin list: dL=1.  dB=.1  dG=0.01  dS=0.01", "begin lst",
       "Conversion Error: The line must be: begin list\nline 35: begin lst\n"},
      {"Energy[MeV]=$E  Mass[MeV]=0.511006", "Energy[MeV]=$F  Mass[MeV]=0.511006",
       "Variable not found: $F\nline 7: Energy[MeV]=$F  Mass[MeV]=0.511006\n"},
  };
  const std::string broken = readFile(kData + "/broken.opt");
  const std::filesystem::path path = std::filesystem::path(::testing::TempDir()) / "analyse_fault.opt";
  for (const Case& c : cases) {
    std::string text = broken;
    const size_t at = text.find(c.line);
    ASSERT_NE(at, std::string::npos) << c.line;
    text.replace(at, std::string_view(c.line).size(), c.replacement);
    std::ofstream(path, std::ios::binary) << text;
    const CliRun r = run({path.string(), true, false});
    EXPECT_EQ(r.status, 1) << c.replacement;
    EXPECT_EQ(r.out, "") << c.replacement;
    EXPECT_EQ(r.err, c.err) << c.replacement;
  }
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace kelta::cli
