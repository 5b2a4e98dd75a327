#include "app/batch/batch_mode.h"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>

#include "app/commands/coupled_views_commands.h"
#include "app/commands/editing_commands.h"
#include "app/commands/exchange_commands.h"
#include "app/commands/report_dialogs.h"
#include "app/commands/space_charge_commands.h"
#include "app/commands/trajectory_commands.h"
#include "app/commands/views_commands.h"
#include "app/session/session.h"
#include "app/session/window_host.h"
#include "app/text/text_files.h"
#include "common/format.h"
#include "common/text_functions.h"
#include "optics/optics_views.h"
#include "optics/twiss.h"

namespace kelta {

namespace {

constexpr int kSuccess = 0;
constexpr int kFailure = 1;

constexpr const char* kSaveError = "Error to open file for save. File name -";
constexpr const char* kCannotCloseXorY = "Cannot close for X or Y";

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// Passes everything on to the user interface of the run and counts the messages, for writers
// that tell of a failure only by a message.
class CountingUi : public Ui {
 public:
  explicit CountingUi(Ui& inner) : inner_(inner) {}
  int messages = 0;

  std::optional<std::string> inputLine(const std::string& title, const std::string& prompt,
                                       const std::string& initial, int maxLength) override {
    return inner_.inputLine(title, prompt, initial, maxLength);
  }
  std::optional<std::string> openFileName(const std::string& filter) override {
    return inner_.openFileName(filter);
  }
  std::optional<std::string> saveFileName(const std::string& filter, const std::string& suggested) override {
    return inner_.saveFileName(filter, suggested);
  }
  bool runDialog(DialogDescription& dialog) override { return inner_.runDialog(dialog); }
  void setBusy(bool busy) override { inner_.setBusy(busy); }
  void processPendingEvents() override { inner_.processPendingEvents(); }

 protected:
  Answer showMessage(const std::string& text, const std::string& caption, Buttons buttons) override {
    ++messages;
    return inner_.message(text, caption, buttons);
  }

 private:
  Ui& inner_;
};

// The positional arguments of an option, counted as the command line counts them (1 = the
// option itself). A flag counts by its first letter, either case.
class Arguments {
 public:
  explicit Arguments(const std::vector<std::string>& argv) : argv_(argv) {}

  std::string text(size_t n, const char* fallback) const { return given(n) ? argv_[n] : fallback; }
  double number(size_t n, const char* fallback) const {
    return std::strtod(text(n, fallback).c_str(), nullptr);
  }
  // The first letter, upper-cased; 0 when the argument is absent or empty.
  char letter(size_t n) const {
    return given(n) && !argv_[n].empty()
               ? static_cast<char>(std::toupper(static_cast<unsigned char>(argv_[n][0])))
               : 0;
  }
  // On unless the argument begins with n.
  bool unlessNo(size_t n) const { return letter(n) != 'N'; }
  // Off unless the argument begins with y.
  bool onlyYes(size_t n) const { return letter(n) == 'Y'; }

 private:
  bool given(size_t n) const { return n < argv_.size(); }
  const std::vector<std::string>& argv_;
};

bool isReadable(const std::string& path) {
  File file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return false;
  std::fgetc(file.get());  // a directory opens but cannot be read
  return !std::ferror(file.get());
}

bool createEmpty(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  return file && std::fclose(file) == 0;
}

// -F: the table of View|Functions with the batch defaults.
int functionsOption(Session& session, const Arguments& a, const std::string& output) {
  FunctionTableOptions& r = session.functionReport.options;
  r.filter = a.text(4, "*");
  r.matchCase = a.unlessNo(5);
  r.omitFirstLetter = a.unlessNo(6);
  const std::string extraLine = a.text(7, "#");
  r.step = a.number(8, "0");
  const bool closeFirst = a.onlyYes(9);
  r.printNames = true;
  r.printEnergy = true;
  r.startElement = 0;
  r.stopElement = 0;
  r.sFromZero = false;

  if (!session.analyseBeforeCommand()) return kFailure;
  if (closeFirst) {
    // A table that was asked to start from the closed solution is not written without one.
    const ClosedLattice closed = closeLattice(session.lattice, &session.control, &session.ui());
    if (!reportCloseError(session.ui(), closed.solution.status)) return kFailure;
    storeClosedSolution(session.lattice.header, closed.solution.twiss);
  }
  std::string message;
  if (writeFunctionTable(session, output, extraLine, message)) return kSuccess;
  session.reportError(message, message == kCannotCloseXorY ? std::string(kCloseErrorCaption) : std::string());
  return kFailure;
}

// -S: the column file of lattice functions with element types; the arguments of -F (the step
// has no use here).
int columnsOption(Session& session, const Arguments& a, const std::string& output) {
  return writeColumnFile(session, output, a.text(4, "*"), a.unlessNo(5), a.unlessNo(6), a.text(7, "#"),
                         a.onlyYes(9)) == 0
             ? kSuccess
             : kFailure;
}

// -C: the table of View 4D|Functions 4D, -I: that of SpaceCharge|CW Functions; the other
// settings stay as remembered.
using CoupledTableWriter = bool (*)(Session&, const std::string&, std::string&);
int coupledFunctionsOption(Session& session, const Arguments& a, const std::string& output,
                           CoupledTableWriter write) {
  FunctionTableOptions& r = session.functionReport.options;
  r.filter = a.text(4, "*");
  r.matchCase = a.unlessNo(5);
  r.omitFirstLetter = a.unlessNo(6);
  r.step = a.number(7, "0");
  std::string& mode = session.control.mode;
  const char letter = a.onlyYes(8) ? 'R' : 'L';
  if (mode.empty())
    mode = letter;
  else
    mode[0] = letter;
  std::string message;
  if (write(session, output, message)) return kSuccess;
  // An empty message: the start state has told the user already.
  if (!message.empty())
    session.reportError(message,
                        message.rfind(kSaveError, 0) == 0 ? std::string() : std::string(k4DViewCaption));
  return kFailure;
}

// -W: the magnet-setting snapshot.
int snapshotOption(Session& session, const Arguments& a, const std::string& latticeFile,
                   const std::string& output, const BatchEnvironment& environment) {
  LatticeListingOptions& r = session.latticeListing.options;
  r.filter = a.text(4, "*");
  r.matchCase = a.unlessNo(5);
  r.omitFirstLetter = a.unlessNo(6);
  r.sFromFile = true;
  // Nobody is there to correct the text: a failed analysis ends the run.
  if (!session.analyseBeforeCommand()) return kFailure;

  LatticeListingOptions o = r;
  o.printBdL = true;
  std::vector<std::string> lines;
  latticeListing(opticsContext(session), session.lattice, o,
                 [&](std::string_view text) { lines.emplace_back(text); });

  SnapshotHeader header;
  header.time = dateTime24(environment.now ? environment.now() : std::time(nullptr));
  header.login = environment.loginName ? environment.loginName() : systemLoginName();
  if (header.login.size() > kLoginNameLength) header.login.resize(kLoginNameLength);
  header.latticeFile = latticeFile;
  if (writeWholeFile(output, snapshotText(header, lines))) return kSuccess;
  session.reportError(output, kSaveError);
  return kFailure;
}

// -T: the table of Tools|TypeTrajectory, as text lines or as 32-byte records. Every message of
// the writer tells of a failure (an orbit that did not close, a trajectory cut short at the
// threshold, a lost particle), even where the table is still written.
int trajectoryOption(Session& session, const Arguments& a, const std::string& output, const CountingUi& ui) {
  TrajectoryTableOptions& r = session.trajectoryReport.options;
  r.filter = a.text(4, "*");
  r.matchCase = a.unlessNo(5);
  const char closure = a.letter(6);
  const bool records = a.letter(7) == 'B';
  r.step = a.number(8, "0");
  r.printNames = true;
  r.startElement = 0;
  r.stopElement = 0;
  TrajectoryClosureSettings& c = session.trajectoryClosure;
  c.transverseOnly = true;
  if (closure == 'E') {
    c.generalClosure6D = true;
    c.linearClosure4D = false;
  } else if (closure != 'N') {
    c.linearClosure4D = true;
    c.generalClosure6D = false;
  }
  const int before = ui.messages;
  const bool written = writeTrajectoryTable(session, output, closure != 'N', records);
  return written && ui.messages == before ? kSuccess : kFailure;
}

// Reads "%d %s" and then up to eleven reals from a line of a function table; false when the
// number or the name is missing.
bool readFunctionLine(std::string_view line, std::string& name, std::array<double, 11>& reals) {
  const std::vector<std::string> words = splitArguments(line, 13);
  if (words.size() < 2) return false;
  char* end = nullptr;
  std::strtol(words[0].c_str(), &end, 10);
  if (end == words[0].c_str()) return false;
  name = words[1];
  reals.fill(0);
  for (size_t k = 2; k < words.size(); ++k) {
    double value = 0;
    const char* first = words[k].c_str() + (words[k][0] == '+' ? 1 : 0);
    if (std::from_chars(first, words[k].c_str() + words[k].size(), value).ec != std::errc()) break;
    reals[k - 2] = value;
  }
  return true;
}

// -R: Read Field Integral from argument 4, then the initial lattice functions from the END
// line of the function table of argument 9, then the lattice text into the output file.
int fieldIntegralOption(Session& session, const Arguments& a, const std::string& output) {
  // Nothing to read without the file of field integrals.
  const std::string integrals = a.text(4, "");
  if (integrals.empty()) return kFailure;
  FieldIntegralSettings& settings = session.fieldIntegrals;
  settings.filter = a.text(5, "*");
  settings.matchCase = a.unlessNo(6);
  const std::string prefix = a.text(7, "");
  settings.namePrefix = prefix.empty() ? 0 : prefix[0];
  settings.scale = a.number(8, "1.0");
  settings.compareOnly = false;
  if (!readFieldIntegrals(session, integrals, settings, nullptr).has_value()) return kFailure;

  if (const std::string functions = a.text(9, ""); !functions.empty()) {
    std::ifstream in(functions);
    if (!in) {
      session.reportError(format("Cannot open file: %s", functions.c_str()), kIncorrectCommandLine);
      return kFailure;
    }
    std::string line, name;
    std::array<double, 11> reals{};
    while (std::getline(in, line)) {
      if (line.empty() || !readFunctionLine(line, name, reals) || name != "END") continue;
      TwissState twiss;
      twiss.betaX = reals[1];
      twiss.alfaX = reals[2];
      twiss.betaY = reals[3];
      twiss.alfaY = reals[4];
      twiss.dispX = reals[5];
      twiss.dispPrX = reals[6];
      twiss.dispY = reals[7];
      twiss.dispPrY = reals[8];
      rewriteInitialLines(session, twiss);
      break;
    }
  }
  bool complete = true;
  if (writeWholeFile(output, savedText(*session.latticeText(), false, complete))) return kSuccess;
  session.reportError(output, kSaveError);
  return kFailure;
}

}  // namespace

std::string systemLoginName() {
  std::string name;
  if (const passwd* entry = getpwuid(geteuid()); entry && entry->pw_name) name = entry->pw_name;
  for (const char* variable : {"LOGNAME", "USER"}) {
    if (!name.empty()) break;
    if (const char* value = std::getenv(variable)) name = value;
  }
  if (name.size() > kLoginNameLength) name.resize(kLoginNameLength);
  return name;
}

std::string snapshotText(const SnapshotHeader& h, const std::vector<std::string>& settingLines) {
  std::string text = "--- Start BURT header\n";
  text += "Time:     " + h.time + "\n";
  text += "Login ID: " + h.login + "\n";
  text += "Eff  UID: 944\n";
  text += "Group ID: 141\n";
  text += "Keywords: File was generated by Kelta code from " + h.latticeFile + "\n";
  text += "Type:     Absolute\n";
  text += "--- End BURT header";
  for (const std::string& line : settingLines) {
    text += '\n';
    text += line;
  }
  return text;
}

int runBatch(const std::vector<std::string>& argv, Ui& ui, const BatchEnvironment& environment) {
  if (argv.size() < 4) return kSuccess;
  const std::string& option = argv[1];
  const std::string& latticeFile = argv[2];
  const std::string& output = argv[3];

  std::string commandLine;
  for (const std::string& a : argv) commandLine += a + " ";
  if (option.empty() || option[0] != '-' || !isReadable(latticeFile)) {
    ui.message(commandLine, kIncorrectCommandLine);
    return kFailure;
  }

  HeadlessWindowHost host;
  CountingUi counting(ui);
  Session session(counting, host, std::vector<std::string>(argv.begin() + 1, argv.end()));
  session.openDocument(latticeFile, DocumentKind::Lattice);
  if (!createEmpty(output)) {
    ui.message(commandLine, kIncorrectCommandLine);
    return kFailure;
  }

  const Arguments arguments(argv);
  const char letter =
      option.size() > 1 ? static_cast<char>(std::toupper(static_cast<unsigned char>(option[1]))) : 0;
  switch (letter) {
    case 'F': return functionsOption(session, arguments, output);
    case 'W': return snapshotOption(session, arguments, latticeFile, output, environment);
    case 'T': return trajectoryOption(session, arguments, output, counting);
    case 'C': return coupledFunctionsOption(session, arguments, output, writeFunctions4DTable);
    case 'I': return coupledFunctionsOption(session, arguments, output, writeCwFunctionsTable);
    case 'R': return fieldIntegralOption(session, arguments, output);
    case 'S': return columnsOption(session, arguments, output);
    default: return kSuccess;
  }
}

}  // namespace kelta
