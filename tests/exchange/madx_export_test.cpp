/*
 * Runs lattices through the MAD-X deck export and the TFS table of lattice functions, and compares
 * the text with closed-form optics. Lattice text is analysed into a lattice, exported as a deck or
 * a table, and single statements or rows are picked out of the result as numbers. The lattices
 * work in cm, kG and kinetic MeV while the output is in m and total GeV, so most expected values
 * carry a power of ten and a division by the beam's rigidity. One test also compares a table
 * fixture, whose strengths come from an exported deck, with the original lattice position by
 * position.
 */
#include "exchange/madx_export.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "common/text_buffer.h"
#include "common/units.h"
#include "exchange/exchange_test_support.h"
#include "exchange/tfs_functions.h"
#include "exchange/tfs_import.h"
#include "exchange/tfs_table.h"
#include "lattice/template.h"
#include "optics/twiss.h"

namespace kelta {
namespace {

using test::readData;

constexpr double kProton = 938.272;

// The root is the momentum pc in MeV from the kinetic energy: 1000 MeV of a 938.272 MeV proton
// gives 1696.04 MeV. The result is in kG cm, which is why a strength per cm needs a factor of 100
// to become one per m.
double rigidityAt(double energy, double mass) {
  return kRigidityPerMeV * std::sqrt(energy * energy + 2 * mass * energy);
}

// A failed analysis is recorded with EXPECT, because ASSERT cannot be used in a function that
// returns a value; the caller still gets the lattice and runs on.
Lattice analysed(const std::string& text) {
  Lattice l;
  EXPECT_TRUE(test::analyseText(text, l));
  return l;
}

// Title, date and table name are fixed, so the deck does not depend on the clock or on a path.
// With ring false the TWISS statement carries start values from the header; with ring true it has
// none.
ConversionResult deck(const Lattice& l, bool ring = false) {
  const OpticsContext context{&l, nullptr, nullptr};
  MadxExportOptions o;
  o.ring = ring;
  o.title = "MAIN:line.opt";
  o.date = "Tue Dec 15 11:00:00 2026";
  o.twissFile = "line.tfs";
  return exportMadx(l, context, o);
}

// The statement of the deck that defines the name; empty when there is none.
std::string statement(const std::string& text, const std::string& name) {
  return test::lineStarting(text, name + ": ");
}

// The number after "KEY=" in a statement.
double value(const std::string& line, const std::string& key) {
  // The leading comma and blank make the match a whole key, so L is not found inside another name.
  // The offset of 3 skips the comma, the blank and the equals sign. A missing key fails the test
  // and yields 0, so a check against 0 still demands that the key is written.
  const size_t at = line.find(", " + key + "=");
  EXPECT_NE(at, std::string::npos) << key << " in " << line;
  return at == std::string::npos ? 0.0 : std::strtod(line.c_str() + at + key.size() + 3, nullptr);
}

// Rounding to twelve significant digits shifts a value by at most 5e-12 of itself, half of what is
// allowed here. The absolute 1e-15 keeps the tolerance above zero when the expected value is 0.
void expectTwelveDigits(double actual, double expected, const std::string& what) {
  EXPECT_NEAR(actual, expected, 1e-11 * std::fabs(expected) + 1e-15) << what;
}

TEST(MadxExport, StatementsCarryTheClosedFormsOfTheStrengths) {
  const Lattice l = analysed(readData("madx_line.opt"));
  const ConversionResult r = deck(l);
  ASSERT_TRUE(r.ok);
  const std::string& d = r.output;
  const double br = rigidityAt(1000, kProton);
  const double beta0 = std::sqrt(1000.0 * (1000 + 2 * kProton)) / (1000 + kProton);

  EXPECT_NE(d.find("BEAM, PARTICLE=PROTON, MASS=0.938272, CHARGE=1, ENERGY=1.938272;\n"), std::string::npos);
  EXPECT_EQ(statement(d, "o"), "o: DRIFT, L=0.5;");

  // The bend with its edges as E1/E2 and the gap terms: 2 FINT HGAP = EffLen cos^3 e / (1 + sin^2 e).
  const std::string b = statement(d, "B");
  // Lengths go from cm to m, but ANGLE is field times length over rigidity, 10 kG by 200 cm, and
  // needs no conversion. A gradient over rigidity is per cm squared, hence the 1e4 for K1.
  expectTwelveDigits(value(b, "L"), 2, "L");
  expectTwelveDigits(value(b, "ANGLE"), 10 * 200 / br, "ANGLE");
  expectTwelveDigits(value(b, "K1"), 0.01 * 1e4 / br, "K1");
  const double e1 = 5 * kDegToRad, e2 = -3 * kDegToRad;
  expectTwelveDigits(value(b, "E1"), e1, "E1");
  expectTwelveDigits(value(b, "E2"), e2, "E2");
  // With FINT at 0.5 the product 2 FINT HGAP is HGAP itself. For 3 cm and 5 degrees it is 0.03 *
  // 0.988627 / 1.007596 = 0.029435 m.
  expectTwelveDigits(value(b, "HGAP"), 0.03 * std::pow(std::cos(e1), 3) / (1 + std::pow(std::sin(e1), 2)),
                     "HGAP");
  EXPECT_EQ(value(b, "FINT"), 0.5);
  // MAD-X takes FINT for the exit when FINTX is absent, so an exit edge without a gap term needs
  // the explicit zero.
  EXPECT_EQ(value(b, "FINTX"), 0);
  // Edges folded into the bend must not be defined a second time, or their focusing could be
  // counted twice.
  EXPECT_EQ(statement(d, "gE"), "");
  EXPECT_EQ(statement(d, "GE"), "");

  const std::string q = statement(d, "qF");
  expectTwelveDigits(value(q, "K1"), 0.5 * 1e4 / br, "K1");
  expectTwelveDigits(value(q, "TILT"), 10 * kDegToRad, "TILT");
  expectTwelveDigits(value(statement(d, "sX"), "K2"), 0.2 * 1e6 / br, "K2");
  // MAD-X's KS is B / B rho.
  expectTwelveDigits(value(statement(d, "cS"), "KS"), 5 * 100 / br, "KS");
  // A vertical corrector: its kick B L / B rho goes to VKICK.
  const std::string k = statement(d, "kH");
  EXPECT_NEAR(value(k, "HKICK"), 0, 1e-15);
  expectTwelveDigits(value(k, "VKICK"), 0.2 * 10 / br, "VKICK");
  EXPECT_EQ(statement(d, "mQ").substr(0, 20), "mQ: MULTIPOLE, KNL={");
  EXPECT_NE(statement(d, "mQ").find("KNL={0, "), std::string::npos);
  // The text up to the brace is 20 characters and the leading zero coefficient with its comma and
  // blank takes 3 more, so 23 is where K1L starts. The next check reads the first coefficient,
  // K0L, at 20; it is an angle and needs no factor of 100.
  expectTwelveDigits(std::strtod(statement(d, "mQ").c_str() + 23, nullptr), 0.3 * 100 / br, "K1L");
  expectTwelveDigits(std::strtod(statement(d, "mD").c_str() + 20, nullptr), 50 / br, "K0L");
  // Gain A cos(Phase) = VOLT sin(2 pi LAG).
  const std::string a = statement(d, "aC");
  // Only the product is checked, since different pairs of VOLT and LAG give the same gain: for 30
  // degrees, a LAG of 1/6 or 1/3 has the same sine. The gain is 1.732 MeV.
  expectTwelveDigits(value(a, "VOLT") * std::sin(kTwoPi * value(a, "LAG")), 2 * std::cos(30 * kDegToRad),
                     "gain");
  expectTwelveDigits(value(a, "FREQ"), 299.792458, "FREQ");
  // An edge without a bend beside it: a DIPEDGE of curvature |B| / B rho; the energy has grown
  // by the cavity before it.
  const std::string g = statement(d, "GS");
  // Strengths are normalised at the energy the beam has on reaching the element, here 1001.732
  // MeV, and not at the header's 1000 MeV.
  const double after = 1000 + 2 * std::cos(30 * kDegToRad);
  expectTwelveDigits(value(g, "H"), 4 * 100 / rigidityAt(after, kProton), "H");
  expectTwelveDigits(value(g, "E1"), 8 * kDegToRad, "E1");

  EXPECT_NE(d.find("MACHINE: LINE=(o, B, o, qF, sX, o, cS, kH, mQ, mD, aC, o, GS, o);\n"), std::string::npos);
  EXPECT_NE(d.find("USE, PERIOD=MACHINE;\n"), std::string::npos);
  // A line's TWISS starts from the header, the dispersion per PT.
  const std::string twiss = test::lineStarting(d, "TWISS, ");
  expectTwelveDigits(value(twiss, "BETX"), 5, "BETX");
  expectTwelveDigits(value(twiss, "ALFY"), -0.5, "ALFY");
  const std::string dispersion = test::lineStarting(d, "  DX=");
  // PT is the energy deviation over the momentum, so dp/p is PT / beta0 and a dispersion per dp/p
  // is divided by beta0: 0.2 / 0.875026 = 0.228565. DX opens its line without a comma before it,
  // so it is read at a fixed offset.
  expectTwelveDigits(std::strtod(dispersion.c_str() + 5, nullptr), 0.2 / beta0, "DX");
  expectTwelveDigits(value(dispersion, "DPX"), 0.1 / beta0, "DPX");
  EXPECT_NE(dispersion.find("FILE=\"line.tfs\";"), std::string::npos);
  EXPECT_EQ(test::lineStarting(d, "STOP;"), "STOP;");
  EXPECT_EQ(r.windowLines,
            std::vector<std::string>{"MAD-X's TWISS keeps the reference energy through the RF cavities"});
}

TEST(MadxExport, ARingGetsAPeriodicTwissAndNamesThatDifferWithoutCase) {
  std::string text = latticeTemplate();
  // A second quadrupole whose name differs from qF only by case, and one named as a deck word.
  text.replace(text.find("o D o qF o D o qD"), 17, "o D o qF o D o qD QF Line");
  // Replacing zero characters inserts the two definitions in front of the end of the element list;
  // the beam line above already refers to them.
  text.replace(text.find("end list"), 0,
               "QF L[cm]=20 G[kG/cm]=0.1 Tilt[deg]=0\nLine L[cm]=20 G[kG/cm]=0.1 Tilt[deg]=0\n");
  const Lattice l = analysed(text);
  const ConversionResult r = deck(l, true);
  // Without BETX and BETY, MAD-X looks for the periodic solution itself, so the whole statement is
  // compared to show that no start value slipped in.
  EXPECT_EQ(test::lineStarting(r.output, "TWISS"), "TWISS, FILE=\"line.tfs\";");
  EXPECT_NE(statement(r.output, "QF_2"), "");
  EXPECT_NE(statement(r.output, "Line_2"), "");
  // The beam line has to use the new names too; MAD-X ignores case and would otherwise place the
  // first quadrupole again.
  EXPECT_NE(r.output.find("qD, QF_2, Line_2);"), std::string::npos);
  EXPECT_EQ(r.windowLines,
            (std::vector<std::string>{"QF is named QF_2 in the deck", "Line is named Line_2 in the deck"}));
}

// The lattice functions at the exit of every position from the header's initial functions.
std::vector<TwissState> functionsAlong(const Lattice& l) {
  // Entry i of the result belongs to the exit of position i, and the start itself is not stored.
  // Energy and pitch live outside the loop and the same variables go into every elementMatrix
  // call. The eigen state is built from the same start as the Twiss state, and both are handed to
  // propagate together.
  const OpticsContext context{&l, nullptr, nullptr};
  TwissState t = lineInitialState(l.header);
  EigenState eigen = eigenFromTwiss(t);
  double energy = l.header.Energy, pitch = l.header.tetaY;
  TransferMatrix m;
  std::vector<TwissState> out;
  for (size_t i = 0; i < l.positions.size(); ++i) {
    elementMatrix(context, energy, l.header.Mass, pitch, l.elementAt(i), m);
    propagate(m, t, eigen);
    out.push_back(t);
  }
  return out;
}

TEST(MadxRoundTrip, TheTemplateThroughTheDeckAndAHandWrittenTableKeepsItsOptics) {
  const Lattice original = analysed(latticeTemplate());
  const ConversionResult r = deck(original);
  // The fixture's strengths are copied from these statements.
  for (const char* s :
       {"o: DRIFT, L=0.1;", "D: SBEND, L=1, ANGLE=0.785397735316;",
        "qF: QUADRUPOLE, L=0.2, K1=1.19611760991;", "qD: QUADRUPOLE, L=0.2, K1=-4.1864116347;",
        "BEAM, PARTICLE=POSITRON, MASS=0.000511006, CHARGE=1, ENERGY=0.200511006;",
        "TWISS, BETX=1.09141, ALFX=-0.255721, BETY=8.43674, ALFY=1.25601,",
        "  DX=1.10518358906, DPX=0, DY=0, DPY=0, FILE=\"line.tfs\";"})
    EXPECT_NE(r.output.find(std::string(s) + "\n"), std::string::npos) << s;

  // The table is a fixture on disk and is not made from the deck above. The exact statements tie
  // the two together: if a printed strength changes, the fixture has to follow.
  const TfsImportResult back = importTfs(readData("template_madx.tfs"), {"template_madx.tfs", "t.opt"});
  ASSERT_TRUE(back.conversion.ok);
  const Lattice again = analysed(back.conversion.output);
  // The loop below indexes both results by the original's length, so a differing number of
  // positions must stop the test here.
  ASSERT_EQ(again.positions.size(), original.positions.size());
  const std::vector<TwissState> a = functionsAlong(original), b = functionsAlong(again);
  for (size_t i = 0; i < a.size(); ++i) {
    SCOPED_TRACE(i);
    const double values[][2] = {{a[i].betaX, b[i].betaX}, {a[i].alfaX, b[i].alfaX},
                                {a[i].betaY, b[i].betaY}, {a[i].alfaY, b[i].alfaY},
                                {a[i].dispX, b[i].dispX}, {a[i].dispPrX, b[i].dispPrX},
                                {a[i].nuX, b[i].nuX},     {a[i].nuY, b[i].nuY}};
    // The tolerance is relative above 1 and absolute below it, so a function that is zero can
    // still be compared.
    for (const auto& v : values) EXPECT_NEAR(v[1], v[0], 1e-9 * std::max(1.0, std::fabs(v[0])));
  }
}

// --- The table of lattice functions as a TFS table -----------------------------------------

TEST(FunctionsTfs, HeaderAndColumnsReadBackWithMadxConventions) {
  const Lattice l = analysed(readData("madx_line.opt"));
  const OpticsContext context{&l, nullptr, nullptr};
  const TwissState start = lineInitialState(l.header);
  TfsFunctionsOptions options;
  options.title = "MAIN:madx_line.opt";
  const std::string text = functionsTfsText(context, l, start, options);

  TfsReader t(text);
  ASSERT_TRUE(t.readHeader()) << t.error();
  // The numeric column indices used below rest on this order: 2 is S, 4 BETX, 6 MUX, 9 MUY, 10 DX
  // and 11 DPX.
  EXPECT_EQ(t.columns(), (std::vector<std::string>{"NAME", "KEYWORD", "S", "L", "BETX", "ALFX", "MUX", "BETY",
                                                   "ALFY", "MUY", "DX", "DPX", "DY", "DPY"}));
  EXPECT_EQ(t.types()[0], "%s");
  EXPECT_EQ(t.types()[2], "%le");
  EXPECT_EQ(t.headerText("PARTICLE"), "PROTON");
  EXPECT_EQ(t.headerText("TITLE"), "MAIN:madx_line.opt");
  EXPECT_DOUBLE_EQ(*t.headerNumber("MASS"), 0.938272);
  EXPECT_DOUBLE_EQ(*t.headerNumber("ENERGY"), 1.938272);
  EXPECT_DOUBLE_EQ(*t.headerNumber("GAMMA"), 1938.272 / kProton);
  EXPECT_NEAR(*t.headerNumber("LENGTH"), l.totalLength / 100, 1e-12);

  const double beta0 = std::sqrt(1000.0 * (1000 + 2 * kProton)) / (1000 + kProton);
  std::vector<std::string> names, keywords;
  double v = 0, lastMux = 0, lastMuy = 0, lastS = 0;
  while (t.nextRow()) {
    names.emplace_back(t.field(0));
    keywords.emplace_back(t.field(1));
    // The first row is the start marker and must repeat the header's functions before any element
    // has acted.
    if (names.size() == 1) {
      ASSERT_TRUE(t.number(4, v));
      EXPECT_DOUBLE_EQ(v, 5);
      ASSERT_TRUE(t.number(10, v));
      EXPECT_NEAR(v, 0.2 / beta0, 1e-15);
      ASSERT_TRUE(t.number(11, v));
      EXPECT_NEAR(v, 0.1 / beta0, 1e-15);
    }
    if (names.size() == 2) {
      // The first drift of 0.5 m: beta = beta0 - 2 alpha0 s + gamma0 s^2, D = D0 + D0' s, and the
      // phase advance atan(s / (beta0 - alpha0 s)) / 2 pi.
      const double b0 = 5, a0 = 0.5, g0 = (1 + a0 * a0) / b0, s = 0.5;
      // With beta 5, alpha 0.5 and gamma 0.25 the drift gives 5 - 0.5 + 0.0625 = 4.5625 m, a phase
      // advance of 0.01669 turns and a dispersion of 0.25 / beta0.
      ASSERT_TRUE(t.number(4, v));
      EXPECT_NEAR(v, b0 - 2 * a0 * s + g0 * s * s, 1e-12);
      ASSERT_TRUE(t.number(6, v));
      EXPECT_NEAR(v, std::atan2(s, b0 - a0 * s) / kTwoPi, 1e-12);
      ASSERT_TRUE(t.number(10, v));
      EXPECT_NEAR(v, (0.2 + 0.1 * s) / beta0, 1e-12);
    }
    // Overwritten on each row, so after the loop these hold the end marker's values, which must
    // equal the machine's length and the tunes in the header.
    ASSERT_TRUE(t.number(2, lastS));
    ASSERT_TRUE(t.number(6, lastMux));
    ASSERT_TRUE(t.number(9, lastMuy));
  }
  EXPECT_TRUE(t.error().empty()) << t.error();
  // Edges have no rows: the bend's row comes after its exit edge; a lone edge is a DIPEDGE.
  EXPECT_EQ(names, (std::vector<std::string>{"MACHINE$START", "o", "B", "o", "qF", "sX", "o", "cS", "kH",
                                             "mQ", "mD", "aC", "o", "GS", "o", "MACHINE$END"}));
  EXPECT_EQ(keywords[2], "SBEND");
  EXPECT_EQ(keywords[13], "DIPEDGE");
  EXPECT_EQ(keywords[11], "RFCAVITY");
  EXPECT_NEAR(lastS, l.totalLength / 100, 1e-12);
  EXPECT_DOUBLE_EQ(*t.headerNumber("Q1"), lastMux);
  EXPECT_DOUBLE_EQ(*t.headerNumber("Q2"), lastMuy);
}

TEST(FunctionsTfs, TheFilterChoosesTheRows) {
  const Lattice l = analysed(latticeTemplate());
  const OpticsContext context{&l, nullptr, nullptr};
  TfsFunctionsOptions options;
  options.filter = "q*";
  const std::string text = functionsTfsText(context, l, lineInitialState(l.header), options);
  TfsReader t(text);
  ASSERT_TRUE(t.readHeader()) << t.error();
  std::vector<std::string> names;
  while (t.nextRow()) names.emplace_back(t.field(0));
  // The start and end markers stay although they do not match the pattern; the drifts and bends
  // go.
  EXPECT_EQ(names, (std::vector<std::string>{"MACHINE$START", "qF", "qD", "MACHINE$END"}));
}

}  // namespace
}  // namespace kelta
