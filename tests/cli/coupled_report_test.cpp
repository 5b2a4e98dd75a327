// kelta-cli close4d and update4d: what they print, their messages and their exit statuses.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/session/session.h"
#include "cli/report_command.h"
#include "cli_test_support.h"

namespace kelta::cli {
namespace {

using namespace support;

// The lattice name is taken relative to the test data folder. What the report prints comes back in
// out, its messages in err, and options not set here keep their defaults.
CliRun run(CommandId command, const std::string& lattice, bool ring) {
  ReportOptions options;
  options.lattice = kData + "/" + lattice;
  options.ring = ring;
  return captureRun([&](std::ostream& out) { return runReport(command, options, out); });
}

// A newline at the end of the text adds no empty last entry, while blank lines inside are kept:
// "a\n\nb\n" gives the three entries "a", "" and "b". The line counts checked below rely on this.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Nu_1 [deg], Nu_2 [deg] and U from the line that holds them, after its prefix.
struct Phases {
  // The zeros are what phasesIn returns when it finds no such line.
  double nu1 = 0, nu2 = 0, u = 0;
};
// The prefix tells the two layouts apart: two blanks in the close4d window, a tab in the block
// that update4d prints. The search matches it exactly, whereas in the sscanf format any white
// space matches any run of white space. ASSERT macros need a function returning void, so a missing
// line is recorded with EXPECT and left by the early return, before at is used as an offset.
Phases phasesIn(const std::string& text, const char* prefix) {
  Phases p;
  const size_t at = text.find(std::string(prefix) + "Nu_1[deg]=");
  EXPECT_NE(at, std::string::npos) << text;
  if (at == std::string::npos) return p;
  const std::string format = std::string(prefix) + "Nu_1[deg]=%lf \tNu_2[deg]=%lf \tU=%lf";
  EXPECT_EQ(std::sscanf(text.c_str() + at, format.c_str(), &p.nu1, &p.nu2, &p.u), 3) << text.substr(at, 80);
  return p;
}

TEST(CoupledReports, CloseFourDPrintsTheFourDWindow) {
  const CliRun close = run(CommandId::Close4D, "coupled_ring.opt", true);
  EXPECT_EQ(close.status, 0) << close.err;
  // Writing the block into a lattice text that has none is announced, not a failure.
  EXPECT_EQ(close.err, "4D View: There is no 4D_BetaBlock. It will be created.\n");
  const std::vector<std::string> lines = linesOf(close.out);
  // Fatal on a mismatch, because the checks below index up to lines[21]. The nine lines before the
  // blank one are the eigenvalue heading and its eight lines, the same nine an unstable ring
  // prints in the failure test below.
  ASSERT_EQ(lines.size(), 22u) << close.out;
  EXPECT_EQ(lines[0], "Eigen-values:");
  EXPECT_EQ(lines[9], "");
  EXPECT_EQ(lines[10], "4D beta-functions:");
  EXPECT_EQ(lines[16], "Dispersions:");
  EXPECT_EQ(lines[19], "Fractional part of tunes:");
  EXPECT_NE(lines[20].find("  Tune split="), std::string::npos);
  EXPECT_EQ(lines[21].rfind("  Momentum compaction=", 0), 0u);
}

TEST(CoupledReports, UpdateFindsThePhasesAndUOfTheClosedRing) {
  // The line's block holds the ring's periodic betas and alphas with U and Nu_2 set to 0: the
  // phase solution must find what the eigenvectors of the period gave.
  const CliRun close = run(CommandId::Close4D, "coupled_ring.opt", true);
  // The closed ring is the yardstick for the comparison, so without it the rest of the test has no
  // meaning.
  ASSERT_EQ(close.status, 0) << close.err;
  const CliRun update = run(CommandId::Update4DBetas, "coupled_line.opt", false);
  EXPECT_EQ(update.status, 0) << update.err;
  EXPECT_EQ(update.err, "");
  const std::vector<std::string> block = linesOf(update.out);
  ASSERT_EQ(block.size(), 10u) << update.out;
  EXPECT_EQ(block[0], "4D_BetaBlock");
  EXPECT_EQ(block[1], "\tBeta_X_1[cm]=446.618 \tBeta_X_2[cm]=110.928");
  EXPECT_EQ(block[6], "\tEmit1[cm]=1e-05  \tEmit2[cm]=1e-05");
  EXPECT_EQ(block[9], "End4DBetaBlock");
  // Both texts carry the same three quantities, but in different surroundings: the window is
  // indented by blanks, the block by a tab.
  const Phases closed = phasesIn(close.out, "  ");
  const Phases updated = phasesIn(update.out, "\t");
  // The two results come by different routes and are read back from rounded text, so they are
  // compared within a tolerance: 1e-4 for U and 0.01 degrees for the phases.
  EXPECT_NEAR(updated.u, closed.u, 1e-4);
  EXPECT_NEAR(updated.nu1, closed.nu1, 0.01);
  EXPECT_NEAR(updated.nu2, closed.nu2, 0.01);
}

TEST(CoupledReports, FailuresExitWithStatusOneAndTheirMessage) {
  const struct {
    CommandId command;
    const char* lattice;
    bool ring;
    const char* message;
    // Lines expected on standard output. 0 means the command stopped before printing anything, 9
    // that the eigenvalue heading and its eight lines came out before the failure.
    size_t printedLines;
  } cases[] = {
      // The console answers the question negatively: the text stays without a block.
      {CommandId::Update4DBetas, "coupled_ring.opt", false,
       "4D View: There is no 4D_BetaBlock. Do you want to create it?\n", 0},
      // The eigenvalues are still printed, off the unit circle.
      {CommandId::Close4D, "coupled_unstable.opt", true, "4D View: Cannot close lattice.\n", 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lattice);
    const CliRun r = run(c.command, c.lattice, c.ring);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.message);
    const std::vector<std::string> lines = linesOf(r.out);
    EXPECT_EQ(lines.size(), c.printedLines) << r.out;
    // The case without a block prints nothing, so lines[0] exists only for the unstable ring.
    if (!lines.empty()) {
      EXPECT_EQ(lines[0], "Eigen-values:");
    }
  }
}

TEST(CoupledReports, FunctionsFourDPrintsTheTableOfTheDialogOptions) {
  struct Case {
    std::string lattice;
    bool ring;
    DialogSettings dialog;
    size_t rows;  // with the heading and START
    std::string secondName;
  };
  DialogSettings stepped;
  // The nine elements give 1+3+1+3+1+3+5+3+1 = 21 rows, and the heading and START make the 23
  // expected below. An element with 5 rows is thus at least 100 cm long and shorter than 125 cm.
  stepped.step = 25;  // trunc(L/25 + 1) rows: 1 3 1 3 1 3 5 3 1
  DialogSettings filtered;
  filtered.filter = "q*";
  // The filter still works on the full name: q* finds qF although the table then shows it as F.
  // START is not subject to the filter, so 6 rows are the heading, START and four matching
  // elements.
  filtered.omitFirstLetter = true;
  // Without a step each of the nine elements has one row, which with the heading and START makes
  // 11.
  const Case cases[] = {
      {"coupled_line.opt", false, {}, 11, "qF"},
      {"coupled_ring.opt", true, stepped, 23, "qF"},
      {"coupled_ring.opt", true, filtered, 6, "F"},
  };
  for (const Case& c : cases) {
    ReportOptions options;
    options.lattice = kData + "/" + c.lattice;
    options.ring = c.ring;
    options.dialog = c.dialog;
    const CliRun r =
        captureRun([&](std::ostream& out) { return runReport(CommandId::Functions4D, options, out); });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> lines = linesOf(r.out);
    // Fatal, since the next checks read the first three lines.
    ASSERT_EQ(lines.size(), c.rows) << r.out;
    EXPECT_EQ(lines[0].rfind("# N \tNAME \tS[cm] \tBetaX1 \t", 0), 0u);
    EXPECT_EQ(lines[1].rfind("   0\tSTART\t", 0), 0u);
    EXPECT_EQ(lines[2].rfind("   1\t" + c.secondName + "\t", 0), 0u) << lines[2];
  }
}

TEST(CoupledReports, FunctionsFourDIntoAFileAndItsFailures) {
  const std::string file = (std::filesystem::temp_directory_path() / "kelta_cli_functions4d.dat").string();
  ReportOptions options;
  options.lattice = kData + "/coupled_line.opt";
  // With an output file the table leaves standard output empty, and the notice of the save goes to
  // standard error.
  options.output = file;
  CliRun r = captureRun([&](std::ostream& out) { return runReport(CommandId::Functions4D, options, out); });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.rfind("Save is done to file -: ", 0), 0u) << r.err;
  EXPECT_EQ(r.out, "");
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const std::vector<std::string> lines = linesOf(text.str());
  ASSERT_EQ(lines.size(), 11u);
  // The rows end in a trailing blank, the heading included.
  for (const std::string& line : lines) EXPECT_EQ(line.back(), ' ');

  // An unstable ring and a line without its block end with status 1.
  EXPECT_EQ(run(CommandId::Functions4D, "coupled_unstable.opt", true).err,
            "4D View: Cannot close lattice.\n");
  EXPECT_EQ(run(CommandId::Functions4D, "coupled_unstable.opt", true).status, 1);
  EXPECT_EQ(run(CommandId::Functions4D, "batch_drifts.opt", false).status, 1);
}

TEST(CoupledReports, FunctionsFourDAtAnElement) {
  struct Case {
    int element;
    std::string heading;
  };
  // Element numbers start at 1, so 3 is the third element, qS; 0 selects the end of the lattice
  // instead.
  for (const Case& c :
       {Case{3, "4D functions at element 3 (qS)"}, Case{0, "4D functions at the lattice end"}}) {
    ReportOptions options;
    options.lattice = kData + "/coupled_ring.opt";
    options.ring = true;
    // The element number is no field of the dialog settings; it is set on the session through this
    // hook. The lambda holds c by reference, which is enough because runReport is called within
    // the same pass of the loop.
    options.configure = [&](Session& s) { s.elementReportIndex = c.element; };
    const CliRun r = captureRun(
        [&](std::ostream& out) { return runReport(CommandId::FunctionsAtElement4D, options, out); });
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = linesOf(r.out);
    // 11 is the smaller of the two valid lengths, enough for the indexes up to 9; the exact length
    // for each case is checked last.
    ASSERT_GE(lines.size(), 11u) << r.out;
    EXPECT_EQ(lines[0], c.heading);
    EXPECT_EQ(lines[6], "Dispersions:");
    EXPECT_EQ(lines[9], "Fractional part of tunes:");
    EXPECT_EQ(lines.size(), c.element == 0 ? 12u : 11u);  // the momentum compaction at the end only
  }
  EXPECT_EQ(run(CommandId::FunctionsAtElement4D, "coupled_unstable.opt", true).status, 1);
}

}  // namespace
}  // namespace kelta::cli
