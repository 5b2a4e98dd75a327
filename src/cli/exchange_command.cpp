/*
 * Declares the import and export subcommands and carries them out. Both runs hold their target in
 * an OutputFile: the data is written to its path, and after a success finish is handed the real
 * standard output stream. When the data itself goes to standard output, the report lines move to
 * standard error so that the two do not mix. Import calls the converters directly, while export
 * opens and analyses the lattice in a headless session before it writes the deck. The exit status
 * is 0 only when the conversion and finish have both succeeded.
 */
#include "cli/exchange_command.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>

#include "app/commands/exchange_commands.h"
#include "app/session/session.h"
#include "app/session/window_host.h"
#include "cli/report_command.h"
#include "cli/shell.h"
#include "common/text_functions.h"
#include "exchange/dimad_import.h"
#include "exchange/mad_import.h"
#include "exchange/madx_import.h"
#include "exchange/resolve_import.h"
#include "exchange/tfs_import.h"

namespace kelta::cli {

namespace {

// Messages name standard output "-", not the temporary file that stands for it.
class ShownFileUi : public ConsoleUi {
 public:
  // Null until runExport has made its output file, so messages shown while the lattice is opened
  // and analysed pass unchanged. The pointer does not own the file.
  const OutputFile* file = nullptr;

 protected:
  Answer showMessage(const std::string& text, const std::string& caption, Buttons buttons) override {
    return ConsoleUi::showMessage(file ? file->shownName(text) : text, caption, buttons);
  }
};

// True only when all bytes were accepted and the close succeeded. The close counts because
// buffered bytes may reach the disk only then, and it stands first in the last expression so that
// the file is closed after a short write too. Binary mode keeps the line ends as the conversion
// made them.
bool writeFile(const std::string& path, const std::string& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return (std::fclose(file) == 0) && written;
}

}  // namespace

// The options are bound by reference and filled when the application is parsed later, so they must
// outlive that parse. The list of formats matters to runImport, which takes a name it does not
// test for as resolve.
CLI::App* addImportCommand(CLI::App& app, ImportCommandOptions& o) {
  CLI::App* sub = app.add_subcommand(
      "import",
      "Convert a MAD twiss file, a DIMAD listing, a RESOLVE file, a MAD-X TFS twiss table or a MAD-X deck "
      "into a lattice file (File|Import)");
  sub->add_option("format", o.format, "mad, dimad, resolve, tfs or madx")
      ->required()
      ->check(CLI::IsMember({"mad", "dimad", "resolve", "tfs", "madx"}));
  sub->add_option("file", o.input, "The foreign file")->required();
  addOutputOption(*sub, o.output, "Lattice file to write (default: the file's name with .opt)");
  sub->add_option("--energy", o.totalEnergy,
                  "MAD: total energy (Ekin+mass) [MeV], above the mass (default: from the INITIAL record)");
  // Kept as text because MAD also takes the names $Mp and $Me; runImport turns it into a number
  // according to the format.
  sub->add_option("--mass", o.mass,
                  "Particle mass [MeV]; MAD also takes $Mp (default) and $Me, DIMAD defaults to 0.511006");
  sub->add_option("--sequence", o.sequence,
                  "MAD-X deck: the SEQUENCE or LINE to convert (default: the one the deck USEs last)");
  return sub;
}

// Binds its options by reference as the import does. A new format needs an entry in the list here
// and a branch in runExport, whose last choice takes the remaining name as dimad.
CLI::App* addExportCommand(CLI::App& app, ExportCommandOptions& o) {
  CLI::App* sub = app.add_subcommand(
      "export",
      "Write a lattice as a MAD deck, a RESOLVE file, a Varen DIMAD deck or a MAD-X deck (File|Export)");
  sub->add_option("format", o.format,
                  "mad (MAD version 8, which MAD-X does not read), resolve, dimad or madx")
      ->required()
      ->check(CLI::IsMember({"mad", "resolve", "dimad", "madx"}));
  addLatticeArgument(*sub, o.lattice, o.directory);
  sub->add_option("-o,--output", o.output, "File to write; - writes standard output")->required();
  addOmitFirstLetterFlag(*sub, o.hideFirstLetter, "Omit the first letter (the type) of element names");
  sub->add_flag("--lcav", o.linacCavities, "MAD: convert RF cavities to the linac style cavity (LCAV)");
  sub->add_flag("--ring", o.ring, "Treat the lattice as a ring (default: a transfer line)");
  return sub;
}

// There are two paths: tfs and madx are given file names and do their own reading, the other
// formats get the whole text in memory. The first failure ends the run with status 1.
int runImport(const ImportCommandOptions& o, std::ostream& standardOutput, std::ostream& err) {
  // The lattice to standard output, the report beside it to standard error.
  const OutputFile file(o.output);
  std::ostream& out = file.toStandardOutput() ? err : standardOutput;
  // Without -o the path comes from the input's name: ring.mad is converted into ring.opt.
  const ImportPaths paths{o.input, file.path().value_or(replaceExtension(o.input, "opt"))};
  if (!o.sequence.empty() && o.format != "madx") {
    err << "--sequence is read for a MAD-X deck (madx) only\n";
    return 1;
  }
  if (o.format == "tfs" || o.format == "madx") {
    // A table is read a piece at a time, a deck with the files it CALLs. The report's lines to
    // standard output; what was read, written, renamed and skipped to standard error.
    std::optional<MadxImportResult> read;
    if (o.format == "tfs") {
      read = importTfsFile(paths);
    } else if (std::ifstream(o.input)) {
      // This stream only tests that the deck can be opened. If it cannot, read stays empty and the
      // error below names the input.
      MadxReadOptions options;
      options.sequence = o.sequence;
      read = importMadxDeck(paths, options);
    }
    if (!read) {
      err << kOpenErrorCaption << ": " << o.input << "\n";
      return 1;
    }
    const MadxImportResult& t = *read;
    // A conversion that produced no text creates no file.
    if (!t.conversion.output.empty() && !writeFile(paths.output, t.conversion.output)) {
      err << kOpenErrorCaption << ": " << paths.output << "\n";
      return 1;
    }
    for (const std::string& line : t.conversion.windowLines) out << file.shownName(line) << "\n";
    err << summaryLine(t.conversion.summary) << "\n";
    for (const std::string& line : t.keywordLines) err << line << "\n";
    // finish can still fail after a good conversion, and that makes the status 1.
    if (t.conversion.ok) return file.finish(standardOutput) ? 0 : 1;
    // Why, with the file and line where the reader stopped.
    if (!t.conversion.windowLines.empty()) err << t.conversion.windowLines.back() << "\n";
    err << nothingWrittenLine(paths.output) << "\n";
    return 1;
  }
  const std::optional<std::string> text = readWholeFile(o.input);
  if (!text) {
    err << kOpenErrorCaption << ": " << o.input << "\n";
    return 1;
  }
  ConversionResult r;
  if (o.format == "mad") {
    // Worked out before the conversion starts, so that a mass that cannot be resolved ends the
    // import with nothing written.
    const std::optional<double> mass = madParticleMass(o.mass.value_or("$Mp"));
    if (!mass) {
      err << "MAD import: Particle mass is not correctly determined\n";
      return 1;
    }
    // The energy arrives here as text. A value from --energy wins over it: with --energy 1000 the
    // beam gets 1000, whatever the text says.
    r = importMad(*text, paths, [&](const std::string& energy) {
      return std::optional<MadBeam>(
          MadBeam{o.totalEnergy.value_or(std::strtod(energy.c_str(), nullptr)), *mass});
    });
  } else if (o.format == "dimad") {
    r = importDimad(*text, paths, o.mass ? std::strtod(o.mass->c_str(), nullptr) : kDimadDefaultMass);
  } else {
    r = importResolve(*text, paths);
  }
  // A conversion that failed leaves no file behind.
  if (r.ok && !writeFile(paths.output, r.output)) {
    err << kOpenErrorCaption << ": " << paths.output << "\n";
    return 1;
  }
  for (const std::string& line : r.windowLines) out << file.shownName(line) << "\n";
  out << summaryLine(r.summary) << "\n";
  // Messages are printed for a failed conversion as well as for a completed one.
  for (const ConversionMessage& m : r.messages) err << m.caption << ": " << m.text << "\n";
  if (r.ok) return file.finish(standardOutput) ? 0 : 1;
  err << nothingWrittenLine(paths.output) << "\n";
  return 1;
}

// The ui and host are made before the session, which refers to both, and so outlive it.
int runExport(const ExportCommandOptions& o, std::ostream& standardOutput, std::ostream& report) {
  ShownFileUi ui;
  HeadlessWindowHost host;
  Session session(ui, host);
  if (!openLatticeWindow(session, host, ui, o.lattice, o.ring, false, o.directory)) return 1;
  // The deck is written from the analysed lattice, so a failed analysis ends the run before an
  // output file is set up.
  if (!session.analyseBeforeCommand()) return 1;
  // The deck to standard output, the summary to standard error.
  // A deck names its TWISS table after itself: on standard output after the lattice.
  const std::string latticeName =
      isStandardStream(o.lattice) ? "lattice" : std::filesystem::path(o.lattice).stem().string();
  // For cells/ring.opt and the format madx the second argument is ring.madx; a lattice from
  // standard input gives lattice.madx.
  const OutputFile file(o.output, latticeName + "." + o.format);
  // From here on messages go through shownName.
  ui.file = &file;
  std::ostream& out = file.toStandardOutput() ? report : standardOutput;
  const std::string& path = *file.path();
  bool written = false;
  if (o.format == "madx") {
    written = writeMadxExport(session, path);
  } else {
    // Only the names allowed by the option's check arrive here, so what is neither mad nor resolve
    // is dimad.
    const ExportFormat format = o.format == "mad"       ? ExportFormat::Mad
                                : o.format == "resolve" ? ExportFormat::Resolve
                                                        : ExportFormat::VarenDimad;
    written = writeExport(session, format, {o.hideFirstLetter, o.linacCavities}, path);
  }
  if (!written) return 1;
  // The summary is read back from the session's output window; if there is no such window, nothing
  // is printed and the export still counts as done.
  if (const TextWindow* summary = host.textWindow(session.textOutput)) out << summary->text();
  return file.finish(standardOutput) ? 0 : 1;
}

}  // namespace kelta::cli
