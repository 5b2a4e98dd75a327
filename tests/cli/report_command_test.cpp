#include "cli/report_command.h"

#include <gtest/gtest.h>

#include <sstream>

namespace kelta::cli {
namespace {

const std::string kExamples = KELTA_EXAMPLES;
const std::string kData = KELTA_TEST_DATA;

struct ReportRun {
  int status;
  std::string out, err;
};

ReportRun report(CommandId command, const std::string& lattice, bool ring) {
  std::ostringstream out;
  testing::internal::CaptureStderr();
  const int status = runReport(command, {lattice, ring, false}, out);
  return {status, out.str(), testing::internal::GetCapturedStderr()};
}

TEST(ReportCommand, PrintsTheTableOfTheCommand) {
  const ReportRun close = report(CommandId::CloseLattice, kExamples + "/ring.opt", true);
  EXPECT_EQ(close.status, 0) << close.err;
  EXPECT_EQ(close.out.rfind("Parameters at the end of the lattice\n", 0), 0u) << close.out;
  EXPECT_NE(close.out.find("Qx*Nper="), std::string::npos);

  const ReportRun functions = report(CommandId::Functions, kExamples + "/template.opt", false);
  EXPECT_EQ(functions.status, 0) << functions.err;
  EXPECT_EQ(functions.out.rfind("# N \tNAME \tS[cm]", 0), 0u) << functions.out;
  EXPECT_NE(functions.out.find("\tSTART\t"), std::string::npos);
}

TEST(ReportCommand, AFailedCommandPrintsItsMessageAndFails) {
  const ReportRun drifts = report(CommandId::CloseLattice, kData + "/drift_ring.opt", true);
  EXPECT_EQ(drifts.status, 1);
  EXPECT_EQ(drifts.out, "");
  EXPECT_EQ(drifts.err, "Close Error: Cannot close for X&Y\n");

  const ReportRun broken = report(CommandId::Integrals, kData + "/broken.opt", true);
  EXPECT_EQ(broken.status, 1);
  EXPECT_NE(broken.err.find("No such element with name qX"), std::string::npos) << broken.err;
}

}  // namespace
}  // namespace kelta::cli
