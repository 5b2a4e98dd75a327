/*
 * Carries the coupled optics along a lattice and delivers them as plot curves, table rows or a
 * report at one element. The beam modes travel as eigenvectors 0 and 2, moved by the matrices and
 * then converted back into betas, alphas, phases and U. Dispersion travels separately, since it
 * also picks up the momentum column. Plot and table go through the lattice piece by piece and can
 * end early, while the element report multiplies the element matrices first and moves the vectors
 * once. Lengths are kept in cm; the plots take positions, betas and dispersions in metres.
 */
#include "coupled/coupled_views.h"

#include <algorithm>
#include <cmath>

#include "common/format.h"
#include "common/text_functions.h"
#include "common/units.h"
#include "coupled/close4d_printout.h"
#include "optics/optics_views.h"

namespace kelta {

namespace {

// Stored points are compared with a little slack so that the last one is not lost to rounding.
constexpr double kSampleSlack = 1.0001;
// Below this the two projections count as equal and the ellipse stands upright.
constexpr double kEqualProjections = 1e-10;

bool betaAboveThreshold(const TwissState4D& s) {
  return s.betaX1 > kBetaThresholdCm || s.betaX2 > kBetaThresholdCm || s.betaY1 > kBetaThresholdCm ||
         s.betaY2 > kBetaThresholdCm;
}

void setFrame(Coupled4DPlotKind kind, const Lattice& lattice, const Coupled4DPlotOptions& o,
              Coupled4DPlotData& d) {
  // One row describes one plot kind. axis is 0 for a curve drawn against the left axis and 1 for
  // the right one; ranges holds left minimum and maximum, then right minimum and maximum. count
  // tells how many of the four curve places are used.
  struct Frame {
    Coupled4DSlot slot;
    const char* title;
    std::array<const char*, 4> curves;
    std::array<int, 4> axis;
    int count;
    std::array<const char*, 2> axisTitles;
    std::array<double, 4> ranges;
  };
  const double cm = kCentimetresPerMetre;
  const Frame frames[] = {
      {Coupled4DSlot::Betas4DPlot,
       "Beta 4D %d",
       {"BETA_1X", "BETA_2Y", "BETA_1Y", "BETA_2X"},
       {0, 0, 0, 0},
       4,
       {"BETA_X&Y[m]", " "},
       {o.betasScale[0] / cm, o.betasScale[1] / cm, o.betasScale[2] / cm, o.betasScale[3] / cm}},
      {Coupled4DSlot::Dispersion4DPlot,
       "Dispersion 4D %d",
       {"DispX", "DispY", "", ""},
       {0, 0, 0, 0},
       2,
       {"DISPERSION[M]", ""},
       {0, 10, 0, 0}},
      {Coupled4DSlot::Sizes4DPlot,
       "4D betatron envelopes %d",
       {"a ", "b ", "Angle[deg]", ""},
       {0, 0, 1, 0},
       3,
       {"Betatron size X&Y[cm]", "Angle[deg][-90,+90]"},
       {0, 1, -90, 90}},
      {Coupled4DSlot::Sizes4DPlot,
       "4D betatron envelopes %d",
       {"Ax", "Ay", " AlphaXY  ", ""},
       {0, 0, 1, 0},
       3,
       {"Betatron project.[cm]", " AlphaXY  [ -1, +1]"},
       {0, 1, -1, 1}},
      {Coupled4DSlot::Phases4DPlot,
       "Phase 4D %d",
       {"Q_1", "Q_2", "Nu_1", "Nu_2"},
       {0, 0, 0, 0},
       4,
       {"PHASE/(2*PI)", " "},
       {0, 0.5, 0, 0.5}},
  };
  // The numeric value of the kind is the index, so the table rows must stay in the order of the
  // enum; a new kind needs its row at the matching place.
  const Frame& f = frames[static_cast<size_t>(kind)];
  d.slot = f.slot;
  d.titlePattern = f.title;
  d.xMax = lattice.totalLength / cm;
  d.leftRange = {f.ranges[0], f.ranges[1]};
  d.rightRange = {f.ranges[2], f.ranges[3]};
  d.axisTitles = {f.axisTitles[0], f.axisTitles[1]};
  d.curves.resize(static_cast<size_t>(f.count));
  for (size_t c = 0; c < d.curves.size(); ++c) {
    d.curves[c].name = f.curves[c];
    d.curves[c].axis = f.axis[c];
  }
  double end = 0;
  d.elementEnds.reserve(lattice.positions.size());
  d.elementNames.reserve(lattice.positions.size());
  for (size_t i = 0; i < lattice.positions.size(); ++i) {
    const Element& e = lattice.elementAt(i);
    // Summed in double and in cm, and narrowed to float just for storing, so rounding does not
    // build up along a long lattice.
    end += e.L;
    d.elementEnds.push_back(static_cast<float>(end / cm));
    d.elementNames.emplace_back(e.nameView().substr(0, k4DPlotNameLength));
  }
}

}  // namespace

void advanceVector(const TransferMatrix& m, ComplexVector4& v) {
  ComplexVector4 out;
  // Each new component needs all four old ones, so the result is collected in out and v is
  // replaced afterwards.
  for (size_t r = 0; r < 4; ++r) out[r] = m[r][0] * v[0] + m[r][1] * v[1] + m[r][2] * v[2] + m[r][3] * v[3];
  v = out;
}

void advanceDispersion(const TransferMatrix& m, TwissState4D& s) {
  const double d[4] = {s.dispX, s.dispXpr, s.dispY, s.dispYpr};
  double out[4];
  // The vector order is x, x', y, y'. The last term is the momentum column for a relative
  // deviation of 1: starting from zero dispersion, m[0][5] = 2 gives dispX = 2 cm.
  for (size_t r = 0; r < 4; ++r)
    out[r] = m[r][0] * d[0] + m[r][1] * d[1] + m[r][2] * d[2] + m[r][3] * d[3] + m[r][5];
  s.dispX = out[0];
  s.dispXpr = out[1];
  s.dispY = out[2];
  s.dispYpr = out[3];
}

double phaseStep(Complex after, Complex before) {
  if (after == 0.0 || before == 0.0) return 0;
  // Dividing cancels the common phase and the sign of the argument is turned, so a clockwise
  // rotation counts as positive advance. From 1 to -i the quotient is -i and the step is +0.25
  // turn. One step can tell at most half a turn either way.
  const Complex q = after / before;
  return -std::atan2(q.imag(), q.real()) / kTwoPi;
}

double halfTurnPhase(Complex z) {
  const double q = z == 0.0 ? 0.0 : -std::atan2(z.imag(), z.real()) / kTwoPi;
  // Folds the phase into 0 to 0.5, the range of the phase plot, so z and -z give the same value.
  // For z = i, q is -0.25 and becomes 0.25; for z = -i it is 0.25 at once.
  return q < 0 ? q + 0.5 : q;
}

bool samplePointDue(double s, int count, int points, double spacing) {
  // count is the number of points already stored, the start included, so the next one belongs at
  // count * spacing. With spacing 100 and count 10, s = 999.95 is enlarged to 1000.05 and still
  // counts as the point at 1000.
  return count < points && s * kSampleSlack > count * spacing;
}

BeamEllipse4D beamEllipseFromProjections(double sigmaX, double sigmaY, double r) {
  BeamEllipse4D b;
  b.sigmaX = sigmaX;
  b.sigmaY = sigmaY;
  b.r = r;
  const double sxy = b.sigmaX * b.sigmaY;
  const double sx2 = b.sigmaX * b.sigmaX, sy2 = b.sigmaY * b.sigmaY;
  const double w = sx2 - sy2;
  // big is the difference of the two eigenvalues. For sigmaX = 2, sigmaY = 1 and r = 0.5, w is 3,
  // big is the root of 13, a is 2.07 and b is 0.835.
  const double big = std::sqrt(w * w + 4 * b.r * b.r * sx2 * sy2);
  // The semi-axes are the square roots of the eigenvalues of the covariance matrix; the small
  // one from the determinant, so that a flat beam does not divide zero by zero.
  b.a = std::sqrt((sx2 + sy2 + big) / 2);
  // The clamp keeps the root real when rounding pushes r slightly beyond 1 in magnitude.
  b.b = b.a > 0 ? sxy * std::sqrt(std::max(0.0, 1 - b.r * b.r)) / b.a : 0.0;
  // Half the atan2 angle, in degrees: 90 / pi is 180 / pi divided by two. In the example above
  // atan2(2, 3) is 33.7 degrees and the tilt 16.8.
  b.tiltDeg = std::fabs(w) >= kEqualProjections ? std::atan2(2 * b.r * sxy, w) * (90 / kPi) : 90.0;
  return b;
}

BeamEllipse4D beamEllipse4D(const TwissState4D& t, double emit1, double emit2, double k) {
  // The two modes add in the square of the size. fabs keeps the root real when a negative
  // emittance or beta makes the sum negative.
  const double sigmaX = std::sqrt(std::fabs((emit1 * t.betaX1 + emit2 * t.betaX2) * k));
  const double sigmaY = std::sqrt(std::fabs((emit1 * t.betaY1 + emit2 * t.betaY2) * k));
  const double sxy = sigmaX * sigmaY;
  // The factor k in the sum below cancels the one inside sxy, so scaling the emittances changes
  // the sizes but not the correlation. nu1 and nu2 are in radians here.
  double r = 0;
  // A beam without extent in one plane has no correlation, and the ellipse is a line.
  if (sxy > 0)
    r = k *
        (emit1 * std::sqrt(t.betaX1 * t.betaY1) * std::cos(t.nu1) +
         emit2 * std::sqrt(t.betaX2 * t.betaY2) * std::cos(t.nu2)) /
        sxy;
  return beamEllipseFromProjections(sigmaX, sigmaY, r);
}

Coupled4DPlotData coupled4DPlotFrame(Coupled4DPlotKind kind, const Lattice& lattice,
                                     const Coupled4DPlotOptions& options) {
  Coupled4DPlotData d;
  setFrame(kind, lattice, options, d);
  return d;
}

Coupled4DPlotData coupled4DPlotData(Coupled4DPlotKind kind, const OpticsContext& context,
                                    const Lattice& lattice, const TwissState4D& start,
                                    const Coupled4DPlotOptions& options) {
  Coupled4DPlotData d;
  setFrame(kind, lattice, options, d);
  // At least two points, or the spacing below would divide by zero.
  const int points = std::max(options.points, 2);
  d.s.reserve(static_cast<size_t>(points));
  for (Coupled4DCurve& c : d.curves) c.values.reserve(static_cast<size_t>(points));

  const double total = lattice.totalLength;
  const double spacing = total / (points - 1);
  const double e0 = lattice.header.Energy, mass = lattice.header.Mass;
  // The dispersion plot needs no eigenvectors, so it skips their transport and cannot fail in the
  // conversion.
  const bool eigen = kind != Coupled4DPlotKind::Dispersion;
  TwissState4D state = start;
  EigenVectors4D vectors = eigenvectorsFromTwiss4D(start);

  // Stores the current values as the next point; false when the beam is above the size limit.
  auto store = [&](double s, double energy, bool atStart) {
    std::array<double, 4> v{};
    switch (kind) {
      case Coupled4DPlotKind::Betas:
        // The order must follow the curve names in setFrame: 1X, 2Y, 1Y, 2X.
        v = {state.betaX1, state.betaY2, state.betaY1, state.betaX2};
        for (double& x : v) x /= kCentimetresPerMetre;
        break;
      case Coupled4DPlotKind::Dispersion:
        v = {state.dispX / kCentimetresPerMetre, state.dispY / kCentimetresPerMetre, 0, 0};
        break;
      case Coupled4DPlotKind::Sizes:
      case Coupled4DPlotKind::Projections: {
        // The emittances shrink as 1/(beta gamma) while the beam is accelerated.
        const double k = atStart ? 1.0 : std::sqrt(e0 * (e0 + 2 * mass) / (energy * (energy + 2 * mass)));
        // k is the start momentum over the present one, since the squared momentum is T (T + 2
        // mass) for kinetic energy T. With mass 1, going from energy 1 to 3 gives the root of 3 /
        // 15, about 0.447.
        const BeamEllipse4D b = beamEllipse4D(state, start.emit1, start.emit2, k);
        if (kind == Coupled4DPlotKind::Sizes) {
          // Returning before the push keeps the oversized point out of the curves. The limit
          // applies to the ellipse axes, not to the Projections kind.
          if (std::fabs(b.a) > kSizeThresholdCm || std::fabs(b.b) > kSizeThresholdCm) return false;
          v = {b.a, b.b, b.tiltDeg, 0};
        } else {
          v = {b.sigmaX, b.sigmaY, b.r, 0};
        }
        break;
      }
      case Coupled4DPlotKind::Phases:
        // The first two curves show the phase of the moved vector itself, folded to half a turn,
        // not a sum of steps; they are set to zero at the start.
        v = {atStart ? 0.0 : halfTurnPhase(vectors.v[0][0]), atStart ? 0.0 : halfTurnPhase(vectors.v[2][2]),
             state.nu1 / kTwoPi, state.nu2 / kTwoPi};
        break;
    }
    d.s.push_back(static_cast<float>(s / kCentimetresPerMetre));
    for (size_t c = 0; c < d.curves.size(); ++c) d.curves[c].values.push_back(static_cast<float>(v[c]));
    ++d.count;
    return true;
  };
  // Returns false so that the walk's callback can hand the result straight on as its signal to
  // stop.
  auto stopAtThreshold = [&](const char* message, const char* caption) {
    d.stop = Coupled4DStop::Threshold;
    d.message = message;
    d.caption = caption;
    return false;
  };

  if (!store(0, e0, true)) {
    stopAtThreshold(kSizeThresholdMessage, kSizesCaption);
    return d;
  }
  // The step asked for is a little shorter than the spacing: 10 against 11.1 cm for 10 points over
  // 100 cm. A piece longer than the spacing would pass several sample positions and still store a
  // single point.
  walkPieces(context, lattice, total / points, [&](const PassPiece& p) {
    const TransferMatrix& m = *p.matrix;
    if (eigen) {
      advanceVector(m, vectors.v[0]);
      advanceVector(m, vectors.v[2]);
      std::string message = twiss4DFromEigenvectors(vectors, state);
      if (!message.empty()) {
        d.stop = Coupled4DStop::Conversion;
        d.message = std::move(message);
        d.caption = k4DViewCaption;
        return false;
      }
    } else {
      advanceDispersion(m, state);
    }
    if (samplePointDue(p.s, d.count, points, spacing) && !store(p.s, p.energy, false))
      return stopAtThreshold(kSizeThresholdMessage, kSizesCaption);
    // Checked after every piece, not just at sample points, so a narrow beta peak between two
    // points is caught. A point due at this place has already been stored.
    if (kind == Coupled4DPlotKind::Betas && betaAboveThreshold(state))
      return stopAtThreshold(kBetaThresholdMessage, kBetasCaption);
    return true;
  });
  // A failed conversion discards the whole curve and leaves the message, whereas a threshold stop
  // keeps the points collected so far.
  if (d.stop == Coupled4DStop::Conversion) {
    d.s.clear();
    for (Coupled4DCurve& c : d.curves) c.values.clear();
    d.count = 0;
  }
  return d;
}

// --- Functions 4D --------------------------------------------------------------------------

namespace {

constexpr const char* kHeadingNames =
    "# N \tNAME \tS[cm] \tBetaX1 \tAlfaX1 \tBetaY1 \tAlfaY1 \tNu_1/(2*PI) \tBetaX2 \tAlfaX2 \tBetaY2 "
    "\tAlfaY2 "
    "\tNu_2/(2*PI) \tU      \tDspX \tDspXp \tDspY \tDspYp \tQx \tQy \t-M56[cm]";
constexpr const char* kHeadingPlain =
    "# N \tS[cm] \tBetaX1 \tAlfaX1 \tBetaY1 \tAlfaY1 \tNu_1/(2*PI) \tBetaX2 \tAlfaX2 \tBetaY2 \tAlfaY2 "
    "\tNu_2/(2*PI) \tu      \tDspX \tDspXp \tDspY \tDspYp \tQx \tQyY \t-M56[cm]";

}  // namespace

Functions4DRange functions4DRange(const Functions4DOptions& o, const Lattice& lattice) {
  Functions4DRange r;
  const int count = static_cast<int>(lattice.positions.size());
  r.first = std::max(o.startElement - 1, 0);
  // end is exclusive and zero-based, so stop element 8 with start 3 covers elements 3 to 8 of 20.
  // A stop that is not beyond the start, or not below the element count, means the end of the
  // lattice; start 3 and stop 3 therefore run to the end.
  r.end = (r.first + 1 < o.stopElement && o.stopElement < count) ? o.stopElement : count;
  r.s0 = o.sFromZero ? 0.0 : lattice.header.S;
  return r;
}

std::optional<std::string_view> functions4DRowName(std::string_view label, const Functions4DOptions& o) {
  // The filter sees the label up to its first space and with its first letter, even when that
  // letter is left out of the printed name.
  if (!matchNameFilter(label.substr(0, label.find(' ')), o.filter, o.matchCase)) return std::nullopt;
  // The result is a view into label and must not outlive it.
  return o.omitFirstLetter && !label.empty() ? label.substr(1) : label;
}

std::string functionsEnergyHeading(const Functions4DOptions& o) {
  if (!o.printEnergy) return {};
  return o.toFile ? " \tEnerg[MeV]" : "\tEnergy";
}

std::string functions4DRowText(const Functions4DOptions& o, const Functions4DRow& r) {
  const TwissState4D& t = r.state;
  const double nu1 = t.nu1 / kTwoPi, nu2 = t.nu2 / kTwoPi;
  std::string row;
  if (o.printNames) {
    row = format(
        "%4d\t%s\t%6.2f\t%g\t%g\t%g\t%g\t%g\t%g\t%g\t%g\t%g\t%g\t%g\t%g\t%g\t%g\t%g\t%7.5f\t%7.5f\t%g",
        r.position, r.name.c_str(), r.s, t.betaX1, t.alfaX1, t.betaY1, t.alfaY1, nu1, t.betaX2, t.alfaX2,
        t.betaY2, t.alfaY2, nu2, t.u, t.dispX, t.dispXpr, t.dispY, t.dispYpr, t.q1, t.q2, r.minusM56);
  } else {
    row = format(
        "%4d\t%5.1f\t%g\t%g\t%g\t%g\t%g\t%g\t%g\t%g\t%g\t%g\t%g\t%g\t%g\t%g\t%g\t%7.5f\t%7.5f\t%1d\t%1d\t%g",
        r.position, r.s, t.betaX1, t.alfaX1, t.betaY1, t.alfaY1, nu1, t.betaX2, t.alfaX2, t.betaY2, t.alfaY2,
        nu2, t.u, t.dispX, t.dispXpr, t.dispY, t.dispYpr, t.q1, t.q2, r.marks[0], r.marks[1], r.minusM56);
  }
  // Energy is the last column in both forms, as the heading appends it last too.
  if (o.printEnergy) row += format("\t%g", r.energy);
  return row;
}

Functions4DResult functions4DRows(const OpticsContext& context, const Lattice& lattice,
                                  const TwissState4D& start, const EigenVectors4D& startVectors,
                                  const Functions4DOptions& o,
                                  const std::function<void(const Functions4DRow&)>& row) {
  Functions4DResult result;
  // t refers into the result, so result.end holds the state of the last piece walked, also after
  // an early stop.
  TwissState4D& t = result.end;
  t = start;
  t.q1 = t.q2 = 0;
  EigenVectors4D vectors = startVectors;
  const Functions4DRange range = functions4DRange(o, lattice);
  const int first = range.first, end = range.end;
  const double s0 = range.s0;
  const double mass = lattice.header.Mass;

  // The START row has position 0 and passes neither the name filter nor the start element check.
  row({0, "START", s0, t, 0, {0, 0}, lattice.header.Energy});

  // Only the momentum column of the longitudinal product is needed for -M56.
  std::array<double, 6> column{0, 0, 0, 0, 0, 1};
  walkPieces(context, lattice, o.step, [&](const PassPiece& p) {
    // Tested before the matrix is applied, so the end state and -M56 stay those at the exit of the
    // last wanted element.
    if (static_cast<int>(p.position) >= end) return false;
    const TransferMatrix& m = *p.matrix;
    const Element& element = lattice.elementAt(p.position);
    // Row 5 as a longitudinal position instead of a path difference.
    const double gamma = p.energy / mass + 1;
    // The drift term is shared out evenly over the pieces. A 100 cm element in two pieces at gamma
    // = 2, with m[4][5] = 0, gives 12.5 per piece.
    const double m56 = element.L / p.pieces / (gamma * gamma) - m[4][5];
    // Computed from the old column with the changed signs of row 5; the loop below leaves index 4
    // out so that this value can be put there.
    double longitudinal = -m[4][0] * column[0] - m[4][1] * column[1] - m[4][2] * column[2] -
                          m[4][3] * column[3] + m[4][4] * column[4] + m56 * column[5];
    std::array<double, 6> next{};
    for (size_t r = 0; r < 4; ++r)
      for (size_t c = 0; c < 6; ++c) next[r] += m[r][c] * column[c];
    next[4] = longitudinal;
    for (size_t c = 0; c < 6; ++c) next[5] += m[5][c] * column[c];
    column = next;
    result.minusM56 = column[4];

    // The components before the move are the reference for this piece's phase step and must be
    // read before advanceVector overwrites them.
    const Complex x1 = vectors.v[0][0], y2 = vectors.v[2][2];
    advanceVector(m, vectors.v[0]);
    advanceVector(m, vectors.v[2]);
    advanceDispersion(m, t);
    // Adding the steps lets the tunes grow beyond one turn, which holds as long as a single piece
    // advances by less than half a turn.
    t.q1 += phaseStep(vectors.v[0][0], x1);
    t.q2 += phaseStep(vectors.v[2][2], y2);
    result.message = twiss4DFromEigenvectors(vectors, t);
    // The failing piece gets no row, but rows already handed out stay with the caller.
    if (!result.message.empty()) return false;

    // Earlier elements are walked without output because their matrices still shape the optics,
    // tunes and -M56 further on. An element cut into pieces gives one row per piece.
    if (static_cast<int>(p.position) >= first)
      if (const std::optional<std::string_view> name =
              functions4DRowName(lattice.positions[p.position].label, o))
        row({static_cast<int>(p.position) + 1, std::string(*name), s0 + p.s, t, result.minusM56,
             elementKindMarks(element), p.energy});
    return true;
  });
  return result;
}

Functions4DResult functions4DTable(const OpticsContext& context, const Lattice& lattice,
                                   const TwissState4D& start, const EigenVectors4D& startVectors,
                                   const Functions4DOptions& o,
                                   const std::function<void(std::string_view, bool)>& line) {
  std::string heading = o.printNames ? kHeadingNames : kHeadingPlain;
  heading += functionsEnergyHeading(o);
  // The flag tells the heading (true) from the rows (false).
  line(heading, true);
  return functions4DRows(context, lattice, start, startVectors, o,
                         [&](const Functions4DRow& r) { line(functions4DRowText(o, r), false); });
}

// --- Functions at Elem. --------------------------------------------------------------------

int elementReportIndex4D(int asked, int positions) { return asked < 0 || asked >= positions ? 0 : asked; }

FunctionsAtElement4D functionsAtElement4D(const OpticsContext& context, const Lattice& lattice,
                                          const TwissState4D& start, int element) {
  FunctionsAtElement4D at;
  const int count = static_cast<int>(lattice.positions.size());
  at.element = elementReportIndex4D(element, count);
  // Index 0 stands for the lattice end, so the whole lattice is multiplied; any other index n
  // covers the first n elements.
  const int last = at.element == 0 ? count : at.element;
  double energy = lattice.header.Energy, pitch = lattice.header.tetaY;
  TransferMatrix m, next;
  for (int i = 0; i < last; ++i) {
    elementMatrix(context, energy, lattice.header.Mass, pitch, lattice.elementAt(static_cast<size_t>(i)), m,
                  0.0, kBothFringes);
    // The product goes to a separate matrix because at.matrix is one of the operands.
    matrixProduct(next, m, at.matrix);
    at.matrix = next;
  }
  const EigenVectors4D before = eigenvectorsFromTwiss4D(start);
  EigenVectors4D after = before;
  advanceVector(at.matrix, after.v[0]);
  advanceVector(at.matrix, after.v[2]);
  // The copy also supplies the start dispersion that advanceDispersion moves below.
  at.state = start;
  auto tune = [](Complex a, Complex b) {
    const double q = phaseStep(a, b);
    // Comparing just the two ends leaves the number of whole turns unknown, so the result is
    // brought into 0 to 1: a step of -0.2 becomes 0.8.
    return q < 0 ? q + 1 : q;
  };
  at.state.q1 = tune(after.v[0][0], before.v[0][0]);
  at.state.q2 = tune(after.v[2][2], before.v[2][2]);
  at.message = twiss4DFromEigenvectors(after, at.state);
  advanceDispersion(at.matrix, at.state);
  return at;
}

std::vector<std::string> functionsAtElement4DLines(const Lattice& lattice, const FunctionsAtElement4D& at) {
  const TwissState4D& t = at.state;
  std::vector<std::string> lines;
  if (at.element > 0)
    lines.push_back(
        format("4D functions at element %d (%s)", at.element,
               std::string(lattice.elementAt(static_cast<size_t>(at.element - 1)).nameView()).c_str()));
  else
    lines.emplace_back("4D functions at the lattice end");
  append4DFunctionLines(t, lines);
  lines.emplace_back("Fractional part of tunes:");
  lines.push_back(format("  Qx=%lg \tQy=%lg", t.q1, t.q2));
  // Momentum compaction needs the matrix of the whole lattice, which is present just when the
  // report is for its end.
  if (at.element == 0) {
    const TransferMatrix& m = at.matrix;
    const double compaction =
        (m[4][0] * t.dispX + m[4][1] * t.dispXpr + m[4][2] * t.dispY + m[4][3] * t.dispYpr + m[4][5]) /
        lattice.totalLength;
    lines.push_back(format("  Momentum compaction=%lg", compaction));
  }
  return lines;
}

}  // namespace kelta
