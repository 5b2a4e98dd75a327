/*
 * Reads the fit block of a lattice text, varies L, B or G in groups of elements until the computed
 * optics come close to the required values, and formats or writes back the result.
 * readBetaFitBlock fills a BetaFitBlock, which a FitProblem combines with the lattice.
 * runFitPasses then repeats one cycle: fitObjective gives the sum of squares Q, fitGradient its
 * slopes, and applyFitStep moves the parameters. These steps change the elements of the problem's
 * lattice in place, so whatever tries a value has to put it back. writeFitToText and undoFit bring
 * the text into line with an element table afterwards.
 */
#include "optics/beta_fit.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <optional>

#include "common/format.h"
#include "common/text_functions.h"
#include "lattice/element_kinds.h"
#include "lattice/lattice_reader.h"
#include "optics/element_maps.h"
#include "optics/twiss.h"

namespace kelta {

namespace {

constexpr std::string_view kIntermediatePoint = "Fit at element";
constexpr const char* kConversionErrorCaption = "Conversion Error";
// The first intermediate position is compared with the points counted so far.
constexpr int kFirstIntermediateMinimum = 2;
constexpr int kUserMatrixRows = 6;
// A parabola this flat has no vertex worth moving to: one more step is taken instead.
constexpr double kFlatCurvature = 1e-10;
// The limits from here to kShrinkBelow apply to the move made after two trial steps, counted in
// steps. The total from the start of the iteration is therefore 2 more: 3 means five steps, -3
// means one step backwards.
constexpr double kLargestMove = 3.0;
constexpr double kSmallestMove = -3.0;
// A final move below -0.5 puts the minimum less than 1.5 steps from the start, so the trial steps
// were too long and are shortened for the next iteration.
constexpr double kShrinkBelow = -0.5;
constexpr double kGrowFactor = 1.25;
constexpr double kShrinkFactor = 0.75;
// The least fall of Q over one pass that still counts as progress.
constexpr double kLeastProgress = 0.001;

// The line forms of a point: four lines of two value-accuracy pairs, then Qx and Qy.
void rewritePointLine(int k, const FitPoint& p, std::string& out) {
  // The indices follow the order of valuesOf: value and slope of beta in x, then y, the same for
  // dispersion, then the two tunes.
  const auto& r = p.required;
  const auto& a = p.accuracy;
  switch (k) {
    case 0:
      out = format("Beta_X[cm]=%g \tdBeta_X[cm]=%g \tAlfa_X=%g  \tdAlfa_X=%g", r[0], a[0], r[1], a[1]);
      break;
    case 1:
      out = format("Beta_Y[cm]=%g \tdBeta_Y[cm]=%g \tAlfa_Y=%g  \tdAlfa_Y=%g ", r[2], a[2], r[3], a[3]);
      break;
    case 2:
      out = format("Disp_X[cm]=%g \tdDisp_X[cm]=%g \tD_prime_X=%g \tdD_prime_X=%g ", r[4], a[4], r[5], a[5]);
      break;
    case 3:
      out = format("Disp_Y[cm]=%g \tdDisp_Y[cm]=%g \tD_prime_Y=%g \tdD_prime_Y=%g ", r[6], a[6], r[7], a[7]);
      break;
    case 4: out = format("Qx=%g \tdQx=%g ", r[8], a[8]); break;
    default: out = format("Qy=%g \tdQy=%g ", r[9], a[9]); break;
  }
}

// The block's lines as the analysis reads them: comments skipped, includes read in place,
// variables replaced.
class FitBlockLines {
 public:
  // Reading starts at the line given, so the first call of next returns the header of the block
  // itself.
  FitBlockLines(AnalysisContext& context, int from)
      : c_(context), reader_(*context.text, context.ui, context.latticeDirectory), next_(from) {}

  bool next(ContentLine& line) {
    auto read = reader_.nextLine(next_);
    if (!read) return false;
    next_ = read->next;
    std::string replaced, missing;
    if (!substituteVariables(read->text, c_.calculator, replaced, missing)) {
      c_.ui.message(missing, "Variable not found");
      c_.text->setCaret(read->index(), 0);
      return false;
    }
    // The caller sees the text with its variables already replaced. Lines written back from parsed
    // values therefore hold numbers where the text had variables.
    read->text = std::move(replaced);
    line = std::move(*read);
    return true;
  }
  // Lines of include files are never rewritten.
  void rewrite(const ContentLine& line, const std::string& text) {
    if (line.fromInclude) return;
    c_.text->replaceLine(line.index(), text);
    c_.text->setCaret(line.index(), 0);
  }
  // A message about the line, with the caret put on it; always 1.
  int fail(const ContentLine& line, const std::string& text, const std::string& caption) {
    c_.ui.message(text, caption);
    c_.text->setCaret(line.index(), 0);
    return 1;
  }

 private:
  AnalysisContext& c_;
  LatticeReader reader_;
  int next_;
};

// Reads exactly six content lines and writes each back in its standard form as soon as it is
// parsed, so a failure part way leaves the earlier lines already rewritten.
bool readPoint(FitBlockLines& lines, FitPoint& point) {
  ContentLine line;
  std::string rewritten;
  for (int k = 0; k < 6; ++k) {
    if (!lines.next(line)) return false;
    const bool pairs = k < 4;
    const LineValues v = readLineValues(line.text, pairs ? 4 : 2);
    const size_t first = pairs ? static_cast<size_t>(2 * k) : static_cast<size_t>(4 + k);
    point.required[first] = v.values[0];
    point.accuracy[first] = v.values[1];
    if (pairs) {
      point.required[first + 1] = v.values[2];
      point.accuracy[first + 1] = v.values[3];
    }
    rewritePointLine(k, point, rewritten);
    lines.rewrite(line, rewritten);
  }
  return true;
}

// The letters of the fit groups: the slot each varies, its step and its printed name.
struct FitParameterRow {
  char letter;
  Slot slot;
  double FitSettings::*step;
  const char* printed;
};
// readGroup accepts just the letters of this table, so a new row also makes its letter valid in
// the text. The G row has to stay last, because fitParameterRow falls back on the last one.
constexpr std::array<FitParameterRow, 3> kFitParameters{{
    {'L', Slot::L, &FitSettings::stepL, "L[cm]"},
    {'B', Slot::B, &FitSettings::stepB, "B[kG]"},
    {'G', Slot::G, &FitSettings::stepG, "G[kG/cm]"},
}};

// The row of a group letter; a letter that is none varies G.
const FitParameterRow& fitParameterRow(char parameter) {
  for (const FitParameterRow& row : kFitParameters)
    if (row.letter == parameter) return row;
  return kFitParameters.back();
}

// The first element, in list order, whose name is a prefix of the name given.
int findByPrefix(const ElementTable& elements, std::string_view name) {
  // List order decides between several matches: with elements q1 and q12 in that order, the name
  // q12 finds q1. Empty names are passed over, since they would be a prefix of everything.
  for (size_t i = 0; i < elements.size(); ++i) {
    const std::string_view own = elements[i].nameView();
    if (!own.empty() && name.substr(0, own.size()) == own) return static_cast<int>(i);
  }
  return -1;
}

// Reads one group line; 1 after its message.
int readGroup(FitBlockLines& lines, const ContentLine& line, const ElementTable& elements, FitGroup& group) {
  const std::string& s = line.text;
  const char letter = s.empty() ? '\0' : s[0];
  if (std::none_of(kFitParameters.begin(), kFitParameters.end(),
                   [&](const FitParameterRow& row) { return row.letter == letter; }))
    return lines.fail(line, "Not existing parameter for fitting", kFitCaption);
  if (s.size() < 2 || s[1] != ':')
    return lines.fail(line, "Error; <:> is skiped after the parameter name", kFitCaption);
  group.parameter = letter;
  group.elements.clear();
  // Names start after the letter and the colon. The scan goes on until it finds no further
  // fittable name, and the names found up to there form the group.
  size_t at = 2;
  for (;;) {
    const ScannedName scanned = scanElementName(s, at, fittableLetters());
    if (scanned.status != ScannedName::Status::Ok) break;
    at = scanned.next;
    // Tested before the name is added, so a group never exceeds kMaxGroupElements. fitGradient
    // relies on this for its fixed array of saved values.
    if (group.elements.size() == kMaxGroupElements)
      return lines.fail(line, s, "Too many elements in the group");
    const std::string name(scanned.nameView());
    if (name.size() > kMaxFitNameLength)
      return lines.fail(line, format("Element %s cannot be used for fitting", name.c_str()),
                        kConversionErrorCaption);
    const int index = findByPrefix(elements, name);
    if (index < 0)
      return lines.fail(line, format("No such element: %s", name.c_str()), kConversionErrorCaption);
    group.elements.push_back(index);
  }
  if (group.elements.empty())
    return lines.fail(line, s, "The group has no elements which can be used for fitting");
  return 0;
}

// This order is the meaning of the indices in FitPoint::required and FitPoint::accuracy. A change
// here has to be matched in readPoint, rewritePointLine and appendPointListing.
std::array<double, kFitValues> valuesOf(const TwissState& t) {
  return {t.betaX, t.alfaX, t.betaY, t.alfaY, t.dispX, t.dispPrX, t.dispY, t.dispPrY, t.nuX, t.nuY};
}

// Adds the squared deviations in units of their accuracy. A beta of 105 where 100 is required with
// accuracy 2.5 gives d=2 and adds 4. A value whose accuracy is zero, negative or not a number is
// not fitted.
double pointTerms(const FitPoint& p, const TwissState& t) {
  const std::array<double, kFitValues> v = valuesOf(t);
  double q = 0;
  for (size_t k = 0; k < v.size(); ++k) {
    if (!(p.accuracy[k] > 0)) continue;
    const double d = (v[k] - p.required[k]) / p.accuracy[k];
    q += d * d;
  }
  return q;
}

// A one-sided penalty: nothing is added up to the limit. A largest beta of 5200 with limit 5000
// and accuracy 100 gives t=2 and adds 4.
double limitTerm(double largest, double limit, double accuracy) {
  if (!(accuracy > 0)) return 0;
  const double t = (largest - limit) / accuracy;
  return t > 0 ? t * t : 0;
}

double stepOf(const FitSettings& s, char parameter) { return s.*fitParameterRow(parameter).step; }

// The matrix of position i, computed once per evaluation for each element and entry state.
const TransferMatrix& positionMatrix(FitProblem& p, const OpticsContext& context, size_t i, double& energy,
                                     double& pitch) {
  const Lattice& lattice = p.lattice;
  const auto index = static_cast<size_t>(lattice.positions[i].element);
  FitProblem::CachedMatrix& c = p.elementMatrices[index];
  // An element's matrix depends on the energy and pitch it is entered with, so an element that
  // occurs several times is reused only when both are exactly equal. On a hit the stored exit
  // values still have to be handed on to the next position.
  if (c.generation == p.generation && c.energyIn == energy && c.pitchIn == pitch) {
    energy = c.energyOut;
    pitch = c.pitchOut;
    return c.m;
  }
  c.generation = p.generation;
  // The entry state is stored before elementMatrix runs, because that call updates energy and
  // pitch to the exit state. Each element keeps one entry state, so a later position of the same
  // element may overwrite the matrix this reference points to.
  c.energyIn = energy;
  c.pitchIn = pitch;
  elementMatrix(context, energy, lattice.header.Mass, pitch, lattice.elements[index], c.m, 0.0, kBothFringes);
  c.energyOut = energy;
  c.pitchOut = pitch;
  return c.m;
}

// The parameters of every group, in group order, to go back to after a step that broke the
// optics.
void saveParameters(const FitProblem& p, std::vector<double>& saved) {
  saved.clear();
  for (const FitGroup& g : p.block.groups)
    for (int index : g.elements)
      saved.push_back(fitParameter(p.lattice.elements[static_cast<size_t>(index)], g.parameter));
}

// Walks groups and elements in the same order as saveParameters, which is what matches the flat
// list to its elements. The groups must not change between the two calls.
void restoreParameters(FitProblem& p, const std::vector<double>& saved) {
  size_t k = 0;
  for (const FitGroup& g : p.block.groups)
    for (int index : g.elements)
      fitParameter(p.lattice.elements[static_cast<size_t>(index)], g.parameter) = saved[k++];
}

// Scales all three steps together, so their ratios stay as the block set them.
void scaleSteps(FitSettings& s, double factor) {
  s.stepL *= factor;
  s.stepB *= factor;
  s.stepG *= factor;
}

void appendPointListing(const FitPoint& p, std::vector<std::string>& lines) {
  const auto& r = p.required;
  const auto& a = p.accuracy;
  // Four items of one line, each printed when its value is fitted.
  auto line = [&](std::array<const char*, 4> forms, const std::array<double, kFitValues>& values,
                  size_t first) {
    std::string text;
    // Both values and accuracies are filtered by the accuracy, so a line of required values and
    // the line of accuracies below it show the same columns. A line with no fitted item is left
    // out.
    for (size_t k = 0; k < 4; ++k)
      if (a[first + k] > 0) text += formatDouble(forms[k], values[first + k]);
    if (!text.empty()) lines.push_back(std::move(text));
  };
  line({"Beta_X[cm]=%g", " \tAlfa_X=%g", " \tBeta_Y[cm]=%g", " \tAlfa_Y=%g"}, r, 0);
  line({"dBeta_X[cm]=%g", " \tdAlfa_X=%g", " \tdBeta_Y[cm]=%g", " \tdAlfa_Y=%g"}, a, 0);
  line({"Dsp_X[cm]=%g", " \tDsp_Xp=%g", " \tDsp_Y[cm]=%g", " \tDsp_Yp=%g"}, r, 4);
  line({"dDsp_X[cm]=%g", " \tdDsp_Xp=%g", " \tdDsp_Y[cm]=%g", " \tdDsp_Yp=%g"}, a, 4);
  std::string tunes;
  if (a[8] > 0) tunes += format("Q_X=%g \tDQ_X=%g ", r[8], a[8]);
  if (a[9] > 0) tunes += format("  \tQ_Y=%g  \tDQ_Y=%g ", r[9], a[9]);
  if (!tunes.empty()) lines.push_back(std::move(tunes));
}

// Walks the element lines of the text in step with the table and replaces the selected ones, or
// all of them when selected is null. Lines are replaced during the walk, so false can come after
// earlier elements have already been written.
bool rewriteElementLines(ElementListText& list, const ElementTable& elements,
                         const std::vector<bool>* selected) {
  LatticeReader reader(list.text, list.ui, list.directory);
  ContentLine line;
  int n = list.firstElementLine;
  for (size_t i = 0; i < elements.size(); ++i) {
    if (reader.read(n, line) != LatticeReader::Status::Line) return false;
    n = line.next;
    const Element& e = elements[i];
    // A text edited since its analysis no longer lines up with the table: stop rather than
    // overwrite some other element's line.
    if (line.text.find('$') == std::string::npos && scanElementName(line.text, 0).nameView() != e.nameView())
      return false;
    // Lines from include files are still read, to keep text and table in step, but are not
    // written.
    if ((!selected || (*selected)[i]) && !line.fromInclude)
      list.text.replaceLine(line.index(), formatElement(e));
    // Such an element is followed by the rows of its matrix. They are read past unchanged, so that
    // the next element starts at its own line.
    if (!kindOf(e).matrixLines) continue;
    for (int r = 0; r < kUserMatrixRows; ++r) {
      if (reader.read(n, line) != LatticeReader::Status::Line) return false;
      n = line.next;
    }
  }
  return true;
}

}  // namespace

// The template offered when a text has no fit block. Every accuracy in it is 0, so nothing is
// fitted until the user sets some, and the line for an intermediate point is commented out.
const std::array<const char*, 21>& defaultBetaFitBlock() {
  static const std::array<const char*, 21> lines{
      "BetaFitBlock dL[cm]=0.01 dB[kG]=0.01 dG[kG/cm]=0.001",
      "#Required parameters and their accuracy listed below(dPARM<=0. - no fitting)",
      "#Maximum Betas[cm] and MomentumCompaction are on the next line",
      "BtXmax=5000.  dBtXmax=0.  BtYmax=5000.  dBtYmax=0.  Alfa=0.  dAlfa=0.",
      "#Fitting parameters at the end of the lattice",
      "Beta_X[cm]=100.   dBeta_X[cm]=0.   Alfa_X=0.        dAlfa_X=0.",
      "Beta_Y[cm]=100.   dBeta_Y[cm]=0.   Alfa_Y=0.        dAlfa_Y=0.",
      "Disp_X[cm]=0.     dDisp_X[cm]=0.   D_prime_X=0.     dD_prime_X=0.",
      "Disp_Y[cm]=0.     dDisp_Y[cm]=0.   D_prime_Y=0.     dD_prime_Y=0.",
      "Qx=0.             dQx=0.",
      "Qy=0.             dQy=0.",
      "#Fit at element with number =2 ",
      "#To create a Fitting at intermidiate element: uncomment the line above, ",
      "# write the correct element number and insert six lines describing the",
      "# fit parameters. You can use up to 4 intermidiate points",
      "#Each point has to be determined as described above",
      "#",
      "#Insert groups of elements below. Each group has to be located on one line.",
      "#Start from the letter describing the type of changable parameter such as: L:, B:, G: ",
      "G: q1 q2",
      "EndBetaFitBlock"};
  return lines;
}

// Returns 0 and fills block on success, otherwise 1 with block untouched. The text can change even
// on failure, because each parameter line is put in standard form as it is read.
int readBetaFitBlock(AnalysisContext& context, BetaFitBlock& block) {
  TextBuffer& text = *context.text;
  int header = -1;
  for (int n = 0; n < text.lineCount() && header < 0; ++n)
    if (startsWith(kFitBlockStart, text.line(n))) header = n;
  if (header < 0) {
    if (context.ui.message("There is no fitting block. Do you want to create it?", kFitCaption,
                           Buttons::OkCancel) == Answer::Ok) {
      const auto& lines = defaultBetaFitBlock();
      text.appendLines(std::vector<std::string>(lines.begin(), lines.end()));
    }
    // Returns 1 even when the template was just added, as the user has to fill it in before there
    // is anything to fit.
    return 1;
  }

  // Everything is collected in a local block and moved to the caller's only at the end, so a
  // failed read leaves no half-filled block behind.
  BetaFitBlock b;
  FitSettings& s = b.settings;
  FitBlockLines lines(context, header);
  ContentLine line;
  if (!lines.next(line)) return 1;
  LineValues v = readLineValues(line.text, 3);
  s.stepL = v.values[0];
  s.stepB = v.values[1];
  s.stepG = v.values[2];
  lines.rewrite(line,
                format("BetaFitBlock  dL[cm]=%g  dB[kGs]=%g  dG[kGs/cm]=%g", s.stepL, s.stepB, s.stepG));
  if (!lines.next(line)) return 1;
  v = readLineValues(line.text, 6);
  s.betaXmax = v.values[0];
  s.dBetaXmax = v.values[1];
  s.betaYmax = v.values[2];
  s.dBetaYmax = v.values[3];
  s.alfaC = v.values[4];
  s.dAlfaC = v.values[5];
  lines.rewrite(line, format("BtXmax=%g  dBtXmax=%g  BtYmax=%g  dBtYmax=%g  Alfa=%g  dAlfa=%g", s.betaXmax,
                             s.dBetaXmax, s.betaYmax, s.dBetaYmax, s.alfaC, s.dAlfaC));
  // Point 0 is the end of the lattice and keeps no position from the text. fitObjective,
  // printFitSetup and the loop below rely on the intermediate points following from index 1.
  b.points.emplace_back();
  if (!readPoint(lines, b.points.back())) return 1;

  // Intermediate points; the first line that is none is the first group line.
  const auto positions = static_cast<double>(context.lattice.positions.size());
  // Set when a line has been read but belongs to the groups. The group loop then uses that line
  // instead of reading past it.
  bool pending = false;
  double previous = kFirstIntermediateMinimum;
  for (int k = 0; k < kMaxIntermediatePoints; ++k) {
    if (!lines.next(line)) return 1;
    if (!startsWith(kIntermediatePoint, line.text)) {
      pending = true;
      break;
    }
    // The number is kept as a double for the range test, and clamped for the conversion because a
    // double outside the range of int has no defined result.
    const double number = std::trunc(readLineValues(line.text, 1).values[0]);
    const int position =
        static_cast<int>(std::clamp(number, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
    // Rewritten before the test, which also puts the caret on the line when the message about a
    // wrong number appears.
    lines.rewrite(line, format("Fit at element with number =%d", position));
    // Numbers may repeat but not fall, since fitObjective meets the points in one forward walk.
    // With 10 positions the first point may be 2 to 9, and after a 5 the next may be 5 to 9.
    if (!(number < positions && number >= previous)) {
      context.ui.message("Wrong element number or order of elements", kFitCaption);
      return 1;
    }
    previous = number;
    b.points.emplace_back();
    b.points.back().position = position;
    if (!readPoint(lines, b.points.back())) return 1;
  }

  for (;;) {
    if (!pending && !lines.next(line)) return 1;
    pending = false;
    if (startsWith(kFitBlockEnd, line.text)) break;
    FitGroup group;
    if (readGroup(lines, line, context.lattice.elements, group) != 0) return 1;
    b.groups.push_back(std::move(group));
    // Reading stops at the group limit, so lines after the last allowed group are not looked at.
    if (b.groups.size() == kMaxFitGroups) break;
  }
  if (b.groups.empty()) {
    context.ui.message("No elements for fitting", kFitCaption);
    return 1;
  }
  block = std::move(b);
  return 0;
}

// Returns a reference into the element, through which the fit changes the lattice. The element
// must have the slot of that letter, as the pointer is used without a test.
double& fitParameter(Element& element, char parameter) {
  return *realSlot(element, fitParameterRow(parameter).slot);
}

double fitParameter(const Element& element, char parameter) {
  return slotValue(element, fitParameterRow(parameter).slot);
}

// Matrices per position are kept only for a ring, where one walk finds the periodic solution and a
// second one uses the same matrices. A line needs a single walk.
FitProblem::FitProblem(Lattice& l, const ControlParameters& c, Ui& u, BetaFitBlock b)
    : lattice(l), control(c), ui(u), block(std::move(b)), elementMatrices(l.elements.size()) {
  if (!lineMode()) positionMatrices.resize(l.positions.size());
}

// Only the first letter counts, in either case. An empty mode, or any other letter, means a ring.
bool FitProblem::lineMode() const {
  return !control.mode.empty() && std::toupper(static_cast<unsigned char>(control.mode[0])) == 'L';
}

// Computes Q for the current parameters. It is a sum of squares, so -1 is free to mark a ring
// without a periodic solution. A result that is not a number is not negative and has to be tested
// for separately.
double fitObjective(FitProblem& p) {
  // A new generation makes all cached matrices stale at once, which is needed because parameters
  // change between calls. When the counter wraps to 0, the old marks are cleared and counting
  // resumes at 1, so that a mark from long ago cannot match.
  if (++p.generation == 0) {
    for (FitProblem::CachedMatrix& c : p.elementMatrices) c.generation = 0;
    p.generation = 1;
  }
  const Lattice& lattice = p.lattice;
  const FitSettings& s = p.block.settings;
  const bool line = p.lineMode();
  // A ring needs the matrix of the whole period for its periodic solution. A line needs the
  // product only for the momentum compaction.
  const bool needsProduct = !line || s.dAlfaC > 0;
  const OpticsContext context{&lattice, &p.control, &p.ui};
  TransferMatrix product = identityMatrix();
  double energy = lattice.header.Energy;
  double pitch = lattice.header.tetaY;
  const size_t count = lattice.positions.size();

  TwissState start;
  if (line) {
    start = lineInitialState(lattice.header);
  } else {
    // A ring starts from the periodic solution of the whole period: the matrices are kept for
    // the walk after it.
    for (size_t i = 0; i < count; ++i) {
      // Stored per position, because the cache holds one matrix per element and may have replaced
      // it by the time of the second walk.
      p.positionMatrices[i] = positionMatrix(p, context, i, energy, pitch);
      matrixProduct(product, p.positionMatrices[i], product);
    }
    const PeriodicSolution solution = periodicSolution(product, lattice.totalLength);
    if (solution.status != kClosed) {
      p.ui.message(closeErrorText(solution.status), std::string(kCloseErrorCaption));
      return -1;
    }
    start = solution.twiss;
  }
  // The tunes are counted from the start of the lattice, so they begin at zero whatever the
  // initial state carries.
  start.nuX = 0;
  start.nuY = 0;
  EigenState eigen = eigenFromTwiss(start);
  TwissState t = start;
  double q = 0, largestX = 0, largestY = 0;
  size_t next = 1;
  const std::vector<FitPoint>& points = p.block.points;
  for (size_t i = 0; i < count; ++i) {
    const TransferMatrix& m = line ? positionMatrix(p, context, i, energy, pitch) : p.positionMatrices[i];
    if (line && needsProduct) matrixProduct(product, m, product);
    propagate(m, t, eigen);
    // The maxima are taken at the exit of each position. The beta at the entrance of the lattice
    // and values inside an element do not enter.
    largestX = std::max(largestX, t.betaX);
    largestY = std::max(largestY, t.betaY);
    // Points at one position are all counted.
    while (next < points.size() && points[next].position == static_cast<int>(i + 1))
      q += pointTerms(points[next++], t);
  }
  // After the loop t is the state at the end of the lattice, which is where point 0 applies.
  q += pointTerms(points[0], t);
  q += limitTerm(largestX, s.betaXmax, s.dBetaXmax);
  q += limitTerm(largestY, s.betaYmax, s.dBetaYmax);
  if (s.dAlfaC > 0) {
    // The dispersion the lattice starts with: the periodic one of a ring, the header's of a line.
    const TransferMatrix& m = product;
    // The path change for a unit momentum deviation: the starting dispersion carried through the
    // fifth row of the whole matrix, plus the direct term. It has to use start and not t, because
    // the product acts on the entrance state.
    const double path = start.dispX * m[4][0] + start.dispPrX * m[4][1] + start.dispY * m[4][2] +
                        start.dispPrY * m[4][3] + m[4][5];
    const double alfa = lattice.totalLength != 0 ? path / lattice.totalLength : 0.0;
    const double d = (alfa - s.alfaC) / s.dAlfaC;
    q += d * d;
  }
  return q;
}

// Fills d with the forward difference of Q for each group, one objective per group that can move.
// The lattice is back to its entry values on return, also when false reports that a trial had no
// periodic solution.
bool fitGradient(FitProblem& p, double q0, std::span<double> d) {
  std::array<double, kMaxGroupElements> saved{};
  ElementTable& elements = p.lattice.elements;
  for (size_t g = 0; g < p.block.groups.size(); ++g) {
    const FitGroup& group = p.block.groups[g];
    const double h = stepOf(p.block.settings, group.parameter);
    d[g] = 0;
    if (h == 0) continue;
    // All values are saved before the first one changes, so an element listed twice in a group is
    // still restored to its original value.
    for (size_t k = 0; k < group.elements.size(); ++k)
      saved[k] = fitParameter(elements[static_cast<size_t>(group.elements[k])], group.parameter);
    if (group.elements.size() == 1) {
      fitParameter(elements[static_cast<size_t>(group.elements[0])], group.parameter) += h;
    } else {
      // A zero first parameter gives no ratio to keep: the group cannot move.
      if (saved[0] == 0) continue;
      // A group is scaled as a whole so that its ratios are kept, with the first element moving by
      // h. For values 2 and 4 and h=0.01 the factor is 1.005, giving 2.01 and 4.02.
      const double factor = h / saved[0] + 1;
      for (int index : group.elements)
        fitParameter(elements[static_cast<size_t>(index)], group.parameter) *= factor;
    }
    const double q = fitObjective(p);
    // Restored exactly, not by the inverse step, so that rounding cannot creep into the lattice.
    for (size_t k = 0; k < group.elements.size(); ++k)
      fitParameter(elements[static_cast<size_t>(group.elements[k])], group.parameter) = saved[k];
    // Tested only after the values have been restored, so the early return does not leave the
    // trial step in the lattice.
    if (q < 0) return false;
    d[g] = (q - q0) / h;
  }
  return true;
}

// Adds s[g] to a lone element, or scales a group so that its first element moves by s[g]. Returns
// 1 after a message when a length is no longer positive. The groups after that one are then not
// moved.
int applyFitStep(FitProblem& p, std::span<const double> s) {
  ElementTable& elements = p.lattice.elements;
  for (size_t g = 0; g < p.block.groups.size(); ++g) {
    const FitGroup& group = p.block.groups[g];
    if (group.elements.size() == 1) {
      fitParameter(elements[static_cast<size_t>(group.elements[0])], group.parameter) += s[g];
    } else {
      const double first = fitParameter(elements[static_cast<size_t>(group.elements[0])], group.parameter);
      if (first != 0) {
        // The same rule as in fitGradient, so that the slope belongs to the move made here: a
        // first value of 2 with s=0.5 scales the whole group by 1.25.
        const double factor = s[g] / first + 1;
        for (int index : group.elements)
          fitParameter(elements[static_cast<size_t>(index)], group.parameter) *= factor;
      }
    }
    // Only lengths have a forbidden range. The negated comparison also catches zero and values
    // that are not a number.
    if (group.parameter != 'L') continue;
    for (int index : group.elements)
      if (!(elements[static_cast<size_t>(index)].L > 0)) {
        p.ui.message(kNegativeLength, kFitCaption);
        return 1;
      }
  }
  return 0;
}

namespace {

// The iterations of the passes and what they leave for the closing lines.
class FitPasses {
 public:
  FitPasses(FitProblem& p, const FitCallbacks& callbacks)
      : p_(p), callbacks_(callbacks), n_(p.block.groups.size()), u_(n_, 0.0), d_(n_), s_(n_), moved_(n_) {
    // Gives broken() something to go back to if the very first objective is not finite.
    saveParameters(p_, saved_);
  }

  FitOutcome run(double q) {
    FitSettings& settings = p_.block.settings;
    for (int pass = 1;; ++pass) {
      const std::vector<double> previousU = u_;
      const double qStart = q;
      for (int iteration = 0; iteration < kFitIterationsPerPass; ++iteration) {
        switch (iterate()) {
          case Step::Next: break;
          case Step::Interrupted: return interrupted();
          case Step::ClosingFailed: out_.ending = FitEnding::ClosingFailed; return out_;
        }
      }
      // The product of the unit directions at the ends of this pass and the one before. Near 1 the
      // search keeps its course, and a negative value means it has turned back. The first pass
      // prints 0, as u_ starts at zero.
      double direction = 0;
      for (size_t g = 0; g < n_; ++g) direction += previousU[g] * u_[g];
      print("\n");
      print(format("n=%d  Q0=%g   Q1-Q0=%g   Q2-Q0=%g   dG=%g   step/dG=%g  direction=%g \n", pass, out_.q0,
                   out_.q1 - out_.q0, out_.q2 - out_.q0, settings.stepG, out_.t + 2, direction));
      // out_.q0 is the Q at the start of the last iteration, so the final move of a pass does not
      // count here. A fall from 5 to 4.9995 is 0.0005 and ends the fit.
      if (qStart - out_.q0 < kLeastProgress) {
        result_ = kCannotReachQ1;
        return interrupted();
      }
      q = out_.q0;
      // Q=1 is reached, for example, when one fitted value is off by exactly its accuracy and the
      // rest fit. Above that another pass follows.
      if (out_.q0 > 1) continue;
      print(format("Done. Q0=%g\n", out_.q0));
      out_.ending = FitEnding::Done;
      return out_;
    }
  }

 private:
  enum class Step { Next, Interrupted, ClosingFailed };

  void print(const std::string& text) {
    if (callbacks_.print) callbacks_.print(text);
  }

  // A value that is not finite means the last step broke the optics: it is taken back.
  bool broken(double value) {
    if (std::isfinite(value)) return false;
    restoreParameters(p_, saved_);
    result_ = kDecreaseSteps;
    return true;
  }

  // One objective after a step; the step has been taken back when it is not Next.
  Step objective(double& q) {
    q = fitObjective(p_);
    // Comes before broken(), which would accept -1 as a finite value.
    if (q < 0) return Step::ClosingFailed;
    return broken(q) ? Step::Interrupted : Step::Next;
  }

  // One descent: measure Q, find the steepest direction, take two equal steps along it, and move
  // to the vertex of the parabola through the three values of Q.
  Step iterate() {
    FitSettings& settings = p_.block.settings;
    if (callbacks_.stopRequested && callbacks_.stopRequested()) {
      result_ = kCalculationStopped;
      return Step::Interrupted;
    }
    // Must come before saveParameters: if the previous iteration's final move broke the optics,
    // saved_ still holds the values from before that iteration.
    if (const Step s = objective(out_.q0); s != Step::Next) return s;
    saveParameters(p_, saved_);
    if (!fitGradient(p_, out_.q0, d_)) return Step::ClosingFailed;
    double norm = 0;
    for (double x : d_) norm += x * x;
    norm = std::sqrt(norm);
    // No group changes Q: there is no direction to go.
    if (norm == 0) {
      result_ = kCannotReachQ1;
      return Step::Interrupted;
    }
    // A trial in fitGradient that gives no finite Q reaches this point as a norm that is not
    // finite.
    if (broken(norm)) return Step::Interrupted;
    for (size_t g = 0; g < n_; ++g) {
      // The negative slopes divided by their length give a unit vector pointing downhill, so the
      // next line makes the whole step stepG long, whatever letters the groups have. stepL and
      // stepB serve only as trial steps for the slopes.
      u_[g] = -d_[g] / norm;
      s_[g] = u_[g] * settings.stepG;
    }
    // A failed step has shown its message: no result line follows.
    if (applyFitStep(p_, s_) != 0) return Step::Interrupted;
    if (const Step s = objective(out_.q1); s != Step::Next) return s;
    if (applyFitStep(p_, s_) != 0) return Step::Interrupted;
    if (const Step s = objective(out_.q2); s != Step::Next) return s;
    // The second difference of Q at 0, 1 and 2 steps. It is positive when the three points bend
    // upwards and the parabola has a minimum.
    const double curvature = out_.q0 + out_.q2 - 2 * out_.q1;
    if (curvature <= kFlatCurvature) {
      out_.t = 1;
      return applyFitStep(p_, s_) == 0 ? Step::Next : Step::Interrupted;
    }
    // The vertex, measured from the present place two steps on. For Q of 10, 6 and 4 the curvature
    // is 2 and t = 6*0.5/2 - 1 = 0.5, so the minimum lies 2.5 steps from the start.
    out_.t = (out_.q0 - out_.q2) * 0.5 / curvature - 1;
    if (out_.t < kSmallestMove) {
      result_ = kDecreaseSteps;
      return Step::Interrupted;
    }
    // A distant vertex is an extrapolation, so the move is cut to three steps and the steps grow
    // for the next iteration. s_ was computed before the scaling, so the move below still uses the
    // old length.
    if (out_.t > kLargestMove) {
      out_.t = kLargestMove;
      scaleSteps(settings, kGrowFactor);
      print(" *1.25");
    }
    for (size_t g = 0; g < n_; ++g) moved_[g] = out_.t * s_[g];
    if (applyFitStep(p_, moved_) != 0) return Step::Interrupted;
    if (out_.t < kShrinkBelow) {
      scaleSteps(p_.block.settings, kShrinkFactor);
      print(" *0.75");
    }
    return Step::Next;
  }

  FitOutcome interrupted() {
    if (result_) print(std::string(result_) + "\n");
    // Two is added to t because the two trial steps come before the final move: the printed s is
    // the whole distance in steps.
    print(format("Q0=%g \tQ1=%g \tQ2=%g \tstep.dG=%g \ts=%g\n", out_.q0, out_.q1, out_.q2,
                 p_.block.settings.stepG, out_.t + 2));
    out_.ending = FitEnding::Interrupted;
    return out_;
  }

  FitProblem& p_;
  const FitCallbacks& callbacks_;
  // Declared before the vectors because members are initialised in declaration order and the
  // vectors take their size from it.
  size_t n_;
  std::vector<double> u_, d_, s_, moved_, saved_;
  FitOutcome out_;
  const char* result_ = nullptr;  // none after a failed step: its message has been shown
};

}  // namespace

// The callbacks are held by reference, which is enough because the FitPasses object ends with this
// call.
FitOutcome runFitPasses(FitProblem& p, double q, const FitCallbacks& callbacks) {
  return FitPasses(p, callbacks).run(q);
}

// Lists what is about to be fitted. The block must hold at least point 0, which is printed as the
// exit parameters, while the others are labelled with their positions.
std::vector<std::string> printFitSetup(const std::string& mode, const BetaFitBlock& block,
                                       const ElementTable& elements) {
  const FitSettings& s = block.settings;
  std::vector<std::string> lines;
  lines.push_back(format("Mode = %s", mode.c_str()));
  lines.push_back(
      format("Initial fitting steps: dL[cm]=%g  dB[kGs]=%g  dG[kGs/cm]=%g", s.stepL, s.stepB, s.stepG));
  lines.emplace_back("Fit to the following parameters");
  if (s.dBetaXmax > 0 || s.dBetaYmax > 0)
    lines.push_back(format("Maximum Betas[cm]: Beta_X=%g \tdBeta_X=%g \tBeta_Y=%g \tdBeta_Y=%g ", s.betaXmax,
                           s.dBetaXmax, s.betaYmax, s.dBetaYmax));
  if (s.dAlfaC != 0) lines.push_back(format("Momentum compaction: Alfa=%g    dAlfa=%g ", s.alfaC, s.dAlfaC));
  lines.emplace_back("Exit parameters");
  appendPointListing(block.points[0], lines);
  for (size_t k = 1; k < block.points.size(); ++k) {
    lines.push_back(format("Fit at the exit of element %d", block.points[k].position));
    appendPointListing(block.points[k], lines);
  }
  for (size_t g = 0; g < block.groups.size(); ++g) {
    const FitGroup& group = block.groups[g];
    std::string line =
        format("Group %d: Fitting param. - %c; Fitting elements: ", static_cast<int>(g + 1), group.parameter);
    for (int index : group.elements) line += elements[static_cast<size_t>(index)].nameView();
    lines.push_back(std::move(line));
  }
  return lines;
}

std::vector<std::string> printFitGroups(const BetaFitBlock& block, const ElementTable& elements,
                                        const ElementTable& undo) {
  std::vector<std::string> lines;
  for (size_t g = 0; g < block.groups.size(); ++g) {
    const FitGroup& group = block.groups[g];
    lines.push_back(format("Group %d: Fitting param. - %c; ", static_cast<int>(g + 1), group.parameter));
    for (int index : group.elements) {
      const auto i = static_cast<size_t>(index);
      const std::string name(elements[i].nameView());
      const double now = fitParameter(elements[i], group.parameter);
      // An undo table shorter than the element table has no old value for the later elements, so
      // the current one is shown.
      const double old = i < undo.size() ? fitParameter(undo[i], group.parameter) : now;
      lines.push_back(format("\t %s \t%s=%g  (Old)=%g", name.c_str(),
                             fitParameterRow(group.parameter).printed, now, old));
    }
  }
  return lines;
}

// Only elements named in some group are marked, so the lines of the others keep their text as the
// user wrote it.
bool writeFitToText(ElementListText& list, const ElementTable& elements, const BetaFitBlock& block) {
  std::vector<bool> selected(elements.size(), false);
  for (const FitGroup& g : block.groups)
    for (int index : g.elements) selected[static_cast<size_t>(index)] = true;
  return rewriteElementLines(list, elements, &selected);
}

// Every element line outside include files is written from the undo table, not just those of the
// fitted groups.
bool undoFit(ElementListText& list, const ElementTable& undo) {
  return rewriteElementLines(list, undo, nullptr);
}

}  // namespace kelta
