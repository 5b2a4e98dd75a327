#pragma once
// Fitting of element parameters (lengths, dipole fields, quadrupole gradients) to required
// lattice functions: the BetaFitBlock of the lattice text, the objective Q over the beam line,
// its gradient by groups of elements, and the steepest-descent passes with a parabolic line
// search. No window here: the caller supplies the printing and the stop request.
#include <array>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/settings.h"
#include "common/text_buffer.h"
#include "common/ui.h"
#include "lattice/analysis.h"
#include "lattice/element.h"
#include "optics/transfer_matrix.h"

namespace kelta {

inline constexpr const char* kFitCaption = "FITTING";
inline constexpr std::string_view kFitBlockStart = "BetaFitBlock";
inline constexpr std::string_view kFitBlockEnd = "EndBetaFitBlock";
inline constexpr int kFitValues = 10;
inline constexpr int kMaxIntermediatePoints = 4;
inline constexpr int kMaxFitGroups = 20;
inline constexpr int kMaxGroupElements = 20;
inline constexpr size_t kMaxFitNameLength = 11;
inline constexpr int kFitIterationsPerPass = 20;

inline constexpr const char* kCalculationStopped = "Calculation was stopped";
inline constexpr const char* kCannotReachQ1 = "Cannot reach Q=1";
inline constexpr const char* kDecreaseSteps =
    "Fitting error: Cannot proceed with fitting. Decrease initial steps.";
inline constexpr const char* kNegativeLength =
    "Fitting is stopped because the element length became negative ";

// The first two lines of the block; the steps are scaled while the fit runs.
struct FitSettings {
  double stepL = 0.01;   // cm
  double stepB = 0.01;   // kG
  double stepG = 0.001;  // kG/cm; also the length of the line-search step
  double betaXmax = 0, dBetaXmax = 0;
  double betaYmax = 0, dBetaYmax = 0;
  double alfaC = 0, dAlfaC = 0;
};

// Required values and their accuracies in the order of the TwissState fields: BetaX, AlfaX,
// BetaY, AlfaY, DispX, D_prime_X, DispY, D_prime_Y, Qx, Qy. An accuracy <= 0: not fitted.
struct FitPoint {
  int position = 0;  // 1-based position at whose exit the point lies; 0: the lattice end
  std::array<double, kFitValues> required{};
  std::array<double, kFitValues> accuracy{};
};

struct FitGroup {
  char parameter = 'G';       // the element slot changed: 'L', 'B' or 'G'
  std::vector<int> elements;  // indices into the element table
};

struct BetaFitBlock {
  FitSettings settings;
  std::vector<FitPoint> points;  // the lattice end first, then the intermediate points
  std::vector<FitGroup> groups;
};

// The 21 lines appended when the text has no block.
const std::array<const char*, 21>& defaultBetaFitBlock();

// Reads the block of the analysed lattice in context (its text, element table and beam line),
// rewriting the lines it reads. 0 on success; 1 after a message (a missing block is offered for
// creation).
int readBetaFitBlock(AnalysisContext& context, BetaFitBlock& block);

// The parameter slot of a group's letter.
double& fitParameter(Element& element, char parameter);
double fitParameter(const Element& element, char parameter);

// What the objective works on: the lattice the fit changes (a copy of the session's, so that
// nothing the user does meanwhile can pull it away), the mode and the block. The work arrays
// live here, so that an evaluation allocates nothing.
class FitProblem {
 public:
  FitProblem(Lattice& lattice, const ControlParameters& control, Ui& ui, BetaFitBlock block);

  Lattice& lattice;
  const ControlParameters& control;
  Ui& ui;
  BetaFitBlock block;

  bool lineMode() const;
  int groupCount() const { return static_cast<int>(block.groups.size()); }

  // Work arrays of fitObjective.
  struct CachedMatrix {
    unsigned generation = 0;
    double energyIn = 0, pitchIn = 0, energyOut = 0, pitchOut = 0;
    TransferMatrix m{};
  };
  std::vector<CachedMatrix> elementMatrices;     // per element of the table
  std::vector<TransferMatrix> positionMatrices;  // per beam-line position, for a ring
  unsigned generation = 0;
};

// Q >= 0, the weighted squared deviations from the required values; -1 after "Cannot close for"
// was shown (a ring without periodic solution).
double fitObjective(FitProblem& problem);

// One derivative of Q per group (d.size() == groupCount()), from q0 = fitObjective. False when
// an objective failed (its message shown). The parameters are as before when it returns.
bool fitGradient(FitProblem& problem, double q0, std::span<double> d);

// Adds the step s (one value per group) to the parameters. 0 on success; 1 after the message
// that a length became <= 0.
int applyFitStep(FitProblem& problem, std::span<const double> s);

// What the fit tells its caller while it runs.
struct FitCallbacks {
  // Lets waiting user-interface events run; true when the user asked the fit to stop.
  std::function<bool()> stopRequested;
  // Text as printed, line ends included.
  std::function<void(std::string_view)> print;
};

enum class FitEnding {
  Done,           // Q0 < 1 reached; the result belongs in the text
  Interrupted,    // stopped, could not go on, or a step failed; the user decides on writing
  ClosingFailed,  // the ring could not be closed on the way; nothing more is done
};

struct FitOutcome {
  FitEnding ending = FitEnding::Interrupted;
  double q0 = 0, q1 = 0, q2 = 0;
  double t = 0;  // the last move along the parabola, in steps from the second point
};

// The outer passes from the initial error q, 20 iterations each, until Q0 < 1, no progress, a
// stop request or a failure. Prints the pass lines, the step marks and the closing lines.
FitOutcome runFitPasses(FitProblem& problem, double q, const FitCallbacks& callbacks);

// The set-up printout, one entry per line.
std::vector<std::string> printFitSetup(const std::string& mode, const BetaFitBlock& block,
                                       const ElementTable& elements);
// Each group with the current value and that of the undo copy of each of its elements.
std::vector<std::string> printFitGroups(const BetaFitBlock& block, const ElementTable& elements,
                                        const ElementTable& undo);

// The element list of the text from its first line, for rewriting element lines.
struct ElementListText {
  TextBuffer& text;
  Ui& ui;
  std::string directory;     // of "#include" files
  int firstElementLine = 0;  // the line after "begin list"
};

// Rewrites the line of every element that belongs to a group with the element as it is now.
// False when the lines stopped matching the element table (nothing after that is written).
bool writeFitToText(ElementListText& list, const ElementTable& elements, const BetaFitBlock& block);
// Rewrites every element line from the undo copy; false as for writeFitToText.
bool undoFit(ElementListText& list, const ElementTable& undo);

}  // namespace kelta
