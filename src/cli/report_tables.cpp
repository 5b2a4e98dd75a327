/*
 * Turns the results of the lattice computations into Table values that the CSV, JSON and TFS
 * writers can print. A report function starts with the shared lattice header, lists its columns,
 * then adds rows, in several cases from a callback that the computing code runs once per output
 * line. Cells belong to columns by position alone, so a column and its cell must be added in the
 * same order and under the same option. Functions that return an optional give none when the
 * computation fails, and the rows gathered so far are dropped with the local table.
 */
#include "cli/report_tables.h"

#include <charconv>

#include "app/commands/coupled_views_commands.h"
#include "app/commands/report_dialogs.h"
#include "app/commands/space_charge_commands.h"
#include "app/commands/trajectory_commands.h"
#include "app/session/session.h"
#include "common/format.h"
#include "common/units.h"
#include "coupled/coupled_views.h"
#include "coupled/space_charge_views.h"
#include "optics/optics_views.h"
#include "optics/trajectory_walk.h"

namespace kelta::cli {

namespace {

constexpr const char* kCannotCloseXorY = "Cannot close for X or Y";
constexpr const char* kMatrixCaption = "Matrix";

TableColumn number(std::string name, std::string unit = "") {
  return {std::move(name), std::move(unit), false};
}
TableColumn text(std::string name) { return {std::move(name), "", true}; }

// The five lattice values come first in the header. Callers push their own values, such as Q1 or
// Current, behind them.
Table withHeader(const Session& session, std::string name) {
  Table t;
  t.name = std::move(name);
  t.header = latticeHeaderValues(session);
  return t;
}

// The 4D columns after N, NAME and S: the two modes, their phases, U, the dispersion and the
// accumulated advances.
void add4DColumns(Table& t, bool names) {
  // row4D fills these columns by position, so a column added, moved or dropped here needs the same
  // change there. Both must be given the same names flag, or the cells shift by one.
  t.columns.push_back(number("N"));
  if (names) t.columns.push_back(text("NAME"));
  for (TableColumn c :
       {number("S", "cm"), number("BetaX1", "cm"), number("AlfaX1"), number("BetaY1", "cm"), number("AlfaY1"),
        number("Nu_1/(2*PI)"), number("BetaX2", "cm"), number("AlfaX2"), number("BetaY2", "cm"),
        number("AlfaY2"), number("Nu_2/(2*PI)"), number("U"), number("DspX", "cm"), number("DspXp"),
        number("DspY", "cm"), number("DspYp"), number("Qx"), number("Qy")})
    t.columns.push_back(c);
}

// Gives only the leading cells that the 4D and CW tables share. The callers append their own cells
// behind them, in the order in which they pushed the extra columns.
std::vector<TableCell> row4D(const Functions4DRow& r, bool names) {
  const TwissState4D& s = r.state;
  std::vector<TableCell> row{static_cast<double>(r.position)};
  if (names) row.emplace_back(r.name);
  // The eighteen values follow the eighteen columns of add4DColumns from S to Qy. The two phases
  // are divided by 2*PI here to match their headings, so a phase of PI becomes 0.5.
  for (const double v :
       {r.s, s.betaX1, s.alfaX1, s.betaY1, s.alfaY1, s.nu1 / kTwoPi, s.betaX2, s.alfaX2, s.betaY2, s.alfaY2,
        s.nu2 / kTwoPi, s.u, s.dispX, s.dispXpr, s.dispY, s.dispYpr, s.q1, s.q2})
    row.emplace_back(v);
  return row;
}

// A single-precision record value as the double that prints as the float's shortest text.
double fromFloat(float value) {
  // Widening 0.1f directly would print as 0.10000000149011612. Going through the float's shortest
  // text, "0.1", and reading that as a double gives a value that prints as 0.1 again.
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  // The plain widened value is the fallback: from_chars leaves d alone when it cannot parse the
  // text.
  double d = value;
  std::from_chars(text, end, d);
  return d;
}

}  // namespace

std::vector<TableValue> latticeHeaderValues(const Session& session) {
  const Lattice& lattice = session.lattice;
  // A value is either a double or a string, so the period count is cast to double.
  return {{"Energy", "MeV", lattice.header.Energy},
          {"Mass", "MeV", lattice.header.Mass},
          {"Periods", "", static_cast<double>(lattice.periods)},
          {"Length", "cm", lattice.totalLength},
          {"Mode", "", std::string(session.control.isRing() ? "ring" : "line")}};
}

std::optional<Table> functionsReportTable(Session& session) {
  const FunctionTableOptions& o = session.functionReport.options;
  Table t = withHeader(session, "functions");
  t.columns.push_back(number("N"));
  if (o.printNames) t.columns.push_back(text("NAME"));
  for (TableColumn c : {number("S", "cm"), number("BetaX", "cm"), number("AlfaX"), number("BetaY", "cm"),
                        number("AlfaY"), number("DspX", "cm"), number("DspXp"), number("DspY", "cm"),
                        number("DspYp"), number("NuX"), number("NuY")})
    t.columns.push_back(c);
  if (o.printEnergy) t.columns.push_back(number("Energy", "MeV"));
  // These end up holding the advances of the last row delivered, and stay 0 if there is none.
  double q1 = 0, q2 = 0;
  const FunctionTableResult r = functionRows(
      opticsContext(session), session.lattice, session.control, o, true, [&](const FunctionRow& f) {
        const TwissState& w = *f.twiss;
        // Taken before the END row may be skipped below, so the header gets the advances at the
        // end of the line even when that row is not in the table.
        q1 = w.nuX;
        q2 = w.nuY;
        // The window prints END only with the names.
        if (f.name == "END" && !o.printNames) return;
        std::vector<TableCell> row{static_cast<double>(f.number)};
        if (o.printNames) row.emplace_back(std::string(f.name));
        for (const double v :
             {f.s, w.betaX, w.alfaX, w.betaY, w.alfaY, w.dispX, w.dispPrX, w.dispY, w.dispPrY, w.nuX, w.nuY})
          row.emplace_back(v);
        if (o.printEnergy) row.emplace_back(f.energy);
        t.rows.push_back(std::move(row));
      });
  // The status is known only after the rows have been delivered, so a failure throws away a table
  // that may already be partly filled.
  if (r.status != kClosed) {
    session.ui().message(kCannotCloseXorY, std::string(kCloseErrorCaption));
    return std::nullopt;
  }
  t.header.push_back({"Q1", "", q1});
  t.header.push_back({"Q2", "", q2});
  return t;
}

// Works in two stages: functions4DStart fills the starting state and the eigenvectors, then
// functions4DRows carries them along the lattice and calls back for each row. A failed start
// returns none with no message from here, while a failure on the way shows the message of the
// result.
std::optional<Table> functions4DReportTable(Session& session) {
  TwissState4D start;
  EigenVectors4D vectors;
  if (!functions4DStart(session, start, vectors)) return std::nullopt;
  const Functions4DOptions o = functions4DOptions(session, false);
  Table t = withHeader(session, "functions4d");
  add4DColumns(t, o.printNames);
  // Stands between the shared 4D columns and the optional energy, just as the callback appends its
  // cells.
  t.columns.push_back(number("-M56", "cm"));
  if (o.printEnergy) t.columns.push_back(number("Energy", "MeV"));
  const Functions4DResult r = functions4DRows(opticsContext(session), session.lattice, start, vectors, o,
                                              [&](const Functions4DRow& f) {
                                                std::vector<TableCell> row = row4D(f, o.printNames);
                                                row.emplace_back(f.minusM56);
                                                if (o.printEnergy) row.emplace_back(f.energy);
                                                t.rows.push_back(std::move(row));
                                              });
  // An empty message means success.
  if (!r.message.empty()) {
    session.ui().message(r.message, k4DViewCaption);
    return std::nullopt;
  }
  t.header.push_back({"Q1", "", r.end.q1});
  t.header.push_back({"Q2", "", r.end.q2});
  return t;
}

// Uses the 4D columns for the optics part of a row and adds three envelope columns. The current
// goes into the header and into the computation from the same start settings, so the two agree.
// Unlike the plain 4D table, this one adds no Q1 and Q2 to the header; the advances are in the Qx
// and Qy columns.
std::optional<Table> cwFunctionsReportTable(Session& session) {
  const CwStart start = cwStart(session);
  if (!start.ready) return std::nullopt;
  const Functions4DOptions o = functions4DOptions(session, false);
  Table t = withHeader(session, "cw-functions");
  t.header.push_back({"Current", "A", start.settings.current});
  add4DColumns(t, o.printNames);
  for (TableColumn c : {number("Ax", "cm"), number("Ay", "cm"), number("AlphaXY")}) t.columns.push_back(c);
  if (o.printEnergy) t.columns.push_back(number("Energy", "MeV"));
  const CwFunctionsResult r = cwFunctionsRows(
      opticsContext(session), session.lattice, start.state, start.settings.current, session.spaceChargeStep,
      o, [&](const CwFunctionsRow& f) {
        std::vector<TableCell> row = row4D(f.functions, o.printNames);
        // Ax, Ay and AlphaXY are the envelope's sigmaX, sigmaY and correlation(), in this order.
        for (const double v : {f.envelope.sigmaX, f.envelope.sigmaY, f.envelope.correlation()})
          row.emplace_back(v);
        if (o.printEnergy) row.emplace_back(f.functions.energy);
        t.rows.push_back(std::move(row));
      });
  if (!r.message.empty()) {
    session.ui().message(r.message, kSpaceChargeCaption);
    return std::nullopt;
  }
  return t;
}

std::optional<Table> trajectoryReportTable(Session& session) {
  const bool names = session.trajectoryReport.options.printNames;
  Table t = withHeader(session, "trajectory");
  t.columns.push_back(number("N"));
  t.columns.push_back(number("L", "cm"));  // the position along the line
  if (names) t.columns.push_back(text("NAME"));
  // S here is the fifth component of the particle vector, not the position along the line, which
  // is column L.
  for (TableColumn c : {number("X", "cm"), number("Px", "mrad"), number("Y", "cm"), number("Py", "mrad"),
                        number("S", "cm"), number("DeltaP/P", "0.1%")})
    t.columns.push_back(c);
  const bool made = trajectoryTableLines(session, [&](const TrajectoryTableLine& line) {
    // Headings and lines without a particle vector have no numbers to export, so they make no row.
    if (line.heading || !line.v) return;
    const ParticleVector& v = *line.v;
    std::vector<TableCell> row{static_cast<double>(line.number), line.s};
    if (names) row.emplace_back(std::string(line.label));
    // Scaled to the units in the column headings: an angle of 0.002 rad is written as 2 mrad, and
    // a relative momentum deviation of 0.003 as 3 in units of 0.1%.
    for (const double x : {v[0], kMradPerRad * v[1], v[2], kMradPerRad * v[3], v[4], kPerMillePerUnit * v[5]})
      row.emplace_back(x);
    t.rows.push_back(std::move(row));
  });
  if (!made) return std::nullopt;
  return t;
}

// Makes a table of six rows and seven columns, the first column naming the row's coordinate. The
// caller must pass a range that lies in the beam line, as the labels are looked up without a
// bounds check.
std::optional<Table> matrixReportTable(Session& session, int first, int last) {
  const Lattice& lattice = session.lattice;
  const MatrixReportResult r = matrixReport(opticsContext(session), lattice, first, last);
  Table t = withHeader(session, "matrix");
  // The header takes the range from the result and not from the arguments, so it names the
  // elements the matrix was made for.
  t.header.push_back({"From", "", static_cast<double>(r.first)});
  // Element numbers are 1-based and the vector is 0-based: element 1 has its label in
  // positions[0].
  t.header.push_back({"FromName", "", lattice.positions[static_cast<size_t>(r.first - 1)].label});
  t.header.push_back({"To", "", static_cast<double>(r.last)});
  t.header.push_back({"ToName", "", lattice.positions[static_cast<size_t>(r.last - 1)].label});
  t.header.push_back({"EnergyIn", "MeV", r.entryEnergy});
  t.header.push_back({"EnergyOut", "MeV", r.exitEnergy});
  t.columns = {text("ROW"),  number("X", "cm"),  number("Px"),  number("Y", "cm"),
               number("Py"), number("dL", "cm"), number("dP/P")};
  // Must keep the order of the number columns above, since index i names the row and j the column.
  // The cell in row X under Px is matrix[0][1].
  static constexpr const char* kRows[6] = {"X", "Px", "Y", "Py", "dL", "dP/P"};
  for (size_t i = 0; i < 6; ++i) {
    std::vector<TableCell> row{std::string(kRows[i])};
    for (size_t j = 0; j < 6; ++j) row.emplace_back(r.matrix[i][j]);
    t.rows.push_back(std::move(row));
  }
  return t;
}

// The records hold single-precision values, so each goes through fromFloat to keep rounding digits
// out of the export. An empty list gives a table with header and columns but no rows.
Table trackRecordsTable(const Session& session, const std::vector<ResultRecord>& records) {
  Table t = withHeader(session, "track");
  t.columns = {number("EmitX_N", "cm"), number("EmitY_N", "cm"), number("Xmax", "cm"), number("Ymax", "cm"),
               number("dP/P"),          number("Intensity"),     number("Abscissa")};
  // The abscissa is the position [m] along a single pass, the turn number over several turns, as
  // the tracking window plots it.
  for (const ResultRecord& r : records)
    t.rows.push_back({fromFloat(r.emittanceX), fromFloat(r.emittanceY), fromFloat(r.xMax), fromFloat(r.yMax),
                      fromFloat(r.rmsDelta), fromFloat(r.intensity), fromFloat(r.s)});
  return t;
}

Table checkFindingsTable(const Session& session, const std::vector<std::string>& findings) {
  Table t = withHeader(session, "check");
  t.columns = {text("FINDING")};
  // One text cell per finding. With no findings the table still has its header and its column.
  for (const std::string& line : findings) t.rows.push_back({line});
  return t;
}

}  // namespace kelta::cli
