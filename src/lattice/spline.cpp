/*
 * Computes the curvatures of a natural cubic spline by one sweep up the points and one back.
 */
#include "lattice/spline.h"

namespace kelta {

std::vector<double> naturalSplineSecondDerivatives(std::span<const double> x, std::span<const double> y) {
  const size_t n = x.size();
  std::vector<double> y2(n, 0.0);
  if (n < 3 || y.size() != n) return y2;
  // Tridiagonal solve by forward elimination and back substitution.
  std::vector<double> u(n, 0.0);
  // During this sweep y2 holds elimination factors, not derivatives. For points (0,0), (1,1),
  // (2,0): sig 0.5, p 2, y2 -0.25, u -3, so the middle result is -3.
  for (size_t i = 1; i + 1 < n; ++i) {
    const double sig = (x[i] - x[i - 1]) / (x[i + 1] - x[i - 1]);
    const double p = sig * y2[i - 1] + 2.0;
    y2[i] = (sig - 1.0) / p;
    const double slope = (y[i + 1] - y[i]) / (x[i + 1] - x[i]) - (y[i] - y[i - 1]) / (x[i] - x[i - 1]);
    u[i] = (6.0 * slope / (x[i + 1] - x[i - 1]) - sig * u[i - 1]) / p;
  }
  y2[n - 1] = 0.0;
  for (size_t k = n - 1; k-- > 0;) y2[k] = y2[k] * y2[k + 1] + u[k];
  y2[0] = 0.0;
  return y2;
}

}  // namespace kelta
