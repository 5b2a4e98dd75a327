#include "cli/track_command.h"

#include <CLI/CLI.hpp>

#include "app/session.h"
#include "app/tracking_window.h"
#include "app/window_host.h"
#include "cli/report_command.h"
#include "common/format.h"

namespace kelta::cli {

namespace {

// Dialogs are accepted as they are shown (the options were put into the window first); the
// file dialog of SAVE names the output file.
class TrackUi : public ConsoleUi {
 public:
  std::optional<std::string> saveName;
  bool runDialog(DialogDescription&) override { return true; }
  std::optional<std::string> saveFileName(const std::string&, const std::string&) override {
    return saveName;
  }
};

}  // namespace

CLI::App* addTrackCommand(CLI::App& app, TrackOptions& options) {
  auto* sub = app.add_subcommand("track", "Generate a matched beam, track it and print the result records");
  sub->add_option("lattice", options.lattice, "Lattice file (.opt) with a SpaceChargeBlock")->required();
  sub->add_flag("--ring", options.ring, "Treat the lattice as a ring (default: a transfer line)");
  sub->add_option("--particles", options.particles, "Number of particles (default 500)")
      ->check(CLI::Range(1, 100000000));
  sub->add_option("--turns", options.turns,
                  "Number of turns; 1 is one pass with a record per position (default 1)");
  sub->add_option("--output-element", options.outputElement,
                  "Stop the last turn at this position (default 0: the end)");
  sub->add_flag("--fast", options.fast, "Use the fast element treatment");
  sub->add_option("--rmin", options.rMin, "Smallest radius of the normalised 6D vector (default 0)");
  sub->add_option("--rmax", options.rMax, "Largest radius of the normalised 6D vector (default 6)");
  sub->add_option("--out", options.out, "Write the particles after tracking into this track data file");
  return sub;
}

int runTrack(const TrackOptions& options, std::ostream& out) {
  TrackUi ui;
  HeadlessWindowHost host;
  Session session(ui, host);
  if (!openLatticeWindow(session, host, ui, options.lattice, options.ring, false)) return 1;
  session.track();
  auto* window = dynamic_cast<TrackingWindow*>(host.modelWindow(host.activeWindow()));
  if (!window) return 1;
  TrackingState& state = window->state();
  state.turns = std::max(1, options.turns);
  state.outputElement = options.outputElement;
  state.fastTracking = options.fast;
  state.resultsToText = false;
  state.distribution.particleCount = options.particles;
  state.distribution.rMin = options.rMin;
  state.distribution.rMax = options.rMax;
  if (!window->distributionDialog() || !window->track()) return 1;
  out << kTrackingResultsHeader << '\n';
  for (int i = 0; i <= state.lastRecord && i < static_cast<int>(state.results.size()); ++i) {
    const ResultRecord& r = state.results[static_cast<size_t>(i)];
    out << format("%g  \t%g  \t%f  \t%f  \t%g  \t%f ", r.emittanceX, r.emittanceY, r.xMax, r.yMax, r.rmsDelta,
                  r.intensity)
        << '\n';
  }
  if (options.out) {
    ui.saveName = options.out;
    if (!window->save()) return 1;
  }
  return 0;
}

}  // namespace kelta::cli
