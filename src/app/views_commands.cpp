/*
 * Carries out the menu commands that close a lattice and show its optics as plots, tables and
 * reports. Each command first has the session analyse the lattice and gives up if that fails.
 * Those with a dialog fill it from settings kept in the session and copy the fields back only
 * after OK, so cancelling changes none of them and the next call offers the last accepted values.
 * Text goes to the session's output window through a TextTable, except for the function table,
 * which can also go to a file. installViewCommands ties the commands to their menu entries.
 */
#include "app/views_commands.h"

#include <cstdio>
#include <cstdlib>

#include "app/plot_fill.h"
#include "app/report_dialogs.h"
#include "app/text_output.h"
#include "common/format.h"
#include "common/units.h"
#include "lattice/lattice_reader.h"
#include "optics/optics_views.h"
#include "optics/trajectory.h"

namespace kelta {

namespace {

using namespace report_dialog;

constexpr const char* kFunctionFileFilter = "(*.dat)|*.dat|(*.*)|*.*";

namespace fl {
using namespace report_dialog::labels;
constexpr const char* kOmitFirst = "Do not print the first letter of name";
constexpr const char* kPrintEnergy = "Print Energy";
constexpr const char* kFromZero = "Start S-coordinate from zero";
}  // namespace fl

// The label is the key of a field, so a dialog must be built and read back with the same constant.
// Gives the first match, or null when there is none; the pointer leads into the dialog and lasts
// only as long as its fields stay in place.
const DialogField* field(const DialogDescription& dialog, const char* label) {
  for (const auto& f : dialog.fields)
    if (f.label == label) return &f;
  return nullptr;
}

// Takes a report that is already complete, so a command that gives up during its calculation has
// not yet begun a table in the output window.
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
  // The analysis works on copies of the calculator and the control parameters and on a lattice of
  // its own, because the caller is still reporting on the session's lattice. Clearing excitedOrbit
  // in the copy is what gives the lattice as written.
  SCalculator calculator = session.calculator;
  ControlParameters control = session.control;
  control.excitedOrbit = false;
  AnalysisContext c{session.latticeText(), session.ui(), calculator, plain, control, session.latticeDirectory, {}};
  if (analyseLattice(c, false) != 0) return false;
  const TrajectoryClosureSettings& settings = session.trajectoryClosure;
  const OpticsContext optics{&plain, &control, &session.ui()};
  if (!control.isRing()) return readTrajBlock(c, false, false, settings.transverseOnly, v) == 0;
  // The linear closure starts from the zero vector set at the top. The general one does too,
  // unless transverseOnly is set: then the block is read first and supplies the start values.
  // closeGeneral returns true on failure, hence the negation.
  if (settings.linearClosure4D) return closeLinear4D(optics, settings, v) == 0;
  if (settings.transverseOnly && readTrajBlock(c, false, false, true, v) != 0) return false;
  return !closeGeneral(optics, settings, v);
}

// Adds nothing unless the excited orbit is switched on. The path lengthening comes from the
// session's lattice and is listed even if the start vector cannot be found afterwards; only the
// lines that depend on the vector are then left out. Angles are held in radians and printed in
// mrad, so 0.002 appears as 2.000000.
void appendExcitedOrbitLines(Session& session, std::vector<std::string>& lines) {
  if (!session.control.excitedOrbit) return;
  lines.push_back(format("Path lengthening for excited orbit[cm]=%g ", session.lattice.lengthChange));
  ParticleVector v{};
  if (!excitedOrbitStart(session, v)) return;
  lines.push_back(format("Initial trajectory parameters for %s", session.control.mode.c_str()));
  lines.push_back(format("\tx=%f cm   teta_x=%f mrad", v[0], v[1] * kMradPerRad));
  lines.push_back(format("\ty=%f cm   teta_y=%f mrad", v[2], v[3] * kMradPerRad));
  lines.push_back(format("\ts=%f cm   Dp/p*1000=%f", v[4], v[5] * kPerMillePerUnit));
}

// The Initial line is the third header line after "Kelta", counted as the header reader counts
// (comments and blank lines skipped); lines read from include files stay as they are.
void rewriteInitialLines(Session& session, const TwissState& twiss) {
  TextWindow* text = session.latticeText();
  const int afterKelta = session.lattice.anchors.afterKelta;
  // Without a text window, or without a "Kelta" line found by the analysis, there is nothing to
  // count from.
  if (!text || afterKelta < 0) return;
  const std::array<std::string, 4> lines = initialHeaderLines(twiss);
  LatticeReader reader(*text, session.ui(), session.latticeDirectory);
  ContentLine line;
  int n = afterKelta;
  // Six content lines are read: k = 0 and 1 are passed over, and k = 2 to 5 receive entries 0 to 3
  // of the new header lines. If the text ends or cannot be read on the way, the lines replaced so
  // far stay replaced.
  for (int k = 0; k < 6; ++k) {
    if (reader.read(n, line) != LatticeReader::Status::Line) return;
    // Taken before the replacement, so the walk goes on from where the reader stopped, past
    // skipped comments and blank lines.
    n = line.next;
    if (k >= 2 && !line.fromInclude) text->replaceLine(line.index(), lines[static_cast<size_t>(k - 2)]);
  }
}

// Shared by both close commands, which differ only in the closure called. After a failed closure
// the user has had the message, and neither the text nor the header is changed.
void closeCommand(Session& session, bool symmetric) {
  if (!session.analyseBeforeCommand()) return;
  Lattice& lattice = session.lattice;
  const ClosedLattice closed = symmetric ? closeSymmetric(lattice, &session.control, &session.ui())
                                         : closeLattice(lattice, &session.control, &session.ui());
  if (!reportCloseError(session.ui(), closed.solution.status)) return;
  std::vector<std::string> lines = closedSolutionLines(closed);
  // Has to come before the text is rewritten: with an excited orbit it analyses the lattice text
  // again and should see the Initial lines this closure started from.
  appendExcitedOrbitLines(session, lines);
  printLines(session, lines);
  // The solution goes into the text and into the analysed header, so that both hold the same
  // initial values.
  rewriteInitialLines(session, closed.solution.twiss);
  storeClosedSolution(lattice.header, closed.solution.twiss);
}

// Start values of the plots; false after the close message.
bool plotStart(Session& session, TwissState& start) {
  // start is assigned only on success; a caller must not plot from it when false is returned.
  const PeriodicSolution s = initialState(session.lattice, session.control, &session.ui());
  if (!reportCloseError(session.ui(), s.status)) return false;
  start = s.twiss;
  return true;
}

// What distinguishes one plot from another. curves and axis run in parallel, one entry per curve,
// with axis 0 for the left scale and 1 for the right. Kinds with fewer curves or a single scale
// fill the rest with null.
struct PlotKindSetup {
  OpticsPlotKind kind;
  PlotSlot slot;
  const char* title;
  std::array<const char*, 4> curves;
  std::array<int, 4> axis;
  std::array<const char*, 2> axisLabels;
};

// Warns only when the sum lies above the threshold; a sum equal to it passes without a message.
void reportCoupling(Session& session, double sum) {
  if (sum > session.control.couplingThreshold)
    session.ui().message(couplingWarning(sum, session.control.couplingThreshold), kBetasCaption);
}

// The common path of the three plots: analyse, find the start values, compute all the data, and
// only then open or reuse the plot window and fill its model. Any failure to close the ring
// therefore leaves the window untouched.
void plotCommand(Session& session, const PlotKindSetup& k) {
  if (!session.analyseBeforeCommand()) return;
  TwissState start;
  if (!plotStart(session, start)) return;
  const Lattice& lattice = session.lattice;
  // Phases are plotted from zero at the start of the lattice, whatever phase the initial state
  // brings.
  if (k.kind == OpticsPlotKind::Phases) start.nuX = start.nuY = 0;
  // A curve needs both its ends, so a setting of 0 or 1 points is raised to 2.
  const int points = std::max(session.control.plotPoints, 2);
  SizesOptions sizes;
  sizes.totalSize = session.control.plotTotalSize;
  const OpticsPlotData data = opticsPlotData(k.kind, opticsContext(session), lattice, start, points, sizes);

  PlotSetup setup;
  setup.titlePattern = k.title;
  // Lengths are kept in centimetres and plotted in metres: 2500 cm gives an axis up to 25.
  setup.xMax = static_cast<float>(lattice.totalLength / kCentimetresPerMetre);
  setup.pointCapacity = points;
  setup.curveCount = data.curveCount;
  for (size_t i = 0; i < static_cast<size_t>(data.curveCount); ++i) {
    setup.curveNames[i] = k.curves[i];
    setup.curveAxis[i] = k.axis[i];
  }
  // A missing axis label, such as the right one of the phases, becomes an empty text so that no
  // null pointer is passed on.
  setup.axisLabels = {k.axisLabels[0] ? k.axisLabels[0] : "", k.axisLabels[1] ? k.axisLabels[1] : ""};
  switch (k.kind) {
    case OpticsPlotKind::Betas: {
      // The stored limits are in centimetres and follow the axis numbers of the curves: left
      // first, right second.
      const BetasPlotScale& b = session.betasPlotScale;
      setup.yMin = {static_cast<float>(b.leftMin / kCentimetresPerMetre), static_cast<float>(b.rightMin / kCentimetresPerMetre)};
      setup.yMax = {static_cast<float>(b.leftMax / kCentimetresPerMetre), static_cast<float>(b.rightMax / kCentimetresPerMetre)};
      break;
    }
    case OpticsPlotKind::Sizes: setup.yMin = {0, 0}; setup.yMax = {1, 1}; break;
    case OpticsPlotKind::Phases: setup.yMin = {0, 0}; setup.yMax = {0.5f, 0.5f}; break;
  }

  const PlotTarget target = beginPlot(session, k.slot, setup);
  PlotModel& plot = target.window->model();
  const size_t count = data.s.size();
  // Buffers grow but never shrink here. If x already holds 500 entries and 200 points arrive, it
  // keeps 500 and the last 300 are leftovers, so readers must stop at pointCount.
  if (plot.x.size() < count) plot.x.resize(count);
  std::copy(data.s.begin(), data.s.end(), plot.x.begin());
  for (size_t c = 0; c < static_cast<size_t>(data.curveCount); ++c) {
    auto& y = plot.curves[c].y;
    // y has room for at least count values; the copy relies on each data curve being no longer
    // than data.s.
    if (y.size() < count) y.resize(count);
    std::copy(data.curves[c].begin(), data.curves[c].end(), y.begin());
  }
  plot.pointCount = static_cast<int>(count);
  plot.setElements(lattice);
  plot.apertures.x = data.apertureS;
  plot.apertures.value = data.apertureValue;
  endPlot(session, target);

  // The warnings wait until endPlot has completed the plot, so the curves they speak of are
  // already in the window's model.
  if (data.thresholdExceeded) {
    if (k.kind == OpticsPlotKind::Betas) session.ui().message(kBetaThresholdMessage, kBetasCaption);
    if (k.kind == OpticsPlotKind::Sizes) session.ui().message(kSizeThresholdMessage, kSizesCaption);
  }
  if (k.kind == OpticsPlotKind::Betas) reportCoupling(session, data.couplingMean);
}

// Copies what the dialog can set. toFile and comment keep their defaults, which suits the output
// window; writeTable sets them for a file.
FunctionTableOptions tableOptions(const FunctionReportSettings& s) {
  FunctionTableOptions o;
  o.filter = s.filter;
  o.matchCase = s.matchCase;
  o.printNames = s.printElementName;
  o.omitFirstLetter = s.omitFirstLetter;
  o.printEnergy = s.printEnergy;
  o.sFromZero = s.startSFromZero;
  o.startElement = s.startElement;
  o.stopElement = s.stopElement;
  o.step = s.step;
  return o;
}

constexpr const char* kCannotCloseXorY = "Cannot close for X or Y";

// Long file names in a message box, broken into lines of at most 35 characters.
std::string brokenFileName(const std::string& name) {
  std::string out;
  // A name of 80 characters becomes pieces of 35, 35 and 10. The break goes before every piece but
  // the first, so a name of exactly 35 stays on one line without a trailing break.
  for (size_t i = 0; i < name.size(); i += 35) {
    if (i) out += '\n';
    out += name.substr(i, 35);
  }
  return out;
}

// Writes the table; 0 done, 1 not closed, 2 the file could not be opened.
int writeTable(Session& session, const std::string& path, const std::string& comment, double& coupling) {
  FunctionTableOptions o = tableOptions(session.functionReport);
  o.toFile = true;
  o.comment = comment;
  // The whole table is built in memory before the file is opened. Opening with "wb" empties an
  // existing file, so a lattice that does not close must be found out first.
  std::string buffer;
  buffer.reserve(1 << 16);
  const FunctionTableResult r = functionTable(opticsContext(session), session.lattice, session.control, o,
                                              [&](std::string_view text, bool heading) {
                                                buffer.append(text);
                                                // Lines end in a blank and a newline, except
                                                // headings of a table with energies, which end in
                                                // the newline alone.
                                                buffer += (heading && o.printEnergy) ? "\n" : " \n";
                                              });
  coupling = r.couplingSum;
  if (r.status != kClosed) return 1;
  // Binary mode keeps each "\n" as a single byte on every platform.
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return 2;
  const bool written = std::fwrite(buffer.data(), 1, buffer.size(), file) == buffer.size();
  // A full disk shows itself only when the buffered rest is flushed at the close.
  const bool closed = std::fclose(file) == 0;
  // The close has its own statement above, so the file is closed even after a short write. Both
  // failures return the same code as a file that could not be opened.
  return written && closed ? 0 : 2;
}

}  // namespace

// Reads leading digits and ignores what follows: "12abc" gives 12 and a text without a number
// gives 0. Values are held to a billion either way so that the cast to int cannot overflow;
// "3000000000" gives 1000000000.
int report_dialog::readInteger(const std::string& text) {
  const long value = std::strtol(text.c_str(), nullptr, 10);
  return value > 1000000000L ? 1000000000 : value < -1000000000L ? -1000000000 : static_cast<int>(value);
}

// Counterpart of readFunctionDialog: a field added here needs its line there. "%g" shows six
// significant digits, so a step of 0.1234567 appears as 0.123457, and that is what reading the
// field back yields.
DialogDescription functionDialog(const FunctionReportSettings& s) {
  DialogDescription d;
  d.title = "Functions";
  d.fields.push_back(textField(fl::kFilter, "", kFilterLength, s.filter));
  d.fields.push_back(checkBox(fl::kMatchCase, s.matchCase));
  d.fields.push_back(checkBox(fl::kPrintName, s.printElementName));
  d.fields.push_back(checkBox(fl::kOmitFirst, s.omitFirstLetter));
  d.fields.push_back(checkBox(fl::kPrintEnergy, s.printEnergy));
  d.fields.push_back(textField(fl::kStep, kRealCharacters, kNumberLength, format("%g", s.step)));
  d.fields.push_back(textField(fl::kStart, kSignedDigits, kNumberLength, format("%d", s.startElement)));
  d.fields.push_back(textField(fl::kStop, kSignedDigits, kNumberLength, format("%d", s.stopElement)));
  d.fields.push_back(checkBox(fl::kFromZero, s.startSFromZero));
  return d;
}

// A field the dialog does not contain leaves its setting as it was. Numbers are not checked here:
// an unreadable step becomes 0, and element numbers may be negative.
void readFunctionDialog(const DialogDescription& d, FunctionReportSettings& s) {
  auto checked = [&](const char* label, bool& value) {
    if (const DialogField* f = field(d, label)) value = f->checked;
  };
  if (const DialogField* f = field(d, fl::kFilter)) s.filter = f->text;
  checked(fl::kMatchCase, s.matchCase);
  checked(fl::kPrintName, s.printElementName);
  checked(fl::kOmitFirst, s.omitFirstLetter);
  checked(fl::kPrintEnergy, s.printEnergy);
  checked(fl::kFromZero, s.startSFromZero);
  if (const DialogField* f = field(d, fl::kStep)) s.step = std::strtod(f->text.c_str(), nullptr);
  if (const DialogField* f = field(d, fl::kStart)) s.startElement = readInteger(f->text);
  if (const DialogField* f = field(d, fl::kStop)) s.stopElement = readInteger(f->text);
}

// Command handlers take only the session, so these two wrappers supply the flag that selects the
// closure.
void closeLatticeCommand(Session& session) { closeCommand(session, false); }
void closeSymmetricCommand(Session& session) { closeCommand(session, true); }

// The beta functions use the left scale and the dispersions the right, in the units given by the
// axis labels.
void viewBetasCommand(Session& session) {
  plotCommand(session, {OpticsPlotKind::Betas, PlotSlot::BetasPlot, "Beta&Disp %d",
                        {"BETA_X", "BETA_Y", "DISP_X", "DISP_Y"}, {0, 0, 1, 1},
                        {"BETA_X&Y[m]", "DISP_X&Y[m]"}});
}

void viewSizesCommand(Session& session) {
  // The curve names follow the same flag that plotCommand hands to the calculation, so the legend
  // tells total from betatron sizes. Here the axes separate the planes: X on the left, Y on the
  // right.
  const bool total = session.control.plotTotalSize;
  plotCommand(session, {OpticsPlotKind::Sizes, PlotSlot::SizesPlot, "Beam envelopes %d",
                        {total ? "Ax_tot" : "Ax_bet", total ? "Ay_tot" : "Ay_bet", "Ax_disp", "Ay_disp"},
                        {0, 1, 0, 1}, {"Size_X[cm]", "Size_Y[cm]"}});
}

// Only two curves are named. The null names are not touched as long as the plot data report a
// curve count of 2.
void viewPhasesCommand(Session& session) {
  plotCommand(session, {OpticsPlotKind::Phases, PlotSlot::PhasesPlot, "Betatron phases %d",
                        {"Q_X", "Q_Y", nullptr, nullptr}, {0, 0, 0, 0}, {"PHASE_X&Y", nullptr}});
}

void functionsCommand(Session& session) {
  if (!session.analyseBeforeCommand()) return;
  DialogDescription dialog = functionDialog(session.functionReport);
  if (!session.ui().runDialog(dialog)) return;
  readFunctionDialog(dialog, session.functionReport);
  const FunctionTableOptions o = tableOptions(session.functionReport);
  // The ring is closed before the window is touched, so a failure leaves it as it was.
  if (session.control.isRing()) {
    const PeriodMatrix period = periodMatrix(session.lattice, &session.control, &session.ui());
    // Only the status matters here; functionTable finds its start values itself. A line that is
    // not a ring has nothing to close and skips this test.
    if (periodicSolution(period.matrix, session.lattice.totalLength).status != kClosed) {
      session.ui().message(kCannotCloseXorY, std::string(kCloseErrorCaption));
      return;
    }
  }
  TextTable table;
  table.beginTable(session.textOutputWindow());
  // The heading flag is ignored because only the file format treats headings differently.
  const FunctionTableResult r = functionTable(opticsContext(session), session.lattice, session.control, o,
                                              [&](std::string_view text, bool) { table.appendLine(text); });
  table.endTable();
  reportCoupling(session, r.couplingSum);
}

// The file name is asked for before the options, and cancelling either question writes nothing.
// Accepted options are stored before the table is written, so they are kept even if saving fails.
void saveFunctionsCommand(Session& session) {
  if (!session.analyseBeforeCommand()) return;
  const std::optional<std::string> path = session.ui().saveFileName(kFunctionFileFilter, "");
  if (!path) return;
  DialogDescription dialog = functionDialog(session.functionReport);
  if (!session.ui().runDialog(dialog)) return;
  readFunctionDialog(dialog, session.functionReport);
  double coupling = 0;
  switch (writeTable(session, *path, "", coupling)) {
    case 1: session.ui().message(kCannotCloseXorY, std::string(kCloseErrorCaption)); return;
    case 2: session.ui().message(brokenFileName(*path), "Error to open file for save. File name -"); return;
    default: break;
  }
  session.ui().message(brokenFileName(*path), "Save is done to file -");
  reportCoupling(session, coupling);
}

// The save without questions or message boxes, for use from other code. It takes the options last
// stored in the session and expects an analysed lattice, as it does not start an analysis itself.
// message is set only when false is returned, and the coupling is not reported.
bool writeFunctionTable(Session& session, const std::string& path, const std::string& comment,
                        std::string& message) {
  double coupling = 0;
  switch (writeTable(session, path, comment, coupling)) {
    case 1: message = kCannotCloseXorY; return false;
    case 2: message = "Error to open file for save. File name - " + path; return false;
    default: return true;
  }
}

void functionsAtElementCommand(Session& session) {
  if (!session.analyseBeforeCommand()) return;
  const std::optional<std::string> typed = session.ui().inputLine(
      "Beta and Dispersion Functions view", "Do output at element=", format("%d", session.elementReportIndex),
      kNumberLength);
  if (!typed) return;
  const Lattice& lattice = session.lattice;
  const int count = static_cast<int>(lattice.positions.size());
  // k is the number of elements passed through, and 0 stands for the whole lattice. With 10
  // elements, 3 runs through indices 0 to 2 and names index 2, while 10, 42 or a negative number
  // becomes 0. The corrected number is remembered as the next default.
  int k = readInteger(*typed);
  if (k < 0 || k >= count) k = 0;
  session.elementReportIndex = k;

  // Starts from the initial values in the header, for a ring as well, without closing it here. The
  // copy in start is needed later, because twiss is carried along by the loop.
  TwissState twiss = lineInitialState(lattice.header);
  EigenState eigen = eigenFromTwiss(twiss);
  const TwissState start = twiss;
  TransferMatrix product = identityMatrix(), m;
  // Local copies, so the header keeps its initial energy and angle; the energy held after the last
  // element is the one printed.
  double energy = lattice.header.Energy, pitch = lattice.header.tetaY;
  const OpticsContext context = opticsContext(session);
  const int last = k > 0 ? k : count;
  // Order matters: the matrix of an element is computed for the energy and angle reached so far,
  // then moves the functions on and joins the product of all elements up to this one.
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
  lines.push_back(format("AlfaX=%g     \tAlfaY=%g  Qx=%g  Qy=%g ", twiss.alfaX, twiss.alfaY, twiss.nuX, twiss.nuY));
  lines.push_back(format("DispX[cm]=%g \tDispY[cm]=%g", twiss.dispX, twiss.dispY));
  lines.push_back(format("DispPrX=%g \tDispPrY=%g", twiss.dispPrX, twiss.dispPrY));
  lines.push_back(format("Energy=%g ", energy));
  // Tunes of all periods, momentum compaction and excited orbit describe the lattice as a whole,
  // so they are left out when the report stops at an element.
  if (k == 0) {
    if (lattice.periods > 1)
      lines.push_back(format("Qx*Nper=%g \tQy*Nper=%g ", twiss.nuX * lattice.periods, twiss.nuY * lattice.periods));
    // The path-length row of the full matrix applied to the start dispersion with a relative
    // momentum deviation of 1, divided by the length. If the sum is 50 cm and the lattice 10000 cm
    // long, the result is 0.005. A lattice of no length gives 0 instead of a division by zero.
    const double compaction = lattice.totalLength != 0
        ? (product[4][0] * start.dispX + product[4][1] * start.dispPrX + product[4][2] * start.dispY +
           product[4][3] * start.dispPrY + product[4][5]) / lattice.totalLength
        : 0.0;
    lines.push_back(format("Momentum Compaction=%g ", compaction));
    appendExcitedOrbitLines(session, lines);
  }
  printLines(session, lines);
}

void matrixCommand(Session& session) {
  if (!session.analyseBeforeCommand()) return;
  DialogDescription d;
  d.title = "Matrix";
  d.fields.push_back(textField("Initial element number", kDigits, kNumberLength, format("%d", session.matrixReport.initialElement)));
  d.fields.push_back(textField("Final element number", kDigits, kNumberLength, format("%d", session.matrixReport.finalElement)));
  if (!session.ui().runDialog(d)) return;
  // The two labels must match the fields added above exactly, since field gives null for an
  // unknown label and the result is used directly.
  const MatrixReportResult r = matrixReport(opticsContext(session), session.lattice,
                                            readInteger(field(d, "Initial element number")->text),
                                            readInteger(field(d, "Final element number")->text));
  // The range is stored as the report returned it, not as typed, so the next dialog offers the
  // elements really used.
  session.matrixReport.initialElement = r.first;
  session.matrixReport.finalElement = r.last;
  printLines(session, matrixReportLines(session.lattice, r));
}

void orbitCommand(Session& session) {
  if (!session.analyseBeforeCommand()) return;
  // The remembered values: X, Y, Z, X angle, path length, step.
  OrbitReportSettings& r = session.orbitReport;
  static constexpr std::array<const char*, 6> kLabels = {"Initial X [cm]", "Initial Y [cm]", "Initial Z [cm]",
                                                         "Initial X angle [deg]", "Initial Path Length[cm]",
                                                         "Step [cm]"};
  constexpr const char* kFromFile = "Start from coordinates&&angles written in the file";
  constexpr const char* kOmit = "Do not print the first letters of names";
  constexpr const char* kFilter = "Filter (*, %, ...)";
  DialogDescription d;
  d.title = "Orbit";
  // The step, the sixth value, is added apart because the checkbox stands between it and the start
  // coordinates. Reading goes by label, so the loop after the dialog can treat all six alike.
  for (size_t i = 0; i < 5; ++i) d.fields.push_back(textField(kLabels[i], kRealCharacters, kNumberLength, format("%g", r.values[i])));
  d.fields.push_back(checkBox(kFromFile, r.startFromFile));
  d.fields.push_back(textField(kLabels[5], kRealCharacters, kNumberLength, format("%g", r.values[5])));
  d.fields.push_back(checkBox(kOmit, r.omitFirstLetter));
  d.fields.push_back(textField(kFilter, "", kFilterLength, r.filter));
  d.fields.push_back(checkBox(fl::kMatchCase, r.matchCase));
  if (!session.ui().runDialog(d)) return;
  for (size_t i = 0; i < kLabels.size(); ++i)
    if (const DialogField* f = field(d, kLabels[i])) r.values[i] = std::strtod(f->text.c_str(), nullptr);
  if (const DialogField* f = field(d, kFromFile)) r.startFromFile = f->checked;
  if (const DialogField* f = field(d, kOmit)) r.omitFirstLetter = f->checked;
  if (const DialogField* f = field(d, kFilter)) r.filter = f->text;
  if (const DialogField* f = field(d, fl::kMatchCase)) r.matchCase = f->checked;

  const LatticeHeader& h = session.lattice.header;
  OrbitPoint start;
  if (r.startFromFile)
    start = {h.X, h.Y, h.Z, h.tetaX, 0, h.S};
  else
    start = {r.values[0], r.values[1], r.values[2], r.values[3], 0, r.values[4]};
  // The dialog has no field for this angle, so it comes from the header even when the other start
  // values were typed.
  start.phi = h.tetaY;
  if (session.control.excitedOrbit) {
    // The orbit is added to the start point only if it was found; otherwise the table is still
    // made, from the unshifted point.
    ParticleVector orbit{};
    if (excitedOrbitStart(session, orbit)) shiftOntoOrbit(start, orbit);
  }
  OrbitOptions o;
  o.step = r.values[5];
  o.omitFirstLetter = r.omitFirstLetter;
  o.filter = r.filter;
  o.matchCase = r.matchCase;
  TextTable table;
  table.beginTable(session.textOutputWindow());
  const OrbitPoint end = orbitTable(opticsContext(session), session.lattice, start, o,
                                    [&](std::string_view text) { table.appendLine(text); });
  table.endTable();
  // The path length at the end becomes the next proposed start, so a following table can continue
  // the count: one ending at 2500 offers 2500.
  r.values[4] = end.S;
}

void latticeListingCommand(Session& session) {
  if (!session.analyseBeforeCommand()) return;
  LatticeListingSettings& r = session.latticeListing;
  // These constants serve both to build the dialog and to find its fields again, so each label is
  // written once.
  constexpr const char* kFilter = "Filter (*, %, ...)";
  constexpr const char* kOrder = "Leave multipoles only with order of";
  constexpr const char* kBdL = "Print BdL";
  constexpr const char* kOmit = "Do not print the first letters of element names";
  constexpr const char* kFromFile = "Begin s-coordinate from file";
  DialogDescription d;
  d.title = "Lattice";
  d.fields.push_back(textField(kFilter, "", kFilterLength, r.filter));
  d.fields.push_back(checkBox(fl::kMatchCase, r.matchCase));
  // The order stays a text because "*" is allowed beside digits.
  d.fields.push_back(textField(kOrder, "0123456789*", kNumberLength, r.multipoleOrder));
  d.fields.push_back(checkBox(kBdL, r.printBdL));
  d.fields.push_back(checkBox(kOmit, r.omitFirstLetter));
  d.fields.push_back(checkBox(kFromFile, r.sFromFile));
  if (!session.ui().runDialog(d)) return;
  if (const DialogField* f = field(d, kFilter)) r.filter = f->text;
  if (const DialogField* f = field(d, fl::kMatchCase)) r.matchCase = f->checked;
  if (const DialogField* f = field(d, kOrder)) r.multipoleOrder = f->text;
  if (const DialogField* f = field(d, kBdL)) r.printBdL = f->checked;
  if (const DialogField* f = field(d, kOmit)) r.omitFirstLetter = f->checked;
  if (const DialogField* f = field(d, kFromFile)) r.sFromFile = f->checked;
  LatticeListingOptions o;
  o.filter = r.filter;
  o.matchCase = r.matchCase;
  o.multipoleOrder = r.multipoleOrder;
  o.printBdL = r.printBdL;
  o.omitFirstLetter = r.omitFirstLetter;
  o.sFromFile = r.sFromFile;
  TextTable table;
  table.beginTable(session.textOutputWindow());
  latticeListing(opticsContext(session), session.lattice, o, [&](std::string_view text) { table.appendLine(text); });
  table.endTable();
}

// A command of this file is reached from the menu only through its entry here, so a new one needs
// its own line.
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
