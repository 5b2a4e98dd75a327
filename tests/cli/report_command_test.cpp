#include "cli/report_command.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "app/session.h"
#include "lattice/element.h"

namespace kelta::cli {
namespace {

const std::string kExamples = KELTA_EXAMPLES;
const std::string kData = KELTA_TEST_DATA;

struct ReportRun {
  int status;
  std::string out, err;
};

ReportRun report(CommandId command, const std::string& lattice, bool ring,
                 std::function<void(Session&)> configure = {}) {
  std::ostringstream out;
  testing::internal::CaptureStderr();
  const int status = runReport(command, {lattice, ring, false, std::move(configure)}, out);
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

TEST(ReportCommand, ElementNumbersReachTheCommand) {
  const ReportRun at = report(CommandId::FunctionsAtElement, kExamples + "/template.opt", false,
                              [](Session& s) { s.elementReportIndex = 3; });
  EXPECT_EQ(at.status, 0) << at.err;
  EXPECT_EQ(at.out.rfind("Parameters at exit of element 3 (o)\n", 0), 0u) << at.out;

  const ReportRun matrix = report(CommandId::Matrix, kExamples + "/template.opt", false,
                                  [](Session& s) { s.matrixReport = {1, 8}; });
  EXPECT_EQ(matrix.status, 0) << matrix.err;
  EXPECT_EQ(matrix.out.rfind("From element 1(o) to Element 8(qD)\n", 0), 0u) << matrix.out;
}

TEST(ReportCommand, OrbitFollowsTheFirstDipoleArc) {
  const ReportRun orbit = report(CommandId::Orbit, kExamples + "/template.opt", false);
  ASSERT_EQ(orbit.status, 0) << orbit.err;
  // Row 2 is the exit of the 45-degree dipole D (L = 100 cm, B = 5.25298 kG) after 10 cm of drift:
  // X = -rho (1 - cos 45), Z = 10 + rho sin 45, rho = B*rho / B.
  std::istringstream rows(orbit.out);
  std::string row;
  for (int i = 0; i < 4; ++i) std::getline(rows, row);  // the heading, then rows 0, 1, 2
  int n = 0;
  char name[8] = {};
  double s = 0, x = 0, y = 0, z = 0;
  ASSERT_EQ(std::sscanf(row.c_str(), "%d %7s %lf %lf %lf %lf", &n, name, &s, &x, &y, &z), 6) << row;
  const double rho = rigidity(200.0, 0.511006) / 5.25298;
  const double theta = 100.0 / rho;
  EXPECT_NEAR(theta, M_PI / 4, 1e-4);
  EXPECT_NEAR(x, -rho * (1 - std::cos(theta)), 2e-3);
  EXPECT_NEAR(z, 10.0 + rho * std::sin(theta), 2e-3);
  EXPECT_EQ(y, 0.0);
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
