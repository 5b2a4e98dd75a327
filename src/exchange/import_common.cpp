#include "exchange/import_common.h"

#include <algorithm>
#include <cmath>

#include "common/format.h"

namespace kelta {

std::string importHeaderText(const LatticeHeader& h, ImportStyle style) {
  const bool resolve = style == ImportStyle::Resolve;
  std::string s = format(resolve ? "Energy[MeV]=%-8.8lg   Mass[MeV]=%-8.8lg  \n"
                                 : "Energy[MeV]=%-8.8lg   Mass[MeV]=%-8.8lg   \n",
                         h.Energy, h.Mass);
  s += format("Emittance: ex[cm]=%g  ey[cm]=%g  DP/P=%g \n", kImportEmittance, kImportEmittance,
              kImportMomentumSpread);
  s += format("Initial:\tBetaX[cm]=%g \tBetaY[cm]=%g \n", h.BetaX, h.BetaY);
  s += format("\tAlfaX=%g \tAlfaY=%g \n", h.AlfaX, h.AlfaY);
  s += format("\tDispersX[cm]=%g \tDispersY[cm]=%g \n", h.DispersX, h.DispersY);
  s += format("\tDsp_PrimeX=%g \tDspPrimeY=%g \n", h.Dsp_PrimeX, h.DspPrimeY);
  if (resolve) {
    s += format("\tX[cm]=%g \tY[cm]=%g \tZ[cm]=%g \tS[cm]=%-8.3lf \n", h.X, h.Y, h.Z, h.S);
    s += format("\ttetaX[deg]=%g \ttetaY[deg]=%g \n", h.tetaX, h.tetaY);
    s += format("begin lattice. Number of periods=%d \n", 1);
  } else {
    s += format("\tX[cm]=%-8.4lf \tY[cm]=%-8.4lf \tZ[cm]=%-8.4lf \tS[cm]=%-8.4lf \n", h.X, h.Y, h.Z, h.S);
    s += format("\ttetaX[deg]=%-8.8lg \ttetaY[deg]=%-8.8lg \n", h.tetaX, h.tetaY);
    s += "begin lattice. Number of periods=1 \n";
  }
  return s;
}

Element scratchElement(std::string_view name) {
  Element e;
  e.setName(name);
  return e;
}

Element edgeElement(std::string_view name, double field, double angleDeg, double effLenCm, double tiltDeg) {
  Element e = scratchElement(name);
  e.B = field;
  e.G = field < 0 ? -angleDeg : angleDeg;
  e.S = effLenCm;
  e.Tilt = tiltDeg;
  return e;
}

double fringeEffectiveLength(double angleRad, double gapCm) {
  const double s = std::sin(angleRad), c = std::cos(angleRad);
  return (1 + s * s) * gapCm / (c * c * c);
}

}  // namespace kelta

namespace kelta {

int truncatedCount(double value) {
  if (!std::isfinite(value)) return 0;
  return static_cast<int>(std::clamp(value, -2e9, 2e9));
}

}  // namespace kelta
