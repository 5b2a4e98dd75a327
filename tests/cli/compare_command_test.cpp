// kelta-cli compare: the summary's rms beat is the one a reader computes by hand from the two
// View|Functions tables, and text, CSV and JSON say the same.
#include "cli/compare_command.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/commands/commands.h"
#include "cli/report_command.h"
#include "cli_test_support.h"

namespace kelta::cli {
namespace {

namespace fs = std::filesystem;
using support::captureRun;
using support::readFile;

// The example ring with its F quadrupoles 2.5 % stronger.
std::string changedRing(const fs::path& folder) {
  std::string text = readFile(support::kExamples + "/ring.opt");
  const std::string include = "#include ring_quadrupoles.inc";
  text.replace(text.find(include), include.size(),
               "qf L[cm]=20 G[kG/cm]=0.205 Tilt[deg]=0\nqd L[cm]=20 G[kG/cm]=-$G Tilt[deg]=0");
  const fs::path path = folder / "ring_changed.opt";
  std::ofstream(path) << text;
  return path.string();
}

std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream s(line);
  for (std::string f; std::getline(s, f, ',');) out.push_back(f);
  return out;
}

// BetaX and BetaY of the rows of View|Functions as CSV, without the END row (the last element's
// exit again).
std::vector<std::array<double, 2>> functionBetas(const std::string& lattice) {
  ReportOptions o;
  o.lattice = lattice;
  o.ring = true;
  o.format = TableFormat::Csv;
  const auto run = captureRun([&](std::ostream& out) { return runReport(CommandId::Functions, o, out); });
  EXPECT_EQ(run.status, 0) << run.err;
  std::stringstream s(run.out);
  std::string line;
  std::getline(s, line);
  EXPECT_EQ(line.rfind("N,NAME,S[cm],BetaX[cm],AlfaX,BetaY[cm]", 0), 0u) << line;
  std::vector<std::array<double, 2>> betas;
  while (std::getline(s, line)) {
    const std::vector<std::string> f = fields(line);
    if (f[1] == "END") continue;
    betas.push_back({std::stod(f[3]), std::stod(f[5])});
  }
  return betas;
}

double jsonHeader(const std::string& json, const std::string& name) {
  const std::string key = "\"" + name + "\": {\"value\": ";
  const size_t at = json.find(key);
  EXPECT_NE(at, std::string::npos) << name;
  return at == std::string::npos ? std::nan("") : std::stod(json.substr(at + key.size()));
}

class CompareCommand : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("kelta_compare_" + std::to_string(::getpid()));
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  // The example ring against a reference file of this text.
  support::CliRun compareWithReference(const std::string& text) {
    const fs::path reference = folder_ / "reference.txt";
    std::ofstream(reference) << text;
    CompareOptions o;
    o.reference = reference.string();
    o.lattice = support::kExamples + "/ring.opt";
    o.ring = true;
    return captureRun([&](std::ostream& out) { return runCompare(o, out); });
  }
  fs::path folder_;
};

TEST_F(CompareCommand, RmsBeatIsTheOneComputedByHandFromTheTwoFunctionsTables) {
  const std::string reference = support::kExamples + "/ring.opt";
  const std::string changed = changedRing(folder_);
  const auto before = functionBetas(reference), after = functionBetas(changed);
  ASSERT_EQ(before.size(), after.size());
  std::array<double, 2> sum{}, max{};
  for (size_t i = 0; i < before.size(); ++i)
    for (size_t k = 0; k < 2; ++k) {
      const double beat = (after[i][k] - before[i][k]) / before[i][k];
      sum[k] += beat * beat;
      max[k] = std::max(max[k], std::fabs(beat));
    }
  const double rmsX = std::sqrt(sum[0] / before.size()), rmsY = std::sqrt(sum[1] / before.size());
  ASSERT_GT(rmsX, 1e-3);  // the change shows

  CompareOptions o;
  o.reference = reference;
  o.lattice = changed;
  o.ring = true;
  o.format = TableFormat::Json;
  const auto json = captureRun([&](std::ostream& out) { return runCompare(o, out); });
  ASSERT_EQ(json.status, 0) << json.err;
  // Both tables at full precision.
  EXPECT_NEAR(jsonHeader(json.out, "RmsBeatX"), rmsX, 1e-14);
  EXPECT_NEAR(jsonHeader(json.out, "RmsBeatY"), rmsY, 1e-14);
  EXPECT_NEAR(jsonHeader(json.out, "MaxBeatX"), max[0], 1e-14);
  EXPECT_NE(json.out.find("\"Interpolated\": {\"value\": \"no\""), std::string::npos);
  // The tunes of the example ring before the change: those of Close Lattice times six periods.
  EXPECT_GT(jsonHeader(json.out, "Qx"), jsonHeader(json.out, "Qx_ref"));  // a stronger F lens raises Qx

  o.format = TableFormat::Text;
  const auto text = captureRun([&](std::ostream& out) { return runCompare(o, out); });
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out.rfind("Compared element by element (the same element list)\n", 0), 0u) << text.out;
  char expected[64];
  std::snprintf(expected, sizeof expected, "rms=%g\n", jsonHeader(json.out, "RmsBeatX"));
  EXPECT_NE(text.out.find(std::string("Beta-beat X: max=")), std::string::npos);
  EXPECT_NE(text.out.find(expected), std::string::npos) << text.out;

  o.format = TableFormat::Csv;
  o.output = (folder_ / "beat.csv").string();
  const auto csv = captureRun([&](std::ostream& out) { return runCompare(o, out); });
  ASSERT_EQ(csv.status, 0) << csv.err;
  const std::string table = readFile(*o.output);
  EXPECT_EQ(table.rfind("NAME,S[cm],BeatX,BeatY,dDspX[cm],dDspY[cm],dNuX,dNuY,", 0), 0u) << table;
  EXPECT_EQ(static_cast<size_t>(std::count(table.begin(), table.end(), '\n')), before.size() + 1);
}

TEST_F(CompareCommand, AMeasuredOpticsIsComparedAtItsPositions) {
  // A monitor at the exit of the first o1a, where the example ring has BetaX 418.175 and BetaY
  // 249.797 (View|Functions), and one inside the first dipole.
  const auto run = compareWithReference("NAME S[cm] BetaX BetaY\nBPM1 50 418.175 249.797\nBPM2 115 1 1\n");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.rfind("Compared at the reference's positions", 0), 0u) << run.out;
  EXPECT_NE(run.out.find("\nBPM1\t50.00\t"), std::string::npos) << run.out;
  const size_t bpm1 = run.out.find("\nBPM1\t50.00\t");
  ASSERT_NE(bpm1, std::string::npos) << run.out;
  std::stringstream row(run.out.substr(bpm1 + 1));
  std::string name, s;
  double beatX = 1, beatY = 1;
  row >> name >> s >> beatX >> beatY;
  EXPECT_NEAR(beatX, 0, 2e-6);  // the six digits of the measured values
  EXPECT_NEAR(beatY, 0, 2e-6);
  EXPECT_NE(run.out.find("\nBPM2\t115.00\t"), std::string::npos) << run.out;
  // A measured optics has no chromaticity.
  EXPECT_NE(run.out.find("Chromaticity X \t- \t"), std::string::npos) << run.out;
}

TEST_F(CompareCommand, ADamagedReferenceFailsWithItsReason) {
  const auto run = compareWithReference("NAME S[cm] BetaX BetaY\nBPM1 10 1 x\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.out.empty());
  EXPECT_NE(run.err.find("Line 2: BetaY is not a number"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("Reference Optics"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace kelta::cli
