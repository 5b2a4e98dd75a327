#include "app/commands/fit_commands.h"

#include <string>
#include <string_view>
#include <vector>

#include "app/commands/views_commands.h"
#include "common/format.h"
#include "optics/twiss.h"

namespace kelta {

namespace {

// The output window of the fit, found again for every line: the user may close it meanwhile.
class FitPrinter {
 public:
  FitPrinter(Session& session, WindowId window) : session_(session), window_(window) {}

  void print(std::string_view text) {
    TextWindow* w = session_.host().textWindow(window_);
    if (!w) return;
    // Always at the end, wherever the user clicked in the window meanwhile.
    const int last = w->lineCount() - 1;
    w->setCaret(last, static_cast<int>(w->line(last).size()));
    w->insertAtCaret(text);
  }
  void printLines(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) print(line + "\n");
  }
  void markSaved() {
    if (TextWindow* w = session_.host().textWindow(window_)) w->setModified(false);
  }

 private:
  Session& session_;
  WindowId window_;
};

// idle is false exactly while the passes run, whatever way they end.
class RunningFit {
 public:
  explicit RunningFit(Session& session) : session_(session) { session_.idle = false; }
  ~RunningFit() { session_.idle = true; }
  RunningFit(const RunningFit&) = delete;
  RunningFit& operator=(const RunningFit&) = delete;

 private:
  Session& session_;
};

bool writeToText(Session& session, const ElementTable& elements, const BetaFitBlock& block) {
  TextWindow* text = session.latticeText();
  if (!text) return false;
  ElementListText list{*text, session.ui(), session.latticeDirectory,
                       session.lattice.anchors.firstElementLine};
  return writeFitToText(list, elements, block);
}

// The ring's periodic solution of the fitted lattice as the header's initial values.
void substituteInitialBetas(Session& session, const Lattice& fitted) {
  Ui& ui = session.ui();
  const PeriodMatrix period = periodMatrix(fitted, &session.control, &ui);
  const PeriodicSolution solution = periodicSolution(period.matrix, fitted.totalLength);
  if (solution.status != kClosed) {
    ui.message(kCannotCloseLattice, std::string(kCloseErrorCaption));
    return;
  }
  rewriteInitialLines(session, solution.twiss);
  storeClosedSolution(session.lattice.header, solution.twiss);
}

}  // namespace

bool fitBetas(Session& session) {
  if (!session.passesIdleTest()) return false;
  if (!session.analyseBeforeCommand()) return false;
  AnalysisContext context = session.analysisContext();
  BetaFitBlock block;
  if (readBetaFitBlock(context, block) != 0) return false;

  Ui& ui = session.ui();
  Lattice& lattice = session.lattice;
  lattice.fitUndo = lattice.elements;
  const ElementTable undo = lattice.elements;
  // The fit changes its own copy: a command run between iterations may analyse the text again.
  Lattice fitted = lattice;
  session.textOutputWindow();
  FitPrinter printer(session, session.textOutput);
  printer.printLines(printFitSetup(session.control.mode, block, lattice.elements));

  FitProblem problem(fitted, session.control, ui, block);
  const double q = fitObjective(problem);
  if (q < 0) return false;  // the ring does not close; its message has been shown
  printer.print(format("Initial error %g\n", q));
  if (q < 1) {
    printer.markSaved();
    return true;
  }

  FitOutcome outcome;
  {
    RunningFit running(session);
    BusyScope busy(ui);
    FitCallbacks callbacks;
    callbacks.stopRequested = [&session, &ui] {
      ui.processPendingEvents();
      return session.idle;
    };
    callbacks.print = [&printer](std::string_view text) { printer.print(text); };
    outcome = runFitPasses(problem, q, callbacks);
  }
  if (outcome.ending == FitEnding::ClosingFailed) return false;

  // The table in memory holds the fit, as long as it is still the table the fit started from.
  if (session.lattice.elements.size() == fitted.elements.size()) session.lattice.elements = fitted.elements;
  if (outcome.ending == FitEnding::Done) {
    writeToText(session, fitted.elements, problem.block);
  } else {
    printer.markSaved();
    if (ui.message(kWriteFitQuestion, kFitCaption, Buttons::OkCancel) == Answer::Ok)
      writeToText(session, fitted.elements, problem.block);
  }
  printer.print("Final and Initial parameters of elements\n");
  printer.printLines(printFitGroups(problem.block, fitted.elements, undo));
  printer.markSaved();
  if (!problem.lineMode() &&
      ui.message(kSubstituteBetasQuestion, kFitCaption, Buttons::OkCancel) == Answer::Ok)
    substituteInitialBetas(session, fitted);
  return outcome.ending == FitEnding::Done;
}

bool undoFitCommand(Session& session) {
  if (!session.lattice.fitUndo) return false;
  // The element list is found where the text has it now; a changed element count drops the copy.
  if (!session.analyseBeforeCommand() || !session.lattice.fitUndo) return false;
  TextWindow* text = session.latticeText();
  if (!text) return false;
  ElementListText list{*text, session.ui(), session.latticeDirectory,
                       session.lattice.anchors.firstElementLine};
  return undoFit(list, *session.lattice.fitUndo);
}

void installFitCommands(Session& session) {
  session.setCommandHandler(CommandId::FitBetas, [](Session& s) { fitBetas(s); });
  session.setCommandHandler(CommandId::FitUndo, [](Session& s) { undoFitCommand(s); });
}

}  // namespace kelta
