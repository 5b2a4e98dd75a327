/*
 * Follows one particle through the lattice in short pieces and turns the walk into plot curves or
 * table lines. trajectoryStart supplies the initial vector and, if asked, the lattice functions;
 * walkTrajectory then calls a visitor after each piece. Inside an element the pieces use the
 * approximate linear step, while at its exit the vector from passElement takes over, so the
 * sampling error does not build up from element to element. trajectoryPlotData and trajectoryTable
 * are two such visitors: the first thins the pieces to evenly spread samples, the second filters
 * them by position and name.
 */
#include "optics/trajectory_walk.h"

#include <algorithm>
#include <cmath>

#include "common/format.h"
#include "common/text_functions.h"
#include "common/units.h"
#include "optics/element_pieces.h"
#include "optics/lattice_pass.h"
#include "optics/linear_step.h"
#include "optics/optics_views.h"
#include "optics/trajectory.h"

namespace kelta {

namespace {

// A coordinate that is not a number counts as beyond the limit: such a trajectory cannot be
// followed either.
bool beyondThreshold(const ParticleVector& v) {
  // NaN fails every ordered comparison, so the negated tests are true for it; turning them round
  // to > and <= would let it through. hasNonFinite covers the coordinates not compared here.
  return !(std::fabs(v[0]) <= kLossLimitCm) || !(std::fabs(v[2]) <= kLossLimitCm) ||
         !(v[5] > kLowestMomentumDeviation) || hasNonFinite(v);
}

}  // namespace

// The lattice functions are found before the orbit, so a failed periodic solution returns 1 with
// the orbit still zero. The block is only read here, never rewritten.
int trajectoryStart(AnalysisContext& c, const TrajectoryClosureSettings& settings, bool closeOrbit,
                    bool withTwiss, TrajectoryStart& start) {
  start = TrajectoryStart{};
  const OpticsContext optics{&c.lattice, &c.control, &c.ui};
  if (withTwiss) {
    const PeriodicSolution solution = initialState(c.lattice, c.control, &c.ui);
    if (!reportCloseError(c.ui, solution.status)) return 1;
    start.twiss = solution.twiss;
  }
  ParticleVector& v = start.orbit;
  if (!closeOrbit) return readTrajBlock(c, false, false, settings.transverseOnly, v) == 0 ? 0 : 1;
  if (settings.linearClosure4D) {
    // The block is needed for its dP/P; closeLinear4D then replaces the four transverse values.
    if (readTrajBlock(c, false, false, settings.transverseOnly, v) != 0) return 1;
    return closeLinear4D(optics, settings, v) == 0 ? 0 : 1;
  }
  if (settings.transverseOnly) {
    // The linear closure at the block's momentum is a good first guess for the iteration.
    if (readTrajBlock(c, false, false, true, v) != 0) return 1;
    if (closeLinear4D(optics, settings, v) != 0) return 1;
  }
  // Without transverseOnly the iteration begins at the zero vector. A failure still returns 0,
  // unlike in makeExcitedOrbitStep, where it ends the analysis.
  if (closeGeneral(optics, settings, v)) c.ui.message(kCannotCloseTrajectory, "Close Error");
  return 0;
}

void approximatePieceStep(const Element& piece, const TransferMatrix& m, double energyIn, double energyOut,
                          double mass, bool chromaticSextupole, ParticleVector& v) {
  applyLinearStep(prepareLinearStep(piece, m, energyIn, energyOut, mass), v,
                  {.thinKicks = true, .chromaticSextupole = chromaticSextupole});
}

TrajectoryWalkEnd walkTrajectory(const OpticsContext& context, const Lattice& lattice,
                                 const ParticleVector& start, const TrajectoryWalkOptions& options,
                                 const std::function<bool(const TrajectoryPiece&)>& visit) {
  const double mass = lattice.header.Mass;
  double energy = lattice.header.Energy;
  double pitch = lattice.header.tetaY;
  double s = 0;
  ParticleVector v = start;
  TransferMatrix m, product = identityMatrix();
  PassRecord record;
  LossRecord loss;
  TrajectoryPiece p;
  // These pointers refer to locals that change with each piece, so a visitor that needs the values
  // later must copy them.
  p.v = &v;
  p.product = &product;
  for (size_t i = 0; i < lattice.positions.size(); ++i) {
    const Element& element = lattice.elementAt(i);
    const int position = static_cast<int>(i);
    // The exact exit comes from the particle pass; the pieces only sample the inside.
    preparePassRecord(context, element, energy, mass, pitch, position, record);
    // The pass runs on copies from the element's entry, because v and energy must stay at the
    // entry for the approximate pieces that follow.
    ParticleVector exact = v;
    double exactEnergy = energy;
    passElement(context, element, exactEnergy, position, 0, record, exact, loss);

    const int n = pieceCount(element, options.step, kTrajectoryWalk);
    TrajectoryWalkEnd end = TrajectoryWalkEnd::Completed;
    walkElementPieces(
        context, element, n, energy, mass, pitch, m, [&](int j, const Element& piece, double entryEnergy) {
          // The new piece multiplies from the left, since it acts after everything already in
          // product. Passing product as both input and output works because matrixProduct builds
          // its result in a local.
          if (options.accumulateMatrix) matrixProduct(product, m, product);
          // The last piece takes the pass result instead of a linear step. An element with a
          // single piece (n = 1, j = 0) therefore never uses the approximation.
          if (j == n - 1) {
            v = exact;
            energy = exactEnergy;
          } else {
            approximatePieceStep(piece, m, entryEnergy, energy, mass, options.chromaticSextupole, v);
          }
          s += piece.L;
          p.position = i;
          p.piece = j;
          p.pieces = n;
          p.s = s;
          p.energy = energy;
          // The visitor sees a piece before the limit is tested, so the piece that crosses it is
          // still delivered. A visitor's false takes precedence and gives Stopped even beyond the
          // limit.
          if (!visit(static_cast<const TrajectoryPiece&>(p)))
            end = TrajectoryWalkEnd::Stopped;
          else if (beyondThreshold(v))
            end = TrajectoryWalkEnd::Threshold;
          return end == TrajectoryWalkEnd::Completed;
        });
    if (end != TrajectoryWalkEnd::Completed) return end;
  }
  return TrajectoryWalkEnd::Completed;
}

TrajectoryPlotData trajectoryPlotData(const OpticsContext& context, const Lattice& lattice,
                                      const TrajectoryStart& start, TrajectoryPlotMode mode, int points,
                                      bool totalSize) {
  TrajectoryPlotData data;
  // At least two points keep the divisor points - 1 below from being zero.
  points = std::max(points, 2);
  data.curveCount = mode == TrajectoryPlotMode::Normal                 ? 2
                    : mode == TrajectoryPlotMode::NormalisedByBeamSize ? 3
                                                                       : 4;
  data.s.reserve(static_cast<size_t>(points));
  for (int c = 0; c < data.curveCount; ++c)
    data.curves[static_cast<size_t>(c)].reserve(static_cast<size_t>(points));
  const double total = lattice.totalLength;
  const double spacing = total / (points - 1);

  // Appends one value to s and to each curve in use, so they stay equally long. In Normal mode it
  // returns before beamSizes, and so needs neither the lattice functions nor the matrix product.
  auto record = [&](double s, const ParticleVector& v, const TransferMatrix& product, double energy) {
    data.s.push_back(static_cast<float>(s / kCentimetresPerMetre));
    const double x = v[0], y = v[2];
    if (mode == TrajectoryPlotMode::Normal) {
      data.curves[0].push_back(static_cast<float>(x));
      data.curves[1].push_back(static_cast<float>(y));
      return;
    }
    const BeamSizes sigma = beamSizes(product, start.twiss, lattice.header, energy, totalSize);
    if (mode == TrajectoryPlotMode::NormalisedByBeamSize) {
      const double nx = x / sigma.x, ny = y / sigma.y;
      data.curves[0].push_back(static_cast<float>(nx));
      data.curves[1].push_back(static_cast<float>(ny));
      data.curves[2].push_back(static_cast<float>(std::sqrt(nx * nx + ny * ny)));
      return;
    }
    data.curves[0].push_back(static_cast<float>(x));
    data.curves[1].push_back(static_cast<float>(y));
    data.curves[2].push_back(static_cast<float>(sigma.x));
    data.curves[3].push_back(static_cast<float>(sigma.y));
  };
  record(0, start.orbit, identityMatrix(), lattice.header.Energy);

  TrajectoryWalkOptions options;
  // Dividing by points rather than points - 1 makes pieces slightly shorter than the sample
  // spacing. For total = 100 and points = 5, the step is 20 and the spacing 25; piece ends at 20,
  // 40, 60, 80 and 100 give samples at 0, 40, 60 and 80, with 100 left for the closing record.
  options.step = total / points;
  options.chromaticSextupole = true;
  options.accumulateMatrix = mode != TrajectoryPlotMode::Normal;
  double lastS = 0;
  bool pending = false;  // the last piece was not recorded
  ParticleVector endV = start.orbit;
  TransferMatrix endProduct = identityMatrix();
  double endS = 0, endEnergy = lattice.header.Energy;
  const TrajectoryWalkEnd end =
      walkTrajectory(context, lattice, start.orbit, options, [&](const TrajectoryPiece& p) {
        // The number of samples so far is also the index of the next sample place: after the start
        // it is 1, so the next record waits for s to pass one spacing.
        const auto k = static_cast<double>(data.s.size());
        if (p.s > k * spacing && static_cast<int>(data.s.size()) < points) {
          record(p.s, *p.v, *p.product, p.energy);
          lastS = p.s;
          pending = false;
        } else {
          pending = true;
          // The walk's objects are gone once it returns, so the unrecorded state is copied for the
          // closing record.
          endV = *p.v;
          endProduct = *p.product;
          endS = p.s;
          endEnergy = p.energy;
        }
        return true;
      });
  // After a threshold stop no closing sample is added. Otherwise endS > lastS prevents a second
  // point at the same s when zero-length elements follow the last sample.
  data.thresholdExceeded = end == TrajectoryWalkEnd::Threshold;
  // The end of the line lies exactly on the last sample place, which rounding may leave
  // unrecorded; the curves are to reach the end.
  if (!data.thresholdExceeded && pending && endS > lastS && static_cast<int>(data.s.size()) < points)
    record(endS, endV, endProduct, endEnergy);
  return data;
}

bool trajectoryTable(const OpticsContext& context, const Lattice& lattice, const ParticleVector& start,
                     const TrajectoryTableOptions& o,
                     const std::function<void(const TrajectoryTableLine&)>& line) {
  const int count = static_cast<int>(lattice.positions.size());
  // Turns 1-based element numbers into a half-open range of indices: start 3 and stop 7 of 20 give
  // first = 2 and end = 7, thus elements 3 to 7. A stop of 0 means the end of the line.
  const int first = o.startElement <= 0 ? 0 : o.startElement - 1;
  const int end = (first + 1 < o.stopElement && o.stopElement < count) ? o.stopElement : count;

  TrajectoryTableLine out;
  out.heading = true;
  out.text = o.printNames ? "# N   L \tNAME \tX[cm] \tPx[mrad] \tY[cm] \tPy[mrad] \tS[cm] \tDeltaP/P[0.1%]"
                          : "# N   L \tX[cm] \tPx[mrad] \tY[cm] \tPy[mrad] \tS[cm] \tDeltaP/P";
  line(out);
  out.heading = false;

  std::string text;
  text.reserve(256);
  auto emit = [&](int n, double s, std::string_view label, const ParticleVector& v,
                  std::array<int, 2> marks) {
    if (o.printNames) {
      text = format("%4d %6.2f\t", n, s);
      text += label;
      text += format("\t%g\t%g\t%g\t%g\t%g\t%g", v[0], kMradPerRad * v[1], v[2], kMradPerRad * v[3], v[4],
                     kPerMillePerUnit * v[5]);
    } else {
      text = format("%4d %6.2f\t%g\t%g\t%g\t%g\t%g\t%g  %1d %1d", n, s, v[0], kMradPerRad * v[1], v[2],
                    kMradPerRad * v[3], v[4], kPerMillePerUnit * v[5], marks[0], marks[1]);
    }
    // text is a view of a buffer that the next line overwrites, and v points to the walk's current
    // vector, so the receiver must copy what it keeps.
    out.text = text;
    out.label = label;
    out.x = v[0];
    out.y = v[2];
    out.number = n;
    out.s = s;
    out.v = &v;
    line(out);
  };
  emit(0, 0.0, "START", start, {0, 0});

  TrajectoryWalkOptions options;
  options.step = o.step;
  const TrajectoryWalkEnd result =
      walkTrajectory(context, lattice, start, options, [&](const TrajectoryPiece& p) {
        const int position = static_cast<int>(p.position);
        // The walk starts at the first element whatever the range, because the vector at a later
        // one depends on all before it. Leaving the range gives Stopped, so the table returns
        // false.
        if (position >= end) return false;
        const std::string& label = lattice.positions[p.position].label;
        // The filter sees the label up to its first space; without a space, find gives npos and
        // the whole label is compared.
        if (position >= first &&
            matchNameFilter(std::string_view(label).substr(0, label.find(' ')), o.filter, o.matchCase))
          emit(position + 1, p.s, label, *p.v, elementKindMarks(lattice.elementAt(p.position)));
        return true;
      });
  return result == TrajectoryWalkEnd::Threshold;
}

}  // namespace kelta
