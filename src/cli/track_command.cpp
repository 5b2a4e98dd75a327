#include "cli/track_command.h"

#include <CLI/CLI.hpp>
#include <algorithm>

#include "app/session/session.h"
#include "app/session/window_host.h"
#include "app/tools/tracking_inputs.h"
#include "cli/report_command.h"
#include "tracking/track_data_file.h"

namespace kelta::cli {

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
  ConsoleUi ui;
  HeadlessWindowHost host;
  Session session(ui, host);
  if (!openLatticeWindow(session, host, ui, options.lattice, options.ring, false)) return 1;
  MatchedBeamOptions beam;
  beam.distribution.particleCount = options.particles;
  beam.distribution.rMin = options.rMin;
  beam.distribution.rMax = options.rMax;
  beam.tracking.turns = std::max(1, options.turns);
  beam.tracking.outputElement = options.outputElement;
  beam.tracking.fast = options.fast;
  if (!readMatchedBeamOptions(session, beam)) return 1;
  const MatchedBeam tracked = trackMatchedBeam(trackingContext(session), session.lattice, beam);
  if (tracked.result.end == TrackingEnd::Failed) {
    ui.message(tracked.result.message, tracked.caption);
    return 1;
  }
  out << kTrackingResultsHeader << '\n';
  const std::vector<ResultRecord>& records = tracked.result.records;
  for (int i = 0; i <= tracked.result.lastRecord && i < static_cast<int>(records.size()); ++i)
    out << resultRecordLine(records[static_cast<size_t>(i)]) << '\n';
  if (options.out && !writeTrackDataFile(*options.out, tracked.final, tracked.status)) {
    ui.message(*options.out, "Error to open file - ");
    return 1;
  }
  return 0;
}

}  // namespace kelta::cli
