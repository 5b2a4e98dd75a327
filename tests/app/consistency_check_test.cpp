// Consistency Check and Compress.
#include "app/commands/consistency_check.h"

#include "common/text_buffer.h"
#include "session_test_support.h"

namespace kelta::testing {
namespace {

// Runs the consistency check and the compress command through a test session and compares report
// lines, window titles and message boxes with exact texts. A beam line and an element list are
// joined into a complete lattice text. The fixture loads it, runs the check and returns the lines
// of the window that is active afterwards, while the compression test reads its source from a
// scratch file. Scripted file names and dialog edits must be queued before the command that
// consumes them.
std::string latticeWith(const std::string& beamLine, const std::string& list) {
  // The beam line gets its line end here, but the list must bring its own after the last element,
  // because "end list" is appended to it directly.
  return kWaistHeader + "begin lattice. Number of periods=1\n" + beamLine +
         "\nend lattice\n"
         "begin list\n" +
         list + "end list\n";
}

class ConsistencyTest : public SessionTest {
 protected:
  // Closes the lattice left by an earlier call, so the cases of one test do not mix. An empty text
  // selects the session's own template. A command that does not run yields "not run", which equals
  // no expected report.
  std::vector<std::string> check(const std::string& latticeText) {
    if (session->latticeWindow != kNoWindow) host.close(session->latticeWindow);
    if (latticeText.empty())
      session->newLattice();
    else
      typeLattice(latticeText);
    if (!session->execute(CommandId::ConsistencyCheck)) return {"not run"};
    return tableLines(text(host.activeWindow()));
  }
};

TEST_F(ConsistencyTest, TheTemplateHasNoFinding) {
  EXPECT_EQ(check(""), std::vector<std::string>{"Check is finished"});
  EXPECT_EQ(host.title(host.activeWindow()), "Consistency check 2");
}

TEST_F(ConsistencyTest, Findings) {
  const std::string dipole = "D1 L[cm]=100 B[kG]=5 G[kG/cm]=0 Tilt[deg]=0\n";
  struct Case {
    std::string name;
    std::string beamLine;
    std::string list;
    std::vector<std::string> findings;
  };
  // In the field case G1 is off by 1e-4 kG from the dipole's 5 kG and is reported. G2 is off by
  // only 1e-5 kG, so it gets just the tilt finding. In the last case the list lines count from 0,
  // and the second "o" is reported as unused although the beam line names "o".
  const Case cases[] = {
      {"edge between drifts",
       "o G1 o",
       "o L[cm]=10\nG1 B[kG]=5 Angle[deg]=0 EffLen[cm]=0 Tilt[deg]=0\n",
       {"Edge focusing element G1 does not have nearby dipole"}},
      {"edge alone",
       "G1",
       "G1 B[kG]=5 Angle[deg]=0 EffLen[cm]=0 Tilt[deg]=0\n",
       {"Edge focusing element G1 does not have nearby dipole"}},
      {"edge field off by 2e-5",
       "o G1 D1 G2 o",
       "o L[cm]=10\n" + dipole + "G1 B[kG]=5.0001 Angle[deg]=0 EffLen[cm]=0 Tilt[deg]=0\n" +
           "G2 B[kG]=5.00001 Angle[deg]=0 EffLen[cm]=0 Tilt[deg]=1\n",
       {"Magnetic field is different for G1 and D1 by 0.000100 kGs",
        "Tilt angles are is different for G2 and D1 by 1.000000 deg"}},
      {"repeated and unused",
       "o",
       "o L[cm]=10\nq1 L[cm]=10 G[kG/cm]=0.1 Tilt[deg]=0\no L[cm]=20\n",
       {"Element name <o> is repeated at lines 0 and 2 of the element list ",
        "<q1> is listed in the element list but not used in the lattice",
        "<o> is listed in the element list but not used in the lattice"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> expected = c.findings;
    // The closing line follows the findings too, and comparing whole vectors also catches extra or
    // reordered findings.
    expected.emplace_back("Check is finished");
    EXPECT_EQ(check(latticeWith(c.beamLine, c.list)), expected);
  }
}

TEST_F(ConsistencyTest, ReferenceOrbitModeIsRefused) {
  session->newLattice();
  session->control.excitedOrbit = true;
  // Remembered to show that the refusal leaves the active window as it was.
  const WindowId before = host.activeWindow();
  session->execute(CommandId::ConsistencyCheck);
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, "Consistency check does not work in the reference orbit mode");
  EXPECT_EQ(ui.messages[0].caption, "Incorrect operation");
  EXPECT_EQ(host.activeWindow(), before);
}

// --- Compression ------------------------------------------------------------------------------

const std::string kRuns = latticeWith("o1 o2 q1 o1\n  o1 o2 q2",
                                      "o1 L[cm]=10\n"
                                      "o2 L[cm]=20\n"
                                      "# the quadrupoles\n"
                                      "q1 L[cm]=10 G[kG/cm]=0.1 Tilt[deg]=0\n"
                                      "q2 L[cm]=10 G[kG/cm]=-0.1 Tilt[deg]=0\n");

TEST_F(SessionTest, CompressWritesTheOpcFileAndReports) {
  writeFile(scratch / "runs.opt", kRuns);
  ui.fileNames.push_back(path("runs.opt"));
  ui.dialogEdits.push_back([](DialogDescription& d) { d.find("Offset for drifts numbering")->text = "-5"; });
  ASSERT_TRUE(session->execute(CommandId::Compress));
  const std::string output = path("runs.opc");
  // The session keeps "-5" as typed, yet the file must equal a compression with offset "5".
  EXPECT_EQ(readFile(output), compressLattice(splitLines(kRuns), {"5"}).text);
  EXPECT_EQ(host.title(host.activeWindow()), "Compression 1");
  // The beam line uses drifts five times, but the report counts the two distinct ones, o1 and o2.
  EXPECT_EQ(tableLines(text(host.activeWindow())),
            (std::vector<std::string>{"Source file " + path("runs.opt") + " inculudes 2 drifts",
                                      "New file " + output + " replaces them by 2"}));
  EXPECT_EQ(session->compression.offset, "-5");

  // The output exists: the save dialog names another file, or Cancel ends the command.
  ui.fileNames.push_back(path("runs.opt"));
  // The empty name is Cancel in the save dialog. The dialog count below stays at 1, so the command
  // ends before it asks for the offset again.
  ui.fileNames.push_back(std::nullopt);
  session->execute(CommandId::Compress);
  EXPECT_EQ(ui.dialogs.size(), 1u);
}

}  // namespace
}  // namespace kelta::testing
