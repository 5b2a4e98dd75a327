#pragma once
// Dense linear algebra on small square matrices (order 4 for the coupled optics, 4 or 6 for the
// trajectory closing): eigenvalues of a real matrix, LU decompositions and inverses, and the
// small complex helpers of the coupled optics. Indices are 0-based.
//
// Failures are appended to a caller's message text; the caller empties it before the call and
// treats a non-empty text as failure.
#include <array>
#include <complex>
#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelta {

using Complex = std::complex<double>;
using ComplexVector4 = std::array<Complex, 4>;
using ComplexMatrix4 = std::array<ComplexVector4, 4>;

inline constexpr std::string_view kHqrIterationsMessage =
    "Too many iterations in hqr at eigen values computation. ";
inline constexpr std::string_view kSingularMessage = "Singular matrix in routine ludcmp. ";
inline constexpr std::string_view kSingularComplexMessage = "Singular matrix in routine ludcmp_compl. ";

// A square matrix of order n, row-major, element (i, j) at row i and column j.
template <typename T>
class SquareMatrix {
 public:
  SquareMatrix() = default;
  explicit SquareMatrix(int order) : order_(order), data_(static_cast<size_t>(order * order)) {}
  SquareMatrix(std::initializer_list<std::initializer_list<T>> rows)
      : SquareMatrix(static_cast<int>(rows.size())) {
    int i = 0;
    for (const auto& row : rows) {
      int j = 0;
      for (const T& value : row) {
        if (j < order_) (*this)(i, j) = value;
        ++j;
      }
      ++i;
    }
  }
  // From a fixed-size array such as a TransferMatrix.
  template <typename U, size_t N>
  explicit SquareMatrix(const std::array<std::array<U, N>, N>& m) : SquareMatrix(static_cast<int>(N)) {
    for (size_t i = 0; i < N; ++i)
      for (size_t j = 0; j < N; ++j) (*this)(static_cast<int>(i), static_cast<int>(j)) = m[i][j];
  }

  static SquareMatrix identity(int order) {
    SquareMatrix m(order);
    for (int i = 0; i < order; ++i) m(i, i) = T(1);
    return m;
  }

  int order() const { return order_; }
  T& operator()(int i, int j) { return data_[static_cast<size_t>(i * order_ + j)]; }
  const T& operator()(int i, int j) const { return data_[static_cast<size_t>(i * order_ + j)]; }

  // The upper-left N x N block as a fixed-size array (N must not exceed the order).
  template <size_t N>
  std::array<std::array<T, N>, N> toArray() const {
    std::array<std::array<T, N>, N> m{};
    for (size_t i = 0; i < N; ++i)
      for (size_t j = 0; j < N; ++j) m[i][j] = (*this)(static_cast<int>(i), static_cast<int>(j));
    return m;
  }

  friend bool operator==(const SquareMatrix&, const SquareMatrix&) = default;

 private:
  int order_ = 0;
  std::vector<T> data_;
};

using RealMatrix = SquareMatrix<double>;
using ComplexMatrix = SquareMatrix<Complex>;

// Scales rows and columns by powers of two so that row and column norms become comparable;
// the eigenvalues are unchanged and better conditioned.
void balanceMatrix(RealMatrix& a);

// Similarity transformation to upper Hessenberg form by Gaussian elimination with pivoting.
// The multipliers are left below the subdiagonal; hqr ignores them.
void reduceToHessenberg(RealMatrix& a);

// All eigenvalues of an upper Hessenberg matrix (a is destroyed). wr and wi receive the real
// and imaginary parts, at least order() entries each; a complex pair is stored with the
// negative imaginary part first. After 30 iterations on one root the message is appended and
// the eigenvalues not yet found are left 0.
void hqr(RealMatrix& a, std::span<double> wr, std::span<double> wi, std::string& message);

// balanceMatrix, reduceToHessenberg and hqr on a copy of a.
std::vector<Complex> eigenvalues(const RealMatrix& a, std::string& message);

// LU decomposition with implicit partial pivoting: a is replaced by the unit lower factor
// (below the diagonal) and the upper factor (on and above it) of its row-permuted self.
// index[i] is the row interchanged with row i at step i; parity is +1 or -1 for an even or odd
// number of interchanges. A zero row appends the message and returns at once.
void ludcmp(RealMatrix& a, std::span<int> index, int& parity, std::string& message);
// Solves a x = b for a decomposed by ludcmp; b is replaced by x.
void luSolve(const RealMatrix& a, std::span<const int> index, std::span<double> b);
// y = a^-1. On a singular a the message of ludcmp is appended and y is left unchanged.
void invertMatrix(const RealMatrix& a, RealMatrix& y, std::string& message);

void ludcmp_compl(ComplexMatrix& a, std::span<int> index, int& parity, std::string& message);
void luSolve_compl(const ComplexMatrix& a, std::span<const int> index, std::span<Complex> b);
void invertMatrix_compl(const ComplexMatrix& a, ComplexMatrix& y, std::string& message);

// v <- B v.
void applyComplexMatrix(const ComplexMatrix4& b, ComplexVector4& v);

// Rescales an eigenvector so that s = i v^+ S v (S the 4x4 symplectic unit) has |s| = 2, its
// sign kept. Returns 0, or 1 with v unchanged when |s| <= 1e-60.
int symplecticNormalize(ComplexVector4& v);

// The same angle reduced to one turn around zero, [-pi, pi].
double wrapAngle(double phi);

}  // namespace kelta
