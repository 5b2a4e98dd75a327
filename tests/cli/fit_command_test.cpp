// kelta-cli fit: the fit's lines on standard output, the fitted lattice saved when asked, and
// --write as the script's yes to writing an unfinished fit.
#include "cli/fit_command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "cli_test_support.h"

namespace kelta::cli {
namespace {

using support::captureRun;
using support::CliRun;
using support::kData;
using support::readFile;

// The folder is named after the running test, so tests of this fixture do not meet each other's
// files, and TearDown removes it with everything written inside.
class FitCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("kelta-cli-fit-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
};

TEST_F(FitCommandTest, PrintsTheFitAndSavesTheFittedLattice) {
  FitOptions options;
  options.lattice = kData + "/fit_fodo.opt";
  options.output = (dir / "fitted.opt").string();
  const CliRun run = captureRun([&](std::ostream& out) { return runFit(options, out, std::cerr); });
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(
      run.out.rfind("Mode = LINE\nInitial fitting steps: dL[cm]=0.01  dB[kGs]=0.01  dG[kGs/cm]=0.001\n", 0),
      0u)
      << run.out;
  EXPECT_NE(run.out.find("\nDone. Q0="), std::string::npos);
  EXPECT_EQ(run.err, "");
  const std::string fitted = readFile(options.output.value());
  // The fit has raised the gradient of QF from 0.2 to 0.24 kG/cm. Only the saved copy shows it.
  EXPECT_NE(fitted.find("QF \tL[cm]=10         \tG[kG/cm]=0.24"), std::string::npos) << fitted;
  // The source file is left alone.
  EXPECT_NE(readFile(options.lattice).find("QF L[cm]=10 G[kG/cm]=0.2 Tilt[deg]=0"), std::string::npos);
}

TEST_F(FitCommandTest, AFitThatCannotFinishIsWrittenOnlyWithWrite) {
  // A step of 500 kG/cm for a drift length: the drift's length becomes negative at once.
  std::string lattice = readFile(kData + "/fit_fodo.opt");
  // The counts 15 and 11 are the lengths of the searched texts and must change with them. If
  // fit_fodo.opt loses one of these texts, find gives npos and replace throws std::out_of_range,
  // which fails the test.
  lattice.replace(lattice.find("dG[kG/cm]=0.001"), 15, "dG[kG/cm]=500");
  lattice.replace(lattice.find("G: QF\nG: QD"), 11, "L: O");
  const std::string source = (dir / "stops.opt").string();
  { std::ofstream(source, std::ios::binary) << lattice; }
  // The order matters, as both passes use the same out.opt. Without write there must be no
  // negative length in it, and a file left by the writing pass would break that check. A file that
  // does not exist reads as an empty string, which also counts as not written.
  for (bool write : {false, true}) {
    SCOPED_TRACE(write);
    FitOptions options;
    options.lattice = source;
    options.output = (dir / "out.opt").string();
    options.write = write;
    const CliRun run = captureRun([&](std::ostream& out) { return runFit(options, out, std::cerr); });
    // Writing the unfinished lattice does not turn the run into a success: the status is 1 in both
    // passes.
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("FITTING: Fitting is stopped because the element length became negative"),
              std::string::npos)
        << run.err;
    const std::string saved = readFile(options.output.value());
    EXPECT_EQ(saved.find("O \tL[cm]=-") != std::string::npos, write) << saved;
  }
}

}  // namespace
}  // namespace kelta::cli
