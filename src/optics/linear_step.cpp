// The linear step per element kind. The per-particle part has no trigonometry and no tests of
// type letters: prepareLinearStep decides the form once.
#include "optics/linear_step.h"

#include <algorithm>
#include <cmath>

#include "common/units.h"
#include "lattice/element_kinds.h"
#include "optics/element_maps.h"
#include "optics/lattice_pass.h"

namespace kelta {

namespace {

// True when x and y do not mix, l does not act back on them and delta passes unchanged. Column 5
// of rows 0 to 3 and the whole of row 4 are not tested, because planarProduct computes those
// terms. The comparison with zero is exact, so a tiny coupling term keeps the full product.
bool isPlanar(const TransferMatrix& m) {
  for (size_t i = 0; i < 2; ++i)
    for (size_t j = 2; j < 5; ++j)
      if (m[i][j] != 0.0) return false;
  for (size_t i = 2; i < 4; ++i)
    for (size_t j : {0, 1, 4})
      if (m[i][j] != 0.0) return false;
  for (size_t j = 0; j < 5; ++j)
    if (m[5][j] != 0.0) return false;
  return m[5][5] == 1.0;
}

inline void planarProduct(const TransferMatrix& m, ParticleVector& v) {
  // All six coordinates are copied first because v is both input and output. v[5] is never
  // written, which is right only for a matrix whose last row is that of the identity.
  const double x = v[0], xp = v[1], y = v[2], yp = v[3], s = v[4], d = v[5];
  v[0] = m[0][0] * x + m[0][1] * xp + m[0][5] * d;
  v[1] = m[1][0] * x + m[1][1] * xp + m[1][5] * d;
  v[2] = m[2][2] * y + m[2][3] * yp + m[2][5] * d;
  v[3] = m[3][2] * y + m[3][3] * yp + m[3][5] * d;
  v[4] = m[4][0] * x + m[4][1] * xp + m[4][2] * y + m[4][3] * yp + m[4][4] * s + m[4][5] * d;
}

// The cells of a cavity to first order in (l, energy deviation), as the particle pass takes
// them: each cell's gain depends on the arrival phase, 2 pi l / (lambda beta), and the arrival
// time of the next cell on the velocity, dl = cell length * dE / (p beta gamma^2).
void cavityCells(const Element& e, double energyIn, double mass, LinearStep& s) {
  const int cells = cavityCellCount(e);
  // For a cavity the Tilt slot holds the wavelength and the S slot the phase in degrees.
  const double amplitude = e.G / cells, lambda = e.Tilt, cellLength = e.L / cells;
  const double phi = e.S * kDegToRad, gainPerCell = amplitude * std::cos(phi);
  // The map of (l, energy deviation) as a 2x2 product.
  double a = 1, b = 0, c = 0, d = 1;
  double energy = energyIn;
  for (int cell = 0; cell < cells; ++cell) {
    const double p = momentumMeV(energy, mass), beta = velocityBeta(energy, mass),
                 gamma = lorentzGamma(energy, mass);
    const double gainPerL = lambda != 0.0 ? amplitude * std::sin(phi) * kTwoPi / (lambda * beta) : 0.0;
    const double lPerGain = cellLength / (p * beta * gamma * gamma);
    // [l'; eps'] = [[1, lPerGain], [gainPerL, 1]] [l; eps]
    const double na = a + lPerGain * c, nb = b + lPerGain * d;
    const double nc = gainPerL * a + c, nd = gainPerL * b + d;
    // The four products must all be formed before this assignment. With lPerGain 0.5 and gainPerL
    // 0.1 in both of two cells, (a, b, c, d) goes from (1, 0.5, 0.1, 1) to (1.05, 1, 0.2, 1.05).
    a = na, b = nb, c = nc, d = nd;
    // The next cell takes its momentum, beta and gamma at the energy raised by this one.
    energy += gainPerCell;
  }
  // In terms of delta: eps = (p beta) delta at each end.
  const double inScale = momentumBeta(energyIn, mass), outScale = momentumBeta(energy, mass);
  // The l row needs only the entrance scale, the delta row also a division by the exit scale. The
  // momentum ratio is therefore already in dd, and the cavity form does not apply deltaFactor.
  s.ll = a;
  s.ld = b * inScale;
  s.dl = outScale > 0 ? c / outScale : 0.0;
  s.dd = outScale > 0 ? d * inScale / outScale : 1.0;
}

}  // namespace

LinearStep prepareLinearStep(const Element& element, const TransferMatrix& m, double energyIn,
                             double energyOut, double mass) {
  LinearStep s;
  // Only the address is kept, so the element, or the temporary piece of one, must outlive the
  // step.
  s.element = &element;
  s.m = m;
  s.rigidity = rigidity(energyIn, mass);
  const double gamma = lorentzGamma(energyIn, mass);
  s.pathPerDelta = element.L / (gamma * gamma);
  const ElementKind& kind = kindOf(element);
  const double tau = element.Tilt * kDegToRad;
  if (kind.changesEnergy) {
    s.pathPerDelta = 0;
    const double pIn = momentumMeV(energyIn, mass), pOut = momentumMeV(energyOut, mass);
    // Without a gain, or with no positive exit momentum, both factors keep their default of 1.
    // Momenta of 100 in and 400 out give a damping of 0.5.
    if (energyOut != energyIn && pOut > 0) {
      s.damping = std::sqrt(pIn / pOut);
      s.deltaFactor = momentumBeta(energyIn, mass) / momentumBeta(energyOut, mass);
    }
    s.form = LinearForm::EnergyChange;
    if (kind.letter == 'A' || kind.letter == 'W') {
      s.form = LinearForm::Cavity;
      cavityCells(element, energyIn, mass, s);
    }
    return s;
  }
  switch (kind.letter) {
    case 'Q':
      if (element.OfsX != 0.0 || element.OfsY != 0.0) s.form = LinearForm::Offset;
      break;
    case 'B':
    case 'D':
      if (element.TiltError != 0.0 && element.B != 0.0) {
        s.form = LinearForm::RolledBend;
        // The roll in radians times the bend angle L B / (B rho): 0.1 degrees on a 0.5 rad bend
        // gives about 0.00087 rad.
        s.rollKick = element.TiltError * kDegToRad * element.L * element.B / s.rigidity;
        s.cosTilt = std::cos(tau);
        s.sinTilt = std::sin(tau);
      }
      break;
    case 'K': {
      s.form = LinearForm::Corrector;
      const KickAngles angles = correctorAngles(element.L, element.B, element.Tilt, s.rigidity);
      s.kickX = angles.x;
      s.kickY = angles.y;
      break;
    }
    case 'Z':
      s.form = LinearForm::Longitudinal;
      s.kickX = momentumStepOfGain(element.G, energyIn, mass);
      break;
    case 'S': s.form = LinearForm::Sextupole; break;
    case 'M':
      if (element.N != 0) s.form = LinearForm::Multipole;
      break;
    default: break;
  }
  // Runs last, so that only an element without a special form gets the shorter product.
  if (s.form == LinearForm::Matrix && isPlanar(m)) s.form = LinearForm::PlanarMatrix;
  return s;
}

void applyLinearStep(const LinearStep& s, ParticleVector& v, const LinearStepOptions& options) {
  // Taken before the switch because the longitudinal form changes v[5], while the path term at the
  // end needs the entrance deviation.
  const double delta = v[5];
  switch (s.form) {
    case LinearForm::PlanarMatrix: planarProduct(s.m, v); break;
    case LinearForm::Matrix: matrixTimesVector(v, s.m, v); break;
    case LinearForm::Offset: {
      const Element& e = *s.element;
      // The matrix acts about the element's axis, so positions are shifted there and back; slopes
      // need no shift. A particle entering at x = OfsX passes through it with x = 0.
      v[0] -= e.OfsX;
      v[2] -= e.OfsY;
      matrixTimesVector(v, s.m, v);
      v[0] += e.OfsX;
      v[2] += e.OfsY;
      break;
    }
    case LinearForm::RolledBend:
      matrixTimesVector(v, s.m, v);
      rollErrorKick(v, s.rollKick, s.cosTilt, s.sinTilt, s.element->L);
      break;
    case LinearForm::Corrector:
      // 1/(1 + delta) to first order: the kick of a particle of other momentum.
      correctorKick(v, s.kickX * (1.0 - delta), s.kickY * (1.0 - delta), s.element->L);
      break;
    case LinearForm::Longitudinal:
      v[0] += s.element->L * v[1];
      v[2] += s.element->L * v[3];
      v[5] += s.kickX;
      break;
    // Without thinKicks the chromatic option has no effect, and planarProduct is used without the
    // isPlanar test, so the matrix of the element must be planar.
    case LinearForm::Sextupole:
      if (options.thinKicks)
        sextupoleKick(v, *s.element, options.chromaticSextupole ? s.rigidity * (1.0 + delta) : s.rigidity);
      else
        planarProduct(s.m, v);
      break;
    case LinearForm::Multipole:
      if (options.thinKicks)
        multipoleKick(v, *s.element, s.rigidity);
      else
        matrixTimesVector(v, s.m, v);
      break;
    case LinearForm::EnergyChange:
      matrixTimesVector(v, s.m, v);
      for (size_t i = 0; i < 4; ++i) v[i] *= s.damping;
      v[5] *= s.deltaFactor;
      // Returns before the path term, as the cavity form does.
      return;
    case LinearForm::Cavity: {
      matrixTimesVector(v, s.m, v);
      for (size_t i = 0; i < 4; ++i) v[i] *= s.damping;
      // Both values are copied because v[4] is overwritten before the delta row reads l.
      const double l = v[4], d = v[5];
      v[4] = s.ll * l + s.ld * d;
      v[5] = s.dl * l + s.dd * d;
      return;
    }
  }
  v[4] += s.pathPerDelta * delta;
}

// Tests for finiteness rather than size, since a comparison with NaN is false and a limit check
// could let it through.
bool hasNonFinite(const ParticleVector& v) {
  return !std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); });
}

}  // namespace kelta
