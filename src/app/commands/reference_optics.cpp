#include "app/commands/reference_optics.h"

#include <cmath>

#include "app/commands/report_dialogs.h"
#include "common/format.h"
#include "optics/optics_views.h"
#include "optics/radiation_integrals.h"
#include "optics/twiss.h"

namespace kelta {

namespace {

// "%g", or "-" for a value not known (a measured optics).
std::string value(double v) { return std::isfinite(v) ? format("%g", v) : std::string("-"); }

}  // namespace

std::optional<OpticsTableFile> latticeOptics(Session& session) {
  if (!session.analyseBeforeCommand()) return std::nullopt;
  Ui& ui = session.ui();
  const OpticsContext context = opticsContext(session);
  OpticsTable table = opticsTable(context, session.lattice, session.control);
  if (!reportCloseError(ui, table.status)) return std::nullopt;
  if (table.couplingSum > session.control.couplingThreshold)
    ui.message(couplingWarning(table.couplingSum, session.control.couplingThreshold), kBetasCaption);
  const PeriodicSolution start = initialState(session.lattice, session.control, &ui);
  if (!reportCloseError(ui, start.status)) return std::nullopt;
  const RadiationIntegrals integrals =
      computeRadiationIntegrals(session.lattice, start.twiss, session.integrationStep, context);
  OpticsTableFile out;
  out.points = std::move(table.points);
  out.summary = opticsSummary(integrals);
  return out;
}

bool isLatticeText(std::string_view text) {
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
      line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line == "Kelta") return true;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return false;
}

std::vector<std::string> opticsDifferenceLines(const OpticsDifference& d) {
  std::vector<std::string> lines{
      "NAME \tS[cm] \tBeatX \tBeatY \tdDspX[cm] \tdDspY[cm] \tdNuX \tdNuY \tBetaX \tBetaY \tBetaX_ref "
      "\tBetaY_ref"};
  for (const OpticsDifferenceRow& r : d.rows)
    lines.push_back(format("%s\t%.2f", r.name.c_str(), r.s) + "\t" + value(r.beat[0]) + "\t" +
                    value(r.beat[1]) + "\t" + value(r.disp[0]) + "\t" + value(r.disp[1]) + "\t" +
                    value(r.phase[0]) + "\t" + value(r.phase[1]) + "\t" + value(r.current.betaX) + "\t" +
                    value(r.current.betaY) + "\t" + value(r.reference.betaX) + "\t" +
                    value(r.reference.betaY));
  return lines;
}

std::vector<std::string> opticsSummaryLines(const OpticsSummary& reference, const OpticsSummary& current,
                                            const OpticsDifference& d) {
  std::vector<std::string> lines;
  lines.push_back(d.interpolated ? "Compared at the reference's positions (the element lists differ: the "
                                   "current functions interpolated)"
                                 : "Compared element by element (the same element list)");
  if (d.outside > 0) lines.push_back(format("%d reference points outside the lattice left out", d.outside));
  lines.push_back(" \tReference \tCurrent \tChange");
  const auto row = [&lines](const char* name, double a, double b) {
    lines.push_back(std::string(name) + " \t" + value(a) + " \t" + value(b) + " \t" + value(b - a));
  };
  row("Qx", reference.tuneX, current.tuneX);
  row("Qy", reference.tuneY, current.tuneY);
  row("Chromaticity X", reference.chromaticityX, current.chromaticityX);
  row("Chromaticity Y", reference.chromaticityY, current.chromaticityY);
  row("Momentum compaction", reference.momentumCompaction, current.momentumCompaction);
  const char* plane[] = {"X", "Y"};
  for (size_t k = 0; k < 2; ++k) {
    const PlaneDifference& p = d.planes[k];
    lines.push_back(
        format("Beta-beat %s: max=%g at S=%g cm \trms=%g", plane[k], p.maxBeat, p.maxBeatS, p.rmsBeat));
    lines.push_back(format("Dispersion %s: max|dD|=%g cm \trms=%g cm \tPhase: max|dNu|=%g", plane[k],
                           p.maxDisp, p.rmsDisp, p.maxPhase));
  }
  return lines;
}

}  // namespace kelta
