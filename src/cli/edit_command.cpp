/*
 * Implements four subcommands that check or change a lattice. addEditCommands binds their
 * arguments to one shared EditOptions, parsed tells which of them was given, and runEdit carries
 * it out. Compression works directly on the bytes of the file, while the other three open the
 * lattice in a session first. Scaling and inversion change the session's text and print it through
 * emitText; the check leaves a list of findings instead. A run returns 0 on success and 1 on
 * failure.
 */
#include "cli/edit_command.h"

#include <CLI/CLI.hpp>
#include <fstream>
#include <iostream>
#include <iterator>
#include <ostream>
#include <sstream>

#include "app/commands/consistency_check.h"
#include "app/commands/editing_commands.h"
#include "app/commands/report_dialogs.h"
#include "app/session/session.h"
#include "app/session/window_host.h"
#include "app/text/text_files.h"
#include "cli/report_command.h"
#include "cli/report_tables.h"
#include "cli/shell.h"
#include "common/format.h"
#include "common/text_buffer.h"

namespace kelta::cli {

namespace {

// Used as the caption of a message whose body is the file name. It is shown for failed writes too.
constexpr const char* kOpenError = "Error to open file - ";

// The lattice text as Save writes it, to the output file or to `out`.
int emitText(const TextBuffer& text, const EditOptions& options, Ui& ui, std::ostream& out) {
  // A missing output option and "-" both fall through to the print below.
  if (options.output && !isStandardStream(*options.output))
    return writeTextFile(text, true, *options.output, ui) ? 0 : 1;
  return printSavedText(text, true, ui, out) ? 0 : 1;
}

// Needs no session: the bytes are split into lines and handed to compressLattice, so the lattice
// is not analysed first.
int runCompress(const EditOptions& options, Ui& ui, std::ostream& out, std::ostream& report) {
  std::string bytes;
  if (isStandardStream(options.lattice)) {
    bytes.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    std::ifstream in(options.lattice, std::ios::binary);
    if (!in) {
      ui.message(options.lattice, kOpenError);
      return 1;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  CompressionSettings settings;
  settings.offset = options.offset;
  settings.removeCorrectors = options.removeCorrectors;
  settings.removeSextupoles = options.removeSextupoles;
  settings.removeSolenoids = options.removeSolenoids;
  settings.removeInstrumentation = options.removeInstrumentation;
  const CompressionResult result = compressLattice(splitLines(bytes), settings);
  if (!result.ok) {
    ui.message("Error", "Compression");
    return 1;
  }
  // Without an output option only the lattice is printed and the report is left out, so the result
  // can be redirected straight into a file.
  if (!options.output) {
    out << result.text;
    return 0;
  }
  // The compressed text to standard output, the report beside it to standard error.
  const bool toStandardOutput = isStandardStream(*options.output);
  if (toStandardOutput) {
    out << result.text;
  } else {
    std::ofstream file(*options.output, std::ios::binary);
    file << result.text;
    // Closing before the test flushes the buffered bytes, so a write that fails late, as on a full
    // disk, is caught as well. The same test covers a file that could not be opened, since its
    // stream is already in a failed state.
    file.close();
    if (!file) {
      ui.message(*options.output, kOpenError);
      return 1;
    }
  }
  // The report goes to the stream that does not carry the lattice: with "-" the lattice is on out
  // and the report on report, while with a file name the report is on out.
  for (const std::string& line : compressionReport(result, settings, options.lattice, *options.output))
    (toStandardOutput ? report : out) << line << '\n';
  return 0;
}

}  // namespace

// Each pointer is tested before it is followed. An empty result means that none of these
// subcommands was on the command line.
std::optional<EditCommand> EditSubcommands::parsed() const {
  if (check && check->parsed()) return EditCommand::Check;
  if (compress && compress->parsed()) return EditCommand::Compress;
  if (scaleEnergy && scaleEnergy->parsed()) return EditCommand::ScaleEnergy;
  if (inverse && inverse->parsed()) return EditCommand::Inverse;
  return std::nullopt;
}

// All four subcommands write into the same o, which must therefore outlive the parsing. Fields
// whose option is not given keep the values they had, so the defaults come from EditOptions.
EditSubcommands addEditCommands(CLI::App& app, EditOptions& o) {
  EditSubcommands s;
  auto lattice = [&](CLI::App* sub) { addLatticeArgument(*sub, o.lattice, o.directory); };
  auto output = [&](CLI::App* sub, const char* text) { addOutputOption(*sub, o.output, text); };

  s.check = app.add_subcommand("check", "Print the consistency check of a lattice (Edit|Consistency Check)");
  lattice(s.check);
  s.check->add_flag("--ring", o.ring, "Treat the lattice as a ring (default: a transfer line)");
  output(s.check, "Write the findings into FILE (default: print them)");
  addFormatOption(*s.check, o.format);

  s.compress = app.add_subcommand(
      "compress", "Combine every run of drifts between the other elements into one drift (File|Compress)");
  lattice(s.compress);
  output(s.compress, "Write the compressed lattice into FILE and print the report (default: print it)");
  s.compress->add_option("--offset", o.offset, "Offset for the numbering of the new drifts (default 0)");
  s.compress->add_flag("--remove-correctors", o.removeCorrectors, "Absorb correctors (K) into the drifts");
  s.compress->add_flag("--remove-sextupoles", o.removeSextupoles, "Absorb sextupoles (S) into the drifts");
  s.compress->add_flag("--remove-solenoids", o.removeSolenoids, "Absorb solenoids (C) into the drifts");
  s.compress->add_flag("--remove-instrumentation", o.removeInstrumentation,
                       "Absorb instrumentation (I) into the drifts");

  s.scaleEnergy = app.add_subcommand(
      "scale-energy",
      "Scale every magnet to another kinetic energy and print the lattice (Edit|Scale Energy)");
  lattice(s.scaleEnergy);
  s.scaleEnergy->add_option("energy", o.energy, "New kinetic energy [MeV]")->required();
  output(s.scaleEnergy, "Write the changed lattice into FILE (default: print it)");

  s.inverse = app.add_subcommand(
      "inverse", "Replace the lattice by its mirror image and print it (Edit|Inverse Lattice)");
  lattice(s.inverse);
  s.inverse->add_flag("--fields", o.invertFields,
                      "Also invert the dipole and cavity fields (the question of the command)");
  output(s.inverse, "Write the changed lattice into FILE (default: print it)");
  return s;
}

int runEdit(EditCommand command, const EditOptions& options, std::ostream& out, std::ostream& report) {
  ConsoleUi ui;
  // Compression must branch off here, before the session below opens the lattice.
  if (command == EditCommand::Compress) return runCompress(options, ui, out, report);
  HeadlessWindowHost host;
  Session session(ui, host);
  if (!openLatticeWindow(session, host, ui, options.lattice, options.ring, false, options.directory))
    return 1;
  // A reference to the session's own text, not a copy, so what the commands below change is what
  // emitText writes.
  TextWindow& text = *session.latticeText();
  switch (command) {
    case EditCommand::Check: {
      // The findings are drawn from the session's optics and lattice, so the analysis has to
      // succeed first.
      if (!session.analyseBeforeCommand()) return 1;
      const std::vector<std::string> findings = consistencyFindings(opticsContext(session), session.lattice);
      // The findings are collected in memory first, so both formats share the output code below
      // and the file is opened only once they are complete.
      std::ostringstream lines;
      if (options.format == TableFormat::Text)
        for (const std::string& line : findings) lines << line << '\n';
      else
        writeTable(checkFindingsTable(session, findings), options.format, lines);
      if (!options.output || isStandardStream(*options.output)) {
        out << lines.str();
        return 0;
      }
      std::ofstream file(*options.output, std::ios::binary);
      file << lines.str();
      file.close();
      if (!file) {
        ui.message(*options.output, kOpenError);
        return 1;
      }
      return 0;
    }
    // The check takes text, so the energy is printed with 17 significant digits, enough for a
    // double to read back unchanged: 0.1 becomes 0.10000000000000001.
    case EditCommand::ScaleEnergy:
      // A new energy of nothing or less has no rigidity to scale to; the command says so.
      if (!checkedNumber(ui, "Energy[MeV]", format("%.17g", options.energy), NumberRule::Positive)) return 1;
      if (!scaleEnergy(session, options.energy)) {
        ui.message("The lattice has no positive energy to scale from", "Scale Energy");
        return 1;
      }
      return emitText(text, options, ui, out);
    case EditCommand::Inverse:
      // The callback supplies the answer about the fields from the --fields flag, so nothing is
      // asked at the console. When the command returns false, no lattice is written.
      if (!inverseLattice(session, [&] { return options.invertFields; })) return 1;
      return emitText(text, options, ui, out);
    // Already dealt with before the session was made; the case only completes the switch.
    case EditCommand::Compress: break;
  }
  return 1;
}

}  // namespace kelta::cli
