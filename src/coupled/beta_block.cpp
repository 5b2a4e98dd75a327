/*
 * Reads, updates and writes the 4D_BetaBlock in the input text, the start values of the coupled
 * beam functions. read4DBetaBlock takes the eight value lines in the order of ValueLine into a
 * copy of the state and hands it over only after the end line was found. When an update is asked
 * for, solveCouplingPhases works out the phases and U from the beta and alfa lines, and
 * chooseCouplingCandidate uses the typed Nu_1 to pick one of four solutions. write4DBetaBlock puts
 * a state back into the text. Phases are radians in the state and degrees in the text.
 */
#include "coupled/beta_block.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/format.h"
#include "common/text_functions.h"
#include "common/units.h"
#include "lattice/analysis.h"
#include "lattice/element.h"
#include "lattice/lattice_reader.h"

namespace kelta {

namespace {

// Compared with the denominators of the two U formulas, which are sums of squares and vanish only
// where U is undetermined.
constexpr double kDegenerateDenominator = 1e-30;
// Compared with the square of w or y, so an amplitude below about 3e-13 counts as zero.
constexpr double kDegenerateAmplitude = 1e-25;
// The largest difference allowed between two values of U that should be the same solution.
constexpr double kCandidatesAgree = 1e-8;
// What a degenerate branch yields: U of one half and a quarter-turn phase.
constexpr double kDegenerateU = 0.5;
constexpr double kDegeneratePhase = kPi / 2;

constexpr const char* kNoBlockQuestion = "There is no 4D_BetaBlock. Do you want to create it?";
constexpr const char* kNoBlockCreated = "There is no 4D_BetaBlock. It will be created.";
constexpr const char* kNegativeBeta = "Zero or negative beta-function";
constexpr const char* kNoBlockEnd = "Error: There is no End4DBetaBlock statement";
// Stands in a newly written block in place of the emittances of the state.
constexpr const char* kNewBlockEmits = "\tEmit1[cm]=1.e-5  \tEmit2[cm]=1.e-5";

// Positions of the value lines among betaBlockValueLines.
enum ValueLine : size_t { kBetaX, kAlfaX, kBetaY, kAlfaY, kPhases, kEmits, kDisps, kDispSlopes };

int findBetaBlock(const BetaBlockText& block) { return findBlockLine(block, kBetaBlockStart); }

// The phase psi = arcsin(a / sqrt(amplitude^2 + x^2)); false when no real phase exists.
bool arcsine(double a, double amplitude, double x, double& psi) {
  const double argument = a / std::sqrt(amplitude * amplitude + x * x);
  // Written as a negated comparison so that NaN, from 0/0 when amplitude and x both vanish, is
  // refused as well. psi is then left as it was.
  if (!(std::fabs(argument) <= 1.0)) return false;
  psi = std::asin(argument);
  return true;
}

}  // namespace

// Returns the first line from searchFrom on that begins with the name, or -1. The name must stand
// in the first column with the same case, and more text may follow it.
int findBlockLine(const BetaBlockText& block, std::string_view name) {
  for (int n = std::max(0, block.searchFrom); n < block.text.lineCount(); ++n)
    if (startsWith(name, block.text.line(n))) return n;
  return -1;
}

bool BlockLines::accept(ContentLine& read, ContentLine& line) {
  // The position moves on before variables are replaced, so it is past this line even when a
  // variable is missing. In that case the caller's line keeps its former content.
  next_ = read.next;
  if (block_.calculator) {
    std::string replaced, missing;
    if (!substituteVariables(read.text, *block_.calculator, replaced, missing)) {
      block_.ui.message(missing, "Variable not found");
      block_.text.setCaret(read.index(), 0);
      return false;
    }
    read.text = std::move(replaced);
  }
  line = std::move(read);
  return true;
}

// The result holds a pointer to the calculator of the context, so it must not outlive the context.
BetaBlockText betaBlockText(AnalysisContext& context) {
  // anchors.lastElementLine is the line before "end list".
  return BetaBlockText{*context.text, context.ui, &context.calculator, context.latticeDirectory,
                       context.lattice.anchors.lastElementLine + 1};
}

// One header, eight value lines in the order of ValueLine, and the end line. The reader goes by
// this order, so a change here must be made there and in betaBlockValueLines too.
const std::array<const char*, 10>& defaultBetaBlock() {
  static const std::array<const char*, 10> lines{"4D_BetaBlock",
                                                 "\tBeta_X_1[cm]=100. \tBeta_X_2[cm]=0.",
                                                 "\tAlfa_X_1=.1      \tAlfa_X_2=0.",
                                                 "\tBeta_Y_1[cm]=0.  \tBeta_Y_2[cm]=100.",
                                                 "\tAlfa_Y_1=0.      \tAlfa_Y_2=0.1 ",
                                                 "\tNu_1[deg]=0.     \tNu_2[deg]=0    U=0",
                                                 "\tEmit1[cm]=1.e-5. \tEmit2[cm]=1.e-5",
                                                 "\tDispX[cm]=0.     \tDispY[cm]=0",
                                                 "\tDispXpr[cm]=0.   \tDispYpr[cm]=0",
                                                 "End4DBetaBlock"};
  return lines;
}

// The entries are indexed by ValueLine. %lg prints six significant digits, so a value that goes
// through the text and back is rounded.
std::array<std::string, 8> betaBlockValueLines(const TwissState4D& s) {
  return {format("\tBeta_X_1[cm]=%lg \tBeta_X_2[cm]=%lg", s.betaX1, s.betaX2),
          format("\tAlfa_X_1=%lg  \tAlfa_X_2=%lg", s.alfaX1, s.alfaX2),
          format("\tBeta_Y_1[cm]=%lg \tBeta_Y_2[cm]=%lg", s.betaY1, s.betaY2),
          format("\tAlfa_Y_1=%lg  \tAlfa_Y_2=%lg", s.alfaY1, s.alfaY2),
          format("\tNu_1[deg]=%lg \tNu_2[deg]=%lg \tU=%lg", s.nu1 * kRadToDeg, s.nu2 * kRadToDeg, s.u),
          format("\tEmit1[cm]=%lg  \tEmit2[cm]=%lg", s.emit1, s.emit2),
          format("\tDispX[cm]=%lg \tDispY[cm]=%lg", s.dispX, s.dispY),
          format("\tDispXpr[cm]=%lg \tDispYpr[cm]=%lg", s.dispXpr, s.dispYpr)};
}

// Divides by betaX1 and betaY2 and takes roots of both ratios, so those two must be above 0 and
// betaX2 and betaY1 not below it. read4DBetaBlock checks this before it asks for a solution.
CouplingRatios couplingRatios(const TwissState4D& s) {
  CouplingRatios r;
  r.p = s.betaX2 / s.betaX1;
  r.q = s.betaY1 / s.betaY2;
  r.a = std::sqrt(r.p);
  r.b = std::sqrt(r.q);
  r.U = r.p * s.alfaX1 - s.alfaX2;
  r.V = r.q * s.alfaY2 - s.alfaY1;
  return r;
}

double couplingFromPhaseSum(const CouplingRatios& r, double phi, bool& degenerate) {
  const double p = r.p, q = r.q, ab = r.a * r.b;
  const double c = std::cos(phi), s = std::sin(phi);
  // This is the squared length of b(p-1) + a(q-1)exp(i phi), so it is never negative apart from
  // rounding. It vanishes when the two terms cancel, for example at p = q = 1, and U then cannot
  // be found from it. The flag is only ever set here, never cleared, so one flag can gather
  // several calls.
  const double t = q * (p - 1) * (p - 1) + p * (q - 1) * (q - 1) + 2 * ab * (q - 1) * (p - 1) * c;
  if (std::fabs(t) < kDegenerateDenominator) {
    degenerate = true;
    return kDegenerateU;
  }
  return ab * (ab * (p + q - 2) + c * (2 * p * q - p - q) - s * ((q - 1) * r.U + (p - 1) * r.V)) / t;
}

double couplingFromPhaseDifference(const CouplingRatios& r, double phi, bool& degenerate) {
  const double p = r.p, q = r.q, ab = r.a * r.b;
  const double c = std::cos(phi), s = std::sin(phi);
  // The squared length of b(p+1) - a(q+1)exp(i phi), zero for example when p = q and phi = 0. With
  // p = q = 0.25, U = V = 0 and phi = pi it is 1.5625, the numerator is 0.3125, and the result is
  // 0.2.
  const double t = q * (p + 1) * (p + 1) + p * (q + 1) * (q + 1) - 2 * ab * (q + 1) * (p + 1) * c;
  if (std::fabs(t) < kDegenerateDenominator) {
    degenerate = true;
    return kDegenerateU;
  }
  return ab * (ab * (p + q + 2) - c * (p + q + 2 * p * q) - s * ((q + 1) * r.U - (p + 1) * r.V)) / t;
}

CouplingPhases solveCouplingPhases(const TwissState4D& state) {
  const CouplingRatios r = couplingRatios(state);
  const double p = r.p, q = r.q, ab = r.a * r.b;
  // The phase sum solves x sin(phi) - w cos(phi) = a1, the phase difference x sin(phi) + y
  // cos(phi) = -a2. Dividing by the amplitude turns each into a single sine shifted by theta,
  // which has two roots in a turn.
  const double a1 = q * (p - 1) * r.U - p * (q - 1) * r.V;
  const double w = ab * (r.U * (q - 1) - r.V * (p - 1));
  const double x = ab * (p - q);
  const double a2 = q * (p + 1) * r.U + p * (q + 1) * r.V;
  const double y = -ab * (r.U * (q + 1) + r.V * (p + 1));

  CouplingPhases result;
  bool& degenerate = result.degenerate;
  // A vanishing amplitude, or one too small for any real phase, leaves no solution.
  double phiA = kDegeneratePhase, phiB = kDegeneratePhase, uA = kDegenerateU, uB = kDegenerateU;
  double psi = 0;
  // phiA and phiB are these two roots, from psi and pi - psi. Both are kept, since only the
  // comparison of U below tells which belongs to which root of the difference.
  if (w * w > kDegenerateAmplitude && arcsine(a1, w, x, psi)) {
    const double theta = std::atan2(w, x);
    phiA = kPi - psi + theta;
    phiB = psi + theta;
    uA = couplingFromPhaseSum(r, phiA, degenerate);
    uB = couplingFromPhaseSum(r, phiB, degenerate);
  } else {
    degenerate = true;
  }
  double phiC = kDegeneratePhase, phiD = kDegeneratePhase, uC = kDegenerateU, uD = kDegenerateU;
  if (y * y > kDegenerateAmplitude && arcsine(a2, y, x, psi)) {
    const double theta = std::atan2(y, x);
    phiC = psi + kPi - theta;
    phiD = -psi - theta;
    uC = couplingFromPhaseDifference(r, phiC, degenerate);
    uD = couplingFromPhaseDifference(r, phiD, degenerate);
  } else {
    degenerate = true;
  }
  // Pairs the roots so that A goes with C and B with D. With uA = 0.2, uB = 0.8 and uC = 0.8 the
  // distance 0.6 is not under half of 0.6, so C and D change places.
  if (std::fabs(uA - uC) >= std::fabs(uA - uB) / 2) {
    std::swap(uC, uD);
    std::swap(phiC, phiD);
  }
  // Sum and difference must lead to the same U in each pair. A disagreement is blamed on a
  // degenerate branch if there was one, and otherwise reported as an inconsistency. Degenerate
  // branches that happen to agree pass, with the flag left set for the caller.
  if (std::fabs(uA - uC) > kCandidatesAgree || std::fabs(uB - uD) > kCandidatesAgree) {
    result.status = degenerate ? CouplingPhases::Status::CannotUpdate : CouplingPhases::Status::Inconsistent;
    return result;
  }
  // Half the difference and half the sum of a pair give the two phases. Since phiA and phiC are
  // fixed only up to a full turn, the halves are fixed only up to pi; adding pi to both leaves the
  // difference alone and changes the sum by a full turn, hence four candidates.
  const double c0 = wrapAngle((phiA - phiC) / 2), c1 = wrapAngle((phiB - phiD) / 2);
  const double n0 = (phiA + phiC) / 2, n1 = (phiB + phiD) / 2;
  result.candidates = {CouplingCandidate{c0, wrapAngle(n0), uA}, CouplingCandidate{c1, wrapAngle(n1), uB},
                       CouplingCandidate{wrapAngle(c0 + kPi), wrapAngle(n0 + kPi), uA},
                       CouplingCandidate{wrapAngle(c1 + kPi), wrapAngle(n1 + kPi), uB}};
  return result;
}

// The candidates are filled only when solveCouplingPhases did not return early with a failure
// status, so the status has to be checked first. A later candidate must be strictly nearer to
// replace the best so far, so a tie keeps the lower index.
int chooseCouplingCandidate(const CouplingPhases& phases, double nu1Given) {
  const double t = wrapAngle(nu1Given);
  int best = 0;
  double nearest = std::fabs(t - phases.candidates[0].nu1);
  for (int k = 1; k < 4; ++k) {
    const double distance = std::fabs(wrapAngle(t - phases.candidates[static_cast<size_t>(k)].nu1));
    if (distance < nearest) {
      nearest = distance;
      best = k;
    }
  }
  return best;
}

// Returns 0 when the whole block was read and 1 otherwise, with state untouched in that case.
// Agreeing to create a missing block also returns 1: the default lines are appended but not read.
int read4DBetaBlock(BetaBlockText& block, bool rewrite, bool update, TwissState4D& state) {
  const int header = findBetaBlock(block);
  if (header < 0) {
    if (block.ui.message(kNoBlockQuestion, k4DViewCaption, Buttons::OkCancel) == Answer::Ok) {
      const auto& lines = defaultBetaBlock();
      block.text.appendLines(std::vector<std::string>(lines.begin(), lines.end()));
    }
    return 1;
  }
  BlockLines lines(block, header);
  TwissState4D s = state;
  ContentLine line;
  // Reads the next value line into two fields.
  auto readPair = [&](double& first, double& second) {
    if (!lines.next(line)) return false;
    const LineValues v = readLineValues(line.text, 2);
    first = v.values[0];
    second = v.values[1];
    return true;
  };
  auto rewriteLine = [&](ValueLine form) {
    if (rewrite) lines.replace(line, betaBlockValueLines(s)[form]);
  };
  auto negativeBeta = [&] {
    block.ui.message(kNegativeBeta, k4DViewCaption);
    lines.restoreWithCaret(line);
    return 1;
  };

  if (!readPair(s.betaX1, s.betaX2)) return 1;
  // betaX1 is a divisor in couplingRatios and must be above 0, while betaX2 may be 0 for a beam
  // without coupling. The test precedes the rewriting, so a refused pair is not written back. The
  // Y pair has the two roles exchanged.
  if (!(s.betaX1 > 0) || s.betaX2 < 0) return negativeBeta();
  rewriteLine(kBetaX);
  if (!readPair(s.alfaX1, s.alfaX2)) return 1;
  rewriteLine(kAlfaX);
  if (!readPair(s.betaY1, s.betaY2)) return 1;
  if (s.betaY1 < 0 || !(s.betaY2 > 0)) return negativeBeta();
  rewriteLine(kBetaY);
  if (!readPair(s.alfaY1, s.alfaY2)) return 1;
  rewriteLine(kAlfaY);

  CouplingPhases phases;
  // The solution needs only the four lines read so far. It comes before the phase line because
  // that line is rewritten with the result.
  if (update) {
    phases = solveCouplingPhases(s);
    if (phases.status == CouplingPhases::Status::CannotUpdate) {
      block.ui.message(std::string(kCannotUpdateCoupling), k4DViewCaption);
      return 1;
    }
    if (phases.status == CouplingPhases::Status::Inconsistent) {
      block.ui.message(std::string(kInternalError1), k4DViewCaption);
      lines.restoreWithCaret(line);
      return 1;
    }
  }

  if (!lines.next(line)) return 1;
  const LineValues given = readLineValues(line.text, 3);
  // In an update only the typed Nu_1 matters, as the guide for the choice; the typed Nu_2 and U
  // are replaced.
  if (update) {
    const CouplingCandidate& c =
        phases.candidates[static_cast<size_t>(chooseCouplingCandidate(phases, given.values[0] * kDegToRad))];
    s.nu1 = c.nu1;
    s.nu2 = c.nu2;
    s.u = c.u;
  } else {
    s.nu1 = given.values[0] * kDegToRad;
    s.nu2 = given.values[1] * kDegToRad;
    s.u = given.values[2];
  }
  rewriteLine(kPhases);
  if (!readPair(s.emit1, s.emit2)) return 1;
  rewriteLine(kEmits);
  if (!readPair(s.dispX, s.dispY)) return 1;
  rewriteLine(kDisps);
  if (!readPair(s.dispXpr, s.dispYpr)) return 1;
  rewriteLine(kDispSlopes);

  // Catches degenerate branches that agreed with each other. With betaX2 = betaY1 = 0 both ratios
  // and both amplitudes are 0, all four values of U are one half, and the status shows no failure.
  if (update && phases.degenerate) {
    block.ui.message(std::string(kCannotUpdateCoupling), k4DViewCaption);
    return 1;
  }
  bool end = false;
  if (!lines.nextOrEnd(line, end) && !end) return 1;
  if (end || !startsWith(kBetaBlockEnd, line.text)) {
    block.ui.message(kNoBlockEnd, k4DViewCaption);
    return 1;
  }
  state = s;
  return 0;
}

// Writes the state without asking, unlike the reader, which puts a question when the block is
// missing.
void write4DBetaBlock(BetaBlockText& block, const TwissState4D& state) {
  const std::array<std::string, 8> values = betaBlockValueLines(state);
  const int header = findBetaBlock(block);
  if (header < 0) {
    block.ui.message(kNoBlockCreated, k4DViewCaption);
    std::vector<std::string> lines{std::string(kBetaBlockStart)};
    // kEmits is 5, so this copies the beta, alfa and phase lines. With the fixed emittance line,
    // the two dispersion lines, the header and the end that makes ten lines.
    lines.insert(lines.end(), values.begin(), values.begin() + kEmits);
    lines.emplace_back(kNewBlockEmits);
    lines.insert(lines.end(), values.begin() + kDisps, values.end());
    lines.emplace_back(kBetaBlockEnd);
    block.text.appendLines(lines);
    return;
  }
  // Only the positions of the lines matter here: no variables are replaced.
  BetaBlockText positions{block.text, block.ui, nullptr, block.directory, block.searchFrom};
  BlockLines lines(positions, header);
  ContentLine line;
  for (size_t k = 0; k < values.size(); ++k) {
    // The emittance line is stepped over too, to keep k and the text in step, but it stays as
    // typed. If a line cannot be read the writing stops, and the lines before it are already
    // replaced.
    if (!lines.next(line)) return;
    if (k != kEmits) lines.replace(line, values[k]);
  }
}

}  // namespace kelta
