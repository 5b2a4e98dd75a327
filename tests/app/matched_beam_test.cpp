// A matched beam generated and tracked in one call: a ring is matched to, and measured
// against, its periodic solution without any 4D_BetaBlock; a line keeps its block.
#include "tracking/matched_beam.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "app/tools/tracking_inputs.h"
#include "common/random.h"
#include "session_test_support.h"

namespace kelta::testing {
namespace {

// A linear FODO ring whose header functions are far from its periodic ones; its emittances
// are only in the header.
std::string ringText(const std::string& blocks) {
  return "Kelta\n"
         "Energy[MeV]=200  Mass[MeV]=0.511006\n"
         "Emittance: ex[cm]=1e-05  ey[cm]=4e-06  DP/P=0.0001\n"
         "Initial: BetaX[cm]=100 \tBetaY[cm]=200\n"
         "\tAlfaX=1 \tAlfaY=-1\n"
         "\tDispersX[cm]=0 \tDispersY[cm]=0\n"
         "\tDsp_PrimeX=0 \tDspPrimeY=0\n"
         "\tX[cm]=0 \tY[cm]=0 \tZ[cm]=0 \tS[cm]=0\n"
         "\ttetaX[deg]=0 \ttetaY[deg]=0\n"
         "begin lattice. Number of periods=1\n"
         "qF o qD o\n"
         "end lattice\n"
         "begin list\n"
         "o L[cm]=100\n"
         "qF L[cm]=20 G[kG/cm]=0.1 Tilt[deg]=0\n"
         "qD L[cm]=20 G[kG/cm]=-0.09 Tilt[deg]=0\n"
         "end list\n" +
         blocks;
}

const std::string kSpaceChargeBlock =
    "SpaceChargeBlock\n"
    "  BeamCurrent[A]=0.1\n"
    "  BunchLength[cm]=2.0   dP/P=0.000001   Alpha[-1,1]=0.   S_Offset[cm]=0.\n"
    "EndSpaceChargeBlock\n";

class MatchedBeamTest : public SessionTest {
 protected:
  MatchedBeam trackSession(MatchedBeamOptions options) {
    MatchedBeam none;
    none.result.end = TrackingEnd::Failed;
    if (!readMatchedBeamOptions(*session, options)) return none;
    return trackMatchedBeam(trackingContext(*session), session->lattice, options);
  }
  static double betaGamma(const Lattice& lattice) {
    const double gamma = 1.0 + lattice.header.Energy / lattice.header.Mass;
    return std::sqrt(gamma * gamma - 1.0);
  }
};

TEST_F(MatchedBeamTest, RingBeamKeepsTheHeaderEmittancesOverAThousandTurns) {
  typeLattice(ringText(kSpaceChargeBlock));
  session->control.mode = "RING";
  for (bool fast : {true, false}) {
    SCOPED_TRACE(fast ? "fast" : "exact");
    setRandomState(1);
    MatchedBeamOptions options;
    options.distribution.particleCount = 2000;
    options.tracking.turns = 1000;
    options.tracking.fast = fast;
    const MatchedBeam beam = trackSession(options);
    ASSERT_EQ(beam.result.end, TrackingEnd::Completed) << beam.result.message;
    ASSERT_EQ(beam.result.lastRecord, 1000);
    EXPECT_TRUE(ui.messages.empty());
    const ResultRecord& first = beam.result.records[0];
    // A Gaussian beam of 2000 particles: the mean invariant within a few per cent of the
    // header's emittance (normalised by beta*gamma).
    const double bg = betaGamma(session->lattice);
    EXPECT_NEAR(first.emittanceX / (bg * 1e-5), 1.0, 0.1);
    EXPECT_NEAR(first.emittanceY / (bg * 4e-6), 1.0, 0.1);
    for (int turn = 1; turn <= 1000; ++turn) {
      const ResultRecord& r = beam.result.records[static_cast<size_t>(turn)];
      ASSERT_NEAR(r.emittanceX / first.emittanceX, 1.0, 0.01) << turn;
      ASSERT_NEAR(r.emittanceY / first.emittanceY, 1.0, 0.01) << turn;
      ASSERT_EQ(r.intensity, 1.0f) << turn;
    }
  }
}

TEST_F(MatchedBeamTest, LineIsMatchedToItsBetaBlock) {
  // The block's emittances differ from the header's: the beam takes the block's.
  typeLattice(
      ringText("4D_BetaBlock\n"
               "\tBeta_X_1[cm]=300 \tBeta_X_2[cm]=0\n"
               "\tAlfa_X_1=0  \tAlfa_X_2=0\n"
               "\tBeta_Y_1[cm]=0 \tBeta_Y_2[cm]=150\n"
               "\tAlfa_Y_1=0  \tAlfa_Y_2=0\n"
               "\tNu_1[deg]=0 \tNu_2[deg]=0 \tU=0\n"
               "\tEmit1[cm]=2.e-5  \tEmit2[cm]=2.e-5\n"
               "\tDispX[cm]=0 \tDispY[cm]=0\n"
               "\tDispXpr[cm]=0 \tDispYpr[cm]=0\n"
               "End4DBetaBlock\n" +
               kSpaceChargeBlock));
  session->control.mode = "LINE";
  setRandomState(1);
  MatchedBeamOptions options;
  options.distribution.particleCount = 2000;
  const MatchedBeam beam = trackSession(options);
  ASSERT_EQ(beam.result.end, TrackingEnd::Completed) << beam.result.message;
  // Beta 300 cm and emittance 2e-5 cm: the rms of x is sqrt(6e-3) cm.
  double sum = 0;
  for (const ParticleCoordinates& v : beam.initial) sum += v[0] * v[0];
  EXPECT_NEAR(std::sqrt(sum / static_cast<double>(beam.initial.size())) / std::sqrt(300 * 2e-5), 1.0, 0.05);
  EXPECT_EQ(beam.result.lastRecord, 4);
}

TEST_F(MatchedBeamTest, LineWithoutItsBetaBlockGeneratesNothing) {
  typeLattice(ringText(kSpaceChargeBlock));
  session->control.mode = "LINE";
  MatchedBeamOptions options;
  EXPECT_FALSE(readMatchedBeamOptions(*session, options));
  EXPECT_FALSE(ui.messages.empty());
}

TEST(ResultRecordLine, PrintsTheSixColumns) {
  ResultRecord r;
  r.emittanceX = 1.5e-5f;
  r.emittanceY = 2e-6f;
  r.xMax = 0.25f;
  r.yMax = 0.5f;
  r.rmsDelta = 1e-4f;
  r.intensity = 1.0f;
  EXPECT_EQ(resultRecordLine(r), "1.5e-05  \t2e-06  \t0.250000  \t0.500000  \t0.0001  \t1.000000 ");
}

}  // namespace
}  // namespace kelta::testing
