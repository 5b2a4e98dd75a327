/*
 * Sends single particles through beam line elements and compares the result with closed formulas,
 * with the linear matrices or with a ray integrated numerically in a uniform field. Small builders
 * fill an element, Line wraps the elements in a lattice with its context, and its pass method
 * prepares a record for an element before passing the particle through it. A particle is six
 * numbers: x, x', y, y', the longitudinal offset and the relative momentum deviation, in cm and
 * radians. The tolerances are part of the checks: near rounding where a formula is exact, ratios
 * between two amplitudes where only the order of the error is known. Tests that draw random
 * numbers share one generator state, so they set it first.
 */
#include "optics/lattice_pass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/random.h"
#include "common/units.h"

namespace kelta {
namespace {

// 200 MeV protons: p = sqrt(E^2 + 2 m E) = 644.4 MeV/c, B*rho = 2149.6 kG cm.
constexpr double kMass = kProtonMassMeV;
// Kinetic energy in MeV; the total energy is kEnergy + kMass, about 1138.3 MeV.
constexpr double kEnergy = 200.0;
// Speed of light in cm/s, matching the lengths in cm.
constexpr double kLight = 2.99792458e10;

double momentum(double e) { return momentumMeV(e, kMass); }
double rigidityAt(double e) { return rigidity(e, kMass); }
// Velocity over c as momentum over total energy: 644.4 / 1138.3 = 0.566 at 200 MeV.
double betaAt(double e) { return momentum(e) / (e + kMass); }

// The name also decides the element's type, as "E1" gives type 'E', so a test chooses the physics
// by the name it passes here.
Element make(const char* name) {
  Element e;
  e.setName(name);
  return e;
}

Element drift(double L) {
  Element e = make("O1");
  e.L = L;
  return e;
}

Element quadrupole(double L, double G, double tilt = 0, double ofsX = 0, double ofsY = 0) {
  Element e = make("Q1");
  e.L = L;
  e.G = G;
  e.Tilt = tilt;
  e.OfsX = ofsX;
  e.OfsY = ofsY;
  return e;
}

// The tilt error is kept apart from the tilt: a tilt turns the bend plane together with the
// reference orbit, while the error turns only the field and so kicks the reference particle.
Element dipole(double L, double B, double G = 0, double tilt = 0, double tiltError = 0) {
  Element e = make("B1");
  e.L = L;
  e.B = B;
  e.G = G;
  e.Tilt = tilt;
  e.TiltError = tiltError;
  return e;
}

// An edge reuses general fields: G holds the face angle in degrees and S the effective length of
// the fringe. B has to repeat the field of the dipole beside it, because the edge's bending radius
// comes from its own B.
Element edge(double B, double angle, double effLen = 0, double tilt = 0) {
  Element e = make("G1");
  e.B = B;
  e.G = angle;
  e.S = effLen;
  e.Tilt = tilt;
  return e;
}

// The aperture's half sizes sit in S and Aperture, its centre in B and G. N picks the shape: 0
// rectangle, 1 ellipse, 2 hyperbola inside a circle of radius ay.
Element aperture(double ax, double ay, int shape, double offX = 0, double offY = 0, double tilt = 0) {
  Element e = make("H1");
  e.S = ax;
  e.Aperture = ay;
  e.N = shape;
  e.B = offX;
  e.G = offY;
  e.Tilt = tilt;
  return e;
}

// One element at the front of a beam line (edges need their neighbours).
struct Line {
  Lattice lattice;
  OpticsContext context;
  // Each element gets one position, in the order given, so a position index is also an element
  // index. The context keeps the address of the member lattice, which is why a Line cannot be
  // copied: a copy's context would still point into the source object.
  explicit Line(std::vector<Element> elements) {
    lattice.header.Energy = kEnergy;
    lattice.header.Mass = kMass;
    for (size_t i = 0; i < elements.size(); ++i) {
      lattice.elements.push_back(elements[i]);
      lattice.positions.push_back(LatticePosition{static_cast<int>(i), std::string(elements[i].nameView())});
    }
    context.lattice = &lattice;
  }
  Line(const Line&) = delete;

  // Passes v through positions [first, last] at the reference energy, advancing it.
  int pass(ParticleVector& v, LossRecord& loss, int first = 0, int last = -1, double pitch = 0.0) {
    // A negative last stands for the final position, so the defaults pass the whole line.
    if (last < 0) last = static_cast<int>(lattice.positions.size()) - 1;
    double energy = kEnergy;
    for (int i = first; i <= last; ++i) {
      const Element& e = lattice.elementAt(static_cast<size_t>(i));
      PassRecord record;
      // The record has to be built from the energy at the entrance, before this element changes
      // it.
      preparePassRecord(context, e, energy, kMass, pitch, i, record);
      // passElement advances the energy it is given. It works on a copy here, so that the step is
      // not counted twice when elementMatrix advances the real one below.
      double passEnergy = energy;
      // The 7 is the particle number, which the aperture test expects to find again in the loss
      // record.
      const int result = passElement(context, e, passEnergy, i, 7, record, v, loss);
      // The first element that does not pass the particle ends the walk, leaving v and the loss
      // record as that element left them.
      if (result != kPassed) return result;
      TransferMatrix m;
      // Called for its effect on energy alone; the matrix is thrown away. The next element then
      // starts from the reference energy at this exit.
      elementMatrix(context, energy, kMass, pitch, e, m);
    }
    return kPassed;
  }

  // Takes the particle by value, so callers can reuse their start. The return code and the loss
  // code are checked separately because they can disagree: a decelerating cavity records a loss
  // and still returns kPassed.
  ParticleVector passed(ParticleVector v, double pitch = 0.0) {
    LossRecord loss;
    EXPECT_EQ(pass(v, loss, 0, -1, pitch), kPassed);
    EXPECT_EQ(loss.code, 0);
    return v;
  }

  // Product of the element matrices, in reverse order of passage.
  TransferMatrix matrix(double pitch = 0.0) {
    TransferMatrix total = identityMatrix(), m;
    double energy = kEnergy;
    for (size_t i = 0; i < lattice.positions.size(); ++i) {
      elementMatrix(context, energy, kMass, pitch, lattice.elementAt(i), m);
      // The new matrix multiplies from the left, total = m * total, so the first element acts
      // first on the vector. The same object is factor and result, so matrixProduct has to allow
      // that.
      matrixProduct(total, m, total);
    }
    return total;
  }
};

// The longitudinal offset and the momentum deviation are scaled too, so halving a direction halves
// every term that the matrix acts on.
ParticleVector scaled(const ParticleVector& u, double a) {
  ParticleVector v;
  for (int i = 0; i < 6; ++i) v[i] = a * u[i];
  return v;
}

// Largest difference over x, x', y, y' between the pass and the linear matrix.
double transverseResidual(Line& line, const ParticleVector& v0, double pitch = 0.0) {
  const ParticleVector out = line.passed(v0, pitch);
  ParticleVector linear;
  matrixTimesVector(linear, line.matrix(pitch), v0);
  double worst = 0.0;
  // Indices 4 and 5 are left out: the order check concerns the transverse map alone.
  for (int i = 0; i < 4; ++i) worst = std::max(worst, std::fabs(out[i] - linear[i]));
  return worst;
}

// A map that agrees with its linear part to second order: halving the amplitude quarters the
// difference, and the difference stays far below the amplitude.
void expectSecondOrderAgreement(Line& line, const ParticleVector& direction, double pitch = 0.0) {
  const double a = 2e-3;
  const double big = transverseResidual(line, scaled(direction, a), pitch);
  // The remainder behaves like c * a^2, so half the amplitude should leave a quarter of it. A
  // wrong linear term would give a ratio near 2, and a pure third-order remainder one of 8.
  const double small = transverseResidual(line, scaled(direction, a / 2), pitch);
  EXPECT_LT(big, 0.1 * a);
  // With no remainder the quotient would compare rounding noise, or divide by zero.
  if (big < 1e-14) return;  // linear in this direction
  EXPECT_NEAR(big / small, 4.0, 0.6);
}

TEST(PassElement, DriftAdvancesByTheTangentOfTheAngle) {
  Line line({drift(100.0)});
  for (double angle : {1e-6, 0.004, -0.0499, 0.05, 0.3, -1.2}) {
    const ParticleVector out = line.passed({0, angle, 0, -angle, 0, 0});
    // The tolerance is relative, 1e-15 of the expected shift, so even the smallest angle of 1e-6
    // must come out to nearly full double precision.
    EXPECT_NEAR(out[0], 100.0 * std::tan(angle), 1e-15 * 100.0 * std::fabs(std::tan(angle))) << angle;
    EXPECT_NEAR(out[2], -100.0 * std::tan(angle), 1e-15 * 100.0 * std::fabs(std::tan(angle))) << angle;
  }
  const ParticleVector out = line.passed({0.5, 0.1, -0.2, -0.05, 0, 0});
  EXPECT_NEAR(out[0], 0.5 + 100.0 * std::tan(0.1), 1e-12);  // not 0.5 + 100 * 0.1
  EXPECT_NEAR(out[2], -0.2 + 100.0 * std::tan(-0.05), 1e-12);
  EXPECT_EQ(out[1], 0.1);
  // The particle's longitudinal velocity is v/sqrt(1 + x'^2 + y'^2) for small mass effects;
  // exactly vz = c p / sqrt(m^2 + p^2 (1 + x'^2 + y'^2)), and it falls behind by (1 - vz/v) L.
  const double p = momentum(kEnergy);
  // 0.01 and 0.0025 are the squares of the start angles 0.1 and -0.05.
  const double vz = kLight * p / std::sqrt(kMass * kMass + p * p * (1 + 0.01 + 0.0025));
  const double v = kLight * betaAt(kEnergy);
  EXPECT_NEAR(out[4], (vz - v) * 100.0 / v, 1e-12);
  EXPECT_LT(out[4], 0.0);
}

TEST(PassElement, SlowerParticleFallsBehindInADrift) {
  Line line({drift(100.0)});
  const double delta = -1e-3;
  const ParticleVector out = line.passed({0, 0, 0, 0, 0, delta});
  const double p = momentum(kEnergy), pp = (1 + delta) * p;
  // The particle has 0.999 of the reference momentum and so a lower velocity. Over the same 100 cm
  // it loses (betaP - beta) / beta of the length, a negative offset.
  const double betaP = pp / std::sqrt(kMass * kMass + pp * pp), beta = p / std::sqrt(kMass * kMass + p * p);
  EXPECT_NEAR(out[4], (betaP - beta) * 100.0 / beta, 1e-12);
}

// Every element that does not accelerate keeps the reference particle on the reference orbit.
TEST(PassElement, ParticleOnAxisStaysOnAxis) {
  std::vector<std::vector<Element>> lines;
  lines.push_back({drift(20)});
  {
    Element e = make("I1");
    e.L = 20;
    e.Tilt = 30;
    lines.push_back({e});
  }
  lines.push_back({quadrupole(30, 0.4)});
  lines.push_back({quadrupole(30, -0.4, 25)});
  lines.push_back({dipole(100, 10)});
  lines.push_back({dipole(100, -10, 0, 30)});
  lines.push_back({dipole(100, 10, 0.05, 45)});
  // No bending field but a gradient: the dipole must then act as a quadrupole, with no division by
  // the zero field.
  lines.push_back({dipole(100, 0, 0.3)});
  // Edges stand next to a dipole because they look up their neighbour to learn their side and
  // gradient. All three share the field sign, and in the next line the tilt as well.
  lines.push_back({edge(10, 20, 5), dipole(100, 10), edge(10, 15, 5)});
  lines.push_back({edge(-10, 20, 5, 10), dipole(100, -10, 0, 10), edge(-10, 15, 5, 10)});
  lines.push_back({edge(10, 20), dipole(100, 10, 0.1), edge(10, 15)});
  {
    Element s = make("S1");
    s.L = 20;
    s.S = 0.3;
    s.Tilt = 10;
    lines.push_back({s});
  }
  for (int order : {-2, -1, 0, 1, 2, 3}) {
    Element m = make("M1");
    m.N = order;
    m.S = 0.5;
    m.Tilt = 15;
    lines.push_back({m});
  }
  for (const char* name : {"C1", "CC1"}) {
    Element c = make(name);
    c.L = 50;
    c.B = 20;
    c.Aperture = 5;
    lines.push_back({c});
  }
  {
    Element f = make("F1");
    f.L = 10;
    f.G = 3;
    lines.push_back({f});
  }
  {
    Element l = make("L1");
    l.L = 30;
    l.G = 20;
    lines.push_back({l});
  }
  {
    Element r = make("R1");
    r.L = 100;
    r.B = 5;
    r.G = 0.01;
    r.S = 10;
    r.Tilt = 2;
    lines.push_back({r});
  }
  {
    // The corrector gets no field, the Z below no energy step and the T and U no rms, since any of
    // these would move the particle off the reference.
    Element k = make("K1");
    k.L = 10;
    lines.push_back({k});
  }
  {
    Element z = make("Z1");
    z.L = 10;
    lines.push_back({z});
  }
  lines.push_back({aperture(1, 1, 0)});
  {
    Element t = make("T1");
    t.G = 0.1;
    lines.push_back({t});
    Element u = make("U1");
    u.G = 0.1;
    lines.push_back({u});
  }
  for (auto& elements : lines) {
    Line line(elements);
    const ParticleVector out = line.passed({0, 0, 0, 0, 0, 0});
    // All six numbers are checked, so a false time or momentum step shows up too. The message
    // names the middle element: index 0 of a single one, index 1, the dipole, of edge, dipole,
    // edge.
    for (int i = 0; i < 6; ++i)
      EXPECT_NEAR(out[i], 0.0, 1e-12) << elements[elements.size() / 2].nameView() << " index " << i;
  }
}

TEST(PassElement, ExactSectorDipoleAgreesWithItsMatrixToSecondOrder) {
  struct Case {
    Element bend;
    double pitch;
  };
  // The cases cover both bend signs, an oblique and a vertical bend plane, and an orbit that
  // enters with a pitch of 5 degrees.
  const std::vector<Case> cases = {
      {dipole(100, 10), 0.0},        {dipole(100, -10), 0.0},
      {dipole(150, 12, 0, 30), 0.0}, {dipole(150, 12, 0, 90), 0.0},  // vertical bend
      {dipole(100, 8, 0, 0), 5.0},  // the orbit pitched: the exit frame rolls
  };
  // The unit directions test one coordinate at a time; the last one mixes them, to reach the cross
  // terms such as x times x' that single coordinates leave at zero.
  const std::vector<ParticleVector> directions = {{1, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0},
                                                  {0, 0, 1, 0, 0, 0}, {0, 0, 0, 1, 0, 0},
                                                  {0, 0, 0, 0, 0, 1}, {0.7, -0.4, 0.5, 0.3, 0, 0.6}};
  for (const Case& c : cases) {
    Line line({c.bend});
    for (const ParticleVector& u : directions) {
      SCOPED_TRACE(testing::Message() << "B " << c.bend.B << " tilt " << c.bend.Tilt << " dir " << u[0]
                                      << u[1] << u[2] << u[3] << u[5]);
      expectSecondOrderAgreement(line, u, c.pitch);
    }
  }
}

TEST(PassElement, ExactEdgesAgreeWithTheirMatricesToSecondOrder) {
  const std::vector<ParticleVector> directions = {
      {1, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0}, {0, 0, 1, 0, 0, 0}, {0.6, 0.3, -0.8, 0.4, 0, 0.5}};
  // Entrance edge (first position), exit edge (after the dipole), both bend signs, a tilt.
  for (double B : {10.0, -10.0}) {
    for (double tilt : {0.0, 20.0}) {
      // The edges differ in angle, sign and effective length, so taking the entrance edge for the
      // exit edge would change the result.
      Line line({edge(B, 25, 8, tilt), dipole(80, B, 0, tilt), edge(B, -15, 4, tilt)});
      for (int position : {0, 2}) {
        // Compare the edge alone: pass it, and its matrix.
        for (const ParticleVector& u : directions) {
          double worst[2];
          for (int k = 0; k < 2; ++k) {
            // The same direction at full and at half amplitude; worst[0] and worst[1] then give
            // the ratio of the remainders.
            const ParticleVector v0 = scaled(u, k == 0 ? 2e-3 : 1e-3);
            ParticleVector v = v0;
            LossRecord loss;
            // Passes this position alone, starting at kEnergy. That is the right energy for the
            // exit edge too, because the dipole before it does not change it.
            ASSERT_EQ(line.pass(v, loss, position, position), kPassed);
            double energy = kEnergy, pitch = 0.0;
            TransferMatrix m;
            elementMatrix(line.context, energy, kMass, pitch,
                          line.lattice.elementAt(static_cast<size_t>(position)), m);
            ParticleVector linear;
            matrixTimesVector(linear, m, v0);
            worst[k] = 0.0;
            for (int i = 0; i < 4; ++i) worst[k] = std::max(worst[k], std::fabs(v[i] - linear[i]));
          }
          SCOPED_TRACE(testing::Message() << "B " << B << " tilt " << tilt << " position " << position);
          // One percent of the larger amplitude 2e-3, so the linear parts have to agree before the
          // ratio means anything.
          EXPECT_LT(worst[0], 2e-5);
          if (worst[0] > 1e-14) {
            EXPECT_NEAR(worst[0] / worst[1], 4.0, 0.6);
          }
        }
      }
    }
  }
}

// A ray in a uniform vertical field: the bend plane is (X, Z), Y is vertical. The reference
// orbit enters at the origin along +Z and bends round C = (-rho, 0), towards -X for rho > 0.
struct Ray {
  // Position in cm and a unit direction. The independent variable is the path length, so the
  // derivative of the position is the direction itself.
  double X, Y, Z, uX, uY, uZ;
};

// One classical fourth-order Runge-Kutta step of path h. The direction turns at the rate 1/rhoP in
// the (X, Z) plane and uY stays constant. With uZ = 1 and rhoP > 0, uX falls, which is the bend
// towards -X. An inclined ray runs on a circle of radius rhoP cos(elevation), since only its
// horizontal part is turned.
Ray rk4Step(const Ray& r, double h, double rhoP) {
  auto f = [&](const Ray& s) { return Ray{s.uX, s.uY, s.uZ, -s.uZ / rhoP, 0.0, s.uX / rhoP}; };
  auto add = [](const Ray& a, const Ray& b, double k) {
    return Ray{a.X + k * b.X,   a.Y + k * b.Y,   a.Z + k * b.Z,
               a.uX + k * b.uX, a.uY + k * b.uY, a.uZ + k * b.uZ};
  };
  const Ray k1 = f(r), k2 = f(add(r, k1, h / 2)), k3 = f(add(r, k2, h / 2)), k4 = f(add(r, k3, h));
  Ray out = r;
  out = add(out, k1, h / 6);
  out = add(out, k2, h / 3);
  out = add(out, k3, h / 3);
  out = add(out, k4, h / 6);
  return out;
}

// Integrates in the field until g turns non-negative; path receives the length travelled.
Ray trackUntil(Ray r, double rhoP, const std::function<double(const Ray&)>& g, double& path) {
  // The caller must start with g negative and a ray that will reach the face, because only g
  // turning non-negative ends the loop. The length is added to path, so a stretch travelled before
  // the field stays counted.
  const double h = 0.05;
  for (;;) {
    const Ray next = rk4Step(r, h, rhoP);
    if (g(next) >= 0.0) {
      // Bisects the last step on its length. g is negative at lo and non-negative at hi
      // throughout, and 80 halvings of 0.05 cm shrink the gap far below double precision, so the
      // step size does not limit where the face is found.
      double lo = 0.0, hi = h;
      for (int i = 0; i < 80; ++i) {
        const double mid = (lo + hi) / 2;
        (g(rk4Step(r, mid, rhoP)) >= 0.0 ? hi : lo) = mid;
      }
      path += hi;
      return rk4Step(r, hi, rhoP);
    }
    r = next;
    path += h;
  }
}

// Exit-frame coordinates of a ray: offset from the reference radius, angle from the reference
// direction t = (-sin theta, cos theta), vertical angle as the elevation.
struct Frame {
  double rho, theta;
  double n(const Ray& r, double cx) const { return (r.X - cx) * std::cos(theta) + r.Z * std::sin(theta); }
};

TEST(PassElement, ExactArcFollowsTheHelixOfAUniformField) {
  const double L = 100.0;
  for (double B : {10.0, -14.0}) {
    const Element bend = dipole(L, B);
    Line line({bend});
    // rho carries the sign of the field, and theta follows it. For B = 10 rho is 2149.6 / 10 = 215
    // cm and theta 100 / 215 = 0.465 rad; for B = -14 both are negative and the same formulas bend
    // the other way.
    const double rho = rigidityAt(kEnergy) / B, theta = L / rho;
    const double cx = -rho;  // centre of the reference circle
    const double ct = std::cos(theta), st = std::sin(theta);
    const std::vector<ParticleVector> starts = {{0.5, 0.01, 0, 0, 0, 0},
                                                {-1.0, -0.02, 0.3, 0.015, 0, 0},
                                                {0.2, 0.03, -0.4, -0.02, 0, 2e-3},
                                                {0, 0, 0, 0.05, 0, -3e-3}};
    for (const ParticleVector& v0 : starts) {
      const ParticleVector out = line.passed(v0);
      // A particle with more momentum bends on a larger radius, while the centre and the exit face
      // stay those of the reference.
      const double delta = v0[5], rhoP = (1 + delta) * rho;
      // The vertical angle is an elevation: its sine is uY, and the remaining cos(y') is shared
      // out in the horizontal plane by x'. The direction is thus a unit vector, as the path length
      // needs.
      Ray r{v0[0],
            v0[2],
            0,
            std::cos(v0[3]) * std::sin(v0[1]),
            std::sin(v0[3]),
            std::cos(v0[3]) * std::cos(v0[1])};
      double path = 0.0;
      // The exit face is the plane through the centre at angle theta.
      r = trackUntil(
          r, rhoP, [&](const Ray& s) { return -(s.X - cx) * st + s.Z * ct; }, path);
      // The direction turned into the exit frame: un points along the radius, ut along the
      // reference direction.
      const double un = r.uX * ct + r.uZ * st, ut = -r.uX * st + r.uZ * ct;
      SCOPED_TRACE(testing::Message()
                   << "B " << B << " start " << v0[0] << " " << v0[1] << " " << v0[2] << " " << v0[3]);
      EXPECT_NEAR(out[0], (r.X - cx) * ct + r.Z * st - rho, 1e-8);
      EXPECT_NEAR(out[1], std::atan2(un, ut), 1e-9);
      EXPECT_NEAR(out[2], r.Y, 1e-8);
      EXPECT_NEAR(out[3], std::asin(r.uY), 1e-9);
      // Ahead of the reference by the horizontal speed times the time gained.
      const double pp = (1 + delta) * momentum(kEnergy);
      const double speedRatio = pp / std::sqrt(kMass * kMass + pp * pp) / betaAt(kEnergy);
      // The particle needs path / v_p and the reference L / v, so the time gained is L / v - path
      // / v_p. Times the horizontal speed cos(y') v_p this gives cos(y') (v_p / v L - path).
      EXPECT_NEAR(out[4], std::cos(v0[3]) * (speedRatio * L - path), 1e-7);
    }
  }
}

TEST(PassElement, EdgesAndArcFollowARectangularMagnet) {
  // Edge angles of half the bend on both sides make parallel faces: a rectangular magnet,
  // integrated here as a uniform field between the two rotated faces (horizontal plane).
  const double L = 120.0;
  for (double B : {12.0, -12.0}) {
    const double rho = rigidityAt(kEnergy) / B, theta = L / rho;
    // For |B| = 12 the bend is 0.670 rad, so half of it is about 19.2 degrees. The absolute value
    // keeps the edge angle positive for both bend signs.
    const double half = std::fabs(theta) / 2 * kRadToDeg;
    // The second exit angle, a third of the first, makes a wedge. Faces that are not parallel
    // would reveal a mix-up of the two edge angles.
    for (double e2 : {half, half / 3}) {
      Line line({edge(B, half), dipole(L, B), edge(B, e2)});
      // The sign mirrors both faces with the bend, so that a positive edge angle has the same
      // effect on either side.
      const double sg = B > 0 ? 1.0 : -1.0;
      const double t1 = std::tan(half * kDegToRad), t2 = std::tan(e2 * kDegToRad);
      const double cx = -rho, ct = std::cos(theta), st = std::sin(theta);
      const double ex = cx + rho * ct, ez = rho * st;  // reference exit point
      for (const ParticleVector& v0 : std::vector<ParticleVector>{
               {0.8, 0.0, 0, 0, 0, 0}, {-0.6, 0.01, 0, 0, 0, 0}, {0.3, -0.02, 0, 0, 0, 1e-3}}) {
        const ParticleVector out = line.passed(v0);
        const double rhoP = (1 + v0[5]) * rho;
        Ray r{v0[0], 0, 0, std::sin(v0[1]), 0, std::cos(v0[1])};
        // Field-free line to the entrance face Z = sg X tan(e1).
        double path = sg * r.X * t1 / (r.uZ - sg * r.uX * t1);
        r.X += path * r.uX;
        r.Z += path * r.uZ;
        // Field until the exit face s_e = -sg x_e tan(e2), in the exit frame of the reference.
        r = trackUntil(
            r, rhoP,
            [&](const Ray& s) {
              // Coordinates relative to the reference exit point: xe along the radius and se along
              // the orbit. The returned sum is negative inside the magnet and zero on the face, as
              // trackUntil expects.
              const double xe = (s.X - ex) * ct + (s.Z - ez) * st, se = -(s.X - ex) * st + (s.Z - ez) * ct;
              return se + sg * xe * t2;
            },
            path);
        // Field-free line back or on to the exit plane through the centre.
        const double ut = -r.uX * st + r.uZ * ct;
        // A ray that left the field beyond the exit plane gets a negative s, which also shortens
        // path. Edge and arc together are defined between the two flat planes, so path has to be
        // too.
        const double s = -(-(r.X - cx) * st + r.Z * ct) / ut;
        r.X += s * r.uX;
        r.Z += s * r.uZ;
        path += s;
        const double un = r.uX * ct + r.uZ * st;
        SCOPED_TRACE(testing::Message() << "B " << B << " e2 " << e2 << " x " << v0[0] << " x' " << v0[1]);
        EXPECT_NEAR(out[0], (r.X - cx) * ct + r.Z * st - rho, 1e-8);
        EXPECT_NEAR(out[1], std::atan2(un, ut), 1e-9);
        // Without a momentum deviation both speeds are equal and the ray is horizontal, so the
        // offset reduces to the difference of the path lengths.
        if (v0[5] == 0.0) {
          EXPECT_NEAR(out[4], L - path, 1e-9);
        }
      }
    }
  }
}

TEST(PassElement, DipoleWithGradientPassesThroughItsMatrix) {
  // Tilted and pitched: the matrix carries both frame rotations, applied once.
  Line line({dipole(100, 10, 0.02, 30)});
  const ParticleVector v0{0.3, -0.002, 0.1, 0.001, 0.2, 1e-3};
  const ParticleVector out = line.passed(v0, 3.0);
  ParticleVector expected;
  matrixTimesVector(expected, line.matrix(3.0), v0);
  // Agreement to rounding at an amplitude of 0.3 cm shows that this dipole is linear, unlike the
  // one without gradient, which agrees with its matrix only to second order.
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(out[i], expected[i], 1e-14) << i;
}

TEST(PassElement, DipoleWithoutFieldIsAQuadrupole) {
  Line bend({dipole(40, 0, 0.3, 20)});
  Line quad({quadrupole(40, 0.3, 20)});
  const ParticleVector v0{0.3, -0.002, 0.1, 0.001, 0, 1e-3};
  const ParticleVector a = bend.passed(v0), b = quad.passed(v0);
  // EXPECT_DOUBLE_EQ allows four units in the last place, so the two elements have to do
  // practically the same arithmetic.
  for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(a[i], b[i]) << i;
}

TEST(PassElement, DipoleTiltErrorKicksAcrossTheBendPlane) {
  const double L = 100, B = 10, err = 0.5;
  Line line({dipole(L, B, 0, 0, err)});
  const ParticleVector out = line.passed({0, 0, 0, 0, 0, 0});
  // eps = TiltError * theta: the rolled field bends by theta * sin(err) out of the plane.
  const double eps = err * kDegToRad * L * B / rigidityAt(kEnergy);
  EXPECT_NEAR(out[3], -eps, 1e-14);
  // Half the length, as if the whole kick sat in the middle: 0.0041 * 50 = 0.20 cm below the axis.
  EXPECT_NEAR(out[2], -eps * L / 2, 1e-12);
  EXPECT_NEAR(out[0], 0.0, 1e-12);
}

TEST(PassElement, QuadrupoleIsAThickLensAtTheParticleMomentum) {
  // Weak, ordinary and strong lenses (k L from 0.005 to 2.6), both polarities.
  for (const auto& [L, G] : std::vector<std::pair<double, double>>{
           {40, 5e-5}, {40, 0.5}, {40, -0.5}, {60, 3.0}, {40, 5.0}, {40, -5.0}}) {
    const double delta = 2e-3;
    Line line({quadrupole(L, G)});
    const ParticleVector out = line.passed({0.4, 0.001, -0.3, 0.002, 0, delta});
    // The strength uses the particle's own rigidity, which is 1 + delta times that of the
    // reference.
    const double K = G / (rigidityAt(kEnergy) * (1 + delta)), k = std::sqrt(std::fabs(K));
    // Focusing plane: cos, sin; defocusing plane: cosh, sinh.
    const double c = std::cos(k * L), s = std::sin(k * L), ch = std::cosh(k * L), sh = std::sinh(k * L);
    // Index of the position in each plane, with its angle at index + 1. G = -0.5 gives K < 0, so y
    // focuses (f = 2) and x defocuses (d = 0).
    const int f = K > 0 ? 0 : 2, d = K > 0 ? 2 : 0;
    const ParticleVector in{0.4, 0.001, -0.3, 0.002, 0, delta};
    SCOPED_TRACE(testing::Message() << "L " << L << " G " << G);
    EXPECT_NEAR(out[f], in[f] * c + in[f + 1] * s / k, 1e-12);
    EXPECT_NEAR(out[f + 1], -in[f] * k * s + in[f + 1] * c, 1e-14);
    EXPECT_NEAR(out[d], in[d] * ch + in[d + 1] * sh / k, 1e-12);
    EXPECT_NEAR(out[d + 1], in[d] * k * sh + in[d + 1] * ch, 1e-14);
  }
}

TEST(PassElement, QuadrupoleOffsetsShiftTheLensCentre) {
  const double L = 40, G = 0.5, dx = 0.2, dy = -0.1;
  Line line({quadrupole(L, G, 0, dx, dy)});
  const ParticleVector out = line.passed({0, 0, 0, 0, 0, 0});
  // On the design axis the particle is at -offset from the lens centre.
  const double k = std::sqrt(G / rigidityAt(kEnergy));
  // Seen from the lens centre the particle starts at -dx and ends at -dx cos(kL); adding dx
  // returns to the design axis. With kL = 0.61 that is 0.2 * (1 - 0.820) = 0.036 cm.
  EXPECT_NEAR(out[0], dx * (1 - std::cos(k * L)), 1e-12);
  EXPECT_NEAR(out[1], dx * k * std::sin(k * L), 1e-14);
  EXPECT_NEAR(out[2], dy * (1 - std::cosh(k * L)), 1e-12);
  // The vertical plane defocuses, so the distance -dy from the centre grows and the angle has its
  // sign.
  EXPECT_NEAR(out[3], -dy * k * std::sinh(k * L), 1e-14);
  // A particle on the lens centre goes straight.
  const ParticleVector centred = line.passed({dx, 0, dy, 0, 0, 0});
  EXPECT_NEAR(centred[0], dx, 1e-14);
  EXPECT_NEAR(centred[1], 0.0, 1e-16);
}

TEST(PassElement, CorrectorKicksAtItsMiddle) {
  Element k = make("K1");
  k.L = 20;
  k.B = 0.5;
  k.Tilt = 90;  // a vertical corrector
  Line line({k});
  const double delta = 1e-3;
  const ParticleVector out = line.passed({0, 0.001, 0, 0, 0, delta});
  // The field integral over the particle's rigidity: 10 / (2149.6 * 1.001) = 0.00465 rad.
  const double kick = k.L * k.B / (rigidityAt(kEnergy) * (1 + delta));
  EXPECT_NEAR(out[3], kick, 1e-15);
  // A kick in the middle acts over the second half only: 0.00465 * 10 = 0.046 cm. A kick at the
  // entrance would give twice that.
  EXPECT_NEAR(out[2], kick / 2 * k.L, 1e-14);
  EXPECT_NEAR(out[0], 0.001 * k.L, 1e-14);
}

TEST(PassElement, LongitudinalCorrectorStepsTheMomentum) {
  Element z = make("Z1");
  z.L = 0;
  z.G = 0.5;  // DE [MeV]
  Line line({z});
  const ParticleVector out = line.passed({0, 0, 0, 0, 0, 0});
  // dp/p = dE / (beta^2 E_total) = dE W / p^2
  const double p = momentum(kEnergy);
  // 0.5 * 1138.3 / 644.4^2 = 0.00137. This is the first-order step, not the difference of two
  // exact momenta, which would miss the tolerance of 1e-15.
  EXPECT_NEAR(out[5], 0.5 * (kEnergy + kMass) / (p * p), 1e-15);
}

TEST(PassElement, ThinDipoleKickActsOnlyThroughTheMomentumDeviation) {
  Element m = make("M1");
  m.N = 0;
  m.S = 30;  // Bm*L [kG cm]
  m.Tilt = 60;
  Line line({m});
  const double delta = 2e-3;
  const ParticleVector out = line.passed({0.1, 0, 0, 0, 0, delta});
  // The design orbit already follows the bend of K = 30 / 2149.6 = 0.014 rad, so only the share K
  // * delta remains, 2.8e-5 rad here. The start at x = 0.1 must not enter into it.
  const double K = m.S / rigidityAt(kEnergy);
  EXPECT_NEAR(out[1], std::cos(60 * kDegToRad) * K * delta, 1e-16);
  EXPECT_NEAR(out[3], std::sin(60 * kDegToRad) * K * delta, 1e-16);
}

TEST(PassElement, ThinQuadrupoleKickUsesTheParticleRigidity) {
  Element m = make("M1");
  m.N = 1;
  m.S = 4;
  Line line({m});
  const double delta = -1e-3;
  // Both signs of x show that the kick is odd and points back to the axis: 4 / (2149.6 * 0.999) *
  // 0.5 = 9.3e-4 rad towards it.
  for (double x : {0.5, -0.5}) {
    const ParticleVector out = line.passed({x, 0, 0, 0, 0, delta});
    EXPECT_NEAR(out[1], -m.S / (rigidityAt(kEnergy) * (1 + delta)) * x, 1e-15);
  }
}

TEST(PassElement, SolenoidAgreesWithItsMatrix) {
  for (const char* name : {"C1", "CC1"}) {
    for (double aperture : {0.0, 4.0}) {
      Element c = make(name);
      c.L = 60;
      c.B = 15;
      c.Aperture = aperture;
      Line line({c});
      SCOPED_TRACE(testing::Message() << name << " aperture " << aperture);
      if (aperture == 0.0) {
        // Without fringes the body is linear: equal at any amplitude.
        const ParticleVector v0{0.5, 0.004, -0.3, 0.002, 0, 0};
        EXPECT_LT(transverseResidual(line, v0), 1e-13);
      } else {
        // The fringe kick's r^2 term is third order.
        const double big = transverseResidual(line, {2e-3, 1e-5, 1e-3, 0, 0, 0});
        const double small = transverseResidual(line, {1e-3, 0.5e-5, 0.5e-3, 0, 0, 0});
        EXPECT_LT(big, 1e-9);
        if (small > 1e-17) {
          // Pure third order would give a ratio of 8; second order would give 4 and fail.
          EXPECT_GT(big / small, 6.0);
        }
      }
    }
  }
}

TEST(PassElement, LithiumLensFocusesBothPlanesWithoutTimeStep) {
  Element f = make("F1");
  f.L = 10;
  f.G = 2;
  Line line({f});
  const ParticleVector out = line.passed({0.3, 0, -0.2, 0, 0.5, 0});
  // One k and one cosine serve both planes, where a quadrupole would defocus one of them.
  const double k = std::sqrt(kLithiumGradientPerCurrent * f.G / rigidityAt(kEnergy));
  EXPECT_NEAR(out[0], 0.3 * std::cos(k * f.L), 1e-13);
  EXPECT_NEAR(out[2], -0.2 * std::cos(k * f.L), 1e-13);
  // Exact equality: the lens leaves the longitudinal offset alone even though the particle's angle
  // changes inside it.
  EXPECT_EQ(out[4], 0.5);
}

TEST(PassElement, AperturesStopParticlesOutsideTheirShape) {
  struct Case {
    Element h;
    double x, y;
    bool stopped;
  };
  const std::vector<Case> cases = {
      {aperture(1, 1, 0), 1.2, 0, true},  // rectangle
      {aperture(1, 1, 0), 0.9, 0.9, false},
      {aperture(1, 1, 0), 0.0, -1.1, true},
      {aperture(2, 1, 1), 1.5, 0.5, false},  // ellipse: (1.5/2)^2 + 0.5^2 = 0.8125
      {aperture(2, 1, 1), 1.5, 0.7, true},   // 0.5625 + 0.49 > 1
      {aperture(2, 1, 1), 1.5, 0.5, false},
      {aperture(1, 3, 2), 2.0, 0.2, false},        // hyperbola |2XY| = 0.8 <= 1, r = 2.01 <= 3
      {aperture(1, 3, 2), 2.0, 0.3, true},         // |2XY| = 1.2 > 1
      {aperture(1, 3, 2), 3.1, 0.0, true},         // beyond the circle of radius Ay
      {aperture(1, 1, 0, 0.5, 0), 1.2, 0, false},  // offset centre
      {aperture(1, 1, 0, 0.5, 0), -0.6, 0, true},
      {aperture(2, 0.5, 0, 0, 0, 90), 0.0, 1.5, false},  // rolled: Ax lies along y
      {aperture(2, 0.5, 0, 0, 0, 90), 0.7, 0.0, true},
      {aperture(0, 1, 0), 50.0, 0, false},  // Ax = 0: no aperture
      {aperture(1, 0, 1), 50.0, 0, false},
  };
  for (const Case& c : cases) {
    // The drift in front puts the aperture at index 1, so the expected position 2 shows that
    // losses count from 1. Only the aperture itself is passed.
    Line line({drift(1), c.h});
    ParticleVector v{c.x, 0, c.y, 0, 0, 0};
    LossRecord loss;
    const int result = line.pass(v, loss, 1, 1);
    SCOPED_TRACE(testing::Message() << "shape " << c.h.N << " at " << c.x << ", " << c.y);
    if (c.stopped) {
      EXPECT_EQ(result, kParticleLost);
      EXPECT_EQ(loss.code, kLostStopped);
      EXPECT_EQ(loss.position, 2);  // 1-based
      EXPECT_EQ(loss.number, 7);
    } else {
      EXPECT_EQ(result, kPassed);
      EXPECT_EQ(loss.code, 0);
    }
  }
}

TEST(PassElement, NegativeMomentumIsLostAtTheEntrance) {
  // A deviation of -1.0 means zero momentum, and it is refused like a negative one.
  for (double delta : {-1.5, -1.0}) {
    Line line({drift(10), quadrupole(10, 0.2)});
    ParticleVector v{0.1, 0.01, 0, 0, 0, delta};
    const ParticleVector before = v;
    LossRecord loss;
    // The return value tells this case apart from an ordinary loss, while the record carries the
    // same code as a stopped particle. The comparison below requires v to be untouched.
    EXPECT_EQ(line.pass(v, loss, 1, 1), kNegativeMomentum);
    EXPECT_EQ(loss.code, kLostStopped);
    EXPECT_EQ(loss.position, 2);
    EXPECT_EQ(v, before);
  }
}

TEST(PassElement, ParticleFarFromTheAxisIsLost) {
  Line line({drift(100)});
  for (int plane : {0, 2}) {
    ParticleVector v{};
    v[plane] = 995;
    v[plane + 1] = 0.1;  // ends at 1005 cm
    LossRecord loss;
    EXPECT_EQ(line.pass(v, loss), kParticleLost);
    EXPECT_EQ(loss.code, kLostFar);
    EXPECT_EQ(loss.position, 1);
  }
  // Ends at 990 + 100 * tan(0.05) = 995.0 cm, which is still within the limit that 1005 cm
  // exceeds.
  ParticleVector inside{990, 0.05, 0, 0, 0, 0};
  LossRecord loss;
  EXPECT_EQ(line.pass(inside, loss), kPassed);
}

TEST(PassElement, EdgeWithoutFieldDoesNothing) {
  Line line({edge(0, 30), dipole(50, 0)});
  // 2000 cm is far outside the limit of the test above, and yet the particle passes: an edge
  // without field returns before any distance check.
  ParticleVector v{2000, 0.1, 0, 0, 0, 0};
  const ParticleVector before = v;
  LossRecord loss;
  EXPECT_EQ(line.pass(v, loss, 0, 0), kPassed);
  EXPECT_EQ(v, before);
}

TEST(PreparePassRecord, EdgesKnowTheirSideAndTheirDipole) {
  Line line(
      {edge(10, 5), dipole(80, 10, 0.02), edge(10, 5), drift(10), dipole(80, 10), edge(10, 5), edge(10, 5)});
  struct Expect {
    int position;
    bool entrance;
    double gradient;
  };
  // An edge directly behind a dipole is an exit edge. The one at position 6 follows another edge,
  // so it counts as an entrance, and having no dipole after it, it gets gradient 0. Position 5
  // gets 0 because its dipole has no gradient.
  for (const Expect& e :
       std::vector<Expect>{{0, true, 0.02}, {2, false, 0.02}, {5, false, 0.0}, {6, true, 0.0}}) {
    PassRecord r;
    preparePassRecord(line.context, line.lattice.elementAt(static_cast<size_t>(e.position)), kEnergy, kMass,
                      0.0, e.position, r);
    EXPECT_EQ(r.entranceEdge, e.entrance) << e.position;
    EXPECT_EQ(r.neighbourGradient, e.gradient) << e.position;
    EXPECT_NEAR(r.rho, rigidityAt(kEnergy) / 10, 1e-9);
    EXPECT_NEAR(r.tanTheta, std::tan(5 * kDegToRad), 1e-15);
  }
}

TEST(PreparePassRecord, ReferenceKinematics) {
  PassRecord r;
  // A context without a lattice is enough here, since a drift needs no neighbours.
  OpticsContext context;
  preparePassRecord(context, drift(1), kEnergy, kMass, 0.0, 0, r);
  EXPECT_NEAR(r.p, 644.4, 0.1);  // sqrt(200^2 + 2 * 938.272 * 200)
  // The factor turns MeV/c into kG cm: 3.3356 * 644.4 = 2149.6.
  EXPECT_NEAR(r.rigidity, 3.335640951981521 * r.p, 1e-9);
  EXPECT_NEAR(r.v / kLight, r.p / (kEnergy + kMass), 1e-15);
}

TEST(PassElement, ScatteringWithZeroRmsLeavesTheParticle) {
  for (const char* name : {"T1", "U1"}) {
    Element t = make(name);
    t.B = 0;
    t.G = 0.3;
    Line line({t});
    const ParticleVector v0{0.4, 0.001, -0.2, 0.002, 0.1, 1e-3};
    // Exact equality: with zero rms nothing may be added, not even a rounding error, although G is
    // set.
    EXPECT_EQ(line.passed(v0), v0) << name;
  }
}

TEST(PassElement, ScatteringDrawsFromTheSharedGenerator) {
  Element t = make("T1");
  t.B = 2.0;  // rms angle [mrad]
  t.G = 0.1;  // the rms grows with x: s^2 = theta0^2 (1 + g x)
  t.Tilt = 0;
  Line line({t});
  const ParticleVector v0{0.5, 0, 0, 0, 0, 0};
  setRandomState(12345);
  const ParticleVector first = line.passed(v0);
  const std::uint32_t after = randomState();
  setRandomState(12345);
  EXPECT_EQ(line.passed(v0), first);  // the same state gives the same particle
  EXPECT_EQ(randomState(), after);
  setRandomState(12345);
  // One scattering takes two Gaussian numbers, one for each plane, each a sum of twelve uniform
  // draws. A pass that drew more or fewer would shift the sequence for every later particle and
  // fail here.
  for (int i = 0; i < 24; ++i) nextRandom();  // two twelve-sums
  EXPECT_EQ(randomState(), after);

  // Over many particles the angles spread with sigma = 1e-3 theta0 sqrt(1 + g x).
  const double sigma = 1e-3 * 2.0 * std::sqrt(1 + 0.1 * 0.5);
  double sx = 0, sy = 0;
  const int n = 20000;
  for (int i = 0; i < n; ++i) {
    const ParticleVector out = line.passed(v0);
    sx += out[1] * out[1];
    sy += out[3] * out[3];
  }
  // The rms of n Gaussian samples scatters by 1 / sqrt(2n), 0.5 percent for 20000, so 3 percent
  // leaves ample room. The state set above makes the outcome repeatable as well.
  EXPECT_NEAR(std::sqrt(sx / n), sigma, 0.03 * sigma);
  EXPECT_NEAR(std::sqrt(sy / n), sigma, 0.03 * sigma);

  // Longitudinal: an energy spread dE gives dp/p = dE W / p^2.
  Element u = make("U1");
  u.B = 0.2;  // rms loss [MeV]
  Line uline({u});
  double sd = 0;
  for (int i = 0; i < n; ++i) {
    const ParticleVector out = uline.passed({0, 0, 0, 0, 0, 0});
    sd += out[5] * out[5];
  }
  const double p = momentum(kEnergy);
  EXPECT_NEAR(std::sqrt(sd / n), 0.2 * (kEnergy + kMass) / (p * p), 0.03 * 0.2 * (kEnergy + kMass) / (p * p));
}

// d(out)/d(in) over (x, x') by central differences.
double jacobianDeterminant(Line& line, const ParticleVector& v0, int plane, double& energyOut) {
  // In a central difference the even orders cancel, which leaves an error of order h^2. A much
  // smaller h would lose digits to rounding in the subtraction.
  const double h = 1e-6;
  double j[2][2];
  for (int c = 0; c < 2; ++c) {
    ParticleVector plus = v0, minus = v0;
    // Plane 0 moves indices 0 and 1, plane 1 indices 2 and 3; c picks the position or the angle.
    plus[2 * plane + c] += h;
    minus[2 * plane + c] -= h;
    plus = line.passed(plus);
    minus = line.passed(minus);
    for (int r = 0; r < 2; ++r) j[r][c] = (plus[2 * plane + r] - minus[2 * plane + r]) / (2 * h);
  }
  // A separate walk, as passed does not report the energy. Here passElement gets the variable
  // itself and leaves the exit energy in it.
  double energy = kEnergy;
  ParticleVector v = v0;
  LossRecord loss;
  for (size_t i = 0; i < line.lattice.positions.size(); ++i) {
    PassRecord record;
    preparePassRecord(line.context, line.lattice.elementAt(i), energy, kMass, 0.0, static_cast<int>(i),
                      record);
    passElement(line.context, line.lattice.elementAt(i), energy, static_cast<int>(i), 0, record, v, loss);
  }
  energyOut = energy;
  return j[0][0] * j[1][1] - j[0][1] * j[1][0];
}

TEST(PassElement, AcceleratingElementsDampTheAnglesAdiabatically) {
  // Liouville: the physical transverse map has determinant p_in/p_out.
  std::vector<Element> elements;
  {
    Element e = make("E1");
    e.L = 100;
    e.B = 150;  // Delta_E [MeV]
    elements.push_back(e);
    Element a = make("A1");
    a.L = 60;
    a.N = 3;
    a.B = 8;       // Eff_L
    a.G = 12;      // A [MeV]
    a.S = -20;     // Phase
    a.Tilt = 100;  // WaveL
    elements.push_back(a);
    Element w = make("W1");
    w.L = 60;
    w.N = 2;
    w.G = 5;
    w.S = 10;
    w.Tilt = 100;
    elements.push_back(w);
  }
  for (const Element& e : elements) {
    Line line({e});
    for (int plane : {0, 1}) {
      double exitEnergy = 0;
      const double det = jacobianDeterminant(line, {0, 0, 0, 0, 0, 0}, plane, exitEnergy);
      SCOPED_TRACE(testing::Message() << e.nameView() << " plane " << plane);
      EXPECT_GT(exitEnergy, kEnergy);
      // The angle is transverse over total momentum. The transverse momentum and position keep
      // their phase space area, so the area in (x, x') shrinks by p_in / p_out: for E with 150
      // MeV, 644.4 / 882.8 = 0.73.
      EXPECT_NEAR(det, momentum(kEnergy) / momentum(exitEnergy), 1e-7);
    }
  }
}

TEST(PassElement, ShortAcceleratingGapConservesTransverseMomentum) {
  // E with no length: x stays, x' p stays the same.
  Element e = make("E1");
  e.L = 0;
  e.B = 300;
  Line line({e});
  const ParticleVector out = line.passed({0.5, 0.004, -0.2, 0.001, 0, 0});
  // 644.4 / 1090.1 = 0.591, so the angle 0.004 becomes 0.00236.
  const double ratio = momentum(kEnergy) / momentum(kEnergy + 300);
  EXPECT_NEAR(out[0], 0.5, 1e-14);
  EXPECT_NEAR(out[1], 0.004 * ratio, 1e-16);
  EXPECT_NEAR(out[3], 0.001 * ratio, 1e-16);
}

TEST(PassElement, UserMatrixWithEnergyGainIsMadePhysical) {
  Element x = make("X1");
  x.G = 100;  // Energy increase [MeV]
  x.N = 0;
  Line line({x});
  UserMatrix m = identityMatrix();
  m[0][1] = 50;
  // N = 0 goes with the first entry of userMatrices. The matrix is added after the Line is built,
  // which works because the context points to the lattice and reads it during the pass.
  line.lattice.userMatrices.push_back(m);
  const ParticleVector out = line.passed({0.2, 0.003, 0.1, -0.002, 0, 0});
  // Both rows of a block with determinant 1 are scaled by kappa, which gives the physical
  // determinant kappa^2 = p_in / p_out. For 200 to 300 MeV kappa is sqrt(644.4 / 808.1) = 0.893.
  const double kappa = std::sqrt(momentum(kEnergy) / momentum(kEnergy + 100));
  EXPECT_NEAR(out[0], kappa * (0.2 + 50 * 0.003), 1e-14);
  EXPECT_NEAR(out[1], kappa * 0.003, 1e-16);
  EXPECT_NEAR(out[2], kappa * 0.1, 1e-14);
}

TEST(PassElement, EnergyGainKeepsEveryParticlesEnergyOffset) {
  // Every particle gains the same energy, so the absolute energy offset is conserved.
  for (const char* name : {"E1", "X1"}) {
    Element e = make(name);
    // The energy gain is kept in B for E and in G for X.
    if (e.type() == 'E') {
      e.L = 50;
      e.B = 400;
    } else {
      e.G = 400;
    }
    Line line({e});
    const double delta = 2e-3;
    const ParticleVector out = line.passed({0, 0, 0, 0, 0, delta});
    // Goes from the deviation to the particle's own kinetic energy, adds the gain and returns to a
    // deviation from the reference at the exit. The offset of about 0.73 MeV stays, so delta falls
    // from 0.002 to about 0.00076.
    const double pp = (1 + delta) * momentum(kEnergy);
    const double particleEnergy = std::sqrt(kMass * kMass + pp * pp) - kMass;
    const double expected = momentum(particleEnergy + 400) / momentum(kEnergy + 400) - 1;
    EXPECT_NEAR(out[5], expected, 1e-12) << name;
  }
}

TEST(PassElement, CavityFollowsTheParticlePhase) {
  // One cell without gap length: the particle gains A cos(phi - 2 pi l/(lambda beta)).
  Element a = make("A1");
  a.L = 20;
  a.N = 1;
  a.G = 10;
  a.S = 30;
  a.Tilt = 200;
  Line line({a});
  for (double l : {0.0, 3.0, -5.0}) {
    ParticleVector v{0, 0, 0, 0, l, 0};
    // passElement is called directly because the test needs the exit energy, which Line::pass
    // keeps to itself.
    double energy = kEnergy;
    PassRecord record;
    preparePassRecord(line.context, a, energy, kMass, 0.0, 0, record);
    LossRecord loss;
    ASSERT_EQ(passElement(line.context, a, energy, 0, 0, record, v, loss), kPassed);
    // The wavelength is 200 cm and beta 0.566, so l = 3 shifts the phase by 9.5 degrees, from 30
    // to 20.5. The particle gains 9.37 MeV where the reference gains 8.66 and leaves with a
    // positive deviation.
    const double phase = 30 * kDegToRad - 2 * kPi * l / (200 * betaAt(kEnergy));
    const double referenceExit = kEnergy + 10 * std::cos(30 * kDegToRad);
    // The energy handed back is the reference's, the same for each l; the particle's own gain
    // shows only in v[5].
    EXPECT_NEAR(energy, referenceExit, 1e-12);
    EXPECT_NEAR(v[5], momentum(kEnergy + 10 * std::cos(phase)) / momentum(referenceExit) - 1, 1e-13) << l;
  }
}

TEST(PassElement, CavityOnReferenceMatchesItsMatrix) {
  // At the reference phase the cell product equals elementMatrix's blocks made physical.
  Element a = make("A1");
  a.L = 90;
  a.N = 3;
  a.B = 10;
  a.G = 15;
  a.S = -25;
  a.Tilt = 150;
  Line line({a});
  // Only x and y' are non-zero, so each output is a single matrix element times its start value.
  const ParticleVector v0{0.01, 0.0, 0.0, 0.0001, 0, 0};
  const ParticleVector out = line.passed(v0);
  double energy = kEnergy, pitch = 0;
  TransferMatrix m;
  elementMatrix(line.context, energy, kMass, pitch, a, m);
  // elementMatrix has by now advanced energy to the exit, which the factor for the physical map
  // needs.
  const double kappa = std::sqrt(momentum(kEnergy) / momentum(energy));
  EXPECT_NEAR(out[0], kappa * m[0][0] * 0.01, 1e-14);
  EXPECT_NEAR(out[1], kappa * m[1][0] * 0.01, 1e-14);
  EXPECT_NEAR(out[2], kappa * m[2][3] * 0.0001, 1e-14);
  EXPECT_NEAR(out[3], kappa * m[3][3] * 0.0001, 1e-14);
}

TEST(PassElement, DeceleratingCavityMarksTheLossButReturnsTheBoundTest) {
  Element a = make("A1");
  a.L = 20;
  a.N = 2;
  // A loss of 500 MeV is more than the 200 MeV the reference has, so the cavity cannot be passed
  // in earnest.
  a.G = -500;
  a.S = 0;
  a.Tilt = 200;
  Line line({a});
  ParticleVector v{0, 0, 0, 0, 0, 0};
  double energy = kEnergy;
  PassRecord record;
  preparePassRecord(line.context, a, energy, kMass, 0.0, 0, record);
  LossRecord loss;
  // The return value reflects only the test of the distance from the axis, which a particle on the
  // axis meets. A caller that wants to know about this loss has to read loss.code.
  EXPECT_EQ(passElement(line.context, a, energy, 0, 3, record, v, loss), kPassed);
  EXPECT_EQ(loss.code, kLostFar);
  EXPECT_EQ(loss.position, 1);
  EXPECT_EQ(loss.number, 3);
  // The square roots of the momentum must not leave NaN or infinity in the particle when the
  // energy runs out.
  for (double x : v) EXPECT_TRUE(std::isfinite(x));
}

}  // namespace
}  // namespace kelta
