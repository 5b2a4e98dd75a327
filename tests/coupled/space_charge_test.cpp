// The beam's own field in the piece maps: the field of the envelope against that of a uniform
// elliptical beam, the solenoid body against an integration of its equations of motion, each
// handled type against its closed form with the extra defocusing, the envelope, and the
// SpaceChargeBlock reader.
#include "coupled/space_charge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/text_buffer.h"
#include "common/units.h"
#include "coupled/space_charge_block.h"
#include "ring_matrices.h"

namespace kelta {
namespace {

using namespace kelta::test;

constexpr double kProtonEnergy = 10.0;  // MeV: slow enough for a strong field
constexpr double kCurrent = 0.05;       // A

struct Beam {
  double energy = kProtonEnergy, mass = kProtonMassMeV;
  double momentum() const { return momentumMeV(energy, mass); }
  double beta() const { return momentum() / (energy + mass); }
  double brho() const { return rigidity(energy, mass); }
  // (1/beta^2 - 1) 0.0004 I: the field constant of the current [kG]
  double fieldConstant(double current = kCurrent) const {
    return (1 / (beta() * beta()) - 1) * 0.0004 * current;
  }
};

// The gradient of a round beam of rms size sigma [cm]: Kxx = Kyy = -2g, g = C/(4 sigma^2).
double roundBeamGradient(const Beam& b, double sigma) { return -2 * b.fieldConstant() / (4 * sigma * sigma); }

void expectMatrixNear(const TransferMatrix& a, const TransferMatrix& b, double tolerance,
                      const std::string& what) {
  for (size_t i = 0; i < 6; ++i)
    for (size_t j = 0; j < 6; ++j)
      EXPECT_NEAR(a[i][j], b[i][j], tolerance * (1 + std::fabs(b[i][j])))
          << what << " [" << i << "][" << j << "]";
}

TransferMatrix withSpaceCharge(const Element& e, const Beam& b, const BeamEnvelope& envelope,
                               double* pitch = nullptr, double* exitRoll = nullptr,
                               double current = kCurrent) {
  TransferMatrix m;
  double energy = b.energy, ownPitch = 0;
  const double roll = sliceMatrixWithSpaceCharge({}, energy, b.mass, pitch ? *pitch : ownPitch, e, m, 0.0,
                                                 kBothFringes, {current, envelope});
  if (exitRoll) *exitRoll = roll;
  return m;
}

TransferMatrix plain(const Element& e, const Beam& b, double* pitch = nullptr) {
  TransferMatrix m;
  double energy = b.energy, ownPitch = 0;
  elementMatrix({}, energy, b.mass, pitch ? *pitch : ownPitch, e, m);
  return m;
}

// x'' + Kx x = h delta, y'' + Ky y = 0 over L, path l = integral of h x: the bend of the optics
// tests with any focusing.
TransferMatrix bendChannel(double h, double kx, double ky, double length) {
  TransferMatrix m = identityMatrix();
  placeChannel(m, 0, kx, length);
  placeChannel(m, 2, ky, length);
  const double k = std::sqrt(std::fabs(kx)), x = k * length;
  const bool focusing = kx > 0;
  m[0][5] = m[4][1] = h * (1 - (focusing ? std::cos(x) : std::cosh(x))) / kx;
  m[1][5] = m[4][0] = h * (focusing ? std::sin(x) : std::sinh(x)) / k;
  m[4][5] = h * h * (x - (focusing ? std::sin(x) : std::sinh(x))) / (kx * k);
  return m;
}

// --- The field of the envelope --------------------------------------------------------------

TEST(SpaceChargeTensor, RoundBeamIsIsotropic) {
  const Beam b;
  const double sigma = 0.2;
  const GradientTensor t = spaceChargeTensor(kCurrent, b.beta(), {sigma, sigma, 0});
  const double g = b.fieldConstant() / (4 * sigma * sigma);
  EXPECT_NEAR(t.kxx, -2 * g, 1e-15);
  EXPECT_NEAR(t.kyy, -2 * g, 1e-15);
  EXPECT_EQ(t.kxy, 0.0);
}

// Inside a uniform elliptical beam of semi-axes a, b the field is linear, C/(a(a+b)) along a and
// C/(b(a+b)) along b: the force matrix is C sqrt(Sigma)^-1 / tr sqrt(Sigma), with Sigma the
// covariance of the envelope. The envelope's correlation r enters the field as z = -r.
TEST(SpaceChargeTensor, IsTheFieldOfAUniformEllipticalBeam) {
  const Beam b;
  struct Case {
    double sx, sy, r;
  };
  const Case cases[] = {{0.3, 0.1, 0}, {0.1, 0.3, 0}, {0.2, 0.2, 0.6}, {0.3, 0.1, -0.4}, {0.05, 0.4, 0.9}};
  for (const Case& c : cases) {
    const GradientTensor t = spaceChargeTensor(kCurrent, b.beta(), {c.sx, c.sy, -c.r});
    // x'' Brho = F (x, y): F = -[[Kxx, -Kxy], [-Kxy, Kyy]]
    const double force[2][2] = {{-t.kxx, t.kxy}, {t.kxy, -t.kyy}};
    const double s11 = c.sx * c.sx, s22 = c.sy * c.sy, s12 = c.r * c.sx * c.sy;
    const double root = std::sqrt(s11 * s22 - s12 * s12), trace = std::sqrt(s11 + s22 + 2 * root);
    // sqrt(Sigma) = (Sigma + sqrt(det) I) / sqrt(tr Sigma + 2 sqrt(det))
    const double q11 = (s11 + root) / trace, q22 = (s22 + root) / trace, q12 = s12 / trace;
    const double det = q11 * q22 - q12 * q12, tr = q11 + q22;
    const double expected[2][2] = {{q22 / det / tr, -q12 / det / tr}, {-q12 / det / tr, q11 / det / tr}};
    for (size_t i = 0; i < 2; ++i)
      for (size_t j = 0; j < 2; ++j)
        EXPECT_NEAR(force[i][j], b.fieldConstant() * expected[i][j],
                    1e-12 * b.fieldConstant() / (c.sx * c.sy))
            << c.sx << " " << c.sy << " " << c.r << " [" << i << "][" << j << "]";
  }
}

TEST(SpaceChargeTensor, ABeamWithoutExtentHasNoField) {
  for (const BeamEnvelope& e :
       {BeamEnvelope{0, 0.1, 0}, BeamEnvelope{0.1, 0, 0}, BeamEnvelope{0.1, 0.1, 1.0}}) {
    const GradientTensor t = spaceChargeTensor(kCurrent, 0.5, e);
    EXPECT_EQ(t.kxx, 0.0);
    EXPECT_EQ(t.kyy, 0.0);
    EXPECT_EQ(t.kxy, 0.0);
  }
}

// --- The solenoid body ----------------------------------------------------------------------

// The map of x'' = h y' - k1 x, y'' = -h x' - k2 y by fourth-order Runge-Kutta, column by column.
TransferMatrix integratedBody(double h, double k1, double k2, double length) {
  auto derivative = [&](const std::array<double, 4>& v) {
    return std::array<double, 4>{v[1], h * v[3] - k1 * v[0], v[3], -h * v[1] - k2 * v[2]};
  };
  TransferMatrix m = identityMatrix();
  const int steps = 4000;
  const double ds = length / steps;
  for (size_t column = 0; column < 4; ++column) {
    std::array<double, 4> v{};
    v[column] = 1;
    for (int i = 0; i < steps; ++i) {
      auto add = [](const std::array<double, 4>& a, const std::array<double, 4>& d, double f) {
        return std::array<double, 4>{a[0] + f * d[0], a[1] + f * d[1], a[2] + f * d[2], a[3] + f * d[3]};
      };
      const auto d1 = derivative(v), d2 = derivative(add(v, d1, ds / 2)), d3 = derivative(add(v, d2, ds / 2)),
                 d4 = derivative(add(v, d3, ds));
      for (size_t r = 0; r < 4; ++r) v[r] += ds / 6 * (d1[r] + 2 * d2[r] + 2 * d3[r] + d4[r]);
    }
    for (size_t r = 0; r < 4; ++r) m[r][column] = v[r];
  }
  return m;
}

TEST(SolenoidBody, SolvesItsEquationsOfMotion) {
  struct Case {
    const char* what;
    double h, k1, k2, length;
  };
  const Case cases[] = {
      {"plain solenoid", 0.01, 0, 0, 50},
      {"distinct real roots", 0.02, 1e-4, 3e-4, 30},
      {"complex roots", 0.02, -3e-4, -3e-4, 40},
      {"double root with rotation", 0.02, -1e-4, -1e-4, 30},
      {"double root without rotation", 0, 2e-4, 2e-4, 30},
      {"focusing and defocusing", 0.01, 1e-4, -1e-4, 25},
      {"one axis without focusing", 0.015, 0, -2e-4, 35},
      {"short piece", 0.02, -2e-4, 1e-4, 0.5},
  };
  for (const Case& c : cases)
    expectMatrixNear(solenoidBodyMatrix(c.h, c.k1, c.k2, c.length), integratedBody(c.h, c.k1, c.k2, c.length),
                     1e-10, c.what);
}

// The field of a very wide beam vanishes: the solenoid piece is the solenoid's matrix, built by
// hand as the Larmor rotation times the focusing of both planes.
TEST(SolenoidWithSpaceCharge, WithoutFieldIsTheSolenoid) {
  const Beam b;
  const double field = 3.0, length = 40;
  const TransferMatrix m = withSpaceCharge(makeElement("C1", length, field), b, {1e9, 1e9, 0});
  expectMatrixNear(m, solenoid(field / (2 * b.brho()), length), 1e-12, "solenoid");
  // The same with the beam current switched off.
  expectMatrixNear(withSpaceCharge(makeElement("C1", length, field), b, {0.2, 0.2, 0}, nullptr, nullptr, 0.0),
                   plain(makeElement("C1", length, field), b), 0, "no current");
}

// A round beam's field is isotropic and commutes with the rotation: the solenoid with it is the
// Larmor rotation times the channel of the solenoid focusing plus the field in both planes.
TEST(SolenoidWithSpaceCharge, RoundBeamAddsToTheFocusingInTheLarmorFrame) {
  const Beam b;
  const double field = 3.0, length = 40, sigma = 0.1;
  const double k = field / (2 * b.brho());
  const double kTotal = k * k + roundBeamGradient(b, sigma) / b.brho();
  TransferMatrix channel = identityMatrix(), rotation = identityMatrix();
  placeChannel(channel, 0, kTotal, length);
  placeChannel(channel, 2, kTotal, length);
  const double c = std::cos(k * length), s = std::sin(k * length);
  for (size_t i = 0; i < 2; ++i) {
    rotation[i][i] = rotation[i + 2][i + 2] = c;
    rotation[i][i + 2] = s;
    rotation[i + 2][i] = -s;
  }
  TransferMatrix expected;
  matrixProduct(expected, rotation, channel);
  expectMatrixNear(withSpaceCharge(makeElement("C1", length, field), b, {sigma, sigma, 0}), expected, 1e-12,
                   "round beam");
}

// --- Piece maps of the other types -------------------------------------------------------------

TEST(SliceMatrixWithSpaceCharge, TypesWithTheirOwnMapsPassUnchanged) {
  const Beam b;
  std::vector<Element> elements{
      makeElement("A1", 20, 0.5, 1, 10), makeElement("G1", 0, 2, 10), makeElement("H1", 0),
      makeElement("M1", 0, 0, 0),        makeElement("T1", 10),       makeElement("U1", 10),
      makeElement("W1", 10, 0, 1),       makeElement("X1", 10)};
  elements[0].N = 2;
  elements[0].S = 10;
  elements[3].N = 1;
  elements[3].S = 0.5;
  for (const Element& e : elements)
    expectMatrixNear(withSpaceCharge(e, b, {0.1, 0.1, 0}), plain(e, b), 0, std::string(e.nameView()));
}

// Drifts and their kin, the solenoid without field and the section without energy gain feel the
// round beam's defocusing alone.
TEST(SliceMatrixWithSpaceCharge, DriftsFeelTheDefocusingAlone) {
  const Beam b;
  const double sigma = 0.1, length = 30;
  const double K = roundBeamGradient(b, sigma) / b.brho();
  TransferMatrix expected = identityMatrix();
  placeChannel(expected, 0, K, length);
  placeChannel(expected, 2, K, length);
  for (const char* name : {"O1", "I1", "K1", "S1", "Z1", "C1", "E1", "CC1"})
    expectMatrixNear(withSpaceCharge(makeElement(name, length), b, {sigma, sigma, 0}), expected, 1e-13, name);
}

TEST(SliceMatrixWithSpaceCharge, LensesAddTheirGradients) {
  const Beam b;
  const double sigma = 0.1, length = 20, g = 0.3;
  const double sc = roundBeamGradient(b, sigma);
  const double ge = g / (kElectricPerMagnetic * b.beta());
  struct Case {
    Element element;
    double kx, ky;  // [kG/cm] the total along x and y before any tilt
    double tilt;    // deg
  };
  const Case cases[] = {
      {makeElement("Q1", length, 0, g), g + sc, -g + sc, 0},
      {makeElement("Q2", length, 0, -g), -g + sc, g + sc, 0},
      {makeElement("Q3", length, 0, g, 30), g + sc, -g + sc, 30},
      {makeElement("L1", length, 0, g), ge + sc, -ge + sc, 0},
      {makeElement("F1", length, 0, g), kLithiumGradientPerCurrent * g + sc,
       kLithiumGradientPerCurrent * g + sc, 0},
      // CC: the focusing-only solenoid, (B/2)^2/Brho in both planes
      {makeElement("CC1", length, 2.0), 1.0 / b.brho() + sc, 1.0 / b.brho() + sc, 0},
  };
  for (const Case& c : cases) {
    TransferMatrix expected = identityMatrix();
    placeChannel(expected, 0, c.kx / b.brho(), length);
    placeChannel(expected, 2, c.ky / b.brho(), length);
    applyTilt(c.tilt, expected);
    expectMatrixNear(withSpaceCharge(c.element, b, {sigma, sigma, 0}), expected, 1e-12,
                     std::string(c.element.nameView()));
  }
}

// A flat beam focuses along its narrow side more: a quadrupole turned by 90 degrees meets it
// as the same quadrupole with -G meets the beam turned by 90 degrees.
TEST(SliceMatrixWithSpaceCharge, TurningLensAndBeamTogetherTurnsTheMap) {
  const Beam b;
  const double g = 0.3, length = 20;
  TransferMatrix turned = withSpaceCharge(makeElement("Q1", length, 0, g, 90), b, {0.3, 0.1, 0.2});
  const TransferMatrix reference = withSpaceCharge(makeElement("Q1", length, 0, g), b, {0.1, 0.3, -0.2});
  applyTilt(-90, turned);  // back into the frame of the reference
  expectMatrixNear(turned, reference, 1e-12, "turned");
}

TEST(SliceMatrixWithSpaceCharge, BendsKeepTheirDispersionWithTheExtraFocusing) {
  const Beam b;
  const double sigma = 0.1, length = 50, field = 2.0, g = 0.05;
  const double h = field / b.brho(), sc = roundBeamGradient(b, sigma) / b.brho();
  const double kx = h * h + g / b.brho() + sc, ky = -g / b.brho() + sc;
  const TransferMatrix expected = bendChannel(h, kx, ky, length);
  for (const char* name : {"B1", "D1"})
    expectMatrixNear(withSpaceCharge(makeElement(name, length, field, g), b, {sigma, sigma, 0}), expected,
                     1e-12, name);
  // The combined bend with a magnetic field only is the same bend.
  expectMatrixNear(withSpaceCharge(makeElement("R1", length, field, g), b, {sigma, sigma, 0}), expected,
                   1e-12, "R");

  // Turned into a vertical bend: R(-90) M R(90), the exit frame rolled by 90 degrees and the orbit
  // pitched down by the bend angle.
  double pitch = 0, exitRoll = 0;
  TransferMatrix vertical =
      withSpaceCharge(makeElement("B1", length, field, g, 90), b, {sigma, sigma, 0}, &pitch, &exitRoll);
  EXPECT_NEAR(exitRoll, 90, 1e-10);
  EXPECT_NEAR(pitch, -h * length * kRadToDeg, 1e-10);
  TransferMatrix rotated = expected;
  applyTilt(90, rotated);
  expectMatrixNear(vertical, rotated, 1e-12, "vertical");
}

TEST(SliceMatrixWithSpaceCharge, AcceleratingSectionKeepsUnitDeterminantsAndItsLimits) {
  const Beam b;
  const double length = 50, sigma = 0.1;
  // Each plane's block has determinant 1, with the field or without (a flat beam, whose
  // principal axes are those of the lattice).
  for (const double gain : {2.0, -1.0}) {
    Element e = makeElement("E1", length, gain);
    const TransferMatrix m = withSpaceCharge(e, b, {0.1, 0.2, 0});
    for (size_t i : {0, 2}) {
      const double det = m[i][i] * m[i + 1][i + 1] - m[i][i + 1] * m[i + 1][i];
      EXPECT_NEAR(det, 1.0, 1e-12) << gain;
    }
    // Almost no current: the section's own map.
    expectMatrixNear(withSpaceCharge(e, b, {sigma, sigma, 0}, nullptr, nullptr, 1e-11), plain(e, b), 1e-9,
                     "weak field");
  }
  // Almost no gain: the drift with the field.
  const double K = roundBeamGradient(b, sigma) / b.brho();
  TransferMatrix drift = identityMatrix();
  placeChannel(drift, 0, K, length);
  placeChannel(drift, 2, K, length);
  expectMatrixNear(withSpaceCharge(makeElement("E1", length, 1e-7), b, {sigma, sigma, 0}), drift, 1e-6,
                   "no gain");
}

// --- The envelope ---------------------------------------------------------------------------

TEST(UpdateEnvelope, FollowsTheModesTheDispersionAndTheEnergy) {
  LatticeHeader header;
  header.Energy = 100;
  header.Mass = kProtonMassMeV;
  header.DPP = 1e-3;
  TwissState4D t;
  t.betaX1 = 400;
  t.betaY2 = 100;
  t.emit1 = 1e-5;
  t.emit2 = 4e-5;
  t.dispX = 200;
  // At the header's energy: sigma^2 = emit beta + (D sigma_p)^2, no correlation.
  BeamEnvelope e = updateEnvelope(t, header, header.Energy);
  EXPECT_NEAR(e.sigmaX, std::sqrt(1e-5 * 400 + 0.2 * 0.2), 1e-15);
  EXPECT_NEAR(e.sigmaY, std::sqrt(4e-5 * 100), 1e-15);
  EXPECT_EQ(e.z, 0.0);

  // Accelerated to 400 MeV: the emittances shrink as p0/p, the momentum spread as
  // (p0/p)^2 (E + m)/(E0 + m), i.e. dp stays.
  const double e1 = 400;
  const double ratio = momentumMeV(100, kProtonMassMeV) / momentumMeV(e1, kProtonMassMeV);
  const double sigmaP = 1e-3 * ratio * ratio * (e1 + kProtonMassMeV) / (100 + kProtonMassMeV);
  e = updateEnvelope(t, header, e1);
  EXPECT_NEAR(e.sigmaX, std::sqrt(ratio * 1e-5 * 400 + 200 * 200 * sigmaP * sigmaP), 1e-14);
  EXPECT_NEAR(e.sigmaY, std::sqrt(ratio * 4e-5 * 100), 1e-15);

  // One mode with equal x and y parts in phase: x = y, the correlation is 1 (its field's z -1);
  // half a turn apart: -1.
  TwissState4D diagonal;
  diagonal.betaX1 = diagonal.betaY1 = 100;
  diagonal.emit1 = 1e-5;
  for (const double nu : {0.0, kPi / 3, kPi}) {
    diagonal.nu1 = nu;
    e = updateEnvelope(diagonal, LatticeHeader{header.Energy, header.Mass}, header.Energy);
    EXPECT_NEAR(e.correlation(), std::cos(nu), 1e-15);
    EXPECT_NEAR(e.z, -std::cos(nu), 1e-15);
  }
}

// --- The block ------------------------------------------------------------------------------

struct BlockRead {
  int result;
  SpaceChargeSettings settings;
  std::vector<ScriptedUi::Message> messages;
  std::vector<std::string> lines;
};

BlockRead readBlock(const std::vector<std::string>& lines, Answer answer = Answer::Cancel) {
  std::string joined;
  for (const std::string& line : lines) joined += line + "\n";
  joined.pop_back();
  TextDocument text(joined);
  ScriptedUi ui;
  ui.answers.push_back(answer);
  BetaBlockText block{text, ui, nullptr, "", 0};
  BlockRead r;
  r.result = readSpaceChargeBlock(block, r.settings);
  r.messages = ui.messages;
  for (int i = 0; i < text.lineCount(); ++i) r.lines.push_back(text.line(i));
  return r;
}

TEST(ReadSpaceChargeBlock, ReadsTheCurrentAndTheBunch) {
  const BlockRead r =
      readBlock({"end list", "SpaceChargeBlock", "# a comment line is skipped", "  BeamCurrent[A]=0.25",
                 "  BunchLength[cm]=2 dP/P=0.003 Alpha[-1,1]=-0.5 S_Offset[cm]=7", "EndSpaceChargeBlock"});
  EXPECT_EQ(r.result, 0);
  EXPECT_TRUE(r.messages.empty());
  EXPECT_EQ(r.settings.current, 0.25);
  EXPECT_EQ(r.settings.bunchLength, 2);
  EXPECT_EQ(r.settings.dPP, 0.003);
  EXPECT_EQ(r.settings.alpha, -0.5);
  EXPECT_EQ(r.settings.sOffset, 7);
}

TEST(ReadSpaceChargeBlock, MissingOrUnclosedBlockFails) {
  const std::vector<std::string> defaults{
      "SpaceChargeBlock", "  BeamCurrent[A]=0.1",
      "  BunchLength[cm]=1.0   dP/P=0.001   Alpha[-1,1]=0.   S_Offset[cm]=0.", "EndSpaceChargeBlock"};
  // No block: the question; OK appends the default block, Cancel nothing; both fail.
  for (const Answer answer : {Answer::Ok, Answer::Cancel}) {
    const BlockRead r = readBlock({"end list"}, answer);
    EXPECT_EQ(r.result, 1);
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_EQ(r.messages[0].text, "There is no SpaceChargeBlock. Do you want to create it?");
    EXPECT_EQ(r.messages[0].caption, "Space charge");
    EXPECT_EQ(r.messages[0].buttons, Buttons::OkCancel);
    std::vector<std::string> expected{"end list"};
    if (answer == Answer::Ok) expected.insert(expected.end(), defaults.begin(), defaults.end());
    EXPECT_EQ(r.lines, expected);
  }
  // The appended block reads.
  std::vector<std::string> text{"end list"};
  text.insert(text.end(), defaults.begin(), defaults.end());
  const BlockRead appended = readBlock(text);
  EXPECT_EQ(appended.result, 0);
  EXPECT_EQ(appended.settings.current, 0.1);
  EXPECT_EQ(appended.settings.dPP, 0.001);

  // Another line, or the end of the text, in place of the end line.
  for (const std::vector<std::string>& lines :
       {std::vector<std::string>{"end list", "SpaceChargeBlock", "I=1", "L=1 D=0 A=0 S=0", "End4DBetaBlock"},
        std::vector<std::string>{"end list", "SpaceChargeBlock", "I=1", "L=1 D=0 A=0 S=0"}}) {
    const BlockRead r = readBlock(lines);
    EXPECT_EQ(r.result, 1);
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_EQ(r.messages[0].text, "Error: There is no EndSpaceChargeBlock statement");
    EXPECT_EQ(r.messages[0].caption, "Space charge");
  }
}

}  // namespace
}  // namespace kelta
