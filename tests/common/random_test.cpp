#include "common/random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace kelta {
namespace {

// The generator: state = state * 22695477 + 1 (mod 2^32), value = (state >> 16) & 32767.
// From state 1:
//   1 * 22695477 + 1 = 22695478,                 22695478 >> 16 = 346
//   22695478 * 22695477 + 1 mod 2^32 = 2156045615, 2156045615 >> 16 = 32898, & 32767 = 130
//   and so on.
// The first twelve values, worked out from that recurrence:
constexpr int kFirstValues[12] = {346, 130, 10982, 1090, 11656, 7117, 17595, 6415, 22948, 31126, 9004, 14558};
constexpr std::uint32_t kStateAfterTwelve = 3101602181u;

// Restores the state on exit so the order of the tests does not matter.
class RandomTest : public testing::Test {
 protected:
  void SetUp() override { saved_ = randomState(); }
  void TearDown() override { setRandomState(saved_); }

 private:
  std::uint32_t saved_ = 0;
};

TEST_F(RandomTest, SequenceFromStateOne) {
  setRandomState(1);
  for (int expected : kFirstValues) EXPECT_EQ(nextRandom(), expected);
  EXPECT_EQ(randomState(), kStateAfterTwelve);
}

TEST_F(RandomTest, FirstStepsFromAnotherState) {
  // 12345 * 22695477 + 1 = 280175663566 = 65 * 2^32 + 1002789326; 1002789326 >> 16 = 15301.
  setRandomState(12345);
  EXPECT_EQ(nextRandom(), 15301);
  EXPECT_EQ(randomState(), 1002789326u);
  EXPECT_EQ(nextRandom(), 24996);
  EXPECT_EQ(nextRandom(), 10921);
}

TEST_F(RandomTest, SettingTheStateRepeatsTheSequence) {
  setRandomState(777);
  const std::uint32_t start = randomState();
  EXPECT_EQ(start, 777u);
  int first[20];
  for (int& v : first) v = nextRandom();
  setRandomState(start);
  for (int v : first) EXPECT_EQ(nextRandom(), v);
}

TEST_F(RandomTest, ValuesStayInRange) {
  setRandomState(1);
  for (int i = 0; i < 100000; ++i) {
    const int v = nextRandom();
    ASSERT_GE(v, 0);
    ASSERT_LE(v, kRandomMax);
  }
}

// A program run starts from state 1. Checked in a fresh process, since other tests move it.
TEST(RandomDeathTest, StartsFromStateOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(randomState() == 1u && nextRandom() == 346 ? 0 : 1), testing::ExitedWithCode(0), "");
}

TEST_F(RandomTest, GaussianIsTwelveUniformsMinusSix) {
  setRandomState(1);
  double sum = 0.0;
  for (int v : kFirstValues) sum += static_cast<double>(v) / 32767.0;
  EXPECT_DOUBLE_EQ(gaussianRandom(), sum - 6.0);  // about -1.942045
  EXPECT_EQ(randomState(), kStateAfterTwelve);    // exactly twelve draws
}

TEST_F(RandomTest, GaussianMeanDeviationAndRange) {
  setRandomState(1);
  constexpr int kDraws = 200000;
  double sum = 0.0;
  double sumSquares = 0.0;
  for (int i = 0; i < kDraws; ++i) {
    const double g = gaussianRandom();
    ASSERT_GE(g, -6.0);
    ASSERT_LE(g, 6.0);
    sum += g;
    sumSquares += g * g;
  }
  const double mean = sum / kDraws;
  const double deviation = std::sqrt(sumSquares / kDraws - mean * mean);
  EXPECT_NEAR(mean, 0.0, 0.02);
  EXPECT_NEAR(deviation, 1.0, 0.02);
}

}  // namespace
}  // namespace kelta
