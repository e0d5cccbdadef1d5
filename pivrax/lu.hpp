// Dense LU factorisation with partial pivoting, for the small equilibrium
// systems of the force model (at most 18 x 18).
#pragma once

#include <cstddef>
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
};

struct Factors {
  Matrix lu;                      // L below the diagonal (unit diagonal implied), U on and above
  std::vector<std::size_t> perm;  // row i of the factorised matrix is row perm[i] of the original
};

// Factorises a square matrix. In each column the pivot is the row with the
// strictly largest absolute value (the first of equal ones). None when the
// matrix is not square or a pivot is exactly zero (singular).
std::optional<Factors> lu_decompose(const Matrix& m);

// Solves A x = b with the factors (forward, then back substitution).
std::vector<double> lu_solve(const Factors& f, const std::vector<double>& b);

// Solves A x = b for several right-hand sides at once. `rhs` holds them
// interleaved: entry (row i, case k) at rhs[i * cases + k]; the solutions come
// back in the same layout. Each case's arithmetic is exactly that of lu_solve.
void lu_solve_many(const Factors& f, std::vector<double>& rhs, std::size_t cases);

// Solves A x = b for each right-hand side; none when A is singular.
std::optional<std::vector<std::vector<double>>> solve_multi(const Matrix& m,
                                                            const std::vector<std::vector<double>>& rhs);

}  // namespace pivrax::lu
