/*
 * Runs the beta fit of a lattice in a headless session and passes its output on while it is still
 * working. The session reports pending events to FitUi, whose flush callback prints what was added
 * to the output window since the last call. After the fit the lattice text is saved if asked for,
 * and only then does the result of the fit decide the exit status.
 */
#include "cli/fit_command.h"

#include <CLI/CLI.hpp>
#include <functional>
#include <ostream>

#include "app/commands/fit_commands.h"
#include "app/session/session.h"
#include "app/session/window_host.h"
#include "app/text/text_files.h"
#include "cli/report_command.h"
#include "cli/shell.h"

namespace kelta::cli {

namespace {

// The console user, except that --write says yes to the questions that write the fit into the
// text, and that waiting events are the moment to pass the new output on.
class FitUi : public ConsoleUi {
 public:
  bool write = false;
  // Empty until runFit has opened the lattice, so events before that print nothing.
  std::function<void()> flush;
  // Also counts the questions that --write answers without printing them.
  int shown = 0;  // messages shown

  void processPendingEvents() override {
    if (flush) flush();
  }

 protected:
  Answer showMessage(const std::string& text, const std::string& caption, Buttons buttons) override {
    ++shown;
    // Caption, buttons and text must all match, so that --write agrees to these two questions and
    // leaves others to the console's own answer.
    if (write && caption == kFitCaption && buttons == Buttons::OkCancel &&
        (text == kWriteFitQuestion || text == kSubstituteBetasQuestion))
      return Answer::Ok;
    return ConsoleUi::showMessage(text, caption, buttons);
  }
};

}  // namespace

// The options are filled by the later parse and must outlive it.
CLI::App* addFitCommand(CLI::App& app, FitOptions& options) {
  auto* sub = app.add_subcommand(
      "fit",
      "Fit the element groups of the BetaFitBlock to its required lattice functions (Fitting|Betas) and "
      "print the fit's output. Exit status 0 when Q < 1 was reached");
  addLatticeArgument(*sub, options.lattice, options.directory);
  sub->add_flag("--ring", options.ring, "Treat the lattice as a ring (default: a transfer line)");
  addOutputOption(*sub, options.output, "Save the lattice text after the fit into FILE");
  sub->add_flag("--write", options.write,
                "Write the fit into the text even when it stopped before Q < 1, and a ring's new initial "
                "betas (the questions the program asks)");
  return sub;
}

int runFit(const FitOptions& options, std::ostream& out, std::ostream& report) {
  FitUi ui;
  ui.write = options.write;
  HeadlessWindowHost host;
  Session session(ui, host);
  if (!openLatticeWindow(session, host, ui, options.lattice, options.ring, false, options.directory))
    return 1;
  const bool textToStandardOutput = options.output && isStandardStream(*options.output);
  std::ostream& lines = textToStandardOutput ? report : out;

  // Number of characters already passed on. With 120 printed and a text of 150, the next flush
  // prints the 30 from position 120.
  size_t printed = 0;
  // Captures locals by reference, so it is valid only while this function runs.
  ui.flush = [&] {
    const TextWindow* window = host.textWindow(session.textOutput);
    if (!window) return;
    const std::string text = window->text();
    if (text.size() > printed) lines << text.substr(printed) << std::flush;
    printed = text.size();
  };
  bool reached = false;
  // This handler is set to keep the result of fitBetas: execute tells whether the command ran,
  // reached whether the fit met its goal.
  session.setCommandHandler(CommandId::FitBetas, [&reached](Session& s) { reached = fitBetas(s); });
  const bool ran = session.execute(CommandId::FitBetas);
  // Prints the lines added after the last pending event.
  ui.flush();
  if (!ran) {
    ui.message("The fit could not be run", kFitCaption);
    return 1;
  }
  // Taken before the save, which uses the same ui: a message from saving must not hide the note
  // about a missed fit.
  const int shownByFit = ui.shown;
  const TextWindow& text = *host.textWindow(session.latticeWindow);
  // A fit that missed its goal is saved too, while a failed save gives status 1 even after a
  // successful fit. Without -o nothing is saved.
  if (textToStandardOutput ? !printSavedText(text, false, ui, out)
                           : options.output && !writeTextFile(text, false, *options.output, ui))
    return 1;
  // The fit's own message tells why it stopped; a fit that ran its course and missed says so here.
  if (!reached && shownByFit == 0) ui.message("The fit stopped before Q < 1 was reached", kFitCaption);
  return reached ? 0 : 1;
}

}  // namespace kelta::cli
