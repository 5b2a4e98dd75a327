/*
 * Registers the track subcommand and carries it out. The parser writes the command line into a
 * TrackOptions, which must outlive parsing because the options are bound to its fields by
 * reference. The run then opens the lattice in a session without a window, fills the beam
 * settings, tracks, prints the records and last writes the particle file. A failure at any step
 * gives exit code 1.
 */
#include "cli/track_command.h"

#include <CLI/CLI.hpp>
#include <algorithm>

#include "app/session/session.h"
#include "app/session/window_host.h"
#include "app/tools/tracking_inputs.h"
#include "cli/report_command.h"
#include "cli/report_tables.h"
#include "cli/shell.h"
#include "tracking/track_data_file.h"

namespace kelta::cli {

CLI::App* addTrackCommand(CLI::App& app, TrackOptions& options) {
  auto* sub = app.add_subcommand("track", "Generate a matched beam, track it and print the result records");
  addLatticeArgument(*sub, options.lattice, options.directory, "Lattice file (.opt) with a SpaceChargeBlock");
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
  addOutputOption(*sub, options.out, "Write the particles after tracking into this track data file",
                  {"--out"});
  addFormatOption(*sub, options.format);
  return sub;
}

int runTrack(const TrackOptions& options, std::ostream& out, std::ostream& report) {
  ConsoleUi ui;
  HeadlessWindowHost host;
  Session session(ui, host);
  if (!openLatticeWindow(session, host, ui, options.lattice, options.ring, false, options.directory))
    return 1;
  MatchedBeamOptions beam;
  beam.distribution.particleCount = options.particles;
  beam.distribution.rMin = options.rMin;
  beam.distribution.rMax = options.rMax;
  // The option has no range check, so zero or a negative count becomes one pass here.
  beam.tracking.turns = std::max(1, options.turns);
  beam.tracking.outputElement = options.outputElement;
  beam.tracking.fast = options.fast;
  if (!readMatchedBeamOptions(session, beam)) return 1;
  const MatchedBeam tracked = trackMatchedBeam(trackingContext(session), session.lattice, beam);
  // Other endings go on and still print the records reached.
  if (tracked.result.end == TrackingEnd::Failed) {
    ui.message(tracked.result.message, tracked.caption);
    return 1;
  }
  const OutputFile file(options.out);
  // Keeps the table out of the particle data when both would share standard output.
  std::ostream& records = file.toStandardOutput() ? report : out;
  const std::vector<ResultRecord>& all = tracked.result.records;
  // lastRecord is an index, so one is added to get a count: 9 prints ten records, -1 prints none.
  // The clamp keeps the loop and the copy below inside the vector.
  const size_t count =
      static_cast<size_t>(std::clamp(tracked.result.lastRecord + 1, 0, static_cast<int>(all.size())));
  if (options.format == TableFormat::Text) {
    records << kTrackingResultsHeader << '\n';
    for (size_t i = 0; i < count; ++i) records << resultRecordLine(all[i]) << '\n';
  } else {
    const std::vector<ResultRecord> shown(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(count));
    writeTable(trackRecordsTable(session, shown), options.format, records);
  }
  // The records are already printed by now, so a failed write leaves them in the output and
  // changes only the exit code.
  if (file.path() && !writeTrackDataFile(*file.path(), tracked.final, tracked.status)) {
    ui.message(*options.out, "Error to open file - ");
    return 1;
  }
  return file.finish(out) ? 0 : 1;
}

}  // namespace kelta::cli
