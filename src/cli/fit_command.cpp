#include "cli/fit_command.h"

#include <CLI/CLI.hpp>
#include <functional>
#include <ostream>

#include "app/commands/fit_commands.h"
#include "app/session/session.h"
#include "app/session/window_host.h"
#include "app/text/text_files.h"
#include "cli/report_command.h"

namespace kelta::cli {

namespace {

// The console user, except that --write says yes to the questions that write the fit into the
// text, and that waiting events are the moment to pass the new output on.
class FitUi : public ConsoleUi {
 public:
  bool write = false;
  std::function<void()> flush;

  void processPendingEvents() override {
    if (flush) flush();
  }

 protected:
  Answer showMessage(const std::string& text, const std::string& caption, Buttons buttons) override {
    if (write && caption == kFitCaption && buttons == Buttons::OkCancel &&
        (text == kWriteFitQuestion || text == kSubstituteBetasQuestion))
      return Answer::Ok;
    return ConsoleUi::showMessage(text, caption, buttons);
  }
};

}  // namespace

CLI::App* addFitCommand(CLI::App& app, FitOptions& options) {
  auto* sub = app.add_subcommand(
      "fit",
      "Fit the element groups of the BetaFitBlock to its required lattice functions (Fitting|Betas) and "
      "print the fit's output. Exit status 0 when Q < 1 was reached");
  sub->add_option("lattice", options.lattice, "Lattice file (.opt)")->required();
  sub->add_flag("--ring", options.ring, "Treat the lattice as a ring (default: a transfer line)");
  sub->add_option("-o,--output", options.output, "Save the lattice text after the fit into FITTED.opt");
  sub->add_flag("--write", options.write,
                "Write the fit into the text even when it stopped before Q < 1, and a ring's new initial "
                "betas (the questions the program asks)");
  return sub;
}

int runFit(const FitOptions& options, std::ostream& out) {
  FitUi ui;
  ui.write = options.write;
  HeadlessWindowHost host;
  Session session(ui, host);
  if (!openLatticeWindow(session, host, ui, options.lattice, options.ring, false)) return 1;

  size_t printed = 0;
  ui.flush = [&] {
    const TextWindow* window = host.textWindow(session.textOutput);
    if (!window) return;
    const std::string text = window->text();
    if (text.size() > printed) out << text.substr(printed) << std::flush;
    printed = text.size();
  };
  bool reached = false;
  session.setCommandHandler(CommandId::FitBetas, [&reached](Session& s) { reached = fitBetas(s); });
  const bool ran = session.execute(CommandId::FitBetas);
  ui.flush();
  if (!ran) return 1;
  if (options.output && !writeTextFile(*host.textWindow(session.latticeWindow), false, *options.output, ui))
    return 1;
  return reached ? 0 : 1;
}

}  // namespace kelta::cli
