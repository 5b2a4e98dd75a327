/*
 * Feeds MAD twiss text to importMad and checks the lattice text, the window lines and the summary
 * that come back. The text comes from stored data files or is put together by twissFile and
 * record, whose fixed line counts the expected error messages depend on. A callback made by answer
 * stands in for the beam dialog and can note the energy it was offered. Where a conversion
 * succeeds, its output usually goes through analyseText, so the tests compare elements as the
 * lattice reader sees them, with expected values worked out here from the beam's rigidity. The
 * refusals are told apart by the last window line.
 */
#include "exchange/mad_import.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "common/format.h"
#include "common/units.h"
#include "exchange/exchange_test_support.h"

namespace kelta {
namespace {

using test::analyseText;
using test::elementNamed;
using test::readData;

// The tests pass the text itself to importMad, so these names need no files behind them; they turn
// up in window messages and in the header of the lattice.
const ImportPaths kPaths{"in.twiss", "out.opt"};

// Builds the callback that importMad asks for the beam. It returns the same total energy and mass
// whatever energy is offered. The pointer is captured by value, so the string behind asked must
// live until importMad has returned.
MadBeamQuestion answer(double totalEnergy, double mass, std::string* asked = nullptr) {
  return [=](const std::string& energy) {
    if (asked) *asked = energy;
    return std::optional<MadBeam>(MadBeam{totalEnergy, mass});
  };
}

// A record is five lines: the keyword and name with four numbers, a line of five numbers, then
// three lines of zeros. The first four letters are the keyword and the rest is the name, so
// "DRIFD1" is a DRIF called D1. The line numbers expected in the error messages rest on these five
// lines.
std::string record(const char* keywordAndName, std::array<double, 4> p, std::array<double, 5> q = {}) {
  std::string s = format("%-20s", keywordAndName);
  for (double v : p) s += format(" %15.9E", v);
  s += "\n";
  for (double v : q) s += format(" %15.9E", v);
  return s + "\n 0 0 0 0 0\n 0 0 0 0 0\n 0 0 0 0 0\n";
}

// A twiss file of the given records after a title that counts them and the INITIAL record.
std::string twissFile(const std::vector<std::string>& records, int count = -1) {
  // The count in the title includes the INITIAL record, hence the added 1: two records give 3.
  // Passing a count of 0 or more overrides this, so that a title can disagree with the records
  // that follow.
  std::string s =
      format("MAD \"T\" TWISS LINE %d\nsecond header line\n", count < 0 ? int(records.size()) + 1 : count);
  // INITIAL takes five lines like a record. Its last field on the first line, 2.0, is the energy
  // in GeV that the beam question is offered.
  s += "INITIAL  0 0 0 0 2.0\n 0 0 0 0 0\n 0 10 0 0 0\n 0 5 0 0 0\n 0 0 0 0 0\n";
  for (const std::string& r : records) s += r;
  return s;
}

TEST(MadImport, EveryKeywordConvertsIntoALatticeThatAnalyses) {
  std::string asked;
  const ConversionResult r =
      importMad(readData("all_keywords.twiss"), kPaths, answer(1500, kMadElectronMass, &asked));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(asked, "1500");  // 1000 * the last field of the INITIAL line [GeV]
  Lattice l;
  ASSERT_TRUE(analyseText(r.output, l)) << r.output;

  // The lattice header holds kinetic energy, while the callback answers with total energy, so the
  // mass comes off first. The next line gets the momentum from it as sqrt(E^2 + 2 m E) and turns
  // that into the rigidity used by the expected fields.
  const double E = 1500 - kMadElectronMass;
  const double br = kRigidityPerMeV * std::sqrt(E * E + 2 * kMadElectronMass * E);
  EXPECT_NEAR(l.header.Energy, E, 1e-4);
  EXPECT_NEAR(l.header.Mass, kMadElectronMass, 1e-7);
  EXPECT_DOUBLE_EQ(l.header.BetaX, 1000);  // 10 m
  EXPECT_DOUBLE_EQ(l.header.AlfaX, -0.5);
  EXPECT_DOUBLE_EQ(l.header.DispersX, 120);
  EXPECT_DOUBLE_EQ(l.header.Dsp_PrimeX, 0.1);
  EXPECT_DOUBLE_EQ(l.header.BetaY, 500);
  EXPECT_DOUBLE_EQ(l.header.AlfaY, 0.3);

  // Lines carry 8 significant digits, angles and cavity values 6 (%lg).
  auto near = [](double actual, double expected) {
    // Rounding to 6 significant digits moves a value by at most 5e-6 of itself; the added 1e-12
    // keeps a usable tolerance when the expected value is 0.
    EXPECT_NEAR(actual, expected, 5e-6 * std::fabs(expected) + 1e-12);
  };
  near(elementNamed(l, "oD1").L, 100);
  // SBEN: B = B rho * angle / L; no edge angles, so both edges are plain.
  near(elementNamed(l, "bB1").B, br * 0.1 / 200);
  EXPECT_EQ(elementNamed(l, "gB1").G, 0);
  EXPECT_EQ(elementNamed(l, "GB1").S, 0);
  // RBEN: the arc length L h / sin h and half the bend angle added to each edge.
  const double h = 0.1, arc = 100 * h / std::sin(h);
  // With h = 0.1 the 100 cm given in the file become an arc of 100 * 0.1 / sin 0.1 = 100.167 cm.
  // The field on the next line is spread over this arc and not over the 100 cm.
  near(elementNamed(l, "bB2").L, arc);
  near(elementNamed(l, "bB2").B, br * 0.2 / arc);
  near(elementNamed(l, "bB2").G, br * 0.05e-4);
  // The edge angle is in radians in the file and in degrees in the lattice: (0.01 + 0.1) rad is
  // 6.303 degrees.
  near(elementNamed(l, "gB2").G, (0.01 + h) * kRadToDeg);
  near(elementNamed(l, "GB2").G, (0.02 + h) * kRadToDeg);
  near(elementNamed(l, "qQF").G, br * 1.2e-4);  // K1 [1/m^2]
  near(elementNamed(l, "sSF").S, br * 5e-6);    // K2 [1/m^3]
  near(elementNamed(l, "kK1").L, 10);
  near(elementNamed(l, "kV1").Tilt, 90);
  EXPECT_EQ(elementNamed(l, "mM1").N, 1);
  near(elementNamed(l, "mM1").S, br * 0.01 * 0.01);
  near(elementNamed(l, "mM1").Tilt, 0.1 * kRadToDeg);
  // One multipole record with two orders gives two elements. The second takes the name with an S
  // added, and carries its own order and tilt.
  EXPECT_EQ(elementNamed(l, "mM1S").N, 2);
  near(elementNamed(l, "mM1S").S, br * 0.2e-4);
  near(elementNamed(l, "mM1S").Tilt, 0.2 * kRadToDeg);
  const Element& c1 = elementNamed(l, "aC1");
  near(c1.Tilt, 29979.2458 / 2856);  // wave length of 2856 MHz [cm]
  // The cell count is cut down to a whole number: 400 cm over a wave length of 10.497 cm is 38.1,
  // so N is 38. The next check divides by this whole number and not by 38.1.
  EXPECT_EQ(c1.N, static_cast<int>(400 / (29979.2458 / 2856)));
  near(c1.B, 0.9 * 100 / c1.N);
  near(c1.G, 10);
  const Element& c2 = elementNamed(l, "aC2");
  near(c2.Tilt, 80);  // no frequency: twice the length
  near(c2.S, 90);     // a quarter of a period
  EXPECT_EQ(c2.N, 2);
  // The solenoid follows both cavities: 10 MeV gained, none at 90 degrees.
  const double E2 = E + 10;
  // The strength is scaled with the rigidity at E + 10, so the converter has to carry the energy
  // along the line and not use the header's energy throughout.
  near(elementNamed(l, "cSOL1").B,
       kRigidityPerMeV * std::sqrt(E2 * E2 + 2 * kMadElectronMass * E2) * 0.3 * 0.01);
  near(elementNamed(l, "iIN1").Tilt, 0.1 * kRadToDeg);
  // These are looked up by name alone; none of their values is compared here.
  for (const char* name : {"iBPM1", "iHM1", "iVM1", "iW1", "iSL1", "IMK1", "IGL1", "kH1"})
    elementNamed(l, name);

  // The record whose qQF differs from the first one still has its place in the line: 23 + 2 * 2 +
  // 1 = 28 positions. Its own parameters are what the summary below reports as skipped.
  EXPECT_EQ(l.positions.size(), 28u);  // 23 records, two more for each bend, one for the multipole
  EXPECT_EQ(l.elements.size(), 25u);   // less the three repeated names
  EXPECT_EQ(l.positions[1].label, "gB1");
  EXPECT_EQ(l.positions[13].label, "mM1S");
  EXPECT_EQ(l.positions.back().label, "oD1");

  const std::vector<std::string> expected{
      "Begin reading MAD output file    in.twiss", "Begin writing lattice    out.opt",
      "Begin writing element parameters    out.opt",
      "Elements at lines 21 and 3 have the same names qQF but different parameters    ",
      "Conversion is finished to the file     out.opt"};
  // The whole list is compared, so an extra message or a different order fails as well as a wrong
  // text.
  EXPECT_EQ(r.windowLines, expected);
  EXPECT_EQ(summaryLine(r.summary),
            "Elements read: 23, written: 25; skipped: 1 (qQF (same name, other parameters))");
  // Searching backwards from position 0 can match at the very start only, which makes this a test
  // of the prefix.
  EXPECT_EQ(r.output.rfind(
                "#Title of the MAD output file: MAD8.51/15 \"ALL KEYWORDS TEST\" TWISS LINE 15/12/26 24\n\n"
                "Kelta\n# Converted from MAD output file: in.twiss\n",
                0),
            0u);
}

TEST(MadImport, ACountOfThreeConvertsTwoElements) {
  // A count of 3 stands for INITIAL and two elements, so D9 lies beyond the count and must not
  // reach the lattice although its record is complete.
  const std::string text = twissFile(
      {record("DRIFD1", {1, 0, 0, 0}), record("QUADQ1", {0.5, 0, 1, 0}), record("DRIFD9", {7, 0, 0, 0})}, 3);
  const ConversionResult r = importMad(text, kPaths, answer(2000, kMadProtonMass));
  ASSERT_TRUE(r.ok);
  Lattice l;
  ASSERT_TRUE(analyseText(r.output, l));
  EXPECT_EQ(test::labels(l), (std::vector<std::string>{"oD1", "qQ1"}));
}

TEST(MadImport, FixedWidthFieldsWithoutBlanksKeepTheirNegativeNumbers) {
  // A negative number follows the one before it without a blank: K1 of QD, Dy of the INITIAL
  // record and E2 of B1. The file holds a cavity of no length and no frequency as well.
  const ConversionResult r = importMad(readData("fixed_width.twiss"), kPaths, answer(1500, kMadElectronMass));
  ASSERT_TRUE(r.ok) << ::testing::PrintToString(r.windowLines);
  Lattice l;
  ASSERT_TRUE(analyseText(r.output, l)) << r.output;
  const double E = 1500 - kMadElectronMass;
  // Here the rigidity is a function of the kinetic energy, in contrast to the single value used
  // for the other data file.
  auto br = [](double energy) {
    return kRigidityPerMeV * std::sqrt(energy * energy + 2 * kMadElectronMass * energy);
  };
  auto near = [](double actual, double expected) {
    EXPECT_NEAR(actual, expected, 5e-6 * std::fabs(expected) + 1e-12);
  };
  near(l.header.DispersY, -20);  // -0.2 m
  near(l.header.BetaY, 500);
  near(elementNamed(l, "qQF").G, br(E) * 1.2e-4);
  near(elementNamed(l, "qQD").G, -br(E) * 1.5e-4);
  EXPECT_EQ(elementNamed(l, "gB1").G, 0);
  near(elementNamed(l, "GB1").G, -0.05 * kRadToDeg);
  EXPECT_EQ(summaryLine(r.summary), "Elements read: 8, written: 9; skipped: none");
}

TEST(MadImport, ACavityWithoutLengthOrFrequencyBecomesAUserMatrixWithItsEnergyGain) {
  const ConversionResult r = importMad(readData("fixed_width.twiss"), kPaths, answer(1500, kMadElectronMass));
  ASSERT_TRUE(r.ok);
  Lattice l;
  ASSERT_TRUE(analyseText(r.output, l)) << r.output;
  const double E = 1500 - kMadElectronMass, gain = 5;  // VOLT 5 MeV on crest
  const Element& x = elementNamed(l, "xC0");
  EXPECT_EQ(x.L, 0);
  EXPECT_DOUBLE_EQ(x.G, gain);
  ASSERT_EQ(l.userMatrices.size(), 1u);
  // No transverse force: x' and y' shrink by p0/p1, everything else stays.
  const double ratio = momentumMeV(E, kMadElectronMass) / momentumMeV(E + gain, kMadElectronMass);
  // The expected matrix is diagonal: 1, ratio, 1, ratio, 1, 1. Indexes 1 and 3 are x' and y', and
  // the energy gain itself is carried by G of the element.
  for (size_t i = 0; i < 6; ++i)
    for (size_t j = 0; j < 6; ++j)
      EXPECT_NEAR(l.userMatrices[0][i][j], i != j ? 0.0 : (i == 1 || i == 3) ? ratio : 1.0, 1e-11);
  // The quadrupole after it takes the rigidity of the energy reached.
  const double after = E + gain;
  EXPECT_NEAR(elementNamed(l, "qQ3").G,
              kRigidityPerMeV * std::sqrt(after * after + 2 * kMadElectronMass * after) * 1.2e-4, 1e-7);
  // The message is searched for anywhere in the window, so other lines may stand around it.
  EXPECT_NE(std::find(r.windowLines.begin(), r.windowLines.end(),
                      "Cavity C0 has no length and no frequency: written as the user matrix xC0 with its "
                      "energy gain"),
            r.windowLines.end());
}

TEST(MadImport, AThinCavityWithAFrequencyStaysACavity) {
  // The cavity has no length but a frequency of 500 MHz, so it stays an 'A' element with a wave
  // length of 29979.2458 / 500 = 59.96 cm. It is the missing frequency as well that leads to the
  // user matrix in the test above.
  const ConversionResult r = importMad(
      twissFile({record("RFCAC0", {0, 0, 0, 0}, {0, 500, 1, 0, 0}), record("DRIFD1", {1, 0, 0, 0})}), kPaths,
      answer(2000, kMadProtonMass));
  ASSERT_TRUE(r.ok) << ::testing::PrintToString(r.windowLines);
  Lattice l;
  ASSERT_TRUE(analyseText(r.output, l)) << r.output;
  EXPECT_EQ(elementNamed(l, "aC0").type(), 'A');
  EXPECT_NEAR(elementNamed(l, "aC0").Tilt, 29979.2458 / 500, 1e-4);
}

TEST(MadImport, ATotalEnergyNotAboveTheMassIsRefused) {
  const std::string text = readData("all_keywords.twiss");
  // The value equal to the mass is refused too, since no kinetic energy would be left. NaN
  // compares false with everything, so the importer's test must be one that NaN fails.
  for (double total : {0.0, 938.2796, 900.0, std::nan("")}) {
    const ConversionResult r = importMad(text, kPaths, answer(total, kMadProtonMass));
    EXPECT_FALSE(r.ok) << total;
    // This stops the test before back() is called on an empty list, which would be undefined
    // behaviour.
    ASSERT_FALSE(r.windowLines.empty());
    EXPECT_EQ(
        r.windowLines.back(),
        format("Total energy (Ekin+mass) of %g MeV must be above the particle mass of 938.28 MeV", total));
  }
  // A mass of 0 has its own message, even though a total energy of 1000 MeV is above it.
  const ConversionResult r = importMad(text, kPaths, answer(1000, 0));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.windowLines.back(), "Particle mass is not correctly determined");
}

TEST(MadImport, ACavityThatStopsTheBeamIsRefused) {
  // The third number on the second line is the voltage: 2000 - 938.28 = 1061.72 MeV of kinetic
  // energy, less 2000, leaves the -938.28 MeV named in the message.
  const ConversionResult r = importMad(
      twissFile({record("RFCAC0", {1, 0, 0, 0}, {0, 500, -2000, 0, 0}), record("DRIFD1", {1, 0, 0, 0})}),
      kPaths, answer(2000, kMadProtonMass));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.windowLines.back(), "The beam is stopped by the cavity C0 (kinetic energy -938.28 MeV)");
}

// A text that importMad must refuse and the message it must end with. The loop compares firstLine
// with the last line of the window.
struct HeaderCase {
  std::string text;
  std::string firstLine;
};

TEST(MadImport, AFileThatIsNoTwissFileEndsInItsMessage) {
  const std::string initial = "INITIAL 0 0 0 0 2.0\n 0\n 0\n 0\n 0\n";
  const std::vector<HeaderCase> cases{
      {"", "No lines in the file     in.twiss"},
      {"MAD TWISS A 4\n", "First line has less than 5 fields    in.twiss"},
      {"MAD \"A TWISS\" B C 4\n", "This is not MAD Twiss file     in.twiss"},
      {"MAD T TWISS C 2\n", "Number of elements is smaller than 2     in.twiss"},
      {"MAD T TWISS C 4\nno initial record\n", "Initial line was not foind in the file     in.twiss"},
      {"MAD T TWISS C 4\nINITIAL\n 0\n 0\n", "Premature end of file at INITIAL element     in.twiss"},
      {"MAD T TWISS C 4\n" + initial + record("DRIFD1", {1, 0, 0, 0}),
       "Premature end of file at element 2 of 3    in.twiss"},
      {"MAD T TWISS C 4\nline\n" + initial + record("BEAMX1", {1, 0, 0, 0}),
       "Unknown element <BEAM> at line 8     "},
      {"MAD T TWISS C 4\nline\n" + initial + record("DRIFD1", {1, 0, 0, 0}) + record("QUADQ1", {1, 0, 0, 0}) +
           record("OCTUO1", {1, 0, 0, 0}),
       "Unknown element <OCTU> at line 18     \t previos line element is: QUAD Q1 "},
      {"MAD T TWISS C 4\n" + initial + "DR\n 0\n 0\n 0\n 0\n" + record("DRIFD1", {1, 0, 0, 0}),
       "Unknown element <DR> at line 8     "},
  };
  for (const HeaderCase& c : cases) {
    const ConversionResult r = importMad(c.text, kPaths, answer(2000, kMadProtonMass));
    EXPECT_FALSE(r.ok);
    ASSERT_FALSE(r.windowLines.empty()) << c.text;
    EXPECT_EQ(r.windowLines.back(), c.firstLine) << c.text;
    // The lattice is not written after a failure; only the title line is.
    EXPECT_EQ(r.output.find("Kelta"), std::string::npos);
  }
}

TEST(MadImport, CancellingTheDialogWritesNothing) {
  bool cancelled = false;
  // An empty optional is the answer of a cancelled dialog. The output then lacks even the title
  // line that a failed conversion leaves, and the flag tells the two cases apart.
  const ConversionResult r = importMad(
      readData("all_keywords.twiss"), kPaths, [](const std::string&) { return std::optional<MadBeam>(); },
      &cancelled);
  EXPECT_TRUE(cancelled);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.output.empty());
}

TEST(MadImport, TheDefaultEnergyNeedsSixFieldsOnTheInitialLine) {
  std::string asked;
  // INITIAL has four fields here, so there is no sixth one to take the energy from and the
  // question offers "8000." instead. The result of the import is dropped because the question
  // alone is under test.
  const std::string text = "MAD T TWISS C 3\nINITIAL 0 0 0\n 0\n 0 1 0 0 0\n 0 1 0 0 0\n 0\n" +
                           record("DRIFD1", {1, 0, 0, 0}) + record("DRIFD2", {1, 0, 0, 0});
  importMad(text, kPaths, answer(2000, kMadProtonMass, &asked));
  EXPECT_EQ(asked, "8000.");
}

TEST(MadImport, ParticleMassTexts) {
  EXPECT_EQ(madParticleMass("$Mp"), 938.2796);
  // Blanks around the text do not matter, but the name must match as a whole: "$Mpi" begins like
  // "$Mp" and still gives no mass.
  EXPECT_EQ(madParticleMass(" $Me "), 0.5110034);
  EXPECT_EQ(madParticleMass("139.57"), 139.57);
  EXPECT_FALSE(madParticleMass("$Mpi").has_value());
  EXPECT_FALSE(madParticleMass("$").has_value());
}

}  // namespace
}  // namespace kelta
