#pragma once
// Lattice functions of x-y coupled motion. The transverse motion is split into two eigen-modes;
// each has a beta and an alpha in both planes and a phase between its x and y parts, and one
// coupling parameter U is shared by both. The state at the start of a ring comes from the
// eigenvectors of the one-period matrix.
#include <array>
#include <string>
#include <string_view>

#include "common/ui.h"
#include "optics/linear_algebra.h"
#include "optics/transfer_matrix.h"

namespace kelta {

inline constexpr const char* k4DViewCaption = "4D View";
// The numerical kernels' messages carry this caption, as they always have.
inline constexpr const char* k4DKernelCaption = "4D view";
inline constexpr std::string_view kInternalError4 =
    "Internal err.4 at 4D calc.(Call the software producer to fix)";

// The coupled lattice state at one point. Betas and dispersions in cm, phases in radians.
struct TwissState4D {
  double betaX1 = 0, alfaX1 = 0;
  double betaY1 = 0, alfaY1 = 0;
  double nu1 = 0;  // phase of the y part of mode 1 relative to its x part
  double betaX2 = 0, alfaX2 = 0;
  double betaY2 = 0, alfaY2 = 0;
  double nu2 = 0;  // phase of the x part of mode 2 relative to its y part
  double u = 0;
  double dispX = 0, dispXpr = 0;
  double dispY = 0, dispYpr = 0;
  double emit1 = 0, emit2 = 0;  // cm
  double q1 = 0, q2 = 0;        // accumulated fractional phase advances [turns]
};

using Eigenvalues4D = std::array<Complex, 4>;

// e1, conj(e1), e2, conj(e2) over (x, x', y, y'); the conversions read e1 and e2 only, the
// conjugates complete the basis.
struct EigenVectors4D {
  std::array<ComplexVector4, 4> v{};

  const ComplexVector4& e1() const { return v[0]; }
  const ComplexVector4& e2() const { return v[2]; }
};

// Fields 1-11 of state (betas, alphas, nu1, nu2, u) from e1 and e2; the other fields are kept.
// Returns the message text, empty on success.
std::string twiss4DFromEigenvectors(const EigenVectors4D& vectors, TwissState4D& state);

EigenVectors4D eigenvectorsFromTwiss4D(const TwissState4D& state);

// The eigenvector of the transverse block of m for the eigenvalue lambda by inverse iteration,
// symplectically normalised. Returns 0, or 1 when the shifted matrix is singular (after the
// message), the vector has no symplectic norm, or lambda is off the unit circle.
int inverseIterationEigenvector(const TransferMatrix& m, Complex lambda, ComplexVector4& v, Ui& ui);

// Eigenvalues and eigenvectors of the transverse block of the one-period matrix, ordered as
// mode 1, its conjugate, mode 2, its conjugate, with the x part of mode 1 and the y part of
// mode 2 real and positive. Returns 0; on failure 1 with the eigenvalues in the order the
// eigenvalue routine found them (unstable or degenerate motion).
int eigenAnalysis4D(const TransferMatrix& m, Eigenvalues4D& lambda, EigenVectors4D& vectors, Ui& ui);

// The periodic dispersion D = (I - M4)^-1 m6 of a period: fields dispX .. dispYpr. Returns the
// message text, empty on success.
std::string periodicDispersion4D(const TransferMatrix& m, TwissState4D& state);

// The fractional tune of the eigenvalue exp(-i 2 pi Q), in [0, 1); 0 for an eigenvalue of 0.
double tuneFromEigenvalue(Complex lambda);

}  // namespace kelta
