#pragma once
// The 4D_BetaBlock of the lattice text: the start state of the coupled optics of a transfer
// line, kept by the user after "end list". Reading it can solve for the phases and U that
// belong to the given betas and alphas; closing a ring writes its periodic state into it.
#include <array>
#include <string>
#include <string_view>

#include "common/text_buffer.h"
#include "common/ui.h"
#include "coupled/twiss4d.h"
#include "lattice/lattice_reader.h"

namespace kelta {

class SCalculator;
struct AnalysisContext;

inline constexpr std::string_view kBetaBlockStart = "4D_BetaBlock";
inline constexpr std::string_view kBetaBlockEnd = "End4DBetaBlock";
inline constexpr std::string_view kCannotUpdateCoupling =
    "Cannot correctly update Nu_1, Nu_2 and U for given 4-D beta-functions";
inline constexpr std::string_view kInternalError1 =
    "Internal err.1 at 4D calc.(Call the software producer to fix)";

// The lattice text the block lives in and how its lines are read.
struct BetaBlockText {
  TextBuffer& text;
  Ui& ui;
  const SCalculator* calculator = nullptr;  // replaces variable references; none: lines as written
  std::string directory;                    // where "#include" files are looked for
  int searchFrom = 0;                       // the line of "end list"
};

// The first line at or after the search start that begins with `name`; -1 when none does.
int findBlockLine(const BetaBlockText& block, std::string_view name);

// The lines of a named block after its header line, read as the analysis reads them.
class BlockLines {
 public:
  BlockLines(BetaBlockText& block, int header)
      : block_(block), reader_(block.text, block.ui, block.directory), next_(header + 1) {}

  // The next content line with its variables replaced; false after a message.
  bool next(ContentLine& line) {
    auto read = reader_.nextLine(next_);
    if (!read) return false;
    return accept(*read, line);
  }
  // As next, but the end of the text is no failure of its own: false without a message.
  bool nextOrEnd(ContentLine& line, bool& end) {
    ContentLine read;
    const LatticeReader::Status status = reader_.read(next_, read);
    end = status == LatticeReader::Status::EndOfText;
    return status == LatticeReader::Status::Line && accept(read, line);
  }

  // Lines read from include files are never rewritten.
  void replace(const ContentLine& line, const std::string& text) {
    if (!line.fromInclude) block_.text.replaceLine(line.index(), text);
  }
  // Puts the line back as it was read and the caret at its end, for the user to correct it.
  void restoreWithCaret(const ContentLine& line) {
    replace(line, line.text);
    block_.text.setCaret(line.index(), line.fromInclude ? 0 : static_cast<int>(line.text.size()));
  }

 private:
  bool accept(ContentLine& read, ContentLine& line);

  BetaBlockText& block_;
  LatticeReader reader_;
  int next_;
};

// The lattice window of an analysed lattice (context.text must be set), searched from its
// "end list" line, its variables replaced by the context's calculator.
BetaBlockText betaBlockText(AnalysisContext& context);

// The ten lines of a new block.
const std::array<const char*, 10>& defaultBetaBlock();

// The eight value lines in their rewritten form, phases in degrees.
std::array<std::string, 8> betaBlockValueLines(const TwissState4D& state);

// One choice of the phases and U that fit given betas and alphas (radians).
struct CouplingCandidate {
  double nu1 = 0, nu2 = 0, u = 0;
};

struct CouplingPhases {
  enum class Status { Solved, CannotUpdate, Inconsistent };
  Status status = Status::Solved;
  // Set when a denominator vanished or no real phase exists: the candidates are not a
  // solution even when they agree with each other.
  bool degenerate = false;
  std::array<CouplingCandidate, 4> candidates{};
};

// What the phase solution works with: the ratios of the betas and the mismatch of the alphas.
struct CouplingRatios {
  double p = 0, q = 0;  // betaX2/betaX1, betaY1/betaY2
  double a = 0, b = 0;  // their square roots
  double U = 0, V = 0;  // p alfaX1 - alfaX2, q alfaY2 - alfaY1
};
CouplingRatios couplingRatios(const TwissState4D& state);

// U of the mode pair for phi = nu2 + nu1 (the sum) or nu2 - nu1 (the difference); 0.5 with
// degenerate set when the denominator vanishes.
double couplingFromPhaseSum(const CouplingRatios& r, double phi, bool& degenerate);
double couplingFromPhaseDifference(const CouplingRatios& r, double phi, bool& degenerate);

// The four candidate (nu1, nu2, u) for the betas and alphas of state.
CouplingPhases solveCouplingPhases(const TwissState4D& state);

// Index of the candidate nearest to the given nu1 [rad]: the first one by plain difference,
// the others by the difference reduced to one turn; the first strictly smallest wins.
int chooseCouplingCandidate(const CouplingPhases& phases, double nu1Given);

// Reads the block into fields 1-17 of state. With rewrite the lines read are written back in
// their canonical form; with update (the caller's flag, or the main window's "Update 4D
// parameters before calculations") Nu_1, Nu_2 and U are solved for from the betas and alphas,
// the given Nu_1 choosing among the solutions. Returns 0, or 1 after a message (a missing
// block is offered for creation).
int read4DBetaBlock(BetaBlockText& block, bool rewrite, bool update, TwissState4D& state);

// Writes the state into the block (its emittance line is kept), or appends a new block.
void write4DBetaBlock(BetaBlockText& block, const TwissState4D& state);

}  // namespace kelta
