// Scale Energy and Read Field Integral on the element table.
#include "lattice/element_edits.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kelta {
namespace {

// The first letter of the name decides the type, and with it which fields are scaled or set, so
// the names in these tests are more than labels.
Element element(std::string_view name, double L, double B, double G, double S = 0) {
  Element e;
  e.setName(name);
  e.L = L;
  e.B = B;
  e.G = G;
  e.S = S;
  return e;
}

// Momentum [MeV/c] and total energy of a kinetic energy, from E^2 = p^2 + m^2.
double momentum(double kinetic, double mass) { return std::sqrt(kinetic * (kinetic + 2 * mass)); }

// A magnetic force grows with the speed of the particle and an electric one does not, so to keep
// the same orbit B has to follow p, and an electric gradient p times beta.
TEST(ScaleLatticeEnergy, MagnetsFollowTheMomentumAndElectricFieldsPTimesBeta) {
  const double mass = 938.272, from = 10, to = 250;
  Lattice lattice;
  lattice.header.Energy = from;
  lattice.header.Mass = mass;
  lattice.elements = {element("qF", 20, 0, 0.1), element("D1", 100, 5, 0.01), element("L1", 10, 0, 3)};
  ASSERT_TRUE(scaleLatticeEnergy(lattice, to));

  // About 137.35 and 729.13 MeV/c, so the magnet fields grow by a factor of about 5.31.
  const double p0 = momentum(from, mass), p1 = momentum(to, mass);
  // p*beta = p^2 / E.
  const double pBeta0 = p0 * p0 / (from + mass), pBeta1 = p1 * p1 / (to + mass);
  EXPECT_NEAR(lattice.elements[0].G, 0.1 * p1 / p0, 1e-12);
  EXPECT_NEAR(lattice.elements[1].B, 5 * p1 / p0, 1e-12);
  EXPECT_NEAR(lattice.elements[1].G, 0.01 * p1 / p0, 1e-12);
  EXPECT_NEAR(lattice.elements[2].G, 3 * pBeta1 / pBeta0, 1e-12);
  EXPECT_EQ(lattice.elements[0].L, 20);  // lengths stay
  EXPECT_EQ(lattice.header.Energy, to);
  // B*rho [kG*cm] = p [MeV/c] * 1000 / 299.792458.
  EXPECT_NEAR(lattice.header.rigidity, p1 * 1000 / 299.792458, 1e-9);
}

// Zero, negative, infinite and NaN energies are refused before anything is written: neither the
// magnets nor the header may change.
TEST(ScaleLatticeEnergy, RefusesAnEnergyWithoutRigidity) {
  for (const double to : {0.0, -5.0, HUGE_VAL, std::nan("")}) {
    Lattice lattice;
    lattice.header.Energy = 200;
    lattice.header.Mass = 0.511;
    lattice.elements = {element("qF", 20, 0, 0.1)};
    EXPECT_FALSE(scaleLatticeEnergy(lattice, to)) << to;
    EXPECT_EQ(lattice.elements[0].G, 0.1);
    EXPECT_EQ(lattice.header.Energy, 200);
  }
}

// The integer in the middle has to be present, as "qF x 3" shows, but it is not handed back.
TEST(FieldIntegral, LinesReadAsNameIntegerReal) {
  const struct {
    const char* line;
    bool read;
    const char* name;
    double value;
  } cases[] = {
      {"qF1  3  1250.5", true, "qF1", 1250.5},
      {"  qD.2 +7 -3e2 trailing", true, "qD.2", -300},
      {"a234567890123456 1 1", false, "", 0},  // a name of 16 characters
      {"qF 3", false, "", 0},
      {"qF x 3", false, "", 0},
      {"", false, "", 0},
  };
  for (const auto& c : cases) {
    std::string name;
    double value = 0;
    EXPECT_EQ(readFieldIntegralLine(c.line, name, value), c.read) << c.line;
    if (!c.read) continue;
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(value, c.value);
  }
}

TEST(FieldIntegral, SetsTheFieldFromItsIntegralOverTheLength) {
  // 20 cm of 0.1 kG/cm is 2 kG, 2000 G; 1000 G*cm over 20 cm is 50 G/cm.
  Element quad = element("qF", 20, 0, 0.1);
  std::string report;
  ASSERT_TRUE(applyFieldIntegral(quad, 1000, report));
  EXPECT_DOUBLE_EQ(quad.G, 0.05);
  // The difference is old minus new, 2000 - 1000, while the percentage is the change relative to
  // old, so the two have opposite signs.
  EXPECT_EQ(report, "qF \told=2000.000  \tnew*s=1000.000  \tdelta=1000.000 \t%=-50.000  ");

  Element noLength = element("qD", 0, 0, 0.1);
  // The new field is the integral divided by the length, so an element of zero length is refused
  // and keeps its field.
  EXPECT_FALSE(applyFieldIntegral(noLength, 1000, report));
  EXPECT_EQ(noLength.G, 0.1);
  Element drift = element("o", 10, 0, 0);
  EXPECT_FALSE(applyFieldIntegral(drift, 1000, report));
}

}  // namespace
}  // namespace kelta
