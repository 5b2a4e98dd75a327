/*
 * Closes, plots and tabulates the trajectory of the beam through the session's lattice. Each
 * command analyses the lattice first and then obtains a start vector: the plot and the tables
 * through trajectoryStart, the closing command through readTrajBlock. The plot copies computed
 * curves into a window that may be reused, while the three table routines share one line generator
 * and differ in where its lines go. The closure settings and the report options live in the
 * session, so a choice made in the dialog also governs the tables produced without one.
 */
#include "app/commands/trajectory_commands.h"

#include <cstring>

#include "app/commands/report_dialogs.h"
#include "app/plots/plot_fill.h"
#include "app/text/text_output.h"
#include "common/format.h"
#include "common/text_functions.h"
#include "optics/optics_views.h"
#include "optics/trajectory.h"
#include "optics/trajectory_walk.h"

namespace kelta {

namespace {

using namespace report_dialog;

// Width of the label field in a binary record, and so the offset of x. Changing it changes the
// file layout for every reader of such records.
constexpr size_t kRecordLabelBytes = 16;

namespace fl = report_dialog::labels;
namespace C = dialog_characters;

// The start vector of the table; false after the message.
bool tableStart(Session& session, bool close, ParticleVector& v) {
  AnalysisContext context = session.analysisContext();
  TrajectoryStart start;
  // The tables need only the orbit, so the rest of start is dropped here; trajectoryCommand passes
  // true as the fourth argument and hands the whole start on.
  if (trajectoryStart(context, session.trajectoryClosure, close, false, start) != 0) return false;
  v = start.orbit;
  return true;
}

// What a window needs to know about a plot mode. Only the first curveCount names belong to curves.
// axisLabel also serves as the mark by which trajectoryCommand recognises the kind a window holds,
// so it must differ between modes.
struct PlotKindSetup {
  int curveCount;
  std::array<const char*, 4> names;
  const char* axisLabel;
  bool errorBand;
};

PlotKindSetup plotKindSetup(TrajectoryPlotMode mode) {
  switch (mode) {
    case TrajectoryPlotMode::NormalisedByBeamSize:
      return {3, {"X/Ax", "Y/Ay", " R  ", ""}, "Dimensionless coord.", false};
    case TrajectoryPlotMode::WithBeamBoundaries:
      // The sizes are drawn as bands around the trajectory; they carry no names of their own.
      return {4, {"X&Ax", "Y&Ay", "", ""}, "Coordinates_X&Y[cm] ", true};
    case TrajectoryPlotMode::Normal:
    default: return {2, {" X  ", " Y  ", "", ""}, "Coordinates X&Y[cm] ", false};
  }
}

}  // namespace

const DialogTable<TrajectoryTableOptions>& trajectoryReportDialogTable() {
  using S = TrajectoryTableOptions;
  // Built once, on the first call, and shared by the dialog run, fill and read, so the rows and
  // the option fields they point to cannot drift apart. A step of zero is accepted; a negative one
  // is refused.
  static const DialogTable<S> table{
      "Trac Parameters",
      {
          textRow<S>(fl::kFilter, "", kFilterLength, &S::filter),
          checkRow<S>(fl::kMatchCase, &S::matchCase),
          checkRow<S>(fl::kPrintName, &S::printNames),
          refusing(NumberRule::NonNegative, realRow<S>(fl::kStep, C::kReal, kNumberLength, "%g", &S::step)),
          integerRow<S>(fl::kStart, C::kSignedDigits, kNumberLength, &S::startElement, readElementNumber),
          integerRow<S>(fl::kStop, C::kSignedDigits, kNumberLength, &S::stopElement, readElementNumber),
      }};
  return table;
}

DialogDescription trajectoryReportDialog(const TrajectoryReportSettings& settings) {
  return trajectoryReportDialogTable().fill(settings.options);
}

void readTrajectoryReportDialog(const DialogDescription& dialog, TrajectoryReportSettings& settings) {
  trajectoryReportDialogTable().read(dialog, settings.options);
}

void closeTrajectoryCommand(Session& session) {
  if (!session.analyseBeforeCommand()) return;
  const TrajectoryClosureSettings& settings = session.trajectoryClosure;
  AnalysisContext context = session.analysisContext();
  ParticleVector v{};
  if (readTrajBlock(context, false, false, settings.transverseOnly, v) != 0) return;
  const OpticsContext optics{&session.lattice, &session.control, &session.ui()};
  if (settings.linearClosure4D) {
    // Both closing routines signal failure with a nonzero or true result, the reverse of
    // tableStart. A failed linear closure ends here without a further message, whereas a failed
    // general one is reported below.
    if (closeLinear4D(optics, settings, v) != 0) return;
  } else if (closeGeneral(optics, settings, v)) {
    session.reportError(kCannotCloseTrajectory, "Close Error");
    return;
  }
  // Passes the closed vector on, now with true as the third argument. It must stay after the
  // closure, since the earlier returns keep an unclosed vector from getting this far.
  readTrajBlock(context, false, true, settings.transverseOnly, v);
}

void trajectoryCommand(Session& session) {
  if (!session.analyseBeforeCommand()) return;
  AnalysisContext context = session.analysisContext();
  TrajectoryStart start;
  if (trajectoryStart(context, session.trajectoryClosure, session.control.isRing(), true, start) != 0) return;
  const TrajectoryPlotMode mode = session.trajectoryClosure.trajectoryPlotMode;
  const Lattice& lattice = session.lattice;
  // This mode draws ratios to the beam size, so both emittances must be above zero; the negated
  // test also turns away NaN. It stands before beginPlot, so a refusal leaves an open window as it
  // was.
  if (mode == TrajectoryPlotMode::NormalisedByBeamSize && !(lattice.header.ex > 0 && lattice.header.ey > 0)) {
    session.ui().message(kZeroEmittanceMessage, kTrajectoryCaption);
    return;
  }
  const int points = std::max(session.control.plotPoints, 2);
  const TrajectoryPlotData data =
      trajectoryPlotData(opticsContext(session), lattice, start, mode, points, session.control.plotTotalSize);

  const PlotKindSetup kind = plotKindSetup(mode);
  const AxisLimits limits = session.trajectoryPlotScale[mode];
  PlotSetup setup;
  setup.titlePattern = "Beam trajectory %d";
  // Lattice lengths are in centimetres and the plot's abscissa in metres: 12500 cm gives an axis
  // ending at 125.
  setup.xMax = static_cast<float>(lattice.totalLength / kCentimetresPerMetre);
  setup.yMin = {static_cast<float>(limits.min), static_cast<float>(limits.min)};
  setup.yMax = {static_cast<float>(limits.max), static_cast<float>(limits.max)};
  setup.pointCapacity = points;
  setup.curveCount = kind.curveCount;
  for (size_t i = 0; i < kPlotCurves; ++i) setup.curveNames[i] = kind.names[i];
  setup.axisLabels = {kind.axisLabel, ""};

  const PlotTarget target = beginPlot(session, PlotSlot::TrajectoryPlot, setup);
  PlotModel& plot = target.window->model();
  // A window left from another plot kind would keep curves, names and limits of that kind.
  if (!target.created && plot.axisLabel[0] != kind.axisLabel) applyPlotSetup(plot, setup);
  // The arrays only grow, and pointCount tells how much of them is current. If 300 points follow
  // 500, the vectors keep 500 entries and the last 200 are leftovers that must not be read.
  const size_t count = data.s.size();
  if (plot.x.size() < count) plot.x.resize(count);
  std::copy(data.s.begin(), data.s.end(), plot.x.begin());
  // The number of curves filled comes from the data, but the number set up comes from
  // plotKindSetup, so the two must agree for each mode.
  for (size_t c = 0; c < static_cast<size_t>(data.curveCount); ++c) {
    auto& y = plot.curves[c].y;
    if (y.size() < count) y.resize(count);
    std::copy(data.curves[c].begin(), data.curves[c].end(), y.begin());
  }
  plot.pointCount = static_cast<int>(count);
  plot.errorBand = kind.errorBand;
  plot.setElements(lattice);
  endPlot(session, target);
  // Shown after endPlot, because exceeding the threshold does not discard the computed curves.
  if (data.thresholdExceeded) session.ui().message(kTrajectoryThresholdMessage, kTrajectoryCaption);
}

void typeTrajectoryCommand(Session& session) {
  if (!session.analyseBeforeCommand()) return;
  if (!trajectoryReportDialogTable().run(session.ui(), session.trajectoryReport.options)) return;
  ParticleVector v{};
  if (!tableStart(session, session.control.isRing(), v)) return;
  TextTable table;
  table.beginTable(session.textOutputWindow());
  const bool threshold =
      trajectoryTable(opticsContext(session), session.lattice, v, session.trajectoryReport.options,
                      [&](const TrajectoryTableLine& line) { table.appendLine(line.text); });
  table.endTable();
  if (threshold) session.ui().message(kTrajectoryThresholdMessage, kTrajectoryCaption);
}

// False means that the analysis or the start failed and line was never called. An exceeded
// threshold still gives true, after its message.
bool trajectoryTableLines(Session& session, const std::function<void(const TrajectoryTableLine&)>& line) {
  if (!session.analyseBeforeCommand()) return false;
  ParticleVector v{};
  if (!tableStart(session, session.control.isRing(), v)) return false;
  if (trajectoryTable(opticsContext(session), session.lattice, v, session.trajectoryReport.options, line))
    session.ui().message(kTrajectoryThresholdMessage, kTrajectoryCaption);
  return true;
}

// The caller decides on closure through close instead of the ring setting used by the other
// tables, and the remembered options apply without a dialog. With records false the result is
// text, headings included; with records true it is a run of fixed-size binary records without
// headings.
bool writeTrajectoryTable(Session& session, const std::string& path, bool close, bool records) {
  if (!session.analyseBeforeCommand()) return false;
  ParticleVector v{};
  if (!tableStart(session, close, v)) return false;
  std::string buffer;
  buffer.reserve(1 << 16);
  const bool threshold = trajectoryTable(
      opticsContext(session), session.lattice, v, session.trajectoryReport.options,
      [&](const TrajectoryTableLine& line) {
        if (!records) {
          buffer.append(line.text);
          buffer += " \n";
          return;
        }
        if (line.heading) return;
        // The zero fill pads short labels: "QF1" takes 3 bytes and 13 zeros follow. A label of 16
        // bytes or more fills the field with no terminator, and the excess is cut. With 8-byte
        // doubles, x starts at byte 16 and y at byte 24 of a 32-byte record, both in the machine's
        // own byte order.
        char record[kRecordLabelBytes + 2 * sizeof(double)] = {};
        std::memcpy(record, line.label.data(), std::min(line.label.size(), kRecordLabelBytes));
        std::memcpy(record + kRecordLabelBytes, &line.x, sizeof(double));
        std::memcpy(record + kRecordLabelBytes + sizeof(double), &line.y, sizeof(double));
        buffer.append(record, sizeof record);
      });
  // The file is written only once the whole table is in memory. A failed write returns before the
  // threshold message, while an exceeded threshold alone still counts as success.
  if (!writeWholeFile(path, buffer)) {
    session.ui().message(path, "Error to open file for save. File name -");
    return false;
  }
  if (threshold) session.ui().message(kTrajectoryThresholdMessage, kTrajectoryCaption);
  return true;
}

void installTrajectoryCommands(Session& session) {
  session.setCommandHandler(CommandId::Trajectory, trajectoryCommand);
  session.setCommandHandler(CommandId::TypeTrajectory, typeTrajectoryCommand);
  session.setCommandHandler(CommandId::CloseTrajectory, closeTrajectoryCommand);
}

}  // namespace kelta
