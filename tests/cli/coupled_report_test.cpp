// kelta-cli close4d and update4d: what they print, their messages and their exit statuses.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "cli/report_command.h"
#include "cli_test_support.h"

namespace kelta::cli {
namespace {

using namespace support;

CliRun run(CommandId command, const std::string& lattice, bool ring) {
  ReportOptions options;
  options.lattice = kData + "/" + lattice;
  options.ring = ring;
  return captureRun([&](std::ostream& out) { return runReport(command, options, out); });
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Nu_1 [deg], Nu_2 [deg] and U from the line that holds them, after its prefix.
struct Phases {
  double nu1 = 0, nu2 = 0, u = 0;
};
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
  const Phases closed = phasesIn(close.out, "  ");
  const Phases updated = phasesIn(update.out, "\t");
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
    if (!lines.empty()) {
      EXPECT_EQ(lines[0], "Eigen-values:");
    }
  }
}

}  // namespace
}  // namespace kelta::cli
