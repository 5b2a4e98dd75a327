/*
 * Solves and inverts real and complex linear systems, finds the eigenvalues of a general real
 * matrix, and scales complex 4-vectors and wraps angles. One set of templates serves both number
 * types: the factoring step overwrites the matrix with its factors and records the row
 * interchanges, and the solving step needs both unchanged. Eigenvalues come from balancing, then
 * Hessenberg reduction, then shifted QR, each step working on the result of the one before. The
 * factoring and eigenvalue routines report failure by appending to the caller's message.
 */
#include "optics/linear_algebra.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "common/units.h"

namespace kelta {

namespace {

// Balancing uses powers of two so that the scaling itself is exact.
constexpr double kRadix = 2.0;
constexpr double kRadixSquared = kRadix * kRadix;
// A scaling is kept only when it shrinks the row plus column norm by at least 5 %.
constexpr double kBalanceGain = 0.95;
constexpr int kMaxIterationsPerRoot = 30;
// A pivot that is exactly zero is replaced by this tiny value so that the elimination goes on.
constexpr double kTinyPivot = 1.0e-20;
constexpr double kInverseTwoPi = 1.0 / (2.0 * kPi);

// Zero counts as positive, so a non-zero magnitude never turns into zero; adding the result to the
// value that gave the sign cannot cancel.
double withSignOf(double magnitude, double sign) {
  return sign >= 0.0 ? std::fabs(magnitude) : -std::fabs(magnitude);
}

double magnitude(double x) { return std::fabs(x); }
double magnitude(const Complex& z) { return std::sqrt(z.real() * z.real() + z.imag() * z.imag()); }

double quotient(double a, double b) { return a / b; }
// a / z as a times conj(z) / |z|^2.
Complex quotient(const Complex& a, const Complex& z) {
  const double n = z.real() * z.real() + z.imag() * z.imag();
  return a * Complex(z.real() / n, -z.imag() / n);
}

// Crout's method: for column j, first the upper factor above the diagonal, then the candidates
// for the pivot on and below it, each row weighed by its scale.
template <typename T>
void decompose(SquareMatrix<T>& a, std::span<int> index, int& parity, std::string& message,
               std::string_view singularMessage) {
  const int n = a.order();
  std::vector<double> rowScale(static_cast<size_t>(n));
  parity = 1;
  for (int i = 0; i < n; ++i) {
    double largest = 0.0;
    for (int j = 0; j < n; ++j) largest = std::max(largest, magnitude(a(i, j)));
    if (largest == 0.0) {
      // The matrix is still unfactored and index unset here, so a caller must check whether the
      // message grew before solving.
      message += singularMessage;
      return;
    }
    // Weighing by row size keeps a row from winning merely through its units: of rows (2, 1000)
    // and (1, 1) the second gives the first pivot, with weight 1 against 0.002.
    rowScale[static_cast<size_t>(i)] = 1.0 / largest;
  }
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < j; ++i) {
      T sum = a(i, j);
      for (int k = 0; k < i; ++k) sum -= a(i, k) * a(k, j);
      a(i, j) = sum;
    }
    double largest = 0.0;
    int pivotRow = j;
    for (int i = j; i < n; ++i) {
      T sum = a(i, j);
      for (int k = 0; k < j; ++k) sum -= a(i, k) * a(k, j);
      a(i, j) = sum;
      const double weight = rowScale[static_cast<size_t>(i)] * magnitude(sum);
      if (weight >= largest) {
        largest = weight;
        pivotRow = i;
      }
    }
    if (pivotRow != j) {
      // Whole rows are swapped, including the multipliers already stored on the left, so that the
      // lower factor stays matched to its rows.
      for (int k = 0; k < n; ++k) std::swap(a(pivotRow, k), a(j, k));
      parity = -parity;
      // Row j is finished after this step and its scale is not read again, so a one-way copy is
      // enough.
      rowScale[static_cast<size_t>(pivotRow)] = rowScale[static_cast<size_t>(j)];
    }
    // This is the interchange made at step j, not a final permutation; the solver has to replay
    // the entries in order.
    index[static_cast<size_t>(j)] = pivotRow;
    // Only a row of zeros is reported as singular. Rows (1, 2) and (2, 4) pass that test and
    // arrive here with 2 - 0.5 * 4 = 0 as the second pivot.
    if (magnitude(a(j, j)) == 0.0) a(j, j) = T(kTinyPivot);
    for (int i = j + 1; i < n; ++i) a(i, j) = quotient(a(i, j), a(j, j));
  }
}

template <typename T>
void substitute(const SquareMatrix<T>& a, std::span<const int> index, std::span<T> b) {
  const int n = a.order();
  // Forward with the permutation; the sums start at the first non-zero element of b.
  int firstNonZero = -1;
  for (int i = 0; i < n; ++i) {
    // The interchanges of the factoring are replayed on b one at a time, just ahead of the
    // elimination that needs them.
    const auto swapped = static_cast<size_t>(index[static_cast<size_t>(i)]);
    T sum = b[swapped];
    b[swapped] = b[static_cast<size_t>(i)];
    // Leading zeros contribute nothing to the sums; skipping them saves work for the unit vectors
    // used in inversion.
    if (firstNonZero >= 0) {
      for (int j = firstNonZero; j < i; ++j) sum -= a(i, j) * b[static_cast<size_t>(j)];
    } else if (sum != T(0)) {
      firstNonZero = i;
    }
    b[static_cast<size_t>(i)] = sum;
  }
  for (int i = n - 1; i >= 0; --i) {
    T sum = b[static_cast<size_t>(i)];
    for (int j = i + 1; j < n; ++j) sum -= a(i, j) * b[static_cast<size_t>(j)];
    b[static_cast<size_t>(i)] = quotient(sum, a(i, i));
  }
}

template <typename T>
void invert(const SquareMatrix<T>& a, SquareMatrix<T>& y, std::string& message,
            std::string_view singularMessage) {
  const int n = a.order();
  SquareMatrix<T> lu = a;
  std::vector<int> index(static_cast<size_t>(n));
  int parity = 1;
  const size_t messageLength = message.size();
  decompose(lu, std::span<int>(index), parity, message, singularMessage);
  // The message may already hold earlier text, so its growth, not its being non-empty, signals
  // failure; y then keeps its old value.
  if (message.size() != messageLength) return;
  SquareMatrix<T> inverse(n);
  std::vector<T> column(static_cast<size_t>(n));
  // Each solution for a unit vector is one column of the inverse, and the single factoring serves
  // them all.
  for (int j = 0; j < n; ++j) {
    std::fill(column.begin(), column.end(), T(0));
    column[static_cast<size_t>(j)] = T(1);
    substitute(lu, std::span<const int>(index), std::span<T>(column));
    for (int i = 0; i < n; ++i) inverse(i, j) = column[static_cast<size_t>(i)];
  }
  y = std::move(inverse);
}

// Roots of the trailing 2x2 block [[y, b], [c, x]] with w = b c, shifted back by `shift`.
void storeRootPair(double x, double y, double w, double shift, int last, std::span<double> wr,
                   std::span<double> wi) {
  const auto lo = static_cast<size_t>(last - 1), hi = static_cast<size_t>(last);
  const double p = 0.5 * (y - x);
  const double q = p * p + w;
  double z = std::sqrt(std::fabs(q));
  x += shift;
  if (q >= 0.0) {
    // Real pair: the larger root directly, the other from the product of the roots to avoid
    // cancellation.
    z = p + withSignOf(z, p);
    wr[lo] = wr[hi] = x + z;
    // For the block [[2, 1], [1, 2]], p = 0 and w = 1 give z = 1 and the roots 3 and 2 - 1/1 = 1.
    // With z = 0 both roots equal x and the division must be skipped.
    if (z != 0.0) wr[hi] = x - w / z;
    wi[lo] = wi[hi] = 0.0;
  } else {
    wr[lo] = wr[hi] = x + p;
    wi[lo] = -z;
    wi[hi] = z;
  }
}

}  // namespace

// Divides row i and multiplies column i by the same factor, a similarity that keeps the
// eigenvalues while evening out the norms. Sweeps repeat until one changes nothing, because
// scaling one index alters the sums of the others.
void balanceMatrix(RealMatrix& a) {
  const int n = a.order();
  bool scaled = true;
  while (scaled) {
    scaled = false;
    for (int i = 0; i < n; ++i) {
      double column = 0.0, row = 0.0;
      for (int j = 0; j < n; ++j) {
        if (j == i) continue;
        column += std::fabs(a(j, i));
        row += std::fabs(a(i, j));
      }
      // A zero sum cannot be brought level by scaling, and the loops below would never end.
      if (column == 0.0 || row == 0.0) continue;
      const double before = column + row;
      double f = 1.0;
      // Multiplying by the squared radix tracks the column relative to the row, which shrinks by f
      // as the column grows. Column 1 and row 16 give f = 4, and both norms become 4.
      while (column < row / kRadix) {
        f *= kRadix;
        column *= kRadixSquared;
      }
      while (column > row * kRadix) {
        f /= kRadix;
        column /= kRadixSquared;
      }
      if ((column + row) / f < kBalanceGain * before) {
        scaled = true;
        for (int j = 0; j < n; ++j) a(i, j) /= f;
        for (int j = 0; j < n; ++j) a(j, i) *= f;
      }
    }
  }
}

// Gaussian elimination with pivoting, each row operation paired with the inverse column operation
// so that the eigenvalues survive.
void reduceToHessenberg(RealMatrix& a) {
  const int n = a.order();
  for (int m = 1; m + 1 < n; ++m) {
    const int c = m - 1;  // the column being cleared below the subdiagonal
    double pivot = 0.0;
    int pivotRow = m;
    for (int j = m; j < n; ++j) {
      if (std::fabs(a(j, c)) > std::fabs(pivot)) {
        pivot = a(j, c);
        pivotRow = j;
      }
    }
    if (pivotRow != m) {
      // Row and column interchange keeps this a similarity transformation.
      for (int j = c; j < n; ++j) std::swap(a(pivotRow, j), a(m, j));
      for (int j = 0; j < n; ++j) std::swap(a(j, pivotRow), a(j, m));
    }
    if (pivot == 0.0) continue;
    for (int i = m + 1; i < n; ++i) {
      double y = a(i, c);
      if (y == 0.0) continue;
      y /= pivot;
      // The multiplier stays in the cleared position, so entries below the subdiagonal are not
      // zero on return; hqr clears them before its sweeps use them.
      a(i, c) = y;
      for (int j = m; j < n; ++j) a(i, j) -= y * a(m, j);
      for (int j = 0; j < n; ++j) a(j, m) += y * a(j, i);
    }
  }
}

// Expects Hessenberg form and destroys it. Roots split off from the bottom right corner upwards;
// if the iteration limit is reached, those already found remain in wr and wi and the others stay
// zero.
void hqr(RealMatrix& a, std::span<double> wr, std::span<double> wi, std::string& message) {
  const int n = a.order();
  std::fill(wr.begin(), wr.begin() + n, 0.0);
  std::fill(wi.begin(), wi.begin() + n, 0.0);
  if (n == 0) return;

  // Scale for negligible subdiagonal elements when both neighbouring diagonals vanish.
  double norm = std::fabs(a(0, 0));
  for (int i = 1; i < n; ++i)
    for (int j = i - 1; j < n; ++j) norm += std::fabs(a(i, j));

  int last = n - 1;    // last row of the part not yet deflated
  double shift = 0.0;  // accumulated exceptional shifts
  while (last >= 0) {
    int iterations = 0;
    int low = 0;  // first row of the unreduced block that ends at `last`
    do {
      for (low = last; low >= 1; --low) {
        double s = std::fabs(a(low - 1, low - 1)) + std::fabs(a(low, low));
        if (s == 0.0) s = norm;
        // The subdiagonal element counts as zero once adding it to its diagonal neighbours no
        // longer changes their sum in floating point.
        if (std::fabs(a(low, low - 1)) + s == s) {
          a(low, low - 1) = 0.0;
          break;
        }
      }
      double x = a(last, last);
      if (low == last) {
        wr[static_cast<size_t>(last)] = x + shift;
        wi[static_cast<size_t>(last)] = 0.0;
        --last;
        // This jumps to the loop condition, which is now false because last has dropped, so the
        // iteration count restarts for the next root.
        continue;
      }
      double y = a(last - 1, last - 1);
      double w = a(last, last - 1) * a(last - 1, last);
      if (low == last - 1) {
        storeRootPair(x, y, w, shift, last, wr, wi);
        last -= 2;
        continue;
      }
      if (iterations == kMaxIterationsPerRoot) {
        message += kHqrIterationsMessage;
        return;
      }
      if (iterations == 10 || iterations == 20) {
        // Exceptional shift to break a cycle.
        shift += x;
        // What is taken off the diagonal is collected in shift and added back when a root is
        // stored.
        for (int i = 0; i <= last; ++i) a(i, i) -= x;
        const double s = std::fabs(a(last, last - 1)) + std::fabs(a(last - 1, last - 2));
        // These values stand for a pair of shifts with sum 1.5 s and product x y - w = s * s.
        x = y = 0.75 * s;
        w = -0.4375 * s * s;
      }
      ++iterations;

      // Look for two consecutive small subdiagonal elements to start the double-shift sweep.
      double p = 0.0, q = 0.0, r = 0.0, z = 0.0;
      int m = last - 2;
      for (; m >= low; --m) {
        z = a(m, m);
        const double rr = x - z, ss = y - z;
        // p, q and r are proportional to the first column of the matrix times itself with both
        // shifts applied; using only x, y and w keeps the arithmetic real even for complex shifts.
        p = (rr * ss - w) / a(m + 1, m) + a(m, m + 1);
        q = a(m + 1, m + 1) - z - rr - ss;
        r = a(m + 2, m + 1);
        const double scale = std::fabs(p) + std::fabs(q) + std::fabs(r);
        p /= scale;
        q /= scale;
        r /= scale;
        if (m == low) break;
        const double u = std::fabs(a(m, m - 1)) * (std::fabs(q) + std::fabs(r));
        const double v =
            std::fabs(p) * (std::fabs(a(m - 1, m - 1)) + std::fabs(z) + std::fabs(a(m + 1, m + 1)));
        if (u + v == v) break;
      }
      for (int i = m + 2; i <= last; ++i) {
        a(i, i - 2) = 0.0;
        if (i != m + 2) a(i, i - 3) = 0.0;
      }

      // Chase the bulge with Householder reflections of order 3 (2 in the last step).
      for (int k = m; k < last; ++k) {
        if (k != m) {
          p = a(k, k - 1);
          q = a(k + 1, k - 1);
          r = k != last - 1 ? a(k + 2, k - 1) : 0.0;
          x = std::fabs(p) + std::fabs(q) + std::fabs(r);
          if (x != 0.0) {
            p /= x;
            q /= x;
            r /= x;
          }
        }
        const double s = withSignOf(std::sqrt(p * p + q * q + r * r), p);
        if (s == 0.0) continue;
        if (k == m) {
          // The reflection starts inside the block, and of its effect on the column to the left
          // only this sign change matters, the rest being negligible by the test above.
          if (low != m) a(k, k - 1) = -a(k, k - 1);
        } else {
          a(k, k - 1) = -s * x;
        }
        p += s;
        x = p / s;
        y = q / s;
        z = r / s;
        q /= p;
        r /= p;
        // Rows and columns are updated only within the active block, which is enough for
        // eigenvalues but not for eigenvectors.
        for (int j = k; j <= last; ++j) {
          double t = a(k, j) + q * a(k + 1, j);
          if (k != last - 1) {
            t += r * a(k + 2, j);
            a(k + 2, j) -= t * z;
          }
          a(k + 1, j) -= t * y;
          a(k, j) -= t * x;
        }
        const int iMax = std::min(last, k + 3);
        for (int i = low; i <= iMax; ++i) {
          double t = x * a(i, k) + y * a(i, k + 1);
          if (k != last - 1) {
            t += z * a(i, k + 2);
            a(i, k + 2) -= t * r;
          }
          a(i, k + 1) -= t * q;
          a(i, k) -= t;
        }
      }
    } while (low < last - 1);
  }
}

// Works on a copy, so a is untouched. Check the message before using the values, since unfound
// roots come back as zero.
std::vector<Complex> eigenvalues(const RealMatrix& a, std::string& message) {
  const int n = a.order();
  RealMatrix work = a;
  balanceMatrix(work);
  reduceToHessenberg(work);
  std::vector<double> wr(static_cast<size_t>(n)), wi(static_cast<size_t>(n));
  hqr(work, wr, wi, message);
  std::vector<Complex> values(static_cast<size_t>(n));
  for (size_t i = 0; i < values.size(); ++i) values[i] = Complex(wr[i], wi[i]);
  return values;
}

// On success the determinant is parity times the product of the diagonal left in a.
void ludcmp(RealMatrix& a, std::span<int> index, int& parity, std::string& message) {
  decompose(a, index, parity, message, kSingularMessage);
}

// Overwrites b with the solution; the same factors can serve many right-hand sides.
void luSolve(const RealMatrix& a, std::span<const int> index, std::span<double> b) {
  substitute(a, index, b);
}

void invertMatrix(const RealMatrix& a, RealMatrix& y, std::string& message) {
  invert(a, y, message, kSingularMessage);
}

void ludcmp_compl(ComplexMatrix& a, std::span<int> index, int& parity, std::string& message) {
  decompose(a, index, parity, message, kSingularComplexMessage);
}

void luSolve_compl(const ComplexMatrix& a, std::span<const int> index, std::span<Complex> b) {
  substitute(a, index, b);
}

void invertMatrix_compl(const ComplexMatrix& a, ComplexMatrix& y, std::string& message) {
  invert(a, y, message, kSingularComplexMessage);
}

void applyComplexMatrix(const ComplexMatrix4& b, ComplexVector4& v) {
  // A separate result is needed because every component reads all of the old v.
  ComplexVector4 result{};
  for (size_t i = 0; i < 4; ++i)
    for (size_t j = 0; j < 4; ++j) result[i] += b[i][j] * v[j];
  v = result;
}

int symplecticNormalize(ComplexVector4& v) {
  const double s = 2.0 * (v[1].real() * v[0].imag() - v[1].imag() * v[0].real() + v[3].real() * v[2].imag() -
                          v[3].imag() * v[2].real());
  // A vector whose form practically vanishes cannot be scaled and is left unchanged.
  if (std::fabs(s) <= 1e-60) return 1;
  // The form is quadratic in v, so this factor brings its size to 2 and keeps its sign: s = 8
  // gives a factor of 0.5.
  const double factor = std::sqrt(2.0 / std::fabs(s));
  for (Complex& z : v) z *= factor;
  return 0;
}

// Removes whole turns in one step, however large the angle: 1.5 pi gives trunc(1.25) = 1 turn and
// becomes -0.5 pi.
double wrapAngle(double phi) {
  if (phi > kPi) return phi - 2.0 * kPi * std::trunc((phi + kPi) * kInverseTwoPi);
  if (phi > -kPi) return phi;
  return phi + 2.0 * kPi * std::trunc((kPi - phi) * kInverseTwoPi);
}

}  // namespace kelta
