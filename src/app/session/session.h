#pragma once
// The main window's state and commands without the widget: the lattice and its calculator,
// every setting with its default, the idle and analysed flags, the registry of output windows
// and plot slots, the window counter, the caption, and the dispatch of the command table. The
// Qt main window owns one Session; tests and kelta-cli drive it through a headless host.
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/commands.h"
#include "app/plots/plot_host.h"
#include "app/plots/surface.h"
#include "app/session/reference.h"
#include "app/session/settings_file.h"
#include "app/session/window_host.h"
#include "app/text/text_window.h"
#include "common/settings.h"
#include "common/ui.h"
#include "lattice/analysis.h"
#include "lattice/calculator.h"
#include "lattice/compression.h"
#include "lattice/element.h"
#include "optics/optics_views.h"
#include "optics/trajectory_walk.h"

namespace kelta {

inline constexpr const char* kApplicationName = "Kelta5.0";
inline constexpr const char* kLatticeTitle = "MAIN:";
inline constexpr const char* kHelpFileName = "kelt.hlp";
// In the title of a plot or tracking window whose lattice window was closed: "(stale: ring.opt
// closed)".
inline constexpr const char* kStaleMark = "stale:";

// Steps of Increment and Decrement.
struct ElementSteps {
  double length = 1.0;                // cm
  double field = 0.01;                // kG
  double quadrupoleGradient = 0.005;  // kG/cm
  double sextupoleGradient = 0.0001;  // kG/cm^2
  double variable = 1.0;
  double amplitude = 0.1;  // MV
  double phase = 1.0;      // deg
};

// Vertical limits given to a new Betas, Betas 4D or CW Betas plot, in cm.
struct BetasPlotScale {
  double leftMin = 0.0;
  double leftMax = 3000.0;
  double rightMin = 0.0;
  double rightMax = 500.0;
};

struct AxisLimits {
  double min = 0.0;
  double max = 0.0;
};

// Vertical limits of a new trajectory plot for each trajectory plot mode.
struct TrajectoryPlotScale {
  std::array<AxisLimits, 3> limits{{{-1.0, 1.0}, {-10.0, 10.0}, {-1.0, 1.0}}};

  AxisLimits& operator[](TrajectoryPlotMode mode) { return limits[static_cast<size_t>(mode)]; }
  const AxisLimits& operator[](TrajectoryPlotMode mode) const { return limits[static_cast<size_t>(mode)]; }
};

// View|Functions: the table's options as the Function Dialog left them.
struct FunctionReportSettings {
  FunctionTableOptions options;
};

// Tools|TypeTrajectory: the table's options as the Trac Parameters dialog left them.
struct TrajectoryReportSettings {
  TrajectoryTableOptions options;
};

// Matrix report between two elements (1-based).
struct MatrixReportElements {
  int initialElement = 1;
  int finalElement = 1;
};

// View|Orbit: the start of the reference orbit when it is not taken from the lattice file, and
// the table's options.
struct OrbitReportSettings {
  double initialX = 0.0;       // cm
  double initialY = 0.0;       // cm
  double initialZ = 0.0;       // cm
  double initialXAngle = 0.0;  // deg
  double pathLength = 0.0;     // cm; each report leaves where its orbit ended
  bool startFromFile = true;   // "Start from coordinates&&angles written in the file"
  OrbitOptions options;
};

// View|Lattice.
struct LatticeListingSettings {
  LatticeListingOptions options;
};

// Read Field Integral.
struct FieldIntegralSettings {
  std::string filter = "*";
  bool matchCase = false;
  char namePrefix = 0;
  bool compareOnly = false;
  double scale = 1.0;
};

enum class DocumentKind { Text, Lattice };

// How the frame shows the help file; both may be left empty (no help viewer).
struct HelpViewer {
  std::function<bool(const std::string& helpFile)> show;  // true when the file was opened
  std::function<void()> close;
};

class Session : public WindowEvents, public PlotHost {
 public:
  using CommandHandler = std::function<void(Session&)>;

  // arguments: the command-line arguments after the program name.
  Session(Ui& ui, WindowHost& host, std::vector<std::string> arguments = {});
  ~Session() override;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  Ui& ui() override { return ui_; }
  WindowHost& host() { return host_; }

  // --- Application -------------------------------------------------------------------------
  const std::string applicationName = kApplicationName;
  std::vector<std::string> arguments;
  RecentFiles recentFiles;
  TextFont defaultTextFont;  // for text windows created from now on
  std::string helpFile;      // beside the program's executable
  HelpViewer helpViewer;

  // --- Main window state, with the defaults of a new main window ---------------------------
  ControlParameters control;
  TrajectoryClosureSettings trajectoryClosure;
  bool idle = true;
  int windowCounter = 0;
  WindowId latticeWindow = kNoWindow;
  std::string latticeDirectory;  // ends with its separator, or empty
  WindowId textOutput = kNoWindow;
  WindowId textOutput4D = kNoWindow;
  WindowId trackingResults = kNoWindow;
  std::array<WindowId, kPlotSlotCount> plotSlots{};
  std::string elementTypeLetters{kElementTypeLetters};
  ElementSteps steps;
  SCalculator calculator;
  Lattice lattice;
  // Kept through editing, analysis and a change of the lattice, until cleared.
  std::optional<ReferenceOptics> reference;
  BetasPlotScale betasPlotScale;
  TrajectoryPlotScale trajectoryPlotScale;
  FunctionReportSettings functionReport;
  TrajectoryReportSettings trajectoryReport;
  int elementReportIndex = 0;
  MatrixReportElements matrixReport;
  double integrationStep = 2.0;
  OrbitReportSettings orbitReport;
  LatticeListingSettings latticeListing;
  FieldIntegralSettings fieldIntegrals;
  bool coupledOpticsUpdate = false;  // "Update 4D parameters before calculations"
  CompressionSettings compression;
  double spaceChargeStep = 1.0;
  bool helpOpened = false;
  Colour backgroundColour{128, 255, 255};
  // Replaces the optics library's excited-orbit step of the analysis when set (tests).
  ExcitedOrbitStep excitedOrbitStep;

  // The lattice text has been analysed since the lattice window was opened. The flag lives in
  // the model, where the lattice commands read it too.
  bool analysed() const { return lattice.analysed; }

  // --- Services of the main window ---------------------------------------------------------
  Answer reportError(const std::string& text, const std::string& caption, Buttons buttons = Buttons::Ok);
  int nextWindowNumber() { return ++windowCounter; }
  void refreshCaption();
  const std::string& caption() const { return caption_; }
  WindowId plotSlot(PlotSlot slot) const { return plotSlots[static_cast<size_t>(slot)]; }
  void setPlotSlot(PlotSlot slot, WindowId id) { plotSlots[static_cast<size_t>(slot)] = id; }

  // The text output service: the window that receives the next table.
  TextWindow& textOutputWindow();
  TextWindow& textOutputWindow4D();
  TextWindow& trackingResultsWindow();

  TextWindow* latticeText() const { return host_.textWindow(latticeWindow); }
  // The lattice window's title; none without a lattice window.
  std::optional<std::string> latticeWindowTitle() const override;

  // --- Plot windows (the plot slots and the remembered scales) -------------------------------
  PlotWindow* plotWindow(PlotSlot slot) const override;
  void setPlotWindow(PlotSlot slot, PlotWindow* window) override;
  PlotWindow& createPlotWindow(const std::string& titlePattern) override;
  void showPlotWindow(PlotWindow& window) override;
  void setPlotTitle(PlotWindow& window, const std::string& title);
  void closePlotWindow(PlotWindow& window);
  void rememberBetasPlotLimit(int axis, bool isMax, double valueCm) override;
  void rememberTrajectoryPlotLimit(bool isMax, double value) override;
  const ControlParameters& controlParameters() const override { return control; }
  const Lattice* analysedLattice() const override { return lattice.positions.empty() ? nullptr : &lattice; }
  // The active window when it is a text window.
  TextWindow* activeTextWindow() const { return host_.textWindow(host_.activeWindow()); }

  // The idle test: false, after asking a running fit to stop, when a fit runs.
  bool passesIdleTest();
  // The context in which the lattice library analyses the lattice window's text.
  AnalysisContext analysisContext();
  // The analysis that precedes every computing command; rewrites the text only while the
  // lattice has not been analysed. False after the analysis reported its error.
  bool analyseBeforeCommand();

  // --- Commands ----------------------------------------------------------------------------
  EnablingState enablingState() const;
  bool isEnabled(CommandId id) const;
  // Runs an enabled command: the idle test for the commands marked so, then its handler.
  // False when the command is disabled or has no handler.
  bool execute(CommandId id);
  // Commands carried out by other parts of the program register here.
  void setCommandHandler(CommandId id, CommandHandler handler);
  bool hasHandler(CommandId id) const { return handlers_.count(id) != 0; }

  void newLattice();
  void open();
  void openText();
  void newText();
  WindowId openDocument(const std::string& path, DocumentKind kind);
  void openRecentFile(size_t index);
  void dropFiles(const std::vector<std::string>& paths);
  void detach();
  void toggleLineRing();
  void toggleOrbitMode();
  void controlDialog();
  void trajectoryClosureDialog();
  void track();
  void help();
  void about();

  // Commands of the active text window (or of the given one).
  bool save(WindowId id);
  bool saveAs(WindowId id);
  void runCalculator(WindowId id);
  void executeText(WindowId id);
  void getFileName(WindowId id);
  void setTabs(WindowId id);
  // Applies the font chosen in the frame's font dialog; later windows take it too.
  void chooseFont(WindowId id, const TextFont& font);

  // Asks whether a modified text window is to be saved; false keeps it open.
  bool canCloseWindow(WindowId id) override;
  // File|Exit and closing the frame: every modified text window is asked about.
  bool canExit();
  // The main window closes: tells the help viewer to close.
  void shutdown();

  void windowActivated(WindowId id) override { (void)id; }
  void windowClosed(WindowId id) override;

 private:
  WindowId createTextWindow(const std::string& title, bool isLatticeText);
  TextWindow& outputWindow(WindowId& slot, const char* titleWord);
  void installHandlers();
  void forgetRegistry();
  // Marks the plots and tracking windows of the lattice window that closes in their titles.
  void markStaleWindows();
  std::string latticeTitle(const std::string& fileName) const;

  Ui& ui_;
  WindowHost& host_;
  std::string caption_;
  std::map<CommandId, CommandHandler> handlers_;
};

}  // namespace kelta
