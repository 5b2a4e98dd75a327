// kelta-cli track: a ring needs no 4D_BetaBlock, a line does; the records and the file.
#include "cli/track_command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "cli_test_support.h"
#include "tracking/matched_beam.h"
#include "tracking/track_data_file.h"

namespace kelta::cli {
namespace {

using support::captureRun;
using support::CliRun;
using support::kData;

// getline drops the line end, and a line end at the very end of the text adds no empty entry:
// "a\nb\n" gives two lines. The sizes checked below are therefore counts of printed lines.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

CliRun track(const TrackOptions& options) {
  return captureRun([&](std::ostream& out) { return runTrack(options, out, std::cerr); });
}

TEST(TrackCommand, RingWithoutBetaBlockPrintsARecordPerTurn) {
  TrackOptions options;
  options.lattice = kData + "/track_ring.opt";
  options.ring = true;
  options.particles = 200;
  options.turns = 50;
  const CliRun r = track(options);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> printed = lines(r.out);
  // 52 lines are the header and 51 records for 50 turns, at indexes 1 to 51. This must hold before
  // printed[51] is read below.
  ASSERT_EQ(printed.size(), 52u);
  EXPECT_EQ(printed[0], kTrackingResultsHeader);
  // A matched beam in a linear ring: the last turn's horizontal emittance is the first one's.
  const double first = std::stod(printed[1]), last = std::stod(printed[51]);
  // stod reads the number at the start of a record and ignores the rest, so the first column is
  // what is compared, to within one percent.
  EXPECT_NEAR(last / first, 1.0, 0.01);
}

TEST(TrackCommand, LineNeedsItsBetaBlock) {
  // This is the lattice file of the ring test with ring left unset, so the missing block alone
  // decides between status 0 there and status 1 here.
  TrackOptions options;
  options.lattice = kData + "/track_ring.opt";
  options.particles = 10;
  const CliRun r = track(options);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.empty());
  EXPECT_NE(r.err.find("4D_BetaBlock"), std::string::npos) << r.err;
}

TEST(TrackCommand, LinePrintsARecordPerPositionAndWritesTheParticles) {
  const std::filesystem::path file = std::filesystem::temp_directory_path() / "kelta_track_command_test.dat";
  TrackOptions options;
  options.lattice = kData + "/track_line.opt";
  options.particles = 30;
  options.out = file.string();
  const CliRun r = track(options);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines(r.out).size(), 15u);  // the header, the start and thirteen positions
  TrackData data;
  // The file is read back with the program's own parser, so writer and reader have to agree on the
  // format. All 30 particles asked for must be in it.
  ASSERT_EQ(parseTrackData(support::readFile(file), data), TrackDataStatus::Read);
  EXPECT_EQ(data.particles.size(), 30u);
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace kelta::cli
