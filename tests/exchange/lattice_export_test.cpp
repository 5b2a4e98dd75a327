/*
 * Checks the text that exportLattice writes for MAD, RESOLVE and Varen DIMAD, and that exported
 * lattices survive being imported again. Most tests build a small lattice, export it and compare
 * statements whose strengths are worked out here from the magnetic rigidity. The MAD round trip
 * parses the deck, writes a twiss file from it and imports that; the RESOLVE round trip feeds the
 * deck straight to the import. Both then compare lattice functions computed from the periodic
 * solution of the original and of the imported lattice.
 */
#include "exchange/lattice_export.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <regex>
#include <sstream>

#include "common/format.h"
#include "common/units.h"
#include "exchange/exchange_test_support.h"
#include "exchange/mad_import.h"
#include "exchange/resolve_import.h"
#include "lattice/template.h"
#include "optics/optics_test_support.h"
#include "optics/twiss.h"

namespace kelta {
namespace {

using test::makeElement;
using test::makeLattice;

// In MeV, and equal to the mass the template's export prints, so rigidities computed here match
// those behind the exported strengths.
constexpr double kElectron = 0.511006;

// Title and date are fixed so that whole decks can be compared as text. The date brings its own
// newline, which ends the title line in the expected output.
ExportOptions options(bool hide = false) {
  ExportOptions o;
  o.hideFirstLetter = hide;
  o.title = "MAIN:template.opt";
  o.date = "Tue Dec 15 11:00:00 2026\n";
  return o;
}

// The optics context holds only the lattice; its other two pointers stay null in these tests.
ConversionResult exported(ExportFormat f, const Lattice& l, const ExportOptions& o = options()) {
  const OpticsContext context{&l, nullptr, nullptr};
  return exportLattice(f, l, context, o);
}

Lattice templateLattice() {
  Lattice l;
  EXPECT_TRUE(test::analyseText(latticeTemplate(), l));
  return l;
}

// The root is the momentum times c for a kinetic energy: 200 MeV with the electron mass gives
// sqrt(40000 + 204.4) = 200.51 MeV. The factor turns it into B rho in kG cm, the units of the
// lattice's fields and lengths.
double rigidityAt(double energy, double mass) {
  return kRigidityPerMeV * std::sqrt(energy * energy + 2 * mass * energy);
}

TEST(MadExport, TheTemplateGivesItsStatementsAndMachineLine) {
  const Lattice l = templateLattice();
  const ConversionResult r = exported(ExportFormat::Mad, l);
  ASSERT_TRUE(r.ok);
  const double br = rigidityAt(200, kElectron);
  // The bend angle is B L / B rho with 5.25298 kG over 100 cm. G / B rho is per square centimetre,
  // so 1e4 makes it K1 per square metre. The twiss statement takes the total energy in GeV, (200 +
  // 0.511006) / 1000 = 0.200511, while the comment line shows the kinetic energy.
  const std::string expected =
      "!TITLE Converted from MAIN:template.opt.  Tue Dec 15 11:00:00 2026\n\n"
      "!  Older MAD (MAD8) input, which MAD-X does not read: for MAD-X use File|Export|to MAD-X\n"
      "!  Kinetic energy=200 MeV, mass=0.511006 MeV\n"
      "!  BetaX=1.09141 m,  AlphaX=-0.255721,  BetaY=8.43674 m,  AlphaY=1.25601 \n"
      "!  DispX=1.10518 m,  DispPX=0,  DispY=0 m,  DispPY=0 \n"
      "\nOPTION, -INTER, -ECHO\nASSIGN, PRINT=\"line.out\"\nASSIGN, ECHO=\"line.echo\"\n\n"
      "o: DRIFT, L=0.1 \n" +
      format("D: SBEND,  L=1,  ANGLE=%g\n", 5.25298 * 100 / br) +  // B L / B rho
      format("qF: QUADRUPOLE,  L=0.2,  K1=%g\n", 0.08 * 1e4 / br) +
      format("qD: QUADRUPOLE,  L=0.2,  K1=%g\n", -0.28 * 1e4 / br) +
      "\nMACHINE: LINE=(o, D, o, qF, o, D, o, qD)\n"
      "\nuse,machine\n"
      "\ntwiss energy=2.005110e-01, betx=1.091410e+00, alfx=-2.557210e-01, &\n"
      "     bety=8.436740e+00, alfy=1.256010e+00, &\n"
      "     dx=1.105180e+00, dpx=0.000000e+00, &\n"
      "     dy=0.000000e+00, dpy=0.000000e+00, TAPE=line.twiss \n"
      "\nsurvey,\n\nstop\n";
  EXPECT_EQ(r.output, expected);
  // The four counted are the element definitions; the machine line has eight positions.
  EXPECT_EQ(summaryLine(r.summary), "Elements read: 4, written: 4; skipped: none");
}

TEST(Export, HidingTheFirstLetterKeepsShortNamesInMadOnly) {
  const Lattice l = templateLattice();
  const ConversionResult mad = exported(ExportFormat::Mad, l, options(true));
  // The template's names have at most two characters, so MAD output is the same as without hiding.
  EXPECT_NE(mad.output.find("\nqF: QUADRUPOLE"), std::string::npos);
  EXPECT_NE(mad.output.find("MACHINE: LINE=(o, D, o, qF, o, D, o, qD)"), std::string::npos);
  const ConversionResult resolve = exported(ExportFormat::Resolve, l, options(true));
  // RESOLVE takes the gradient in kG per metre: 0.08 kG/cm becomes B1=8.
  EXPECT_NE(resolve.output.find("\nF : QUAD,  LENGTH=0.2,  B1=8;\n"), std::string::npos);
  EXPECT_NE(resolve.output.find("\no : DRIFT, LENGTH=0.1;\nD : BEND"), std::string::npos);
  // qD would become D, the dipole's name: it keeps its letter, and the summary says so.
  EXPECT_NE(resolve.output.find("\nqD : QUAD,  LENGTH=0.2,  B1=-28;\n"), std::string::npos) << resolve.output;
  // RESOLVE output has a statement for each of the eight positions, so the drift o is counted
  // every time it occurs. The one rename is counted once.
  EXPECT_EQ(summaryLine(resolve.summary),
            "Elements read: 4, written: 8; skipped: none; renamed: 1 (qD kept whole: D is taken)");
  // A name of three characters loses its letter in MAD too.
  Lattice longer = makeLattice({makeElement("qFF", 20, 0, 0.1)}, {0}, 200, kElectron);
  EXPECT_NE(exported(ExportFormat::Mad, longer, options(true)).output.find("\nFF: QUADRUPOLE"),
            std::string::npos);
}

TEST(ResolveExport, RolledQuadrupolesAndCorrectorsGetTheirStatements) {
  // The arguments after the name are length in cm, B, G and tilt in degrees. The four cases are a
  // quadrupole rolled by 90 degrees, a horizontal corrector, the same corrector rolled to
  // vertical, and a vertical one of no length.
  Lattice l = makeLattice({makeElement("qT", 20, 0, 0.08, 90), makeElement("kH", 20, 0.1),
                           makeElement("kV", 20, 0.1, 0, 90), makeElement("kt", 0, 0.1, 0, 90)},
                          {0, 1, 2, 3}, 200, kElectron);
  // A corrector with length becomes a thin kick between two drifts of half its length, 20 cm
  // giving 0.1 m on each side; kt has no length and gets no drifts. ENERGY is the momentum in GeV,
  // about 0.20051, not the kinetic energy. The second ROTATION undoes the first, so the tilt does
  // not reach the elements that follow.
  const ConversionResult r = exported(ExportFormat::Resolve, l);
  // The rotation before the element is its tilt, as the import reads it.
  const std::string expected =
      format("START_VALUES, ENERGY=%.10g, DISTANCE=0;\n", std::sqrt(200 * (200 + 2 * kElectron)) * 0.001) +
      "RqT: ROTATION, ANGLE=1.570796327;\n"
      "qT : QUAD,  LENGTH=0.2,  B1=8;\n"
      "RqT: ROTATION, ANGLE=-1.570796327;\n"
      "DkH: DRIFT, LENGTH=0.1;\nkH: XCOR;\nDkH: DRIFT, LENGTH=0.1;\n"
      "DkV: DRIFT, LENGTH=0.1;\nkV: YCOR;\nDkV: DRIFT, LENGTH=0.1;\n"
      "kt: YCOR;\n"
      " END_BEAM_LINE;\n";
  EXPECT_EQ(r.output, expected);
}

TEST(Export, ABendFramedByEdgesGetsItsEdgeAngles) {
  Element entry = makeElement("G1", 0, 5, 10);  // Angle 10 deg in the G slot
  Element exit = makeElement("G2", 0, 5, 10);
  exit.S = 4;  // EffLen [cm]
  Lattice l = makeLattice({entry, makeElement("B1", 100, 5), exit}, {0, 1, 2}, 200, kElectron);
  const double br = rigidityAt(200, kElectron);
  const double a = 10 * kDegToRad;
  // Half gap in metres derived from the exit's 4 cm effective length: 0.04 * 0.9551 / 1.0302 =
  // 0.0371. RESOLVE's GAP is the full gap, twice this.
  const double hgap = 0.01 * 4 * std::pow(std::cos(a), 3) / (1 + std::sin(a) * std::sin(a));
  const std::string mad = exported(ExportFormat::Mad, l).output;
  EXPECT_NE(
      mad.find(format(
          "B1: SBEND,  L=1,  ANGLE=%g& \n    ,  E1=0.174533  & \n    ,  E2=0.174533 ,  HGAPX=%g, FINTX=0.5\n",
          500 / br, hgap)),
      std::string::npos)
      << mad;
  EXPECT_EQ(mad.find("HGAP="), std::string::npos);  // the entrance has no fringe extent
  // The edges are absorbed into the bend's E1 and E2, so they must not appear in the line as well.
  EXPECT_NE(mad.find("MACHINE: LINE=(B1)"), std::string::npos);
  // One GAP for both ends: the entrance has no fringe extent, so the exit's gap is written and
  // the entrance's K is 0.
  const std::string resolve = exported(ExportFormat::Resolve, l).output;
  EXPECT_NE(resolve.find(format("B1 : BEND,  LENGTH=1,  B0=5, B1=0, \n   BETA_IN=0.1745329252 ,  GAP=%.10g, "
                                "K_IN=0, H_IN=0., \n   BETA_OUT=0.1745329252 ,  K_OUT=0.5, H_OUT=0.;\n",
                                2 * hgap)),
            std::string::npos)
      << resolve;
}

TEST(Export, TheLastPositionIsWrittenInEveryFormat) {
  // The zero-length iend is the last of four positions and is used nowhere else, so a loop that
  // stopped one short would lose it from the line.
  Lattice l = makeLattice({makeElement("o1", 10), makeElement("qf", 20, 0, 0.1), makeElement("iend", 0)},
                          {0, 1, 0, 2}, 200, kElectron);
  EXPECT_NE(exported(ExportFormat::Mad, l).output.find(", iend)\n"), std::string::npos);
  EXPECT_NE(exported(ExportFormat::Resolve, l).output.find("iend : MONI;\n END_BEAM_LINE;\n"),
            std::string::npos);
  const std::string dimad = exported(ExportFormat::VarenDimad, l).output;
  EXPECT_NE(dimad.find("MACHINE: LINE=( o1, qf, o1, iend)\nuse,machine"), std::string::npos) << dimad;
}

TEST(MadExport, UserMatricesAreWrittenInMetres) {
  Element x = makeElement("X1", 0);
  // The element's matrix is entry 0 of userMatrices, the one pushed below.
  x.N = 0;
  Lattice l = makeLattice({x}, {0}, 200, kElectron);
  UserMatrix m{};
  // With 2 in all 36 places, a different number in the output can only come from the unit change:
  // 2 cm/rad is 0.02 m/rad and 2 rad/cm is 200 rad/m.
  for (size_t i = 0; i < 6; ++i)
    for (size_t j = 0; j < 6; ++j) m[i][j] = 2.0;
  l.userMatrices.push_back(m);
  const std::string mad = exported(ExportFormat::Mad, l).output;
  // Position by angle (R12) carries cm per rad, angle by position (R21) rad per cm.
  EXPECT_NE(mad.find("X1: MATRIX, & \nR11=2 ,  R12=0.02 ,  R13=2 ,  R14=0.02 ,  R15=2 ,  R16=0.02 ,   & \n"
                     "R21=200 ,  R22=2 ,  R23=200 ,  "),
            std::string::npos)
      << mad;
  // The last row ends without the continuation mark that follows the others; with it the next
  // statement would be joined to the matrix.
  EXPECT_NE(mad.find("R61=200 ,  R62=2 ,  R63=200 ,  R64=2 ,  R65=200 ,  R66=2 \n"), std::string::npos);
}

TEST(MadExport, StrengthsUseTheEnergyAtTheFirstPositionOfTheElement) {
  // The cavity comes first and on crest, so it adds its full 100 MeV and the magnets behind it see
  // 300 MeV instead of the initial 200.
  Element cavity = makeElement("A1", 50);
  cavity.G = 100;  // A [MeV]
  cavity.S = 0;    // on crest
  // For a cavity the Tilt slot holds the wavelength in cm.
  cavity.Tilt = 20;
  cavity.N = 5;
  Element h = makeElement("H1", 0);
  h.L = 5;  // an aperture that carries a length
  Lattice l = makeLattice({cavity, makeElement("q1", 20, 0, 0.1), makeElement("k1", 20, 0.1), h},
                          {0, 1, 2, 3}, 200, kElectron);
  const ConversionResult r = exported(ExportFormat::Mad, l);
  // Taking the initial 200 MeV here would make the expected K1 and kick about one and a half times
  // too large.
  const double br = rigidityAt(300, kElectron);
  EXPECT_NE(r.output.find(format("q1: QUADRUPOLE,  L=0.2,  K1=%g\n", 0.1 * 1e4 / br)), std::string::npos)
      << r.output;
  // The kick is B L / B rho, the length in centimetres.
  EXPECT_NE(r.output.find(format("k1:  kicker, L=0.2, hkick=%g, vkick=0\n", 0.1 * 20 / br)),
            std::string::npos);
  EXPECT_NE(r.output.find("A1: RFCAVITY, L=0.5, VOLT=100, LAG=-0.25, HARMON=4\n"), std::string::npos);
  // A name in H is written as a monitor without length, so its 5 cm are lost from the deck; the
  // message tells the user which element it was.
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_EQ(r.messages[0].text, "Element does not have zero length in Kelta file");
  EXPECT_EQ(r.messages[0].caption, "H1");
  EXPECT_NE(r.output.find("H1: MONITOR \n"), std::string::npos);
  ExportOptions linac = options();
  // The same cavity is now written as LCAV, with its frequency in Hz from the speed of light in
  // cm/s over the 20 cm wavelength, about 1.499e9.
  linac.linacCavities = true;
  EXPECT_NE(exported(ExportFormat::Mad, l, linac)
                .output.find(format("A1: LCAV, L=0.5, DELTAE=100, PHI0=0, FREQ=%g\n", 2.99792458e10 / 20)),
            std::string::npos);
}

TEST(VarenDimadExport, LowerCaseNamesAreMagnetsAndTheRestDrifts) {
  // The elements cover one case each: qf stays a quadrupole, QX and Ben become drifts of their
  // length because of their capitals, and kya1 becomes a monitor without its first letter.
  Element cavity = makeElement("acav", 50);
  cavity.G = 1;
  cavity.S = 10;
  cavity.Tilt = 10;
  Lattice l = makeLattice({makeElement("qf", 20, 0, 0.1, 5), makeElement("QX", 20, 0, 0.1), cavity,
                           makeElement("kya1", 0), makeElement("kh", 10, 0.1), makeElement("Ben", 100, 1)},
                          {0, 1, 2, 3, 4, 5}, 200, kElectron);
  const std::string dimad = exported(ExportFormat::VarenDimad, l).output;
  const double br = rigidityAt(200, kElectron);
  // Momentum in MeV at the cavity's entrance, expected both as EN0 of the cavity and again in the
  // cavity setup section.
  const double p = std::sqrt(200 * (200 + 2 * kElectron));
  // The cavity adds 1 MeV * cos(10 deg) = 0.985 MeV, which counts for the kicker kh behind it but
  // not for qf in front. The cavity is written 0.7 m long between two drifts of -0.1 m, which
  // keeps its 0.5 m in the line.
  const double after = rigidityAt(200 + std::cos(10 * kDegToRad), kElectron);  // past the cavity
  // A bend named ?e loses its type letter, even where its capital makes it a drift.
  const std::string expected =
      "UTRANSPORT\n\nTITLE\nConverted from MAIN:template.opt to Varen DIMAD file.  Tue Dec 15 11:00:00 "
      "2026\n \n"
      "!  Energy=200 MeV, massa=0.511006 MeV\n"
      "!  BetaX=10 m,  AlphaX=0,  BetaY=5 m,  AlphaY=0 \n"
      "!  DispX=0 m,  DispPX=0,  DispY=0 m,  DispPY=0 \n" +
      format("qf: QUADRUPOLE,  L=0.2,  K1=%g,  TILT=-5 \n", 0.1 * 1e4 / br) +
      "QX: DRIFT, L=0.2 \n"
      "dVRN0CV: DRIFT, L=-0.1 \n" +
      format("acav: VRNCAV, L=0.7, EN0=%g, DELTAE=1, PHI0=10\n", p) + "ya1: MONITOR \n" +
      format("kh: GKICK, L=0.1, DXP=%g, DYP=-0\n", 0.1 * 10 / after) +
      "en: DRIFT, L=1 \n"
      "\nMACHINE: LINE=( qf, QX, dVRN0CV, acav, dVRN0CV, ya1, kh, en)\nuse,machine\ndimat\n";
  // Only the start of the deck is compared as a whole; the section after dimat is checked by the
  // searches that follow.
  EXPECT_EQ(dimad.substr(0, expected.size()), expected);
  EXPECT_NE(dimad.find(format("cavity setup\n%f,\n", p)), std::string::npos);
  EXPECT_NE(dimad.find("!0 0 0 0 0 0 0.\n!1 0,\nhardware\n"), std::string::npos);
}

// --- Round trip: MAD export, a twiss file of the same lattice, MAD import -------------------

// The statements of a MAD deck by name, their parameters by keyword, and the MACHINE line.
struct MadDeck {
  // Each name maps to its type and its parameters. A name defined twice shares one entry, the
  // later values replacing the earlier.
  std::map<std::string, std::pair<std::string, std::map<std::string, double>>> statements;
  std::vector<std::string> line;
};

MadDeck readDeck(std::string text) {
  // Continued lines are joined first, since the patterns below look at one line at a time.
  text = std::regex_replace(text, std::regex("&[ ]*\n"), " ");
  MadDeck deck;
  // The type must be in capitals after a single space, so the lower-case kicker statements of the
  // MAD export do not match and would be missing from the deck.
  const std::regex statement("^([A-Za-z0-9_]+): ([A-Z]+)(.*)$");
  const std::regex parameter("([A-Z0-9]+)=([-+0-9.eE]+)");
  for (const std::string& line : splitLines(text)) {
    std::smatch m;
    // Tested before the statement pattern, which would also match this line and store MACHINE as
    // an element of type LINE.
    if (line.rfind("MACHINE: LINE=(", 0) == 0) {
      // The prefix is 15 characters long, so this cuts out the names between the brackets.
      std::string names = line.substr(15, line.find(')') - 15);
      names = std::regex_replace(names, std::regex("[ ,]+"), " ");
      std::istringstream words(names);
      for (std::string w; words >> w;) deck.line.push_back(w);
    } else if (std::regex_match(line, m, statement)) {
      auto& s = deck.statements[m[1]];
      s.first = m[2];
      // The iterators below point into this string, so it must be a named copy that lives through
      // the loop.
      const std::string rest = m[3];
      for (std::sregex_iterator it(rest.begin(), rest.end(), parameter), end; it != end; ++it)
        s.second[(*it)[1]] = std::stod((*it)[2]);
    }
  }
  return deck;
}

// Writes the twiss file MAD would write for the deck: a record of five lines per position.
std::string twissOfDeck(const MadDeck& deck, const LatticeHeader& h) {
  // The count has one record more than the line has positions, for the INITIAL record.
  std::string s = format("MAD \"ROUND TRIP\" TWISS LINE %d\n", static_cast<int>(deck.line.size()) + 1);
  // Total energy in GeV, as the MAD file gives it: (1000 + 938.272) / 1000 = 1.938272.
  s += format("INITIAL 0 0 0 0 %.12g\n 0 0 0 0 0\n", (h.Energy + h.Mass) * 0.001);
  // Header lengths are in cm and the twiss file is in metres; alphas and dispersion slopes have no
  // length to convert.
  s += format(" %.12g %.12g 0 %.12g %.12g\n", h.AlfaX, h.BetaX * 0.01, h.DispersX * 0.01, h.Dsp_PrimeX);
  s += format(" %.12g %.12g 0 %.12g %.12g\n 0 0 0 0 0\n", h.AlfaY, h.BetaY * 0.01, h.DispersY * 0.01,
              h.DspPrimeY);
  // The lattice functions in these records stay zero. The test does not need them, because it
  // computes the optics from the imported elements.
  for (const std::string& name : deck.line) {
    // Throws when the line names an element whose statement readDeck did not recognise, so such a
    // deck cannot pass unnoticed.
    const auto& [type, p] = deck.statements.at(name);
    // A parameter the deck leaves out counts as 0, for example the K1 of a drift.
    auto v = [&](const char* key) { return p.count(key) ? p.at(key) : 0.0; };
    // Types not listed become drifts of their length, so a lattice for this test should hold only
    // bends, quadrupoles, sextupoles and drifts.
    const std::string keyword = type == "SBEND"        ? "SBEN"
                                : type == "QUADRUPOLE" ? "QUAD"
                                : type == "SEXTUPOLE"  ? "SEXT"
                                                       : "DRIF";
    // The keyword takes four columns and the name follows without a space, padded to 16, so the
    // numbers start in a fixed column.
    s += format("%s%-16s %.12g %.12g %.12g %.12g\n", keyword.c_str(), name.c_str(), v("L"), v("ANGLE"),
                v("K1"), v("K2"));
    s += format(" %.12g %.12g %.12g 0 0\n 0 0 0 0 0\n 0 0 0 0 0\n 0 0 0 0 0\n", v("TILT"), v("E1"), v("E2"));
  }
  return s;
}

TEST(MadExport, ARoundTripThroughATwissFileKeepsTheOptics) {
  // A small proton ring with a combined-function bend used twice, two quadrupoles and a sextupole.
  // It has no edges of its own, so those found after the import were added there.
  const std::string ring =
      "Kelta\nEnergy[MeV]=1000  Mass[MeV]=938.272\nEmittance: ex[cm]=1e-5  ey[cm]=1e-5  DP/P=1e-4\n"
      "Initial: BetaX[cm]=1000 \tBetaY[cm]=500\n AlfaX=0 \tAlfaY=0\n DispersX[cm]=0 \tDispersY[cm]=0\n"
      " Dsp_PrimeX=0.     DspPrimeY=0.\n X=0.\tY=0.\tZ=0.\n tetaX=0.     tetaY=0.\n"
      "begin lattice. Number of periods=1\no qF o B sF o qD o B o\nend lattice\nbegin list\n"
      "o L[cm]=50.\nB L[cm]=150. B[kG]=3.1 G[kG/cm]=0.005\nqF L[cm]=30 G[kG/cm]=0.9 Tilt[deg]=0\n"
      "qD L[cm]=30 G[kG/cm]=-0.85 Tilt[deg]=0\nsF L[cm]=10 S[kG/cm/cm)]=0.02 Tilt[deg]=0\nend list\n";
  Lattice original;
  ASSERT_TRUE(test::analyseText(ring, original, true));
  const PeriodicSolution before = periodicSolution(periodMatrix(original).matrix, original.totalLength);
  // Without a closed solution there are no periodic functions to compare, so the test stops here.
  ASSERT_EQ(before.status, kClosed);

  const ConversionResult deck = exported(ExportFormat::Mad, original);
  const MadDeck parsed = readDeck(deck.output);
  ASSERT_EQ(parsed.line.size(), original.positions.size());
  const LatticeHeader& h = original.header;
  // The import asks for the beam through this callback, which answers with total energy and mass,
  // as the import dialog does.
  const ConversionResult back =
      importMad(twissOfDeck(parsed, h), {"rt.twiss", "rt.opt"}, [&](const std::string&) {
        return std::optional<MadBeam>(MadBeam{h.Energy + h.Mass, h.Mass});
      });
  ASSERT_TRUE(back.ok);
  Lattice imported;
  ASSERT_TRUE(test::analyseText(back.output, imported, true)) << back.output;
  // The sector bends come back framed by edges of no angle.
  EXPECT_EQ(imported.positions.size(), original.positions.size() + 4);
  EXPECT_NEAR(imported.totalLength, original.totalLength, 1e-6);
  const PeriodicSolution after = periodicSolution(periodMatrix(imported).matrix, imported.totalLength);
  ASSERT_EQ(after.status, kClosed);
  // The deck carries six significant digits.
  EXPECT_NEAR(after.twiss.nuX, before.twiss.nuX, 1e-5);
  EXPECT_NEAR(after.twiss.nuY, before.twiss.nuY, 1e-5);
  // Beta and dispersion are compared relative to their size, the tunes above absolutely.
  EXPECT_NEAR(after.twiss.betaX, before.twiss.betaX, 1e-4 * before.twiss.betaX);
  EXPECT_NEAR(after.twiss.betaY, before.twiss.betaY, 1e-4 * before.twiss.betaY);
  EXPECT_NEAR(after.twiss.dispX, before.twiss.dispX, 1e-4 * std::fabs(before.twiss.dispX));
}

// --- Round trip: RESOLVE export, RESOLVE import ----------------------------------------------

// The lattice functions at the exit of every position that is not an edge, from the periodic
// solution.
std::vector<TwissState> functionsAtEveryPosition(const Lattice& l) {
  // Start from the periodic solution, not from the header's initial values, so that both lattices
  // are compared by their own closed optics.
  const PeriodicSolution start = periodicSolution(periodMatrix(l).matrix, l.totalLength);
  EXPECT_EQ(start.status, kClosed);
  const OpticsContext context{&l, nullptr, nullptr};
  TwissState twiss = start.twiss;
  EigenState eigen = eigenFromTwiss(twiss);
  double energy = l.header.Energy, pitch = l.header.tetaY;
  std::vector<TwissState> out;
  for (size_t i = 0; i < l.positions.size(); ++i) {
    TransferMatrix m;
    elementMatrix(context, energy, l.header.Mass, pitch, l.elementAt(i), m);
    propagate(m, twiss, eigen);
    // Edges are propagated through but not recorded, because an import may add edges of no angle
    // and shift the indices. The state stored for a bend is the one before its exit edge.
    if (l.elementAt(i).type() != 'G') out.push_back(twiss);
  }
  return out;
}

// A proton ring of sector dipoles B and D, with edges of both signs of field, with and without
// fringe extent, and a vertical bend up and one down.
const std::string kDipoleRing =
    "Kelta\nEnergy[MeV]=1000  Mass[MeV]=938.272\nEmittance: ex[cm]=1e-5  ey[cm]=1e-5  DP/P=1e-4\n"
    "Initial: BetaX[cm]=1000 \tBetaY[cm]=500\n AlfaX=0 \tAlfaY=0\n DispersX[cm]=0 \tDispersY[cm]=0\n"
    " Dsp_PrimeX=0.     DspPrimeY=0.\n X=0.\tY=0.\tZ=0.\n tetaX=0.     tetaY=0.\n"
    "begin lattice. Number of periods=1\n"
    "o qF o G1 B G2 o qD o G3 D G3 o qF o gV Dv gV o qD o Bv o qF o D o qD o\n"
    "end lattice\nbegin list\n"
    "o L[cm]=50.\n"
    "B L[cm]=150. B[kG]=3.1 G[kG/cm]=0.005 Tilt[deg]=0\n"
    "G1 B[kG]=3.1 Angle[deg]=5 EffLen[cm]=4 Tilt[deg]=0\n"
    "G2 B[kG]=3.1 Angle[deg]=3 EffLen[cm]=0 Tilt[deg]=0\n"
    "D L[cm]=120. B[kG]=-2.5 G[kG/cm]=0 Tilt[deg]=0\n"
    "G3 B[kG]=-2.5 Angle[deg]=2 EffLen[cm]=3 Tilt[deg]=0\n"
    "Dv L[cm]=100. B[kG]=2 G[kG/cm]=0 Tilt[deg]=90\n"
    "gV B[kG]=2 Angle[deg]=4 EffLen[cm]=2 Tilt[deg]=90\n"
    "Bv L[cm]=100. B[kG]=2 G[kG/cm]=0 Tilt[deg]=-90\n"
    "qF L[cm]=30 G[kG/cm]=1.25 Tilt[deg]=0\n"
    "qD L[cm]=30 G[kG/cm]=-1.25 Tilt[deg]=0\n"
    "end list\n";

TEST(ResolveExport, ARoundTripThroughTheImportKeepsTheLatticeFunctionsAtEveryPosition) {
  // The template is the simple case; the dipole ring adds edges, a negative field and bends tilted
  // by 90 and -90 degrees.
  for (const std::string& text : {latticeTemplate(), kDipoleRing}) {
    Lattice original;
    ASSERT_TRUE(test::analyseText(text, original, true));
    const ConversionResult deck = exported(ExportFormat::Resolve, original);
    // The deck goes to the import unchanged, so a sign or unit that the two treat differently
    // shows up in the optics below.
    const ConversionResult back = importResolve(deck.output, {"rt.res", "rt.opt"});
    ASSERT_TRUE(back.ok) << ::testing::PrintToString(back.windowLines) << deck.output;
    Lattice imported;
    ASSERT_TRUE(test::analyseText(back.output, imported, true)) << back.output;
    EXPECT_NEAR(imported.totalLength, original.totalLength, 1e-6);

    const std::vector<TwissState> before = functionsAtEveryPosition(original);
    const std::vector<TwissState> after = functionsAtEveryPosition(imported);
    // Must hold before the loop, which uses one index for both lists.
    ASSERT_EQ(after.size(), before.size()) << back.output;
    for (size_t i = 0; i < before.size(); ++i) {
      SCOPED_TRACE(i);
      const TwissState &a = after[i], &b = before[i];
      // Beta is never zero, so it can take a relative limit; alpha and dispersion can pass through
      // zero and need an absolute one. The limits are tighter than in the MAD trip, whose deck has
      // only six digits.
      EXPECT_NEAR(a.betaX, b.betaX, 1e-6 * b.betaX);
      EXPECT_NEAR(a.betaY, b.betaY, 1e-6 * b.betaY);
      EXPECT_NEAR(a.alfaX, b.alfaX, 1e-6);
      EXPECT_NEAR(a.alfaY, b.alfaY, 1e-6);
      EXPECT_NEAR(a.dispX, b.dispX, 1e-6);
      EXPECT_NEAR(a.dispY, b.dispY, 1e-6);
      EXPECT_NEAR(a.nuX, b.nuX, 1e-6);
      EXPECT_NEAR(a.nuY, b.nuY, 1e-6);
    }
  }
}

}  // namespace
}  // namespace kelta
