// kelta-cli: the program's reports from a shell, without a window.
#include <CLI/CLI.hpp>
#include <iostream>
#include <utility>
#include <vector>

#include "cli/analyse_command.h"
#include "app/session.h"
#include "cli/report_command.h"

int main(int argc, char** argv) {
  CLI::App app{"kelta-cli: analyse accelerator lattices from the command line"};
  app.require_subcommand(1);

  kelta::cli::AnalyseOptions analyse;
  bool noRewrite = false;
  auto* analyseCommand = app.add_subcommand(
      "analyse", "Analyse a lattice file as Analyze Lattice does and print the rewritten text");
  analyseCommand->add_option("lattice", analyse.lattice, "Lattice file (.opt)")->required();
  analyseCommand->add_flag("--no-rewrite", noRewrite, "Print the text unchanged after a successful analysis");
  analyseCommand->add_flag("--summary", analyse.summary,
                           "Print element count, positions, periods, total length and energy");
  analyseCommand->add_flag("--ring", analyse.ring, "Treat the lattice as a ring (default: a transfer line)");
  analyseCommand->add_flag("--excited-orbit", analyse.excitedOrbit,
                           "Rebuild the lattice around the closed orbit (ring) or the TrajParamBlock (line)");

  // Reports: the lines the command writes into its output window.
  struct Report {
    const char* name;
    kelta::CommandId command;
    const char* description;
  };
  const Report reports[] = {
      {"close", kelta::CommandId::CloseLattice, "Close the lattice and print the periodic solution"},
      {"close-symmetric", kelta::CommandId::CloseSymmetric, "Close the lattice symmetrically"},
      {"functions", kelta::CommandId::Functions, "Print the lattice functions along the beam line"},
      {"lattice", kelta::CommandId::ViewLattice, "Print the list of the lattice"},
      {"integrals", kelta::CommandId::Integrals, "Print the radiation integrals and ring parameters"},
  };
  kelta::cli::ReportOptions report;
  std::vector<std::pair<CLI::App*, kelta::CommandId>> reportCommands;
  for (const Report& r : reports) {
    auto* sub = app.add_subcommand(r.name, r.description);
    sub->add_option("lattice", report.lattice, "Lattice file (.opt)")->required();
    sub->add_flag("--ring", report.ring, "Treat the lattice as a ring (default: a transfer line)");
    sub->add_flag("--excited-orbit", report.excitedOrbit, "Compute at the excited orbit");
    reportCommands.emplace_back(sub, r.command);
  }

  // Reports with arguments of their own.
  int elementIndex = 0, matrixFrom = 1, matrixTo = 1;
  auto addReport = [&](const char* name, kelta::CommandId command, const char* description) {
    auto* sub = app.add_subcommand(name, description);
    sub->add_option("lattice", report.lattice, "Lattice file (.opt)")->required();
    sub->add_flag("--ring", report.ring, "Treat the lattice as a ring (default: a transfer line)");
    sub->add_flag("--excited-orbit", report.excitedOrbit, "Compute at the excited orbit");
    reportCommands.emplace_back(sub, command);
    return sub;
  };
  auto* functionsAt = addReport("functions-at", kelta::CommandId::FunctionsAtElement,
                                "Print the lattice functions at the exit of element N (0: the end)");
  functionsAt->add_option("element", elementIndex, "Element position N")->required();
  auto* matrix = addReport("matrix", kelta::CommandId::Matrix, "Print the transfer matrix between two elements");
  matrix->add_option("from", matrixFrom, "Initial element")->required();
  matrix->add_option("to", matrixTo, "Final element")->required();
  auto* orbit = addReport("orbit", kelta::CommandId::Orbit, "Print the reference orbit in the floor frame");
  auto* bdl = addReport("bdl", kelta::CommandId::ViewLattice, "Print the field integrals (BdL) of the elements");

  CLI11_PARSE(app, argc, argv);

  if (functionsAt->parsed()) report.configure = [&](kelta::Session& s) { s.elementReportIndex = elementIndex; };
  if (matrix->parsed())
    report.configure = [&](kelta::Session& s) { s.matrixReport = {matrixFrom, matrixTo}; };
  if (bdl->parsed()) report.configure = [](kelta::Session& s) { s.latticeListing.printBdL = true; };
  (void)orbit;

  if (analyseCommand->parsed()) {
    analyse.rewrite = !noRewrite;
    return kelta::cli::runAnalyse(analyse, std::cout, std::cerr);
  }
  for (const auto& [sub, command] : reportCommands)
    if (sub->parsed()) return kelta::cli::runReport(command, report, std::cout);
  return 1;
}
