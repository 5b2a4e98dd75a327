// Consistency Check and Compress.
#include "app/commands/consistency_check.h"

#include "common/text_buffer.h"
#include "session_test_support.h"

namespace kelta::testing {
namespace {

std::string latticeWith(const std::string& beamLine, const std::string& list) {
  return kWaistHeader + "begin lattice. Number of periods=1\n" + beamLine +
         "\nend lattice\n"
         "begin list\n" +
         list + "end list\n";
}

class ConsistencyTest : public SessionTest {
 protected:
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
    expected.emplace_back("Check is finished");
    EXPECT_EQ(check(latticeWith(c.beamLine, c.list)), expected);
  }
}

TEST_F(ConsistencyTest, ReferenceOrbitModeIsRefused) {
  session->newLattice();
  session->control.excitedOrbit = true;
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

std::vector<std::string> section(const std::string& text, const std::string& from, const std::string& to) {
  const std::vector<std::string> lines = splitLines(text);
  std::vector<std::string> out;
  bool inside = false;
  for (const std::string& line : lines) {
    if (line.rfind(to, 0) == 0 && inside) break;
    if (inside) out.push_back(line);
    if (line.rfind(from, 0) == 0) inside = true;
  }
  return out;
}

TEST(Compression, RunsOfDriftsBecomeNumberedDriftsFromTheOffset) {
  for (const char* offset : {"0", "5", "-5"}) {
    SCOPED_TRACE(offset);
    CompressionSettings settings;
    settings.offset = offset;
    const CompressionResult r = compressLattice(splitLines(kRuns), settings);
    ASSERT_TRUE(r.ok);
    const std::string first = offset[0] == '0' ? "oD0" : "oD5";
    const std::string second = offset[0] == '0' ? "oD1" : "oD6";
    EXPECT_EQ(section(r.text, "begin lattice", "end lattice"),
              std::vector<std::string>{first + " q1 " + second + " q2  "});
    EXPECT_EQ(section(r.text, "begin list", "end list"),
              (std::vector<std::string>{"# the quadrupoles", "q1 L[cm]=10 G[kG/cm]=0.1 Tilt[deg]=0",
                                        "q2 L[cm]=10 G[kG/cm]=-0.1 Tilt[deg]=0",
                                        first + " \t L[cm]=30       ", second + " \t L[cm]=40       "}));
    EXPECT_EQ(r.absorbedElements, 2);
    EXPECT_EQ(r.newDrifts, 2);
  }
}

TEST(Compression, EqualRunsShareADriftAndRemovedTypesAreAbsorbed) {
  const std::string source =
      latticeWith("o1 o2 q1 o2 o1 s1 k1 q1 c1 o1 o1 o1 q1 o1 q1 o1 q1 o1 q1 o1",
                  "o1 L[cm]=10\no2 L[cm]=20\nq1 L[cm]=10 G[kG/cm]=0.1 Tilt[deg]=0\n"
                  "s1 L[cm]=5 S[kG/cm/cm]=1 Tilt[deg]=0\nk1 L[cm]=5 B[kG]=0 Tilt[deg]=0\n"
                  "c1 L[cm]=30 B[kG]=1 Aperture[cm]=0\n");
  CompressionSettings settings;
  settings.removeSextupoles = settings.removeCorrectors = settings.removeSolenoids = true;
  const CompressionResult r = compressLattice(splitLines(source), settings);
  ASSERT_TRUE(r.ok);
  // 30 | 40 | 60 | 10 | 10 | 10 | 10: nine names to a line.
  EXPECT_EQ(section(r.text, "begin lattice", "end lattice"),
            (std::vector<std::string>{"oD0 q1 oD1 q1 oD2 q1 oD3 q1 oD3 ", "q1 oD3 q1 oD3  "}));
  EXPECT_EQ(r.newDrifts, 4);
  EXPECT_EQ(r.absorbedElements, 5);
  EXPECT_EQ(
      compressionReport(r, settings, "a.opt", "a.opc"),
      (std::vector<std::string>{"Source file a.opt inculudes 5 drifts, sextupoles, solenoids, and correctors",
                                "New file a.opc replaces them by 4"}));
}

TEST(Compression, AUserMatrixKeepsItsRowsAndTheListStaysIntact) {
  const std::string source = latticeWith("o1 q1 o1 X1",
                                         "o1 L[cm]=10\nq1 L[cm]=10 G[kG/cm]=0.1 Tilt[deg]=0\n"
                                         "X1 E[MeV]=0 L[cm]=0\n1 0 0 0 0 0\n0 1 0 0 0 0\n0 0 1 0 0 0\n"
                                         "0 0 0 1 0 0\n0 0 0 0 1 0\n0 0 0 0 0 1\n");
  const CompressionResult r = compressLattice(splitLines(source), {});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(section(r.text, "begin lattice", "end lattice"), std::vector<std::string>{"oD0 q1 oD0 X1  "});
  const std::vector<std::string> list = section(r.text, "begin list", "end list");
  ASSERT_EQ(list.size(), 9u);
  EXPECT_EQ(list[1], "X1 E[MeV]=0 L[cm]=0");
  EXPECT_EQ(list[7], "0 0 0 0 0 1");
  EXPECT_EQ(list[8], "oD0 \t L[cm]=10       ");
}

TEST(Compression, AbsorbedElementsStayListedWhenTheBeamLineHoldsAVariable) {
  std::string source = "$cell=\"q1 o1 o1\"\n" +
                       latticeWith("$cell o1 q1", "o1 L[cm]=10\nq1 L[cm]=10 G[kG/cm]=0.1 Tilt[deg]=0\n");
  const CompressionResult r = compressLattice(splitLines(source), {});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(section(r.text, "begin lattice", "end lattice"), std::vector<std::string>{"$cell oD0 q1  "});
  EXPECT_EQ(section(r.text, "begin list", "end list"),
            (std::vector<std::string>{"o1 L[cm]=10", "q1 L[cm]=10 G[kG/cm]=0.1 Tilt[deg]=0",
                                      "oD0 \t L[cm]=10       "}));
}

TEST(Compression, TheBlocksAfterTheListAreKept) {
  const std::string blocks =
      "TrajParamBlock\nX[cm]=0.1 Px=0 Y[cm]=0 Py=0 L[cm]=0 dP/P=0\nEndTrajParamBlock\n"
      "4D_BetaBlock\nBetaX1[cm]=100 AlfaX1=0\n"
      "BetaFitBlock\nq1 q2\nEndBetaFitBlock\n";
  const CompressionResult r = compressLattice(splitLines(kRuns + blocks), {});
  ASSERT_TRUE(r.ok);
  const size_t end = r.text.find("end list\n");
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(r.text.substr(end), "end list\n" + blocks);
}

TEST(Compression, AnElementLineThatDoesNotScanIsAnError) {
  const std::string source = latticeWith("o1", "o1 L[cm]=10\n9x L[cm]=1\n");
  EXPECT_FALSE(compressLattice(splitLines(source), {}).ok);
}

TEST_F(SessionTest, CompressWritesTheOpcFileAndReports) {
  writeFile(scratch / "runs.opt", kRuns);
  ui.fileNames.push_back(path("runs.opt"));
  ui.dialogEdits.push_back([](DialogDescription& d) { d.find("Offset for drifts numbering")->text = "-5"; });
  ASSERT_TRUE(session->execute(CommandId::Compress));
  const std::string output = path("runs.opc");
  EXPECT_EQ(readFile(output), compressLattice(splitLines(kRuns), {"5"}).text);
  EXPECT_EQ(host.title(host.activeWindow()), "Compression 1");
  EXPECT_EQ(tableLines(text(host.activeWindow())),
            (std::vector<std::string>{"Source file " + path("runs.opt") + " inculudes 2 drifts",
                                      "New file " + output + " replaces them by 2"}));
  EXPECT_EQ(session->compression.offset, "-5");

  // The output exists: the save dialog names another file, or Cancel ends the command.
  ui.fileNames.push_back(path("runs.opt"));
  ui.fileNames.push_back(std::nullopt);
  session->execute(CommandId::Compress);
  EXPECT_EQ(ui.dialogs.size(), 1u);
}

}  // namespace
}  // namespace kelta::testing
