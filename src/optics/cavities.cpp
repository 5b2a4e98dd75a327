// Accelerating elements with closed-form maps: the electrostatic section E and the standing-wave
// cavity A. Their transverse blocks are returned multiplied by sqrt(p_out/p_in), which gives
// each block a unit determinant. Energies MeV, lengths cm, phases degrees in the element.
#include <algorithm>
#include <cmath>

#include "common/units.h"
#include "optics/element_maps_detail.h"

namespace kelta::detail {

namespace {

struct Block2 {
  double m00 = 1.0, m01 = 0.0, m10 = 0.0, m11 = 1.0;
};

Block2 operator*(const Block2& x, const Block2& y) {
  return {x.m00 * y.m00 + x.m01 * y.m10, x.m00 * y.m01 + x.m01 * y.m11, x.m10 * y.m00 + x.m11 * y.m10,
          x.m10 * y.m01 + x.m11 * y.m11};
}

void placeBothPlanes(TransferMatrix& m, const Block2& b) {
  for (int i : {0, 2}) {
    m[i][i] = b.m00;
    m[i][i + 1] = b.m01;
    m[i + 1][i] = b.m10;
    m[i + 1][i + 1] = b.m11;
  }
}

}  // namespace

// E: L, Delta_E [MeV] in slot B. A uniform field between two thin edges: the entrance edge
// focuses, the exit edge defocuses, the body damps the angles adiabatically.
void electrostaticSectionMatrix(const Element& e, double& energy, double mass, TransferMatrix& m) {
  const double e0 = energy, gain = e.B, e1 = e0 + gain;
  if (e1 == e0) {
    placeDrift(m, e.L);
    return;
  }
  const double p0sq = e0 * (e0 + 2.0 * mass), p1sq = e1 * (e1 + 2.0 * mass);
  const double kappa = std::sqrt(std::sqrt(p1sq / p0sq));  // sqrt(p1/p0)
  energy = e1;
  if (e.L == 0.0) {
    // No length for a field: only the momentum step, x' scaled by p0/p1.
    placeBothPlanes(m, {kappa, 0.0, 0.0, 1.0 / kappa});
    return;
  }
  const double p0 = std::sqrt(p0sq), p1 = std::sqrt(p1sq);
  const double w0 = mass + e0, w1 = mass + e1;
  const double g = gain / (2.0 * e.L);
  const double a1 = g * w0 / p0sq;
  const double a2 = g * w1 / p1sq;
  // acosh(W1/m) - acosh(W0/m) = ln((W1 + p1)/(W0 + p0)), with p1 - p0 = gain (E0 + E1 + 2m)/(p0 + p1)
  // so that a small gain keeps its digits.
  const double rapidityStep = std::log1p(gain * (1.0 + (e0 + e1 + 2.0 * mass) / (p0 + p1)) / (w0 + p0));
  const double lEff = p0 * e.L * rapidityStep / gain;
  const double k2 = kappa * kappa;
  placeBothPlanes(m, {(1.0 - lEff * a1) * kappa, lEff * kappa, (a2 * k2 - a1 * a2 * lEff * k2 - a1) / kappa,
                      (a2 * lEff * k2 + 1.0) / kappa});
}

// A: L, Ncell in N, Eff_L [cm] in B, A [MeV] in G, Phase [deg] in S, WaveL [cm] in Tilt.
// Each cell: drift, gap with its entrance and exit lenses, drift; all cells at one phase.
void standingWaveCavityMatrix(const Element& e, double& energy, double mass, TransferMatrix& m) {
  const int cells = std::max(1, static_cast<int>(e.N));
  const double effL = e.B, amplitude = e.G, lambda = e.Tilt;
  const double phi = e.S * kDegToRad;
  const double cosPhi = std::cos(phi), sinPhi = std::sin(phi);
  const double cellGain = amplitude / cells * cosPhi;
  const Block2 drift{1.0, (e.L / cells - effL) / 2.0, 0.0, 1.0};
  const double e0 = energy;
  const double p0 = momentumMeV(e0, mass);
  double cellEnergy = e0, pIn = p0;
  Block2 t;
  for (int cell = 0; cell < cells; ++cell) {
    const double eOut = cellEnergy + cellGain;
    const double pOut = momentumMeV(eOut, mass);
    const double betaIn = pIn / (cellEnergy + mass), betaOut = pOut / (eOut + mass);
    const double transit = kTwoPi * effL / (lambda * betaIn);  // transit angle
    const double sinHalf = std::sin(transit / 2.0), cosHalf = std::cos(transit / 2.0);
    // Field amplitude [MeV/cm] whose gain over the gap, with its transit-time factor, is A/N.
    const double g =
        effL == 0.0 || amplitude == 0.0 ? 0.0 : amplitude / cells * transit / (2.0 * effL * sinHalf);
    const double eta = g * lambda * betaIn * betaIn / (kTwoPi * std::sqrt(pIn * pOut));
    const Block2 entrance{1.0, 0.0, -g * std::cos(phi - transit / 2.0) / (2.0 * pIn * betaIn), 1.0};
    const Block2 exit{1.0, 0.0, g * std::cos(phi + transit / 2.0) / (2.0 * pOut * betaOut), 1.0};
    const double momentumRatio = pIn / pOut;
    Block2 gap;
    gap.m00 = 1.0 + (eta / 2.0) * (transit * std::cos(transit / 2.0 - phi) - 2.0 * sinHalf * cosPhi);
    gap.m01 = std::sqrt(momentumRatio) * effL -
              eta * betaIn * lambda / kTwoPi * (transit * cosHalf - 2.0 * sinHalf) * sinPhi;
    const double cos2 = cosPhi * cosPhi, sin2 = sinPhi * sinPhi;
    gap.m10 = (g * betaIn / (4.0 * pOut)) *
              (4.0 * sinPhi * sinHalf + (eta / 2.0) * ((2.0 * cos2 + 1.0) * std::sin(transit) -
                                                       (cos2 - sin2 + 2.0 * cosHalf * cosHalf) * transit));
    gap.m11 = (gap.m01 * gap.m10 + momentumRatio) / gap.m00;  // det = p_in/p_out
    t = drift * exit * gap * entrance * drift * t;
    cellEnergy = eOut;
    pIn = pOut;
  }
  const double scale = std::sqrt(pIn / p0);
  placeBothPlanes(m, {scale * t.m00, scale * t.m01, scale * t.m10, scale * t.m11});
  energy = e0 + amplitude * cosPhi;
}

}  // namespace kelta::detail
