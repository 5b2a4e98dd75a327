/*
 * Holds one optics as a reference and shows how the current lattice differs from it. The reference
 * comes from the current lattice or from a file, which is either an optics table or a lattice text
 * computed in a temporary session, and it lives in session.reference. The difference plots, the
 * text comparison and the overlay curves read it from there. Current values come through
 * analysedOptics, which analyses the text first; whatever reads session.lattice, such as
 * fineStepCm, must follow it. Optics are kept in centimetres and converted to metres for plots.
 * Setting a reference redraws the open plots that show one, and clearing it closes the difference
 * plots.
 */
#include "app/commands/reference_optics.h"

#include <algorithm>
#include <cmath>

#include "app/commands/coupled_commands.h"
#include "app/commands/editing_commands.h"
#include "app/commands/exchange_commands.h"
#include "app/commands/report_dialogs.h"
#include "app/plots/plot_fill.h"
#include "app/plots/plot_window.h"
#include "app/text/text_output.h"
#include "common/format.h"
#include "common/text_functions.h"
#include "common/units.h"
#include "coupled/coupled_views.h"
#include "optics/optics_views.h"
#include "optics/radiation_integrals.h"
#include "optics/twiss.h"

namespace kelta {

namespace {

// "%g", or "-" for a value not known (a measured optics).
std::string value(double v) { return std::isfinite(v) ? format("%g", v) : std::string("-"); }

// The lattice functions of the analysed lattice (a ring closed) from s = 0 at the exit of every
// piece of at most stepCm (0: of every element); none after the message.
std::optional<std::vector<OpticsPoint>> analysedOptics(Session& session, double stepCm, bool warnCoupling) {
  // Must come first: the table below is computed from session.lattice, which this call brings up
  // to date with the text.
  if (!session.analyseBeforeCommand()) return std::nullopt;
  Ui& ui = session.ui();
  OpticsTable table = opticsTable(opticsContext(session), session.lattice, session.control, stepCm);
  if (!reportCloseError(ui, table.status)) return std::nullopt;
  // A caller that computes the same lattice twice asks for the warning once; currentReference
  // passes false for its second pass.
  if (warnCoupling && table.couplingSum > session.control.couplingThreshold)
    ui.message(couplingWarning(table.couplingSum, session.control.couplingThreshold), kBetasCaption);
  // A member of a local is not moved on return by itself; without std::move the whole table would
  // be copied.
  return std::move(table.points);
}

// The pieces the difference plots compare: as fine as the plots' points.
double fineStepCm(const Session& session) {
  // With a length of 10000 cm and 500 plot points the step is 20 cm. The lower bound of 2 keeps a
  // zero or negative point count from dividing by zero or giving a negative step. The length is
  // that of the last analysis.
  return session.lattice.totalLength / std::max(session.control.plotPoints, 2);
}

}  // namespace

std::optional<OpticsTableFile> latticeOptics(Session& session) {
  // Step 0 gives one point per element exit, the form that is saved to file and compared by
  // element.
  std::optional<std::vector<OpticsPoint>> points = analysedOptics(session, 0, true);
  if (!points) return std::nullopt;
  Ui& ui = session.ui();
  // The integrals need the starting functions themselves, which the table of points does not hand
  // over, so the start is solved for again.
  const PeriodicSolution start = initialState(session.lattice, session.control, &ui);
  if (!reportCloseError(ui, start.status)) return std::nullopt;
  const RadiationIntegrals integrals = computeRadiationIntegrals(
      session.lattice, start.twiss, session.integrationStep, opticsContext(session));
  OpticsTableFile out;
  out.points = std::move(*points);
  out.summary = opticsSummary(integrals);
  return out;
}

// A text is a lattice when some line, trimmed of blanks, tabs and a carriage return, is exactly
// "Kelta". The line may stand anywhere: "  Kelta \r" counts, "Kelta 2" and "kelta" do not. An
// empty text gives false.
bool isLatticeText(std::string_view text) {
  while (!text.empty()) {
    // Without a further line end this is npos, and substr then takes the rest, so a last line
    // without its newline is tested too before the loop stops.
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
      line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line == "Kelta") return true;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return false;
}

std::vector<std::string> opticsDifferenceLines(const OpticsDifference& d) {
  std::vector<std::string> lines{
      "NAME \tS[cm] \tBeatX \tBeatY \tdDspX[cm] \tdDspY[cm] \tdNuX \tdNuY \tBetaX \tBetaY \tBetaX_ref "
      "\tBetaY_ref"};
  // The twelve fields follow the order of the heading above; change both together. A value not
  // known prints as "-" and so still fills its column.
  for (const OpticsDifferenceRow& r : d.rows)
    lines.push_back(format("%s\t%.2f", r.name.c_str(), r.s) + "\t" + value(r.beat[0]) + "\t" +
                    value(r.beat[1]) + "\t" + value(r.disp[0]) + "\t" + value(r.disp[1]) + "\t" +
                    value(r.phase[0]) + "\t" + value(r.phase[1]) + "\t" + value(r.current.betaX) + "\t" +
                    value(r.current.betaY) + "\t" + value(r.reference.betaX) + "\t" +
                    value(r.reference.betaY));
  return lines;
}

std::vector<std::string> opticsSummaryLines(const OpticsSummary& reference, const OpticsSummary& current,
                                            const OpticsDifference& d) {
  std::vector<std::string> lines;
  lines.push_back(d.interpolated ? "Compared at the reference's positions (the element lists differ: the "
                                   "current functions interpolated)"
                                 : "Compared element by element (the same element list)");
  // Points of the reference beyond the lattice have no row, so their number is told here instead.
  if (d.outside > 0) lines.push_back(format("%d reference points outside the lattice left out", d.outside));
  lines.push_back(" \tReference \tCurrent \tChange");
  const auto row = [&lines](const char* name, double a, double b) {
    // A change needs both sides: when the reference tune is not known and the current one is 5.2,
    // the difference is not finite either, and the row reads "-", 5.2, "-".
    lines.push_back(std::string(name) + " \t" + value(a) + " \t" + value(b) + " \t" + value(b - a));
  };
  row("Qx", reference.tuneX, current.tuneX);
  row("Qy", reference.tuneY, current.tuneY);
  row("Chromaticity X", reference.chromaticityX, current.chromaticityX);
  row("Chromaticity Y", reference.chromaticityY, current.chromaticityY);
  row("Momentum compaction", reference.momentumCompaction, current.momentumCompaction);
  const char* plane[] = {"X", "Y"};
  for (size_t k = 0; k < 2; ++k) {
    const PlaneDifference& p = d.planes[k];
    lines.push_back(
        format("Beta-beat %s: max=%g at S=%g cm \trms=%g", plane[k], p.maxBeat, p.maxBeatS, p.rmsBeat));
    lines.push_back(format("Dispersion %s: max|dD|=%g cm \trms=%g cm \tPhase: max|dNu|=%g", plane[k],
                           p.maxDisp, p.rmsDisp, p.maxPhase));
  }
  return lines;
}

std::optional<OpticsTableFile> tableOptics(const std::string& text, const std::string& name, Ui& ui) {
  OpticsTableReadResult table = readOpticsTable(text);
  if (!table.ok) {
    ui.message(name + ": " + table.error, kReferenceCaption);
    return std::nullopt;
  }
  // A source named in the table itself is kept; the file's name is used only where there is none.
  if (table.table.source.empty()) table.table.source = name;
  return std::move(table.table);
}

std::optional<ReferenceOptics> referenceOfText(const std::string& text, const std::string& name,
                                               const std::string& directory, Session& like) {
  Ui& ui = like.ui();
  // The content decides, not the file extension. An optics table fills just optics and name: fine,
  // latticeText and betas4D stay empty, and the code that uses them takes that as "not available".
  if (!isLatticeText(text)) {
    std::optional<OpticsTableFile> table = tableOptics(text, name, ui);
    if (!table) return std::nullopt;
    ReferenceOptics reference;
    reference.optics = std::move(*table);
    reference.name = name;
    return reference;
  }
  // A lattice file is computed in a session of its own, so the open lattice and its windows stay
  // as they are. The host is declared before the session and therefore outlives it. Messages still
  // reach the user, because the ui is shared.
  HeadlessWindowHost host;
  Session session(ui, host);
  const WindowId window = host.createTextWindow(kLatticeTitle + name, true);
  host.textWindow(window)->setText(text);
  // The window must exist, hold the text and be named as the lattice window before
  // currentReference runs, since that analyses what it finds there.
  session.latticeWindow = window;
  session.latticeDirectory = directory;
  // The caller's settings are copied so that the file is computed with the same plot points and
  // integration step as the lattice it will be compared with.
  session.control = like.control;
  session.integrationStep = like.integrationStep;
  std::optional<ReferenceOptics> reference = currentReference(session);
  // latticeName saw only the temporary window; the given name replaces its answer in both places
  // where it was stored.
  if (reference) reference->name = reference->optics.source = name;
  return reference;
}

namespace {

constexpr const char* kReferenceFileFilter =
    "(*.ref)|*.ref|TFS table (*.tfs)|*.tfs|Lattice (*.opt)|*.opt|All Files (*.*)|*.*|";
constexpr const char* kNoPointWithin = "The reference has no point within the lattice";
constexpr size_t kChangedLinesShown = 20;

std::string latticeName(Session& session) {
  // The file name when the text has one, otherwise the window's title, otherwise an empty string.
  const TextWindow* text = session.latticeText();
  if (text && text->fileName()) return *text->fileName();
  return session.latticeWindowTitle().value_or(std::string());
}

// The coupled betas where the lattice has a coupled start, quietly none where it has not: a line
// without its 4D_BetaBlock, a ring without a coupled periodic solution.
ReferenceCurves coupledBetas(Session& session) {
  TwissState4D start;
  if (session.control.isRing()) {
    // A text returned here says why there is no periodic solution. It is dropped, since a lattice
    // without coupled optics is still a good reference.
    if (!periodicState4D(opticsContext(session), session.lattice, start).empty()) return {};
  } else {
    BetaBlockText block = sessionBetaBlock(session);
    // The block is looked for before it is read, so a line that simply has none ends here.
    if (findBlockLine(block, kBetaBlockStart) < 0) return {};
    if (read4DBetaBlock(block, false, session.coupledOpticsUpdate, start) != 0) return {};
  }
  Coupled4DPlotOptions options;
  options.points = std::max(session.control.plotPoints, 2);
  const Coupled4DPlotData data =
      coupled4DPlotData(Coupled4DPlotKind::Betas, opticsContext(session), session.lattice, start, options);
  if (data.stop != Coupled4DStop::None) return {};
  ReferenceCurves curves;
  // The arrays can be longer than the number of points computed; just the first count values are
  // taken.
  const size_t count = static_cast<size_t>(data.count);
  curves.x.assign(data.s.begin(), data.s.begin() + static_cast<std::ptrdiff_t>(count));
  for (size_t c = 0; c < curves.y.size() && c < data.curves.size(); ++c)
    curves.y[c].assign(data.curves[c].values.begin(),
                       data.curves[c].values.begin() + static_cast<std::ptrdiff_t>(count));
  return curves;
}

}  // namespace

std::optional<ReferenceOptics> currentReference(Session& session) {
  // Goes first because it analyses the lattice and gives the coupling warning. The fine step below
  // depends on the total length from that analysis.
  std::optional<OpticsTableFile> optics = latticeOptics(session);
  if (!optics) return std::nullopt;
  ReferenceOptics reference;
  reference.fineStepCm = fineStepCm(session);
  // The same optics a second time, in pieces of the plots' spacing. The element exits serve the
  // tables and the saved file, these points the difference plots.
  std::optional<std::vector<OpticsPoint>> fine = analysedOptics(session, reference.fineStepCm, false);
  if (!fine) return std::nullopt;
  reference.fine = std::move(*fine);
  reference.name = latticeName(session);
  optics->source = reference.name;
  reference.optics = std::move(*optics);
  // Kept so that compareReferenceCommand can later list which lattice lines have changed.
  reference.latticeText = session.latticeText()->text();
  reference.betas4D = coupledBetas(session);
  return reference;
}

bool setReferenceFromFile(Session& session, const std::string& path) {
  const std::optional<std::string> text = readWholeFile(path);
  if (!text) {
    session.ui().message(path, kOpenErrorCaption);
    return false;
  }
  std::optional<ReferenceOptics> reference = referenceOfText(*text, path, directoryOf(path), session);
  if (!reference) return false;
  // Replaced only after the whole file has been read and computed; on failure the former reference
  // stays. The plots are not redrawn here but by referenceFromFileCommand.
  session.reference = std::move(reference);
  return true;
}

// Lists removed lines with "-" and added ones with "+". For A B C D against A X C D the head is 1
// and the tail 2, which leaves B against X, and the result is "- B" and "+ X".
std::vector<std::string> changedLatticeLines(std::string_view before, std::string_view after, size_t limit) {
  const std::vector<std::string> a = splitLines(before), b = splitLines(after);
  // What lies outside the longest common subsequence of lines changed. The common head and tail
  // are left out first: a change is mostly a line or two.
  size_t head = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
  size_t tail = 0;
  // The bounds subtract the head so that no line is counted in both. For A A against A the head
  // takes the single line of b, the tail must stay 0, and the second A is reported as removed.
  // Without this the sizes below would wrap around.
  while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail])
    ++tail;
  const size_t n = a.size() - head - tail, m = b.size() - head - tail;
  std::vector<std::string> lines;
  size_t changed = 0;
  const auto add = [&](char sign, const std::string& line) {
    // Counting goes on past the limit while the lines are dropped: 25 changes with a limit of 20
    // give 20 lines and "... and 5 more changed lines".
    if (changed++ < limit) lines.push_back(std::string(1, sign) + " " + line);
  };
  // A whole lattice rewritten (a new energy, the mirror image) would need a table of gigabytes:
  // then the lines between the head and the tail are listed as they were and as they are.
  constexpr size_t kLargestTable = size_t{1} << 22;
  // Dividing instead of multiplying avoids an overflow of n * m, and the test of m avoids a
  // division by zero. 2000 by 2000 lines still get a table (4194304 / 2000 is 2097), 3000 by 3000
  // do not (1398).
  if (n > 0 && m > 0 && n > kLargestTable / m) {
    for (size_t i = 0; i < n; ++i) add('-', a[head + i]);
    for (size_t j = 0; j < m; ++j) add('+', b[head + j]);
  } else {
    // common[i][j] is the length of the longest common subsequence of what remains from line i of
    // the old middle part and line j of the new one. The extra row and column stand for an
    // exhausted side and stay 0.
    std::vector<std::vector<unsigned>> common(n + 1, std::vector<unsigned>(m + 1, 0));
    // Filled from the end, as an entry needs its neighbours below and to the right. Testing before
    // the decrement lets the unsigned index reach 0 without wrapping.
    for (size_t i = n; i-- > 0;)
      for (size_t j = m; j-- > 0;)
        common[i][j] = a[head + i] == b[head + j] ? common[i + 1][j + 1] + 1
                                                  : std::max(common[i + 1][j], common[i][j + 1]);
    size_t i = 0, j = 0;
    // Walks forward from the start: equal lines are passed over, otherwise the step is taken that
    // keeps the longer common rest. On a tie the old line goes first, so a replaced line shows as
    // "-" followed by "+". When one side is exhausted, the rest of the other is listed.
    while (i < n || j < m) {
      if (i < n && j < m && a[head + i] == b[head + j]) {
        ++i;
        ++j;
      } else if (j >= m || (i < n && common[i + 1][j] >= common[i][j + 1])) {
        add('-', a[head + i++]);
      } else {
        add('+', b[head + j++]);
      }
    }
  }
  if (changed > limit) lines.push_back(format("... and %zu more changed lines", changed - limit));
  return lines;
}

namespace {

// True when beta, alfa, dispersion and its slope are finite in both planes, which is what
// interpolating between points relies on. The phases are not tested. A measured optics, with
// values missing, gives false.
bool hasSlopes(const OpticsPoint& p) {
  const TwissState& t = p.twiss;
  for (const double v : {t.betaX, t.betaY, t.alfaX, t.alfaY, t.dispX, t.dispY, t.dispPrX, t.dispPrY})
    if (!std::isfinite(v)) return false;
  return true;
}

float metres(double cm) { return static_cast<float>(cm / kCentimetresPerMetre); }

}  // namespace

void setCoupledReferenceCurves(PlotModel& plot, const std::optional<ReferenceOptics>& reference) {
  // Cleared before the test, so a plot drawn after the reference has gone, or with one without
  // coupled betas, does not keep the old curves.
  plot.clearReference();
  if (!reference || reference->betas4D.empty()) return;
  // Copied as they are: these came from a coupled plot's own data, so they do not pass through
  // metres() as the points in setReferenceCurves do.
  plot.referenceX = reference->betas4D.x;
  for (size_t c = 0; c < kPlotCurves; ++c) plot.referenceY[c] = reference->betas4D.y[c];
}

void setReferenceCurves(PlotModel& plot, const std::optional<ReferenceOptics>& reference) {
  plot.clearReference();
  if (!reference || reference->optics.points.empty()) return;
  const std::vector<OpticsPoint>& points = reference->optics.points;
  // The four curves are filled in the fixed order beta X, beta Y, dispersion X, dispersion Y, and
  // each call adds one value to every one of them, so they stay as long as referenceX.
  auto add = [&plot](double sCm, const TwissState& t) {
    plot.referenceX.push_back(metres(sCm));
    plot.referenceY[0].push_back(metres(t.betaX));
    plot.referenceY[1].push_back(metres(t.betaY));
    plot.referenceY[2].push_back(metres(t.dispX));
    plot.referenceY[3].push_back(metres(t.dispY));
  };
  // pointCount may be negative or exceed the array; the smaller, non-negative number is the one
  // that can be read.
  const size_t count = std::min(static_cast<size_t>(std::max(plot.pointCount, 0)), plot.x.size());
  // With values missing, or with fewer than two plot points to follow, the reference is drawn at
  // its own points. Otherwise it is interpolated at the plot's positions, so both curves have the
  // same resolution.
  if (!std::all_of(points.begin(), points.end(), hasSlopes) || count < 2) {
    for (const OpticsPoint& p : points) add(p.s, p.twiss);
    return;
  }
  const double first = points.front().s, last = points.back().s;
  for (size_t i = 0; i < count; ++i) {
    // Plot positions are metres, the reference's are centimetres: x = 2.5 looks up s = 250.
    const double s = static_cast<double>(plot.x[i]) * kCentimetresPerMetre;
    // No extrapolation: where the reference does not reach, its curve has no point.
    if (s < first || s > last) continue;
    add(s, interpolateOptics(points, s));
  }
}

namespace {

// What distinguishes the two difference plots, so that differencePlotCommand can serve both.
// curveCount also selects the data: 4 means beta-beat and dispersion, otherwise the two phases are
// drawn.
struct DifferencePlot {
  PlotSlot slot;
  const char* title;
  int curveCount;
  std::array<const char*, kPlotCurves> names;
  std::array<int, kPlotCurves> axis;
  std::array<const char*, 2> axisLabels;
  std::array<float, 2> halfRange;  // +- the limits of a new window without a difference yet
};

// The beats are relative numbers and the dispersion differences centimetres, hence two axes. An
// empty plot starts at +-0.1 and +-1.
constexpr DifferencePlot kBeatPlot{PlotSlot::BetaBeatPlot,
                                   "Beta-beat %d",
                                   4,
                                   {"BEAT_X", "BEAT_Y", "dDISP_X", "dDISP_Y"},
                                   {0, 0, 1, 1},
                                   {"BEAT_X&Y", "dDISP_X&Y[cm]"},
                                   {0.1f, 1.0f}};
// Both curves use the first axis. The missing label of the second is turned into an empty string
// when the plot is set up.
constexpr DifferencePlot kPhasePlot{
    PlotSlot::PhaseDifferencePlot, "Phase difference %d", 2, {"dQ_X", "dQ_Y", nullptr, nullptr}, {0, 0, 0, 0},
    {"dQ_X&Y", nullptr},           {0.01f, 0.01f}};

// The window's title: its own with what the comparison was.
std::string differenceTitle(const std::string& title, bool interpolated) {
  // An earlier suffix is cut off first, so repeated refreshes do not pile them up: "Beta-beat 3 -
  // element by element" goes back to "Beta-beat 3". The hyphen within the name has no spaces
  // around it and is not taken for the separator.
  std::string base = title.substr(0, title.find(" - "));
  return base + (interpolated ? " - interpolated at the reference's S" : " - element by element");
}

void reportNoPointWithin(Session& session) { session.ui().message(kNoPointWithin, kReferenceCaption); }

// The current optics against the reference along the machine, as fine as the reference has it;
// none after the message.
std::optional<OpticsDifference> plotDifference(Session& session) {
  // No message here: without a reference the command simply does nothing.
  if (!session.reference) return std::nullopt;
  const ReferenceOptics& reference = *session.reference;
  const bool fine = !reference.fine.empty();
  // Uses the step stored with the reference, not one from the present length, so that an otherwise
  // equal lattice is cut into the same pieces. A reference from a table has no fine points and is
  // compared at the element exits.
  const std::optional<std::vector<OpticsPoint>> current =
      analysedOptics(session, fine ? reference.fineStepCm : 0, true);
  if (!current) return std::nullopt;
  OpticsDifference d = compareOptics(fine ? reference.fine : reference.optics.points, *current);
  if (d.rows.empty()) {
    reportNoPointWithin(session);
    return std::nullopt;
  }
  return d;
}

// Widens the limits of an axis whose curves left them (the plot follows a growing change), and
// keeps them otherwise, a zoom by hand included. A new window fits them to its curves, unless
// they show no difference yet.
void fitDifferenceLimits(PlotModel& plot, bool newWindow) {
  for (size_t axis = 0; axis < 2; ++axis) {
    // A new window starts from 0 to 0, so the first value other than zero counts as outside, and
    // beats from -0.02 to 0.03 give just that range to niceLimits. An open window starts from its
    // present limits: with +-0.1 and a value of 0.15 the range becomes -0.1 to 0.15.
    double low = newWindow ? 0 : plot.yMin[axis], high = newWindow ? 0 : plot.yMax[axis];
    bool outside = false;
    for (const PlotCurve& curve : plot.curves) {
      if (!curve.hasData() || static_cast<size_t>(curve.axis == 1 ? 1 : 0) != axis) continue;
      // Stops at pointCount, because a reused window's arrays may still hold values of a longer
      // earlier run behind it.
      for (int i = 0; i < plot.pointCount && i < static_cast<int>(curve.y.size()); ++i) {
        const double v = curve.y[static_cast<size_t>(i)];
        // Unknown values are passed over; a NaN or an infinity would spoil the limits.
        if (!std::isfinite(v) || (v >= low && v <= high)) continue;
        outside = true;
        low = std::min(low, v);
        high = std::max(high, v);
      }
    }
    // An axis whose curves are all zero in a new window ends up here and keeps the half range
    // given by the setup.
    if (!outside) continue;
    const auto limits = niceLimits(low, high);
    plot.yMin[axis] = static_cast<float>(limits[0]);
    plot.yMax[axis] = static_cast<float>(limits[1]);
  }
}

void differencePlotCommand(Session& session, const DifferencePlot& k) {
  // Computed before any window is opened or changed, so a failure leaves an open plot as it was.
  const std::optional<OpticsDifference> d = plotDifference(session);
  if (!d) return;
  const Lattice& lattice = session.lattice;
  PlotSetup setup;
  setup.titlePattern = k.title;
  setup.xMax = metres(lattice.totalLength);
  setup.pointCapacity = static_cast<int>(d->rows.size());
  setup.curveCount = k.curveCount;
  for (size_t i = 0; i < static_cast<size_t>(k.curveCount); ++i) {
    setup.curveNames[i] = k.names[i];
    setup.curveAxis[i] = k.axis[i];
  }
  for (size_t a = 0; a < 2; ++a) {
    setup.axisLabels[a] = k.axisLabels[a] ? k.axisLabels[a] : "";
    setup.yMin[a] = -k.halfRange[a];
    setup.yMax[a] = k.halfRange[a];
  }
  const PlotTarget target = beginPlot(session, k.slot, setup);
  PlotModel& plot = target.window->model();
  const size_t count = d->rows.size();
  // The arrays grow but do not shrink; pointCount, set after the loop, says how much of them is
  // valid.
  plot.x.resize(std::max(plot.x.size(), count));
  for (size_t c = 0; c < static_cast<size_t>(k.curveCount); ++c)
    plot.curves[c].y.resize(std::max(plot.curves[c].y.size(), count));
  for (size_t i = 0; i < count; ++i) {
    const OpticsDifferenceRow& r = d->rows[i];
    plot.x[i] = metres(r.s);
    if (k.curveCount == 4) {
      plot.curves[0].y[i] = static_cast<float>(r.beat[0]);
      plot.curves[1].y[i] = static_cast<float>(r.beat[1]);
      plot.curves[2].y[i] = static_cast<float>(r.disp[0]);
      plot.curves[3].y[i] = static_cast<float>(r.disp[1]);
    } else {
      plot.curves[0].y[i] = static_cast<float>(r.phase[0]);
      plot.curves[1].y[i] = static_cast<float>(r.phase[1]);
    }
  }
  plot.pointCount = static_cast<int>(count);
  plot.setElements(lattice);
  // A measured optics (no slopes) is known at its monitors only: they are marked.
  const std::vector<OpticsPoint>& points = session.reference->optics.points;
  plot.markPoints = session.reference->fine.empty() && !std::all_of(points.begin(), points.end(), hasSlopes);
  // Needs the curves and pointCount in place, as it searches them for values beyond the limits.
  fitDifferenceLimits(plot, target.created);
  // Set on each run, since an edit of the element list can switch the comparison between by
  // element and interpolated.
  session.setPlotTitle(*target.window, differenceTitle(target.window->title(), d->interpolated));
  endPlot(session, target);
}

// The open plots that show the reference are drawn again with the new one.
void refreshReferencePlots(Session& session) {
  // A reference can be read from a file with no lattice open; there is then no current optics to
  // draw against it.
  if (session.latticeWindow == kNoWindow) return;
  for (const ViewRefresh& view : viewRefreshTable()) {
    const bool showsReference = view.slot == PlotSlot::BetasPlot || view.slot == PlotSlot::Betas4DPlot ||
                                view.slot == PlotSlot::BetaBeatPlot ||
                                view.slot == PlotSlot::PhaseDifferencePlot;
    // Running the plot's own command recomputes it with the new reference. The window test keeps
    // this from opening plots the user does not have.
    if (showsReference && session.plotWindow(view.slot)) session.execute(view.command);
  }
}

void setReferenceCommand(Session& session) {
  std::optional<ReferenceOptics> reference = currentReference(session);
  if (!reference) return;
  // Reached only with a complete new reference; if the lattice fails to analyse or close, the
  // former one stays.
  session.reference = std::move(reference);
  refreshReferencePlots(session);
}

void referenceFromFileCommand(Session& session) {
  const std::optional<std::string> path = session.ui().openFileName(kReferenceFileFilter);
  if (!path || !setReferenceFromFile(session, *path)) return;
  refreshReferencePlots(session);
}

void saveReferenceCommand(Session& session) {
  if (!session.reference) return;
  const TextWindow* text = session.latticeText();
  std::optional<std::string> path;
  // A lattice with a file name gets its reference file beside it without a question; the dialog is
  // for a text that has not been saved yet.
  if (text && text->fileName())
    path = referenceFileBeside(*text->fileName());
  else
    path = session.ui().saveFileName(kReferenceFileFilter, "");
  if (!path) return;
  // Just the optics at the element exits and the summary are written. The fine points, the lattice
  // text and the coupled curves are not part of the file.
  if (!writeWholeFile(*path, opticsTableText(session.reference->optics))) {
    session.ui().message(*path, kSaveErrorCaption);
    return;
  }
  session.ui().message(*path, "Save is done to file -");
}

void clearReferenceCommand(Session& session) {
  session.reference.reset();
  for (const PlotSlot slot : {PlotSlot::BetasPlot, PlotSlot::Betas4DPlot})
    if (PlotWindow* betas = session.plotWindow(slot)) {
      // The overlays are taken off and the windows redrawn without recomputing, since the current
      // curves have not changed.
      betas->model().clearReference();
      betas->requestRedraw(true);
    }
  // Without a reference there is nothing to show the difference from.
  for (const PlotSlot slot : {PlotSlot::BetaBeatPlot, PlotSlot::PhaseDifferencePlot})
    if (PlotWindow* window = session.plotWindow(slot)) session.closePlotWindow(*window);
}

void compareReferenceCommand(Session& session) {
  if (!session.reference) return;
  const ReferenceOptics& reference = *session.reference;
  // Points at the element exits, like reference.optics.points, so that rows can be matched by
  // element; the fine points serve the plots alone.
  const std::optional<OpticsTableFile> current = latticeOptics(session);
  if (!current) return;
  const OpticsDifference d = compareOptics(reference.optics.points, current->points);
  if (d.rows.empty()) {
    reportNoPointWithin(session);
    return;
  }
  TextTable table;
  table.beginTable(session.textOutputWindow());
  table.appendLine("Reference: " + reference.name);
  for (const std::string& line : opticsSummaryLines(reference.optics.summary, current->summary, d))
    table.appendLine(line);
  // Empty for a reference read from an optics table; there is then no text to compare with and the
  // section is left out.
  if (!reference.latticeText.empty()) {
    const std::vector<std::string> changed =
        changedLatticeLines(reference.latticeText, session.latticeText()->text(), kChangedLinesShown);
    table.appendLine(changed.empty() ? std::string("The lattice text is as it was")
                                     : std::string("Lattice lines changed since the reference:"));
    for (const std::string& line : changed) table.appendLine(line);
  }
  table.appendLine("");
  for (const std::string& line : opticsDifferenceLines(d)) table.appendLine(line);
  table.endTable();
}

}  // namespace

void installReferenceCommands(Session& session) {
  session.setCommandHandler(CommandId::SetReference, setReferenceCommand);
  session.setCommandHandler(CommandId::ReferenceFromFile, referenceFromFileCommand);
  session.setCommandHandler(CommandId::SaveReference, saveReferenceCommand);
  session.setCommandHandler(CommandId::ClearReference, clearReferenceCommand);
  // Both difference plots run through one function; the constant given to it decides the slot, the
  // curves and the axes.
  session.setCommandHandler(CommandId::BetaBeat, [](Session& s) { differencePlotCommand(s, kBeatPlot); });
  session.setCommandHandler(CommandId::PhaseDifference,
                            [](Session& s) { differencePlotCommand(s, kPhasePlot); });
  session.setCommandHandler(CommandId::CompareReference, compareReferenceCommand);
}

}  // namespace kelta
