/*
 * Shows the coupled functions along the lattice as plots, as tables and at a single element. The
 * plot commands share one path: get the start state, sample the curves, then copy them into a new
 * or reused window. The tables also need eigenvectors, which functions4DStart supplies alike for
 * the text window and for a file. Each path ends early when the start state is not ready, so a
 * stopped fit or a fault leaves existing windows and files as they were.
 */
#include "app/commands/coupled_views_commands.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/coupled_commands.h"
#include "app/commands/reference_optics.h"
#include "app/commands/report_dialogs.h"
#include "app/commands/views_commands.h"
#include "app/plots/plot_fill.h"
#include "app/text/text_output.h"
#include "common/format.h"
#include "common/text_functions.h"
#include "optics/trajectory.h"
#include "optics/twiss.h"

namespace kelta {

namespace {

constexpr const char* kFunctionsAt4DTitle = "4D-Beta and 4D-Dispersion Functions view";
constexpr const char* kSaveError = "Error to open file for save. File name -";

// The slot each kind draws into, known before the sampling so that a reused window keeps its
// number of points.
PlotSlot plotSlotOf(Coupled4DPlotKind kind) {
  switch (kind) {
    case Coupled4DPlotKind::Betas: return PlotSlot::Betas4DPlot;
    case Coupled4DPlotKind::Dispersion: return PlotSlot::Dispersion4DPlot;
    case Coupled4DPlotKind::Sizes:
    case Coupled4DPlotKind::Projections: return PlotSlot::Sizes4DPlot;
    case Coupled4DPlotKind::Phases: return PlotSlot::Phases4DPlot;
  }
  return PlotSlot::Betas4DPlot;
}

// Names, axes and titles of the curves; Sizes and Projections share a window, so a reused
// window gets them again.
void applyCurves(PlotModel& plot, const Coupled4DPlotData& data) {
  for (size_t i = 0; i < kPlotCurves; ++i) {
    // Slots beyond the new data are cleared as well. If a window that held four curves now gets
    // two, the last two lose their names and go to axis 0 instead of keeping old labels.
    const bool used = i < data.curves.size();
    plot.curves[i].name = used ? data.curves[i].name : std::string();
    plot.curves[i].axis = used ? data.curves[i].axis : 0;
  }
  plot.axisLabel = data.axisTitles;
}

void plot4DCommand(Session& session, Coupled4DPlotKind kind) {
  // These two kinds depend on the emittances, so the beta block is read even for a ring. The same
  // flag later resets the right axis.
  const bool sizes = kind == Coupled4DPlotKind::Sizes || kind == Coupled4DPlotKind::Projections;
  const Start4DResult start = start4DState(session, sizes);
  if (!start.ready()) return;
  const PlotSlot slot = plotSlotOf(kind);
  PlotWindow* reused = session.plotWindow(slot);
  Coupled4DPlotOptions options;
  // A reused window is sampled with its own capacity, whatever the control dialog says now. A new
  // one takes plotPoints but at least 2, so a setting of 0 or 1 gives 2 and 500 stays 500.
  options.points = reused ? reused->model().pointCapacity : std::max(session.control.plotPoints, 2);
  const BetasPlotScale& b = session.betasPlotScale;
  options.betasScale = {b.leftMin, b.leftMax, b.rightMin, b.rightMax};
  const Lattice& lattice = session.lattice;
  const Coupled4DPlotData data =
      coupled4DPlotData(kind, opticsContext(session), lattice, start.state, options);

  showCoupled4DPlot(session, slot, data, options.points, sizes);
  if (kind != Coupled4DPlotKind::Betas) return;
  // The window is looked up again because the one found before sampling is null when the plot has
  // just been created. The reference curves are set after the plot was finished, hence the extra
  // redraw.
  if (PlotWindow* window = session.plotWindow(slot)) {
    setCoupledReferenceCurves(window->model(), session.reference);
    window->requestRedraw(true);
  }
}

}  // namespace

void showCoupled4DPlot(Session& session, PlotSlot slot, const Coupled4DPlotData& data, int points,
                       bool resetRightRange) {
  PlotSetup setup;
  setup.titlePattern = data.titlePattern;
  setup.xMax = static_cast<float>(data.xMax);
  setup.yMin = {static_cast<float>(data.leftRange[0]), static_cast<float>(data.rightRange[0])};
  setup.yMax = {static_cast<float>(data.leftRange[1]), static_cast<float>(data.rightRange[1])};
  setup.pointCapacity = points;
  setup.curveCount = static_cast<int>(data.curves.size());
  // Bounded twice because the plot has only kPlotCurves slots; further curves are not drawn.
  for (size_t i = 0; i < data.curves.size() && i < kPlotCurves; ++i) {
    setup.curveNames[i] = data.curves[i].name;
    setup.curveAxis[i] = data.curves[i].axis;
  }
  setup.axisLabels = data.axisTitles;

  const PlotTarget target = beginPlot(session, slot, setup);
  PlotModel& plot = target.window->model();
  if (!target.created) {
    applyCurves(plot, data);
    // Sizes and Projections draw into the same window, so its right axis could still have the
    // range of the other kind. The left range is not set here.
    if (resetRightRange) {
      plot.yMin[1] = setup.yMin[1];
      plot.yMax[1] = setup.yMax[1];
    }
  }
  const size_t count = static_cast<size_t>(data.count);
  // The buffers grow but do not shrink; pointCount tells how many entries count. With 500 entries
  // and 300 new points, the first 300 are overwritten and the rest are left unused. The data must
  // hold at least count positions and as many values in each curve.
  if (plot.x.size() < count) plot.x.resize(count);
  std::copy_n(data.s.begin(), count, plot.x.begin());
  for (size_t c = 0; c < data.curves.size() && c < kPlotCurves; ++c) {
    std::vector<float>& y = plot.curves[c].y;
    if (y.size() < count) y.resize(count);
    std::copy_n(data.curves[c].values.begin(), count, y.begin());
  }
  plot.pointCount = data.count;
  // The names are taken by the index of the ends, so there must be at least as many of them.
  for (size_t j = 0; j < data.elementEnds.size(); ++j)
    plot.addElement(data.elementEnds[j], data.elementNames[j]);
  endPlot(session, target);

  // Told after the plot is finished, so the part computed before the stop is already in the
  // window.
  if (data.stop != Coupled4DStop::None) session.ui().message(data.message, data.caption);
}

bool writeTableFile(const std::string& path, const std::string& text, std::string& message) {
  // The message is set only on failure; after a success it keeps whatever the caller had in it.
  const bool written = writeWholeFile(path, text);
  if (!written) message = std::string(kSaveError) + " " + path;
  return written;
}

void betas4DCommand(Session& session) { plot4DCommand(session, Coupled4DPlotKind::Betas); }
void dispersion4DCommand(Session& session) { plot4DCommand(session, Coupled4DPlotKind::Dispersion); }
void sizes4DCommand(Session& session) { plot4DCommand(session, Coupled4DPlotKind::Sizes); }
void sizeProjectionsCommand(Session& session) { plot4DCommand(session, Coupled4DPlotKind::Projections); }
void phases4DCommand(Session& session) { plot4DCommand(session, Coupled4DPlotKind::Phases); }

bool functions4DStart(Session& session, TwissState4D& state, EigenVectors4D& vectors) {
  const Start4DResult start = start4DState(session);
  if (!start.ready()) return false;
  state = start.state;
  // A line has no periodic solution, so its eigenvectors are built from the start state. For a
  // ring they come from the matrix of the whole period.
  if (!session.control.isRing()) {
    vectors = eigenvectorsFromTwiss4D(state);
    return true;
  }
  const TransferMatrix m = periodMatrix(session.lattice, &session.control, &session.ui()).matrix;
  Eigenvalues4D lambda{};
  // The user is told here, so callers just return. The state has been filled by then, but it must
  // not be used without the vectors.
  if (eigenAnalysis4D(m, lambda, vectors, session.ui()) != 0) {
    session.ui().message(kCannotCloseLattice4D, k4DViewCaption);
    return false;
  }
  return true;
}

Functions4DOptions functions4DOptions(const Session& session, bool toFile) {
  // A copy, so that choosing between file and window does not change the options kept in the
  // session.
  Functions4DOptions o = session.functionReport.options;
  o.toFile = toFile;
  return o;
}

void functions4DCommand(Session& session) {
  // The dialog edits the session's stored options directly. It comes before the idle test inside
  // functions4DStart, so cancelling it does not stop a running fit.
  if (!functionDialogTable().run(session.ui(), session.functionReport.options)) return;
  TwissState4D start;
  EigenVectors4D vectors;
  if (!functions4DStart(session, start, vectors)) return;
  TextTable table;
  table.beginTable(session.textOutputWindow());
  // Lines go into the window as they are produced, so those written before a fault stay there and
  // the message follows once the table is closed.
  const Functions4DResult r = functions4DTable(opticsContext(session), session.lattice, start, vectors,
                                               functions4DOptions(session, false),
                                               [&](std::string_view text, bool) { table.appendLine(text); });
  table.endTable();
  if (!r.message.empty()) session.ui().message(r.message, k4DViewCaption);
}

bool writeFunctions4DTable(Session& session, const std::string& path, std::string& message) {
  TwissState4D start;
  EigenVectors4D vectors;
  if (!functions4DStart(session, start, vectors)) {
    // An empty message with a false result tells the caller to show nothing more: either a fit was
    // asked to stop or the fault has been reported already.
    message.clear();
    return false;
  }
  const Functions4DOptions o = functions4DOptions(session, true);
  // The table is gathered in memory and written only when it is complete, so a fault on the way
  // does not touch an existing file at the path.
  std::string buffer;
  const Functions4DResult r =
      functions4DTable(opticsContext(session), session.lattice, start, vectors, o,
                       savedTableLines(buffer, o.printEnergy, session.lattice.positions.size()));
  if (!r.message.empty()) {
    message = r.message;
    return false;
  }
  return writeTableFile(path, buffer, message);
}

void functionsAtElement4DCommand(Session& session) {
  // Tested before the prompt, so the user is not asked for an element when a fit is running or the
  // lattice cannot be analysed. start4DState repeats both steps after the input.
  if (!session.passesIdleTest() || !session.analyseBeforeCommand()) return;
  const std::optional<std::string> typed =
      session.ui().inputLine(kFunctionsAt4DTitle, report_dialog::kElementPrompt,
                             format("%d", session.elementReportIndex), report_dialog::kNumberLength);
  if (!typed || !checkedNumber(session.ui(), report_dialog::kElementPrompt, *typed, NumberRule::Number))
    return;
  const Lattice& lattice = session.lattice;
  const int k = elementReportIndex4D(readElementNumber(*typed), static_cast<int>(lattice.positions.size()));
  // The index given by elementReportIndex4D is kept rather than the typed text, so the next prompt
  // offers the element really used. It is kept even if the computation below fails.
  session.elementReportIndex = k;
  const Start4DResult start = start4DState(session);
  if (!start.ready()) return;
  const FunctionsAtElement4D at = functionsAtElement4D(opticsContext(session), lattice, start.state, k);
  if (!at.message.empty()) {
    session.ui().message(at.message, k4DViewCaption);
    return;
  }
  std::vector<std::string> lines = functionsAtElement4DLines(lattice, at);
  if (const std::optional<ExcitedOrbitReport> report = excitedOrbitReport(session)) {
    std::vector<std::string> orbit;
    // The first line of this report is the path lengthening. Element 0 gets all the lines; for
    // element 5 copying starts at the second.
    appendExcitedOrbitReport(*report, orbit);
    // The path lengthening belongs to the whole lattice only.
    const auto from = orbit.begin() + (at.element == 0 ? 0 : 1);
    lines.insert(lines.end(), from, orbit.end());
  }
  TextTable table;
  table.beginTable(session.textOutputWindow4D());
  for (const std::string& line : lines) table.appendLine(line);
  table.endTable();
}

void installCoupledViewCommands(Session& session) {
  // The five plot commands differ only in the kind they pass on, so another kind needs a slot in
  // plotSlotOf, a wrapper and a line here.
  session.setCommandHandler(CommandId::Betas4D, betas4DCommand);
  session.setCommandHandler(CommandId::Dispersion4D, dispersion4DCommand);
  session.setCommandHandler(CommandId::Sizes4D, sizes4DCommand);
  session.setCommandHandler(CommandId::SizeProjections, sizeProjectionsCommand);
  session.setCommandHandler(CommandId::Phases4D, phases4DCommand);
  session.setCommandHandler(CommandId::Functions4D, functions4DCommand);
  session.setCommandHandler(CommandId::FunctionsAtElement4D, functionsAtElement4DCommand);
}

}  // namespace kelta
