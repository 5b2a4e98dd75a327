#pragma once
#include <iosfwd>
#include <string>

namespace kelta::cli {

struct AnalyseOptions {
  std::string lattice;
  bool rewrite = true;
  bool summary = false;
};

// Analyses a lattice file as F2 does and prints the result. Returns the exit status.
int runAnalyse(const AnalyseOptions& options, std::ostream& out, std::ostream& err);

}  // namespace kelta::cli
