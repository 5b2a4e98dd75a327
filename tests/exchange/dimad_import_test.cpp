/*
 * Converts a DIMAD listing to lattice text and checks the result by parsing that text again, so
 * strengths and layout are compared as a reader of the output would get them. The shared fodo.out
 * listing is used whole for the good import and for the choice of mass. The failure tests edit it
 * or cut it short, then look at the ok flag and the window lines. Expected values are derived from
 * the listing's metres and degrees with the rigidity at the converted kinetic energy.
 */
#include "exchange/dimad_import.h"

#include <gtest/gtest.h>

#include <cmath>

#include "common/units.h"
#include "exchange/exchange_test_support.h"

namespace kelta {
namespace {

using test::elementNamed;
using test::readData;

const ImportPaths kPaths{"in.out", "out.opt"};

// Replaces the first occurrence. If the text is not found, the failed ASSERT returns from this
// helper alone, which has to be void for that, and the caller goes on with the text unchanged.
void replaceOnce(std::string& text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
}

TEST(DimadImport, TheListingBecomesTheLatticeOfItsLayout) {
  const ConversionResult r = importDimad(readData("fodo.out"), kPaths, kDimadDefaultMass);
  ASSERT_TRUE(r.ok);
  Lattice l;
  ASSERT_TRUE(test::analyseText(r.output, l)) << r.output;
  const double E = 1000.511006 - kDimadDefaultMass;  // 1 GeV total energy less the mass
  const double br = kRigidityPerMeV * std::sqrt(E * E + 2 * kDimadDefaultMass * E);
  EXPECT_NEAR(l.header.Energy, 1000, 1e-9);
  EXPECT_DOUBLE_EQ(l.header.BetaX, 1250);
  EXPECT_DOUBLE_EQ(l.header.AlfaX, -1.25);
  EXPECT_DOUBLE_EQ(l.header.BetaY, 400);
  EXPECT_DOUBLE_EQ(l.header.AlfaY, 0.5);
  EXPECT_DOUBLE_EQ(l.header.DispersX, 80);
  EXPECT_DOUBLE_EQ(l.header.Dsp_PrimeX, 0.05);

  auto near = [](double actual, double expected) {
    // The tolerance is relative, with a tiny absolute part so that an expected zero still has one.
    EXPECT_NEAR(actual, expected, 5e-6 * std::fabs(expected) + 1e-12);
  };
  near(elementNamed(l, "qQF1").L, 25);
  // 1.6 /M**2 is 1.6e-4 per cm^2; times B rho this gives the gradient in kG/cm.
  near(elementNamed(l, "qQF1").G, br * 1.6e-4);
  near(elementNamed(l, "qQD1").G, -br * 1.6e-4);
  near(elementNamed(l, "sSF1").S, br * 2.5e-6);  // STRENGTH in /M**3 makes a sextupole
  const Element& bend = elementNamed(l, "bBM1");
  const double B = br * (5 * kDegToRad) / 100;
  near(bend.L, 100);
  near(bend.B, B);
  // The field index is n = -(rho / B) dB/dx with rho = B rho / B, hence the gradient -n B^2 / (B
  // rho).
  near(bend.G, -B * B * 0.5 / br);  // field index n = 0.5
  // Each edge takes half of the 5 degree bend. The factor (1 + sin^2 a) / cos^3 a is then about
  // 1.00477, so S is expected near 2.0095.
  const double a = 2.5 * kDegToRad;
  for (const char* edge : {"gBM1", "GBM1"}) {
    near(elementNamed(l, edge).G, 2.5);
    near(elementNamed(l, edge).S, (1 + std::sin(a) * std::sin(a)) * 2.0 / std::pow(std::cos(a), 3));
  }
  // Drifts take the distance from the end of what came before; the first occurrence counts.
  near(elementNamed(l, "oD1").L, 50);
  near(elementNamed(l, "oD2").L, 50);
  near(elementNamed(l, "oD3").L, 50);
  EXPECT_EQ(elementNamed(l, "oEND").L, 0);
  EXPECT_EQ(test::labels(l), (std::vector<std::string>{"oSTART", "oD1", "qQF1", "oD2", "sSF1", "oD1", "gBM1",
                                                       "bBM1", "GBM1", "oD3", "qQD1", "oD1", "oEND"}));
  EXPECT_NEAR(l.totalLength, 410, 1e-9);
  const std::vector<std::string> lines{"Begin reading of magnet parameters     in.out",
                                       "Begin reading of the machine layout     in.out",
                                       "Conversion done to file     out.opt"};
  EXPECT_EQ(r.windowLines, lines);
  EXPECT_EQ(r.summary.read, 4);
  // BM1 alone gives three of the magnet lines, bBM1 and its edges gBM1 and GBM1, which is how four
  // magnets read become six written. oSTART and oEND count among the drifts.
  EXPECT_EQ(r.summary.written, 11);  // six magnet lines and five drifts
}

TEST(DimadImport, TheMassOfTheDialogSetsTheEnergy) {
  const ConversionResult r = importDimad(readData("fodo.out"), kPaths, 938.272);
  Lattice l;
  ASSERT_TRUE(test::analyseText(r.output, l));
  // The listing's total energy stays fixed, so the heavier particle is left with 62.239 MeV of
  // kinetic energy.
  EXPECT_NEAR(l.header.Energy, 1000.511006 - 938.272, 1e-5);
}

// One edit of the good listing, and the window line that the import must end with.
struct BrokenListing {
  std::string from, to;
  std::string lastLine;
};

TEST(DimadImport, ABrokenMagnetBlockStopsTheImportWithItsMessage) {
  const std::string longLine(150, 'X');
  // In order: an unknown parameter name, an unknown unit, a description made too long by eight
  // lines of 150 characters, and a listing that ends early. The first two messages quote the line
  // from the offending word onwards.
  const std::vector<BrokenListing> cases{
      {"TILT ANGLE = 0.0 (DEG)", "TILT = 0.0 (DEG)",
       "Unknown parameter in line:    TILT = 0.0 (DEG)    HALF APERTURE = 0.02 (M)   POLE TIP INDUCTION = "
       "3.2 (KG)"},
      {"STRENGTH = 1.6 (/M**2)", "STRENGTH = 1.6 (/CM)",
       "Unknown dimension in the line:    (/CM)   TILT ANGLE = 0.0 (DEG)    HALF APERTURE = 0.02 (M)   POLE "
       "TIP "
       "INDUCTION = 3.2 (KG)"},
      {"   HALF APERTURE",
       "   LENGTH = 1\n" + longLine + "\n" + longLine + "\n" + longLine + "\n" + longLine + "\n" + longLine +
           "\n" + longLine + "\n" + longLine + "\n" + longLine + "\n   HALF APERTURE",
       "Line describing an element is too long:    QF1"},
      {" END OF ELEMENT LIST", "", "Premature End of FILE at reading parameters of the magnets    in.out"},
  };
  for (const BrokenListing& c : cases) {
    std::string text = readData("fodo.out");
    replaceOnce(text, c.from, c.to);
    // An empty replacement marks the early-end case: the text is also cut before BM1, so that it
    // runs out while magnets are still being read.
    if (c.to.empty()) text.resize(text.find("ELEMENT:BM1"));
    const ConversionResult r = importDimad(text, kPaths, kDimadDefaultMass);
    EXPECT_FALSE(r.ok);
    ASSERT_FALSE(r.windowLines.empty());
    EXPECT_EQ(r.windowLines.back(), c.lastLine);
    // A failed import must not have started the element list.
    EXPECT_EQ(r.output.find("begin list"), std::string::npos);
  }
}

// An empty listing, one with a title only, and one cut after 400 characters must each fail with
// some message; the wording is left open.
TEST(DimadImport, AListingWithoutItsTablesEndsInAMessage) {
  for (const std::string& text :
       {std::string(), std::string("DIMAD\n\n"), readData("fodo.out").substr(0, 400)}) {
    const ConversionResult r = importDimad(text, kPaths, kDimadDefaultMass);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.windowLines.empty());
  }
}

}  // namespace
}  // namespace kelta
