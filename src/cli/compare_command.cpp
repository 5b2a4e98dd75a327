/*
 * Compares two optics and reports how the second differs from the first. Each input name goes
 * through fileOptics, which yields an OpticsTableFile whether the file holds a lattice or a table,
 * so the rest need not know which it was. compareOptics then works on the two point lists, and its
 * result is printed as text lines or turned into a Table for the other formats. The reference is
 * loaded first, and a failure there ends the run before the current file is opened.
 */
#include "cli/compare_command.h"

#include <CLI/CLI.hpp>
#include <ostream>

#include "app/commands/reference_optics.h"
#include "app/session/session.h"
#include "app/session/window_host.h"
#include "cli/report_command.h"
#include "cli/shell.h"
#include "common/ui.h"

namespace kelta::cli {

namespace {

// The optics of a file: a lattice analysed (and closed, as a ring) or a table read.
std::optional<OpticsTableFile> fileOptics(const std::string& name, const CompareOptions& options, Ui& ui) {
  // Host and session last for this call only, so the reference and the current lattice share no
  // session state. The optics are returned by value and outlive both.
  HeadlessWindowHost host;
  Session session(ui, host);
  if (!openLatticeWindow(session, host, ui, name, options.ring, false, options.directory))
    return std::nullopt;
  // The lattice is analysed here, in the session that read it: only its optics are wanted.
  const std::string text = host.textWindow(session.latticeWindow)->text();
  // Text that is not a lattice is parsed as a table. The same test serves both arguments of the
  // command.
  if (!isLatticeText(text)) return tableOptics(text, name, ui);
  std::optional<OpticsTableFile> optics = latticeOptics(session);
  // latticeOptics is given only the session, so the file name is attached here; tableOptics
  // receives it as an argument.
  if (optics) optics->source = name;
  return optics;
}

Table differenceTable(const OpticsSummary& reference, const OpticsSummary& current,
                      const OpticsDifference& d) {
  Table t;
  t.name = "compare";
  // Each quantity becomes two header entries, the reference first: "Qx" gives Qx_ref and then Qx.
  const auto pair = [&t](const std::string& name, const std::string& unit, double a, double b) {
    t.header.push_back({name + "_ref", unit, a});
    t.header.push_back({name, unit, b});
  };
  pair("Qx", "", reference.tuneX, current.tuneX);
  pair("Qy", "", reference.tuneY, current.tuneY);
  pair("ChromX", "", reference.chromaticityX, current.chromaticityX);
  pair("ChromY", "", reference.chromaticityY, current.chromaticityY);
  pair("Alpha", "", reference.momentumCompaction, current.momentumCompaction);
  const char* plane[] = {"X", "Y"};
  for (size_t k = 0; k < 2; ++k) {
    const PlaneDifference& p = d.planes[k];
    const std::string n = plane[k];
    t.header.push_back({"MaxBeat" + n, "", p.maxBeat});
    t.header.push_back({"MaxBeatS" + n, "cm", p.maxBeatS});
    t.header.push_back({"RmsBeat" + n, "", p.rmsBeat});
    t.header.push_back({"MaxDsp" + n, "cm", p.maxDisp});
    t.header.push_back({"RmsDsp" + n, "cm", p.rmsDisp});
    t.header.push_back({"MaxNu" + n, "", p.maxPhase});
  }
  t.header.push_back({"Interpolated", "", std::string(d.interpolated ? "yes" : "no")});
  t.header.push_back({"Outside", "", static_cast<double>(d.outside)});
  // Columns and row cells match by position alone: twelve here and twelve in the push_back below.
  // A column added or moved here needs the same change there. Only NAME sets the last field, as it
  // is the one text column.
  t.columns = {{"NAME", "", true},     {"S", "cm", false},         {"BeatX", "", false},
               {"BeatY", "", false},   {"dDspX", "cm", false},     {"dDspY", "cm", false},
               {"dNuX", "", false},    {"dNuY", "", false},        {"BetaX", "cm", false},
               {"BetaY", "cm", false}, {"BetaX_ref", "cm", false}, {"BetaY_ref", "cm", false}};
  for (const OpticsDifferenceRow& r : d.rows)
    t.rows.push_back({r.name, r.s, r.beat[0], r.beat[1], r.disp[0], r.disp[1], r.phase[0], r.phase[1],
                      r.current.betaX, r.current.betaY, r.reference.betaX, r.reference.betaY});
  return t;
}

}  // namespace

// The parser stores references to the fields of options, so options must outlive the parsing.
CLI::App* addCompareCommand(CLI::App& app, CompareOptions& options) {
  auto* sub = app.add_subcommand(
      "compare",
      "Compare the optics of a lattice with a reference optics: tunes, chromaticities and momentum "
      "compaction before and after, and the beta-beat (Beta-Beta_ref)/Beta_ref, dispersion and phase "
      "differences at equal s");
  sub->add_option("reference", options.reference,
                  "The reference: a lattice file (.opt), a reference file saved by the program, a measured "
                  "optics (columns NAME S[cm] BetaX BetaY ...) or a MAD-X TFS twiss table")
      ->required();
  addLatticeArgument(*sub, options.lattice, options.directory, "The current lattice file (.opt)");
  sub->add_flag("--ring", options.ring, "Treat the lattices as rings (default: transfer lines)");
  addFormatOption(*sub, options.format);
  addOutputOption(*sub, options.output, "Write into FILE instead of standard output");
  return sub;
}

int runCompare(const CompareOptions& options, std::ostream& out) {
  ConsoleUi ui;
  // Standard input can be read to its end only once, so a second "-" would find nothing left.
  if (isStandardStream(options.reference) && isStandardStream(options.lattice)) {
    ui.message("Only one of the two files can be standard input", kReferenceCaption);
    return 1;
  }
  const std::optional<OpticsTableFile> reference = fileOptics(options.reference, options, ui);
  if (!reference) return 1;
  const std::optional<OpticsTableFile> current = fileOptics(options.lattice, options, ui);
  if (!current) return 1;
  const OpticsDifference d = compareOptics(reference->points, current->points);
  // Leaving here, before writeReportOutput, means that a comparison without rows does not touch
  // the output file.
  if (d.rows.empty()) {
    ui.message("The reference has no point within the lattice", kReferenceCaption);
    return 1;
  }

  // The lambda writes to the stream it is handed, not to out, so one body serves every
  // destination.
  const bool written = writeReportOutput(options.output, ui, out, [&](std::ostream& stream) {
    if (options.format == TableFormat::Text) {
      for (const std::string& line : opticsSummaryLines(reference->summary, current->summary, d))
        stream << line << '\n';
      stream << '\n';
      for (const std::string& line : opticsDifferenceLines(d)) stream << line << '\n';
    } else {
      writeTable(differenceTable(reference->summary, current->summary, d), options.format, stream);
    }
  });
  return written ? 0 : 1;
}

}  // namespace kelta::cli
