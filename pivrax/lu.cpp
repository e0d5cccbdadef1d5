#include "lu.hpp"

#include <cmath>
#include <utility>

#include "kinetrix/check.hpp"

namespace pivrax::lu {

// Doolittle elimination with row exchanges: for each column k, bring the row
// with the largest |a_ik| (i >= k) to position k, then subtract multiples
// l_ik = a_ik / a_kk of row k from the rows below, storing l_ik in place.
std::optional<Factors> lu_decompose(const Matrix& m) {
  if (m.rows != m.cols) return std::nullopt;
  const std::size_t n = m.rows;
  Factors f{m, std::vector<std::size_t>(n)};
  for (std::size_t i = 0; i < n; ++i) f.perm[i] = i;
  Matrix& a = f.lu;
  for (std::size_t k = 0; k < n; ++k) {
    std::size_t pivot = k;
    double best = std::abs(a.at(k, k));
    for (std::size_t i = k + 1; i < n; ++i) {
      const double v = std::abs(a.at(i, k));
      if (v > best) {
        best = v;
        pivot = i;
      }
    }
    if (best == 0.0) return std::nullopt;
    if (pivot != k) {
      for (std::size_t c = 0; c < n; ++c) std::swap(a.at(k, c), a.at(pivot, c));
      std::swap(f.perm[k], f.perm[pivot]);
    }
    const double diag = a.at(k, k);
    for (std::size_t i = k + 1; i < n; ++i) {
      const double l = a.at(i, k) / diag;
      a.at(i, k) = l;
      if (l == 0.0) continue;
      for (std::size_t c = k + 1; c < n; ++c) a.at(i, c) -= l * a.at(k, c);
    }
  }
  return f;
}

std::vector<double> lu_solve(const Factors& f, const std::vector<double>& b) {
  const std::size_t n = f.lu.rows;
  KINETRIX_CHECK(b.size() == n, "the right-hand side has a row per unknown");
  std::vector<double> x(n);
  for (std::size_t i = 0; i < n; ++i) {
    double s = b[f.perm[i]];
    for (std::size_t c = 0; c < i; ++c) s -= f.lu.at(i, c) * x[c];
    x[i] = s;
  }
  for (std::size_t i = n; i-- > 0;) {
    double s = x[i];
    for (std::size_t c = i + 1; c < n; ++c) s -= f.lu.at(i, c) * x[c];
    x[i] = s / f.lu.at(i, i);
  }
  return x;
}

void lu_solve_many(const Factors& f, std::vector<double>& rhs, std::size_t cases) {
  const std::size_t n = f.lu.rows;
  KINETRIX_CHECK(rhs.size() == n * cases, "one right-hand side per case, interleaved by row");
  std::vector<double> x(n * cases);
  // Forward substitution with the unit lower factor; the cases are independent
  // and run side by side.
  for (std::size_t i = 0; i < n; ++i) {
    double* xi = &x[i * cases];
    const double* bi = &rhs[f.perm[i] * cases];
    for (std::size_t k = 0; k < cases; ++k) xi[k] = bi[k];
    for (std::size_t c = 0; c < i; ++c) {
      const double l = f.lu.at(i, c);
      const double* xc = &x[c * cases];
      for (std::size_t k = 0; k < cases; ++k) xi[k] -= l * xc[k];
    }
  }
  // Back substitution with the upper factor.
  for (std::size_t i = n; i-- > 0;) {
    double* xi = &x[i * cases];
    for (std::size_t c = i + 1; c < n; ++c) {
      const double u = f.lu.at(i, c);
      const double* xc = &x[c * cases];
      for (std::size_t k = 0; k < cases; ++k) xi[k] -= u * xc[k];
    }
    const double d = f.lu.at(i, i);
    for (std::size_t k = 0; k < cases; ++k) xi[k] /= d;
  }
  rhs.swap(x);
}

std::optional<std::vector<std::vector<double>>> solve_multi(const Matrix& m,
                                                            const std::vector<std::vector<double>>& rhs) {
  const auto f = lu_decompose(m);
  if (!f) return std::nullopt;
  std::vector<std::vector<double>> out;
  out.reserve(rhs.size());
  for (const auto& b : rhs) out.push_back(lu_solve(*f, b));
  return out;
}

}  // namespace pivrax::lu
