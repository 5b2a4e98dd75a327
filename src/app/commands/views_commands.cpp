/*
 * Runs the optics commands of the menu: closing the lattice, plotting beta functions, beam sizes
 * and phases, and printing function, matrix, orbit and element tables. A command first has the
 * session analyse the lattice text and gives up if that fails, then asks its dialog if it has one,
 * computes from session.lattice, and sends the result to a plot window, the text output window or
 * a file. The dialog tables tie labels to fields of the settings kept in the session, so typed
 * values are there the next time. elementFunctionReport and writeFunctionTable skip the analysis
 * and work on the lattice as it stands.
 */
#include "app/commands/views_commands.h"

#include <cctype>
#include <cstdlib>

#include "app/commands/exchange_commands.h"
#include "app/commands/reference_optics.h"
#include "app/commands/report_dialogs.h"
#include "app/plots/plot_fill.h"
#include "app/text/text_output.h"
#include "common/format.h"
#include "common/text_functions.h"
#include "common/units.h"
#include "lattice/lattice_reader.h"
#include "optics/optics_views.h"
#include "optics/trajectory.h"

namespace kelta {

namespace {

using namespace report_dialog;
namespace C = dialog_characters;

// The save dialog also offers the table in MAD-X's TFS format, chosen by the name's ".tfs".
constexpr const char* kFunctionFileChoices = "(*.dat)|*.dat|TFS table (*.tfs)|*.tfs|(*.*)|*.*";

// The comparison ignores case, so "ring.TFS" counts as well as "ring.tfs".
bool isTfsFileName(const std::string& path) {
  const size_t dot = path.rfind('.');
  // The distance from the last dot to the end must be 4, the dot plus three letters: "a.tfs" has
  // size 5 and its dot at 1, giving 4.
  if (dot == std::string::npos || path.size() - dot != 4) return false;
  std::string extension = path.substr(dot + 1);
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which a plain char can hold for non-ASCII bytes.
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension == "tfs";
}

namespace fl {
using namespace report_dialog::labels;
constexpr const char* kOmitFirst = "Do not print the first letter of name";
constexpr const char* kPrintEnergy = "Print Energy";
constexpr const char* kFromZero = "Start S-coordinate from zero";
}  // namespace fl

// Each call makes one complete table in the text output window; beginTable and endTable must
// bracket the appended lines.
void printLines(Session& session, const std::vector<std::string>& lines) {
  TextTable table;
  table.beginTable(session.textOutputWindow());
  for (const auto& line : lines) table.appendLine(line);
  table.endTable();
}

// The start vector of the excited orbit: the closed orbit of a ring or the TrajParamBlock of a
// line, found on the lattice as written (before it was rebuilt around that orbit).
bool excitedOrbitStart(Session& session, ParticleVector& v) {
  v = {};
  Lattice plain;
  // The calculator and the control parameters are copied, so switching the excited orbit off here
  // stays local and the session keeps its own flag. The flag must be off before analyseLattice
  // runs, or the lattice would not be the plain one that the orbit has to be found on.
  SCalculator calculator = session.calculator;
  ControlParameters control = session.control;
  control.excitedOrbit = false;
  AnalysisContext c{
      session.latticeText(), session.ui(), calculator, plain, control, session.latticeDirectory, {}};
  if (analyseLattice(c, false) != 0) return false;
  const TrajectoryClosureSettings& settings = session.trajectoryClosure;
  const OpticsContext optics{&plain, &control, &session.ui()};
  // A line has no closed orbit, so its start comes straight from the block. For a ring the linear
  // closure is tried first and, when chosen, settles the result alone.
  if (!control.isRing()) return readTrajBlock(c, false, false, settings.transverseOnly, v) == 0;
  if (settings.linearClosure4D) return closeLinear4D(optics, settings, v) == 0;
  // With transverseOnly the general closure starts from the values of the block, so a failed read
  // ends the search before closeGeneral is called. Without it v goes in as zeros.
  if (settings.transverseOnly && readTrajBlock(c, false, false, true, v) != 0) return false;
  return !closeGeneral(optics, settings, v);
}

// Appends nothing when the excited orbit is off, so callers need no check of their own.
void appendExcitedOrbitLines(Session& session, std::vector<std::string>& lines) {
  if (const std::optional<ExcitedOrbitReport> report = excitedOrbitReport(session))
    appendExcitedOrbitReport(*report, lines);
}

}  // namespace

// The Initial line is the third header line after "Kelta", counted as the header reader counts
// (comments and blank lines skipped); lines read from include files stay as they are.
void rewriteInitialLines(Session& session, const TwissState& twiss) {
  // The rewrite is skipped without a lattice text window or when the anchor is negative.
  TextWindow* text = session.latticeText();
  const int afterKelta = session.lattice.anchors.afterKelta;
  if (!text || afterKelta < 0) return;
  const std::array<std::string, 4> lines = initialHeaderLines(twiss);
  LatticeReader reader(*text, session.ui(), session.latticeDirectory);
  ContentLine line;
  int n = afterKelta;
  // Six lines are read and the first two passed over: k = 2 takes lines[0] and k = 5 takes
  // lines[3]. A line from an include file still uses up its k, so the lines after it keep their
  // places. If the reader runs out early, the lines already replaced stay replaced.
  for (int k = 0; k < 6; ++k) {
    if (reader.read(n, line) != LatticeReader::Status::Line) return;
    n = line.next;
    if (k >= 2 && !line.fromInclude) text->replaceLine(line.index(), lines[static_cast<size_t>(k - 2)]);
  }
}

namespace {

// Shared body of both closing commands. Nothing is printed or rewritten unless the closure
// succeeded.
void closeCommand(Session& session, bool symmetric) {
  if (!session.analyseBeforeCommand()) return;
  Lattice& lattice = session.lattice;
  const ClosedLattice closed = symmetric ? closeSymmetric(lattice, &session.control, &session.ui())
                                         : closeLattice(lattice, &session.control, &session.ui());
  if (!reportCloseError(session.ui(), closed.solution.status)) return;
  std::vector<std::string> lines = closedSolutionLines(closed);
  // This analyses the lattice text again, so it comes before the Initial lines in that text are
  // replaced; the reported orbit belongs to the text that was just closed.
  appendExcitedOrbitLines(session, lines);
  printLines(session, lines);
  rewriteInitialLines(session, closed.solution.twiss);
  // The lattice in memory was built from the text before the rewrite, so its header is given the
  // same solution to keep the two in step.
  storeClosedSolution(lattice.header, closed.solution.twiss);
}

// Start values of the plots; false after the close message.
bool plotStart(Session& session, TwissState& start) {
  // On failure the caller's start is left untouched.
  const PeriodicSolution s = initialState(session.lattice, session.control, &session.ui());
  if (!reportCloseError(session.ui(), s.status)) return false;
  start = s.twiss;
  return true;
}

// What sets one optics plot apart from another. Just the first data.curveCount entries of curves
// and axis are read, so names beyond that may be null; a null axis label becomes an empty string.
struct PlotKindSetup {
  OpticsPlotKind kind;
  PlotSlot slot;
  const char* title;
  std::array<const char*, 4> curves;
  std::array<int, 4> axis;
  std::array<const char*, 2> axisLabels;
};

// The sum must exceed the threshold; one equal to it gives no message.
void reportCoupling(Session& session, double sum) {
  if (sum > session.control.couplingThreshold)
    session.ui().message(couplingWarning(sum, session.control.couplingThreshold), kBetasCaption);
}

// Common path of the three plot commands. The curves are computed before beginPlot, so a failed
// analysis or closure leaves an open plot window as it was.
void plotCommand(Session& session, const PlotKindSetup& k) {
  if (!session.analyseBeforeCommand()) return;
  TwissState start;
  if (!plotStart(session, start)) return;
  const Lattice& lattice = session.lattice;
  // The periodic solution of a ring carries its tunes in nuX and nuY; without the reset the phase
  // curves would begin at the tune instead of zero.
  if (k.kind == OpticsPlotKind::Phases) start.nuX = start.nuY = 0;
  // At least two points are used, whatever the setting says, so that a curve has both a start and
  // an end.
  const int points = std::max(session.control.plotPoints, 2);
  SizesOptions sizes;
  sizes.totalSize = session.control.plotTotalSize;
  const OpticsPlotData data = opticsPlotData(k.kind, opticsContext(session), lattice, start, points, sizes);

  PlotSetup setup;
  setup.titlePattern = k.title;
  // Lengths are held in centimetres and plotted in metres: a lattice of 25000 cm gives an axis
  // ending at 250.
  setup.xMax = static_cast<float>(lattice.totalLength / kCentimetresPerMetre);
  setup.pointCapacity = points;
  setup.curveCount = data.curveCount;
  for (size_t i = 0; i < static_cast<size_t>(data.curveCount); ++i) {
    setup.curveNames[i] = k.curves[i];
    setup.curveAxis[i] = k.axis[i];
  }
  setup.axisLabels = {k.axisLabels[0] ? k.axisLabels[0] : "", k.axisLabels[1] ? k.axisLabels[1] : ""};
  // The Betas limits come from the remembered scale, kept in centimetres like the lattice lengths
  // and converted to match the metre labels. Sizes and Phases start from fixed ranges.
  switch (k.kind) {
    case OpticsPlotKind::Betas: {
      const BetasPlotScale& b = session.betasPlotScale;
      setup.yMin = {static_cast<float>(b.leftMin / kCentimetresPerMetre),
                    static_cast<float>(b.rightMin / kCentimetresPerMetre)};
      setup.yMax = {static_cast<float>(b.leftMax / kCentimetresPerMetre),
                    static_cast<float>(b.rightMax / kCentimetresPerMetre)};
      break;
    }
    case OpticsPlotKind::Sizes:
      setup.yMin = {0, 0};
      setup.yMax = {1, 1};
      break;
    case OpticsPlotKind::Phases:
      setup.yMin = {0, 0};
      setup.yMax = {0.5f, 0.5f};
      break;
  }

  // From here on the window's model is filled in place; endPlot has to follow once the curves,
  // elements and apertures are set.
  const PlotTarget target = beginPlot(session, k.slot, setup);
  PlotModel& plot = target.window->model();
  const size_t count = data.s.size();
  // The buffers grow but do not shrink, so samples of an earlier, longer plot may remain past
  // count. pointCount below marks how many are valid and must be set along with them.
  if (plot.x.size() < count) plot.x.resize(count);
  std::copy(data.s.begin(), data.s.end(), plot.x.begin());
  for (size_t c = 0; c < static_cast<size_t>(data.curveCount); ++c) {
    auto& y = plot.curves[c].y;
    if (y.size() < count) y.resize(count);
    std::copy(data.curves[c].begin(), data.curves[c].end(), y.begin());
  }
  plot.pointCount = static_cast<int>(count);
  plot.setElements(lattice);
  plot.apertures.x = data.apertureS;
  plot.apertures.value = data.apertureValue;
  // Reference curves belong to the Betas plot alone.
  if (k.kind == OpticsPlotKind::Betas) setReferenceCurves(plot, session.reference);
  endPlot(session, target);

  // The messages wait until endPlot, so the plot is finished before a message box appears.
  if (data.thresholdExceeded) {
    if (k.kind == OpticsPlotKind::Betas) session.ui().message(kBetaThresholdMessage, kBetasCaption);
    if (k.kind == OpticsPlotKind::Sizes) session.ui().message(kSizeThresholdMessage, kSizesCaption);
  }
  if (k.kind == OpticsPlotKind::Betas) reportCoupling(session, data.couplingMean);
}

constexpr const char* kCannotCloseXorY = "Cannot close for X or Y";

// Long file names in a message box, broken into lines of at most 35 characters.
std::string brokenFileName(const std::string& name) {
  // A name of 80 characters becomes pieces of 35, 35 and 10. The break goes before each piece
  // except the first, so a name of exactly 70 gets one break and no trailing one.
  std::string out;
  for (size_t i = 0; i < name.size(); i += 35) {
    if (i) out += '\n';
    out += name.substr(i, 35);
  }
  return out;
}

// Writes the table; 0 done, 1 not closed, 2 the file could not be opened.
int writeTable(Session& session, const std::string& path, const std::string& comment, double& coupling) {
  // The options are copied so that toFile and the comment do not stick to the settings that the
  // Functions window shares.
  FunctionTableOptions o = session.functionReport.options;
  o.toFile = true;
  o.comment = comment;
  std::string buffer;
  // The whole table is collected in memory and the file is written after the closure is known to
  // be good, so an unclosed ring leaves an existing file alone. The coupling is passed out before
  // the status is tested.
  const FunctionTableResult r =
      functionTable(opticsContext(session), session.lattice, session.control, o,
                    savedTableLines(buffer, o.printEnergy, session.lattice.positions.size()));
  coupling = r.couplingSum;
  if (r.status != kClosed) return 1;
  return writeWholeFile(path, buffer) ? 0 : 2;
}

}  // namespace

std::optional<ExcitedOrbitReport> excitedOrbitReport(Session& session) {
  if (!session.control.excitedOrbit) return std::nullopt;
  // The length change and mode come from the lattice rebuilt around the orbit, while the start is
  // found on the plain one. If no start is found, the report is still returned with an empty
  // start.
  ExcitedOrbitReport report{session.lattice.lengthChange, session.control.mode, std::nullopt};
  ParticleVector v{};
  if (excitedOrbitStart(session, v)) report.start = v;
  return report;
}

// The table is built on the first call and kept for the life of the program, so the returned
// reference stays valid. One row binds a label to a field for both filling the dialog and reading
// it.
const DialogTable<FunctionTableOptions>& functionDialogTable() {
  using S = FunctionTableOptions;
  static const DialogTable<S> table{
      "Functions",
      {
          textRow<S>(fl::kFilter, "", kFilterLength, &S::filter),
          checkRow<S>(fl::kMatchCase, &S::matchCase),
          checkRow<S>(fl::kPrintName, &S::printNames),
          checkRow<S>(fl::kOmitFirst, &S::omitFirstLetter),
          checkRow<S>(fl::kPrintEnergy, &S::printEnergy),
          refusing(NumberRule::NonNegative, realRow<S>(fl::kStep, C::kReal, kNumberLength, "%g", &S::step)),
          integerRow<S>(fl::kStart, C::kSignedDigits, kNumberLength, &S::startElement, readElementNumber),
          integerRow<S>(fl::kStop, C::kSignedDigits, kNumberLength, &S::stopElement, readElementNumber),
          checkRow<S>(fl::kFromZero, &S::sFromZero),
      }};
  return table;
}

// Both numbers pass through readElementNumber, the same reader that the Functions rows and
// Functions at Element use.
const DialogTable<MatrixReportElements>& matrixDialogTable() {
  using S = MatrixReportElements;
  static const DialogTable<S> table{"Matrix",
                                    {
                                        integerRow<S>("Initial element number", C::kDigits, kNumberLength,
                                                      &S::initialElement, readElementNumber),
                                        integerRow<S>("Final element number", C::kDigits, kNumberLength,
                                                      &S::finalElement, readElementNumber),
                                    }};
  return table;
}

// Step, filter, letter omission and case matching sit in the nested options, which a plain member
// pointer cannot reach, so those rows use lambdas. The lambdas must return a reference, because
// the dialog writes through it.
const DialogTable<OrbitReportSettings>& orbitDialogTable() {
  using S = OrbitReportSettings;
  static const DialogTable<S> table{
      "Orbit",
      {
          realRow<S>("Initial X [cm]", C::kReal, kNumberLength, "%g", &S::initialX),
          realRow<S>("Initial Y [cm]", C::kReal, kNumberLength, "%g", &S::initialY),
          realRow<S>("Initial Z [cm]", C::kReal, kNumberLength, "%g", &S::initialZ),
          realRow<S>("Initial X angle [deg]", C::kReal, kNumberLength, "%g", &S::initialXAngle),
          realRow<S>("Initial Path Length[cm]", C::kReal, kNumberLength, "%g", &S::pathLength),
          checkRow<S>("Start from coordinates&&angles written in the file", &S::startFromFile),
          refusing(NumberRule::NonNegative, realRow<S>(
                                                fl::kStep, C::kReal, kNumberLength, "%g",
                                                [](auto& s) -> auto& { return s.options.step; })),
          checkRow<S>(
              "Do not print the first letters of names",
              [](auto& s) -> auto& { return s.options.omitFirstLetter; }),
          textRow<S>(
              "Filter (*, %, ...)", "", kFilterLength, [](auto& s) -> auto& { return s.options.filter; }),
          checkRow<S>(
              fl::kMatchCase, [](auto& s) -> auto& { return s.options.matchCase; }),
      }};
  return table;
}

// The fields are those of LatticeListingOptions itself, so member pointers are enough here.
const DialogTable<LatticeListingOptions>& latticeDialogTable() {
  using S = LatticeListingOptions;
  static const DialogTable<S> table{
      "Lattice",
      {
          textRow<S>("Filter (*, %, ...)", "", kFilterLength, &S::filter),
          checkRow<S>(fl::kMatchCase, &S::matchCase),
          textRow<S>("Leave multipoles only with order of", "0123456789*", kNumberLength, &S::multipoleOrder),
          checkRow<S>("Print BdL", &S::printBdL),
          checkRow<S>("Do not print the first letters of element names", &S::omitFirstLetter),
          checkRow<S>("Begin s-coordinate from file", &S::sFromFile),
      }};
  return table;
}

// Uses the same table as the interactive command, so a dialog filled here can be read back by
// readFunctionDialog with matching labels.
DialogDescription functionDialog(const FunctionReportSettings& settings) {
  return functionDialogTable().fill(settings.options);
}

// Changes settings.options and leaves any other remembered setting alone.
void readFunctionDialog(const DialogDescription& dialog, FunctionReportSettings& settings) {
  functionDialogTable().read(dialog, settings.options);
}

void closeLatticeCommand(Session& session) { closeCommand(session, false); }
void closeSymmetricCommand(Session& session) { closeCommand(session, true); }

void viewBetasCommand(Session& session) {
  plotCommand(session, {OpticsPlotKind::Betas, PlotSlot::BetasPlot, "Beta&Disp %d", kBetasCurveNames,
                        kBetasCurveAxes, kBetasAxisLabels});
}

// The curve names follow plotTotalSize, the same flag that plotCommand hands to the computation,
// so the labels agree with what is drawn. Horizontal curves use the left axis and vertical ones
// the right.
void viewSizesCommand(Session& session) {
  const bool total = session.control.plotTotalSize;
  plotCommand(session, {OpticsPlotKind::Sizes,
                        PlotSlot::SizesPlot,
                        "Beam envelopes %d",
                        {total ? "Ax_tot" : "Ax_bet", total ? "Ay_tot" : "Ay_bet", "Ax_disp", "Ay_disp"},
                        {0, 1, 0, 1},
                        {"Size_X[cm]", "Size_Y[cm]"}});
}

// Both phases share the left axis, so the right one has no label.
void viewPhasesCommand(Session& session) {
  plotCommand(session, {OpticsPlotKind::Phases,
                        PlotSlot::PhasesPlot,
                        "Betatron phases %d",
                        {"Q_X", "Q_Y", nullptr, nullptr},
                        {0, 0, 0, 0},
                        {"PHASE_X&Y", nullptr}});
}

void functionsCommand(Session& session) {
  if (!session.analyseBeforeCommand()) return;
  // The dialog works directly on the remembered options; o below refers to the same object and so
  // sees the new values.
  if (!functionDialogTable().run(session.ui(), session.functionReport.options)) return;
  const FunctionTableOptions& o = session.functionReport.options;
  // The ring is closed before the window is touched, so a failure leaves it as it was.
  if (session.control.isRing()) {
    const PeriodMatrix period = periodMatrix(session.lattice, &session.control, &session.ui());
    if (periodicSolution(period.matrix, session.lattice.totalLength).status != kClosed) {
      session.ui().message(kCannotCloseXorY, std::string(kCloseErrorCaption));
      return;
    }
  }
  TextTable table;
  // The rows go to the window as they are produced. The heading flag matters for saved files and
  // is ignored here.
  table.beginTable(session.textOutputWindow());
  const FunctionTableResult r = functionTable(opticsContext(session), session.lattice, session.control, o,
                                              [&](std::string_view text, bool) { table.appendLine(text); });
  table.endTable();
  reportCoupling(session, r.couplingSum);
}

// The file name is asked before the table options, and cancelling either one ends the command with
// no file written.
void saveFunctionsCommand(Session& session) {
  if (!session.analyseBeforeCommand()) return;
  const std::optional<std::string> path = session.ui().saveFileName(kFunctionFileChoices, "");
  if (!path) return;
  if (!functionDialogTable().run(session.ui(), session.functionReport.options)) return;
  double coupling = 0;
  // Both writers share the status codes of the switch below. The TFS branch does not set coupling,
  // so it stays 0 in the final check.
  const int status =
      isTfsFileName(*path) ? writeFunctionsTfs(session, *path) : writeTable(session, *path, "", coupling);
  switch (status) {
    case 1: session.ui().message(kCannotCloseXorY, std::string(kCloseErrorCaption)); return;
    case 2: session.ui().message(brokenFileName(*path), "Error to open file for save. File name -"); return;
    default: break;
  }
  session.ui().message(brokenFileName(*path), "Save is done to file -");
  reportCoupling(session, coupling);
}

// The caller must have analysed the lattice beforehand. The options are those last remembered for
// the Functions table; the coupling is computed but not reported, and message is set on failure
// alone.
bool writeFunctionTable(Session& session, const std::string& path, const std::string& comment,
                        std::string& message) {
  double coupling = 0;
  switch (writeTable(session, path, comment, coupling)) {
    case 1: message = kCannotCloseXorY; return false;
    case 2: message = "Error to open file for save. File name - " + path; return false;
    default: return true;
  }
}

ElementFunctionReport elementFunctionReport(Session& session, int k) {
  const Lattice& lattice = session.lattice;
  const int count = static_cast<int>(lattice.positions.size());
  // With 10 positions, k = 9 is the largest accepted number; 10, like -1, becomes 0 and stands for
  // the end of the lattice, which is the same place as the exit of the tenth element.
  if (k < 0 || k >= count) k = 0;
  const PeriodicSolution initial = initialState(lattice, session.control, &session.ui());
  if (initial.status != kClosed) return {{}, closeErrorText(initial.status)};
  TwissState twiss = initial.twiss;
  twiss.nuX = twiss.nuY = 0;  // phases count from the start; a closed ring holds its tunes here
  // The eigenvectors are made from the start values after the phases are cleared and are then
  // carried along with twiss by propagate.
  EigenState eigen = eigenFromTwiss(twiss);
  // propagate changes twiss in place, and the momentum compaction at the end needs the values from
  // the start.
  const TwissState start = twiss;
  TransferMatrix product = identityMatrix(), m;
  // Local copies, so the walk leaves the header's start values as they are.
  double energy = lattice.header.Energy, pitch = lattice.header.tetaY;
  const OpticsContext context = opticsContext(session);
  // Elements count from 1 for the user and from 0 in the lattice: k = 3 walks through indices 0, 1
  // and 2 and takes its label from index 2. For k = 0 the walk covers the full lattice.
  const int last = k > 0 ? k : count;
  for (int i = 0; i < last; ++i) {
    elementMatrix(context, energy, lattice.header.Mass, pitch, lattice.elementAt(static_cast<size_t>(i)), m);
    propagate(m, twiss, eigen);
    matrixProduct(product, m, product);
  }
  std::vector<std::string> lines;
  lines.push_back(k > 0 ? format("Parameters at exit of element %d (%s)", k,
                                 lattice.positions[static_cast<size_t>(k - 1)].label.c_str())
                        : std::string("Parameters at the end of the lattice"));
  lines.push_back(format("BetaX[cm]=%g \tBetaY[cm]=%g", twiss.betaX, twiss.betaY));
  lines.push_back(
      format("AlfaX=%g     \tAlfaY=%g  Qx=%g  Qy=%g ", twiss.alfaX, twiss.alfaY, twiss.nuX, twiss.nuY));
  lines.push_back(format("DispX[cm]=%g \tDispY[cm]=%g", twiss.dispX, twiss.dispY));
  lines.push_back(format("DispPrX=%g \tDispPrY=%g", twiss.dispPrX, twiss.dispPrY));
  lines.push_back(format("Energy=%g ", energy));
  // Tunes of the full machine and momentum compaction make sense just for a complete period. A Qx
  // of 0.25 over 4 periods prints as 1.
  if (k == 0) {
    if (lattice.periods > 1)
      lines.push_back(
          format("Qx*Nper=%g \tQy*Nper=%g ", twiss.nuX * lattice.periods, twiss.nuY * lattice.periods));
    const double compaction = momentumCompaction(product, start, lattice.totalLength);
    lines.push_back(format("Momentum Compaction=%g ", compaction));
    appendExcitedOrbitLines(session, lines);
  }
  return {lines, {}};
}

void functionsAtElementCommand(Session& session) {
  if (!session.analyseBeforeCommand()) return;
  const std::optional<std::string> typed =
      session.ui().inputLine("Beta and Dispersion Functions view", kElementPrompt,
                             format("%d", session.elementReportIndex), kNumberLength);
  // Cancelling or typing something that is not a number leaves the remembered index unchanged.
  if (!typed || !checkedNumber(session.ui(), kElementPrompt, *typed, NumberRule::Number)) return;
  const Lattice& lattice = session.lattice;
  const int count = static_cast<int>(lattice.positions.size());
  int k = readElementNumber(*typed);
  // The same folding to 0 as in elementFunctionReport, done here too so that the next prompt
  // offers the element actually shown.
  if (k < 0 || k >= count) k = 0;
  session.elementReportIndex = k;

  const ElementFunctionReport report = elementFunctionReport(session, k);
  if (!report.closeError.empty()) {
    session.ui().message(report.closeError, std::string(kCloseErrorCaption));
    return;
  }
  printLines(session, report.lines);
}

// The dialog edits a copy, so cancelling leaves the remembered range alone.
void matrixCommand(Session& session) {
  if (!session.analyseBeforeCommand()) return;
  MatrixReportElements typed = session.matrixReport;
  if (!matrixDialogTable().run(session.ui(), typed)) return;
  const MatrixReportResult r =
      matrixReport(opticsContext(session), session.lattice, typed.initialElement, typed.finalElement);
  // The range remembered is the one the report states it used, which may differ from what was
  // typed.
  session.matrixReport.initialElement = r.first;
  session.matrixReport.finalElement = r.last;
  printLines(session, matrixReportLines(session.lattice, r));
}

// Tracks the reference orbit from the chosen start and remembers where its path length ended.
void orbitCommand(Session& session) {
  if (!session.analyseBeforeCommand()) return;
  OrbitReportSettings& r = session.orbitReport;
  if (!orbitDialogTable().run(session.ui(), r)) return;

  const LatticeHeader& h = session.lattice.header;
  OrbitPoint start;
  if (r.startFromFile)
    start = {h.X, h.Y, h.Z, h.tetaX, 0, h.S};
  else
    start = {r.initialX, r.initialY, r.initialZ, r.initialXAngle, 0, r.pathLength};
  // The dialog has no field for this angle, so it is taken from the header for both kinds of
  // start.
  start.phi = h.tetaY;
  // The table begins on the excited orbit when one is found; otherwise it is printed from the
  // unshifted start.
  if (session.control.excitedOrbit) {
    ParticleVector orbit{};
    if (excitedOrbitStart(session, orbit)) shiftOntoOrbit(start, orbit);
  }
  TextTable table;
  table.beginTable(session.textOutputWindow());
  const OrbitPoint end = orbitTable(opticsContext(session), session.lattice, start, r.options,
                                    [&](std::string_view text) { table.appendLine(text); });
  table.endTable();
  // The final path length becomes the next initial one: a table from 0 to 1500 cm makes the dialog
  // offer 1500 next time. The typed coordinates and angle are kept as they were.
  r.pathLength = end.S;
}

// The listing options are edited in place, so accepted values are kept for the next listing.
void latticeListingCommand(Session& session) {
  if (!session.analyseBeforeCommand()) return;
  LatticeListingOptions& o = session.latticeListing.options;
  if (!latticeDialogTable().run(session.ui(), o)) return;
  TextTable table;
  table.beginTable(session.textOutputWindow());
  latticeListing(opticsContext(session), session.lattice, o,
                 [&](std::string_view text) { table.appendLine(text); });
  table.endTable();
}

// Until this has run, these command ids have no handler from here. The handlers receive the
// session as an argument and hold no state of their own.
void installViewCommands(Session& session) {
  session.setCommandHandler(CommandId::CloseLattice, closeLatticeCommand);
  session.setCommandHandler(CommandId::CloseSymmetric, closeSymmetricCommand);
  session.setCommandHandler(CommandId::ViewBetas, viewBetasCommand);
  session.setCommandHandler(CommandId::ViewSizes, viewSizesCommand);
  session.setCommandHandler(CommandId::ViewPhases, viewPhasesCommand);
  session.setCommandHandler(CommandId::Functions, functionsCommand);
  session.setCommandHandler(CommandId::SaveFunctions, saveFunctionsCommand);
  session.setCommandHandler(CommandId::FunctionsAtElement, functionsAtElementCommand);
  session.setCommandHandler(CommandId::Matrix, matrixCommand);
  session.setCommandHandler(CommandId::Orbit, orbitCommand);
  session.setCommandHandler(CommandId::ViewLattice, latticeListingCommand);
}

}  // namespace kelta
