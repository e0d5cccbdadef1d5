// Dense LU factorisation with partial pivoting, for the small equilibrium
// systems of the force model (at most 18 x 18).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace pivrax::lu {

// Row-major dense matrix.
struct Matrix {
  std::size_t rows = 0;
  std::size_t cols = 0;
  std::vector<double> a;

  Matrix() = default;
  Matrix(std::size_t r, std::size_t c) : rows(r), cols(c), a(r * c, 0.0) {}
  double& at(std::size_t r, std::size_t c) { return a[r * cols + c]; }
  double at(std::size_t r, std::size_t c) const { return a[r * cols + c]; }
  // Makes the matrix r x c and all zero, keeping its storage.
  void reset(std::size_t r, std::size_t c) {
    rows = r;
    cols = c;
    a.assign(r * c, 0.0);
  }
};

struct Factors {
  Matrix lu;                      // L below the diagonal (unit diagonal implied), U on and above
  std::vector<std::size_t> perm;  // row i of the factorised matrix is row perm[i] of the original
  // Where the factors are not exactly zero: the columns of row i's entries
  // of L are nonzero_cols[lower_begin[i] .. upper_begin[i]), those of U
  // right of the diagonal nonzero_cols[upper_begin[i] .. lower_begin[i + 1]),
  // each in increasing order.
  std::vector<std::uint32_t> nonzero_cols;
  std::vector<std::uint32_t> lower_begin;
  std::vector<std::uint32_t> upper_begin;
};

// Factorises a square matrix. In each column the pivot is the row with the
// strictly largest absolute value (the first of equal ones). None when the
// matrix is not square or a pivot is exactly zero (singular).
std::optional<Factors> lu_decompose(const Matrix& m);

// The same into `f`, reusing its storage; false when there are no factors.
bool lu_decompose_into(const Matrix& m, Factors& f);

// Solves A x = b with the factors (forward, then back substitution).
std::vector<double> lu_solve(const Factors& f, const std::vector<double>& b);

// Solves A x = b for several right-hand sides at once. `rhs` holds them
// interleaved: entry (row i, case k) at rhs[i * cases + k]; the solutions come
// back in the same layout. Each case's arithmetic is exactly that of lu_solve.
// `scratch` is working storage that can be kept from one call to the next.
void lu_solve_many(const Factors& f, std::vector<double>& rhs, std::size_t cases, std::vector<double>& scratch);
void lu_solve_many(const Factors& f, std::vector<double>& rhs, std::size_t cases);

// lu_decompose_into and then lu_solve_many in one: false (rhs untouched)
// when there are no factors.
bool lu_factor_and_solve(const Matrix& m, Factors& f, std::vector<double>& rhs, std::size_t cases,
                         std::vector<double>& scratch);

}  // namespace pivrax::lu
