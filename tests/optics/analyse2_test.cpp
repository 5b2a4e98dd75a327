/*
 * Checks Analyse2, which rewrites a lattice in place so that a given orbit becomes its reference,
 * returning 0, or 1 with one message and the lattice unchanged. The helpers build a line of
 * elements, and rebuild runs the function on it. Two independent views of the optics are then
 * compared: productOf multiplies the linear element matrices, while passJacobian differentiates
 * the particle pass numerically. For an offset orbit, the rebuilt lattice's product must match the
 * Jacobian of the original lattice, so those tests rebuild a copy and keep the original.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "common/ui.h"
#include "common/units.h"
#include "optics/lattice_pass.h"

namespace kelta {
namespace {

// 200 MeV protons: B*rho = 2149.6 kG cm.
constexpr double kMass = kProtonMassMeV;
constexpr double kEnergy = 200.0;

double momentum(double e) { return momentumMeV(e, kMass); }
double rigidityAt(double e) { return rigidity(e, kMass); }

// The zero defaults let a test name just the fields it needs. Designated initializers must follow
// the order of declaration here, so moving a field breaks the calls below.
struct Slot {
  double L = 0, B = 0, G = 0, S = 0, Tilt = 0, Aperture = 0;
  int N = 0;
  double OfsX = 0, OfsY = 0, TiltError = 0;
};

Element make(const char* name, const Slot& s) {
  Element e;
  e.setName(name);
  e.L = s.L;
  e.B = s.B;
  e.G = s.G;
  e.S = s.S;
  e.Tilt = s.Tilt;
  e.Aperture = s.Aperture;
  e.N = s.N;
  e.OfsX = s.OfsX;
  e.OfsY = s.OfsY;
  e.TiltError = s.TiltError;
  return e;
}

struct Position {
  // Not explicit, so that a braced element, with or without a label, turns into a Position inside
  // the lists below.
  Position(const Element& e, std::string l = "") : element(e), label(std::move(l)) {}
  Element element;
  std::string label;  // empty: the element's name
};

Lattice makeLattice(const std::vector<Position>& line) {
  Lattice lattice;
  lattice.header.Energy = kEnergy;
  lattice.header.Mass = kMass;
  lattice.header.rigidity = rigidityAt(kEnergy);
  for (const Position& p : line) {
    // The index is read before the element is appended, so it is the index that element is about
    // to get. Swapping the two push_back calls would make each position point one past its
    // element. Equal names are not merged: position i has element i.
    lattice.positions.push_back(
        LatticePosition{static_cast<int>(lattice.elements.size()),
                        p.label.empty() ? std::string(p.element.nameView()) : p.label});
    lattice.elements.push_back(p.element);
  }
  return lattice;
}

// The linear map of positions [first, last) in reverse order of passage.
TransferMatrix productOf(const Lattice& lattice, size_t first = 0, size_t last = SIZE_MAX) {
  OpticsContext context;
  context.lattice = &lattice;
  double energy = lattice.header.Energy, pitch = lattice.header.tetaY;
  TransferMatrix total = identityMatrix(), m;
  last = std::min(last, lattice.positions.size());
  // Starts at 0 even when first is larger, so that energy and pitch are carried through the
  // earlier elements; just their matrices are left out of the product.
  for (size_t i = 0; i < last; ++i) {
    elementMatrix(context, energy, lattice.header.Mass, pitch, lattice.elementAt(i), m);
    if (i >= first) matrixProduct(total, m, total);
  }
  return total;
}

// Sends one particle through the line and returns its final coordinates. A lost particle fails the
// expectation, but the loop goes on.
ParticleVector passAll(const Lattice& lattice, ParticleVector v) {
  OpticsContext context;
  context.lattice = &lattice;
  double energy = lattice.header.Energy, pitch = lattice.header.tetaY;
  for (size_t i = 0; i < lattice.positions.size(); ++i) {
    const Element& e = lattice.elementAt(i);
    PassRecord record;
    preparePassRecord(context, e, energy, lattice.header.Mass, pitch, static_cast<int>(i), record);
    // The pass works on a copy of the energy, so the reference energy changes in one place, the
    // elementMatrix call at the end of the loop.
    double passEnergy = energy;
    LossRecord loss;
    EXPECT_EQ(passElement(context, e, passEnergy, static_cast<int>(i), 0, record, v, loss), kPassed);
    TransferMatrix m;
    // The matrix is thrown away; the call is there to carry energy and pitch on to the next
    // element, as productOf does.
    elementMatrix(context, energy, lattice.header.Mass, pitch, e, m);
  }
  return v;
}

// d(out)/d(in) of the whole pass at v0, over the coordinates 0 .. n-1, by central differences.
TransferMatrix passJacobian(const Lattice& lattice, const ParticleVector& v0, int n) {
  // Rows and columns from n on keep their identity values, so compare just the leading n by n
  // block.
  TransferMatrix j = identityMatrix();
  // The central difference has an error of order h squared, about 1e-12, while rounding adds about
  // 1e-16 / 1e-6 = 1e-10. A much smaller h would make the rounding part dominate.
  const double h = 1e-6;
  for (int c = 0; c < n; ++c) {
    ParticleVector plus = v0, minus = v0;
    plus[c] += h;
    minus[c] -= h;
    plus = passAll(lattice, plus);
    minus = passAll(lattice, minus);
    for (int r = 0; r < n; ++r) j[r][c] = (plus[r] - minus[r]) / (2 * h);
  }
  return j;
}

// Largest absolute difference within the leading n by n block: 2 covers x and its angle, 4 adds y
// and its angle.
double blockDifference(const TransferMatrix& a, const TransferMatrix& b, int n) {
  double worst = 0;
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) worst = std::max(worst, std::fabs(a[r][c] - b[r][c]));
  return worst;
}

int rebuild(Lattice& lattice, const ParticleVector& orbit, ScriptedUi& ui) {
  const ControlParameters control;
  return Analyse2(lattice, orbit, ui, control);
}

// Puts many kinds of element into one line. Edges (G) stand before, after and on both sides of
// their dipoles with the same B, and other elements keep the dipole groups apart, since a group of
// more than three elements is refused.
std::vector<Position> mixedLine() {
  std::vector<Position> line = {
      {make("O1", {.L = 50})},
      {make("QF", {.L = 30, .G = 0.4, .Tilt = 10})},
      {make("SF", {.L = 20, .S = 0.05, .Tilt = 5}), "SF2"},
      {make("M2", {.S = 3, .Tilt = 12, .N = 2})},
      {make("M3", {.S = 8, .Tilt = -7, .N = 3})},
      {make("M1", {.S = 0.02, .Tilt = 20, .N = 1})},
      {make("Mn", {.S = 0.02, .N = -1})},
      {make("M0", {.S = 0, .N = 0})},
      {make("C1", {.L = 40, .B = 8, .Aperture = 3})},
      {make("CC1", {.L = 40, .B = 8})},
      {make("G1", {.B = 10, .G = 12, .S = 4})},
      {make("B1", {.L = 100, .B = 10})},
      {make("G2", {.B = 10, .G = 8, .S = 4})},
      {make("O2", {.L = 30})},
      {make("D1", {.L = 80, .B = -6, .G = 0.01, .Tilt = 30})},
      {make("O3", {.L = 30})},
      {make("G3", {.B = 9, .G = 5})},
      {make("D2", {.L = 60, .B = 9})},
      {make("O4", {.L = 30})},
      {make("B2", {.L = 60, .B = 9})},
      {make("G4", {.B = 9, .G = -5, .S = 2})},
      {make("O5", {.L = 10})},
      {make("B0", {.L = 30, .G = 0.2})},  // a dipole without field
      {make("K1", {.L = 10, .Tilt = 30})},
      {make("Z1", {.L = 10})},
      {make("A1", {.L = 60, .B = 8, .G = 5, .S = -20, .Tilt = 100, .N = 3})},
      {make("E1", {.L = 50, .B = 20})},
      {make("F1", {.L = 10, .G = 2})},
      {make("L1", {.L = 20, .G = 15})},
      {make("R1", {.L = 50, .B = 3, .G = 0.01, .S = 5, .Tilt = 1})},
      {make("H1", {.S = 3, .Aperture = 2, .N = 1})},
      {make("T1", {.G = 0.1})},
      {make("U1", {.G = 0.1})},
      {make("I1", {.L = 15, .Tilt = 45})},
      {make("X1", {.L = 25, .G = 10, .N = 0})},
  };
  return line;
}

TEST(Analyse2, ZeroOrbitKeepsTheLinearOptics) {
  Lattice lattice = makeLattice(mixedLine());
  UserMatrix user = identityMatrix();
  user[0][1] = user[2][3] = 25;
  user[1][0] = -0.01;
  user[3][2] = 0.01;
  lattice.userMatrices.push_back(user);
  // Taken before the rebuild, which overwrites the lattice.
  const TransferMatrix before = productOf(lattice);
  const size_t count = lattice.positions.size();
  ScriptedUi ui;
  ASSERT_EQ(rebuild(lattice, {0, 0, 0, 0, 0, 0}, ui), 0);
  EXPECT_TRUE(ui.messages.empty());
  EXPECT_GT(lattice.positions.size(), count);
  EXPECT_EQ(lattice.elements.size(), lattice.positions.size());
  // Exact equality: an orbit without momentum deviation must not even bring a rounding change into
  // the reference energy.
  EXPECT_EQ(lattice.header.Energy, kEnergy);
  const TransferMatrix after = productOf(lattice);
  // The tolerance is absolute for entries near zero and relative for large ones: an entry of 100
  // may differ by about 1e-7.
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 6; ++c)
      EXPECT_NEAR(after[r][c], before[r][c], 1e-9 * (1 + std::fabs(before[r][c]))) << r << c;
  // Generated kicks are empty and generated edges have no angle.
  for (const Element& e : lattice.elements) {
    // Generated names start with a small letter, while those of mixedLine start with a capital. A
    // generated kick passes if its order is above 1, since such kicks keep their strength on a
    // zero orbit; orders 0 and 1 must have S equal to 0.
    const bool emptyKick = e.name[0] != 'm' || e.N > 1 || e.S == 0.0;
    EXPECT_TRUE(emptyKick) << e.nameView();
    EXPECT_TRUE(e.name[0] != 'g' || e.G == 0.0) << e.nameView();
  }
}

TEST(Analyse2, SextupoleBecomesFivePositions) {
  Lattice lattice =
      makeLattice({{make("O1", {.L = 10})}, {make("SF", {.L = 20, .S = 0.05, .Tilt = 5}), "SF2"}});
  ScriptedUi ui;
  ASSERT_EQ(rebuild(lattice, {0.2, 0.001, -0.1, 0, 0, 0}, ui), 0);
  ASSERT_EQ(lattice.positions.size(), 6u);
  // The label is the prefix plus the old position's label, but in the name the prefix replaces the
  // first letter: SF labelled SF2 gives label oSF2 and name oF.
  const std::vector<std::string> labels = {"O1", "oSF2", "mSF2", "mSF2", "mSF2", "oSF2"};
  const std::vector<std::string> names = {"O1", "oF", "mF", "mF", "mF", "oF"};
  for (size_t i = 0; i < labels.size(); ++i) {
    EXPECT_EQ(lattice.positions[i].label, labels[i]);
    EXPECT_EQ(lattice.elementAt(i).nameView(), names[i]);
  }
  // The length of 20 is split into half drifts of 10 around three thin kicks of order 0, 1 and 2.
  // The two lower orders hold what the sextupole does to a particle near the offset orbit, and
  // order 2 keeps its full strength.
  EXPECT_EQ(lattice.elementAt(1).L, 10.0);
  EXPECT_EQ(lattice.elementAt(5).L, 10.0);
  EXPECT_EQ(lattice.elementAt(2).N, 0);
  EXPECT_EQ(lattice.elementAt(3).N, 1);
  EXPECT_EQ(lattice.elementAt(4).N, 2);
  EXPECT_EQ(lattice.elementAt(4).S, 0.05 * 20);  // Bm*L = S L
  EXPECT_EQ(lattice.elementAt(4).Tilt, 5.0);
}

TEST(Analyse2, FailuresLeaveTheLatticeAsItWas) {
  const char* rebuildCaption = "Parce lattice at excited orbit";
  struct Case {
    std::vector<Position> line;
    ParticleVector orbit;
    std::string text, caption;
  };
  // The number in brackets is the position counted from 1. In the second case G1 touches O1 and G2
  // but no dipole, so it is named although G2 does touch B1. The third case is an unbroken run of
  // four dipole parts. In the last case the momentum would be p (1 - 1.5), which is negative, so
  // the particle is lost in a plain drift.
  const std::vector<Case> cases = {
      {{{make("O1", {.L = 10})}, {make("G1", {.B = 10})}, {make("O2", {.L = 10})}},
       {},
       "Edge element G1[2] does not have nearby-dipole",
       rebuildCaption},
      {{{make("O1", {.L = 10})},
        {make("G1", {.B = 10})},
        {make("G2", {.B = 10})},
        {make("B1", {.L = 50, .B = 10})}},
       {},
       "Edge element G1[2] does not have nearby-dipole",
       rebuildCaption},
      {{{make("G1", {.B = 10})},
        {make("B1", {.L = 50, .B = 10})},
        {make("G2", {.B = 10})},
        {make("B2", {.L = 50, .B = 10})}},
       {},
       "Dipole G1[1] is described by more than 3 elements",
       rebuildCaption},
      {{{make("O1", {.L = 10})}, {make("B1", {.L = 50, .B = 10})}, {make("D2", {.L = 50, .B = 10})}},
       {},
       "Incorrect sequence of elements to describe dipole B1[2]",
       rebuildCaption},
      {{{make("B1", {.L = 50, .B = 10})}, {make("G1", {.B = 10})}, {make("B2", {.L = 50, .B = 10})}},
       {},
       "Incorrect sequence of elements to describe dipole B1[1]",
       rebuildCaption},
      {{{make("O1", {.L = 10})}, {make("J1", {.L = 10})}},
       {},
       "Internal error in Analyse2. Call software producer to fix",
       rebuildCaption},
      {{{make("O1", {.L = 10})}, {make("H1", {.S = 1, .Aperture = 1})}, {make("O2", {.L = 10})}},
       {5, 0, 0, 0, 0, 0},
       "Particle is lost at element 2 (H1)",
       "Analyze at reference trajectory"},
      {{{make("O1", {.L = 10})}},
       {0, 0, 0, 0, 0, -1.5},
       "Particle is lost at element 1 (O1)",
       "Analyze at reference trajectory"},
  };
  for (const Case& c : cases) {
    Lattice lattice = makeLattice(c.line);
    // A deep copy to compare with afterwards. Work done on the lattice before the failure was
    // found would show as a changed count, label, name or energy.
    const Lattice original = lattice;
    ScriptedUi ui;
    EXPECT_EQ(rebuild(lattice, c.orbit, ui), 1) << c.text;
    ASSERT_EQ(ui.messages.size(), 1u) << c.text;
    EXPECT_EQ(ui.messages[0].text, c.text);
    EXPECT_EQ(ui.messages[0].caption, c.caption);
    ASSERT_EQ(lattice.positions.size(), original.positions.size());
    for (size_t i = 0; i < lattice.positions.size(); ++i) {
      EXPECT_EQ(lattice.positions[i].label, original.positions[i].label);
      EXPECT_EQ(lattice.elementAt(i).nameView(), original.elementAt(i).nameView());
    }
    EXPECT_EQ(lattice.header.Energy, kEnergy);
  }
}

// An edge may come before its dipole, after it, or on both sides, and the group may begin or end
// the line. The orbit is offset by 0.1, so the edges are rebuilt away from the axis.
TEST(Analyse2, EdgesMayStandOnEitherSideOfTheirDipole) {
  for (const std::vector<Position>& line :
       std::vector<std::vector<Position>>{{{make("G1", {.B = 10, .G = 5})}, {make("B1", {.L = 50, .B = 10})}},
                                          {{make("B1", {.L = 50, .B = 10})}, {make("G1", {.B = 10, .G = 5})}},
                                          {{make("O1", {.L = 5})},
                                           {make("G1", {.B = 10, .G = 5})},
                                           {make("B1", {.L = 50, .B = 10})},
                                           {make("G2", {.B = 10, .G = 5})}}}) {
    Lattice lattice = makeLattice(line);
    ScriptedUi ui;
    EXPECT_EQ(rebuild(lattice, {0.1, 0, 0, 0, 0, 0}, ui), 0);
    EXPECT_TRUE(ui.messages.empty());
  }
}

TEST(Analyse2, OrbitMomentumBecomesTheReference) {
  Lattice lattice = makeLattice({{make("O1", {.L = 10})}});
  ScriptedUi ui;
  // For these protons the kinetic energy rises from 200 to about 200.365 MeV.
  const double delta = 1e-3;
  ASSERT_EQ(rebuild(lattice, {0, 0, 0, 0, 0, delta}, ui), 0);
  // p' = p (1 + delta), E' = sqrt(m^2 + p'^2) - m
  const double p = momentum(kEnergy) * (1 + delta);
  EXPECT_NEAR(lattice.header.Energy, std::sqrt(kMass * kMass + p * p) - kMass, 1e-10);
  EXPECT_NEAR(lattice.header.rigidity, kRigidityPerMeV * p, 1e-9);
}

TEST(Analyse2, DriftAndApertureFollowTheOrbit) {
  Lattice lattice =
      makeLattice({{make("O1", {.L = 100})}, {make("H1", {.B = 0.5, .G = -0.2, .S = 3, .Aperture = 2})}});
  ScriptedUi ui;
  const ParticleVector orbit{0.1, 0.01, -0.3, 0.02, 0, 0};
  ASSERT_EQ(rebuild(lattice, orbit, ui), 0);
  // Neither element is split: the drift gets a new length and the aperture new offsets.
  ASSERT_EQ(lattice.positions.size(), 2u);
  // The orbit runs along the diagonal of the drift: L sqrt(1 + x'^2 + y'^2).
  EXPECT_NEAR(lattice.elementAt(0).L, 100 * std::sqrt(1 + 1e-4 + 4e-4), 1e-12);
  // The orbit reaches the aperture at x = 1.1000 and y = 1.7003, so the offsets become about
  // -0.6000 and -1.9003. These positions use the tangents of the angles, while the length above
  // uses the angles themselves; with tangents it would differ by about 6e-6, far more than the
  // tolerance.
  const double x = 0.1 + 100 * std::tan(0.01), y = -0.3 + 100 * std::tan(0.02);
  EXPECT_NEAR(lattice.elementAt(1).B, 0.5 - x, 1e-12);   // OffsetX
  EXPECT_NEAR(lattice.elementAt(1).G, -0.2 - y, 1e-12);  // OffsetY
}

TEST(Analyse2, CorrectorBecomesAKickBetweenHalfDrifts) {
  Lattice lattice = makeLattice({{make("KH", {.L = 20, .B = 0.5, .Tilt = 30}), "KH1"}});
  ScriptedUi ui;
  ASSERT_EQ(rebuild(lattice, {0, 0, 0, 0, 0, 0}, ui), 0);
  // The kick has no length, so the two halves of 10 keep the total of 20.
  ASSERT_EQ(lattice.positions.size(), 3u);
  EXPECT_EQ(lattice.positions[0].label, "oKH1");
  EXPECT_EQ(lattice.positions[1].label, "mKH1");
  EXPECT_EQ(lattice.positions[2].label, "oKH1");
  EXPECT_EQ(lattice.elementAt(0).L, 10.0);
  EXPECT_EQ(lattice.elementAt(1).L, 0.0);
  EXPECT_EQ(lattice.elementAt(1).N, 0);
  EXPECT_EQ(lattice.elementAt(1).S, -10.0);  // -L B
  EXPECT_EQ(lattice.elementAt(1).Tilt, 30.0);
  // The new reference bends like the corrector kicked: M[1][5] of the kick is its angle.
  const TransferMatrix m = productOf(lattice);
  // About -0.00465 rad, which the tilt of 30 degrees splits into -0.00403 horizontally and
  // -0.00233 vertically.
  const double kick = -10.0 / rigidityAt(kEnergy);
  EXPECT_NEAR(m[1][5], kick * std::cos(30 * kDegToRad), 1e-15);
  EXPECT_NEAR(m[3][5], kick * std::sin(30 * kDegToRad), 1e-15);
}

TEST(Analyse2, OffsetQuadrupoleBecomesACentredCopyBetweenKicks) {
  const double L = 40, G = 0.5, dx = 0.2;
  Lattice lattice = makeLattice({{make("QF", {.L = L, .G = G, .OfsX = dx})}});
  ScriptedUi ui;
  ASSERT_EQ(rebuild(lattice, {0, 0, 0, 0, 0, 0}, ui), 0);
  ASSERT_EQ(lattice.positions.size(), 3u);
  const Element &kick = lattice.elementAt(0), &copy = lattice.elementAt(1);
  // The copy is centred on the new reference and keeps its gradient; the bending caused by the
  // offset has moved into the two equal kicks around it.
  EXPECT_EQ(copy.OfsX, 0.0);
  EXPECT_EQ(copy.G, G);
  EXPECT_EQ(lattice.elementAt(2).S, kick.S);
  // The lens centred at dx deflects the axis particle by dx k sin(kL) towards +x; each half
  // kick bends the reference by half of it in that direction, i.e. along -(cos, sin) of Tilt.
  const double k = std::sqrt(G / rigidityAt(kEnergy));
  // With these numbers k is about 0.01525 and the deflection about 0.00175 rad, so each kick has S
  // of about 1.88.
  const double deflection = dx * k * std::sin(k * L);
  EXPECT_NEAR(kick.S, rigidityAt(kEnergy) * deflection / 2, 1e-12);
  // Compared through the cosine, so 180 and -180 degrees both pass.
  EXPECT_NEAR(std::cos(kick.Tilt * kDegToRad), -1.0, 1e-15);
}

// The rebuilt dipole's transverse optics is the pass's linearisation about the orbit: they
// agree to second order in the orbit amplitude, while the unchanged dipole is off at first order.
TEST(Analyse2, DipoleRebuiltAtAnOffsetOrbitLinearisesThePass) {
  struct Case {
    std::vector<Position> line;
    ParticleVector direction;
  };
  // Covers an offset in position, an offset in angle, both signs of the field, and edges on both
  // sides, after the dipole alone and before it alone.
  const std::vector<Case> cases = {
      {{{make("B1", {.L = 120, .B = 12})}}, {1, 0, 0, 0, 0, 0}},
      {{{make("B1", {.L = 120, .B = 12})}}, {0, 0.01, 0, 0, 0, 0}},
      {{{make("B1", {.L = 120, .B = -12})}}, {1, 0, 0, 0, 0, 0}},
      {{{make("G1", {.B = 12, .G = 10})},
        {make("B1", {.L = 120, .B = 12})},
        {make("G2", {.B = 12, .G = 15})}},
       {1, 0, 0, 0, 0, 0}},
      {{{make("B1", {.L = 120, .B = 12})}, {make("G2", {.B = 12, .G = 15})}}, {1, 0, 0, 0, 0, 0}},
      {{{make("G1", {.B = -12, .G = 10})}, {make("B1", {.L = 120, .B = -12})}}, {1, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const Lattice original = makeLattice(c.line);
    const TransferMatrix linear = productOf(original);
    double residual[2], firstOrder = 0;
    for (int k = 0; k < 2; ++k) {
      ParticleVector orbit{};
      // The second amplitude is half the first, which lets the residuals show their order: an
      // error of second order shrinks by 4, one of first order by 2.
      for (int i = 0; i < 6; ++i) orbit[i] = c.direction[i] * (k == 0 ? 0.4 : 0.2);
      // Differentiated on the original lattice about the offset orbit. Two coordinates are enough,
      // as these lines and orbits are purely horizontal.
      const TransferMatrix jacobian = passJacobian(original, orbit, 2);
      Lattice rebuilt = original;
      ScriptedUi ui;
      ASSERT_EQ(rebuild(rebuilt, orbit, ui), 0);
      residual[k] = blockDifference(productOf(rebuilt), jacobian, 2);
      if (k == 0) firstOrder = blockDifference(linear, jacobian, 2);
    }
    SCOPED_TRACE(testing::Message() << c.line.size() << " elements, B " << c.line[c.line.size() / 2].element.B
                                    << " direction " << c.direction[0] << " " << c.direction[1]);
    // At the larger amplitude the rebuild must remove at least 95 percent of the error that the
    // unchanged linear map has.
    EXPECT_LT(residual[0], 0.05 * firstOrder);
    // Accepts ratios from 3.2 to 4.8, so a feed-down term left out at first order, with a ratio
    // near 2, fails.
    EXPECT_NEAR(residual[0] / residual[1], 4.0, 0.8);
  }
}

TEST(Analyse2, MultipoleFeedDownIsTheKickLinearisedAtTheOrbit) {
  for (int order : {1, 2, 3}) {
    const Lattice original = makeLattice({{make("MX", {.S = 0.5 * order, .Tilt = 20, .N = order})}});
    const ParticleVector orbit{0.3, 0, 0.2, 0, 0, 0};
    // Four coordinates, because the tilt couples the horizontal and vertical planes.
    const TransferMatrix jacobian = passJacobian(original, orbit, 4);
    Lattice rebuilt = original;
    ScriptedUi ui;
    ASSERT_EQ(rebuild(rebuilt, orbit, ui), 0);
    // One kick for each order from 0 up to the multipole's own, so order 3 gives four positions.
    EXPECT_EQ(rebuilt.positions.size(), static_cast<size_t>(order + 1));
    EXPECT_LT(blockDifference(productOf(rebuilt), jacobian, 4), 1e-8) << "order " << order;
  }
  // The sextupole's feed-down, with a length short enough for its thin-lens replacement.
  const Lattice original = makeLattice({{make("SX", {.L = 0.01, .S = 40, .Tilt = 25})}});
  const ParticleVector orbit{0.3, 0, -0.2, 0, 0, 0};
  const TransferMatrix jacobian = passJacobian(original, orbit, 4);
  Lattice rebuilt = original;
  ScriptedUi ui;
  ASSERT_EQ(rebuild(rebuilt, orbit, ui), 0);
  const TransferMatrix unchanged = productOf(original);
  const double firstOrder = blockDifference(unchanged, jacobian, 4);
  // Makes sure the offset has a visible effect; otherwise the relative bound below would compare
  // noise with noise.
  EXPECT_GT(firstOrder, 1e-5);
  EXPECT_LT(blockDifference(productOf(rebuilt), jacobian, 4), 1e-3 * firstOrder);
}

}  // namespace
}  // namespace kelta
