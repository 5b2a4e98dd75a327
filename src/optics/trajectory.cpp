/*
 * Carries one particle through the lattice and finds the start that the period maps onto itself.
 * transferTrajectory does a single pass; closeLinear4D solves the closure as four linear
 * equations, and closeGeneral repeats the pass until the start stops moving. makeExcitedOrbitStep
 * picks one of them for a ring, or takes the start from the text block for a line, and hands the
 * orbit to Analyse2. The step must be in the AnalysisContext before the analysis runs, so
 * runFullAnalysis and fullAnalysis store it first. Energy and pitch change along the line, so
 * elements are taken strictly in order.
 */
#include "optics/trajectory.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "common/format.h"
#include "common/text_functions.h"
#include "common/units.h"
#include "lattice/lattice_reader.h"
#include "optics/lattice_pass.h"
#include "optics/linear_algebra.h"
#include "optics/linear_step.h"
#include "optics/twiss.h"

namespace kelta {

namespace {

constexpr std::string_view kBlockStart = "TrajParamBlock";

// The first line of the block, searched after "end list"; -1 when there is none.
int findTrajBlock(const TextBuffer& text, const Lattice& lattice) {
  const int from = std::max(0, lattice.anchors.lastElementLine + 2);
  for (int n = from; n < text.lineCount(); ++n)
    if (startsWith(kBlockStart, text.line(n))) return n;
  return -1;
}

}  // namespace

const std::array<const char*, 5>& defaultTrajBlock() {
  static const std::array<const char*, 5> lines{"TrajParamBlock", "\tX[cm]=0. \tTeta_X[rad]=0.",
                                                "\tY[cm]=0. \tTeta_Y[rad]=0.", "\ts[cm]=0. \tDeltaP/P=0.",
                                                "EndTrajParamBlock"};
  return lines;
}

// With neither rewrite nor writeOnly an existing block is only read, and keepLongitudinal has no
// effect. An unknown variable also returns 1; v then holds the lines already read and the caller's
// old values for the rest.
int readTrajBlock(AnalysisContext& context, bool rewrite, bool writeOnly, bool keepLongitudinal,
                  ParticleVector& v) {
  TextBuffer& text = *context.text;
  const int start = findTrajBlock(text, context.lattice);
  if (start < 0) {
    if (context.ui.message("There is no TrajParamBlock. Do you want to create it?", "Trajectory",
                           Buttons::OkCancel) == Answer::Ok) {
      const auto& lines = defaultTrajBlock();
      text.appendLines(std::vector<std::string>(lines.begin(), lines.end()));
    }
    // The call fails even when the default block has just been appended, so callers stop here and
    // a later call reads the new block.
    v.fill(0.0);
    return 1;
  }
  static constexpr const char* kFormats[3] = {"\tX[cm]=%lg \tTeta_X[rad]=%lg",
                                              "\tY[cm]=%lg \tTeta_Y[rad]=%lg", "\ts[cm]=%lg \tDeltaP/P=%lg"};
  // Line k of the block holds v[2k] and v[2k+1]: k = 1 is the second line after the block start
  // and carries v[2] and v[3].
  for (int k = 0; k < 3; ++k) {
    const int n = start + 1 + k;
    const bool writable = !(k == 2 && keepLongitudinal);
    if (!writeOnly) {
      std::string line, missing;
      // Variables are replaced by their values before parsing, so a rewrite puts plain numbers in
      // the text and the variable names are lost from it.
      if (!substituteVariables(text.line(n), context.calculator, line, missing)) {
        context.ui.message(missing, "Variable not found");
        text.setCaret(n, 0);
        return 1;
      }
      const LineValues values = readLineValues(line, 2);
      v[static_cast<size_t>(2 * k)] = values.values[0];
      v[static_cast<size_t>(2 * k + 1)] = values.values[1];
      if (!rewrite) continue;
    }
    if (writable && n < text.lineCount())
      text.replaceLine(n,
                       format(kFormats[k], v[static_cast<size_t>(2 * k)], v[static_cast<size_t>(2 * k + 1)]));
  }
  return 0;
}

namespace {

// The linear step of one element for the linear 4D closure.
void linearElementStep(const OpticsContext& context, const Element& element, double& energy, double mass,
                       double& pitch, ParticleVector& v) {
  // elementMatrix advances energy, so the entry value has to be saved first; the linear step needs
  // the energies on both sides of the element.
  const double energyIn = energy;
  TransferMatrix m;
  elementMatrix(context, energy, mass, pitch, element, m);
  applyLinearStep(prepareLinearStep(element, m, energyIn, energy, mass), v);
}

void reportLost(const OpticsContext& context, const Element& element, int position) {
  if (context.ui)
    context.ui->message(
        format("Particle is lost at element %d (%s)", position + 1, std::string(element.nameView()).c_str()),
        "Transfer trajectory");
}

}  // namespace

int transferTrajectory(const OpticsContext& context, const TrajectoryClosureSettings& settings,
                       const ParticleVector& start, ParticleVector& end) {
  const Lattice& lattice = *context.lattice;
  const double mass = lattice.header.Mass;
  double energy = lattice.header.Energy;
  double pitch = lattice.header.tetaY;
  // Working on a copy leaves end untouched when the particle is lost, and lets start and end be
  // the same vector.
  ParticleVector v = start;
  LossRecord loss;
  PassRecord record;
  for (size_t i = 0; i < lattice.positions.size(); ++i) {
    const Element& element = lattice.elementAt(i);
    if (settings.linearClosure4D) {
      linearElementStep(context, element, energy, mass, pitch, v);
      // The linear pass counts a particle as lost only when a coordinate is no longer finite.
      if (hasNonFinite(v)) {
        reportLost(context, element, static_cast<int>(i));
        return 1;
      }
      continue;
    }
    const int position = static_cast<int>(i);
    preparePassRecord(context, element, energy, mass, pitch, position, record);
    // The pass gets its own copy of the energy, because elementMatrix below must still begin from
    // the entry energy.
    double passEnergy = energy;
    if (passElement(context, element, passEnergy, position, 0, record, v, loss) != kPassed) {
      reportLost(context, element, position);
      return 1;
    }
    TransferMatrix m;
    // Called to move energy and pitch on to the entry of the next element; the matrix itself is
    // dropped.
    elementMatrix(context, energy, mass, pitch, element, m);
  }
  end = v;
  return 0;
}

// Solves x = A x + d, where A is the transverse 4x4 corner of the period matrix and d is where a
// particle starting on axis with deviation v[5] ends. Hence x = (I - A)^-1 d. In one dimension, A
// = 0.5 and d = 1 give x = 2, and 0.5 * 2 + 1 is 2 again.
int closeLinear4D(const OpticsContext& context, const TrajectoryClosureSettings& settings,
                  ParticleVector& v) {
  const TransferMatrix a = periodMatrix(*context.lattice, context.control, context.ui).matrix;
  ParticleVector offMomentum{0, 0, 0, 0, 0, v[5]};
  ParticleVector once{};
  if (transferTrajectory(context, settings, offMomentum, once) != 0) return 1;
  RealMatrix iMinusA(4), inverse(4);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      iMinusA(i, j) = (i == j ? 1.0 : 0.0) - a[static_cast<size_t>(i)][static_cast<size_t>(j)];
  std::string message;
  // I - A is singular when A has an eigenvalue of 1, as at an integer tune; the failure shows as a
  // non-empty message.
  invertMatrix(iMinusA, inverse, message);
  if (!message.empty()) {
    if (context.ui) {
      context.ui->message(message, "4D View");
      context.ui->message("Cannot close trajectory. Make sure that Twiss parameters can be closed.",
                          "Close Error");
    }
    return 1;
  }
  for (int i = 0; i < 4; ++i) {
    double sum = 0;
    for (int j = 0; j < 4; ++j) sum += inverse(i, j) * once[static_cast<size_t>(j)];
    v[static_cast<size_t>(i)] = sum;
  }
  return 0;
}

bool closeGeneral(const OpticsContext& context, const TrajectoryClosureSettings& settings,
                  ParticleVector& v) {
  std::optional<BusyScope> busy;
  if (context.ui) busy.emplace(*context.ui);
  // With transverseOnly just the first four coordinates are moved and tested, so v[4] and v[5]
  // keep the caller's values.
  const int n = settings.transverseOnly ? 4 : 6;
  const double cv = settings.convergenceParameter;
  for (int k = 0; k < settings.maxIterations; ++k) {
    ParticleVector w{};
    if (transferTrajectory(context, settings, v, w) != 0) return true;
    if (settings.transverseOnly) {
      w[4] = v[4];
      w[5] = v[5];
    }
    // Starting size at 0.01 lets an orbit near zero converge: with an accuracy of 1e-4, a total
    // change of 1e-6 passes however small the orbit is.
    double change = 0.0, size = 0.01;
    for (int i = 0; i < n; ++i) {
      const auto k6 = static_cast<size_t>(i);
      // Moves v the fraction cv of the way to its image: cv = 0.5, v = 2 and w = 4 give 3 and add
      // 1 to change. A NaN fails the test below each time, so the loop runs to its limit and
      // reports no convergence.
      const double next = (1.0 - cv) * v[k6] + cv * w[k6];
      change += std::fabs(next - v[k6]);
      size += std::fabs(next);
      v[k6] = next;
    }
    if (settings.convergenceAccuracy * size >= change) return false;
  }
  return true;
}

ExcitedOrbitStep makeExcitedOrbitStep(const TrajectoryClosureSettings& settings) {
  // settings is captured by value, so the stored step stays valid after the caller's object is
  // gone.
  return [settings](AnalysisContext& c) {
    const OpticsContext optics{&c.lattice, &c.control, &c.ui};
    ParticleVector orbit{};
    if (c.control.isRing()) {
      if (settings.linearClosure4D) {
        // orbit is still all zero here, so this closure is for dP/P = 0.
        if (closeLinear4D(optics, settings, orbit) != 0) return false;
      } else {
        // The block supplies the fixed dP/P and the first guess; without transverseOnly the
        // iteration starts from zero and adjusts all six coordinates.
        if (settings.transverseOnly && readTrajBlock(c, false, false, true, orbit) != 0) return false;
        if (closeGeneral(optics, settings, orbit)) {
          c.ui.message(kCannotCloseTrajectory, "Close Error");
          return false;
        }
      }
    } else if (readTrajBlock(c, false, false, settings.transverseOnly, orbit) != 0) {
      return false;
    }
    return Analyse2(c.lattice, orbit, c.ui, c.control) == 0;
  };
}

int runFullAnalysis(AnalysisContext& context, const TrajectoryClosureSettings& settings,
                    bool rewriteRequested) {
  context.excitedOrbitStep = makeExcitedOrbitStep(settings);
  return analyseLattice(context, rewriteRequested);
}

std::optional<AnalysisError> fullAnalysis(AnalysisContext& context, const TrajectoryClosureSettings& settings,
                                          bool rewriteRequested) {
  context.excitedOrbitStep = makeExcitedOrbitStep(settings);
  return analyseLatticeText(context, rewriteRequested);
}

void appendExcitedOrbitReport(const ExcitedOrbitReport& report, std::vector<std::string>& lines) {
  lines.push_back(format("Path lengthening for excited orbit[cm]=%g ", report.lengthChange));
  if (!report.start) return;
  const ParticleVector& v = *report.start;
  lines.push_back(format("Initial trajectory parameters for %s", report.mode.c_str()));
  lines.push_back(format("\tx=%f cm   teta_x=%f mrad", v[0], v[1] * kMradPerRad));
  lines.push_back(format("\ty=%f cm   teta_y=%f mrad", v[2], v[3] * kMradPerRad));
  lines.push_back(format("\ts=%f cm   Dp/p*1000=%f", v[4], v[5] * kPerMillePerUnit));
}

}  // namespace kelta
