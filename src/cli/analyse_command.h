#pragma once
#include <iosfwd>
#include <optional>
#include <string>

namespace kelta::cli {

struct AnalyseOptions {
  std::string lattice;  // "-": standard input
  bool rewrite = true;
  bool summary = false;
  bool ring = false;                       // analyse as a ring (the default is a transfer line)
  bool excitedOrbit = false;               // rebuild the lattice around the closed orbit or TrajParamBlock
  std::optional<std::string> directory{};  // of "#INCLUDE" and field files
};

// Analyses a lattice file as F2 does and prints the result. Returns the exit status.
int runAnalyse(const AnalyseOptions& options, std::ostream& out, std::ostream& err);

}  // namespace kelta::cli
