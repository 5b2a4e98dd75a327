#pragma once
// Physical constants and unit conversions of the optics engine. Inside the engine lengths are
// cm, fields kG, energies MeV, angles radians; degrees appear only at the interface.
namespace kelta {

inline constexpr double kPi = 3.141592653589793;
inline constexpr double kDegToRad = kPi / 180.0;
inline constexpr double kRadToDeg = 57.29577951308232;
// An electric field in kV/cm acts like a magnetic field of E/(kElectricPerMagnetic*beta) kG.
inline constexpr double kElectricPerMagnetic = 299.792458;
inline constexpr double kSpeedOfLight = 2.99792458e10;  // cm/s
// 0.2*pi turns a lithium-lens current density in kA/cm^2 into its gradient in kG/cm.
inline constexpr double kLithiumGradientPerCurrent = 0.6283185307179586;

}  // namespace kelta
