#include "lattice/spline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace kelta {
namespace {

TEST(NaturalSpline, ReproducesAStraightLineWithZeroCurvature) {
  const std::vector<double> x{0, 1, 2.5, 4, 7};
  std::vector<double> y;
  for (double v : x) y.push_back(3 * v - 2);
  for (double d : naturalSplineSecondDerivatives(x, y)) EXPECT_NEAR(d, 0.0, 1e-12);
}

TEST(NaturalSpline, SatisfiesTheContinuityEquationsWithFreeEnds) {
  // For a cubic spline with second derivatives M_i, continuity of the slope at every inner
  // knot gives h_{i-1} M_{i-1} + 2 (h_{i-1} + h_i) M_i + h_i M_{i+1}
  //   = 6 ((y_{i+1} - y_i) / h_i - (y_i - y_{i-1}) / h_{i-1}), and M_0 = M_n = 0.
  const std::vector<double> x{0, 0.5, 1.7, 2.0, 3.1, 4.0};
  std::vector<double> y;
  for (double v : x) y.push_back(std::sin(v));
  const auto m = naturalSplineSecondDerivatives(x, y);
  ASSERT_EQ(m.size(), x.size());
  EXPECT_EQ(m.front(), 0.0);
  EXPECT_EQ(m.back(), 0.0);
  for (size_t i = 1; i + 1 < x.size(); ++i) {
    const double h0 = x[i] - x[i - 1], h1 = x[i + 1] - x[i];
    const double lhs = h0 * m[i - 1] + 2 * (h0 + h1) * m[i] + h1 * m[i + 1];
    const double rhs = 6 * ((y[i + 1] - y[i]) / h1 - (y[i] - y[i - 1]) / h0);
    EXPECT_NEAR(lhs, rhs, 1e-12) << i;
  }
  // The curvature of sin inside follows -sin roughly.
  EXPECT_LT(m[2], 0.0);
}

}  // namespace
}  // namespace kelta
