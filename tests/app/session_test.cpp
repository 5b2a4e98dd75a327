// The main window's state: defaults, caption, toggles, the idle test, the window registry,
// Detach, the shared window numbers, opening documents and the analysis before a command.
#include <stdexcept>

#include "app/commands/control_dialogs.h"
#include "common/format.h"
#include "lattice/template.h"
#include "session_test_support.h"

namespace kelta {
namespace {

using testing::readFile;
using testing::SessionTest;
using testing::writeFile;

// A small lattice that analyses: one drift, one period.
constexpr const char* kDriftLattice =
    "$L=10\n"
    "Kelta\n"
    "Energy[MeV]=100  Mass[MeV]=0.511006\n"
    "Emittance: ex[cm]=1e-5 ey[cm]=1e-5 DP/P=1e-4\n"
    "Initial: BetaX[cm]=100 BetaY[cm]=100\n"
    "AlfaX=0 AlfaY=0\n"
    "DispersX[cm]=0 DispersY[cm]=0\n"
    "Dsp_PrimeX=0 DspPrimeY=0\n"
    "X=0 Y=0 Z=0 S=0\n"
    "tetaX=0 tetaY=0\n"
    "begin lattice. Number of periods=1\n"
    "o\n"
    "end lattice\n"
    "begin list\n"
    "o L[cm]=$L\n"
    "end list\n";

// SetUp points XDG_CONFIG_HOME at a fresh scratch directory before it builds the Session, so these
// values do not depend on the settings of whoever runs the tests.
TEST_F(SessionTest, StartsWithTheDefaultsOfANewMainWindow) {
  const Session& s = *session;
  // The caption names no mode yet, although control.mode is already "LINE"; the mode appears once
  // a toggle or the Control dialog has run.
  EXPECT_EQ(host.frameCaption(), "Kelta5.0");
  EXPECT_TRUE(host.windows().empty());
  EXPECT_TRUE(s.idle);
  EXPECT_FALSE(s.analysed());
  EXPECT_EQ(s.windowCounter, 0);
  EXPECT_EQ(s.latticeWindow, kNoWindow);
  EXPECT_EQ(s.latticeDirectory, "");
  EXPECT_EQ(s.textOutput, kNoWindow);
  EXPECT_EQ(s.textOutput4D, kNoWindow);
  EXPECT_EQ(s.trackingResults, kNoWindow);
  for (WindowId slot : s.plotSlots) EXPECT_EQ(slot, kNoWindow);
  // The letters J, N, P, V and Y are absent from this set.
  EXPECT_EQ(s.elementTypeLetters, "ABCDEFGHIKLMOQRSTUWXZ");
  EXPECT_EQ(s.steps.length, 1.0);
  EXPECT_EQ(s.steps.field, 0.01);
  EXPECT_EQ(s.steps.quadrupoleGradient, 0.005);
  EXPECT_EQ(s.steps.sextupoleGradient, 0.0001);
  EXPECT_EQ(s.steps.variable, 1.0);
  EXPECT_EQ(s.steps.amplitude, 0.1);
  EXPECT_EQ(s.steps.phase, 1.0);
  EXPECT_EQ(s.betasPlotScale.leftMax, 3000.0);
  EXPECT_EQ(s.betasPlotScale.rightMax, 500.0);
  // Each trajectory plot mode has a scale of its own, so the limits differ by mode: -10 here,
  // while the mode on the next line has a maximum of 1.
  EXPECT_EQ(s.trajectoryPlotScale[TrajectoryPlotMode::NormalisedByBeamSize].min, -10.0);
  EXPECT_EQ(s.trajectoryPlotScale[TrajectoryPlotMode::WithBeamBoundaries].max, 1.0);
  EXPECT_EQ(s.functionReport.options.filter, "*");
  EXPECT_TRUE(s.functionReport.options.printNames);
  const FunctionTableOptions& functions = s.functionReport.options;
  // One check covers three flags: it fails if any of them is on, without telling which.
  EXPECT_FALSE(functions.matchCase || functions.printEnergy || functions.omitFirstLetter);
  EXPECT_EQ(s.matrixReport.initialElement, 1);
  EXPECT_EQ(s.matrixReport.finalElement, 1);
  EXPECT_EQ(s.integrationStep, 2.0);
  EXPECT_TRUE(s.orbitReport.startFromFile);
  EXPECT_EQ(s.latticeListing.options.multipoleOrder, "*");
  EXPECT_EQ(s.fieldIntegrals.scale, 1.0);
  EXPECT_EQ(s.compression.offset, "0");
  EXPECT_EQ(s.spaceChargeStep, 1.0);
  EXPECT_EQ(s.backgroundColour.red, 128);
  EXPECT_EQ(s.backgroundColour.green, 255);
  EXPECT_EQ(s.backgroundColour.blue, 255);
  EXPECT_EQ(s.defaultTextFont.height, -12);
  EXPECT_EQ(s.defaultTextFont.face, "Times New Roman");
  EXPECT_EQ(s.control.mode, "LINE");
  EXPECT_EQ(s.control.plotPoints, 5000);
}

TEST_F(SessionTest, EnablingFollowsTheLatticeWindow) {
  // New and Open need the lattice window to be absent, ViewBetas needs it to be there. The same
  // commands are asked again after each change of the windows below.
  EXPECT_TRUE(session->isEnabled(CommandId::New));
  EXPECT_TRUE(session->isEnabled(CommandId::Open));
  EXPECT_FALSE(session->isEnabled(CommandId::ViewBetas));
  EXPECT_FALSE(session->isEnabled(CommandId::Detach));

  ASSERT_TRUE(session->execute(CommandId::New));
  EXPECT_FALSE(session->isEnabled(CommandId::New));
  EXPECT_FALSE(session->isEnabled(CommandId::Open));
  EXPECT_TRUE(session->isEnabled(CommandId::ViewBetas));
  EXPECT_FALSE(session->isEnabled(CommandId::RunCalculator));  // the lattice window is active

  // There is no output window yet, so this call creates one and makes it active. That registers
  // something Detach can forget and gives RunCalculator a window to work in.
  session->textOutputWindow();
  EXPECT_TRUE(session->isEnabled(CommandId::Detach));
  EXPECT_TRUE(session->isEnabled(CommandId::RunCalculator));  // the output window is active

  // Closing the lattice window clears the session's record of the output window but does not close
  // it, so one window is left.
  host.close(session->latticeWindow);
  EXPECT_TRUE(session->isEnabled(CommandId::New));
  EXPECT_TRUE(session->isEnabled(CommandId::Open));
  EXPECT_FALSE(session->isEnabled(CommandId::Detach));  // the output window is open but no longer registered
  EXPECT_EQ(host.windows().size(), 1u);
}

TEST_F(SessionTest, NewFillsAnUntitledLatticeWindowWithTheTemplate) {
  ASSERT_TRUE(session->execute(CommandId::New));
  const WindowId id = session->latticeWindow;
  ASSERT_NE(id, kNoWindow);
  // The title stays empty, yet the window has drawn number 1. Later tests count on this: the next
  // numbered window after New gets 2.
  EXPECT_EQ(host.title(id), "");
  EXPECT_EQ(session->windowCounter, 1);  // taken although the title does not show it
  TextWindow& window = text(id);
  EXPECT_TRUE(window.isLatticeText());
  EXPECT_FALSE(window.fileName());
  EXPECT_FALSE(window.isModified());
  EXPECT_EQ(window.text(), latticeTemplate());

  // A second New is refused; the command itself is disabled, the operation reports.
  EXPECT_FALSE(session->execute(CommandId::New));
  session->newLattice();
  session->open();
  // The refused execute adds no message, so the two come from the direct calls. Their wording
  // differs by one "the", and both texts are checked as they are.
  ASSERT_EQ(ui.messages.size(), 2u);
  EXPECT_EQ(ui.messages[0].text, "You must close already opened lattice file");
  EXPECT_EQ(ui.messages[0].caption, "Open Error");
  EXPECT_EQ(ui.messages[1].text, "You must close the already opened lattice file");
  EXPECT_EQ(host.windows().size(), 1u);
}

TEST_F(SessionTest, CaptionFollowsTheModes) {
  // The mode starts as LINE, so the first toggle leads to RING and the second back to LINE.
  session->execute(CommandId::ToggleLineRing);
  EXPECT_EQ(host.frameCaption(), "Kelta5.0 (RING)");
  session->execute(CommandId::ToggleLineRing);
  EXPECT_EQ(host.frameCaption(), "Kelta5.0 (LINE)");
  // The orbit mode is independent of LINE and RING: it adds its words inside the same brackets and
  // is held in control.excitedOrbit.
  session->execute(CommandId::ToggleOrbitMode);
  EXPECT_EQ(host.frameCaption(), "Kelta5.0 (LINE, reference orbit mode)");
  EXPECT_TRUE(session->control.excitedOrbit);
  session->execute(CommandId::ToggleOrbitMode);
  EXPECT_EQ(host.frameCaption(), "Kelta5.0 (LINE)");

  // The mode is shown as typed; the toggle looks at its first letter.
  ui.dialogEdits.push_back([](DialogDescription& d) { d.find(control_labels::kMode)->text = "ring"; });
  // Opening the dialog takes the queued edit, which plays the part of the user typing "ring" in
  // the mode field.
  session->execute(CommandId::Control);
  EXPECT_EQ(host.frameCaption(), "Kelta5.0 (ring)");
  // The lower-case "ring" counts as a ring, so the toggle goes to LINE and writes it in capitals.
  session->execute(CommandId::ToggleLineRing);
  EXPECT_EQ(session->control.mode, "LINE");
  EXPECT_EQ(session->caption(), "Kelta5.0 (LINE)");
}

TEST_F(SessionTest, ACommandDuringAFitOnlyStopsIt) {
  session->execute(CommandId::New);
  // No fit is started here; clearing the flag is enough, since the dispatch looks at idle to tell
  // whether one runs.
  session->idle = false;  // a fit runs
  EXPECT_FALSE(session->isEnabled(CommandId::FitBetas));
  // The result is true although the mode does not change: using the command to stop the fit counts
  // as handling it.
  EXPECT_TRUE(session->execute(CommandId::ToggleLineRing));
  EXPECT_TRUE(session->idle);
  EXPECT_EQ(session->control.mode, "LINE");  // did nothing else
  EXPECT_TRUE(session->execute(CommandId::ToggleLineRing));
  EXPECT_EQ(session->control.mode, "RING");  // chosen again, it runs

  // Commands without the mark run during a fit; Fitting|Stop always stops it.
  session->idle = false;
  session->execute(CommandId::NewText);
  EXPECT_FALSE(session->idle);
  // The lattice window and the new text window.
  EXPECT_EQ(host.windows().size(), 2u);
  session->execute(CommandId::FitStop);
  EXPECT_TRUE(session->idle);
}

TEST_F(SessionTest, RegisteredCommandsRunThroughTheDispatch) {
  int runs = 0;
  // A null handler takes away the one that was installed with the session, so execute returns
  // false until another is set.
  session->setCommandHandler(CommandId::ImportMad, nullptr);
  EXPECT_FALSE(session->execute(CommandId::ImportMad));  // nothing carries it out now
  session->setCommandHandler(CommandId::ImportMad, [&runs](Session&) { ++runs; });
  EXPECT_TRUE(session->execute(CommandId::ImportMad));
  EXPECT_EQ(runs, 1);

  // Disabled commands do not run, whatever their handler.
  session->setCommandHandler(CommandId::ViewBetas, [&runs](Session&) { ++runs; });
  // No lattice window is open, so ViewBetas is disabled and its new handler is not reached; the
  // count stays at 1.
  EXPECT_FALSE(session->execute(CommandId::ViewBetas));
  EXPECT_EQ(runs, 1);

  // Nothing escapes a command.
  session->setCommandHandler(CommandId::Compress, [](Session&) { throw std::runtime_error("disk gone"); });
  // The dispatch catches the exception and shows its text as a message. The result is still true,
  // because the handler was run.
  EXPECT_TRUE(session->execute(CommandId::Compress));
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, "disk gone");
}

TEST_F(SessionTest, WindowNumbersAreShared) {
  // Only the creation matters here: it draws number 1 and registers the window. The returned
  // reference is not needed.
  TextWindow& first = session->textOutputWindow();
  (void)first;
  EXPECT_EQ(host.title(session->textOutput), "Text 1");
  // The plot is created straight on the host, so the test draws the number itself, from the
  // counter the session uses for its own windows.
  const WindowId plot = host.createWindow(WindowKind::Plot, format("Betas %d", session->nextWindowNumber()));
  session->setPlotSlot(PlotSlot::BetasPlot, plot);
  EXPECT_EQ(host.title(plot), "Betas 2");
  // Without this the next call would return the window "Text 1" again. Once it is forgotten, a new
  // window is created with number 3.
  session->detach();  // the text window is active
  session->textOutputWindow();
  EXPECT_EQ(host.title(session->textOutput), "Text 3");
  session->textOutputWindow4D();
  // The 4D and tracking windows have their own title words but go on with the same count, 4 and 5.
  EXPECT_EQ(host.title(session->textOutput4D), "4D Text 4");
  session->trackingResultsWindow();
  EXPECT_EQ(host.title(session->trackingResults), "Tracking results 5");
}

TEST_F(SessionTest, DetachForgetsOnlyTheActiveOutputWindow) {
  session->execute(CommandId::New);
  const WindowId lattice = session->latticeWindow;
  session->textOutputWindow();
  const WindowId output = session->textOutput;
  session->textOutputWindow4D();
  const WindowId output4D = session->textOutput4D;

  // The lattice window is not an output window. Detach runs, because output windows are
  // registered, but finds nothing to forget.
  host.activate(lattice);
  EXPECT_TRUE(session->execute(CommandId::Detach));
  EXPECT_EQ(session->textOutput, output);
  EXPECT_EQ(session->textOutput4D, output4D);

  // The active window alone decides which entry is emptied, so each window is activated before its
  // Detach.
  host.activate(output4D);
  session->execute(CommandId::Detach);
  EXPECT_EQ(session->textOutput4D, kNoWindow);
  EXPECT_EQ(session->textOutput, output);

  host.activate(output);
  session->execute(CommandId::Detach);
  EXPECT_EQ(session->textOutput, kNoWindow);
  EXPECT_TRUE(host.exists(output));  // still open with its text

  session->textOutputWindow();
  EXPECT_NE(session->textOutput, output);
  // The lattice window took 1, the output window 2 and the 4D window 3, so the replacement gets 4.
  EXPECT_EQ(host.title(session->textOutput), "Text 4");
}

TEST_F(SessionTest, ClosingAChildForgetsItWhereverRegistered) {
  session->execute(CommandId::New);
  session->textOutputWindow();
  session->trackingResultsWindow();
  // The window has to be put into the slot by hand, as it was made by the host and not by a plot
  // command.
  const WindowId plot = host.createWindow(WindowKind::Plot, "Sizes");
  session->setPlotSlot(PlotSlot::SizesPlot, plot);

  // The session learns of the close from the host and empties the entry that held this window. The
  // text output entry, whose window stays open, is checked last.
  host.close(plot);
  EXPECT_EQ(session->plotSlot(PlotSlot::SizesPlot), kNoWindow);
  host.close(session->trackingResults);
  EXPECT_EQ(session->trackingResults, kNoWindow);
  EXPECT_NE(session->textOutput, kNoWindow);
}

TEST_F(SessionTest, ClosingTheLatticeWindowEmptiesTheRegistry) {
  session->execute(CommandId::New);
  // The analysis comes first so that analysed() is true before the close; otherwise the check for
  // false below would prove nothing.
  ASSERT_TRUE(session->analyseBeforeCommand());
  EXPECT_TRUE(session->analysed());
  session->textOutputWindow();
  session->textOutputWindow4D();
  session->trackingResultsWindow();
  const WindowId plot = host.createWindow(WindowKind::Plot, "Betas");
  session->setPlotSlot(PlotSlot::Spare3, plot);
  // Five windows are open at this point: the lattice, two text outputs, the tracking results and
  // the plot. After the close four remain.
  const size_t open = host.windows().size();

  host.close(session->latticeWindow);
  EXPECT_EQ(session->latticeWindow, kNoWindow);
  EXPECT_EQ(session->textOutput, kNoWindow);
  EXPECT_EQ(session->textOutput4D, kNoWindow);
  EXPECT_EQ(session->trackingResults, kNoWindow);
  EXPECT_EQ(session->plotSlot(PlotSlot::Spare3), kNoWindow);
  EXPECT_FALSE(session->analysed());
  EXPECT_EQ(host.windows().size(), open - 1);  // the others stay open
}

// Plots of a lattice stay open when it is closed, for comparison, but say that they are stale;
// a tune diagram belongs to no lattice.
TEST_F(SessionTest, ClosingTheLatticeMarksItsPlotsStale) {
  openLattice("ring.opt", kDriftLattice);
  // The default is 5000 points; 20 are enough, since the test looks at titles and not at curves.
  session->control.plotPoints = 20;
  ASSERT_TRUE(session->execute(CommandId::ViewBetas));
  const WindowId betas = session->plotSlot(PlotSlot::BetasPlot);
  ASSERT_NE(betas, kNoWindow);
  // Kept from before the close, because the mark is appended to the title and the whole result is
  // compared below.
  const std::string title = host.title(betas);
  ASSERT_TRUE(session->execute(CommandId::Track));
  // Track leaves its new window active, which is how the test gets hold of it.
  const WindowId tracking = host.activeWindow();
  const WindowId tune = host.createWindow(WindowKind::TuneDiagram, "Tune diagram 9");

  host.close(session->latticeWindow);
  // The mark names the lattice by its file name without the directory.
  EXPECT_EQ(host.title(betas), title + " (stale: ring.opt closed)");
  // The tracking title also holds a window number, so only the mark is searched for.
  EXPECT_NE(host.title(tracking).find("(stale: ring.opt closed)"), std::string::npos);
  EXPECT_EQ(host.title(tune), "Tune diagram 9");

  // A second lattice draws into a new window, and its closing marks the old one only once.
  session->newLattice();
  ASSERT_TRUE(session->execute(CommandId::ViewBetas));
  const WindowId second = session->plotSlot(PlotSlot::BetasPlot);
  // Closing the first lattice emptied the slot, so this plot could not reuse the old window.
  EXPECT_NE(second, betas);
  host.close(session->latticeWindow);
  // Compared as a whole: a second mark on the old title would make this fail.
  EXPECT_EQ(host.title(betas), title + " (stale: ring.opt closed)");
  // This lattice came from newLattice and has no file name, so the mark calls it "Untitled".
  EXPECT_NE(host.title(second).find("(stale: Untitled closed)"), std::string::npos);
}

TEST_F(SessionTest, ASaveSaysSoInTheStatusBar) {
  const std::string file = path("notes.txt");
  writeFile(file, "old\n");
  const WindowId named = session->openDocument(file, DocumentKind::Text);
  // Changes the text after loading, so the save has something new to write.
  text(named).appendLines({"new"});
  ASSERT_TRUE(session->save(named));
  ASSERT_FALSE(ui.statuses.empty());
  // The status shows the bare file name, although the document was opened by its full path.
  EXPECT_EQ(ui.statuses.back(), "Saved notes.txt");
}

TEST_F(SessionTest, OpenDocumentAsLatticeOrText) {
  const std::string file = path("ring.opt");
  writeFile(file, kDriftLattice);
  // Answers the file dialog that Open shows. A queued name serves one dialog, so the same name is
  // pushed again before OpenText.
  ui.fileNames.push_back(file);
  ASSERT_TRUE(session->execute(CommandId::Open));
  const WindowId lattice = session->latticeWindow;
  ASSERT_NE(lattice, kNoWindow);
  // The prefix "MAIN:" marks the lattice window; the same file opened as text below is titled with
  // the path alone.
  EXPECT_EQ(host.title(lattice), "MAIN:" + file);
  // The directory is kept with its final slash.
  EXPECT_EQ(session->latticeDirectory, scratch.string() + "/");
  EXPECT_TRUE(text(lattice).isLatticeText());
  EXPECT_EQ(text(lattice).fileName(), file);
  EXPECT_EQ(text(lattice).line(1), "Kelta");
  EXPECT_EQ(session->recentFiles.entries().front(), file);
  EXPECT_TRUE(host.window(lattice)->shown);
  EXPECT_EQ(host.activeWindow(), lattice);
  EXPECT_EQ(host.window(lattice)->minimumWidth, 0);  // not started with one argument

  ui.fileNames.push_back(file);
  session->execute(CommandId::OpenText);
  const WindowId plain = host.activeWindow();
  EXPECT_NE(plain, lattice);
  EXPECT_EQ(host.title(plain), file);
  EXPECT_FALSE(text(plain).isLatticeText());
  EXPECT_EQ(session->latticeWindow, lattice);

  // Never a second lattice window.
  EXPECT_EQ(session->openDocument(file, DocumentKind::Lattice), kNoWindow);
  EXPECT_EQ(ui.messages.back().text, "You must close the already opened lattice file");
  EXPECT_EQ(host.windows().size(), 2u);
}

TEST_F(SessionTest, FirstWindowOfAOneArgumentStartIsAtLeast400By200) {
  // The fixture's session is built without arguments, so this test needs one of its own, started
  // with a single argument.
  Session started(ui, host, {"ring.opt"});
  const std::string file = path("ring.opt");
  writeFile(file, kDriftLattice);
  const WindowId id = started.openDocument(file, DocumentKind::Lattice);
  EXPECT_EQ(host.window(id)->minimumWidth, 400);
  EXPECT_EQ(host.window(id)->minimumHeight, 200);
  // The minimum size goes to the first window only; the second reports 0, as in a start without
  // arguments.
  const WindowId second = started.openDocument(file, DocumentKind::Text);
  EXPECT_EQ(host.window(second)->minimumWidth, 0);
}

TEST_F(SessionTest, RecentFileOpensAsLatticeOnlyWithoutOne) {
  const std::string a = path("a.opt"), b = path("b.opt");
  writeFile(a, kDriftLattice);
  writeFile(b, "just text\n");
  // Each add puts its file at the front, so b and then a gives the order a, b: index 0 is a and
  // index 1 is b.
  session->recentFiles.add(b);
  session->recentFiles.add(a);
  session->openRecentFile(0);
  ASSERT_NE(session->latticeWindow, kNoWindow);
  EXPECT_EQ(text(session->latticeWindow).fileName(), a);
  // Opening a left the order as it was, so index 1 is still b. A lattice window is open now, hence
  // b opens as text and then moves to the front.
  session->openRecentFile(1);
  const WindowId second = host.activeWindow();
  EXPECT_FALSE(text(second).isLatticeText());
  EXPECT_EQ(text(second).fileName(), b);
  EXPECT_EQ(session->recentFiles.entries().front(), b);
  session->openRecentFile(7);  // beyond the list: nothing
  EXPECT_EQ(host.windows().size(), 2u);
}

TEST_F(SessionTest, DroppedFilesOpenTheFirstAsText) {
  const std::string a = path("a.opt"), b = path("b.opt");
  writeFile(a, kDriftLattice);
  writeFile(b, kDriftLattice);
  // Of the two files only a is opened, after one message about the other.
  session->dropFiles({a, b});
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, "Too many files were dropped, the first name will be used");
  EXPECT_EQ(ui.messages[0].caption, "Drag/Drop Error");
  ASSERT_EQ(host.windows().size(), 1u);
  EXPECT_EQ(session->latticeWindow, kNoWindow);  // as text even without a lattice window
  EXPECT_EQ(text(host.activeWindow()).fileName(), a);

  // A single file brings no message, so the count stays at 1 while a second window opens.
  session->dropFiles({b});
  EXPECT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(host.windows().size(), 2u);
}

TEST_F(SessionTest, NewTextOpensAnEmptyWindowWithANumber) {
  session->execute(CommandId::NewText);
  const WindowId id = host.activeWindow();
  EXPECT_EQ(session->windowCounter, 1);
  EXPECT_FALSE(text(id).fileName());
  // Unlike New, this window gets no template text and is not taken as the lattice, but it draws
  // from the same counter.
  EXPECT_EQ(text(id).text(), "");
  EXPECT_EQ(text(id).font, session->defaultTextFont);
}

TEST_F(SessionTest, AnalysisRewritesOnlyUntilTheLatticeIsAnalysed) {
  const std::string file = path("drift.opt");
  writeFile(file, kDriftLattice);
  session->openDocument(file, DocumentKind::Lattice);
  // Allows the analysis to write its results back into the lattice text; the rest of the test
  // shows when it does so.
  session->control.rewriteMainBuffer = true;
  TextWindow& lattice = text(session->latticeWindow);

  ASSERT_TRUE(session->analyseBeforeCommand());
  EXPECT_TRUE(session->analysed());
  // The definition is kept and its value is appended after the arrow.
  EXPECT_EQ(lattice.line(0), "$L=10;  =>          10");
  EXPECT_DOUBLE_EQ(session->lattice.totalLength, 10.0);

  EXPECT_EQ(lattice.line(14).find("$L"), std::string::npos);  // the reference became its value

  lattice.replaceLine(0, "$L=25");
  // The first analysis replaced "$L" here by its value. The reference has to be restored, or the
  // new definition would not reach the element and the length would stay at 10.
  lattice.replaceLine(14, "o L[cm]=$L");
  ASSERT_TRUE(session->analyseBeforeCommand());
  EXPECT_EQ(lattice.line(0), "$L=25");  // analysed: no more rewriting
  EXPECT_EQ(lattice.line(14), "o L[cm]=$L");
  // The edited text is still read and computed, giving 25; only the writing back has stopped.
  EXPECT_DOUBLE_EQ(session->lattice.totalLength, 25.0);

  // A failing analysis ends the command; its message was shown by the analysis.
  lattice.replaceLine(14, "o L[cm]=$missing");
  // The lattice was analysed before, but that does not let the command through: each call analyses
  // the current text again.
  EXPECT_FALSE(session->analyseBeforeCommand());
  ASSERT_FALSE(ui.messages.empty());
  EXPECT_EQ(ui.messages.back().caption, "Variable not found");
}

TEST_F(SessionTest, TheExcitedOrbitStepRunsInReferenceOrbitMode) {
  session->execute(CommandId::New);
  int calls = 0;
  // Replaces the session's own step by a counter that reports success, so the test sees only
  // whether and when the step is called.
  session->excitedOrbitStep = [&calls](AnalysisContext&) {
    ++calls;
    return true;
  };
  ASSERT_TRUE(session->analyseBeforeCommand());
  // The analysis succeeded without the step, since control.excitedOrbit is off by default.
  EXPECT_EQ(calls, 0);
  session->control.excitedOrbit = true;
  ASSERT_TRUE(session->analyseBeforeCommand());
  EXPECT_EQ(calls, 1);
  session->excitedOrbitStep = [](AnalysisContext&) { return false; };
  // A step that returns false fails the whole analysis, although the template itself analyses
  // well.
  EXPECT_FALSE(session->analyseBeforeCommand());
}

TEST_F(SessionTest, TrackAnalysesAndOpensANumberedWindow) {
  session->execute(CommandId::New);
  ASSERT_TRUE(session->execute(CommandId::Track));
  const WindowId id = host.activeWindow();
  EXPECT_EQ(host.window(id)->kind, WindowKind::Tracking);
  // The lattice window took number 1 without showing it, so tracking gets 2.
  EXPECT_EQ(host.title(id), "Multiparticle tracking 2");
  EXPECT_TRUE(session->analysed());

  text(session->latticeWindow).replaceLine(6, "Energy[MeV]=0  Mass[MeV]=0.511006");
  const size_t before = host.windows().size();
  session->execute(CommandId::Track);
  // Track analyses before it creates its window, so a failure leaves the window count as it was.
  EXPECT_EQ(host.windows().size(), before);
  EXPECT_EQ(ui.messages.back().text, "Energy and/or mass cannot be zero or negative");
}

TEST_F(SessionTest, AnalysisCommandsOfTheEditMenu) {
  session->execute(CommandId::New);
  // Queued for the question that AnalyzeLattice asks while it runs.
  ui.answers.push_back(Answer::Yes);
  ASSERT_TRUE(session->execute(CommandId::AnalyzeLattice));
  EXPECT_EQ(ui.messages.back().caption, "Analyse Lattice");
  EXPECT_TRUE(session->analysed());
  // The template defines E on its first line, and the analysis appends the value it found.
  EXPECT_EQ(text(session->latticeWindow).line(0), "$E=200.;  =>         200");

  // During a fit the header analysis only stops the fit.
  text(session->latticeWindow).replaceLine(0, "$E=300.");
  session->idle = false;
  session->execute(CommandId::AnalyzeHeader);
  EXPECT_TRUE(session->idle);
  EXPECT_EQ(text(session->latticeWindow).line(0), "$E=300.");
  // The first call was used up by stopping the fit and left the line alone. This one rewrites it
  // to 300 even though the lattice has already been analysed.
  session->execute(CommandId::AnalyzeHeader);
  EXPECT_EQ(text(session->latticeWindow).line(0), "$E=300.;  =>         300");
}

TEST_F(SessionTest, ClosingAModifiedWindowAsksToSave) {
  session->execute(CommandId::NewText);
  const WindowId scratchWindow = host.activeWindow();
  // Appending marks the text as modified; without a change there would be no question on closing.
  text(scratchWindow).appendLines({"notes"});
  // No: closes without saving.
  EXPECT_TRUE(host.requestClose(scratchWindow));
  // No answer was queued, and the scripted user then says No: the window closes, with this one
  // question asked.
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, "Untitled file has been changed.\nDo you want to save the changes?");
  EXPECT_EQ(ui.messages[0].buttons, Buttons::YesNo);

  // Yes with a cancelled file dialog: the window and its text stay.
  const std::string file = path("notes.txt");
  writeFile(file, "old\n");
  const WindowId named = session->openDocument(file, DocumentKind::Text);
  text(named).appendLines({"new"});
  // Answers one question only, so each close below that should save queues its own Yes.
  ui.answers.push_back(Answer::Yes);
  EXPECT_TRUE(host.requestClose(named));  // it has a name: saved, then closed
  EXPECT_EQ(readFile(file), "old\nnew\n");

  session->execute(CommandId::NewText);
  const WindowId unnamed = host.activeWindow();
  text(unnamed).appendLines({"draft"});
  ui.answers.push_back(Answer::Yes);
  // Yes leads to a save, and an unnamed text first needs a file name. None is queued in
  // ui.fileNames, which counts as a cancelled dialog: the save fails and the close is refused.
  EXPECT_FALSE(host.requestClose(unnamed));
  EXPECT_TRUE(host.exists(unnamed));
  ui.answers.push_back(Answer::Yes);
  // Leaving the program asks about the same unsaved text. Yes with a cancelled dialog keeps it
  // running; with no answer left, the next call gets No and may exit.
  EXPECT_FALSE(session->canExit());
  EXPECT_TRUE(session->canExit());  // answered No
}

TEST_F(SessionTest, HelpOpensOnceAViewerShowsIt) {
  session->execute(CommandId::Help);
  // Without a viewer that shows the file, Help gives one message and helpOpened stays false.
  EXPECT_FALSE(session->helpOpened);
  ASSERT_EQ(ui.messages.size(), 1u);
  std::string shown;
  bool closed = false;
  // Returning true tells the session that the file is shown, which sets helpOpened.
  session->helpViewer.show = [&shown](const std::string& file) {
    shown = file;
    return true;
  };
  session->helpViewer.close = [&closed] { closed = true; };
  session->execute(CommandId::Help);
  EXPECT_TRUE(session->helpOpened);
  // Only the file name is compared, since the directory depends on where the program is installed.
  EXPECT_EQ(std::filesystem::path(shown).filename(), "kelt.hlp");
  // Help was opened above, so the shutdown closes the viewer through its close function.
  session->shutdown();
  EXPECT_TRUE(closed);
}

}  // namespace
}  // namespace kelta
