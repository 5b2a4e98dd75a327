// The CW views: without current they are the coupled views with pieces no longer than the
// integration step; with current the phase advance of a matched FODO channel is depressed as the
// smooth approximation says.
#include "coupled/space_charge_views.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/units.h"
#include "optics/twiss.h"
#include "ring_matrices.h"

namespace kelta {
namespace {

using namespace kelta::test;

constexpr double kKinetic = 1000.0;  // MeV, protons

// A coupled cell: FODO with a bend, a solenoid in the place of a drift and a rotated quadrupole.
Lattice coupledCell() {
  const double brho = rigidity(kKinetic, kProtonMassMeV);
  const double g = brho / (300.0 * 20.0);
  std::vector<Element> elements{makeElement("QF", 20, 0, g),
                                makeElement("O1", 90),
                                makeElement("B1", 100, brho * 0.0005),
                                makeElement("QD", 20, 0, -g),
                                makeElement("C1", 90, 2 * brho * 0.004),
                                makeElement("QS", 10, 0, 0.2 * g, 20)};
  return makeLattice(elements, {0, 4, 2, 1, 3, 5, 2, 1}, kKinetic, kProtonMassMeV);
}

// The periodic coupled state of a cell with both emittances.
TwissState4D periodicStart(const Lattice& cell, double emittance) {
  ScriptedUi ui;
  Eigenvalues4D lambda{};
  EigenVectors4D vectors;
  TwissState4D state;
  const TransferMatrix m = periodMatrix(cell).matrix;
  EXPECT_EQ(eigenAnalysis4D(m, lambda, vectors, ui), 0);
  EXPECT_EQ(twiss4DFromEigenvectors(vectors, state), "");
  EXPECT_EQ(periodicDispersion4D(m, state), "");
  state.emit1 = state.emit2 = emittance;
  return state;
}

std::vector<std::string> fields(const std::string& row) {
  std::vector<std::string> f;
  size_t at = 0;
  while (at <= row.size()) {
    const size_t tab = std::min(row.find('\t', at), row.size());
    f.push_back(row.substr(at, tab - at));
    at = tab + 1;
  }
  return f;
}

TEST(CwViews, WithoutCurrentThePlotsAreTheCoupledPlots) {
  const Lattice lattice = coupledCell();
  const TwissState4D start = periodicStart(lattice, 1e-5);
  const ControlParameters control = ring();
  const OpticsContext context{&lattice, &control, nullptr};
  struct Case {
    CwPlotKind cw;
    Coupled4DPlotKind coupled;
    double tolerance;  // the projections are summed in another order
  };
  const Case cases[] = {{CwPlotKind::Betas, Coupled4DPlotKind::Betas, 0},
                        {CwPlotKind::Phases, Coupled4DPlotKind::Phases, 0},
                        {CwPlotKind::Projections, Coupled4DPlotKind::Projections, 1e-6},
                        {CwPlotKind::Sizes, Coupled4DPlotKind::Sizes, 1e-6}};
  for (const Case& c : cases) {
    CwPlotOptions options;
    options.plot.points = 300;
    options.current = 0;
    options.integrationStep = 1e6;  // the sample spacing limits the pieces
    const Coupled4DPlotData cw = cwPlotData(c.cw, context, lattice, start, options);
    const Coupled4DPlotData plain = coupled4DPlotData(c.coupled, context, lattice, start, options.plot);
    ASSERT_EQ(cw.count, plain.count);
    EXPECT_EQ(cw.s, plain.s);
    ASSERT_EQ(cw.curves.size(), plain.curves.size());
    for (size_t k = 0; k < cw.curves.size(); ++k)
      for (size_t i = 0; i < cw.curves[k].values.size(); ++i)
        EXPECT_NEAR(cw.curves[k].values[i], plain.curves[k].values[i],
                    c.tolerance * (1 + std::fabs(plain.curves[k].values[i])))
            << cw.curves[k].name << " " << i;
  }
}

TEST(CwViews, PiecesAreNoLongerThanTheIntegrationStep) {
  const Lattice lattice = coupledCell();
  const TwissState4D start = periodicStart(lattice, 1e-5);
  const OpticsContext context{&lattice, nullptr, nullptr};
  for (const double step : {7.0, 0.9, 33.0}) {
    int pieces = 0;
    double s = 0;
    walkWithSpaceCharge(context, lattice, start, 0.1, step, [&](const CwPiece& p) {
      EXPECT_LE(p.length, step);
      s += p.length;
      ++pieces;
      return true;
    });
    EXPECT_NEAR(s, lattice.totalLength, 1e-9);
    EXPECT_GE(pieces, static_cast<int>(lattice.totalLength / step));
  }
}

// Without current the CW table holds the Functions 4D values at the end of each position, with
// the same pieces.
TEST(CwViews, WithoutCurrentTheTableEndsEachPositionAsFunctions4D) {
  const Lattice lattice = coupledCell();
  const TwissState4D start = periodicStart(lattice, 1e-5);
  const OpticsContext context{&lattice, nullptr, nullptr};
  Functions4DOptions options;
  options.step = 5;
  std::vector<std::string> cw, plain;
  const CwFunctionsResult r = cwFunctionsTable(context, lattice, start, 0, 5, options,
                                               [&](std::string_view text, bool) { cw.emplace_back(text); });
  std::vector<std::vector<std::string>> lastOfPosition;
  functions4DTable(context, lattice, start, eigenvectorsFromTwiss4D(start), options,
                   [&](std::string_view text, bool heading) {
                     if (heading) return;
                     const std::vector<std::string> f = fields(std::string(text));
                     if (!lastOfPosition.empty() && lastOfPosition.back()[0] == f[0])
                       lastOfPosition.back() = f;
                     else
                       lastOfPosition.push_back(f);
                   });
  // The heading, the first row and one row per position (each is shorter than twice the step
  // only for the short ones, so count the rows that end a position).
  ASSERT_EQ(lastOfPosition.size(), lattice.positions.size() + 1);
  size_t matched = 0;
  for (size_t i = 1; i < cw.size(); ++i) {
    const std::vector<std::string> f = fields(cw[i]);
    for (const auto& p : lastOfPosition)
      if (p[0] == f[0] && p[2] == f[2]) {  // the same position and s
        for (size_t k = 3; k < 18; ++k) EXPECT_EQ(f[k], p[k]) << cw[i];
        ++matched;
      }
  }
  EXPECT_EQ(matched, lattice.positions.size() + 1);
  EXPECT_EQ(r.message, "");
}

// A FODO channel of thin-ish quadrupoles at 10 MeV: the envelope matched with space charge
// (found by iterating the periodic solution of the cell with the field of the last envelope)
// advances its phase by mu, which the smooth approximation gives as
// mu/mu0 = sqrt(1 + u^2) - u, u = Q/(2 emittance k0), k0 = mu0/Lcell, Q the field of the round
// beam per unit sigma^2: x'' = Q x/sigma^2.
TEST(CwViews, FodoTuneDepressionFollowsTheSmoothApproximation) {
  const double energy = 10, mass = kProtonMassMeV, emittance = 1e-4;
  const double brho = rigidity(energy, mass), momentum = momentumMeV(energy, mass),
               beta = momentum / (energy + mass);
  const double g = brho / 1440.0;  // f = 144 cm for 10 cm quadrupoles: about 20 degrees per cell
  std::vector<Element> elements{makeElement("QF", 10, 0, g), makeElement("O1", 40),
                                makeElement("QD", 10, 0, -g)};
  Lattice cell = makeLattice(elements, {0, 1, 2, 1}, energy, mass);
  const double length = cell.totalLength;
  const OpticsContext context{&cell, nullptr, nullptr};

  // The cell's map with the field of the envelope that starts from `start`.
  auto cellMatrix = [&](const TwissState4D& start, double current) {
    TransferMatrix product = identityMatrix();
    walkWithSpaceCharge(context, cell, start, current, 1.0, [&](const CwPiece& p) {
      matrixProduct(product, *p.matrix, product);
      return true;
    });
    return product;
  };
  // The planes of the uncoupled cell have equal tunes: their periodic functions come from
  // each plane's block. Returns the horizontal phase advance per cell.
  auto periodic = [&](const TransferMatrix& m, TwissState4D& state) {
    const double mu = std::acos((m[0][0] + m[1][1]) / 2);
    state.betaX1 = m[0][1] / std::sin(mu);
    state.alfaX1 = (m[0][0] - m[1][1]) / (2 * std::sin(mu));
    const double muY = std::acos((m[2][2] + m[3][3]) / 2);
    state.betaY2 = m[2][3] / std::sin(muY);
    state.alfaY2 = (m[2][2] - m[3][3]) / (2 * std::sin(muY));
    return mu;
  };

  TwissState4D start;  // any start: without current the maps do not depend on it
  start.betaX1 = start.betaY2 = 100;
  start.emit1 = start.emit2 = emittance;
  const double mu0 = periodic(cellMatrix(start, 0), start);
  const double k0 = mu0 / length;
  const double q = (1 / (beta * beta) - 1) * 0.0002 / brho;  // per ampere
  for (const double depression : {0.85, 0.7}) {
    const double u = (1 - depression * depression) / (2 * depression);
    const double current = u * 2 * emittance * k0 / q;
    TwissState4D matched = start;
    double mu = 0;
    for (int i = 0; i < 40; ++i) {
      mu = periodic(cellMatrix(matched, current), matched);
    }
    EXPECT_NEAR(mu / mu0, std::sqrt(1 + u * u) - u, 0.01) << current;
    // The matched beam's envelope comes back after the cell.
    TwissState4D end;
    walkWithSpaceCharge(context, cell, matched, current, 1.0, [&](const CwPiece& p) {
      end = *p.state;
      return true;
    });
    EXPECT_NEAR(end.betaX1, matched.betaX1, 1e-6 * matched.betaX1);
    EXPECT_NEAR(end.betaY2, matched.betaY2, 1e-6 * matched.betaY2);
  }
}

}  // namespace
}  // namespace kelta
