/*
 * Writes one plot to a picture file. runPlot checks all options before Qt is started, then takes
 * one of three ways: the tune diagram, an external data file, or a lattice plot. The last way
 * looks its kind up in a table, executes the command in a headless session and fetches the plot
 * window the command left in its slot. In each case the limits are settled before writePicture
 * renders the window at the requested size. Without plot support the same checks run, and the
 * command then ends with a message.
 */
#include "cli/plot_command.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "app/commands/commands.h"
#include "app/commands/reference_optics.h"
#include "app/plots/picture_type.h"
#include "app/session/session.h"
#include "app/session/window_host.h"
#include "app/text/text_files.h"
#include "common/format.h"
#include "common/text_functions.h"
#include "common/ui.h"

#if KELTA_CLI_PLOTS
#include <QGuiApplication>
#include <clocale>
#include <cstdio>
#include <memory>

#include "app/plots/plot_window.h"
#include "app/tools/external_plot.h"
#include "app/tools/tools_windows_commands.h"
#include "app/tools/tune_window.h"
#include "render/picture.h"
#endif

namespace kelta::cli {

namespace {

constexpr const char* kPlotCaption = "Plot Error";
// This kind and the next have no entry in the table, because they do not run a session command;
// runPlot tests for them by name.
constexpr std::string_view kTuneDiagramKind = "tune-diagram";
constexpr std::string_view kExternalKind = "external";
// The combined number of columns from --y and --y2 is held to this, because they are stored one
// after another in the curves of ExternalPlotState.
constexpr size_t kExternalCurveCount = 4;

// Ties the name on the command line to the command that draws the plot and to the slot in which
// its window is found afterwards.
struct PlotKind {
  std::string_view name;
  CommandId command;
  PlotSlot slot;
};

// Two commands may draw into the same slot: sizes4d and projections4d both use Sizes4DPlot. That
// does no harm, as one run executes one command. A new entry also needs its name in the help of
// the kind option, and the array's size raised.
constexpr std::array<PlotKind, 15> kPlotKinds{{
    {"betas", CommandId::ViewBetas, PlotSlot::BetasPlot},
    {"sizes", CommandId::ViewSizes, PlotSlot::SizesPlot},
    {"phases", CommandId::ViewPhases, PlotSlot::PhasesPlot},
    {"trajectory", CommandId::Trajectory, PlotSlot::TrajectoryPlot},
    {"betas4d", CommandId::Betas4D, PlotSlot::Betas4DPlot},
    {"dispersion4d", CommandId::Dispersion4D, PlotSlot::Dispersion4DPlot},
    {"sizes4d", CommandId::Sizes4D, PlotSlot::Sizes4DPlot},
    {"projections4d", CommandId::SizeProjections, PlotSlot::Sizes4DPlot},
    {"phases4d", CommandId::Phases4D, PlotSlot::Phases4DPlot},
    {"cw-betas", CommandId::CwBetas, PlotSlot::CwBetasPlot},
    {"cw-sizes", CommandId::CwSizes, PlotSlot::CwSizesPlot},
    {"cw-projections", CommandId::CwProjections, PlotSlot::CwSizesPlot},
    {"cw-phases", CommandId::CwPhases, PlotSlot::CwPhasesPlot},
    {"beat", CommandId::BetaBeat, PlotSlot::BetaBeatPlot},
    {"phase-difference", CommandId::PhaseDifference, PlotSlot::PhaseDifferencePlot},
}};

// These two plots compare the lattice with another optics and have nothing to show without it. For
// other kinds a reference is optional.
bool needsReference(CommandId command) {
  return command == CommandId::BetaBeat || command == CommandId::PhaseDifference;
}

// Messages to standard error; a dialog or an input line is accepted as it is shown, so every
// setting keeps the session's value (as the reports of kelta-cli do).
class PlotUi : public ConsoleUi {
 public:
  // Returns acceptance without touching the description, so the values already in the dialog are
  // the ones used.
  bool runDialog(DialogDescription&) override { return true; }
  std::optional<std::string> inputLine(const std::string&, const std::string&, const std::string& initial,
                                       int) override {
    return initial;
  }
};

#if KELTA_CLI_PLOTS

// Qt's own notes (no runtime directory, font fallbacks) are not the tool's messages: standard
// error carries only captioned messages and Qt's critical errors.
void quietQtMessages(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type == QtCriticalMsg || type == QtFatalMsg)
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

// The offscreen platform unless the caller chose one, so that no display is needed.
class GuiApplicationScope {
 public:
  // The handler is installed before the application is created, so that notes from Qt's start are
  // filtered too. If the process already has an application, that one is used and application_
  // stays empty.
  GuiApplicationScope() : previousHandler_(qInstallMessageHandler(quietQtMessages)) {
    if (QCoreApplication::instance()) return;
    // Must come before the application is constructed, because Qt reads the variable at that
    // point. A platform set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    application_ = std::make_unique<QGuiApplication>(argc_, argv_);
    // Qt takes the user's locale; numbers in the picture keep their decimal point.
    std::setlocale(LC_NUMERIC, "C");
  }
  ~GuiApplicationScope() {
    // The application goes first and the handler after it, so that messages from Qt's shutdown are
    // still filtered.
    application_.reset();
    qInstallMessageHandler(previousHandler_);
  }
  // A copy would put the old message handler back a second time.
  GuiApplicationScope(const GuiApplicationScope&) = delete;
  GuiApplicationScope& operator=(const GuiApplicationScope&) = delete;
  // The cast also refuses a plain QCoreApplication, which cannot draw.
  bool ready() const { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr; }

 private:
  QtMessageHandler previousHandler_;
  // Qt keeps references to argc and argv as long as the application lives. They are therefore
  // members, declared before application_ so that they are destroyed after it.
  int argc_ = 1;
  // Nine letters and the closing zero fill the ten characters exactly.
  char name_[10] = "kelta-cli";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QGuiApplication> application_;
};

// The tune diagram of the options, with the working points of the lattice when one is given.
int writeTuneDiagram(const PlotOptions& options, Ui& ui, QSize size) {
  // The pairs from the command line are split into lower and upper values; each option takes
  // exactly two numbers, so both places are filled.
  TuneSettings settings;
  settings.qxMin = options.qx[0];
  settings.qxMax = options.qx[1];
  settings.qyMin = options.qy[0];
  settings.qyMax = options.qy[1];
  settings.startOrder = options.orders[0];
  settings.endOrder = options.orders[1];
  settings.couplingResonances = options.coupling;
  settings.showCaptions = options.captions;
  settings.machineQx = options.tunes[0];
  settings.machineQy = options.tunes[1];
  settings.comment.clear();
  keltTuneDiag window(ui, "Tune diagram", settings);
  // Without a lattice the diagram shows only the resonance lines and the tunes given by hand.
  if (!options.lattice.empty()) {
    HeadlessWindowHost host;
    Session session(ui, host);
    if (!openLatticeWindow(session, host, ui, options.lattice, options.ring, options.excitedOrbit,
                           options.directory))
      return 1;
    std::vector<LatticeTunePoint> points = latticeTunePoints(session);
    // Not an error: the message is shown, and the diagram is still drawn and can end with status
    // 0.
    if (points.empty()) ui.message("The lattice does not close: its tunes are not marked", kPlotCaption);
    // The points are captured by value because the session ends with this block, while the window
    // asks for them later, when the picture is drawn.
    window.setLatticeSource([points] { return points; });
  }
  if (const auto failure = writePicture(window, options.output, size)) {
    ui.message(*failure, kPlotCaption);
    return 1;
  }
  return 0;
}

// Limits enclosing the data: the abscissas from first to last value, each axis rounded outward.
void fitExternalLimits(ExternalPlotState& state) {
  // An empty column has no smallest value to read, so the limits stay as they are.
  if (state.x.empty()) return;
  state.xMin = *std::min_element(state.x.begin(), state.x.end());
  state.xMax = *std::max_element(state.x.begin(), state.x.end());
  // Axis 0 is the left one and axis 1 the right one; each gets limits from its own curves.
  for (int axis = 0; axis < 2; ++axis) {
    float low = 0, high = 0;
    // Marks whether low and high hold data yet. Without it the starting zeros would count as data:
    // a curve from 5 to 8 would give 0 to 8 instead of 5 to 8.
    bool any = false;
    for (const ExternalCurve& curve : state.curves) {
      // Column 0 marks an unused curve.
      if (curve.column == 0 || curve.axisIndex() != axis || curve.y.empty()) continue;
      const auto [lo, hi] = std::minmax_element(curve.y.begin(), curve.y.end());
      low = any ? std::min(low, *lo) : *lo;
      high = any ? std::max(high, *hi) : *hi;
      any = true;
    }
    // An axis without curves keeps its limits.
    if (!any) continue;
    const auto limits = niceLimits(low, high);
    state.yMin[static_cast<size_t>(axis)] = static_cast<float>(limits[0]);
    state.yMax[static_cast<size_t>(axis)] = static_cast<float>(limits[1]);
  }
}

#endif

}  // namespace

// Binds the options by reference for the later parse. Only the types of the values and their
// number are checked here; what depends on the kind of plot is checked in runPlot.
CLI::App* addPlotCommand(CLI::App& app, PlotOptions& options) {
  auto* sub = app.add_subcommand(
      "plot", "Write the Betas, Sizes, Phases or Trajectory plot to a PNG, SVG or PDF file");
  sub->add_option(
         "kind", options.kind,
         "betas, sizes, phases, trajectory, betas4d, dispersion4d, sizes4d, projections4d, phases4d, "
         "cw-betas, cw-sizes, cw-projections, cw-phases, beat, phase-difference, tune-diagram or external")
      ->required();
  // Not marked as required, because the tune diagram works without it; runPlot asks for it in the
  // other cases.
  sub->add_option("lattice", options.lattice,
                  "Lattice file (.opt); for external the data file; for tune-diagram optional: its tunes are "
                  "marked");
  sub->add_option("-o,--output", options.output, "Picture file: FILE.png, FILE.svg or FILE.pdf")->required();
  sub->add_option(
      "--directory", options.directory,
      "Folder of #INCLUDE and field files (default: the lattice file's folder; for standard input - "
      "the current folder)");
  sub->add_option("--width", options.width, "Width of the picture in pixels")->capture_default_str();
  sub->add_option("--height", options.height, "Height of the picture in pixels")->capture_default_str();
  sub->add_flag("--ring", options.ring, "Treat the lattice as a ring (default: a transfer line)");
  sub->add_flag("--excited-orbit", options.excitedOrbit, "Compute at the excited orbit");
  sub->add_flag("--fit", options.fit,
                "Fit the limits to the curves: rounded outward to a 1-2-5 step, the whole beam line wide");
  // The limits are taken as text and read by parseLimits, so an empty string can stand for a limit
  // that was not given.
  sub->add_option("--xlim", options.xlim, "Horizontal limits A,B");
  sub->add_option("--ylim", options.ylim, "Limits A,B of the left axis");
  sub->add_option("--ylim2", options.ylim2, "Limits A,B of the right axis");
  addClosureOptions(*sub, options.closure);
  sub->add_option(
      "--reference", options.reference,
      "beat, phase-difference: the reference optics (a lattice file, a saved reference, a measured "
      "optics or a MAD-X TFS table), computed as the lattice is (--ring); betas draws it dashed");
  sub->add_option("--qx", options.qx, "tune-diagram: Qx range A B")->expected(2)->capture_default_str();
  sub->add_option("--qy", options.qy, "tune-diagram: Qy range A B")->expected(2)->capture_default_str();
  sub->add_option("--orders", options.orders, "tune-diagram: resonance orders from M to N")
      ->expected(2)
      ->capture_default_str();
  sub->add_flag("--coupling", options.coupling, "tune-diagram: draw the coupling resonances too");
  sub->add_flag("--captions", options.captions, "tune-diagram: label the resonance lines");
  sub->add_option("--tunes", options.tunes, "tune-diagram: the machine's working point QX QY")->expected(2);
  sub->add_option("--x", options.xColumn, "external: column of the abscissa (from 1)")->capture_default_str();
  sub->add_option("--y", options.yColumns, "external: columns of the curves on the left axis (default 2)");
  sub->add_option("--y2", options.y2Columns, "external: columns of the curves on the right axis");
  return sub;
}

// Reads two numbers around the first comma and keeps them in the order given: "0,250" gives 0 and
// 250, "10,-10" gives 10 and -10. No value means the text is not of this form.
std::optional<std::array<float, 2>> parseLimits(const std::string& text) {
  const size_t comma = text.find(',');
  if (comma == std::string::npos) return std::nullopt;
  std::array<float, 2> limits{};
  // Only the first comma separates: "1,2,3" becomes "1" and "2,3", and the second part is refused
  // because text is left after the 2.
  const std::string parts[2] = {text.substr(0, comma), text.substr(comma + 1)};
  for (size_t i = 0; i < 2; ++i) {
    const std::string& part = parts[i];
    const char* begin = part.c_str();
    char* end = nullptr;
    const double value = std::strtod(begin, &end);
    // The whole part is the number (blanks around it allowed), and a finite one.
    while (end && (*end == ' ' || *end == '\t')) ++end;
    // The finite test is needed because strtod also reads words such as inf and nan, and gives
    // infinity for a number like 1e999.
    if (end == begin || !end || *end != '\0' || !std::isfinite(value)) return std::nullopt;
    limits[i] = static_cast<float>(value);
  }
  return limits;
}

// The order of the checks puts the cheap ones first: a bad option is reported before Qt starts and
// before a lattice is read.
int runPlot(const PlotOptions& options) {
  PlotUi ui;
  // For tune-diagram and external this is the end of the table, so kind may be dereferenced only
  // after those two have been ruled out.
  const auto kind = std::find_if(kPlotKinds.begin(), kPlotKinds.end(),
                                 [&](const PlotKind& k) { return k.name == options.kind; });
  const bool tuneDiagram = options.kind == kTuneDiagramKind;
  const bool external = options.kind == kExternalKind;
  if (kind == kPlotKinds.end() && !tuneDiagram && !external) {
    // The list in the message is built from the table, so a new kind appears in it by itself.
    std::string kinds;
    for (const PlotKind& k : kPlotKinds) kinds.append(k.name).append(", ");
    kinds.append(kTuneDiagramKind).append(" or ").append(kExternalKind);
    ui.message(format("Unknown plot \"%s\": %s", options.kind.c_str(), kinds.c_str()), kPlotCaption);
    return 1;
  }
  if (!pictureTypeOf(options.output)) {
    ui.message(unknownPictureTypeMessage(options.output), kPlotCaption);
    return 1;
  }
  // Holds the texts by reference, so that one loop reads all three options and value tells later
  // whether a limit was given.
  struct LimitsOption {
    const char* name;
    const std::string& text;
    std::optional<std::array<float, 2>> value;
  };
  std::array<LimitsOption, 3> limits{
      {{"--xlim", options.xlim, {}}, {"--ylim", options.ylim, {}}, {"--ylim2", options.ylim2, {}}}};
  // Done before Qt is started, since Qt takes the user's locale and strtod follows it for the
  // decimal point.
  for (LimitsOption& option : limits) {
    if (option.text.empty()) continue;
    option.value = parseLimits(option.text);
    if (!option.value) {
      ui.message(format("The limits %s \"%s\" are not two numbers A,B", option.name, option.text.c_str()),
                 kPlotCaption);
      return 1;
    }
  }
  // Pictures beyond this are surely a typing error, and would take gigabytes as images.
  constexpr int kLargestSide = 20000;
  if (options.width < 100 || options.height < 100 || options.width > kLargestSide ||
      options.height > kLargestSide) {
    ui.message(format("The picture size %dx%d is outside 100 to %d pixels", options.width, options.height,
                      kLargestSide),
               kPlotCaption);
    return 1;
  }
  if (options.lattice.empty() && !tuneDiagram) {
    ui.message(format("The %s plot needs a %s file", options.kind.c_str(), external ? "data" : "lattice"),
               kPlotCaption);
    return 1;
  }
  // Checked here so that the missing option is named before any lattice is opened.
  if (kind != kPlotKinds.end() && needsReference(kind->command) && !options.reference) {
    ui.message(format("The %s plot needs --reference FILE", options.kind.c_str()), kPlotCaption);
    return 1;
  }
  // Protects the loop below, which fills the curves without a test of its own: three columns for
  // --y and two for --y2 make five and are refused.
  if (external && options.yColumns.size() + options.y2Columns.size() > kExternalCurveCount) {
    ui.message("An external plot has four curves at most", kPlotCaption);
    return 1;
  }
#if KELTA_CLI_PLOTS
  // Lives to the end of the function, because windows and pictures need a running application. The
  // windows below are declared later and so are destroyed first.
  GuiApplicationScope application;
  if (!application.ready()) {
    ui.message("Cannot start the drawing without a display", kPlotCaption);
    return 1;
  }
  const QSize size(options.width, options.height);
  if (tuneDiagram) return writeTuneDiagram(options, ui, size);
  if (external) {
    ExternalPlotState settings;
    settings.dataFileName = options.lattice;
    settings.xColumn = options.xColumn;
    size_t curve = 0;
    // Left columns come first, then right ones. With 2 and 3 for --y and 5 for --y2, curves 0 and
    // 1 are on the left, curve 2 is on the right, and the next loop switches off the rest.
    for (const auto& [columns, axis] :
         {std::pair{&options.yColumns, 'L'}, std::pair{&options.y2Columns, 'R'}})
      for (const int column : *columns) {
        ExternalCurve& c = settings.curves[curve++];
        c.column = column;
        c.axis = axis;
      }
    if (curve == 0) curve = 1;  // column 2 on the left, as the dialog starts
    for (; curve < settings.curves.size(); ++curve) settings.curves[curve].column = 0;
    ExternalPlot window(ui, format("External plot from file %s", options.lattice.c_str()));
    ExternalPlotState& state = window.state();
    // Fills the window's own state from the settings, so fitted and given limits must be set after
    // it.
    if (!loadExternalData(state, settings, ui)) return 1;
    if (options.fit) fitExternalLimits(state);
    // Comes after the fit so that limits given by hand replace the fitted ones.
    if (const auto& value = limits[0].value) {
      state.xMin = (*value)[0];
      state.xMax = (*value)[1];
    }
    // The entries of limits are shifted by one against the axes: 1 is --ylim for the left axis, 2
    // is --ylim2 for the right.
    for (size_t axis = 0; axis < 2; ++axis)
      if (const auto& value = limits[axis + 1].value) {
        state.yMin[axis] = (*value)[0];
        state.yMax[axis] = (*value)[1];
      }
    if (const auto failure = writePicture(window, options.output, size)) {
      ui.message(*failure, kPlotCaption);
      return 1;
    }
    return 0;
  }

  HeadlessWindowHost host;
  Session session(ui, host);
  if (!openLatticeWindow(session, host, ui, options.lattice, options.ring, options.excitedOrbit,
                         options.directory))
    return 1;
  // Set before the command is executed, which is when the session's closure settings take effect.
  applyClosureOptions(options.closure, session.trajectoryClosure);
  // The reference is read after the lattice is open and before the plot command runs.
  if (options.reference && !setReferenceFromFile(session, *options.reference)) return 1;

  // Asked separately so that a plot missing from this build gets a message of its own.
  if (!session.hasHandler(kind->command)) {
    ui.message(format("The %s plot is not available in this build", options.kind.c_str()), kPlotCaption);
    return 1;
  }
  // The command draws into a window held by the session, so the session must stay alive until the
  // picture is written.
  if (!session.execute(kind->command)) return 1;
  PlotWindow* plot = session.plotWindow(kind->slot);
  // A command that failed has shown its message and left no plot.
  if (!plot) return 1;
  // A reference, so the limits set below change the window that is drawn.
  PlotModel& model = plot->model();
  if (options.fit) model.fitLimits();
  // Limits given by hand win over the fitted ones.
  if (const auto& value = limits[0].value) {
    model.xMin = (*value)[0];
    model.xMax = (*value)[1];
  }
  // An axis without a given limit keeps the value from the fit or from the command.
  for (size_t axis = 0; axis < 2; ++axis)
    if (const auto& value = limits[axis + 1].value) {
      model.yMin[axis] = (*value)[0];
      model.yMax[axis] = (*value)[1];
    }
  if (const auto failure = writePicture(*plot, options.output, size)) {
    ui.message(*failure, kPlotCaption);
    return 1;
  }
  return 0;
#else
  // Reached only after all options have passed their checks, so a wrong option is reported as such
  // in this build too.
  ui.message("This kelta-cli was built without Qt and has no plots", kPlotCaption);
  return 1;
#endif
}

}  // namespace kelta::cli
