/*
 * Converts between foreign accelerator files and lattice text. An import command picks the paths,
 * runs its converter and passes the result to finishImport, which writes the lattice file and
 * shows the conversion's lines in a window of their own. An export command asks its dialogs, has
 * the lattice analysed and calls writeExport or writeMadxExport, which convert session.lattice,
 * write the file and report into the text output window. Those two and writeFunctionsTfs take
 * session.lattice as it stands, so the analysis must come before them; writeColumnFile runs it
 * itself. The Function Dialog's options are shared state: writeColumnFile stores its filter there
 * and writeFunctionsTfs reads it.
 */
#include "app/commands/exchange_commands.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>

#include "app/commands/dialog_table.h"
#include "app/commands/report_dialogs.h"
#include "app/text/text_output.h"
#include "common/format.h"
#include "common/text_functions.h"
#include "exchange/column_file.h"
#include "exchange/dimad_import.h"
#include "exchange/mad_import.h"
#include "exchange/madx_export.h"
#include "exchange/madx_import.h"
#include "exchange/resolve_import.h"
#include "exchange/tfs_functions.h"
#include "exchange/tfs_import.h"
#include "optics/twiss.h"

namespace kelta {

namespace {

constexpr const char* kMassError = "Particle mass is not correctly determined";
constexpr const char* kMadImportCaption = "MAD import";
constexpr const char* kCannotCloseXorY = "Cannot close for X or Y";
constexpr const char* kColumnFileCaption = "Column file";
constexpr int kDialogTextLength = 40;

// Both fields stay text until the dialog closes, so that the mass can be typed as a symbol;
// askMadBeam turns them into numbers.
struct MadBeamTexts {
  std::string totalEnergy;
  std::string mass = "$Mp";
};

const DialogTable<MadBeamTexts>& madBeamDialog() {
  using S = MadBeamTexts;
  // Built on the first call and kept for later ones; the rows hold member pointers, not values, so
  // one table serves any MadBeamTexts.
  static const DialogTable<S> table{
      "Import from MAD",
      {
          textRow<S>("Total energy (Ekin+mass) [MeV]", dialog_characters::kReal, kDialogTextLength,
                     &S::totalEnergy),
          textRow<S>("Particle mass [MeV]", "", kDialogTextLength, &S::mass),
          captionRow<S>("$Mp or $Me can be used to determine the proton or electron masses"),
      }};
  return table;
}

const DialogTable<ExportDialogSettings>& exportDialogTable() {
  using S = ExportDialogSettings;
  static const DialogTable<S> table{
      "Export Dialog",
      {
          checkRow<S>("Hide the first letter of element names", &S::hideFirstLetter),
          checkRow<S>("Convert RF cavities to the linac style cavity (LCAV)", &S::linacCavities),
      }};
  return table;
}

bool fileExists(const std::string& path) {
  // The error_code overload does not throw: a path that cannot be examined counts as absent, and
  // trouble with it shows up when the file is written.
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

// The foreign file and the name of the lattice file to make of it; none when the user cancelled
// or the foreign file cannot be read (after its message).
struct ImportFiles {
  ImportPaths paths;
  std::string text;
};

// The foreign file and the lattice file to write; none when the user cancelled.
std::optional<ImportPaths> chooseImportPaths(Session& session, const char* filter) {
  Ui& ui = session.ui();
  const std::optional<std::string> input = ui.openFileName(filter);
  if (!input) return std::nullopt;
  // The lattice file is named after the foreign one, so ring.twiss gives ring.opt beside it. The
  // save dialog opens only when that name is taken, and starts from it. An input that already ends
  // in opt names itself here, so it leads to the same question. Cancelling ends the import before
  // anything is read.
  std::string output = replaceExtension(*input, "opt");
  if (fileExists(output)) {
    const std::optional<std::string> chosen = ui.saveFileName(kImportOutputFilter, output);
    if (!chosen) return std::nullopt;
    output = *chosen;
  }
  return ImportPaths{*input, output};
}

std::optional<ImportFiles> chooseImportFiles(Session& session, const char* filter) {
  const std::optional<ImportPaths> paths = chooseImportPaths(session, filter);
  if (!paths) return std::nullopt;
  // The whole text is held in memory for the converters that take a string; the TFS and MAD-X
  // commands stop at chooseImportPaths and let their readers open the file.
  std::optional<std::string> text = readWholeFile(paths->input);
  if (!text) {
    session.ui().message(paths->input, kOpenErrorCaption);
    return std::nullopt;
  }
  return ImportFiles{*paths, std::move(*text)};
}

// Writes the converted lattice and shows the conversion's lines in a new window; a conversion
// that failed writes no file.
void finishImport(Session& session, const char* titleWord, const ImportPaths& paths,
                  const ConversionResult& r, const std::vector<std::string>& lastLines = {}) {
  // A failed write is reported but does not stop the report: the window below still opens with the
  // conversion's lines.
  if (r.ok && !writeWholeFile(paths.output, r.output)) session.ui().message(paths.output, kOpenErrorCaption);
  WindowHost& host = session.host();
  const WindowId id = host.createTextWindow(format("%s %d", titleWord, session.nextWindowNumber()), false);
  if (TextWindow* window = host.textWindow(id)) {
    window->font = session.defaultTextFont;
    // The order is fixed: the conversion's own lines, the summary, the caller's extra lines (the
    // keyword lines of TFS and MAD-X), and last the note that nothing was written.
    std::vector<std::string> lines = r.windowLines;
    lines.push_back(summaryLine(r.summary));
    lines.insert(lines.end(), lastLines.begin(), lastLines.end());
    if (!r.ok) lines.push_back(nothingWrittenLine(paths.output));
    window->appendLines(lines);
    // Appended lines are not the user's edits, so the report starts out as unmodified.
    window->setModified(false);
  }
  host.show(id);
  // The messages come after the window is shown, so the report is already there when they appear.
  for (const ConversionMessage& m : r.messages) session.ui().message(m.text, m.caption);
}

}  // namespace

std::optional<MadBeam> askMadBeam(Ui& ui, const std::string& defaultTotalEnergy) {
  // Lives outside the loop so that a refused entry is offered again as typed. The loop ends by
  // cancelling or with a beam that madBeamFault has nothing against.
  MadBeamTexts texts;
  texts.totalEnergy = defaultTotalEnergy;
  while (true) {
    if (!madBeamDialog().run(ui, texts)) return std::nullopt;
    const std::optional<double> mass = madParticleMass(texts.mass);
    // The 0.0 for an unreadable mass is a placeholder: in that case the fault is kMassError,
    // madBeamFault is not called and the beam is not returned.
    const MadBeam beam{readReal(texts.totalEnergy), mass.value_or(0.0)};
    const std::string fault = mass ? madBeamFault(beam) : std::string(kMassError);
    if (fault.empty()) return beam;
    ui.message(fault, kMadImportCaption);
  }
}

bool runExportDialog(Ui& ui, ExportDialogSettings& settings) { return exportDialogTable().run(ui, settings); }

void importMadCommand(Session& session) {
  const std::optional<ImportFiles> files = chooseImportFiles(session, kImportMadFilter);
  if (!files) return;
  // Tells a cancelled beam dialog from a failed conversion. A failure still gets its report window
  // through finishImport; a cancel leaves neither window nor file.
  bool cancelled = false;
  const ConversionResult r = importMad(
      files->text, files->paths, [&](const std::string& energy) { return askMadBeam(session.ui(), energy); },
      &cancelled);
  if (cancelled) return;
  finishImport(session, "Import from MAD", files->paths, r);
}

void importDimadCommand(Session& session) {
  const std::optional<ImportFiles> files = chooseImportFiles(session, kImportDimadFilter);
  if (!files) return;
  // Eight significant digits, left aligned. The same text is the dialog's default and the fallback
  // below, so accepting it and cancelling give the same mass.
  const std::string defaultMass = format("%-8.8lg", kDimadDefaultMass);
  const std::optional<std::string> typed =
      session.ui().inputLine("Mass of the particle", "Mass[MeV]=", defaultMass, kDialogTextLength);
  // Cancelling this dialog does not cancel the import; it goes on with the default mass.
  const double mass = readReal(typed ? *typed : defaultMass);
  finishImport(session, "Import from DIMAD", files->paths, importDimad(files->text, files->paths, mass));
}

void importResolveCommand(Session& session) {
  const std::optional<ImportFiles> files = chooseImportFiles(session, kImportResolveFilter);
  if (!files) return;
  finishImport(session, "Import from RESOLVE", files->paths, importResolve(files->text, files->paths));
}

void importTfsCommand(Session& session) {
  const std::optional<ImportPaths> paths = chooseImportPaths(session, kImportTfsFilter);
  if (!paths) return;
  // A machine's table can be large: it is read a piece at a time.
  const std::optional<TfsImportResult> r = importTfsFile(*paths);
  if (!r) {
    session.ui().message(paths->input, kOpenErrorCaption);
    return;
  }
  finishImport(session, "Import from MAD-X", *paths, r->conversion, r->keywordLines);
}

void importMadxCommand(Session& session) {
  const std::optional<ImportPaths> paths = chooseImportPaths(session, kImportMadxFilter);
  if (!paths) return;
  // importMadxDeck returns a plain result with no "not opened" case, so the file is tried here
  // first. The temporary stream is closed again before the deck is read.
  if (!std::ifstream(paths->input)) {
    session.ui().message(paths->input, kOpenErrorCaption);
    return;
  }
  // The reader reads the deck itself, with the files it CALLs; the sequence it USEs is taken.
  const MadxImportResult r = importMadxDeck(*paths);
  finishImport(session, "Import from MAD-X", *paths, r.conversion, r.keywordLines);
}

void exportMadxCommand(Session& session) {
  // Analysed before the file dialog, so a lattice with errors does not make the user choose a name
  // for nothing.
  if (!session.analyseBeforeCommand()) return;
  const std::optional<std::string> path = session.ui().saveFileName(kExportMadxFilter, "");
  if (!path) return;
  writeMadxExport(session, *path);
}

bool writeMadxExport(Session& session, const std::string& path) {
  MadxExportOptions options;
  options.ring = session.control.isRing();
  options.title = session.latticeWindowTitle().value_or("");
  options.date = dateTime24(std::time(nullptr));
  // MAD-X runs in the deck's folder: the table goes beside it.
  options.twissFile = replaceExtension(std::filesystem::path(path).filename().string(), "tfs");
  const ConversionResult r = exportMadx(session.lattice, opticsContext(session), options);
  if (!writeWholeFile(path, r.output)) {
    session.ui().message(path, kSaveErrorCaption);
    return false;
  }
  // Reached only after the deck is on disk; a failed write leaves the text output window without
  // new lines.
  TextTable table;
  table.beginTable(session.textOutputWindow());
  for (const std::string& line : r.windowLines) table.appendLine(line);
  table.appendLine(summaryLine(r.summary));
  table.endTable();
  session.ui().message(path, kExportDoneCaption);
  return true;
}

int writeFunctionsTfs(Session& session, const std::string& path) {
  const Lattice& lattice = session.lattice;
  // initialState gives the start for a ring or a line alike; the caller must have had the lattice
  // analysed, since nothing here does it.
  const PeriodicSolution start = initialState(lattice, session.control, &session.ui());
  if (start.status != kClosed) return 1;
  TwissState twiss = start.twiss;
  // A ring's phases count from zero at the start, while a line carries on from the tunes given in
  // its header.
  if (session.control.isRing()) {
    twiss.nuX = twiss.nuY = 0;
  } else {
    twiss.nuX = lattice.header.Qx;
    twiss.nuY = lattice.header.Qy;
  }
  TfsFunctionsOptions options;
  options.filter = session.functionReport.options.filter;
  options.matchCase = session.functionReport.options.matchCase;
  options.title = session.latticeWindowTitle().value_or("");
  const std::string text = functionsTfsText(opticsContext(session), lattice, twiss, options);
  // A failed write shows no message here; the caller learns of it from the 2.
  return writeWholeFile(path, text) ? 0 : 2;
}

void exportCommand(Session& session, ExportFormat exportFormat) {
  // Starts with both boxes clear on each export; the choices are not remembered.
  ExportDialogSettings settings;
  if (!runExportDialog(session.ui(), settings)) return;
  if (!session.analyseBeforeCommand()) return;
  // Indexed by the value of ExportFormat, so the order must stay that of the enum: Mad, Resolve,
  // VarenDimad. A new format needs its filter at the matching place.
  static constexpr const char* kFilters[] = {"(*.mad)|*.mad|(*.*)|*.*", "(*.res)|*.res|(*.*)|*.*",
                                             "(*.dmd)|*.dmd|(*.*)|*.*"};
  const std::optional<std::string> path =
      session.ui().saveFileName(kFilters[static_cast<int>(exportFormat)], "");
  if (!path) return;
  writeExport(session, exportFormat, settings, *path);
}

bool writeExport(Session& session, ExportFormat exportFormat, const ExportDialogSettings& settings,
                 const std::string& path) {
  ExportOptions options;
  options.hideFirstLetter = settings.hideFirstLetter;
  options.linacCavities = settings.linacCavities;
  options.title = session.latticeWindowTitle().value_or("");
  // The line end is part of the date here, unlike the date that writeMadxExport passes.
  options.date = dateTime24(std::time(nullptr)) + "\n";
  const ConversionResult r = exportLattice(exportFormat, session.lattice, opticsContext(session), options);
  // Shown before the file is written, so the warnings are seen even when the write fails.
  for (const ConversionMessage& m : r.messages) session.ui().message(m.text, m.caption);
  if (!writeWholeFile(path, r.output)) {
    session.ui().message(path, kSaveErrorCaption);
    return false;
  }
  TextTable table;
  table.beginTable(session.textOutputWindow());
  table.appendLine(summaryLine(r.summary));
  table.endTable();
  session.ui().message(path, kExportDoneCaption);
  return true;
}

int writeColumnFile(Session& session, const std::string& path, const std::string& filter, bool matchCase,
                    bool omitFirstLetter, const std::string& extra, bool closeFirst) {
  if (!session.passesIdleTest()) return 1;
  if (!session.analyseBeforeCommand()) return 1;
  // A reference into the session, so the filter outlives this call, also when the closing or the
  // writing fails below. The two tests above come first: a refused call leaves the remembered
  // options alone.
  FunctionTableOptions& remembered = session.functionReport.options;
  remembered.filter = filter;
  remembered.matchCase = matchCase;
  remembered.omitFirstLetter = omitFirstLetter;

  const Lattice& lattice = session.lattice;
  const LatticeHeader& h = lattice.header;
  TwissState start;
  // closeFirst decides the start, not the ring or line mode: either the periodic solution of the
  // whole lattice with phases from zero, or the header's initial values, tunes included.
  if (closeFirst) {
    const PeriodMatrix period = periodMatrix(lattice, &session.control, &session.ui());
    const PeriodicSolution solution = periodicSolution(period.matrix, lattice.totalLength);
    if (solution.status != kClosed) {
      session.ui().message(kCannotCloseXorY, std::string(kCloseErrorCaption));
      return 1;
    }
    start = solution.twiss;
    start.nuX = start.nuY = 0;
  } else {
    // Filled by position, so the order must match the fields of TwissState: beta and alfa of X,
    // then of Y, dispersion and its slope of X, then of Y, and the two tunes.
    start = {h.BetaX,      h.AlfaX,    h.BetaY,     h.AlfaY, h.DispersX,
             h.Dsp_PrimeX, h.DispersY, h.DspPrimeY, h.Qx,    h.Qy};
  }
  ColumnFileOptions options;
  options.filter = filter;
  options.matchCase = matchCase;
  options.omitFirstLetter = omitFirstLetter;
  options.extra = extra;
  std::vector<std::string> renamed;
  const std::string text = columnFileText(opticsContext(session), lattice, start, options, &renamed);
  if (!writeWholeFile(path, text)) {
    session.ui().message(path, kSaveErrorCaption);
    return 1;
  }
  // The renamed elements are told after the file has been written; they do not make the result a
  // failure.
  if (!renamed.empty()) session.ui().message(renamedLine(renamed), kColumnFileCaption);
  return 0;
}

void installExchangeCommands(Session& session) {
  using C = CommandId;
  session.setCommandHandler(C::ImportMad, importMadCommand);
  session.setCommandHandler(C::ImportDimad, importDimadCommand);
  session.setCommandHandler(C::ImportResolve, importResolveCommand);
  // The three older formats share exportCommand; the lambda fixes the format, since a handler
  // receives nothing but the session.
  session.setCommandHandler(C::ExportMad, [](Session& s) { exportCommand(s, ExportFormat::Mad); });
  session.setCommandHandler(C::ExportResolve, [](Session& s) { exportCommand(s, ExportFormat::Resolve); });
  session.setCommandHandler(C::ExportDimad, [](Session& s) { exportCommand(s, ExportFormat::VarenDimad); });
  session.setCommandHandler(C::ImportTfs, importTfsCommand);
  session.setCommandHandler(C::ImportMadx, importMadxCommand);
  session.setCommandHandler(C::ExportMadx, exportMadxCommand);
}

}  // namespace kelta
