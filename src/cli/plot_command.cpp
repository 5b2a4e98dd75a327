#include "cli/plot_command.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "app/commands.h"
#include "app/picture_type.h"
#include "app/session.h"
#include "app/text_files.h"
#include "app/window_host.h"
#include "common/format.h"
#include "common/text_functions.h"
#include "common/ui.h"

#if KELTA_CLI_PLOTS
#include <QGuiApplication>
#include <clocale>
#include <cstdio>
#include <memory>

#include "app/plot_window.h"
#include "render/picture.h"
#endif

namespace kelta::cli {

namespace {

constexpr const char* kPlotCaption = "Plot Error";

struct PlotKind {
  std::string_view name;
  CommandId command;
  PlotSlot slot;
};

constexpr std::array<PlotKind, 13> kPlotKinds{{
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
}};

// Messages to standard error; a dialog or an input line is accepted as it is shown, so every
// setting keeps the session's value (as the reports of kelta-cli do).
class PlotUi : public ConsoleUi {
 public:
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
  GuiApplicationScope() : previousHandler_(qInstallMessageHandler(quietQtMessages)) {
    if (QCoreApplication::instance()) return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    application_ = std::make_unique<QGuiApplication>(argc_, argv_);
    // Qt takes the user's locale; numbers in the picture keep their decimal point.
    std::setlocale(LC_NUMERIC, "C");
  }
  ~GuiApplicationScope() {
    application_.reset();
    qInstallMessageHandler(previousHandler_);
  }
  GuiApplicationScope(const GuiApplicationScope&) = delete;
  GuiApplicationScope& operator=(const GuiApplicationScope&) = delete;
  bool ready() const { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr; }

 private:
  QtMessageHandler previousHandler_;
  int argc_ = 1;
  char name_[10] = "kelta-cli";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QGuiApplication> application_;
};

#endif

}  // namespace

CLI::App* addPlotCommand(CLI::App& app, PlotOptions& options) {
  auto* sub = app.add_subcommand(
      "plot", "Write the Betas, Sizes, Phases or Trajectory plot to a PNG, SVG or PDF file");
  sub->add_option(
         "kind", options.kind,
         "betas, sizes, phases, trajectory, betas4d, dispersion4d, sizes4d, projections4d, phases4d, "
         "cw-betas, cw-sizes, cw-projections or cw-phases")
      ->required();
  sub->add_option("lattice", options.lattice, "Lattice file (.opt)")->required();
  sub->add_option("-o,--output", options.output, "Picture file: FILE.png, FILE.svg or FILE.pdf")->required();
  sub->add_option("--width", options.width, "Width of the picture in pixels")->capture_default_str();
  sub->add_option("--height", options.height, "Height of the picture in pixels")->capture_default_str();
  sub->add_flag("--ring", options.ring, "Treat the lattice as a ring (default: a transfer line)");
  sub->add_flag("--excited-orbit", options.excitedOrbit, "Compute at the excited orbit");
  sub->add_flag("--fit", options.fit,
                "Fit the limits to the curves: rounded outward to a 1-2-5 step, the whole beam line wide");
  sub->add_option("--xlim", options.xlim, "Horizontal limits A,B");
  sub->add_option("--ylim", options.ylim, "Limits A,B of the left axis");
  sub->add_option("--ylim2", options.ylim2, "Limits A,B of the right axis");
  addClosureOptions(*sub, options.closure);
  return sub;
}

std::optional<std::array<float, 2>> parseLimits(const std::string& text) {
  const size_t comma = text.find(',');
  if (comma == std::string::npos) return std::nullopt;
  std::array<float, 2> limits{};
  const std::string parts[2] = {text.substr(0, comma), text.substr(comma + 1)};
  for (size_t i = 0; i < 2; ++i) {
    const std::string& part = parts[i];
    const char* begin = part.c_str();
    char* end = nullptr;
    const double value = std::strtod(begin, &end);
    // The whole part is the number (blanks around it allowed), and a finite one.
    while (end && (*end == ' ' || *end == '\t')) ++end;
    if (end == begin || !end || *end != '\0' || !std::isfinite(value)) return std::nullopt;
    limits[i] = static_cast<float>(value);
  }
  return limits;
}

int runPlot(const PlotOptions& options) {
  PlotUi ui;
  const auto kind = std::find_if(kPlotKinds.begin(), kPlotKinds.end(),
                                 [&](const PlotKind& k) { return k.name == options.kind; });
  if (kind == kPlotKinds.end()) {
    ui.message(format("Unknown plot \"%s\": betas, sizes, phases or trajectory", options.kind.c_str()),
               kPlotCaption);
    return 1;
  }
  if (!pictureTypeOf(options.output)) {
    ui.message(unknownPictureTypeMessage(options.output), kPlotCaption);
    return 1;
  }
  struct LimitsOption {
    const char* name;
    const std::string& text;
    std::optional<std::array<float, 2>> value;
  };
  std::array<LimitsOption, 3> limits{
      {{"--xlim", options.xlim, {}}, {"--ylim", options.ylim, {}}, {"--ylim2", options.ylim2, {}}}};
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
#if KELTA_CLI_PLOTS
  GuiApplicationScope application;
  if (!application.ready()) {
    ui.message("Cannot start the drawing without a display", kPlotCaption);
    return 1;
  }

  HeadlessWindowHost host;
  Session session(ui, host);
  if (!openLatticeWindow(session, host, ui, options.lattice, options.ring, options.excitedOrbit)) return 1;
  applyClosureOptions(options.closure, session.trajectoryClosure);

  if (!session.hasHandler(kind->command)) {
    ui.message(format("The %s plot is not available in this build", options.kind.c_str()), kPlotCaption);
    return 1;
  }
  if (!session.execute(kind->command)) return 1;
  PlotWindow* plot = session.plotWindow(kind->slot);
  // A command that failed has shown its message and left no plot.
  if (!plot) return 1;
  PlotModel& model = plot->model();
  if (options.fit) model.fitLimits();
  // Limits given by hand win over the fitted ones.
  if (const auto& value = limits[0].value) {
    model.xMin = (*value)[0];
    model.xMax = (*value)[1];
  }
  for (size_t axis = 0; axis < 2; ++axis)
    if (const auto& value = limits[axis + 1].value) {
      model.yMin[axis] = (*value)[0];
      model.yMax[axis] = (*value)[1];
    }
  if (const auto failure = writePicture(*plot, options.output, QSize(options.width, options.height))) {
    ui.message(*failure, kPlotCaption);
    return 1;
  }
  return 0;
#else
  ui.message("This kelta-cli was built without Qt and has no plots", kPlotCaption);
  return 1;
#endif
}

}  // namespace kelta::cli
