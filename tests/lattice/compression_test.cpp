// Compress: runs of drifts made one drift, absorbed types, and what the file keeps.
#include "lattice/compression.h"

#include <gtest/gtest.h>

#include "common/text_buffer.h"

namespace kelta {
namespace {

// Must stay defined above kRuns: objects at namespace scope are initialised in the order in which
// the file defines them, and kRuns is built from this string at start-up.
const std::string kHeader =
    "Kelta\n"
    "Energy[MeV]=200  Mass[MeV]=0.511006\n"
    "Emittance: ex[cm]=1e-5  ey[cm]=1e-7  DP/P=1e-4\n"
    "Initial: BetaX[cm]=100 \tBetaY[cm]=400\n"
    "         AlfaX=0 \tAlfaY=0\n"
    "         DispersX[cm]=0 \tDispersY[cm]=0\n"
    "         Dsp_PrimeX=0     DspPrimeY=0\n"
    "         X=0\tY=0\tZ=0\tS=0\n"
    "         tetaX=0     tetaY=0\n";

// The line break after beamLine is added here, but list has to end its own last line, or "end
// list" would be joined to it.
std::string latticeWith(const std::string& beamLine, const std::string& list) {
  return kHeader + "begin lattice. Number of periods=1\n" + beamLine +
         "\nend lattice\n"
         "begin list\n" +
         list + "end list\n";
}

// Two runs of drifts: o1 o2 before q1 is 10 + 20 = 30 cm, and o1, o1, o2 before q2 is 10 + 10 + 20
// = 40 cm. The second run crosses a line break, which must not split it.
const std::string kRuns = latticeWith("o1 o2 q1 o1\n  o1 o2 q2",
                                      "o1 L[cm]=10\n"
                                      "o2 L[cm]=20\n"
                                      "# the quadrupoles\n"
                                      "q1 L[cm]=10 G[kG/cm]=0.1 Tilt[deg]=0\n"
                                      "q2 L[cm]=10 G[kG/cm]=-0.1 Tilt[deg]=0\n");

// Returns the lines between the first one that starts with from and the next one that starts with
// to. Prefixes are compared, so "begin lattice" also matches a line that goes on with the number
// of periods. The result is empty if from does not occur, and runs to the end of the text if to is
// missing.
std::vector<std::string> section(const std::string& text, const std::string& from, const std::string& to) {
  const std::vector<std::string> lines = splitLines(text);
  std::vector<std::string> out;
  bool inside = false;
  for (const std::string& line : lines) {
    // The order of the three tests keeps both marker lines out: the end is tested before a line is
    // stored, the beginning after.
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
    // The sign of the offset is dropped, so "-5" numbers the drifts from oD5 just as "5" does.
    const std::string first = offset[0] == '0' ? "oD0" : "oD5";
    const std::string second = offset[0] == '0' ? "oD1" : "oD6";
    EXPECT_EQ(section(r.text, "begin lattice", "end lattice"),
              std::vector<std::string>{first + " q1 " + second + " q2  "});
    EXPECT_EQ(section(r.text, "begin list", "end list"),
              (std::vector<std::string>{"# the quadrupoles", "q1 L[cm]=10 G[kG/cm]=0.1 Tilt[deg]=0",
                                        "q2 L[cm]=10 G[kG/cm]=-0.1 Tilt[deg]=0",
                                        first + " \t L[cm]=30       ", second + " \t L[cm]=40       "}));
    // Counts list entries and not places in the beam line: o1 and o2 stand there five times in
    // all, but are two elements.
    EXPECT_EQ(r.absorbedElements, 2);
    EXPECT_EQ(r.newDrifts, 2);
  }
}

TEST(Compression, EqualRunsShareADriftAndRemovedTypesAreAbsorbed) {
  // The second run is o2 o1 s1 k1, 20 + 10 + 5 + 5 = 40 cm, and the third is c1 and three o1, 30 +
  // 30 = 60 cm. Absorbed elements add their length to the run they stand in.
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
  // Seven runs need four drifts, because the four runs of 10 cm share oD3. The five absorbed
  // elements are o1, o2, s1, k1 and c1.
  EXPECT_EQ(r.newDrifts, 4);
  EXPECT_EQ(r.absorbedElements, 5);
  EXPECT_EQ(
      compressionReport(r, settings, "a.opt", "a.opc"),
      (std::vector<std::string>{"Source file a.opt inculudes 5 drifts, sextupoles, solenoids, and correctors",
                                "New file a.opc replaces them by 4"}));
}

// The six rows below X1 start with digits and are no element lines. They have to be copied along
// with X1 and not scanned for names.
TEST(Compression, AUserMatrixKeepsItsRowsAndTheListStaysIntact) {
  const std::string source = latticeWith("o1 q1 o1 X1",
                                         "o1 L[cm]=10\nq1 L[cm]=10 G[kG/cm]=0.1 Tilt[deg]=0\n"
                                         "X1 E[MeV]=0 L[cm]=0\n1 0 0 0 0 0\n0 1 0 0 0 0\n0 0 1 0 0 0\n"
                                         "0 0 0 1 0 0\n0 0 0 0 1 0\n0 0 0 0 0 1\n");
  const CompressionResult r = compressLattice(splitLines(source), {});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(section(r.text, "begin lattice", "end lattice"), std::vector<std::string>{"oD0 q1 oD0 X1  "});
  const std::vector<std::string> list = section(r.text, "begin list", "end list");
  // Nine lines: q1, X1, its six rows and the new drift. The entry of o1 is gone, since the beam
  // line no longer uses it.
  ASSERT_EQ(list.size(), 9u);
  EXPECT_EQ(list[1], "X1 E[MeV]=0 L[cm]=0");
  EXPECT_EQ(list[7], "0 0 0 0 0 1");
  EXPECT_EQ(list[8], "oD0 \t L[cm]=10       ");
}

// The variable is copied by name and the drifts inside it are not merged, so "$cell" still needs
// o1 and its entry must stay in the list. The o1 after "$cell" is a run of its own and becomes
// oD0.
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
  // The blocks are appended to a complete lattice, and everything from "end list" on must come out
  // character for character.
  const CompressionResult r = compressLattice(splitLines(kRuns + blocks), {});
  ASSERT_TRUE(r.ok);
  const size_t end = r.text.find("end list\n");
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(r.text.substr(end), "end list\n" + blocks);
}

// An element name has to begin with a type letter, so "9x" cannot be one. The whole compression
// fails, although the beam line never uses that entry.
TEST(Compression, AnElementLineThatDoesNotScanIsAnError) {
  const std::string source = latticeWith("o1", "o1 L[cm]=10\n9x L[cm]=1\n");
  EXPECT_FALSE(compressLattice(splitLines(source), {}).ok);
}

TEST(Compression, AnOffsetPastTheIntegersIsHeldAtTheLargest) {
  // Without its sign, -2147483648 is one more than the largest int, 2147483647, so even a number
  // that fits an int has to be limited here.
  for (const char* offset : {"-2147483648", "99999999999999999999", "-99999999999999999999"}) {
    SCOPED_TRACE(offset);
    CompressionSettings settings;
    settings.offset = offset;
    const CompressionResult r = compressLattice(splitLines(kRuns), settings);
    ASSERT_TRUE(r.ok);
    // The second drift counts on past the largest int instead of wrapping round.
    EXPECT_EQ(section(r.text, "begin lattice", "end lattice"),
              std::vector<std::string>{"oD2147483647 q1 oD2147483648 q2  "});
  }
}

}  // namespace
}  // namespace kelta
