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
inline constexpr double kMVPerKV = 0.001;
inline constexpr double kKeVPerMeV = 1000.0;
inline constexpr double kKeV2PerMeV2 = 1e6;
// Per mille: a relative momentum deviation printed as Dp/p*1000 or in units of 0.1 %.
inline constexpr double kPerMillePerUnit = 1000.0;
inline constexpr double kGaussPerKG = 1000.0;

inline constexpr double kSpeedOfLight = 2.99792458e10;  // cm/s
// An electric field in kV/cm acts like a magnetic field of E/(kElectricPerMagnetic*beta) kG.
inline constexpr double kElectricPerMagnetic = 299.792458;
// B*rho [kG cm] of a momentum of 1 MeV/c.
inline constexpr double kRigidityPerMeV = 3.335640951981521;
// 0.2*pi turns a lithium-lens current density in kA/cm^2 into its gradient in kG/cm.
inline constexpr double kLithiumGradientPerCurrent = 0.6283185307179586;

inline constexpr double kElectronMassMeV = 0.511006;
inline constexpr double kProtonMassMeV = 938.272;

// Momentum [MeV/c] of a kinetic energy; sqrt(E (E + 2m)) keeps its precision at small E.
inline double momentumMeV(double energy, double mass) { return std::sqrt(energy * (energy + 2.0 * mass)); }

// B*rho [kG cm] of a kinetic energy.
inline double rigidity(double energy, double mass) { return kRigidityPerMeV * momentumMeV(energy, mass); }

}  // namespace kelta
