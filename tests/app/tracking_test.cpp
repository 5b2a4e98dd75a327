// Multiparticle tracking without the window: generation, records, losses, the invariance of a
// matched beam's emittance, threads, and the track data file.
#include "tracking/tracking.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "common/random.h"
#include "session_test_support.h"
#include "tracking/track_data_file.h"

namespace kelta::testing {
namespace {

// Builds the smallest lattice text these tests need, with fixed starting optics and one period.
// The beam line is passed without a line break, but the elements must end with one, because "end
// list" is joined directly to them.
std::string latticeText(const std::string& beamLine, const std::string& elements,
                        const std::string& energyLine = "Energy[MeV]=200  Mass[MeV]=0.511006") {
  return "Kelta\n" + energyLine +
         "\n"
         "Emittance: ex[cm]=1e-05  ey[cm]=1e-05  DP/P=0.0001\n"
         "Initial: BetaX[cm]=100 \tBetaY[cm]=200\n"
         "\tAlfaX=0 \tAlfaY=0\n"
         "\tDispersX[cm]=0 \tDispersY[cm]=0\n"
         "\tDsp_PrimeX=0 \tDspPrimeY=0\n"
         "\tX[cm]=0 \tY[cm]=0 \tZ[cm]=0 \tS[cm]=0\n"
         "\ttetaX[deg]=0 \ttetaY[deg]=0\n"
         "begin lattice. Number of periods=1\n" +
         beamLine +
         "\nend lattice\n"
         "begin list\n" +
         elements + "end list\n";
}

class TrackingTest : public SessionTest {
 protected:
  // Goes through the lattice window and the session's own analysis, as a command would. The result
  // refers to the one lattice of the session, so the next call changes what earlier references
  // see. EXPECT is used because ASSERT cannot stand in a function that returns a value.
  const Lattice& analyse(const std::string& beamLine, const std::string& elements,
                         const std::string& energyLine = "Energy[MeV]=200  Mass[MeV]=0.511006") {
    typeLattice(latticeText(beamLine, elements, energyLine));
    EXPECT_TRUE(session->analyseBeforeCommand());
    return session->lattice;
  }
  // The context only borrows the lattice, the control settings and the test ui, all of which live
  // as long as the fixture.
  OpticsContext context() { return {&session->lattice, &session->control, &ui}; }
};

// Puts the whole of mode 1 in the x plane and of mode 2 in the y plane. The cross terms keep their
// defaults, so each plane can be checked alone.
TwissState4D uncoupledState(double betaX, double alfaX, double betaY, double alfaY, double emitX,
                            double emitY) {
  TwissState4D s;
  s.betaX1 = betaX, s.alfaX1 = alfaX, s.betaY2 = betaY, s.alfaY2 = alfaY;
  s.emit1 = emitX, s.emit2 = emitY;
  return s;
}

TEST(TrackingGeneration, SameCommandsGiveTheSameParticles) {
  const TwissState4D state = uncoupledState(100, 0.5, 200, -0.3, 1e-5, 2e-5);
  DistributionParameters p;
  p.particleCount = 300;
  std::vector<ParticleCoordinates> first, second, third;
  // The generator has one state for the whole program. Setting it before the first and second
  // generation repeats the draws, and the third runs on from where the second stopped.
  setRandomState(1);
  ASSERT_EQ(generateParticles(state, p, first), "");
  setRandomState(1);
  ASSERT_EQ(generateParticles(state, p, second), "");
  ASSERT_EQ(generateParticles(state, p, third), "");
  ASSERT_EQ(first.size(), 300u);
  EXPECT_EQ(0, std::memcmp(first.data(), second.data(), first.size() * sizeof(ParticleCoordinates)));
  // The generator goes on: the next generation draws other particles.
  EXPECT_NE(first[0], third[0]);
}

TEST(TrackingGeneration, WindowOfTheNormalRadius) {
  // Uncoupled, alpha 0: g0 = x / sqrt(beta e), g1 = -x' / sqrt(e / beta), and so on.
  const double betaX = 100, betaY = 400, eX = 1e-5, eY = 4e-6, length = 2.0, spread = 0.002;
  const TwissState4D state = uncoupledState(betaX, 0, betaY, 0, eX, eY);
  DistributionParameters p;
  p.particleCount = 200;
  p.rMin = 1.0;
  p.rMax = 1.5;
  p.bunchLength = length;
  p.momentumSpread = spread;
  std::vector<ParticleCoordinates> particles;
  setRandomState(1);
  ASSERT_EQ(generateParticles(state, p, particles), "");
  ASSERT_EQ(particles.size(), 200u);
  for (const ParticleCoordinates& v : particles) {
    // Undoes the scaling of the generator to get back the six normal numbers of each particle. The
    // window applies to the radius over all six together, not to each plane, and the slack of 1e-9
    // is for the rounding of this way back.
    const double g[6] = {v[0] / std::sqrt(betaX * eX),
                         -v[1] / std::sqrt(eX / betaX),
                         v[2] / std::sqrt(betaY * eY),
                         -v[3] / std::sqrt(eY / betaY),
                         v[4] / length,
                         v[5] / spread};
    double r2 = 0;
    for (double x : g) r2 += x * x;
    EXPECT_GE(std::sqrt(r2), 1.0 - 1e-9);
    EXPECT_LE(std::sqrt(r2), 1.5 + 1e-9);
  }

  // With the default window no draw of 500 is rejected: 6 normal numbers of 12 draws each.
  p = DistributionParameters{};
  setRandomState(1);
  ASSERT_EQ(generateParticles(state, p, particles), "");
  const std::uint32_t after = randomState();
  setRandomState(1);
  for (int i = 0; i < 500 * 6 * 12; ++i) nextRandom();
  // Comparing generator states counts the draws without looking at the particles. One rejected
  // particle would cost 72 more draws and leave the state further on than the 36000 expected here.
  EXPECT_EQ(after, randomState());
}

TEST(TrackingGeneration, RefusedWindowsAndCounts) {
  const TwissState4D state = uncoupledState(100, 0, 100, 0, 1e-5, 1e-5);
  struct Case {
    int count;
    double rMin, rMax;
  };
  // An inverted window, an empty one, and one beyond every draw (|g| <= 6 for each number).
  for (const Case& c : {Case{0, 0, 6}, Case{-3, 0, 6}, Case{10, 2, 1}, Case{10, 1, 1}, Case{3, 20, 21}}) {
    // In the last case six numbers of at most 6 give a radius of at most 6 * sqrt(6), about 14.7,
    // so 20 is out of reach. Generation has to give up with a message there instead of drawing for
    // ever.
    DistributionParameters p;
    p.particleCount = c.count;
    p.rMin = c.rMin;
    p.rMax = c.rMax;
    // The vector starts with one particle so that a refused call which cleared or resized it would
    // show.
    std::vector<ParticleCoordinates> particles(1);
    EXPECT_NE(generateParticles(state, p, particles), "") << c.count << " " << c.rMin << " " << c.rMax;
    EXPECT_EQ(particles.size(), 1u);  // untouched
  }
}

TEST(TrackingRecords, EmittancesSizesSpreadAndIntensity) {
  TwissState twiss;
  twiss.betaX = 4, twiss.alfaX = 0, twiss.betaY = 1, twiss.alfaY = 1;  // gammaY = 2
  twiss.dispX = 10;
  // x - Dx delta = +-2 for both alive ones; the third particle is lost.
  std::vector<ParticleCoordinates> v{
      {2.1, 0, 0, 1, 0, 0.01}, {-2.1, 0, 1, 0, 0, -0.01}, {500, 0, 0, 0, 0, 0}};
  std::vector<ParticleStatus> st = freshStatus(3);
  st[2].lossCode = 1;
  const double gamma = 3.0;
  // The first particle has X = 2.1 - 10 * 0.01 = 2 and the second -2.1 + 0.1 = -2. The emittance
  // is beta gamma times half the mean invariant of the alive particles: the sums 2 and 3 are
  // divided by 2 for the mean and by 2 again, which gives the 4 below.
  const ResultRecord r = beamRecord(twiss, gamma, v, st);
  // Jx = X^2 / 4 = 1 each; Jy = beta y'^2 = 1 for the first, gamma y^2 = 2 for the second.
  const double betaGamma = std::sqrt(gamma * gamma - 1);
  EXPECT_FLOAT_EQ(r.emittanceX, static_cast<float>(betaGamma * 2.0 / 4.0));
  EXPECT_FLOAT_EQ(r.emittanceY, static_cast<float>(betaGamma * 3.0 / 4.0));
  // The sizes use the plain coordinates with the dispersion part left in, so xMax is 2.1 and not
  // 2. The lost particle at 500 does not count, though it stays in the total that the intensity is
  // divided by.
  EXPECT_FLOAT_EQ(r.xMax, 2.1f);
  EXPECT_FLOAT_EQ(r.yMax, 1.0f);
  EXPECT_FLOAT_EQ(r.rmsDelta, 0.01f);
  EXPECT_FLOAT_EQ(r.intensity, 2.0f / 3.0f);

  // With no particle alive the means would divide by zero. The record must hold zeros then, not
  // NaN.
  for (ParticleStatus& s : st) s.lossCode = 2;
  const ResultRecord none = beamRecord(twiss, gamma, v, st);
  EXPECT_EQ(none.emittanceX, 0.0f);
  EXPECT_EQ(none.xMax, 0.0f);
  EXPECT_EQ(none.intensity, 0.0f);
}

// Each case tracks one particle at x, y and one on the axis. The second one is never lost, so it
// shows that a loss touches only its own particle and it fixes the intensity at one half.
TEST_F(TrackingTest, LossesAtTheFarLimitAndAtApertures) {
  struct Case {
    const char* name;
    const char* aperture;  // the element line of hA
    double x, y;
    bool fast;
    int code;  // 0 kept
  };
  // For half axes 1 and 2 the point 0.8, 1.5 gives 0.64 + 0.5625 = 1.2025, outside the ellipse
  // although each coordinate is below its half axis. The point 0.5, 1.0 gives 0.5 and stays. Half
  // axes of 0 mean no aperture, so only the far limit can stop the particle at 1001, with code 1
  // instead of 2.
  const Case cases[] = {
      {"far, fast", "hA Ax[cm]=0 Ay[cm]=0 Shape=1 OffsetX[cm]=0 OffsetY[cm]=0 Tilt[deg]=0", 1001, 0, true, 1},
      {"ellipse out, fast", "hA Ax[cm]=1 Ay[cm]=2 Shape=1 OffsetX[cm]=0 OffsetY[cm]=0 Tilt[deg]=0", 0.8, 1.5,
       true, 2},
      {"ellipse in, fast", "hA Ax[cm]=1 Ay[cm]=2 Shape=1 OffsetX[cm]=0 OffsetY[cm]=0 Tilt[deg]=0", 0.5, 1.0,
       true, 0},
      {"ellipse out", "hA Ax[cm]=1 Ay[cm]=2 Shape=1 OffsetX[cm]=0 OffsetY[cm]=0 Tilt[deg]=0", 0.8, 1.5, false,
       2},
      {"ellipse in", "hA Ax[cm]=1 Ay[cm]=2 Shape=1 OffsetX[cm]=0 OffsetY[cm]=0 Tilt[deg]=0", 0.5, 1.0, false,
       0},
      {"rectangle out", "hA Ax[cm]=1 Ay[cm]=1 Shape=0 OffsetX[cm]=0 OffsetY[cm]=0 Tilt[deg]=0", 1.2, 0, true,
       2},
      {"far, exact", "hA Ax[cm]=0 Ay[cm]=0 Shape=1 OffsetX[cm]=0 OffsetY[cm]=0 Tilt[deg]=0", 1001, 0, false,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Lattice& lattice = analyse("hA o", std::string(c.aperture) + "\no L[cm]=10\n");
    ASSERT_EQ(lattice.positions.size(), 2u);
    std::vector<ParticleCoordinates> initial{{c.x, 0, c.y, 0, 0, 0}, {0, 0, 0, 0, 0, 0}};
    std::vector<ParticleCoordinates> final;
    std::vector<ParticleStatus> status = freshStatus(2);
    TrackingSettings settings;
    settings.fast = c.fast;
    settings.turns = 3;
    const TrackingResult r = trackParticles(context(), lattice, settings, initial, final, status);
    ASSERT_EQ(r.end, TrackingEnd::Completed);
    EXPECT_EQ(status[0].lossCode, c.code);
    if (c.code != 0) {
      // Positions and turns both count from 1, so a loss in hA on the first pass is position 1,
      // turn 1. Tracking goes on for the other particle, and the record of turn 3 still shows the
      // loss.
      EXPECT_EQ(status[0].position, 1);
      EXPECT_EQ(status[0].turn, 1);
      EXPECT_FLOAT_EQ(r.records[3].intensity, 0.5f);
    }
    EXPECT_EQ(status[1].lossCode, 0);
  }
}

// Every particle of an accelerating section gains the same energy, so its energy deviation
// (p^2/W) dP/P stays: dP/P 1e-4 becomes 1e-4 (p^2/W)_in / (p^2/W)_out on both passes.
TEST_F(TrackingTest, BothPassesGiveTheClosedFormMomentumDeviationOfAnAcceleratingSection) {
  struct Case {
    const char* energyLine;
    const char* section;
    double deltaOut;  // closed form to four digits
  };
  // For the first case p^2/W goes from about 200.51 to 600.51 MeV, a ratio of 0.3339. For the
  // heavy, slow particle it goes from 19.895 to 29.764, a ratio of 0.6684, while W itself hardly
  // changes. The second case therefore catches a pass that scales with W alone, which the first
  // would let through.
  const Case cases[] = {
      {"Energy[MeV]=200  Mass[MeV]=0.511006", "e1 L[cm]=100 Delta_E[MeV]=400\n", 3.339e-5},
      {"Energy[MeV]=10  Mass[MeV]=938.272", "e1 L[cm]=100 Delta_E[MeV]=5\n", 6.684e-5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.energyLine);
    const Lattice& lattice = analyse("o e1 o", std::string("o L[cm]=10\n") + c.section, c.energyLine);
    for (bool fast : {false, true}) {
      std::vector<ParticleCoordinates> initial{{0, 0, 0, 0, 0, 1e-4}}, final;
      std::vector<ParticleStatus> status = freshStatus(1);
      TrackingSettings settings;
      settings.fast = fast;
      trackParticles(context(), lattice, settings, initial, final, status);
      ASSERT_EQ(status[0].lossCode, 0);
      // The tolerance is relative, since the expected values are given to four digits only.
      EXPECT_NEAR(final[0][5], c.deltaOut, 5e-4 * c.deltaOut) << (fast ? "fast" : "exact");
    }
  }
}

// Every comparison with NaN is false, so a test of the form "greater than the limit" would keep
// such a particle. Each of the six coordinates is tried in turn, and the loss must be seen at the
// first element, before the NaN can spread into the sums of a record.
TEST_F(TrackingTest, ACoordinateThatIsNotANumberIsALostParticleOnBothPasses) {
  const Lattice& lattice = analyse("o qF o", "o L[cm]=50\nqF L[cm]=10 G[kG/cm]=0.15\n");
  for (size_t k = 0; k < 6; ++k)
    for (bool fast : {false, true}) {
      SCOPED_TRACE(std::to_string(k) + (fast ? " fast" : " exact"));
      std::vector<ParticleCoordinates> initial(2, ParticleCoordinates{}), final;
      initial[0][k] = std::nan("");
      std::vector<ParticleStatus> status = freshStatus(2);
      TrackingSettings settings;
      settings.fast = fast;
      trackParticles(context(), lattice, settings, initial, final, status);
      EXPECT_NE(status[0].lossCode, 0);
      EXPECT_EQ(status[0].position, 1);
      EXPECT_EQ(status[1].lossCode, 0);
    }
}

TEST_F(TrackingTest, SinglePassStopsAtTheOutputElement) {
  const Lattice& lattice = analyse("o qF o qD o qF o qD o qF o qD o",
                                   "o L[cm]=50\nqF L[cm]=10 G[kG/cm]=0.15\nqD L[cm]=10 G[kG/cm]=-0.15\n");
  std::vector<ParticleCoordinates> initial(20, ParticleCoordinates{0.01, 0.0001, -0.02, 0, 0, 0.001});
  // Spreads x from 0 to 0.19 cm. Twenty equal particles would not make a beam with different
  // amplitudes.
  for (size_t i = 0; i < initial.size(); ++i) initial[i][0] *= static_cast<double>(i);
  std::vector<ParticleCoordinates> final;
  std::vector<ParticleStatus> status = freshStatus(20);
  TrackingSettings settings;
  settings.outputElement = 10;
  const TrackingResult r = trackParticles(context(), lattice, settings, initial, final, status);
  EXPECT_EQ(r.lastRecord, 10);
  EXPECT_EQ(r.stopPosition, 10);
  // S after position 10: five drifts of 50 cm and five quadrupoles of 10 cm.
  EXPECT_FLOAT_EQ(r.records[10].s, 3.0f);
  EXPECT_GT(r.records[10].emittanceX, 0.0f);
  EXPECT_EQ(r.records[11].emittanceX, 0.0f);  // never reached
  EXPECT_EQ(r.records[0].s, 0.0f);
}

// A matched beam in a linear ring: every particle keeps its Courant-Snyder invariant, so the
// beam's emittance stays what it was.
TEST_F(TrackingTest, MatchedBeamKeepsItsEmittanceOverAThousandTurns) {
  // Taken without const because the header is changed below, which the reference returned by
  // analyse does not allow.
  Lattice& lattice = session->lattice;
  analyse("qF o qD o", "o L[cm]=100\nqF L[cm]=20 G[kG/cm]=0.1\nqD L[cm]=20 G[kG/cm]=-0.1\n");
  const PeriodicSolution closed = periodicSolution(periodMatrix(lattice).matrix, lattice.totalLength);
  ASSERT_EQ(closed.status, kClosed);
  const TwissState& t = closed.twiss;
  // The records measure the emittance with the optics of the header. The values typed by
  // latticeText do not fit this ring, and with them the computed emittance would swing from turn
  // to turn even though each particle keeps its invariant. This has to follow analyse, which fills
  // the header from the text.
  lattice.header.BetaX = t.betaX, lattice.header.AlfaX = t.alfaX;
  lattice.header.BetaY = t.betaY, lattice.header.AlfaY = t.alfaY;
  DistributionParameters p;
  // Without a momentum spread, dispersion and the change of focusing with momentum play no part.
  p.momentumSpread = 0;
  std::vector<ParticleCoordinates> initial, final;
  setRandomState(1);
  ASSERT_EQ(generateParticles(uncoupledState(t.betaX, t.alfaX, t.betaY, t.alfaY, 1e-5, 3e-6), p, initial),
            "");
  for (bool fast : {true, false}) {
    SCOPED_TRACE(fast ? "fast" : "exact");
    std::vector<ParticleStatus> status = freshStatus(static_cast<int>(initial.size()));
    TrackingSettings settings;
    settings.turns = 1000;
    settings.fast = fast;
    const TrackingResult r = trackParticles(context(), lattice, settings, initial, final, status);
    ASSERT_EQ(r.lastRecord, 1000);
    for (int turn = 1; turn <= 1000; ++turn) {
      const ResultRecord& rec = r.records[static_cast<size_t>(turn)];
      // Record 0 is the beam before the first turn. Dividing by it takes out the chance difference
      // between the drawn beam and the emittance asked for.
      ASSERT_NEAR(rec.emittanceX / r.records[0].emittanceX, 1.0, 1e-3) << turn;
      ASSERT_NEAR(rec.emittanceY / r.records[0].emittanceY, 1.0, 1e-3) << turn;
      ASSERT_EQ(rec.intensity, 1.0f);
    }
  }
}

// A sextupole makes the motion nonlinear and a bend adds dispersion, so a small difference would
// grow over the turns. A thousand particles do not divide evenly among three threads, which also
// covers shares of unequal size.
TEST_F(TrackingTest, ThreadsGiveTheSameResultsBitForBit) {
  const Lattice& lattice = analyse("qF o sX qD o dB o",
                                   "o L[cm]=100\nqF L[cm]=20 G[kG/cm]=0.1\nqD L[cm]=20 G[kG/cm]=-0.1\n"
                                   "sX L[cm]=10 S[kG/cm^2]=0.5\ndB L[cm]=100 B[kG]=2\n");
  std::vector<ParticleCoordinates> initial;
  setRandomState(1);
  DistributionParameters p;
  p.particleCount = 1000;
  p.momentumSpread = 0.001;
  ASSERT_EQ(generateParticles(uncoupledState(300, 0, 300, 0, 1e-4, 1e-4), p, initial), "");
  for (bool fast : {false, true}) {
    std::vector<std::vector<ParticleCoordinates>> finals;
    std::vector<std::vector<ResultRecord>> records;
    for (int threads : {1, 2, 3}) {
      std::vector<ParticleCoordinates> final;
      std::vector<ParticleStatus> status = freshStatus(1000);
      TrackingSettings settings;
      settings.turns = 20;
      settings.fast = fast;
      settings.threads = threads;
      records.push_back(trackParticles(context(), lattice, settings, initial, final, status).records);
      finals.push_back(final);
    }
    for (size_t i = 1; i < finals.size(); ++i) {
      EXPECT_EQ(
          0, std::memcmp(finals[0].data(), finals[i].data(), finals[0].size() * sizeof(ParticleCoordinates)));
      ASSERT_EQ(records[0].size(), records[i].size());
      // A floating point sum depends on the order of its terms. The records can match to the last
      // bit only if the sums over the beam do not depend on how the particles were shared out.
      EXPECT_EQ(0,
                std::memcmp(records[0].data(), records[i].data(), records[0].size() * sizeof(ResultRecord)));
    }
  }
}

TEST(TrackDataFile, WritesAliveParticlesAndReadsThemBack) {
  const std::vector<ParticleCoordinates> v{
      {1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}, {0.5, 0, 0, 0, 0, 1e-3}};
  std::vector<ParticleStatus> st = freshStatus(3);
  st[1].lossCode = 2;
  st[2].weight = 0.25;
  // The last two columns are the index and the weight. The lost particle is left out, but the
  // third keeps its index 2, so a particle can still be recognised after losses.
  EXPECT_EQ(trackDataText(v, st),
            "Kelta Track Data\n"
            "1  \t2  \t3  \t4  \t5  \t6  \t0 \t1\n"
            "0.5  \t0  \t0  \t0  \t0  \t0.001  \t2 \t0.25\n");
}

TEST(TrackDataFile, NeedsItsHeaderAndMoreThanFourParticleLines) {
  const std::string four =
      "Kelta Track Data of a test\n"
      "# a comment line 1 2 3 4 5 6\n"
      "1 2 3 4 5 6\n"
      "1 2 3 4 5\n"
      "1 2 3 4 5 6 17\n"
      "1 2 3 4 5 6 18 0.5\n"
      "1 2 3 4 5 6 19 0.5 99\n";
  TrackData data;
  // Four lines count here: those with six, seven, eight and nine numbers. The comment line and the
  // line with five numbers hold no particle, so one more good line is just enough.
  EXPECT_EQ(parseTrackData(four, data), TrackDataStatus::NotTrackData);
  EXPECT_EQ(parseTrackData(four + "0.1 0.2 0.3 0.4 0.5 0.6\n", data), TrackDataStatus::Read);
  ASSERT_EQ(data.particles.size(), 5u);
  EXPECT_EQ(data.particles[4], (ParticleCoordinates{0.1, 0.2, 0.3, 0.4, 0.5, 0.6}));
  // The seventh number is the index and the eighth the weight, and whatever follows is ignored.
  // Without them a particle gets its own place among those read, here 0 and 4, and weight 1.
  const int indexes[] = {0, 17, 18, 19, 4};
  const double weights[] = {1.0, 1.0, 0.5, 0.5, 1.0};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(data.status[i].index, indexes[i]) << i;
    EXPECT_EQ(data.status[i].weight, weights[i]) << i;
    EXPECT_EQ(data.status[i].lossCode, 0);
  }
  EXPECT_EQ(
      parseTrackData("Kelta Track\n1 2 3 4 5 6\n1 2 3 4 5 6\n1 2 3 4 5 6\n1 2 3 4 5 6\n1 2 3 4 5 6\n", data),
      TrackDataStatus::NotTrackData);
  EXPECT_EQ(parseTrackData("", data), TrackDataStatus::NotTrackData);
  // An index beyond int is kept inside it.
  EXPECT_EQ(parseTrackData("Kelta Track Data\n" + std::string(5, ' ') +
                               "1 2 3 4 5 6 1e30\n1 2 3 4 5 6\n1 2 3 4 5 6\n1 2 3 4 5 6\n1 2 3 4 5 6\n",
                           data),
            TrackDataStatus::Read);
  // Converting a double beyond the range of int is undefined in C++, so 1e30 has to be limited
  // before the conversion.
  EXPECT_EQ(data.status[0].index, 2147483647);
}

TEST(TrackDataFile, ALineWithANumberThatIsNotFiniteHoldsNoParticle) {
  const std::string five =
      std::string("Kelta Track Data\n") + "1 2 3 4 5 6\n1 2 3 4 5 6\n1 2 3 4 5 6\n1 2 3 4 5 6\n1 2 3 4 5 6\n";
  // The C library's number reading takes "nan" and "inf" as numbers, so they need a check of their
  // own. It covers the index and the weight as well as the coordinates, and one bad value drops
  // the whole line.
  for (const char* bad : {"nan 2 3 4 5 6\n", "1 2 inf 4 5 6\n", "1 2 3 4 5 -inf\n", "1 2 3 4 5 6 7 nan\n",
                          "1 2 3 4 5 6 NaN 1\n"}) {
    SCOPED_TRACE(bad);
    TrackData data;
    ASSERT_EQ(parseTrackData(five + bad, data), TrackDataStatus::Read);
    EXPECT_EQ(data.particles.size(), 5u);
    for (const ParticleCoordinates& v : data.particles)
      for (double x : v) EXPECT_TRUE(std::isfinite(x));
    // Four good lines and a bad one are not enough for a file.
    const std::string four = "Kelta Track Data\n1 2 3 4 5 6\n1 2 3 4 5 6\n1 2 3 4 5 6\n1 2 3 4 5 6\n";
    EXPECT_EQ(parseTrackData(four + bad, data), TrackDataStatus::NotTrackData);
  }
}

}  // namespace
}  // namespace kelta::testing
