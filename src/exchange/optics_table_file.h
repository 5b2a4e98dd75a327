#pragma once
// Tables of lattice functions read from and written to files, to serve as a reference optics:
// the program's own reference file (written beside a lattice, read back), a measured optics in
// the same column form, and a MAD-X TFS twiss table.
#include <string>
#include <string_view>
#include <vector>

#include "optics/optics_difference.h"

namespace kelta {

struct OpticsTableFile {
  std::string source;  // what the optics was computed from (a lattice file name), may be empty
  std::vector<OpticsPoint> points;
  OpticsSummary summary;
};

// The reference file: "# Kelta reference optics", "# source: ...", a line "# summary:" with the
// tunes, chromaticities and momentum compaction, a heading of column names and one row per
// point, tab-separated, numbers at full precision. Units: cm, turns.
std::string opticsTableText(const OpticsTableFile& table);

struct OpticsTableReadResult {
  bool ok = false;
  std::string error;  // with the line number when a line is broken
  OpticsTableFile table;
};

// Reads either form. The column form needs NAME (or N), S[cm], BetaX and BetaY among its
// heading; other columns (AlfaX, AlfaY, DspX, DspXp, DspY, DspYp, NuX, NuY) may be left out and
// are then unknown, as are values written "nan" or "-" (a monitor that did not measure). A TFS
// table is in metres with phases in turns and dispersion per PT; it needs NAME, S, BETX and
// BETY, and its header's Q1, Q2, DQ1, DQ2 and ALFA give the summary. Rows must not go back in s.
OpticsTableReadResult readOpticsTable(std::string_view text);

}  // namespace kelta
