#pragma once
// The optics of a lattice against a reference optics: beta-beat, dispersion and phase
// differences along the machine at equal s, their largest and rms values per plane, and the
// whole-machine values (tunes, chromaticities, momentum compaction) before and after.
#include <array>
#include <span>
#include <string>
#include <vector>

#include "common/settings.h"
#include "optics/element_maps.h"
#include "optics/radiation_integrals.h"
#include "optics/twiss.h"

namespace kelta {

// A row of a table of lattice functions: where it is and the functions there (betas and
// dispersions in cm, phases in turns). A measured optics may leave values unknown (NaN).
struct OpticsPoint {
  std::string name;
  double s = 0;  // cm, from the start of the beam line
  TwissState twiss;
};

// One row of the difference: the reference's point, the current functions at its s, and the
// differences. beat = (beta - beta_ref) / beta_ref; disp = D - D_ref [cm]; phase = nu - nu_ref
// [turns]. Index 0 is x, 1 is y.
struct OpticsDifferenceRow {
  std::string name;
  double s = 0;  // cm
  TwissState reference, current;
  std::array<double, 2> beat{}, disp{}, phase{};
};

// Over the rows of one plane; the largest values are of the magnitude, with the s of their row.
struct PlaneDifference {
  double maxBeat = 0, maxBeatS = 0, rmsBeat = 0;
  double maxDisp = 0, rmsDisp = 0;  // cm
  double maxPhase = 0;              // turns
};

struct OpticsDifference {
  std::vector<OpticsDifferenceRow> rows;
  std::array<PlaneDifference, 2> planes{};
  // The two tables have different rows: the current functions were interpolated at the
  // reference's positions.
  bool interpolated = false;
  // Reference rows outside the current table's s range, left out.
  int outside = 0;
};

// The current optics compared with the reference at the reference's rows. When both tables
// list the same names at the same s the rows are paired one to one; otherwise the current
// functions are interpolated at each reference s (cubic Hermite over s with the slopes the
// functions carry: beta' = -2 alpha, D' = D', nu' = 1 / (2 pi beta), exact for the beta and
// dispersion of a drift). Statistics skip values that are not finite (unmeasured).
OpticsDifference compareOptics(std::span<const OpticsPoint> reference, std::span<const OpticsPoint> current);

// The current functions at position s [cm] interpolated from a table sorted by s; s must lie in
// the table's range. At an s that several rows share (thin elements) the last of them counts.
TwissState interpolateOptics(std::span<const OpticsPoint> table, double s);

// The table of lattice functions of View|Functions from the start of the beam line (s from 0):
// the START row and a row at the exit of every piece of at most stepCm (0: whole elements). A
// ring that does not close gives no rows and its status.
struct OpticsTable {
  std::vector<OpticsPoint> points;
  int status = kClosed;
  double couplingSum = 0;  // over all pieces, for the coupling warning
};
OpticsTable opticsTable(const OpticsContext& context, const Lattice& lattice,
                        const ControlParameters& control, double stepCm = 0);

// The whole-machine values of an optics; NaN where not known (a measured optics).
struct OpticsSummary {
  double tuneX = 0, tuneY = 0;                  // phase advance of the beam line, of all periods [turns]
  double chromaticityX = 0, chromaticityY = 0;  // of all periods
  double momentumCompaction = 0;
};

// From the integrals of one period: the tunes and chromaticities times the periods.
OpticsSummary opticsSummary(const RadiationIntegrals& integrals);
// A table without integrals (a measured optics, a table read from a file): the phase advance
// from its first to its last row, the rest unknown.
OpticsSummary opticsSummary(std::span<const OpticsPoint> table);

}  // namespace kelta
