/*
 * Runs the text reports on lattice files and checks the status, the output and the messages. The
 * report overloads with fewer settings fill a ReportOptions and hand it to the one that calls
 * runReport under captureRun. The tables are then split by lines, fields and nameColumn, or read
 * with sscanf where numbers are compared with a formula. Two tests also call applyDialogSettings
 * and applyClosureOptions directly, to see which settings the options change. Many expected texts
 * hold the exact blanks and tabs, so a change of a table's format has to be made here too.
 */
#include "cli/report_command.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "app/session/session.h"
#include "app/session/window_host.h"
#include "cli_test_support.h"
#include "common/ui.h"
#include "lattice/element.h"

namespace kelta::cli {
namespace {

using namespace support;
using ReportRun = CliRun;

// The one overload that starts a command; captureRun supplies the stream on which the table is
// written.
ReportRun report(CommandId command, const ReportOptions& options) {
  return captureRun([&](std::ostream& out) { return runReport(command, options, out); });
}

// The third argument picks the overload: a bool leads here, DialogSettings to the next one.
// configure can change the Session directly, for instance to set the element number of a report.
ReportRun report(CommandId command, const std::string& lattice, bool ring,
                 std::function<void(Session&)> configure = {}) {
  ReportOptions options;
  options.lattice = lattice;
  options.ring = ring;
  options.configure = std::move(configure);
  return report(command, options);
}

// Without the last argument the lattice is treated as a line and not as a ring.
ReportRun report(CommandId command, const std::string& lattice, const DialogSettings& dialog,
                 bool ring = false) {
  ReportOptions options;
  options.lattice = lattice;
  options.ring = ring;
  options.dialog = dialog;
  return report(command, options);
}

TEST(ReportCommand, PrintsTheTableOfTheCommand) {
  const ReportRun close = report(CommandId::CloseLattice, kExamples + "/ring.opt", true);
  EXPECT_EQ(close.status, 0) << close.err;
  // Comparing at position 0 makes sure that nothing is printed before the heading.
  EXPECT_EQ(close.out.rfind("Parameters at the end of the lattice\n", 0), 0u) << close.out;
  EXPECT_NE(close.out.find("Qx*Nper="), std::string::npos);

  const ReportRun functions = report(CommandId::Functions, kExamples + "/template.opt", false);
  EXPECT_EQ(functions.status, 0) << functions.err;
  EXPECT_EQ(functions.out.rfind("# N \tNAME \tS[cm]", 0), 0u) << functions.out;
  EXPECT_NE(functions.out.find("\tSTART\t"), std::string::npos);
}

TEST(ReportCommand, ElementNumbersReachTheCommand) {
  // The lambda sets the number in the session, and the heading must repeat it with the element's
  // name. The matrix report below does the same with a pair, first and last element.
  const ReportRun at = report(CommandId::FunctionsAtElement, kExamples + "/template.opt", false,
                              [](Session& s) { s.elementReportIndex = 3; });
  EXPECT_EQ(at.status, 0) << at.err;
  EXPECT_EQ(at.out.rfind("Parameters at exit of element 3 (o)\n", 0), 0u) << at.out;

  const ReportRun matrix = report(CommandId::Matrix, kExamples + "/template.opt", false, [](Session& s) {
    s.matrixReport = {1, 8};
  });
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
  // Each getline overwrites row, so after four reads it holds the last one, row 2.
  for (int i = 0; i < 4; ++i) std::getline(rows, row);  // the heading, then rows 0, 1, 2
  int n = 0;
  char name[8] = {};
  double s = 0, x = 0, y = 0, z = 0;
  // The 7 in %7s leaves room for the closing zero in name[8]. Six conversions are required, so a
  // missing column can't leave a zero behind that looks like a result.
  ASSERT_EQ(std::sscanf(row.c_str(), "%d %7s %lf %lf %lf %lf", &n, name, &s, &x, &y, &z), 6) << row;
  // The arc of 100 cm over 45 degrees makes rho about 127.32 cm. The exit is then expected at X =
  // -37.29 and Z = 10 + 90.03 = 100.03.
  const double rho = rigidity(200.0, kElectronMassMeV) / 5.25298;
  const double theta = 100.0 / rho;
  // Tests the premise of the formulas first: if energy and field no longer give 45 degrees, this
  // line fails and not just the coordinates.
  EXPECT_NEAR(theta, M_PI / 4, 1e-4);
  EXPECT_NEAR(x, -rho * (1 - std::cos(theta)), 2e-3);
  EXPECT_NEAR(z, 10.0 + rho * std::sin(theta), 2e-3);
  // The bend lies in the horizontal plane, so y must be exactly zero and needs no tolerance.
  EXPECT_EQ(y, 0.0);
}

TEST(ReportCommand, AFailedCommandPrintsItsMessageAndFails) {
  const ReportRun drifts = report(CommandId::CloseLattice, kData + "/drift_ring.opt", true);
  EXPECT_EQ(drifts.status, 1);
  EXPECT_EQ(drifts.out, "");
  EXPECT_EQ(drifts.err, "Close Error: Cannot close for X&Y\n");

  // Here it is the lattice file that has the error, and the command must end in the same way. The
  // message is searched for in the whole text since more may be printed around it.
  const ReportRun broken = report(CommandId::Integrals, kData + "/broken.opt", true);
  EXPECT_EQ(broken.status, 1);
  EXPECT_NE(broken.err.find("No such element with name qX"), std::string::npos) << broken.err;
}

// The newline is dropped and one at the end adds no empty entry: "a\nb\n" gives two lines and an
// empty text none. The sizes checked below are therefore numbers of printed lines.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

// Keeps empty fields and blanks, so the positions stay those of the columns: "a\t\tb" gives three
// fields. A line without a tab gives one field, the line itself.
std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> result;
  size_t start = 0;
  for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
    result.push_back(line.substr(start, tab - start));
  result.push_back(line.substr(start));
  return result;
}

// The second column of every line after the heading: the names of a named table.
std::vector<std::string> nameColumn(const std::string& text) {
  std::vector<std::string> names;
  const std::vector<std::string> all = lines(text);
  // at(1) throws for a line that has no second column, which fails the test instead of reading
  // past the end.
  for (size_t i = 1; i < all.size(); ++i) names.push_back(fields(all[i]).at(1));
  return names;
}

TEST(ReportOptions, DialogSettingsReachTheRecordOfTheirCommandOnly) {
  ScriptedUi ui;
  HeadlessWindowHost host;
  // Never given any settings: it holds the defaults against which the other two sessions are
  // compared.
  Session fresh(ui, host);
  HeadlessWindowHost host2;
  Session s(ui, host2);
  DialogSettings d;
  d.filter = "Q*";
  // noNames has the opposite sense of the record's printNames, so true must arrive there as false.
  d.matchCase = d.noNames = d.omitFirstLetter = d.energy = d.sFromZero = true;
  d.step = 2.5;
  d.start = 3;
  d.stop = 7;

  applyDialogSettings(CommandId::Functions, d, s);
  const FunctionTableOptions& f = s.functionReport.options;
  EXPECT_EQ(f.filter, "Q*");
  EXPECT_TRUE(f.matchCase && !f.printNames && f.omitFirstLetter && f.printEnergy && f.sFromZero);
  EXPECT_EQ(f.step, 2.5);
  EXPECT_EQ(f.startElement, 3);
  EXPECT_EQ(f.stopElement, 7);
  // These checks have to stand before the later calls, which put the same filter into the listing
  // and the trajectory records of this session.
  EXPECT_EQ(s.latticeListing.options.filter, "*");
  EXPECT_EQ(s.trajectoryReport.options.filter, "*");
  EXPECT_EQ(s.integrationStep, fresh.integrationStep);

  applyDialogSettings(CommandId::ViewLattice, d, s);
  const LatticeListingOptions& listing = s.latticeListing.options;
  EXPECT_EQ(listing.filter, "Q*");
  EXPECT_TRUE(listing.matchCase && listing.omitFirstLetter);
  // The multipole order and the BdL switch aren't touched by these settings and keep their
  // defaults.
  EXPECT_EQ(listing.multipoleOrder, "*");
  EXPECT_FALSE(listing.printBdL);

  applyDialogSettings(CommandId::Integrals, d, s);
  // The integrals have no filter or range to check; their step goes to the session's own
  // integrationStep.
  EXPECT_EQ(s.integrationStep, 2.5);

  applyDialogSettings(CommandId::Orbit, d, s);
  EXPECT_EQ(s.orbitReport.options.filter, "Q*");
  EXPECT_EQ(s.orbitReport.options.step, 2.5);  // "Step [cm]"
  // The step must not end up in the path length, which is another setting of the same report.
  EXPECT_EQ(s.orbitReport.pathLength, fresh.orbitReport.pathLength);
  // not an orbit option here
  EXPECT_EQ(s.orbitReport.options.matchCase, fresh.orbitReport.options.matchCase);

  applyDialogSettings(CommandId::TypeTrajectory, d, s);
  const TrajectoryTableOptions& t = s.trajectoryReport.options;
  EXPECT_EQ(t.filter, "Q*");
  EXPECT_TRUE(t.matchCase && !t.printNames);
  EXPECT_EQ(t.step, 2.5);
  EXPECT_EQ(t.startElement, 3);
  EXPECT_EQ(t.stopElement, 7);

  // Nothing given: every record keeps the session's value.
  HeadlessWindowHost host3;
  // A setting that isn't given must leave the record alone and not write an empty or zero value
  // over it. One session goes through the five commands, so a stray write by one of them shows up
  // in the comparison.
  Session untouched(ui, host3);
  for (CommandId c : {CommandId::Functions, CommandId::ViewLattice, CommandId::Integrals, CommandId::Orbit,
                      CommandId::TypeTrajectory})
    applyDialogSettings(c, DialogSettings{}, untouched);
  EXPECT_EQ(untouched.functionReport.options.filter, fresh.functionReport.options.filter);
  EXPECT_EQ(untouched.functionReport.options.printNames, fresh.functionReport.options.printNames);
  EXPECT_EQ(untouched.functionReport.options.step, fresh.functionReport.options.step);
  EXPECT_EQ(untouched.integrationStep, fresh.integrationStep);
  const OrbitReportSettings& orbit = untouched.orbitReport;
  EXPECT_EQ(orbit.initialX, fresh.orbitReport.initialX);
  EXPECT_EQ(orbit.initialY, fresh.orbitReport.initialY);
  EXPECT_EQ(orbit.initialZ, fresh.orbitReport.initialZ);
  EXPECT_EQ(orbit.initialXAngle, fresh.orbitReport.initialXAngle);
  EXPECT_EQ(orbit.pathLength, fresh.orbitReport.pathLength);
  EXPECT_EQ(orbit.options.step, fresh.orbitReport.options.step);
  EXPECT_EQ(untouched.trajectoryReport.options.printNames, fresh.trajectoryReport.options.printNames);
}

TEST(ReportOptions, FunctionsTableFollowsItsOptions) {
  // Three 10 cm drifts OA O2 OA from a waist (beta0 100 and 400 cm), header S = 5 cm.
  const std::string drifts = kData + "/batch_drifts.opt";
  struct Case {
    const char* what;
    DialogSettings dialog;
    std::vector<std::string> names;
  };
  // Builds the settings inside the table of cases; what the lambda doesn't set stays not given.
  auto with = [](auto set) {
    DialogSettings d;
    set(d);
    return d;
  };
  // START and END frame the named table whatever the filter is. With the first letter omitted OA
  // becomes A, while O2 keeps its letter.
  const Case cases[] = {
      {"defaults", {}, {"START", "OA", "O2", "OA", "END"}},
      {"filter", with([](DialogSettings& d) { d.filter = "o2"; }), {"START", "O2", "END"}},
      {"match case",
       with([](DialogSettings& d) {
         // The same filter as in the case before, where it found O2. With case respected it
         // matches nothing and only the frame is left.
         d.filter = "o2";
         d.matchCase = true;
       }),
       {"START", "END"}},
      {"first letter",
       with([](DialogSettings& d) { d.omitFirstLetter = true; }),
       {"START", "A", "O2", "A", "END"}},
      {"range",
       with([](DialogSettings& d) {
         // Elements are counted from 1 and both ends belong to the range, so 1 to 2 drops the
         // second OA.
         d.start = 1;
         d.stop = 2;
       }),
       {"START", "OA", "O2", "END"}},
      {"step",
       with([](DialogSettings& d) {
         // The 10 cm of O2 give three rows at a step of 5 cm. The filter keeps the rows of the
         // other two drifts out of the comparison.
         d.step = 5;
         d.filter = "O2";
       }),
       {"START", "O2", "O2", "O2", "END"}},
  };
  for (const Case& c : cases) {
    const ReportRun r = report(CommandId::Functions, drifts, c.dialog);
    ASSERT_EQ(r.status, 0) << c.what << r.err;
    EXPECT_EQ(nameColumn(r.out), c.names) << c.what;
  }

  DialogSettings d;
  d.energy = true;
  d.sFromZero = true;
  const ReportRun energy = report(CommandId::Functions, drifts, d);
  const std::vector<std::string> e = lines(energy.out);
  // The heading, START, three drifts and END.
  ASSERT_EQ(e.size(), 6u);
  EXPECT_EQ(e[0].substr(e[0].size() - 12), " \tNuY\tEnergy");
  // S starts at 0 and not at the header's 5 cm because of sFromZero, and the last field is the
  // energy column that was asked for.
  EXPECT_EQ(e[1], "   0\tSTART\t  0.00\t100\t0\t400\t0\t0\t0\t0\t0\t0\t0\t200");
  // beta = 100 + 10^2/100 after the first drift, alfa = -10/100
  EXPECT_EQ(fields(e[2]).at(2), " 10.00");
  EXPECT_EQ(fields(e[2]).at(3), "101");
  EXPECT_EQ(fields(e[2]).at(4), "-0.1");

  // Clears the energy and sFromZero settings as well, so the next table differs from the default
  // one by the missing names alone.
  d = {};
  d.noNames = true;
  const ReportRun plain = report(CommandId::Functions, drifts, d);
  const std::vector<std::string> p = lines(plain.out);
  ASSERT_EQ(p.size(), 5u);  // no END line without names
  EXPECT_EQ(p[0].rfind("# N \tS[cm] \tBetaX", 0), 0u);
  EXPECT_EQ(p[2].substr(p[2].size() - 5), "  0 0");  // a drift's marks for external plots
}

TEST(ReportOptions, FunctionsOutputSavesTheTableFile) {
  const std::string path = ::testing::TempDir() + "kelta_cli_functions.dat";
  // The file may be left from an earlier run; removing it makes sure that what is read below was
  // written by this one.
  std::remove(path.c_str());
  ReportOptions options;
  options.lattice = kData + "/batch_drifts.opt";
  options.output = path;
  const ReportRun saved = report(CommandId::Functions, options);
  EXPECT_EQ(saved.status, 0) << saved.err;
  // With an output file the table doesn't appear on the output stream too. The note about the save
  // goes to stderr although the command succeeded.
  EXPECT_EQ(saved.out, "");
  EXPECT_EQ(saved.err.rfind("Save is done to file -: ", 0), 0u) << saved.err;
  const std::string file = readFile(path);
  const std::vector<std::string> l = lines(file);
  ASSERT_EQ(l.size(), 6u) << file;
  EXPECT_EQ(l[0],
            "# N \tNAME \tS[cm] \tBetaX \tAlfaX \tBetaY \tAlfaY \tDspX \tDspXp \tDspY \tDspYp \tNuX \tNuY ");
  // After 10 cm from the waist, S = 5 + 10 = 15, BetaY = 400 + 10^2/400 = 400.25 and AlfaY =
  // -10/400 = -0.025. The tunes are the phase over 2 pi: atan(10/100) / 2 pi = 0.0158628 and
  // atan(10/400) / 2 pi = 0.00397804.
  EXPECT_EQ(l[2], "   1\tOA\t 15.00\t101\t-0.1\t400.25\t-0.025\t0\t0\t0\t0\t0.0158628\t0.00397804 ");
  std::remove(path.c_str());

  // Saving doesn't create directories, so this path can't be opened and the command must fail.
  options.output = ::testing::TempDir() + "no/such/directory/functions.dat";
  const ReportRun failed = report(CommandId::Functions, options);
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.err.find("Error to open file for save. File name -"), std::string::npos) << failed.err;
}

TEST(ReportOptions, ListingAndBdLFollowTheirOptions) {
  const std::string magnets = kData + "/batch_magnets.opt";
  ReportOptions options;
  options.lattice = magnets;
  options.dialog.filter = "q*";
  options.dialog.omitFirstLetter = true;
  // The BdL switch is set on the session itself, while the filter and the omitted letter come from
  // the dialog settings. Both ways have to work in one run.
  options.configure = [](Session& s) { s.latticeListing.options.printBdL = true; };
  const ReportRun bdl = report(CommandId::ViewLattice, options);
  EXPECT_EQ(bdl.status, 0) << bdl.err;
  // The small q finds the capital names because case is ignored by default. QF1 and QF10 lose
  // their Q, but Q and Q2 keep it. No heading is printed in this form, which is why the next run
  // can expect an empty output.
  EXPECT_EQ(bdl.out, "F1.BDL 1 1600.000  \nF10.BDL 1 1620.000  \nQ.BDL 1 -2000.000 \nQ2.BDL 1 1851.000  \n");

  options.dialog.matchCase = true;  // no name begins with a small q
  const ReportRun none = report(CommandId::ViewLattice, options);
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "");

  DialogSettings d;
  d.filter = "QF*";
  d.matchCase = true;
  const ReportRun listing = report(CommandId::ViewLattice, magnets, d);
  EXPECT_EQ(listing.status, 0);
  const std::vector<std::string> l = lines(listing.out);
  ASSERT_EQ(l.size(), 7u) << listing.out;  // the heading, QF1, QF10, QF1b and three footer lines
  // The table puts a blank before each tab and fields doesn't trim it, so it belongs to the
  // expected name.
  EXPECT_EQ(fields(l[1]).at(1), "QF1 ");
  EXPECT_EQ(fields(l[2]).at(1), "QF10 ");
  EXPECT_EQ(l[3].rfind("29 \tQF1b \t450 \t20 ", 0), 0u) << l[3];
  EXPECT_EQ(l[4], " Total Length for one period = 480 cm");
}

TEST(ReportOptions, OrbitStepCutsTheDipoleArc) {
  DialogSettings d;
  // A step of 50 cm cuts the 100 cm dipole into three pieces of 33.3 cm and not into two of 50,
  // hence 15 degrees for each.
  d.step = 50;
  d.filter = "D";
  const ReportRun orbit = report(CommandId::Orbit, kExamples + "/template.opt", d);
  ASSERT_EQ(orbit.status, 0) << orbit.err;
  const std::vector<std::string> l = lines(orbit.out);
  // The heading, the start row and the three pieces; the loop reads up to l[4].
  ASSERT_GE(l.size(), 5u);
  // The 45-degree dipole after the 10 cm drift in three pieces: theta = 15, 30, 45 degrees,
  // X = -rho (1 - cos theta), Z = 10 + rho sin theta.
  const double rho = rigidity(200.0, kElectronMassMeV) / 5.25298;
  for (int k = 1; k <= 3; ++k) {
    int n = 0;
    char name[8] = {};
    double s = 0, x = 0, y = 0, z = 0, theta = 0;
    // Line k + 1 skips the heading and the start row. The seventh number is the direction of the
    // orbit in degrees.
    ASSERT_EQ(std::sscanf(l[static_cast<size_t>(k + 1)].c_str(), "%d %7s %lf %lf %lf %lf %lf", &n, name, &s,
                          &x, &y, &z, &theta),
              7);
    // pi / 12 is 15 degrees. For k = 1 and rho = 127.32 cm this gives X = -4.34 and Z = 42.95.
    const double angle = k * M_PI / 12;
    EXPECT_EQ(std::string(name), "D");
    EXPECT_NEAR(x, -rho * (1 - std::cos(angle)), 2e-3);
    EXPECT_NEAR(z, 10 + rho * std::sin(angle), 2e-3);
    // The printed angle is negative, in keeping with the bend towards negative X.
    EXPECT_NEAR(theta, -15.0 * k, 1e-3);
  }
}

TEST(ReportOptions, TrajectoryTableFollowsItsOptions) {
  const std::string lattice = kData + "/batch_trajectory.opt";
  DialogSettings d;
  d.filter = "q*";
  d.step = 5;
  const ReportRun named = report(CommandId::TypeTrajectory, lattice, d);
  ASSERT_EQ(named.status, 0) << named.err;
  // Unlike the functions table this one has no END row. A step of 5 cm gives three rows for each
  // quadrupole.
  EXPECT_EQ(nameColumn(named.out), (std::vector<std::string>{"START", "QF", "QF", "QF", "QD", "QD", "QD"}));
  const std::vector<std::string> start = fields(lines(named.out).at(1));
  EXPECT_EQ(start.at(2), "0.1");  // x of the TrajParamBlock
  EXPECT_EQ(start.at(3), "1");    // 1000 x'

  d = {};
  d.noNames = true;
  // The start row 0 is printed although the range begins at 2, so four rows follow the heading.
  d.start = 2;
  d.stop = 4;
  const ReportRun plain = report(CommandId::TypeTrajectory, lattice, d);
  ASSERT_EQ(plain.status, 0) << plain.err;
  const std::vector<std::string> l = lines(plain.out);
  ASSERT_EQ(l.size(), 5u);
  EXPECT_EQ(l[0], "# N   L \tX[cm] \tPx[mrad] \tY[cm] \tPy[mrad] \tS[cm] \tDeltaP/P");
  std::vector<int> numbers;
  // stoi skips leading blanks and stops at the first character that isn't a digit, so it reads the
  // element number from the unsplit line.
  for (size_t i = 1; i < l.size(); ++i) numbers.push_back(std::stoi(l[i]));
  EXPECT_EQ(numbers, (std::vector<int>{0, 2, 3, 4}));
  EXPECT_EQ(l[2].substr(l[2].size() - 5), "  3 3");  // QF, a focusing lens
}

TEST(ReportOptions, CloseTrajectoryPrintsTheBlockItWrote) {
  // A ring without correctors at dP/P = 0: the closed orbit is zero; the s/dP line of the
  // 4D closure stays as written.
  const ReportRun ring = report(CommandId::CloseTrajectory, kExamples + "/ring.opt", true);
  EXPECT_EQ(ring.status, 0) << ring.err;
  EXPECT_EQ(ring.err, "");
  // The whole output is compared. X, Y and their angles are newly written as a plain 0, while "0."
  // in the last line is the text from the file.
  EXPECT_EQ(ring.out,
            "TrajParamBlock\n\tX[cm]=0 \tTeta_X[rad]=0\n\tY[cm]=0 \tTeta_Y[rad]=0\n\ts[cm]=0. \tDeltaP/P=0.\n"
            "EndTrajParamBlock\n");

  // The damped iteration of a low-tune cell does not converge in the default iterations.
  const ReportRun slow = report(CommandId::CloseTrajectory, kData + "/batch_trajectory.opt", true);
  EXPECT_EQ(slow.status, 1);
  // An orbit that didn't converge must not be printed as if it were a result.
  EXPECT_EQ(slow.out, "");
  EXPECT_EQ(slow.err.rfind("Close Error: Cannot close trajectory.", 0), 0u) << slow.err;

  // The closure needs a TrajParamBlock in the lattice. The question about creating one is printed
  // as a message, nobody answers it, and the command ends as failed.
  const ReportRun missing = report(CommandId::CloseTrajectory, kData + "/batch_drifts.opt", true);
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "Trajectory: There is no TrajParamBlock. Do you want to create it?\n");
}

TEST(ReportOptions, ClosureOptionsChooseHowTheOrbitCloses) {
  // The low-tune cell closes at once by the linear closure, and by the damped iteration when
  // it may take larger steps; both find the same orbit.
  auto closedOrbit = [](const ClosureOptions& closure) {
    ReportOptions options;
    options.lattice = kData + "/batch_trajectory.opt";
    options.ring = true;
    options.closure = closure;
    const ReportRun run = report(CommandId::CloseTrajectory, options);
    EXPECT_EQ(run.status, 0) << run.err;
    // Set to zero so that an early return hands back defined values, which the checks for a
    // displaced orbit then reject.
    std::array<double, 4> v{};
    const std::vector<std::string> l = lines(run.out);
    EXPECT_EQ(l.size(), 5u) << run.out;
    if (l.size() < 3) return v;
    EXPECT_EQ(std::sscanf(l[1].c_str(), "\tX[cm]=%lg \tTeta_X[rad]=%lg", &v[0], &v[1]), 2) << l[1];
    EXPECT_EQ(std::sscanf(l[2].c_str(), "\tY[cm]=%lg \tTeta_Y[rad]=%lg", &v[2], &v[3]), 2) << l[2];
    return v;
  };
  ClosureOptions linear;
  linear.linear = true;
  ClosureOptions damped;
  // The accuracy is much finer than the 1e-6 allowed in the comparison below, so what is left of
  // the iteration doesn't decide the result. The large limit gives the small steps enough room to
  // get there.
  damped.convergence = 0.5;
  damped.iterations = 100000;
  damped.accuracy = 1e-12;
  const std::array<double, 4> a = closedOrbit(linear), b = closedOrbit(damped);
  // Two orbits of zero would agree as well, so both planes must show a displacement before the
  // comparison means anything.
  EXPECT_GT(std::fabs(a[0]), 1e-4);  // the tilted corrector moves the orbit in both planes
  EXPECT_GT(std::fabs(a[2]), 1e-5);
  // The tolerance is about 1e-6 for small values and grows in proportion for large ones.
  for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(a[i], b[i], 1e-6 * (1 + std::fabs(a[i]))) << i;

  TrajectoryClosureSettings settings;
  ClosureOptions full;
  full.full6D = true;
  // One option has to move two settings together: the restriction to the transverse planes goes
  // off and the general 6D closure goes on.
  applyClosureOptions(full, settings);
  EXPECT_FALSE(settings.transverseOnly);
  EXPECT_TRUE(settings.generalClosure6D);
}

}  // namespace
}  // namespace kelta::cli
