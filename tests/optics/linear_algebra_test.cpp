#include "optics/linear_algebra.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "common/units.h"
#include "optics/transfer_matrix.h"

namespace kelta {
namespace {

// Every expected value is matched by a distinct computed one within tol.
void expectSameSpectrum(const std::vector<Complex>& computed, const std::vector<Complex>& expected,
                        double tol) {
  ASSERT_EQ(computed.size(), expected.size());
  std::vector<bool> used(computed.size(), false);
  for (const Complex& e : expected) {
    bool found = false;
    for (size_t i = 0; i < computed.size(); ++i) {
      if (!used[i] && std::abs(computed[i] - e) < tol) {
        used[i] = found = true;
        break;
      }
    }
    EXPECT_TRUE(found) << "eigenvalue " << e.real() << " + " << e.imag() << "i not found";
  }
}

// Complex pairs come as (re, -|im|), (re, +|im|).
void expectConjugatePairsNegativeFirst(const std::vector<Complex>& values) {
  for (size_t i = 0; i < values.size(); ++i) {
    if (values[i].imag() == 0.0) continue;
    ASSERT_LT(values[i].imag(), 0.0) << "pair at " << i;
    ASSERT_LT(i + 1, values.size());
    EXPECT_EQ(values[i + 1].real(), values[i].real());
    EXPECT_EQ(values[i + 1].imag(), -values[i].imag());
    ++i;
  }
}

// Monic polynomial with the given roots; coefficients c[0] + c[1] x + ... (leading 1 last).
std::vector<double> polynomialFromRoots(const std::vector<double>& realRoots,
                                        const std::vector<double>& imaginaryPairs) {
  std::vector<double> c{1.0};
  auto multiply = [&c](const std::vector<double>& factor) {
    std::vector<double> r(c.size() + factor.size() - 1, 0.0);
    for (size_t i = 0; i < c.size(); ++i)
      for (size_t j = 0; j < factor.size(); ++j) r[i + j] += c[i] * factor[j];
    c = r;
  };
  for (double root : realRoots) multiply({-root, 1.0});
  for (double b : imaginaryPairs) multiply({b * b, 0.0, 1.0});  // x^2 + b^2: roots +-ib
  return c;
}

// Companion matrix: ones below the diagonal, last column -c[0..n-1]; its characteristic
// polynomial is c.
RealMatrix companion(const std::vector<double>& c) {
  const int n = static_cast<int>(c.size()) - 1;
  RealMatrix m(n);
  for (int i = 1; i < n; ++i) m(i, i - 1) = 1.0;
  for (int i = 0; i < n; ++i) m(i, n - 1) = -c[static_cast<size_t>(i)];
  return m;
}

// A symplectic 4x4 one-turn map T diag(R1, R2) T^-1 with T = (roll) diag(B1, B2), where
// B = [[sqrt(b), 0], [-a/sqrt(b), 1/sqrt(b)]] normalises a plane and the roll couples x and y.
// Stable planes rotate by mu; an unstable one (hyperbolic = true) is [[cosh, sinh], [sinh, cosh]].
TransferMatrix coupledOneTurnMap(double mu1, double mu2, bool hyperbolic) {
  auto normalising = [](TransferMatrix& t, int k, double beta, double alfa, bool inverse) {
    const double r = std::sqrt(beta);
    t[k][k] = inverse ? 1 / r : r;
    t[k + 1][k] = inverse ? alfa / r : -alfa / r;
    t[k + 1][k + 1] = inverse ? r : 1 / r;
  };
  TransferMatrix b = identityMatrix(), bInverse = identityMatrix(), rotation = identityMatrix();
  normalising(b, 0, 300.0, 1.2, false);
  normalising(b, 2, 50.0, -0.7, false);
  normalising(bInverse, 0, 300.0, 1.2, true);
  normalising(bInverse, 2, 50.0, -0.7, true);
  rotation[0][0] = rotation[1][1] = std::cos(mu1);
  rotation[0][1] = std::sin(mu1);
  rotation[1][0] = -std::sin(mu1);
  if (hyperbolic) {
    rotation[2][2] = rotation[3][3] = std::cosh(mu2);
    rotation[2][3] = rotation[3][2] = std::sinh(mu2);
  } else {
    rotation[2][2] = rotation[3][3] = std::cos(mu2);
    rotation[2][3] = std::sin(mu2);
    rotation[3][2] = -std::sin(mu2);
  }
  TransferMatrix m;
  matrixProduct(m, rotation, bInverse);
  matrixProduct(m, b, m);
  matrixProduct(m, tiltMatrix(-0.4), m);
  matrixProduct(m, m, tiltMatrix(0.4));
  return m;
}

RealMatrix transverseBlock(const TransferMatrix& m) {
  RealMatrix a(4);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) a(i, j) = m[static_cast<size_t>(i)][static_cast<size_t>(j)];
  return a;
}

TEST(LinearAlgebraEigenvalues, IdentityHasFourUnitRoots) {
  std::string message;
  const auto values = eigenvalues(RealMatrix::identity(4), message);
  EXPECT_TRUE(message.empty());
  for (const Complex& v : values) {
    EXPECT_EQ(v.real(), 1.0);
    EXPECT_EQ(v.imag(), 0.0);
  }
}

TEST(LinearAlgebraEigenvalues, RotationBlocksGiveConjugatePairsNegativeFirst) {
  // Each block ((cos mu, sin mu), (-sin mu, cos mu)) has the roots cos mu -+ i sin mu.
  const double mu1 = 0.7, mu2 = 2.4;
  RealMatrix m(4);
  m(0, 0) = m(1, 1) = std::cos(mu1);
  m(0, 1) = std::sin(mu1);
  m(1, 0) = -std::sin(mu1);
  m(2, 2) = m(3, 3) = std::cos(mu2);
  m(2, 3) = std::sin(mu2);
  m(3, 2) = -std::sin(mu2);
  std::string message;
  const auto values = eigenvalues(m, message);
  EXPECT_TRUE(message.empty());
  expectConjugatePairsNegativeFirst(values);
  expectSameSpectrum(
      values, {std::polar(1.0, mu1), std::polar(1.0, -mu1), std::polar(1.0, mu2), std::polar(1.0, -mu2)},
      1e-14);
}

TEST(LinearAlgebraEigenvalues, DiagonalAndTriangularMatricesShowTheirDiagonal) {
  RealMatrix diagonal(5);
  const std::vector<double> d{3.0, -1.0, 2.0, 5.0, 0.0};
  for (int i = 0; i < 5; ++i) diagonal(i, i) = d[static_cast<size_t>(i)];
  RealMatrix triangular = diagonal;
  for (int i = 0; i < 5; ++i)
    for (int j = i + 1; j < 5; ++j) triangular(i, j) = 0.3 * (i + 2 * j) - 1.0;
  for (const RealMatrix* m : {&diagonal, &triangular}) {
    std::string message;
    const auto values = eigenvalues(*m, message);
    EXPECT_TRUE(message.empty());
    expectSameSpectrum(values, {3.0, -1.0, 2.0, 5.0, 0.0}, 1e-12);
  }
}

TEST(LinearAlgebraEigenvalues, CompanionMatrixHasThePolynomialRoots) {
  struct Case {
    std::vector<double> realRoots;
    std::vector<double> imaginaryPairs;
  };
  const std::vector<Case> cases{
      {{1.0, 2.0, 3.0, -4.0}, {2.0}},        // order 6, one complex pair
      {{0.5, -0.25}, {1.0, 3.0}},            // order 6, two complex pairs
      {{1.0, 2.0, 3.0, 4.0, 5.0, 6.0}, {}},  // order 6, real, a mildly ill-conditioned case
      {{-2.0, 7.0}, {}},                     // order 2
  };
  for (const Case& c : cases) {
    std::string message;
    const auto values = eigenvalues(companion(polynomialFromRoots(c.realRoots, c.imaginaryPairs)), message);
    EXPECT_TRUE(message.empty());
    std::vector<Complex> expected(c.realRoots.begin(), c.realRoots.end());
    for (double b : c.imaginaryPairs) {
      expected.emplace_back(0.0, b);
      expected.emplace_back(0.0, -b);
    }
    expectSameSpectrum(values, expected, 1e-9);
    expectConjugatePairsNegativeFirst(values);
  }
}

TEST(LinearAlgebraEigenvalues, SymplecticOneTurnMapHasReciprocalPairs) {
  // The coupled map is symplectic: A^T J A = J with J the 4x4 symplectic unit.
  const TransferMatrix stable = coupledOneTurnMap(0.9, 2.2, false);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      double sum = 0.0;  // (A^T J A)_ij, J = diag(((0,1),(-1,0)), ((0,1),(-1,0)))
      for (int k = 0; k < 4; k += 2) sum += stable[k][i] * stable[k + 1][j] - stable[k + 1][i] * stable[k][j];
      const double j0 = (i % 2 == 0 && j == i + 1) ? 1.0 : (j % 2 == 0 && i == j + 1) ? -1.0 : 0.0;
      ASSERT_NEAR(sum, j0, 1e-12);
    }
  std::string message;
  auto values = eigenvalues(transverseBlock(stable), message);
  EXPECT_TRUE(message.empty());
  expectConjugatePairsNegativeFirst(values);
  for (const Complex& v : values) EXPECT_NEAR(std::abs(v), 1.0, 1e-12);  // on the unit circle
  expectSameSpectrum(
      values, {std::polar(1.0, 0.9), std::polar(1.0, -0.9), std::polar(1.0, 2.2), std::polar(1.0, -2.2)},
      1e-12);

  // An unstable plane gives the real reciprocal pair e^g, e^-g.
  values = eigenvalues(transverseBlock(coupledOneTurnMap(0.9, 0.3, true)), message);
  EXPECT_TRUE(message.empty());
  expectSameSpectrum(values, {std::polar(1.0, 0.9), std::polar(1.0, -0.9), std::exp(0.3), std::exp(-0.3)},
                     1e-12);
}

TEST(LinearAlgebraEigenvalues, NonFiniteMatrixReportsTooManyIterations) {
  // NaN is never negligible, so the leading 3x3 block never deflates; the last root (1) is found
  // first and the others stay 0.
  auto stuck = [] {
    RealMatrix m = RealMatrix::identity(4);
    m(1, 0) = m(2, 1) = std::nan("");
    m(0, 3) = 2.0;
    return m;
  };
  RealMatrix m = stuck();
  std::string message;
  std::vector<double> wr(4, 7.0), wi(4, 7.0);
  hqr(m, wr, wi, message);
  EXPECT_EQ(message, "Too many iterations in hqr at eigen values computation. ");
  EXPECT_EQ(wr, (std::vector<double>{0, 0, 0, 1}));
  EXPECT_EQ(wi, (std::vector<double>{0, 0, 0, 0}));
  message = "earlier. ";
  RealMatrix again = stuck();
  hqr(again, wr, wi, message);
  EXPECT_EQ(message, "earlier. Too many iterations in hqr at eigen values computation. ");
}

TEST(LinearAlgebraBalance, ScalesByPowersOfTwoAndKeepsTheSpectrum) {
  // D A D^-1 with a wildly varying D has the spectrum of A; balancing undoes most of D.
  const RealMatrix a{{4, 1, 0.5, 2}, {1, 3, 1, 0.2}, {0.3, 1, 2, 1}, {2, 0.5, 1, 1}};
  const std::vector<double> d{1.0, 1e6, 1e-4, 3e3};
  RealMatrix skewed(4);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      skewed(i, j) = d[static_cast<size_t>(i)] * a(i, j) / d[static_cast<size_t>(j)];
  RealMatrix balanced = skewed;
  balanceMatrix(balanced);
  for (int i = 0; i < 4; ++i) {
    double row = 0.0, column = 0.0;
    for (int j = 0; j < 4; ++j) {
      // Each element is the original times an exact power of two.
      const double ratio = std::log2(balanced(i, j) / skewed(i, j));
      EXPECT_EQ(ratio, std::round(ratio));
      if (j != i) {
        row += std::fabs(balanced(i, j));
        column += std::fabs(balanced(j, i));
      }
    }
    EXPECT_LT(row / column, 8.0);
    EXPECT_GT(row / column, 1.0 / 8.0);
  }
  std::string message;
  const auto reference = eigenvalues(a, message);
  RealMatrix h = balanced;
  reduceToHessenberg(h);
  std::vector<double> wr(4), wi(4);
  hqr(h, wr, wi, message);
  EXPECT_TRUE(message.empty());
  std::vector<Complex> values;
  for (int i = 0; i < 4; ++i) values.emplace_back(wr[static_cast<size_t>(i)], wi[static_cast<size_t>(i)]);
  expectSameSpectrum(values, reference, 1e-9);
}

TEST(LinearAlgebraHessenberg, ZeroesBelowTheSubdiagonalApartFromMultipliers) {
  // The trace and the determinant (invariants) are kept; hqr ignores the multipliers.
  const RealMatrix a{{1, 2, 3, 4}, {5, 6, 7, 8}, {2, -1, 4, 3}, {9, 1, -2, 5}};
  RealMatrix h = a;
  reduceToHessenberg(h);
  EXPECT_NEAR(h(0, 0) + h(1, 1) + h(2, 2) + h(3, 3), 16.0, 1e-12);
  for (int i = 2; i < 4; ++i)
    for (int j = 0; j < i - 1; ++j) EXPECT_LE(std::fabs(h(i, j)), 1.0);  // |multiplier| <= 1
  std::string message;
  std::vector<double> wr(4), wi(4);
  hqr(h, wr, wi, message);
  Complex product = 1.0;
  for (int i = 0; i < 4; ++i) product *= Complex(wr[static_cast<size_t>(i)], wi[static_cast<size_t>(i)]);
  // det a by cofactor expansion = -440.
  EXPECT_NEAR(product.real(), -440.0, 1e-9);
  EXPECT_NEAR(product.imag(), 0.0, 1e-9);
}

void expectIdentityProduct(const RealMatrix& a, const RealMatrix& inverse, double tol) {
  const int n = a.order();
  ASSERT_EQ(inverse.order(), n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      double left = 0.0, right = 0.0;
      for (int k = 0; k < n; ++k) {
        left += a(i, k) * inverse(k, j);
        right += inverse(i, k) * a(k, j);
      }
      EXPECT_NEAR(left, i == j ? 1.0 : 0.0, tol) << i << "," << j;
      EXPECT_NEAR(right, i == j ? 1.0 : 0.0, tol) << i << "," << j;
    }
}

TEST(LinearAlgebraLu, InverseTimesMatrixIsIdentity) {
  const std::vector<RealMatrix> cases{
      RealMatrix::identity(4),
      {{0, 1}, {1, 0}},                                            // needs a row interchange
      {{1, 2, 3, 4}, {5, 6, 7, 8}, {2, -1, 4, 3}, {9, 1, -2, 5}},  // general
      {{1e-8, 1, 0}, {1, 1, 1}, {0, 1, 2e6}},                      // badly scaled rows
      RealMatrix(coupledOneTurnMap(0.9, 2.2, false)),              // 6x6 transfer matrix
  };
  for (const RealMatrix& a : cases) {
    RealMatrix y;
    std::string message;
    invertMatrix(a, y, message);
    EXPECT_TRUE(message.empty());
    expectIdentityProduct(a, y, 1e-9);
  }
  // The identity is its own inverse, exactly.
  RealMatrix y;
  std::string message;
  invertMatrix(RealMatrix::identity(4), y, message);
  EXPECT_EQ(y, RealMatrix::identity(4));
}

TEST(LinearAlgebraLu, SolvesAndGivesTheDeterminantThroughTheParity) {
  struct Case {
    RealMatrix a;
    double determinant;
  };
  const std::vector<Case> cases{
      {{{0, 1}, {1, 0}}, -1.0},                                              // one interchange
      {{{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}, 1.0},                              // cyclic: two
      {{{1, 2, 3, 4}, {5, 6, 7, 8}, {2, -1, 4, 3}, {9, 1, -2, 5}}, -440.0},  // by cofactors
      {{{2, 1, 0}, {0, 3, 1}, {0, 0, 4}}, 24.0},                             // triangular
  };
  for (const Case& c : cases) {
    RealMatrix lu = c.a;
    const int n = lu.order();
    std::vector<int> index(static_cast<size_t>(n));
    int parity = 0;
    std::string message;
    ludcmp(lu, index, parity, message);
    EXPECT_TRUE(message.empty());
    double determinant = parity;
    for (int i = 0; i < n; ++i) determinant *= lu(i, i);
    EXPECT_NEAR(determinant, c.determinant, 1e-9);
    // Right-hand sides with leading zeros and without.
    for (int first = 0; first < n; ++first) {
      std::vector<double> x(static_cast<size_t>(n), 0.0), b(static_cast<size_t>(n), 0.0);
      for (int i = first; i < n; ++i) x[static_cast<size_t>(i)] = 1.5 - i;
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) b[static_cast<size_t>(i)] += c.a(i, j) * x[static_cast<size_t>(j)];
      luSolve(lu, index, b);
      for (int i = 0; i < n; ++i) EXPECT_NEAR(b[static_cast<size_t>(i)], x[static_cast<size_t>(i)], 1e-12);
    }
  }
}

TEST(LinearAlgebraLu, ZeroRowIsSingularAndLeavesTheResultAlone) {
  const RealMatrix a{{1, 2, 3}, {0, 0, 0}, {4, 5, 6}};
  RealMatrix y{{7, 7}, {7, 7}};
  const RealMatrix before = y;
  std::string message;
  invertMatrix(a, y, message);
  EXPECT_EQ(message, "Singular matrix in routine ludcmp. ");
  EXPECT_EQ(y, before);

  ComplexMatrix c{{{1, 1}, {0, 2}}, {{0, 0}, {0, 0}}};
  ComplexMatrix cy(1);
  cy(0, 0) = 7.0;
  const ComplexMatrix cBefore = cy;
  message = "prior. ";
  invertMatrix_compl(c, cy, message);
  EXPECT_EQ(message, "prior. Singular matrix in routine ludcmp_compl. ");
  EXPECT_EQ(cy, cBefore);
}

TEST(LinearAlgebraLu, ZeroPivotDuringEliminationIsReplacedByATinyOne) {
  // Rows are not zero but the second pivot cancels exactly: no error, huge finite elements.
  const RealMatrix a{{1, 1}, {1, 1}};
  RealMatrix y;
  std::string message;
  invertMatrix(a, y, message);
  EXPECT_TRUE(message.empty());
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) {
      EXPECT_TRUE(std::isfinite(y(i, j)));
      EXPECT_GT(std::fabs(y(i, j)), 1e19);
    }
}

TEST(LinearAlgebraLu, ComplexInverseMatchesTheClosedForm) {
  // [[a, b], [c, d]]^-1 = [[d, -b], [-c, a]] / (ad - bc).
  const Complex a(1, 2), b(-0.5, 3), c(0, -1), d(4, 0.25);
  const ComplexMatrix m{{a, b}, {c, d}};
  ComplexMatrix y;
  std::string message;
  invertMatrix_compl(m, y, message);
  EXPECT_TRUE(message.empty());
  const Complex det = a * d - b * c;
  EXPECT_LT(std::abs(y(0, 0) - d / det), 1e-14);
  EXPECT_LT(std::abs(y(0, 1) + b / det), 1e-14);
  EXPECT_LT(std::abs(y(1, 0) + c / det), 1e-14);
  EXPECT_LT(std::abs(y(1, 1) - a / det), 1e-14);

  // A 4x4 complex matrix with a zero leading element (needs pivoting).
  ComplexMatrix big(4);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) big(i, j) = Complex(std::sin(1.0 + i + 3 * j), std::cos(2.0 * i - j));
  big(0, 0) = 0.0;
  ComplexMatrix inverse;
  invertMatrix_compl(big, inverse, message);
  EXPECT_TRUE(message.empty());
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      Complex sum = 0.0;
      for (int k = 0; k < 4; ++k) sum += big(i, k) * inverse(k, j);
      EXPECT_LT(std::abs(sum - (i == j ? 1.0 : 0.0)), 1e-12);
    }
}

TEST(LinearAlgebraComplex, MatrixTimesVector) {
  ComplexMatrix4 b{};
  // A cyclic shift times i: (B v)_i = i v_(i+1).
  for (size_t i = 0; i < 4; ++i) b[i][(i + 1) % 4] = Complex(0, 1);
  b[2][2] = 2.0;
  ComplexVector4 v{Complex(1, 1), Complex(2, 0), Complex(0, 3), Complex(-1, 0)};
  applyComplexMatrix(b, v);
  EXPECT_EQ(v[0], Complex(0, 2));                   // i * 2
  EXPECT_EQ(v[1], Complex(-3, 0));                  // i * 3i
  EXPECT_EQ(v[2], Complex(0, 6) + Complex(0, -1));  // 2 * 3i + i * (-1)
  EXPECT_EQ(v[3], Complex(-1, 1));                  // i * (1 + i)
}

TEST(LinearAlgebraComplex, SymplecticNormalisation) {
  // s = i v^+ S v = 2 Im(conj(x) x' ... ) summed over the planes; after normalisation |s| = 2.
  auto s = [](const ComplexVector4& v) {
    return 2.0 * (v[1].real() * v[0].imag() - v[1].imag() * v[0].real() + v[3].real() * v[2].imag() -
                  v[3].imag() * v[2].real());
  };
  ComplexVector4 unit{Complex(1, 0), Complex(0, -1), 0.0, 0.0};
  const ComplexVector4 unitCopy = unit;
  EXPECT_EQ(symplecticNormalize(unit), 0);
  EXPECT_EQ(unit, unitCopy);

  ComplexVector4 zero{Complex(1, 0), Complex(1, 0), 0.0, 0.0};
  const ComplexVector4 zeroCopy = zero;
  EXPECT_EQ(symplecticNormalize(zero), 1);
  EXPECT_EQ(zero, zeroCopy);

  // An eigenvector of a coupled plane, scaled and with arbitrary phase, keeps its direction.
  const double beta = 400.0, alfa = -1.3;
  const Complex phase = 3.7 * std::polar(1.0, 0.8);
  const ComplexVector4 eigen{std::sqrt(beta) * phase, -Complex(alfa, 1) / std::sqrt(beta) * phase,
                             Complex(2.0, 0.5) * phase, Complex(-0.01, 0.03) * phase};
  for (double sign : {1.0, -1.0}) {
    ComplexVector4 v = eigen;
    if (sign < 0)
      for (Complex& z : v) z = std::conj(z);  // conjugation flips the sign of s
    const double before = s(v);
    const ComplexVector4 original = v;
    EXPECT_EQ(symplecticNormalize(v), 0);
    EXPECT_NEAR(s(v), std::copysign(2.0, before), 1e-12);
    const Complex ratio = v[0] / original[0];
    EXPECT_NEAR(ratio.imag(), 0.0, 1e-15);
    for (size_t i = 0; i < 4; ++i) EXPECT_LT(std::abs(v[i] - ratio * original[i]), 1e-14);
  }
}

TEST(LinearAlgebraAngles, WrapAngleTable) {
  struct Case {
    double phi, expected;
  };
  const Case cases[] = {
      {0.0, 0.0},
      {1.0, 1.0},
      {-3.0, -3.0},
      {kPi, kPi},       // the upper end stays
      {-kPi, kPi},      // the lower end goes to the upper one
      {3 * kPi, -kPi},  // odd multiples beyond land on the other end
      {-3 * kPi, kPi},
      {-1.5 * kPi, 0.5 * kPi},
      {7.0, 7.0 - 2 * kPi},
      {2 * kPi + 0.5, 0.5},
      {-2 * kPi - 0.5, -0.5},
      {100.0, 100.0 - 32 * kPi},  // (100 + pi)/(2 pi) = 16.4
      {-100.0, -100.0 + 32 * kPi},
  };
  for (const Case& c : cases) EXPECT_NEAR(wrapAngle(c.phi), c.expected, 1e-13) << c.phi;
}

}  // namespace
}  // namespace kelta
