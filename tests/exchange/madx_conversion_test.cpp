// The conversion of MAD-X elements that every MAD-X reader shares, fed with records as a reader
// fills them; the expected values come from MAD-X's definitions of its elements.
#include "exchange/madx_conversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>

#include "common/units.h"
#include "exchange/exchange_test_support.h"
#include "optics/element_maps.h"

namespace kelta {
namespace {

using test::elementNamed;

constexpr double kProtonGeV = 0.93827208816;
constexpr double kTotalGeV = 2.0;

MadxBeam protons() {
  MadxBeam b;
  b.particle = "PROTON";
  b.mass = kProtonGeV;
  b.energy = kTotalGeV;
  return b;
}

double protonRigidity() { return rigidity(1000 * (kTotalGeV - kProtonGeV), 1000 * kProtonGeV); }

MadxElement record(const char* name, const char* keyword, double l = 0) {
  MadxElement e;
  e.name = name;
  e.keyword = keyword;
  e.l = l;
  e.line = 7;
  return e;
}

struct Converted {
  bool ok = true;
  std::string text;
  std::vector<std::string> report;
  std::vector<std::string> keywordLines;
  Lattice lattice;
};

Converted convert(const std::vector<MadxElement>& elements) {
  Converted c;
  MadxConverter converter(protons(), c.report);
  for (const MadxElement& e : elements)
    if (!(c.ok = converter.add(e))) return c;
  c.text = converter.latticeText("# test\n", MadxStart{});
  c.keywordLines = converter.keywordLines();
  EXPECT_TRUE(test::analyseText(c.text, c.lattice)) << c.text;
  return c;
}

bool has(const std::vector<std::string>& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

TransferMatrix matrixOf(const Lattice& lattice, const Element& e) {
  const OpticsContext context{&lattice, nullptr, nullptr};
  double energy = lattice.header.Energy, pitch = 0;
  TransferMatrix m{};
  elementMatrix(context, energy, lattice.header.Mass, pitch, e, m);
  return m;
}

TEST(MadxConversion, BendComponentsBeyondTheGradientAreThinMultipolesAtItsMiddle) {
  MadxElement b = record("MB", "SBEND", 2.0);
  b.angle = 0.1;
  b.knl = {0, 0.01, 0.2, 0.05};
  b.knsl = {0, 0.03};
  b.e1 = 0.02;
  b.e2 = 0.03;
  const Converted c = convert({b});
  // Edges at the ends, the halves of the body around one multipole per order.
  EXPECT_EQ(test::labels(c.lattice),
            (std::vector<std::string>{"gMB", "bMB", "mMB1", "mMB2", "mMB3", "bMB", "GMB"}));
  const double br = protonRigidity();
  const Element& body = elementNamed(c.lattice, "bMB");
  EXPECT_NEAR(body.L, 100, 1e-9);
  EXPECT_NEAR(body.B, br * 0.1 / 200, 1e-10 * body.B);
  EXPECT_NEAR(body.G, br * 0.01 / 2 * 1e-4, 1e-10 * body.G);  // K1 = K1L / L in the body
  // Order n: Bm*L = B rho KnL / 100^n; K1SL alone is a normal quadrupole turned by -45 degrees.
  const struct {
    const char* name;
    int order;
    double s, tilt;
  } parts[] = {
      {"mMB1", 1, br * 0.03 / 100, -45}, {"mMB2", 2, br * 0.2 / 1e4, 0}, {"mMB3", 3, br * 0.05 / 1e6, 0}};
  for (const auto& p : parts) {
    const Element& m = elementNamed(c.lattice, p.name);
    EXPECT_EQ(m.N, p.order) << p.name;
    EXPECT_NEAR(m.S, p.s, 1e-10 * p.s) << p.name;
    EXPECT_NEAR(m.Tilt, p.tilt, 1e-9) << p.name;
  }
  EXPECT_TRUE(has(c.keywordLines,
                  "SBEND        read 1, written 1, renamed 0, skipped 0, split around thin multipoles 1"));
  // A bend with a gradient only stays whole.
  MadxElement plain = record("MC", "SBEND", 2.0);
  plain.angle = 0.1;
  plain.knl = {0, 0.01, 0, 0};
  plain.knsl = {0, 0};
  EXPECT_EQ(test::labels(convert({plain}).lattice), (std::vector<std::string>{"bMC"}));
}

// MAD-X kicks by -(KnL + i KnSL)(x + iy)^n / n! in (px - i py), after turning by TILT.
TEST(MadxConversion, MultipolesKickAsMadxDefinesThem) {
  const struct {
    size_t order;
    double normal, skew, tilt;
  } cases[] = {{1, 0.02, 0, 0}, {1, 0, 0.02, 0},      {1, 0.01, -0.03, 0.1}, {2, 0.5, 0, 0},
               {2, 0, 0.5, 0},  {2, -0.3, 0.4, -0.2}, {3, 0, 2.0, 0},        {0, 0.001, 0, 0.3}};
  const double br = protonRigidity();
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << "order " << k.order << " " << k.normal << " " << k.skew << " "
                                    << k.tilt);
    MadxElement m = record("MP", "MULTIPOLE");
    m.knl.assign(k.order + 1, 0);
    m.knsl.assign(k.order + 1, 0);
    m.knl[k.order] = k.normal;
    m.knsl[k.order] = k.skew;
    m.tilt = k.tilt;
    const Converted c = convert({m});
    const Element& e = elementNamed(c.lattice, "mMP");
    ASSERT_EQ(e.N, static_cast<int>(k.order));
    if (k.order == 0) {
      // A dipole kick of K0L turned by TILT: M16 = K cos t, M36 = K sin t.
      const TransferMatrix t = matrixOf(c.lattice, e);
      EXPECT_NEAR(t[1][5], k.normal * std::cos(k.tilt), 1e-12);
      EXPECT_NEAR(t[3][5], k.normal * std::sin(k.tilt), 1e-12);
      continue;
    }
    // At (x, y) in the frame turned by TILT, in metres.
    const double x = 0.004, y = -0.003;
    const std::complex<double> z(x, y), rotated = z * std::polar(1.0, -k.tilt);
    double factorial = 1;
    for (size_t i = 2; i <= k.order; ++i) factorial *= static_cast<double>(i);
    const std::complex<double> kick =
        -std::complex<double>(k.normal, k.skew) * std::pow(rotated, static_cast<int>(k.order)) / factorial;
    // Back into the frame of the beam line: (px - i py) turns the other way.
    const std::complex<double> expected = kick * std::polar(1.0, -k.tilt);
    ParticleVector v{100 * x, 0, 100 * y, 0, 0, 0};
    multipoleKick(v, e, br);
    EXPECT_NEAR(v[1], expected.real(), 1e-12);
    EXPECT_NEAR(-v[3], expected.imag(), 1e-12);
  }
}

// MAD-X's edge: R21 = h tan e, R43 = -h tan(e - psi), psi = 2 h HGAP FINT (1 + sin^2 e) / cos e.
TEST(MadxConversion, DipedgesAreEdgesWithMadxFocusing) {
  const struct {
    double h, e1, fint, hgap, tilt;
  } cases[] = {{0.06, 0.07, 0.5, 0.03, 0},
               {0.06, 0.05, 0, 0, 0},
               {-0.08, 0.1, 0.4, 0.05, 0},
               {0.1, -0.2, 0.7, 0.04, 0}};
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << k.h << " " << k.e1 << " " << k.fint << " " << k.hgap);
    MadxElement d = record("EIN", "DIPEDGE");
    d.h = k.h;
    d.e1 = k.e1;
    d.fint = k.fint;
    d.hgap = k.hgap;
    const Converted c = convert({d});
    const Element& g = elementNamed(c.lattice, "gEIN");
    EXPECT_NEAR(g.B, protonRigidity() * k.h / 100, 1e-12 * std::fabs(g.B));  // the field of the bend
    const TransferMatrix m = matrixOf(c.lattice, g);
    const double psi = 2 * k.h * k.hgap * k.fint * (1 + std::pow(std::sin(k.e1), 2)) / std::cos(k.e1);
    EXPECT_NEAR(m[1][0], k.h * std::tan(k.e1) / 100, 1e-14);
    EXPECT_NEAR(m[3][2], -k.h * std::tan(k.e1 - psi) / 100, 1e-14);
  }
}

TEST(MadxConversion, SrotationIsAUserMatrixOfItsRotation) {
  MadxElement r = record("R1", "SROTATION");
  r.angle = 0.05;
  const Converted c = convert({r});
  ASSERT_EQ(c.lattice.userMatrices.size(), 1u);
  const UserMatrix& m = c.lattice.userMatrices[0];
  // MAD-X: x -> x cos a + y sin a, y -> -x sin a + y cos a, the same for the angles.
  const double co = std::cos(0.05), si = std::sin(0.05);
  const double expected[4][4] = {{co, 0, si, 0}, {0, co, 0, si}, {-si, 0, co, 0}, {0, -si, 0, co}};
  for (size_t i = 0; i < 4; ++i)
    for (size_t j = 0; j < 4; ++j) EXPECT_NEAR(m[i][j], expected[i][j], 1e-12) << i << j;
  EXPECT_EQ(m[4][4], 1);
  EXPECT_EQ(m[5][5], 1);
  EXPECT_EQ(test::labels(c.lattice), (std::vector<std::string>{"xR1"}));
}

TEST(MadxConversion, MatrixTermsComeIntoCentimetresAndDeltaP) {
  MadxElement x = record("MX", "MATRIX", 1.5);
  x.rm.emplace();
  for (size_t i = 0; i < 6; ++i) (*x.rm)[i][i] = 1;
  (*x.rm)[0][1] = 2.0;   // m/rad
  (*x.rm)[1][0] = -0.5;  // rad/m
  (*x.rm)[0][5] = 0.3;   // m per PT
  (*x.rm)[4][5] = 0.7;   // t per PT
  const Converted c = convert({x});
  ASSERT_EQ(c.lattice.userMatrices.size(), 1u);
  const UserMatrix& m = c.lattice.userMatrices[0];
  const double beta0 = std::sqrt(1 - std::pow(kProtonGeV / kTotalGeV, 2));
  EXPECT_NEAR(m[0][1], 200, 1e-9);
  EXPECT_NEAR(m[1][0], -0.005, 1e-12);
  EXPECT_NEAR(m[0][5], 100 * 0.3 * beta0, 1e-9);           // x = 100 R16 PT, PT = beta0 dP/P
  EXPECT_NEAR(m[4][5], -100 * 0.7 * beta0 * beta0, 1e-9);  // l = -100 beta0 t
  EXPECT_NEAR(elementNamed(c.lattice, "xMX").L, 150, 1e-12);
  // Without its terms a matrix is a drift, and the report says so.
  const Converted plain = convert({record("MY", "MATRIX", 1.5)});
  EXPECT_TRUE(has(plain.report, "line 7: MATRIX MY: the matrix without its RM terms is written as a drift"));
}

// Letters after the type letter carry no meaning, and the report lists every name changed.
TEST(MadxConversion, NamesNeverChangeThePhysics) {
  const struct {
    const char* keyword;
    const char* name;
    const char* written;  // the element of the beam line
    const char* report;   // what the report says, empty for nothing
  } cases[] = {
      {"SOLENOID", "CSOL", "c_CSOL",
       "CSOL is written as _CSOL: cCSOL would be the focusing part of a solenoid only"},
      {"SOLENOID", "cs", "c_cs", "ccs would be the focusing part of a solenoid only"},
      {"KICKER", "ay", "k_ay", "kay would be a monitor for the Varen DIMAD export"},
      {"HKICKER", "r1", "k_r1", "kr1 would be a bend for the Varen DIMAD export"},
      {"SBEND", "eb", "b_eb", "beb would be a quadrupole for the Varen DIMAD export"},
      {"QUADRUPOLE", "CQ", "qCQ", ""},
      {"QUADRUPOLE", "Q$1 A", "qQ_1_A",
       "Q$1 A is written as Q_1_A: a lattice name holds letters, digits, '_' and '.'"},
      {"DRIFT", "D.ABCDEFGHIJKLMNOPQ", "oD.ABCDEFGHIJKLMNO",
       "D.ABCDEFGHIJKLMNOPQ is written as D.ABCDEFGHIJKLMNO: an element name holds 18 characters"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    MadxElement e = record(k.name, k.keyword, 0.5);
    e.ks = 0.2;
    e.angle = 0.01;
    e.knl = {0, 0.1};
    const Converted c = convert({e});
    const std::vector<std::string> labels = test::labels(c.lattice);
    EXPECT_NE(std::find(labels.begin(), labels.end(), k.written), labels.end()) << c.text;
    if (*k.report)
      EXPECT_TRUE(has(c.report, k.report)) << (c.report.empty() ? "" : c.report.back());
    else
      EXPECT_TRUE(c.report.empty());
  }
  // The solenoid couples the planes: it is the whole solenoid, not its focusing part.
  MadxElement s = record("CSOL", "SOLENOID", 0.5);
  s.ks = 0.2;
  const Converted c = convert({s});
  EXPECT_GT(std::fabs(matrixOf(c.lattice, elementNamed(c.lattice, "c_CSOL"))[0][2]), 1e-4);
}

TEST(MadxConversion, NamesAlikeAfterCleaningStayApart) {
  MadxElement a = record("Q-1", "QUADRUPOLE", 0.5), b = record("Q_1", "QUADRUPOLE", 0.5);
  a.knl = {0, 0.1};
  b.knl = {0, 0.2};
  const Converted c = convert({a, b, a});
  EXPECT_EQ(test::labels(c.lattice), (std::vector<std::string>{"qQ_1", "qQ_1_2", "qQ_1"}));
  EXPECT_TRUE(has(c.report, "line 7: the name of Q_1 is taken: written as Q_1_2"));
  EXPECT_NEAR(elementNamed(c.lattice, "qQ_1_2").G, protonRigidity() * 0.2 / 0.5 * 1e-4, 1e-12);
}

TEST(MadxConversion, ValuesKeepTwelveDigits) {
  MadxElement d = record("D", "DRIFT", 1.23456789012);
  const Converted c = convert({d});
  EXPECT_NE(c.text.find("L[cm]=123.456789012"), std::string::npos) << c.text;
  EXPECT_NEAR(elementNamed(c.lattice, "oD").L, 123.456789012, 1e-10);
  EXPECT_NEAR(c.lattice.header.Energy, 1000 * (kTotalGeV - kProtonGeV), 1e-9);
  EXPECT_NEAR(c.lattice.header.Mass, 1000 * kProtonGeV, 1e-9);
}

TEST(MadxConversion, ValuesALatticeCannotHoldStopTheConversion) {
  MadxElement q = record("Q", "QUADRUPOLE", 1e-12);
  q.knl = {0, 1.0};
  const Converted c = convert({q});
  EXPECT_FALSE(c.ok);
  ASSERT_FALSE(c.report.empty());
  EXPECT_NE(c.report.back().find("line 7: Q (QUADRUPOLE) needs a value of"), std::string::npos)
      << c.report.back();
}

TEST(MadxConversion, BeamsItCannotUseSayWhy) {
  MadxBeam b = protons();
  EXPECT_FALSE(madxBeamProblem(b));
  b.energy = 0.9;
  EXPECT_EQ(madxBeamProblem(b), "The beam's total energy 900 MeV is not above its mass 938.272 MeV");
  b.mass = 0;
  EXPECT_EQ(madxBeamProblem(b), "The mass of the beam is not positive: 0 GeV");
  EXPECT_EQ(madxParticleMass("electron"), 0.00051099895);
  EXPECT_FALSE(madxParticleMass("ION"));
}

}  // namespace
}  // namespace kelta
