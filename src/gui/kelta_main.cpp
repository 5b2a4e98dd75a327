// kelta: three or more arguments run a batch report; any other start opens the desktop program.
// This executable links no toolkit, so a batch run loads none of its libraries.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/plots/frame_rules.h"
#include "app/session/sibling_program.h"

namespace {

// Also the source of the manual page, which is made from it at build time.
constexpr const char* kUsage =
    R"(kelta: design and analyse the linear optics of accelerator beam lines and rings.
Usage: kelta [LATTICE]
   or: kelta -OPTION LATTICE OUTPUT [ARGUMENTS...]

Without arguments kelta opens its window; with one, it opens the lattice file LATTICE (.opt) as
the lattice window. With three or more arguments it writes one report on LATTICE into OUTPUT and
exits, without a window or a display: the batch mode. OUTPUT is always created. The arguments
after OUTPUT are positional; one that is not given keeps its default, and a yes/no argument counts
by its first letter. The exit status is 0 on success and 1 for an incorrect command line or a
failed report; an option letter not listed here writes an empty OUTPUT and exits with 0.

Batch options:
  -F [FILTER MATCH OMIT LINE STEP CLOSE]
      The table of lattice functions (View|Functions): element-name filter (default *), match
      case (y), omit the first letter of names (y), an extra line written into the file (#), step
      in cm (0: whole elements), close the lattice first (n).
  -S [FILTER MATCH OMIT LINE STEP CLOSE]
      A column file of lattice functions in metres with MAD-style element types and strengths;
      the arguments of -F, without the step.
  -C [FILTER MATCH OMIT STEP RING]
      The coupled table of View 4D|Functions 4D; RING y for a ring (default n: a transfer line).
  -I [FILTER MATCH OMIT STEP RING]
      The same with the beam's own space charge (SpaceCharge|CW Functions).
  -T [FILTER MATCH CLOSURE LETTER STEP]
      The trajectory table (Tools|TypeTrajectory): CLOSURE n leaves the trajectory open, e closes
      it in 6D, anything else with the linear 4D closure; LETTER B writes 32-byte records.
  -R FIELDS [FILTER MATCH PREFIX SCALE FUNCTIONS]
      The lattice text with the field integrals of the file FIELDS read in (Read Field
      Integral): name prefix letter, scale (1.0), and a table of lattice functions whose END line
      gives the initial functions.
  -W [FILTER MATCH OMIT]
      A magnet-setting snapshot: the field integral of every distinct magnet, once each.

Options:
  --help     Print this help and exit.
  --version  Print the version and exit.

Files:
  ~/.config/kelta/kelta.ini
      The recently used files ($XDG_CONFIG_HOME/kelta/kelta.ini when XDG_CONFIG_HOME is set).

kelta-cli runs every report and plot of the program from a shell. Help|Contents (F1) in the
window shows the user's guide.
)";

}  // namespace

// The two options are recognised only as the sole argument. With further arguments they are passed
// on to decideStartUp() like any other words, and the choice of batch or window is made there.
int main(int argc, char** argv) {
  // A file of either name is still opened as ./--help.
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    // The text already ends with a newline, and fputs adds none; puts below adds the one its line
    // lacks. Neither treats percent signs as formats.
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    // The two strings are joined by the compiler, so KELTA_VERSION has to be defined as a string
    // literal.
    std::puts("kelta " KELTA_VERSION);
    return 0;
  }
  // A copy of the arguments: the batch run takes it over by move, while the untouched argv is
  // still there for the desktop program.
  std::vector<std::string> commandLine(argv, argv + argc);
  // Has to come before the move below, since the decision reads the command line.
  const kelta::StartUp start = kelta::decideStartUp(commandLine);
  // The batch run's result becomes the exit status of the process.
  if (start.action == kelta::StartUp::Action::Batch)
    return kelta::runBatchStart(std::move(commandLine), start);
  // Reached for every start that is not a batch run, including one with a single lattice file. The
  // arguments are handed on unchanged, so the desktop program sees the same command line.
  const std::string failure = kelta::replaceWithSibling("kelta-desktop", argv);
  // Control gets here only when the call has returned, and that is treated as a failure: the
  // returned text goes to the error stream, apart from normal output, and the status is 1.
  std::fprintf(stderr, "%s\n", failure.c_str());
  return 1;
}
