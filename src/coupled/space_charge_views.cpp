/*
 * Carries a coupled beam state along the lattice, with a map per piece that depends on the
 * envelope just before it, and turns that walk into plot samples or table rows.
 * walkWithSpaceCharge holds the single tracking loop and owns the running state; cwPlotData and
 * cwFunctionsRows pass it a visitor that picks the pieces to keep. cwFunctionsTable formats the
 * rows of cwFunctionsRows as text. A visitor gets pointers into the walk's local variables, so it
 * has to copy what it keeps before returning. Both callers record the start point themselves,
 * because the walk reports piece exits only.
 */
#include "coupled/space_charge_views.h"

#include <algorithm>
#include <array>
#include <optional>

#include "common/format.h"
#include "common/units.h"
#include "optics/element_pieces.h"
#include "optics/optics_views.h"

namespace kelta {

namespace {

// The column order has to match the named format in cwRowText: 23 columns from N to AlphaXY. The
// energy heading is appended by cwFunctionsTable.
constexpr const char* kHeadingNames =
    "  N \tNAME \tS[cm] \tBetaX1 \tAlfaX1 \tBetaY1 \tAlfaY1 \tTeta1/(2*PI) \tBetaX2 \tAlfaX2 \tBetaY2 "
    "\tAlfaY2 \tTeta2/(2*PI) \tU      \tDspX \tDspXp \tDspY \tDspYp \tNuX \tNuY \tAx[cm] \tAy[cm] \tAlphaXY";
// The same columns without NAME. Rows under this heading end with two element mark digits, set off
// by spaces and without a heading of their own.
constexpr const char* kHeadingPlain =
    "  N \tS[cm] \tBetaX1 \tAlfaX1 \tBetaY1 \tAlfaY1 \tTeta1/(2*PI) \tBetaX2 \tAlfaX2 \tBetaY2 \tAlfaY2 "
    "\tTeta2/(2*PI) \tu      \tDspX \tDspXp \tDspY \tDspYp \tNuX \tNuY \tAx[cm] \tAy[cm] \tAlphaXY";
// A row is due once the length since the last one has reached the step, allowing for the
// rounding of the pieces that add up to it.
constexpr double kStepSlack = 1e-9;

// Formats one row in the column order of the heading chosen by the same printNames flag, so a new
// column needs a change in both places.
std::string cwRowText(const Functions4DOptions& o, const CwFunctionsRow& row) {
  const Functions4DRow& r = row.functions;
  const TwissState4D& t = r.state;
  const BeamEnvelope& e = row.envelope;
  // The state keeps these phases in radians and the headings promise turns, so a phase of pi
  // prints as 0.5. q1 and q2 are already in turns and go out unscaled.
  const double nu1 = t.nu1 / kTwoPi, nu2 = t.nu2 / kTwoPi;
  std::string text;
  if (o.printNames) {
    text = format(
        "%4d\t%s\t%6.2f\t%g\t%g\t%g\t%g\t%g\t%g\t%g\t%g\t%g\t%g\t%g\t%g\t%g\t%g\t%g\t%6.4f\t%6.4f\t%6.4f\t%6."
        "4f\t%"
        "6.4f",
        r.position, r.name.c_str(), r.s, t.betaX1, t.alfaX1, t.betaY1, t.alfaY1, nu1, t.betaX2, t.alfaX2,
        t.betaY2, t.alfaY2, nu2, t.u, t.dispX, t.dispXpr, t.dispY, t.dispYpr, t.q1, t.q2, e.sigmaX, e.sigmaY,
        e.correlation());
  } else {
    text = format(
        "%4d\t%5.1f\t%g\t%g\t%g\t%g\t%g\t%g\t%g\t%g\t%g\t%g\t%g\t%g\t%g\t%g\t%g\t%6.4f\t%6.4f\t%6.4f\t%6."
        "4f\t%6."
        "4f %1d %1d",
        r.position, r.s, t.betaX1, t.alfaX1, t.betaY1, t.alfaY1, nu1, t.betaX2, t.alfaX2, t.betaY2, t.alfaY2,
        nu2, t.u, t.dispX, t.dispXpr, t.dispY, t.dispYpr, t.q1, t.q2, e.sigmaX, e.sigmaY, e.correlation(),
        r.marks[0], r.marks[1]);
  }
  // Energy comes last in both layouts, which lets one optional column be appended here and one
  // optional heading in cwFunctionsTable.
  if (o.printEnergy) text += format("\t%g", r.energy);
  return text;
}

}  // namespace

// For each piece the order is fixed: build the map from the old envelope, advance the
// eigenvectors, convert them to lattice functions, advance the dispersion, then compute the new
// envelope and call visit. An empty return value means the line was finished or the visitor
// stopped it; a failed conversion is told apart by its text.
std::string walkWithSpaceCharge(const OpticsContext& context, const Lattice& lattice,
                                const TwissState4D& start, double current, double step,
                                const std::function<bool(const CwPiece&)>& visit) {
  const LatticeHeader& header = lattice.header;
  double energy = header.Energy, pitch = header.tetaY;
  const double mass = header.Mass;
  TwissState4D state = start;
  // Phase advances count from the start of this walk, whatever the caller's state had accumulated.
  state.q1 = state.q2 = 0;
  EigenVectors4D vectors = eigenvectorsFromTwiss4D(start);
  // The first piece's map already needs an envelope, so it is computed from the start state before
  // the loop.
  BeamEnvelope envelope = updateEnvelope(start, header, header.Energy);
  TransferMatrix m;
  std::string message;
  CwPiece p;
  // These pointers are set once and stay valid for the whole walk, since the objects behind them
  // are updated in place.
  p.matrix = &m;
  p.state = &state;
  p.vectors = &vectors;
  p.envelope = &envelope;
  // Each piece feels the field of the beam as it entered it.
  auto pieceMap = [&](double& e, double massIn, double& pitchIn, const Element& piece, TransferMatrix& out,
                      double roll, int sides) {
    // The envelope is captured by reference, so this reads its value at the time of the call. It
    // is overwritten only after the piece's map has been applied.
    return sliceMatrixWithSpaceCharge(context, e, massIn, pitchIn, piece, out, roll, sides,
                                      {current, envelope});
  };
  for (size_t i = 0; i < lattice.positions.size(); ++i) {
    const Element& element = lattice.elementAt(i);
    const int n = pieceCount(element, step, kViewsWalk);
    const bool walked = walkElementPiecesWith(pieceMap, element, n, energy, mass, pitch, m,
                                              [&](int j, const Element& piece, double) {
                                                // advanceVector overwrites the vectors, so the x
                                                // part of mode 1 and the y part of mode 2 are saved
                                                // first; phaseStep needs both the new and the old
                                                // value.
                                                const Complex x1 = vectors.v[0][0], y2 = vectors.v[2][2];
                                                // Just the two mode vectors are advanced. Their
                                                // conjugates in v[1] and v[3] keep their start
                                                // values, so a visitor must not read them.
                                                advanceVector(m, vectors.v[0]);
                                                advanceVector(m, vectors.v[2]);
                                                // A failed conversion ends the walk before visit is
                                                // called, so the visitor's last copy is from the
                                                // piece before the failing one.
                                                message = twiss4DFromEigenvectors(vectors, state);
                                                if (!message.empty()) return false;
                                                advanceDispersion(m, state);
                                                state.q1 += phaseStep(vectors.v[0][0], x1);
                                                state.q2 += phaseStep(vectors.v[2][2], y2);
                                                // This must follow the conversion and the dispersion
                                                // step, because the beam size is taken from the
                                                // updated state and the energy after the piece.
                                                envelope = updateEnvelope(state, header, energy);
                                                p.position = i;
                                                p.piece = j;
                                                p.pieces = n;
                                                p.length = piece.L;
                                                p.s += piece.L;
                                                p.energy = energy;
                                                return visit(static_cast<const CwPiece&>(p));
                                              });
    // The inner walk gives up for a conversion message or a visitor's false; either one must end
    // the loop over positions too.
    if (!walked) break;
  }
  return message;
}

// Stores the start point and then the pieces at which a sample is due. If the conversion fails,
// the curves are emptied and the message is returned in the data.
Coupled4DPlotData cwPlotData(CwPlotKind kind, const OpticsContext& context, const Lattice& lattice,
                             const TwissState4D& start, const CwPlotOptions& options) {
  struct Frame {
    Coupled4DPlotKind kind;
    const char* title;
    std::array<const char*, 4> curves;  // nullptr: the name of the coupled view
  };
  // Indexed by the numeric value of CwPlotKind, so the entries must stay in the order of that
  // enum.
  static constexpr Frame kFrames[] = {
      {Coupled4DPlotKind::Betas, "Space charge 4D bet-functions %d", {}},
      {Coupled4DPlotKind::Sizes, "Space charge betatron envelopes %d", {"Ax", "Ay", nullptr, nullptr}},
      {Coupled4DPlotKind::Projections, "Space charge betatron envelopes %d", {}},
      {Coupled4DPlotKind::Phases, "Space charge 4D phases %d", {nullptr, nullptr, "Teta1", "Teta2"}},
  };
  const Frame& frame = kFrames[static_cast<size_t>(kind)];
  Coupled4DPlotData d = coupled4DPlotFrame(frame.kind, lattice, options.plot);
  d.titlePattern = frame.title;
  for (size_t c = 0; c < d.curves.size(); ++c)
    if (frame.curves[c]) d.curves[c].name = frame.curves[c];

  // Two points is the least that works, as the spacing divides by points - 1.
  const int points = std::max(options.plot.points, 2);
  d.s.reserve(static_cast<size_t>(points));
  for (Coupled4DCurve& c : d.curves) c.values.reserve(static_cast<size_t>(points));
  const double total = lattice.totalLength;
  const double spacing = total / (points - 1);
  const double ds = total / points;
  // Pieces are kept shorter than the sample spacing so that samples are not skipped where elements
  // are cut. For 1000 cm and 101 points the spacing is 10 and ds about 9.9: an integration step of
  // 1 stays 1, while 20 or 0 gives 9.9.
  const double step = options.integrationStep > 0 ? std::min(options.integrationStep, ds) : ds;

  auto store = [&](double s, const TwissState4D& t, const EigenVectors4D* vectors, const BeamEnvelope& e) {
    std::array<double, 4> v{};
    switch (kind) {
      case CwPlotKind::Betas:
        // The main beta of each mode comes first, then the two that exist through coupling. The
        // order has to agree with the curves of the frame.
        v = {t.betaX1, t.betaY2, t.betaY1, t.betaX2};
        for (double& x : v) x /= kCentimetresPerMetre;
        break;
      case CwPlotKind::Sizes: {
        // Converts the projected sizes and their correlation into the axes and tilt of the
        // ellipse; the fourth curve has no quantity and gets 0.
        const BeamEllipse4D b = beamEllipseFromProjections(e.sigmaX, e.sigmaY, e.correlation());
        v = {b.a, b.b, b.tiltDeg, 0};
        break;
      }
      case CwPlotKind::Projections: v = {e.sigmaX, e.sigmaY, e.correlation(), 0}; break;
      case CwPlotKind::Phases:
        // The start sample has no vectors and gets 0 for the first two phases, which matches the
        // real positive components that eigenvectorsFromTwiss4D starts from.
        v = {vectors ? halfTurnPhase(vectors->v[0][0]) : 0.0, vectors ? halfTurnPhase(vectors->v[2][2]) : 0.0,
             t.nu1 / kTwoPi, t.nu2 / kTwoPi};
        break;
    }
    d.s.push_back(static_cast<float>(s / kCentimetresPerMetre));
    for (size_t c = 0; c < d.curves.size(); ++c) d.curves[c].values.push_back(static_cast<float>(v[c]));
    ++d.count;
  };

  store(0, start, nullptr, updateEnvelope(start, lattice.header, lattice.header.Energy));
  std::string message =
      walkWithSpaceCharge(context, lattice, start, options.current, step, [&](const CwPiece& p) {
        // d.count is both the number stored and the index of the next sample, and one piece adds
        // at most one sample.
        if (samplePointDue(p.s, d.count, points, spacing)) store(p.s, *p.state, p.vectors, *p.envelope);
        return true;
      });
  // A partly filled plot is discarded, including the start sample, while titles and curve names
  // remain.
  if (!message.empty()) {
    d.stop = Coupled4DStop::Conversion;
    d.message = std::move(message);
    d.caption = k4DViewCaption;
    d.s.clear();
    for (Coupled4DCurve& c : d.curves) c.values.clear();
    d.count = 0;
  }
  return d;
}

// Tracks from the beginning of the line up to the end of the range, reporting rows only inside it.
// After a conversion failure, end and envelope hold the last piece that converted.
CwFunctionsResult cwFunctionsRows(const OpticsContext& context, const Lattice& lattice,
                                  const TwissState4D& start, double current, double integrationStep,
                                  const Functions4DOptions& o,
                                  const std::function<void(const CwFunctionsRow&)>& row) {
  CwFunctionsResult result;
  result.end = start;
  result.end.q1 = result.end.q2 = 0;
  result.envelope = updateEnvelope(start, lattice.header, lattice.header.Energy);
  const Functions4DRange range = functions4DRange(o, lattice);

  row({{0, " ", range.s0, result.end, 0, {0, 0}, lattice.header.Energy}, result.envelope});

  double step = integrationStep;
  // The smaller positive step wins: 1 and 5 give 1, 5 and 0.5 give 0.5, and 0 with 5 gives 5.
  // Without a row step the integration step is used as it is.
  if (o.step > 0) step = step > 0 ? std::min(step, o.step) : o.step;
  double sinceRow = 0;
  result.message = walkWithSpaceCharge(context, lattice, start, current, step, [&](const CwPiece& p) {
    // The range end is exclusive. Stopping before the copies below leaves the result at the exit
    // of the last element in range.
    if (static_cast<int>(p.position) >= range.end) return false;
    result.end = *p.state;
    result.envelope = *p.envelope;
    // The length restarts at each element. With a row step of 5 and pieces of 1, a 12 cm element
    // gives rows at 5, 10 and, as its last piece, 12.
    sinceRow = p.piece == 0 ? p.length : sinceRow + p.length;
    const bool due = (o.step > 0 && sinceRow >= o.step * (1 - kStepSlack)) || p.piece == p.pieces - 1;
    if (!due) return true;
    sinceRow = 0;
    // Elements ahead of the range still have to be tracked, since the state entering the range
    // depends on them.
    if (static_cast<int>(p.position) < range.first) return true;
    const Element& element = lattice.elementAt(p.position);
    // No name means the options leave this label out, so its row is dropped although the state has
    // advanced.
    if (const std::optional<std::string_view> name =
            functions4DRowName(lattice.positions[p.position].label, o))
      row({{static_cast<int>(p.position) + 1, std::string(*name), range.s0 + p.s, *p.state, 0,
            elementKindMarks(element), p.energy},
           *p.envelope});
    return true;
  });
  return result;
}

CwFunctionsResult cwFunctionsTable(const OpticsContext& context, const Lattice& lattice,
                                   const TwissState4D& start, double current, double integrationStep,
                                   const Functions4DOptions& o,
                                   const std::function<void(std::string_view text, bool heading)>& line) {
  // The heading goes out before the walk starts, so it appears even when the first piece fails. A
  // failure message is not written as a line; it is left in the result.
  line(std::string(o.printNames ? kHeadingNames : kHeadingPlain) + functionsEnergyHeading(o), true);
  return cwFunctionsRows(context, lattice, start, current, integrationStep, o,
                         [&](const CwFunctionsRow& r) { line(cwRowText(o, r), false); });
}

}  // namespace kelta
