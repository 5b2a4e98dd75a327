/*
 * Compares two tables of lattice functions row by row and condenses the differences into figures
 * per plane. compareOptics first decides whether the rows match one to one; if not, it asks
 * interpolateOptics for the current functions at each reference position in range. Either way
 * differenceRow forms the row, and spread then reduces the finished rows to maxima and rms values.
 * opticsTable produces such a table by collecting the rows of functionRows, and the two
 * opticsSummary overloads give machine totals from integrals or from a table. Interpolation relies
 * on rows sorted by s.
 */
#include "optics/optics_difference.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "optics/optics_views.h"

namespace kelta {

namespace {

// Two rows at the same place when their s differ by less than this [cm].
constexpr double kSameSCm = 1e-6;

// Rows are matched by index, so the same rows in another order count as different and lead to
// interpolation.
bool sameRows(std::span<const OpticsPoint> a, std::span<const OpticsPoint> b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].name != b[i].name || std::fabs(a[i].s - b[i].s) > kSameSCm) return false;
  return true;
}

// A cubic through (0, f0) and (h, f1) with slopes m0 and m1, and its slope, at t = x / h.
struct Hermite {
  double value = 0, slope = 0;
};
// The slopes are per unit of x, hence the factors h, and h must not be zero because the slope is
// divided by it. With h = 2, f0 = 1, f1 = 3 and both slopes 1, t = 0.5 gives value 2 and slope 1.
Hermite hermite(double t, double h, double f0, double m0, double f1, double m1) {
  const double t2 = t * t, t3 = t2 * t;
  const double value =
      (2 * t3 - 3 * t2 + 1) * f0 + (t3 - 2 * t2 + t) * h * m0 + (-2 * t3 + 3 * t2) * f1 + (t3 - t2) * h * m1;
  const double slope = ((6 * t2 - 6 * t) * f0 + (3 * t2 - 4 * t + 1) * h * m0 + (-6 * t2 + 6 * t) * f1 +
                        (3 * t2 - 2 * t) * h * m1) /
                       h;
  return {value, slope};
}

// The phase advances as ds / (2 pi beta).
double phaseSlope(double beta) { return 1.0 / (2 * std::numbers::pi * beta); }

// Largest magnitude and root mean square of the finite values.
struct Spread {
  double max = 0, maxAt = 0, rms = 0;
};
// Values -3, 1 and NaN give max 3 and rms sqrt(10 / 2) = 2.24, since the NaN row is not counted.
// With no finite value everything stays 0. On equal magnitudes the first row keeps maxAt.
template <class Value>
Spread spread(const std::vector<OpticsDifferenceRow>& rows, Value value) {
  Spread out;
  double sum = 0;
  int n = 0;
  for (const OpticsDifferenceRow& row : rows) {
    const double v = value(row);
    if (!std::isfinite(v)) continue;
    sum += v * v;
    ++n;
    if (std::fabs(v) > out.max) {
      out.max = std::fabs(v);
      out.maxAt = row.s;
    }
  }
  out.rms = n > 0 ? std::sqrt(sum / n) : 0.0;
  return out;
}

// An unknown value on either side makes that difference NaN, which spread later skips. A reference
// beta of 1000 against a current 1100 gives a beat of 0.1.
OpticsDifferenceRow differenceRow(const OpticsPoint& reference, const TwissState& current) {
  OpticsDifferenceRow row;
  row.name = reference.name;
  row.s = reference.s;
  row.reference = reference.twiss;
  row.current = current;
  const TwissState& r = reference.twiss;
  row.beat = {(current.betaX - r.betaX) / r.betaX, (current.betaY - r.betaY) / r.betaY};
  row.disp = {current.dispX - r.dispX, current.dispY - r.dispY};
  row.phase = {current.nuX - r.nuX, current.nuY - r.nuY};
  return row;
}

}  // namespace

// The table must not be empty, since a row is read without a check.
TwissState interpolateOptics(std::span<const OpticsPoint> table, double s) {
  // The last row at or before s.
  const auto after =
      std::upper_bound(table.begin(), table.end(), s, [](double x, const OpticsPoint& p) { return x < p.s; });
  const size_t i = after == table.begin() ? 0 : static_cast<size_t>(after - table.begin()) - 1;
  const OpticsPoint& a = table[i];
  // Close to a row its stored values are returned unchanged, and past the last row the last one is
  // returned.
  if (i + 1 >= table.size() || std::fabs(s - a.s) <= kSameSCm) return a.twiss;
  const OpticsPoint& b = table[i + 1];
  // For s within the table b.s > s >= a.s holds, so h is positive even where rows share an s.
  const double h = b.s - a.s;
  const double t = (s - a.s) / h;
  const TwissState& p = a.twiss;
  const TwissState& q = b.twiss;
  TwissState out;
  const Hermite bx = hermite(t, h, p.betaX, -2 * p.alfaX, q.betaX, -2 * q.alfaX);
  const Hermite by = hermite(t, h, p.betaY, -2 * p.alfaY, q.betaY, -2 * q.alfaY);
  const Hermite dx = hermite(t, h, p.dispX, p.dispPrX, q.dispX, q.dispPrX);
  const Hermite dy = hermite(t, h, p.dispY, p.dispPrY, q.dispY, q.dispPrY);
  out.betaX = bx.value;
  out.alfaX = -bx.slope / 2;
  out.betaY = by.value;
  out.alfaY = -by.slope / 2;
  out.dispX = dx.value;
  out.dispPrX = dx.slope;
  out.dispY = dy.value;
  out.dispPrY = dy.slope;
  // The phase slopes come from the betas of the two end rows, not from the interpolated beta.
  out.nuX = hermite(t, h, p.nuX, phaseSlope(p.betaX), q.nuX, phaseSlope(q.betaX)).value;
  out.nuY = hermite(t, h, p.nuY, phaseSlope(p.betaY), q.nuY, phaseSlope(q.betaY)).value;
  return out;
}

OpticsDifference compareOptics(std::span<const OpticsPoint> reference, std::span<const OpticsPoint> current) {
  OpticsDifference out;
  if (reference.empty() || current.empty()) return out;
  out.interpolated = !sameRows(reference, current);
  out.rows.reserve(reference.size());
  if (!out.interpolated) {
    for (size_t i = 0; i < reference.size(); ++i)
      out.rows.push_back(differenceRow(reference[i], current[i].twiss));
  } else {
    // The margin keeps end rows that differ by rounding alone; interpolateOptics then returns the
    // end row itself.
    const double first = current.front().s - kSameSCm;
    const double last = current.back().s + kSameSCm;
    for (const OpticsPoint& point : reference) {
      if (point.s < first || point.s > last) {
        ++out.outside;
        continue;
      }
      out.rows.push_back(differenceRow(point, interpolateOptics(current, point.s)));
    }
  }
  for (size_t k = 0; k < 2; ++k) {
    const Spread beat = spread(out.rows, [k](const OpticsDifferenceRow& r) { return r.beat[k]; });
    const Spread disp = spread(out.rows, [k](const OpticsDifferenceRow& r) { return r.disp[k]; });
    const Spread phase = spread(out.rows, [k](const OpticsDifferenceRow& r) { return r.phase[k]; });
    // The values fill PlaneDifference by position, so their order must follow the order of its
    // fields.
    out.planes[k] = {beat.max, beat.maxAt, beat.rms, disp.max, disp.rms, phase.max};
  }
  return out;
}

OpticsTable opticsTable(const OpticsContext& context, const Lattice& lattice,
                        const ControlParameters& control, double stepCm) {
  OpticsTable out;
  FunctionTableOptions options;
  options.step = stepCm;
  options.sFromZero = true;
  const FunctionTableResult r =
      functionRows(context, lattice, control, options, false, [&](const FunctionRow& row) {
        // The functions are copied here because functionRows keeps changing the one state that
        // row.twiss points to.
        out.points.push_back({std::string(row.name), row.s, *row.twiss});
      });
  out.status = r.status;
  out.couplingSum = r.couplingSum;
  return out;
}

// Momentum compaction is a ratio, the same for one period as for the ring, so it is not
// multiplied. A phase advance of 0.8 over 6 periods gives a tune of 4.8.
OpticsSummary opticsSummary(const RadiationIntegrals& integrals) {
  const double n = integrals.periods;
  return {n * integrals.end.nuX, n * integrals.end.nuY, n * integrals.chromaticityX,
          n * integrals.chromaticityY, integrals.momentumCompaction};
}

OpticsSummary opticsSummary(std::span<const OpticsPoint> table) {
  constexpr double unknown = std::numeric_limits<double>::quiet_NaN();
  OpticsSummary out{unknown, unknown, unknown, unknown, unknown};
  if (table.empty()) return out;
  // Subtracting the first row removes a starting phase that is not zero.
  out.tuneX = table.back().twiss.nuX - table.front().twiss.nuX;
  out.tuneY = table.back().twiss.nuY - table.front().twiss.nuY;
  return out;
}

}  // namespace kelta
