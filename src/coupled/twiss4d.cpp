/*
 * Translates between the eigenvectors of coupled motion and their lattice functions, and finds
 * both the eigenvectors and the dispersion that repeat after one period. eigenAnalysis4D gets the
 * eigenvalues first, then a vector for each by inverse iteration, and finally sorts them into two
 * modes with a fixed phase. Its output can go to twiss4DFromEigenvectors, whose inverse is
 * eigenvectorsFromTwiss4D, up to the overall phase of each mode. No state is kept between calls.
 * Failures return either as text or as 1, depending on the function.
 */
#include "coupled/twiss4d.h"

#include <cmath>

#include "common/units.h"

namespace kelta {

namespace {

// Below this a plane carries no part of the mode: its alpha and U are not defined.
constexpr double kBetaFloor = 1e-8;
// Largest accepted difference between the two values of U that mode 1 yields.
constexpr double kConsistency = 1e-5;
// Eigenvalues this close count as on the unit circle or as conjugates of each other.
constexpr double kEigenTolerance = 1e-8;
// Shift of the inverse iteration away from the eigenvalue, which keeps the matrix invertible.
constexpr double kInverseShift = 1e-6;
// Each pass shrinks the unwanted parts by roughly the shift over the distance to the other
// eigenvalues, about 1e-6 when they lie 1 apart, so few passes are enough.
constexpr int kInverseIterations = 3;

// The angle of a quotient, 0 when the quotient is 0 (or its denominator is).
double quotientAngle(Complex num, Complex den) {
  // Multiplying by the conjugate gives the angle of num / den without a division, so a zero
  // denominator is harmless.
  const Complex q = num * std::conj(den);
  return std::atan2(q.imag(), q.real());
}

bool onUnitCircle(Complex lambda) { return std::fabs(std::abs(lambda) - 1.0) < kEigenTolerance; }

ComplexVector4 conjugate(const ComplexVector4& v) {
  return {std::conj(v[0]), std::conj(v[1]), std::conj(v[2]), std::conj(v[3])};
}

// Turns v so that its component c becomes real and positive.
void makeRealPositive(ComplexVector4& v, size_t c) {
  const double r = std::abs(v[c]);
  if (r == 0) return;
  // A factor of modulus 1 keeps the normalisation. For a component 3i it is -i, which gives 3.
  const Complex turn = std::conj(v[c]) / r;
  for (Complex& z : v) z *= turn;
}

}  // namespace

// Uses moduli and ratios only, so the overall phase of a vector does not matter, but its
// normalisation does. With U = 0.2 the x part of mode 1 gives betaX1 * Im(a1/a0) = -0.8, and 1 -
// 0.8 equals the U found from the y part. The fields are already overwritten when this check
// fails.
std::string twiss4DFromEigenvectors(const EigenVectors4D& vectors, TwissState4D& s) {
  const ComplexVector4& a = vectors.e1();
  const ComplexVector4& b = vectors.e2();
  // A vanishing x part leaves the ratio at 0 instead of dividing by zero; alfaX1 then becomes 0 as
  // well.
  const Complex a10 = a[0] != 0.0 ? a[1] / a[0] : Complex{};
  s.betaX1 = std::norm(a[0]);
  s.alfaX1 = -s.betaX1 * a10.real();
  s.betaY1 = std::norm(a[2]);
  if (s.betaY1 > kBetaFloor) {
    const Complex a32 = a[3] / a[2];
    s.alfaY1 = -s.betaY1 * a32.real();
    s.u = -s.betaY1 * a32.imag();
  } else {
    // Without a y part the mode is uncoupled, so U is 0 and the final check tests the
    // normalisation of the x part alone.
    s.alfaY1 = 0;
    s.u = 0;
  }
  s.nu1 = quotientAngle(a[2], a[0]);
  s.betaY2 = std::norm(b[2]);
  s.alfaY2 = b[2] != 0.0 ? -s.betaY2 * (b[3] / b[2]).real() : 0.0;
  s.betaX2 = std::norm(b[0]);
  s.alfaX2 = s.betaX2 > kBetaFloor ? -s.betaX2 * (b[1] / b[0]).real() : 0.0;
  s.nu2 = quotientAngle(b[0], b[2]);
  // Mode 1 seen from its x part must carry the same U as seen from its y part.
  if (std::fabs(1.0 + s.betaX1 * a10.imag() - s.u) > kConsistency) return std::string(kInternalError4);
  return {};
}

// Builds vectors with the x part of mode 1 and the y part of mode 2 real. betaX1 and betaY2 are
// divisors and must be positive; the other two betas may be 0. Uncoupled, betaX1 = 100 with alfaX1
// = 0 gives e1 = (10, -0.1i, 0, 0).
EigenVectors4D eigenvectorsFromTwiss4D(const TwissState4D& s) {
  const Complex i{0, 1};
  const Complex turn1 = std::polar(1.0, s.nu1);
  const Complex turn2 = std::polar(1.0, s.nu2);
  const double sx1 = std::sqrt(s.betaX1), sy1 = std::sqrt(s.betaY1);
  const double sx2 = std::sqrt(s.betaX2), sy2 = std::sqrt(s.betaY2);
  EigenVectors4D e;
  e.v[0] = {sx1, -(s.alfaX1 + i * (1.0 - s.u)) / sx1, sy1 * turn1,
            s.betaY1 > kBetaFloor ? -(s.alfaY1 + i * s.u) * turn1 / sy1 : Complex{}};
  e.v[2] = {sx2 * turn2, s.betaX2 > kBetaFloor ? -(s.alfaX2 + i * s.u) * turn2 / sx2 : Complex{}, sy2,
            -(s.alfaY2 + i * (1.0 - s.u)) / sy2};
  e.v[1] = conjugate(e.v[0]);
  e.v[3] = conjugate(e.v[2]);
  return e;
}

// Applies the inverse of the shifted matrix repeatedly, which amplifies the eigenvector nearest to
// lambda. v is filled even when the result is 1 because lambda is off the unit circle.
int inverseIterationEigenvector(const TransferMatrix& m, Complex lambda, ComplexVector4& v, Ui& ui) {
  ComplexMatrix shifted(4);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      shifted(r, c) =
          m[static_cast<size_t>(r)][static_cast<size_t>(c)] - (r == c ? lambda + kInverseShift : 0.0);
  ComplexMatrix inverse(4);
  std::string message;
  invertMatrix_compl(shifted, inverse, message);
  if (!message.empty()) {
    ui.message(message, k4DKernelCaption);
    return 1;
  }
  ComplexMatrix4 step{};
  // The inverse stretches the wanted vector by about -1/shift, or -1e6; scaling by the shift
  // brings that back to -1.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      step[static_cast<size_t>(r)][static_cast<size_t>(c)] = inverse(r, c) * kInverseShift;
  v = {1.0, 1.0, 1.0, 1.0};
  for (int k = 0; k < kInverseIterations; ++k) {
    applyComplexMatrix(step, v);
    // Normalising after each pass also catches a vector without a symplectic norm, which cannot
    // represent a mode.
    if (symplecticNormalize(v) != 0) return 1;
  }
  return std::fabs(std::abs(lambda) - 1.0) > kEigenTolerance ? 1 : 0;
}

int eigenAnalysis4D(const TransferMatrix& m, Eigenvalues4D& lambda, EigenVectors4D& vectors, Ui& ui) {
  RealMatrix block(4);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) block(r, c) = m[static_cast<size_t>(r)][static_cast<size_t>(c)];
  // The routines work on this copy because they transform it; the inverse iteration below needs
  // the original m. hqr expects the Hessenberg form, so the order is fixed.
  balanceMatrix(block);
  reduceToHessenberg(block);
  std::array<double, 4> re{}, im{};
  std::string message;
  hqr(block, re, im, message);
  if (!message.empty()) {
    ui.message(message, k4DKernelCaption);
    return 1;
  }
  Eigenvalues4D found;
  EigenVectors4D raw;
  for (size_t k = 0; k < 4; ++k) found[k] = {re[k], im[k]};
  auto unsorted = [&] {
    lambda = found;
    vectors = raw;
    return 1;
  };
  // The first failing vector ends the analysis, and those after it are still zero in the unsorted
  // output.
  for (size_t k = 0; k < 4; ++k)
    if (inverseIterationEigenvector(m, found[k], raw.v[k], ui) != 0) return unsorted();

  // Mode selection: a stable eigenvector whose x (or y) part turns the right way, then the
  // eigenvalue conjugate to it. An index is free until it has a position.
  std::array<int, 4> position{-1, -1, -1, -1};
  auto isFree = [&](size_t k) { return position[k] < 0; };
  auto turnsRightWay = [&](size_t k, size_t c) {
    const ComplexVector4& v = raw.v[k];
    // The sign separates a mode from its conjugate: in eigenvectorsFromTwiss4D the ratio has
    // imaginary part -(1 - U)/beta, negative for U below 1.
    return onUnitCircle(found[k]) && v[c] != 0.0 && (v[c + 1] / v[c]).imag() < 0;
  };
  auto firstFree = [&](auto&& accept) -> int {
    for (size_t k = 0; k < 4; ++k)
      if (isFree(k) && accept(k)) return static_cast<int>(k);
    return -1;
  };
  auto conjugateOf = [&](int j) {
    return [&, j](size_t k) {
      return std::abs(found[k] - std::conj(found[static_cast<size_t>(j)])) < kEigenTolerance;
    };
  };
  const int k = firstFree([&](size_t i) { return turnsRightWay(i, 0); });
  if (k < 0) return unsorted();
  const ComplexVector4& vk = raw.v[static_cast<size_t>(k)];
  // The mode with the larger y part takes positions 2 and 3, otherwise 0 and 1. If k goes to 2,
  // its conjugate gets 3 and the other pair gets 0 and 1.
  position[static_cast<size_t>(k)] = std::abs(vk[0]) < std::abs(vk[2]) ? 2 : 0;
  const int l = firstFree(conjugateOf(k));
  if (l < 0) return unsorted();
  position[static_cast<size_t>(l)] = position[static_cast<size_t>(k)] + 1;
  // The second mode is recognised by its y part, whichever pair of positions is left for it.
  const int mm = firstFree([&](size_t i) { return turnsRightWay(i, 2); });
  if (mm < 0) return unsorted();
  position[static_cast<size_t>(mm)] = position[static_cast<size_t>(k)] == 0 ? 2 : 0;
  const int n = firstFree(conjugateOf(mm));
  if (n < 0) return unsorted();
  position[static_cast<size_t>(n)] = position[static_cast<size_t>(mm)] + 1;

  for (size_t i = 0; i < 4; ++i) {
    const auto p = static_cast<size_t>(position[i]);
    lambda[p] = found[i];
    vectors.v[p] = raw.v[i];
  }
  // The same components are made real as in eigenvectorsFromTwiss4D, so both sources of vectors
  // follow one phase convention.
  makeRealPositive(vectors.v[0], 0);
  makeRealPositive(vectors.v[1], 0);
  makeRealPositive(vectors.v[2], 2);
  makeRealPositive(vectors.v[3], 2);
  return 0;
}

// Solves for the dispersion that returns to itself after the period. An eigenvalue of 1 makes I -
// M4 singular; the message is then returned and the dispersion fields are unchanged.
std::string periodicDispersion4D(const TransferMatrix& m, TwissState4D& state) {
  RealMatrix a(4);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      a(r, c) = (r == c ? 1.0 : 0.0) - m[static_cast<size_t>(r)][static_cast<size_t>(c)];
  RealMatrix inverse(4);
  std::string message;
  invertMatrix(a, inverse, message);
  if (!message.empty()) return message;
  std::array<double, 4> d{};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) d[static_cast<size_t>(r)] += inverse(r, c) * m[static_cast<size_t>(c)][5];
  state.dispX = d[0];
  state.dispXpr = d[1];
  state.dispY = d[2];
  state.dispYpr = d[3];
  return {};
}

double tuneFromEigenvalue(Complex lambda) {
  if (lambda == 0.0) return 0;
  // The eigenvalue -i gives 0.25 directly; i gives -0.25, which is moved up to 0.75.
  const double q = -std::arg(lambda) / kTwoPi;
  return q < 0 ? q + 1 : q;
}

}  // namespace kelta
