#pragma once
#include <span>
#include <vector>

namespace kelta {

// Second derivatives of the natural cubic spline through (x, y): zero at both ends.
// x must grow strictly; fewer than three points give all zeros.
std::vector<double> naturalSplineSecondDerivatives(std::span<const double> x, std::span<const double> y);

}  // namespace kelta
