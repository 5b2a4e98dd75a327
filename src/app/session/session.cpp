/*
 * Holds the state behind the main window and runs its commands. execute checks a command against a
 * fresh snapshot of that state and then calls the handler registered for it; the analysis commands
 * work through analysisContext, which hands the analysis the session's lattice, calculator and
 * settings. Output windows and plots are remembered by id, with kNoWindow for none, and
 * windowClosed clears the ids of windows that close. The host must outlive the session, whose
 * destructor still calls it.
 */
#include "app/session/session.h"

#include <exception>
#include <filesystem>
#include <system_error>

#include "app/commands/control_dialogs.h"
#include "app/commands/coupled_commands.h"
#include "app/commands/editing_commands.h"
#include "app/commands/exchange_commands.h"
#include "app/commands/fit_commands.h"
#include "app/commands/integrals_command.h"
#include "app/commands/reference_optics.h"
#include "app/commands/trajectory_commands.h"
#include "app/commands/views_commands.h"
#include "app/plots/plot_window.h"
#include "app/tools/tools_windows_commands.h"
#include "app/tools/tracking_window.h"
#include "common/format.h"
#include "optics/trajectory.h"

namespace kelta {

namespace {

std::string helpFileBesideExecutable() {
  std::error_code ec;
  // On Linux this link names the running executable, so the result does not depend on the working
  // directory. When it cannot be read, the bare file name has to do.
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return kHelpFileName;
  return (executable.parent_path() / kHelpFileName).string();
}

}  // namespace

Session::Session(Ui& ui, WindowHost& host, std::vector<std::string> args)
    : arguments(std::move(args)),
      helpFile(helpFileBesideExecutable()),
      ui_(ui),
      host_(host),
      caption_(applicationName) {
  // From here on the host reports window events to this object; the destructor withdraws the
  // pointer, so the host is not left with a dangling one.
  host_.setEvents(this);
  host_.setFrameCaption(caption_);
  // Has to come before the install calls below: it assigns the whole handler map, so a handler
  // registered earlier would be lost.
  installHandlers();
  // The computing commands of the optics views, the radiation integrals, the trajectories and
  // the coupled optics.
  installViewCommands(*this);
  installReferenceCommands(*this);
  installIntegralsCommands(*this);
  installTrajectoryCommands(*this);
  installCoupledCommands(*this);
  installFitCommands(*this);
  installEditingCommands(*this);
  installExchangeCommands(*this);
  installToolsWindowsCommands(*this);
}

Session::~Session() { host_.setEvents(nullptr); }

Answer Session::reportError(const std::string& text, const std::string& caption, Buttons buttons) {
  return ui_.message(text, caption, buttons);
}

void Session::refreshCaption() {
  // In RING mode this gives "Kelta5.0 (RING)", and with the excited orbit on "Kelta5.0 (RING,
  // reference orbit mode)".
  caption_ = format("%s (%s", applicationName.c_str(), control.mode.c_str()) +
             (control.excitedOrbit ? ", reference orbit mode)" : ")");
  host_.setFrameCaption(caption_);
}

std::optional<std::string> Session::latticeWindowTitle() const {
  if (latticeWindow == kNoWindow) return std::nullopt;
  return host_.title(latticeWindow);
}

// The idle flag is both a state and a stop request: setting it while a fit runs is what asks the
// fit to end. The command that was turned away is not queued and has to be given again.
bool Session::passesIdleTest() {
  if (idle) return true;
  idle = true;  // the running fit stops at its next check
  return false;
}

AnalysisContext Session::analysisContext() {
  // The closure settings are read when the step runs, so a changed dialog takes effect at once.
  ExcitedOrbitStep step = excitedOrbitStep;
  // An override in excitedOrbitStep wins over this default. The lambda captures the session
  // itself, so a context must not outlive it.
  if (!step) step = [this](AnalysisContext& c) { return makeExcitedOrbitStep(trajectoryClosure)(c); };
  return AnalysisContext{latticeText(), ui_, calculator, lattice, control, latticeDirectory, std::move(step)};
}

bool Session::analyseBeforeCommand() {
  AnalysisContext context = analysisContext();
  // Zero is the success result. The second argument is true just while the lattice is not yet
  // analysed, which is when the text may be rewritten.
  return analyseLattice(context, !analysed()) == 0;
}

EnablingState Session::enablingState() const {
  EnablingState state;
  state.latticeWindow = latticeWindow != kNoWindow;
  state.idle = idle;
  state.fitCanBeUndone = lattice.fitUndo.has_value();
  const WindowId active = host_.activeWindow();
  // Both tests are needed: the active window must hold text, and that text must not be the
  // lattice's own.
  state.activeIsTextOtherThanLattice = host_.textWindow(active) != nullptr && active != latticeWindow;
  state.outputTextRegistered = textOutput != kNoWindow || textOutput4D != kNoWindow;
  state.referenceSet = reference.has_value();
  return state;
}

bool Session::isEnabled(CommandId id) const {
  const Command* command = findCommand(id);
  // An id missing from the command table counts as disabled. The kelta:: prefix is needed because
  // this member hides the free function of the same name.
  return command && kelta::isEnabled(command->enabling, enablingState());
}

// True means that the command was accepted, not that it succeeded: it is also returned when a
// running fit turned the command away and when its handler threw.
bool Session::execute(CommandId id) {
  if (!isEnabled(id)) return false;
  const auto it = handlers_.find(id);
  if (it == handlers_.end()) return false;
  const CommandHandler handler = it->second;  // a handler may replace handlers while it runs
  // The lookup cannot give null here, since isEnabled has already found the entry.
  if (findCommand(id)->stopsFit && !passesIdleTest()) return true;
  try {
    handler(*this);
  } catch (const std::exception& e) {
    // Nothing may leave a command; what escaped is shown like any other failure.
    ui_.message(e.what(), applicationName);
  }
  return true;
}

// An empty handler removes the entry. Stored instead, it would pass the lookup in execute and
// throw when called.
void Session::setCommandHandler(CommandId id, CommandHandler handler) {
  if (handler)
    handlers_[id] = std::move(handler);
  else
    handlers_.erase(id);
}

void Session::installHandlers() {
  using C = CommandId;
  // Evaluated when a handler runs, not when it is installed, so a command acts on the window
  // active at that moment.
  auto active = [](Session& s) { return s.host().activeWindow(); };
  handlers_ = {
      {C::New, [](Session& s) { s.newLattice(); }},
      {C::Open, [](Session& s) { s.open(); }},
      {C::NewText, [](Session& s) { s.newText(); }},
      {C::OpenText, [](Session& s) { s.openText(); }},
      {C::Save, [active](Session& s) { s.save(active(s)); }},
      {C::SaveAs, [active](Session& s) { s.saveAs(active(s)); }},
      {C::RunCalculator, [active](Session& s) { s.runCalculator(active(s)); }},
      {C::Execute, [active](Session& s) { s.executeText(active(s)); }},
      {C::GetFileName, [active](Session& s) { s.getFileName(active(s)); }},
      {C::SetTabs, [active](Session& s) { s.setTabs(active(s)); }},
      {C::AnalyzeLattice,
       [](Session& s) {
         AnalysisContext context = s.analysisContext();
         analyseLatticeCommand(context);
       }},
      // Both analysis commands stop a running fit too, although the table does not mark them.
      {C::AnalyzeHeader,
       [](Session& s) {
         if (!s.passesIdleTest()) return;
         AnalysisContext context = s.analysisContext();
         analyseHeader(context);
       }},
      {C::AnalyzeLine,
       [](Session& s) {
         if (!s.passesIdleTest()) return;
         AnalysisContext context = s.analysisContext();
         analyseLine(context);
       }},
      {C::FitStop, [](Session& s) { s.idle = true; }},
      {C::Track, [](Session& s) { s.track(); }},
      {C::ToolsControl, [](Session& s) { s.trajectoryClosureDialog(); }},
      {C::Control, [](Session& s) { s.controlDialog(); }},
      {C::Detach, [](Session& s) { s.detach(); }},
      {C::Help, [](Session& s) { s.help(); }},
      {C::About, [](Session& s) { s.about(); }},
      {C::ToggleOrbitMode, [](Session& s) { s.toggleOrbitMode(); }},
      {C::ToggleLineRing, [](Session& s) { s.toggleLineRing(); }},
  };
}

// Gives up the registration and leaves the window itself open with its text. When it is closed
// later, windowClosed finds no output slot to clear for it.
void Session::detach() {
  const WindowId active = host_.activeWindow();
  if (active == kNoWindow) return;
  if (active == textOutput)
    textOutput = kNoWindow;
  else if (active == textOutput4D)
    textOutput4D = kNoWindow;
}

void Session::toggleLineRing() {
  // The choice rests on isRing and not on the stored text, so whatever isRing does not accept
  // becomes RING.
  control.mode = control.isRing() ? "LINE" : "RING";
  refreshCaption();
}

void Session::toggleOrbitMode() {
  control.excitedOrbit = !control.excitedOrbit;
  refreshCaption();
}

void Session::controlDialog() {
  runControlDialog(ui_, control);
  // The dialog works on control, which holds both values shown in the caption, so the caption is
  // rebuilt after it without asking what changed.
  refreshCaption();
}

void Session::trajectoryClosureDialog() { runTrajectoryClosureDialog(ui_, trajectoryClosure); }

void Session::track() {
  if (!analyseBeforeCommand()) return;
  // The window number is drawn after the analysis has succeeded, so a failed attempt uses none up.
  // The host takes ownership of the window, and from here on it is reached by its id.
  const WindowId id = host_.createModelWindow(
      std::make_unique<TrackingWindow>(*this, format(kTrackingTitle, nextWindowNumber())));
  host_.show(id);
}

void Session::help() {
  // An unset viewer and one that returns false end in the same message. helpOpened is set on
  // success alone, because shutdown uses it to decide whether there is a viewer to close.
  if (helpViewer.show && helpViewer.show(helpFile)) {
    helpOpened = true;
    return;
  }
  ui_.message(format("Cannot open the help file %s", helpFile.c_str()), applicationName);
}

void Session::about() {
  ui_.message(format("%s\nLinear optics of accelerator lattices", applicationName.c_str()), "About Kelta");
}

void Session::shutdown() {
  if (helpOpened && helpViewer.close) helpViewer.close();
  // Cleared so that a second shutdown does not close the viewer again.
  helpOpened = false;
  recentFiles.save();
}

// Must run before forgetRegistry, because it reaches the closing lattice's file name through
// latticeWindow. A lattice without a file name is called Untitled.
void Session::markStaleWindows() {
  const TextWindow* text = host_.textWindow(latticeWindow);
  const std::string name =
      text && text->fileName() ? std::filesystem::path(*text->fileName()).filename().string() : "Untitled";
  // What was computed from the lattice stays open for comparison, but says whose it is.
  for (WindowId w : host_.windows()) {
    const ModelWindow* model = host_.modelWindow(w);
    // Passes over text windows and model windows other than tracking ones.
    if (!host_.plotWindow(w) && !(model && model->kind() == WindowKind::Tracking)) continue;
    const std::string title = host_.title(w);
    // A title marked earlier is left alone, so a plot that outlived two lattices still names the
    // one it was computed from.
    if (title.find(kStaleMark) == std::string::npos)
      host_.setTitle(w, title + format(" (%s %s closed)", kStaleMark, name.c_str()));
  }
}

// Drops the ids and leaves the windows open, so plots of the closed lattice no longer occupy a
// slot. Clearing the analysed flag makes the next computing command run the full analysis.
void Session::forgetRegistry() {
  latticeWindow = kNoWindow;
  textOutput = kNoWindow;
  textOutput4D = kNoWindow;
  trackingResults = kNoWindow;
  plotSlots.fill(kNoWindow);
  lattice.analysed = false;
}

void Session::windowClosed(WindowId id) {
  // Without this return, kNoWindow would equal an empty latticeWindow and wipe the whole registry.
  if (id == kNoWindow) return;
  if (id == latticeWindow) {
    markStaleWindows();
    forgetRegistry();
    return;
  }
  // Separate tests and not an else chain, so an id is cleared from each place that holds it.
  if (textOutput == id) textOutput = kNoWindow;
  if (textOutput4D == id) textOutput4D = kNoWindow;
  if (trackingResults == id) trackingResults = kNoWindow;
  for (WindowId& slot : plotSlots)
    if (slot == id) slot = kNoWindow;
}

PlotWindow* Session::plotWindow(PlotSlot slot) const { return host_.plotWindow(plotSlot(slot)); }

void Session::setPlotWindow(PlotSlot slot, PlotWindow* window) {
  // A null window empties the slot; the window that was in it is not closed.
  setPlotSlot(slot, window ? host_.windowOf(*window) : kNoWindow);
}

PlotWindow& Session::createPlotWindow(const std::string& titlePattern) {
  // The pattern holds one "%d" for the window number.
  std::string title = titlePattern;
  // Replaced as text and not passed to format, so other percent signs in the pattern survive. With
  // the counter at 2, "Plot %d" becomes "Plot 3"; a pattern without "%d" uses up no number.
  if (const size_t at = title.find("%d"); at != std::string::npos)
    title.replace(at, 2, std::to_string(nextWindowNumber()));
  const WindowId id = host_.createPlotWindow(std::make_unique<PlotWindow>(*this, title));
  // Ownership has moved to the host, so the plot is fetched back through its id. It is not shown
  // until showPlotWindow is called.
  return *host_.plotWindow(id);
}

void Session::showPlotWindow(PlotWindow& window) { host_.show(host_.windowOf(window)); }

void Session::setPlotTitle(PlotWindow& window, const std::string& title) {
  // The plot and its host window each hold a title, so both are set to keep them equal.
  window.setTitle(title);
  host_.setTitle(host_.windowOf(window), title);
}

void Session::closePlotWindow(PlotWindow& window) { host_.close(host_.windowOf(window)); }

void Session::rememberBetasPlotLimit(int axis, bool isMax, double valueCm) {
  // Axis 0 is the left scale; any other value is taken as the right one.
  double& limit = axis == 0 ? (isMax ? betasPlotScale.leftMax : betasPlotScale.leftMin)
                            : (isMax ? betasPlotScale.rightMax : betasPlotScale.rightMin);
  limit = valueCm;
}

void Session::rememberTrajectoryPlotLimit(bool isMax, double value) {
  // Written to the entry of the trajectory plot mode in force now, so each mode keeps its own
  // range.
  AxisLimits& limits = trajectoryPlotScale[trajectoryClosure.trajectoryPlotMode];
  (isMax ? limits.max : limits.min) = value;
}

WindowId Session::createTextWindow(const std::string& title, bool isLatticeText) {
  const WindowId id = host_.createTextWindow(title, isLatticeText);
  // The font is set at creation; changing defaultTextFont later does not by itself reach this
  // window.
  if (TextWindow* window = host_.textWindow(id)) window->font = defaultTextFont;
  return id;
}

}  // namespace kelta
