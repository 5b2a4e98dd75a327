#pragma once
// Physical constants, unit conversions and the kinematics of a particle of kinetic energy E and
// mass m. Inside the program lengths are cm, fields kG, energies MeV, angles radians; degrees,
// mrad and metres appear only at the interface. Each factor is named by its direction.
#include <cmath>

namespace kelta {

inline constexpr double kPi = 3.141592653589793;
inline constexpr double kTwoPi = 2.0 * kPi;
inline constexpr double kDegToRad = kPi / 180.0;
inline constexpr double kRadToDeg = 57.29577951308232;
inline constexpr double kMradPerRad = 1000.0;
inline constexpr double kRadPerMrad = 0.001;
inline constexpr double kCentimetresPerMetre = 100.0;
inline constexpr double kMetresPerCentimetre = 1.0 / kCentimetresPerMetre;
inline constexpr double kMVPerKV = 0.001;
inline constexpr double kKeVPerMeV = 1000.0;
inline constexpr double kKeV2PerMeV2 = 1e6;
inline constexpr double kMeVPerGeV = 1000.0;
inline constexpr double kGeVPerMeV = 1.0 / kMeVPerGeV;
// Per mille: a relative momentum deviation printed as Dp/p*1000 or in units of 0.1 %.
inline constexpr double kPerMillePerUnit = 1000.0;
inline constexpr double kGaussPerKG = 1000.0;

// The speed of light, in the units where each use needs it.
inline constexpr double kSpeedOfLight = 2.99792458e10;                                        // cm/s
inline constexpr double kSpeedOfLightMetresPerSecond = kSpeedOfLight / kCentimetresPerMetre;  // m/s
inline constexpr double kSpeedOfLightMetresPerNs = kSpeedOfLightMetresPerSecond / 1e9;        // m/ns
// An electric field in kV/cm acts like a magnetic field of E/(kElectricPerMagnetic*beta) kG.
inline constexpr double kElectricPerMagnetic = kSpeedOfLightMetresPerSecond / 1e6;
// B*rho [kG cm] of a momentum of 1 MeV/c.
inline constexpr double kRigidityPerMeV = 3.335640951981521;
// 0.2*pi turns a lithium-lens current density in kA/cm^2 into its gradient in kG/cm.
inline constexpr double kLithiumGradientPerCurrent = 0.6283185307179586;

inline constexpr double kElectronMassMeV = 0.511006;
inline constexpr double kProtonMassMeV = 938.272;

// Momentum [MeV/c] of a kinetic energy; sqrt(E (E + 2m)) keeps its precision at small E.
inline double momentumMeV(double energy, double mass) { return std::sqrt(energy * (energy + 2.0 * mass)); }

// Total energy W = E + m [MeV] of a momentum [MeV/c].
inline double totalEnergyOfMomentum(double momentum, double mass) {
  return std::sqrt(mass * mass + momentum * momentum);
}

// B*rho [kG cm] of a kinetic energy.
inline double rigidity(double energy, double mass) { return kRigidityPerMeV * momentumMeV(energy, mass); }

// The Lorentz factor gamma = W/m of a kinetic energy (1 without a mass).
inline double lorentzGamma(double energy, double mass) { return mass > 0.0 ? energy / mass + 1.0 : 1.0; }

// The velocity v/c = p/W of a kinetic energy.
inline double velocityBeta(double energy, double mass) { return momentumMeV(energy, mass) / (energy + mass); }

// p*beta = p^2/W [MeV]: dE = (p beta) dp/p. An energy gain the same for every particle keeps the
// energy deviation, so dp/p scales by (p beta)_in / (p beta)_out across it.
inline double momentumBeta(double energy, double mass) {
  return energy * (energy + 2.0 * mass) / (energy + mass);
}

// The momentum deviation dp/p of an energy step dE [MeV] at the kinetic energy: dE W / p^2.
inline double momentumStepOfGain(double gain, double energy, double mass) {
  return gain * (energy + mass) / (energy * (energy + 2.0 * mass));
}

// The deflection [rad] of a corrector of length L [cm] and field B [kG] rolled by Tilt [deg],
// L B cos(Tilt) / B rho horizontally and L B sin(Tilt) / B rho vertically.
struct KickAngles {
  double x = 0.0, y = 0.0;
};
inline KickAngles correctorAngles(double lengthCm, double fieldKG, double tiltDegrees, double rigidity) {
  const double kick = lengthCm * fieldKG / rigidity, tau = tiltDegrees * kDegToRad;
  return {std::cos(tau) * kick, std::sin(tau) * kick};
}

// Normalised strengths of MAD-like programs from fields, and back: a field-like value per B*rho
// in 1/cm^n is the strength in 1/m^n times 100^-n. K1 = G/B rho (n = 2), K2 = S/B rho (n = 3),
// KnL = Bm L/B rho (n = m).
inline double normalisedStrength(double field, int n, double rigidity) {
  return field * std::pow(kCentimetresPerMetre, n) / rigidity;
}
inline double fieldOfStrength(double strength, int n, double rigidity) {
  return rigidity * strength * (1.0 / std::pow(kCentimetresPerMetre, n));
}

// Beyond this offset [cm] a particle counts as lost on every path.
inline constexpr double kLossLimitCm = 1000.0;

}  // namespace kelta
