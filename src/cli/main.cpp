// kelta-cli: the program's reports from a shell, without a window.
#include <CLI/CLI.hpp>
#include <iostream>

#include "cli/analyse_command.h"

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

  CLI11_PARSE(app, argc, argv);

  if (analyseCommand->parsed()) {
    analyse.rewrite = !noRewrite;
    return kelta::cli::runAnalyse(analyse, std::cout, std::cerr);
  }
  return 1;
}
