// kelta-cli: the program's reports from a shell, without a window.
#include <CLI/CLI.hpp>
#include <iostream>
#include <utility>
#include <vector>

#include "app/session/session.h"
#include "app/session/sibling_program.h"
#include "cli/analyse_command.h"
#include "cli/compare_command.h"
#include "cli/edit_command.h"
#include "cli/exchange_command.h"
#include "cli/fit_command.h"
#include "cli/plot_command.h"
#include "cli/report_command.h"
#include "cli/shell.h"
#include "cli/track_command.h"

// Builds the whole command line first, then parses once, then runs the one subcommand that was
// given and returns its status. CLI11 holds references to the option variables declared here, so
// they must stay alive and in place until the run has ended. Help texts name the defaults that
// apply when an option is absent, so a changed default needs its text changed too.
int main(int argc, char** argv) {
  CLI::App app{
      "kelta-cli: analyse accelerator lattices from the command line.\n"
      "Reports print what the command writes into its output window; every message goes to "
      "standard error with its caption. The exit status is 1 when the command failed, 0 "
      "otherwise (warnings do not fail). Dialog options not given keep the program's defaults.",
      "kelta-cli"};
  app.footer(
      "A lattice file given as - is read from standard input (--directory: where its #INCLUDE files are); "
      "-o - writes standard output, and the tables take --format text|tfs|csv|json.\n"
      "Run kelta-cli SUBCOMMAND --help for the arguments and options of a subcommand.");
  app.set_version_flag("--version", "kelta-cli " KELTA_VERSION, "Print the version and exit");
  // Exactly one subcommand is required. This is what lets the subcommands below share option
  // variables: no two of them can fill the same variable in one run.
  app.require_subcommand(1);

  kelta::cli::AnalyseOptions analyse;
  // The flag is the negative of the field it controls; it is turned round after parsing.
  bool noRewrite = false;
  auto* analyseCommand = app.add_subcommand(
      "analyse", "Analyse a lattice file as Analyze Lattice does and print the rewritten text");
  kelta::cli::addLatticeArgument(*analyseCommand, analyse.lattice, analyse.directory);
  analyseCommand->add_flag("--no-rewrite", noRewrite, "Print the text unchanged after a successful analysis");
  analyseCommand->add_flag("--summary", analyse.summary,
                           "Print element count, positions, periods, total length and energy");
  analyseCommand->add_flag("--ring", analyse.ring, "Treat the lattice as a ring (default: a transfer line)");
  analyseCommand->add_flag("--excited-orbit", analyse.excitedOrbit,
                           "Rebuild the lattice around the closed orbit (ring) or the TrajParamBlock (line)");

  // Reports: the lines the command writes into its output window.
  kelta::cli::ReportOptions report;
  // A short name for a part of report, not a copy: what the dialog options store here is what
  // runReport receives.
  kelta::cli::DialogSettings& dialog = report.dialog;
  // Pairs each report's subcommand with the command it runs. The search after parsing goes by the
  // subcommand and not by the command, because lattice and bdl share ViewLattice.
  std::vector<std::pair<CLI::App*, kelta::CommandId>> reportCommands;
  // Adds a report with the options that all reports have and enters it in reportCommands, so a
  // report added this way needs no dispatch line of its own. The returned pointer is for further
  // options; reports without any, such as close, ignore it.
  auto addReport = [&](const char* name, kelta::CommandId command, const char* description) {
    auto* sub = app.add_subcommand(name, description);
    kelta::cli::addLatticeArgument(*sub, report.lattice, report.directory);
    sub->add_flag("--ring", report.ring, "Treat the lattice as a ring (default: a transfer line)");
    sub->add_flag("--excited-orbit", report.excitedOrbit, "Compute at the excited orbit");
    kelta::cli::addClosureOptions(*sub, report.closure);
    reportCommands.emplace_back(sub, command);
    return sub;
  };
  // The fields of the report dialogs.
  auto filter = [&](CLI::App* sub) {
    sub->add_option(
        "--filter", dialog.filter,
        "Element-name filter: patterns separated by ';', '*' any characters, '%' one (default *)");
  };
  auto matchCase = [&](CLI::App* sub) {
    sub->add_flag("--match-case", dialog.matchCase, "Match the filter with case (default: case ignored)");
  };
  auto omitFirstLetter = [&](CLI::App* sub) {
    kelta::cli::addOmitFirstLetterFlag(*sub, dialog.omitFirstLetter,
                                       "Do not print the first letter (the type) of element names");
  };
  auto tableFormat = [&](CLI::App* sub) { kelta::cli::addFormatOption(*sub, report.format); };
  auto noNames = [&](CLI::App* sub) {
    sub->add_flag("--no-names", dialog.noNames,
                  "Do not print element names (the columns for external plots)");
  };
  // Both limits use 0 for an end of the lattice: --start 5 alone runs from element 5 to the last
  // one.
  auto range = [&](CLI::App* sub) {
    sub->add_option("--start", dialog.start, "Start from element N (default 0: the first)");
    sub->add_option("--stop", dialog.stop, "Stop at element N (default 0: the last)");
  };
  // The description is a parameter because the meaning of the step and its default differ:
  // functions cuts elements into pieces, cw-functions sets the distance between rows, and
  // integrals integrates with it.
  auto step = [&](CLI::App* sub, const char* text) { sub->add_option("--step", dialog.step, text); };

  addReport("close", kelta::CommandId::CloseLattice, "Close the lattice and print the periodic solution");
  addReport("close-symmetric", kelta::CommandId::CloseSymmetric, "Close the lattice symmetrically");
  auto* functions = addReport("functions", kelta::CommandId::Functions,
                              "Print the lattice functions along the beam line (View|Functions)");
  filter(functions);
  matchCase(functions);
  noNames(functions);
  omitFirstLetter(functions);
  functions->add_flag("--energy", dialog.energy, "Print the kinetic energy column");
  step(functions,
       "Step [cm]: elements are cut into pieces of at most this length (default 0: whole elements)");
  range(functions);
  functions->add_flag("--s-from-zero", dialog.sFromZero,
                      "Start the S coordinate from zero, not from the header's S");
  kelta::cli::addOutputOption(*functions, report.output,
                              "Save the table into FILE as the save command does (or in the --format asked "
                              "for), instead of printing it");
  // A separate target beside --output: this one asks for a TFS table by itself, whereas --output
  // follows --format.
  functions->add_option(
      "--tfs", report.tfs,
      "Write the table into FILE as a MAD-X TFS twiss table (the filter applies), instead of "
      "printing it; - writes standard output");
  tableFormat(functions);
  auto* functions4D =
      addReport("functions4d", kelta::CommandId::Functions4D,
                "Print the coupled 4D lattice functions along the beam line (View 4D|Functions 4D)");
  filter(functions4D);
  matchCase(functions4D);
  noNames(functions4D);
  omitFirstLetter(functions4D);
  functions4D->add_flag("--energy", dialog.energy, "Print the kinetic energy column");
  step(functions4D,
       "Step [cm]: elements are cut into pieces of at most this length (default 0: whole elements)");
  range(functions4D);
  functions4D->add_flag("--s-from-zero", dialog.sFromZero,
                        "Start the S coordinate from zero, not from the header's S");
  kelta::cli::addOutputOption(*functions4D, report.output,
                              "Write the table into FILE as the batch mode does (or in the --format asked "
                              "for), instead of printing it");
  tableFormat(functions4D);
  auto* cwFunctions =
      addReport("cw-functions", kelta::CommandId::CwFunctions,
                "Print the 4D lattice functions corrected by the beam's own space charge, from the "
                "4D_BetaBlock and the SpaceChargeBlock (SpaceCharge|CW Functions)");
  filter(cwFunctions);
  matchCase(cwFunctions);
  noNames(cwFunctions);
  omitFirstLetter(cwFunctions);
  cwFunctions->add_flag("--energy", dialog.energy, "Print the kinetic energy column");
  // This is the spacing of the printed rows; the length of the pieces used in the calculation is
  // set by --integration-step below.
  step(cwFunctions, "Step [cm] between rows inside an element (default 0: a row at the end of each element)");
  range(cwFunctions);
  cwFunctions->add_flag("--s-from-zero", dialog.sFromZero,
                        "Start the S coordinate from zero, not from the header's S");
  cwFunctions->add_option("--integration-step", report.spaceChargeStep,
                          "Integration step [cm]: the longest piece (SpaceCharge|Control, default 1)");
  kelta::cli::addOutputOption(
      *cwFunctions, report.output,
      "Write the table into FILE as the batch mode (-I) does (or in the --format asked for), instead of "
      "printing it");
  tableFormat(cwFunctions);
  auto* lattice =
      addReport("lattice", kelta::CommandId::ViewLattice, "Print the list of the lattice (View|Lattice)");
  // Runs the same command as lattice; what makes it print the field integrals is the configure
  // function set after parsing.
  auto* bdl = addReport("bdl", kelta::CommandId::ViewLattice,
                        "Print the field integrals (BdL) of the elements, each magnet once (Print BdL)");
  for (CLI::App* sub : {lattice, bdl}) {
    filter(sub);
    matchCase(sub);
    omitFirstLetter(sub);
  }
  auto* integrals = addReport("integrals", kelta::CommandId::Integrals,
                              "Print the radiation integrals and ring parameters");
  step(integrals, "Integration step [cm] (default 2)");
  // Shared by the two functions-at reports and by matrix. The starting values are never used by
  // them, since the positional arguments that replace them are required.
  int elementIndex = 0, matrixFrom = 1, matrixTo = 1;
  auto* functionsAt = addReport("functions-at", kelta::CommandId::FunctionsAtElement,
                                "Print the lattice functions at the exit of element N (0: the end)");
  functionsAt->add_option("element", elementIndex, "Element position N")->required();
  auto* functionsAt4D = addReport("functions4d-at", kelta::CommandId::FunctionsAtElement4D,
                                  "Print the coupled 4D functions at the exit of element N (0: the end) "
                                  "(View 4D|Functions at Elem.)");
  functionsAt4D->add_option("element", elementIndex, "Element position N")->required();
  auto* matrix =
      addReport("matrix", kelta::CommandId::Matrix, "Print the transfer matrix between two elements");
  matrix->add_option("from", matrixFrom, "Initial element")->required();
  matrix->add_option("to", matrixTo, "Final element")->required();
  kelta::cli::addOutputOption(*matrix, report.output, "Write the table in the --format asked for into FILE");
  tableFormat(matrix);
  // The orbit takes a filter but no --match-case, so its filter keeps the default way of
  // comparing.
  auto* orbit = addReport("orbit", kelta::CommandId::Orbit, "Print the reference orbit in the floor frame");
  step(orbit, "Step [cm] (default 0: whole elements)");
  filter(orbit);
  auto* trajectory = addReport("trajectory-table", kelta::CommandId::TypeTrajectory,
                               "Print the trajectory from the TrajParamBlock, or the closed orbit of a ring "
                               "(Tools|TypeTrajectory)");
  filter(trajectory);
  matchCase(trajectory);
  noNames(trajectory);
  step(trajectory, "Step [cm] (default 0: whole elements)");
  range(trajectory);
  kelta::cli::addOutputOption(*trajectory, report.output,
                              "Write the table in the --format asked for into FILE");
  tableFormat(trajectory);
  addReport("close-trajectory", kelta::CommandId::CloseTrajectory,
            "Close the orbit and print the TrajParamBlock written with it (Tools|Close Trajectory)");
  addReport("close4d", kelta::CommandId::Close4D,
            "Close the lattice with x-y coupling and print the periodic 4D functions (View 4D|Close 4D)");
  addReport("update4d", kelta::CommandId::Update4DBetas,
            "Solve the 4D_BetaBlock's phases and U for its betas and alphas and print the block rewritten "
            "(View 4D|Update 4D-betas)");

  kelta::cli::EditOptions edit;
  // Four subcommands share one options object here, so the result is a set of pointers, and
  // parsed() tells which of them was used.
  const kelta::cli::EditSubcommands editCommands = kelta::cli::addEditCommands(app, edit);

  // Each remaining command has its own options object and its own pointer, which is tested in the
  // dispatch below.
  kelta::cli::PlotOptions plot;
  CLI::App* plotCommand = kelta::cli::addPlotCommand(app, plot);
  kelta::cli::TrackOptions track;
  CLI::App* trackCommand = kelta::cli::addTrackCommand(app, track);

  kelta::cli::FitOptions fit;
  CLI::App* fitCommand = kelta::cli::addFitCommand(app, fit);
  kelta::cli::CompareOptions compare;
  CLI::App* compareCommand = kelta::cli::addCompareCommand(app, compare);
  kelta::cli::ImportCommandOptions importOptions;
  CLI::App* importCommand = kelta::cli::addImportCommand(app, importOptions);
  kelta::cli::ExportCommandOptions exportOptions;
  CLI::App* exportCommand = kelta::cli::addExportCommand(app, exportOptions);

  // CLI11 also leaves parse by an exception for --help and --version, so this catch is not only
  // for errors.
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // exit prints the help, the version or the error and gives the matching status, which is 0 for
    // help and version.
    const int status = app.exit(e);
    if (status != 0) {
      // The program's name is left out: for "kelta-cli functons a.opt" the list holds functons and
      // a.opt. The suggestion is an extra line after CLI11's own message and is skipped when there
      // is none.
      const std::vector<std::string> arguments(argv + 1, argv + argc);
      if (const auto suggestion = kelta::cli::suggestionFor(app, arguments)) std::cerr << *suggestion << '\n';
    }
    return status;
  }

  // These settings belong to the session, which does not exist yet, so they are handed over as a
  // function to be called with it. It captures elementIndex by reference, which is valid because
  // main is still running when runReport uses it.
  if (functionsAt->parsed() || functionsAt4D->parsed())
    report.configure = [&](kelta::Session& s) { s.elementReportIndex = elementIndex; };
  // Takes the place of any earlier configure function without loss, since only one subcommand is
  // parsed.
  if (matrix->parsed())
    report.configure = [&](kelta::Session& s) { s.matrixReport = {matrixFrom, matrixTo}; };
  // The only difference between bdl and lattice at run time.
  if (bdl->parsed()) report.configure = [](kelta::Session& s) { s.latticeListing.options.printBdL = true; };

  if (analyseCommand->parsed()) {
    analyse.rewrite = !noRewrite;
    return kelta::cli::runAnalyse(analyse, std::cout, std::cerr);
  }
#ifdef KELTA_CLI_PLOT_PROGRAM
  // In a build that has a separate plot program, the whole command line is handed to it, with the
  // arguments as they came. Coming back from the call means that the switch did not happen; the
  // returned text is printed as the reason and the status is 1.
  if (plotCommand->parsed()) {
    std::cerr << kelta::replaceWithSibling(KELTA_CLI_PLOT_PROGRAM, argv) << '\n';
    return 1;
  }
#endif
  // Takes no streams: the picture goes to a file and messages go through the command's own ui.
  if (plotCommand->parsed()) return kelta::cli::runPlot(plot);
  if (fitCommand->parsed()) return kelta::cli::runFit(fit, std::cout, std::cerr);
  // The value is empty when none of the four edit subcommands was used, and the dispatch then goes
  // on.
  if (const auto command = editCommands.parsed())
    return kelta::cli::runEdit(*command, edit, std::cout, std::cerr);
  if (compareCommand->parsed()) return kelta::cli::runCompare(compare, std::cout);
  if (importCommand->parsed()) return kelta::cli::runImport(importOptions, std::cout, std::cerr);
  if (exportCommand->parsed()) return kelta::cli::runExport(exportOptions, std::cout, std::cerr);
  if (trackCommand->parsed()) return kelta::cli::runTrack(track, std::cout, std::cerr);
  // Reports come last and are found by a plain search; the configure function chosen above travels
  // inside report.
  for (const auto& [sub, command] : reportCommands)
    if (sub->parsed()) return kelta::cli::runReport(command, report, std::cout);
  // require_subcommand already refuses an empty command line, so this is reached only if a
  // subcommand was added above without a branch here.
  std::cerr << "A subcommand is required\n";
  return 1;
}
