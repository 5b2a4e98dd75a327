/*
 * Turns a lattice into the rows, curves and text lines of the optics views. The functions, plot
 * and orbit views go through walkPieces, which hands over one piece at a time with its matrix and
 * energy, while the matrix and element reports call elementMatrix per element. In each case a
 * running state (lattice functions, matrix product, energy or orbit point) is carried from piece
 * to piece, so elements that a name filter hides are still computed. Text leaves through a line
 * callback or as returned strings. functionTable is a formatting layer over functionRows, and
 * beamSizes serves the plot.
 */
#include "optics/optics_views.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "common/format.h"
#include "common/text_functions.h"
#include "common/units.h"
#include "lattice/element_kinds.h"

namespace kelta {

// Builds the text alone; comparing the coupling with the threshold is left to the caller.
std::string couplingWarning(double coupling, double threshold) {
  return format("XY-coupling (%.2e) above threshhold (%.2e). Change threshold or use View_4D menu instead",
                coupling, threshold);
}

namespace {

// The box the element plot draws for a kind, above and below the axis; a focusing kind's box
// turns over with the sign of its gradient.
struct KindBox {
  char letter;
  std::array<int, 2> marks;
  bool followsGradient;
};
// The letters are element types; a type without an entry gets marks of 0 and so no box.
constexpr std::array<KindBox, 7> kKindBoxes{{
    {'B', {2, -2}, false},
    {'D', {2, -2}, false},
    {'R', {2, -2}, false},
    {'F', {3, 3}, true},
    {'L', {3, 3}, true},
    {'Q', {3, 3}, true},
    {'S', {1, -1}, false},
}};

}  // namespace

// A 'Q' with G = -0.5 gives {-3, -3}, with G = 0 or more {3, 3}. The negated test also turns the
// box over when G is NaN.
std::array<int, 2> elementKindMarks(const Element& element) {
  const char type = element.type();
  for (const KindBox& box : kKindBoxes) {
    if (box.letter != type) continue;
    if (box.followsGradient && !(element.G >= 0)) return {-box.marks[0], -box.marks[1]};
    return box.marks;
  }
  return {0, 0};
}

// The letter stays when a digit follows or nothing would be left: "QF1" becomes "F1", but "Q1" and
// "Q" are unchanged. The cast is needed because isdigit is undefined for negative char values. The
// result is a view into label and lives no longer than its text.
std::string_view printedName(std::string_view label, bool omitFirstLetter) {
  if (omitFirstLetter && label.size() > 1 && !std::isdigit(static_cast<unsigned char>(label[1])))
    return label.substr(1);
  return label;
}

namespace {

// Filters see the label up to its first space; without a space find returns npos and substr takes
// the whole label.
std::string_view filterName(std::string_view label) { return label.substr(0, label.find(' ')); }

// "\t%g" ten times, field by field: the table's rows are most of a report's time.
void appendTwiss(std::string& out, const TwissState& t) {
  // This order must match the column headings in functionTable.
  for (double v :
       {t.betaX, t.alfaX, t.betaY, t.alfaY, t.dispX, t.dispPrX, t.dispY, t.dispPrY, t.nuX, t.nuY}) {
    out += '\t';
    appendGeneral(out, v);
  }
}

}  // namespace

// A ring starts from its periodic solution, a beam line from the values in its header. The row
// callback runs first for START, then for the pieces that pass the range and the filter, and last
// for END if requested.
FunctionTableResult functionRows(const OpticsContext& context, const Lattice& lattice,
                                 const ControlParameters& control, const FunctionTableOptions& o,
                                 bool withEnd, const std::function<void(const FunctionRow&)>& row) {
  FunctionTableResult result;
  TwissState twiss;
  if (control.isRing()) {
    const PeriodMatrix period = periodMatrix(lattice, context.control, context.ui);
    const PeriodicSolution closed = periodicSolution(period.matrix, lattice.totalLength);
    result.status = closed.status;
    // Returning before the first row means that a ring without a closed solution produces no
    // output at all, not even the heading of functionTable.
    if (closed.status != kClosed) return result;
    twiss = closed.twiss;
    // The closed solution carries the tunes in these fields, while the table counts phase from its
    // start.
    twiss.nuX = twiss.nuY = 0;
  } else {
    twiss = lineInitialState(lattice.header);
    twiss.nuX = lattice.header.Qx;
    twiss.nuY = lattice.header.Qy;
  }
  EigenState eigen = eigenFromTwiss(twiss);
  const double s0 = o.sFromZero ? 0.0 : lattice.header.S;
  const int count = static_cast<int>(lattice.positions.size());
  const int first = o.startElement <= 0 ? 0 : o.startElement - 1;
  // Element numbers count from 1 and first is an index from 0. Start 3 and stop 5 give first = 2
  // and end = 5, so elements 3, 4 and 5 are listed. A stop that is not beyond the start, or not
  // below the element count, is ignored and the table runs to the end of the lattice.
  const int end = (first + 1 < o.stopElement && o.stopElement < count) ? o.stopElement : count;

  FunctionRow r;
  // The rows share this one state, so a callback that keeps the functions must copy them.
  r.twiss = &twiss;
  auto emit = [&](int n, std::string_view name, double s, double energy, std::array<int, 2> marks) {
    r.number = n;
    r.name = name;
    r.s = s;
    r.energy = energy;
    r.marks = marks;
    row(r);
  };
  emit(0, "START", s0, lattice.header.Energy, {0, 0});

  double energy = lattice.header.Energy;
  double s = s0;
  int lastWalked = -1;
  // The walk begins at the first element even when the listing starts later, because the functions
  // there depend on everything upstream. For the same reason the coupling sum includes pieces that
  // are not listed.
  walkPieces(context, lattice, o.step, [&](const PassPiece& p) {
    if (static_cast<int>(p.position) >= end) return false;
    propagate(*p.matrix, twiss, eigen);
    result.couplingSum += pieceCoupling(*p.matrix);
    energy = p.energy;
    s = s0 + p.s;
    lastWalked = static_cast<int>(p.position);
    const std::string& label = lattice.positions[p.position].label;
    // The filter is applied to the name with its first letter, even if that letter is left out of
    // the printed name.
    if (static_cast<int>(p.position) >= first && matchNameFilter(filterName(label), o.filter, o.matchCase))
      emit(static_cast<int>(p.position) + 1, printedName(label, o.omitFirstLetter), s, energy,
           elementKindMarks(lattice.elementAt(p.position)));
    return true;
  });
  // lastWalked is an index from 0, so adding 2 gives the number after the last element: with five
  // elements walked it is 4 and END gets 6. If nothing was walked it is -1 and END gets 1.
  if (withEnd) emit(lastWalked + 2, "END", s, energy, {0, 0});
  return result;
}

FunctionTableResult functionTable(const OpticsContext& context, const Lattice& lattice,
                                  const ControlParameters& control, const FunctionTableOptions& o,
                                  const std::function<void(std::string_view, bool)>& line) {
  // One buffer is reused for the rows, so the view passed to line is valid during that call and
  // must be copied to be kept.
  std::string text;
  text.reserve(256);
  return functionRows(context, lattice, control, o, o.printNames, [&](const FunctionRow& r) {
    // Number 0 belongs to START alone, which functionRows emits once and first.
    if (r.number == 0) {  // the heading comes before START
      std::string heading =
          o.printNames
              ? "# N \tNAME \tS[cm] \tBetaX \tAlfaX \tBetaY \tAlfaY \tDspX \tDspXp \tDspY \tDspYp \tNuX \tNuY"
              : "# N \tS[cm] \tBetaX \tAlfaX \tBetaY \tAlfaY \tDspX \tDspXp \tDspY \tDspYp \tNuX \tNuY";
      if (o.printEnergy) heading += o.toFile ? " \tEnerg[MeV]" : "\tEnergy";
      line(heading, true);
      if (!o.comment.empty()) line(o.comment, false);
    }
    text.clear();
    // "%4d\t%s\t%6.2f" or "%4d\t%5.1f", the functions, "  %1d %1d"; then "\t%g" of the energy.
    appendDecimal(text, r.number, 4);
    text += '\t';
    if (o.printNames) {
      text += r.name;
      text += '\t';
      appendFixed(text, r.s, 6, 2);
      appendTwiss(text, *r.twiss);
    } else {
      appendFixed(text, r.s, 5, 1);
      appendTwiss(text, *r.twiss);
      text += "  ";
      appendDecimal(text, r.marks[0], 1);
      text += ' ';
      appendDecimal(text, r.marks[1], 1);
    }
    if (o.printEnergy) {
      text += '\t';
      appendGeneral(text, r.energy);
    }
    line(text, false);
  });
}

// The matrix a leads from the start, where the functions are those in start, to the place of
// interest. Both starting betas must be nonzero because they divide.
BeamSizes beamSizes(const TransferMatrix& a, const TwissState& start, const LatticeHeader& h, double energy,
                    bool totalSize) {
  const double e0 = h.Energy, m = h.Mass;
  // The energies are kinetic, so E(E + 2m) is the squared momentum. If the momentum has doubled,
  // rp is 0.25 and the betatron size gets the factor 0.25^(1/4) = 0.71.
  const double rp = (e0 * (e0 + 2 * m)) / (energy * (energy + 2 * m));  // (p0/p)^2
  auto betatron = [&](size_t row) {
    const double hx = a[row][0] - start.alfaX * a[row][1] / start.betaX, hxp = a[row][1] / start.betaX;
    const double vy = a[row][2] - start.alfaY * a[row][3] / start.betaY, vyp = a[row][3] / start.betaY;
    // Multiplied out, the x part is ex (beta a0^2 - 2 alfa a0 a1 + gamma a1^2), with gamma = (1 +
    // alfa^2) / beta and a0, a1 the first two entries of the row. The y emittance is added to the
    // same size, so a coupled matrix mixes both planes.
    const double sq = (hx * hx + hxp * hxp) * h.ex * start.betaX + (vy * vy + vyp * vyp) * h.ey * start.betaY;
    return std::sqrt(std::fabs(sq)) * std::pow(rp, 0.25);
  };
  auto dispersive = [&](size_t row) {
    // Carries the starting dispersion through the matrix and adds the dispersion created on the
    // way, which is entry 5 of the row.
    const double d = a[row][0] * start.dispX + a[row][1] * start.dispPrX + a[row][2] * start.dispY +
                     a[row][3] * start.dispPrY + a[row][5];
    // The last two factors are the ratio of (E + m) / p^2 here to that at the start, which is how
    // dp/p scales when the energy spread stays fixed.
    return std::fabs(d * h.DPP) * ((energy + m) / (e0 + m)) * rp;
  };
  BeamSizes sizes{betatron(0), betatron(2), dispersive(0), dispersive(2)};
  // Independent contributions add in squares: 0.3 and 0.4 give 0.5. The dispersive parts also stay
  // available on their own.
  if (totalSize) {
    sizes.x = std::sqrt(sizes.x * sizes.x + sizes.dispersiveX * sizes.dispersiveX);
    sizes.y = std::sqrt(sizes.y * sizes.y + sizes.dispersiveY * sizes.dispersiveY);
  }
  return sizes;
}

OpticsPlotData opticsPlotData(OpticsPlotKind kind, const OpticsContext& context, const Lattice& lattice,
                              const TwissState& start, int points, SizesOptions sizes) {
  OpticsPlotData data;
  // The spacing divides by points - 1, so at least two points are needed.
  points = std::max(points, 2);
  data.curveCount = kind == OpticsPlotKind::Phases ? 2 : 4;
  data.s.reserve(static_cast<size_t>(points));
  for (int c = 0; c < data.curveCount; ++c)
    data.curves[static_cast<size_t>(c)].reserve(static_cast<size_t>(points));
  const double total = lattice.totalLength;
  const double spacing = total / (points - 1);

  TwissState twiss = start;
  EigenState eigen = eigenFromTwiss(twiss);
  // The matrix from the start to the current piece, kept up to date for Sizes alone; the other
  // kinds carry the lattice functions instead.
  TransferMatrix product = identityMatrix();
  const double e0 = lattice.header.Energy;

  // Shared by the lambdas: computeSizes fills it, and the samples, aperture marks and threshold
  // test read it. It must be recomputed after the product changes.
  std::array<float, 4> sizeValues{};
  auto computeSizes = [&](double energy) {
    const BeamSizes b = beamSizes(product, start, lattice.header, energy, sizes.totalSize);
    sizeValues = {static_cast<float>(b.x), static_cast<float>(b.y), static_cast<float>(b.dispersiveX),
                  static_cast<float>(b.dispersiveY)};
  };
  // Removes whole half turns towards zero: 1.3 becomes 0.3, 0.7 becomes 0.2 and -0.7 becomes -0.2.
  auto reduceHalf = [](double nu) { return nu - 0.5 * std::trunc(2 * nu); };
  auto record = [&](double s, double energy) {
    data.s.push_back(static_cast<float>(s / kCentimetresPerMetre));
    switch (kind) {
      case OpticsPlotKind::Betas:
        data.curves[0].push_back(static_cast<float>(twiss.betaX / kCentimetresPerMetre));
        data.curves[1].push_back(static_cast<float>(twiss.betaY / kCentimetresPerMetre));
        data.curves[2].push_back(static_cast<float>(twiss.dispX / kCentimetresPerMetre));
        data.curves[3].push_back(static_cast<float>(twiss.dispY / kCentimetresPerMetre));
        break;
      case OpticsPlotKind::Sizes:
        computeSizes(energy);
        for (size_t c = 0; c < 4; ++c) data.curves[c].push_back(sizeValues[c]);
        break;
      case OpticsPlotKind::Phases:
        data.curves[0].push_back(static_cast<float>(reduceHalf(twiss.nuX)));
        data.curves[1].push_back(static_cast<float>(reduceHalf(twiss.nuY)));
        break;
    }
  };
  record(0, e0);

  double couplingSum = 0;
  long pieces = 0;
  double lastS = 0, endS = 0, endEnergy = e0;
  // The step is a little shorter than the sample spacing, so consecutive sample places do not fall
  // within one piece.
  walkPieces(context, lattice, total / points, [&](const PassPiece& p) {
    endS = p.s;
    endEnergy = p.energy;
    const TransferMatrix& mp = *p.matrix;
    ++pieces;
    couplingSum += pieceCoupling(mp);
    if (kind == OpticsPlotKind::Sizes) {
      TransferMatrix next;
      // The new piece goes on the left, as it acts after the ones before it. A separate result
      // avoids reading and writing product in the same call.
      matrixProduct(next, mp, product);
      product = next;
      const Element& e = lattice.elementAt(p.position);
      // The aperture is marked once per element, at the exit of its last piece.
      if (kindOf(e).aperture && p.piece == p.pieces - 1) {
        computeSizes(p.energy);
        data.apertureS.push_back(static_cast<float>(p.s / kCentimetresPerMetre));
        data.apertureValue[0].push_back(sizeValues[0]);
        // With N equal to 2 both values are the horizontal size.
        data.apertureValue[1].push_back(e.N == 2 ? sizeValues[0] : sizeValues[1]);
      }
    } else {
      propagate(mp, twiss, eigen);
    }
    // The number of samples taken so far names the next place. For a length of 100 and 5 points
    // the places are 25 apart; pieces ending at 20, 40, 60, 80 and 100 give samples at 0, 40, 60
    // and 80, and the end is added after the walk.
    const auto k = static_cast<double>(data.s.size());
    if (p.s > k * spacing && static_cast<int>(data.s.size()) < points) {
      record(p.s, p.energy);
      lastS = p.s;
    }
    if (kind == OpticsPlotKind::Betas && (twiss.betaX > kBetaThresholdCm || twiss.betaY > kBetaThresholdCm)) {
      data.thresholdExceeded = true;
      return false;
    }
    if (kind == OpticsPlotKind::Sizes) {
      // Tests the size at the end of each piece, not just at the samples, so a peak between two
      // samples also stops the walk.
      computeSizes(p.energy);
      if (sizeValues[0] > kSizeThresholdCm || sizeValues[1] > kSizeThresholdCm) {
        data.thresholdExceeded = true;
        return false;
      }
    }
    return true;
  });
  // The end of the line lies exactly on the last sample place, which rounding may leave
  // unrecorded; the curves are to reach the end.
  if (!data.thresholdExceeded && endS > lastS && static_cast<int>(data.s.size()) < points)
    record(endS, endEnergy);
  // The mean covers the pieces walked, which are fewer than the whole lattice after a stop at a
  // threshold.
  data.couplingMean = pieces > 0 ? couplingSum / static_cast<double>(pieces) : 0.0;
  return data;
}

// Element numbers count from 1 and are forced into range: with 10 elements, 0 to 20 becomes 1 to
// 10, and 5 to 2 becomes 5 to 5. The inner max calls keep the upper limit of clamp at or above the
// lower one, even for an empty lattice, where both ends become 1 and the loops do not run.
MatrixReportResult matrixReport(const OpticsContext& context, const Lattice& lattice, int first, int last) {
  MatrixReportResult r;
  const int n = static_cast<int>(lattice.positions.size());
  r.first = std::clamp(first, 1, std::max(n, 1));
  r.last = std::clamp(last, r.first, std::max(n, r.first));
  double energy = lattice.header.Energy, pitch = lattice.header.tetaY;
  const double mass = lattice.header.Mass;
  TransferMatrix m;
  // These matrices are discarded; the loop runs to bring the energy and pitch to the entrance of
  // the first reported element.
  for (int i = 0; i < std::min(r.first - 1, n); ++i)
    elementMatrix(context, energy, mass, pitch, lattice.elementAt(static_cast<size_t>(i)), m);
  r.entryEnergy = energy;
  for (int i = r.first - 1; i < std::min(r.last, n); ++i) {
    const Element& e = lattice.elementAt(static_cast<size_t>(i));
    elementMatrix(context, energy, mass, pitch, e, m);
    // Row 4 as a longitudinal position instead of a path difference.
    const double gamma = energy / mass + 1;
    for (size_t j = 0; j < 4; ++j) m[4][j] = -m[4][j];
    // The energy has already been advanced, so gamma is the value at the element's exit. For L =
    // 100 and gamma = 10 the first term is 1 cm.
    m[4][5] = e.L / (gamma * gamma) - m[4][5];
    TransferMatrix next;
    // Must follow the change of row 4, so that the product is built from the converted matrices.
    matrixProduct(next, m, r.matrix);
    r.matrix = next;
  }
  r.exitEnergy = energy;
  return r;
}

std::vector<std::string> matrixReportLines(const Lattice& lattice, const MatrixReportResult& r) {
  std::vector<std::string> lines;
  // Numbers without an element, as in an empty lattice, give an empty name instead of an access
  // out of range.
  auto name = [&](int k) {
    if (k < 1 || k > static_cast<int>(lattice.positions.size())) return std::string();
    return std::string(lattice.elementAt(static_cast<size_t>(k - 1)).nameView());
  };
  lines.push_back(format("From element %d(%s) to Element %d(%s)", r.first, name(r.first).c_str(), r.last,
                         name(r.last).c_str()));
  lines.push_back(format("Matrix. Energy increase[MeV]=%g From %g to %g", r.exitEnergy - r.entryEnergy,
                         r.entryEnergy, r.exitEnergy));
  lines.push_back("X[cm]\tPx\tY[cm]\tPy\tdL[cm]\tdP/P");
  for (const auto& row : r.matrix) {
    std::string text;
    for (double v : row) text += format("%13.6e\t", v);
    lines.push_back(std::move(text));
  }
  return lines;
}

namespace {

// What the Elements report prints after an element's position and length, per kind.
struct ListedElement {
  // Held by reference, so the struct must not outlive the element; listingPart builds one for a
  // single call.
  const Element& e;
  double entryEnergy;
  double exitEnergy;
  double exitRoll;
  double mass;
};
using ListingPart = std::string (*)(const ListedElement&);

std::string energyGainPart(double gain, double exitEnergy) {
  return format("  D_E[MeV]=%g  E_out[MeV]=%g", gain, exitEnergy);
}
// The 0.0 fills the S column so that tilt, exit roll and angle stay under their headings. The
// angle is L B / rigidity at the entry energy: 0.1 rad prints as 5.73 degrees.
std::string bendPart(const ListedElement& x) {
  const Element& e = x.e;
  return format("\t%g \t%g \t%g \t%g \t%g \t%g", e.B, e.G, 0.0, e.Tilt, x.exitRoll,
                e.L * e.B / rigidity(x.entryEnergy, x.mass) * kRadToDeg);
}
std::string magnetPart(const ListedElement& x) {
  return format("\t%g \t%g \t%g \t%g", x.e.B, x.e.G, x.e.S, x.e.Tilt);
}

// clang-format off
constexpr std::array<std::pair<char, ListingPart>, 21> kListingParts{{
    {'A', [](const ListedElement& x) { return energyGainPart(x.e.G * std::cos(x.e.S * kDegToRad), x.exitEnergy); }},
    {'B', bendPart},
    {'D', bendPart},
    {'E', [](const ListedElement& x) { return energyGainPart(x.e.B, x.exitEnergy); }},
    {'F', [](const ListedElement& x) { return format("   j[kA/cm**2]=%g ", x.e.G); }},
    {'G', [](const ListedElement& x) {
       return format("\t%g  Angle[deg]=%g  Eff.Length[cm]=%g  Tilt[deg]=%g", x.e.B, x.e.G, x.e.S, x.e.Tilt);
     }},
    {'H', [](const ListedElement& x) {
       // The general fields hold other quantities for this kind: S and Aperture are the two sizes,
       // B and G the offsets.
       const Element& e = x.e;
       const char* shape = e.N == 1 ? " Ellipse:   " : e.N == 2 ? " Hyperbole: " : " Rectang.   ";
       return format("%sAx[cm]=%g  Ay[cm]=%g  OffsetX[cm]=%g OffsetY[cm]=%g  Tilt[deg]=%g", shape, e.S,
                     e.Aperture, e.B, e.G, e.Tilt);
     }},
    {'I', [](const ListedElement& x) { return format("  \t%g \t%g \t%g \t%g", 0.0, 0.0, 0.0, x.e.Tilt); }},
    {'L', [](const ListedElement& x) { return format("\tGe[kV/cm**2]=%g  ", x.e.G); }},
    {'M', [](const ListedElement& x) {
       // S is the strength already integrated over the length, and its unit depends on the order:
       // kG cm for m = 0, kG for m = 1.
       return format("  Order:m=%d   Bm*L[kG/cm**(m-1)]=%lg   Tilt[deg]=%lg", x.e.N, x.e.S, x.e.Tilt);
     }},
    {'O', [](const ListedElement&) { return std::string(" "); }},
    {'R', [](const ListedElement& x) {
       // For this kind S and Tilt hold the electric field and its gradient, so Tilt is not an
       // angle here.
       return format("\t%g \t%g  E[kV/cm]=%g  Ge[kV/cm**2]=%g", x.e.B, x.e.G, x.e.S, x.e.Tilt);
     }},
    {'T', [](const ListedElement& x) {
       return format("\tRms angle[mrad]=%lg  \t1/L*dL/dx[1/cm]=%lg \tTilt[deg]=%lg", x.e.B, x.e.G, x.e.Tilt);
     }},
    {'U', [](const ListedElement& x) {
       return format("\tRms Loss Spread[MeV]=%lg  \t1/L*dL/dx[1/cm]=%lg \tTilt[deg]=%lg", x.e.B, x.e.G, x.e.Tilt);
     }},
    {'W', [](const ListedElement& x) { return energyGainPart(x.exitEnergy - x.entryEnergy, x.exitEnergy); }},
    {'X', [](const ListedElement& x) { return format("\tMatrix, \tD_E[MeV]=%g  L[cm]=%g", x.e.G, x.e.L); }},
    {'Z', [](const ListedElement& x) { return format("  D_E[MeV]=%g  ", x.e.G); }},
    {'C', magnetPart},
    {'K', magnetPart},
    {'Q', magnetPart},
    {'S', magnetPart},
}};
// clang-format on

std::string listingPart(const Element& e, double entryEnergy, double exitEnergy, double exitRoll,
                        double mass) {
  // A type without an entry adds nothing, and its line ends after the length.
  for (const auto& [letter, part] : kListingParts)
    if (letter == e.type()) return part({e, entryEnergy, exitEnergy, exitRoll, mass});
  return {};
}

// The magnet settings of Print BdL: the suffix and the slot, times the length in G cm for a
// field integral.
struct KindSetting {
  char letter;
  const char* suffix;
  Slot slot;
  // The default suits the field integrals; entries with false report the bare slot value.
  bool integral = true;
};
constexpr std::array<KindSetting, 10> kKindSettings{{
    {'A', ".GSET", Slot::G, false},
    {'W', ".GSET", Slot::G, false},
    {'B', ".BDL", Slot::B},
    {'C', ".BDL", Slot::B},
    {'D', ".BDL", Slot::B},
    {'K', ".BDL", Slot::B},
    {'L', ".BDL", Slot::G},
    {'Q', ".BDL", Slot::G},
    {'R', ".BDL", Slot::S},
    {'S', ".BDL", Slot::S},
}};

// The magnet setting of Print BdL: a suffix and a value, or none for other types.
bool settingOf(const Element& e, const char*& suffix, double& value) {
  // When no entry matches, suffix and value are left as they were, so a caller may use them after
  // a true result alone.
  for (const KindSetting& k : kKindSettings) {
    if (k.letter != e.type()) continue;
    suffix = k.suffix;
    // For example 5 kG over 20 cm gives 100000 G cm.
    value = k.integral ? kGaussPerKG * e.L * slotValue(e, k.slot) : slotValue(e, k.slot);
    return true;
  }
  return false;
}

}  // namespace

// Works in two separate modes: the settings list with one line per name, or the full listing with
// one line per element that passes the filters, followed by the totals.
void latticeListing(const OpticsContext& context, const Lattice& lattice, const LatticeListingOptions& o,
                    const std::function<void(std::string_view)>& line) {
  if (o.printBdL) {
    std::vector<std::string_view> printed;
    for (size_t i = 0; i < lattice.positions.size(); ++i) {
      const Element& e = lattice.elementAt(i);
      const std::string_view name = filterName(e.nameView());
      const char* suffix = nullptr;
      double value = 0;
      if (!matchNameFilter(name, o.filter, o.matchCase) || !settingOf(e, suffix, value)) continue;
      // Elements that share a name are reported once, with the value of the first. The comparison
      // uses the full name, so two names that differ in their first letter both appear even when
      // that letter is not printed.
      if (std::find(printed.begin(), printed.end(), name) != printed.end()) continue;
      printed.push_back(name);
      const std::string text = std::string(printedName(name, o.omitFirstLetter)) + suffix;
      line(format("%s 1 %-9.3f ", text.c_str(), value));
    }
    return;
  }
  line("N \tName \tS[cm] \tL[cm] \tB[kG] \tG[kG/cm]   S[kG/cm/cm] \tTilt[deg] \tTilt_out \tBendAng[deg]");
  double energy = lattice.header.Energy, pitch = lattice.header.tetaY;
  const double mass = lattice.header.Mass;
  double s = o.sFromFile ? lattice.header.S : 0.0;
  // A '*' anywhere in the text accepts multipoles of all orders. Otherwise the text is read as a
  // number, and text that does not start with one counts as order 0.
  const bool anyOrder = o.multipoleOrder.find('*') != std::string::npos;
  const long order = std::strtol(o.multipoleOrder.c_str(), nullptr, 10);
  TransferMatrix m;
  for (size_t i = 0; i < lattice.positions.size(); ++i) {
    const Element& e = lattice.elementAt(i);
    // Saved first, because elementMatrix moves energy on to the exit value.
    const double entry = energy;
    const double exitRoll = elementMatrix(context, energy, mass, pitch, e, m);
    // Length and energy are advanced before the filters, so the values printed for later elements
    // do not depend on what is hidden. The printed s is that of the element's exit.
    s += e.L;
    const std::string& label = lattice.positions[i].label;
    if (!matchNameFilter(filterName(label), o.filter, o.matchCase)) continue;
    if (e.type() == 'M' && !anyOrder && e.N != order) continue;
    const std::string name(printedName(label, o.omitFirstLetter));
    line(format("%d \t%s \t%g \t%g ", static_cast<int>(i) + 1, name.c_str(), s, e.L) +
         listingPart(e, entry, energy, exitRoll, mass));
  }
  line(format(" Total Length for one period = %g cm", lattice.totalLength));
  line(format(" Final Energy = %g MeV", energy));
  line(format(" Total Length for %d period = %g cm", lattice.periods, lattice.periods * lattice.totalLength));
}

// The vector holds x, x', y and y' in its first four entries, with the angles in radians. The
// pitch is updated first because the turn in azimuth depends on it: at a pitch of 60 degrees, x' =
// 0.01 turns the azimuth by 0.573 / 0.5 = 1.146 degrees. The offsets are then laid along the side
// and upward axes of the new direction.
void shiftOntoOrbit(OrbitPoint& p, const ParticleVector& v) {
  p.phi += v[3] * kRadToDeg;
  // A vertical orbit has no azimuth to turn.
  const double cosPhi = std::cos(p.phi * kDegToRad);
  if (std::fabs(cosPhi) > 1e-12) p.theta += v[1] * kRadToDeg / cosPhi;
  const double th = p.theta * kDegToRad, ph = p.phi * kDegToRad;
  p.X += std::cos(th) * v[0] - std::sin(th) * std::sin(ph) * v[2];
  p.Y += std::cos(ph) * v[2];
  p.Z += -std::sin(th) * v[0] - std::cos(th) * std::sin(ph) * v[2];
}

namespace {

// Turns the direction by an angle u in the plane rolled by t, moving the point along the arc of
// radius rho (rho 0: a thin kick without a position change).
void bendOrbit(OrbitPoint& p, double rho, double u, double t) {
  const double th = p.theta * kDegToRad, ph = p.phi * kDegToRad;
  // The unit vector of the direction, taken before the point changes; the new position and the new
  // angles are both built from it.
  const double dX = std::sin(th) * std::cos(ph), dY = std::sin(ph), dZ = std::cos(th) * std::cos(ph);
  const double hz = std::sqrt(dX * dX + dZ * dZ);
  // dX/hz and dZ/hz written through the azimuth, so a vertical direction (hz = 0) keeps the
  // horizontal frame of its azimuth instead of dividing by zero.
  const double side = std::cos(ph) < 0 ? -1.0 : 1.0;
  const double xh = side * std::sin(th), zh = side * std::cos(th);
  const double cu = std::cos(u), su = std::sin(u), ct = std::cos(t), st = std::sin(t);
  if (rho != 0) {
    // From a direction along Z with rho = 100, u = 90 degrees and t = 0, a is -100 and q is 100.
    // The point moves by -100 in X and +100 in Z and theta becomes -90, so a positive angle turns
    // towards negative X.
    const double a = -(1 - cu) * ct * rho, b = -(1 - cu) * st * rho, q = rho * su;
    p.X += zh * a - (xh * dY) * b + dX * q;
    p.Y += hz * b + dY * q;
    p.Z += -xh * a - (zh * dY) * b + dZ * q;
  }
  const double i = -su * ct, k = -su * st;
  // Rounding can push the sine slightly past 1, where asin would return NaN, hence the clamp.
  p.phi = std::asin(std::clamp(-hz * su * st + dY * cu, -1.0, 1.0)) * kRadToDeg;
  p.theta = std::atan2(zh * i - (xh * dY) * k + dX * cu, -xh * i - (zh * dY) * k + dZ * cu) * kRadToDeg;
}

}  // namespace

// Expects the energy at the entrance of the element or piece, and a length and integrated strength
// already reduced to that piece.
void advanceOrbit(OrbitPoint& p, const Element& e, double energy, double mass) {
  const double brho = rigidity(energy, mass);
  const char type = e.type();
  // Done before the branches, since several of them return early.
  p.S += e.L;
  // A bend without field has no finite radius, so it falls through to the straight step at the
  // end.
  if (isSectorBend(type) && e.B != 0) {
    bendOrbit(p, brho / e.B, e.B * e.L / brho, e.Tilt * kDegToRad);
    return;
  }
  if (type == 'R') {
    const double momentum = momentumMeV(energy, mass);
    // The curvature h takes the place of B / brho, and a zero curvature again ends in the straight
    // step. The roll passed on is 0 because Tilt holds a field gradient for this kind.
    const double h = combinedBendCurvature(e, momentum, momentum / (energy + mass), brho);
    if (h != 0) {
      bendOrbit(p, 1 / h, h * e.L, 0);
      return;
    }
  }
  if (type == 'M') {
    // Order 0 is a dipole kick: it turns the direction by S / brho without moving the point. Other
    // orders leave the direction as it is.
    if (e.N == 0) bendOrbit(p, 0, e.S / brho, e.Tilt * kDegToRad);
    return;
  }
  const double th = p.theta * kDegToRad, ph = p.phi * kDegToRad;
  p.X += std::sin(th) * std::cos(ph) * e.L;
  p.Y += std::sin(ph) * e.L;
  p.Z += std::cos(th) * std::cos(ph) * e.L;
}

OrbitPoint orbitTable(const OpticsContext& context, const Lattice& lattice, const OrbitPoint& start,
                      const OrbitOptions& o, const std::function<void(std::string_view)>& line) {
  constexpr const char* kLine = "%d \t%s\t%10.3f\t%10.3f\t%10.3f\t%10.3f\t%9.4f\t%9.4f \t%9.4f";
  line("N \tname \tS[cm] \tX[cm] \tY[cm] \tZ[cm] \tTetaX[deg] \tTetaY[deg] \tEnergy[MeV]");
  OrbitPoint p = start;
  line(format(kLine, 0, " ", p.S, p.X, p.Y, p.Z, p.theta, p.phi, lattice.header.Energy));
  double energy = lattice.header.Energy;
  const double mass = lattice.header.Mass;
  walkPieces(context, lattice, o.step, [&](const PassPiece& piece) {
    // A copy, because its length and strength are cut down to one piece below.
    Element e = lattice.elementAt(piece.position);
    e.L /= piece.pieces;
    // S is an integral for this kind and has to be shared out, or the full kick would be applied
    // once per piece: S = 12 in 4 pieces gives 3 each. Fields such as B do not depend on the
    // length and stay whole.
    if (e.type() == 'M') e.S /= piece.pieces;
    // Uses the energy from before the piece; the update must come afterwards, and the printed line
    // then shows the exit energy.
    advanceOrbit(p, e, energy, mass);
    energy = piece.energy;
    const std::string& label = lattice.positions[piece.position].label;
    if (matchNameFilter(filterName(label), o.filter, o.matchCase)) {
      const std::string name(printedName(label, o.omitFirstLetter));
      line(format(kLine, static_cast<int>(piece.position) + 1, name.c_str(), p.S, p.X, p.Y, p.Z, p.theta,
                  p.phi, energy));
    }
    return true;
  });
  return p;
}

std::vector<std::string> closedSolutionLines(const ClosedLattice& closed) {
  const TwissState& t = closed.solution.twiss;
  std::vector<std::string> lines;
  lines.push_back("Parameters at the end of the lattice");
  lines.push_back(format("BetaX[cm]=%g \tBetaY[cm]=%g", t.betaX, t.betaY));
  lines.push_back(format("AlfaX=%g     \tAlfaY=%g  Qx=%g  Qy=%g ", t.alfaX, t.alfaY, t.nuX, t.nuY));
  lines.push_back(format("DispX[cm]=%g \tDispY[cm]=%g", t.dispX, t.dispY));
  lines.push_back(format("DispPrX=%g \tDispPrY=%g", t.dispPrX, t.dispPrY));
  // With a single period these products would repeat the Qx and Qy printed above.
  if (closed.periods > 1)
    lines.push_back(
        format("Qx*Nper=%g \tQy*Nper=%g ", closed.tuneTimesPeriodsX(), closed.tuneTimesPeriodsY()));
  lines.push_back(format("Momentum Compaction=%g ", closed.solution.momentumCompaction));
  return lines;
}

std::array<std::string, 4> initialHeaderLines(const TwissState& t) {
  return {format("Initial:\tBetaX[cm]=%g \tBetaY[cm]=%g ", t.betaX, t.betaY),
          format("\tAlfaX=%g \tAlfaY=%g ", t.alfaX, t.alfaY),
          format("\tDispersX[cm]=%g \tDispersY[cm]=%g ", t.dispX, t.dispY),
          format("\tDsp_PrimeX=%g \tDspPrimeY=%g ", t.dispPrX, t.dispPrY)};
}

}  // namespace kelta
