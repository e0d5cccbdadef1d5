#include "lu.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include "kinetrix/check.hpp"

namespace pivrax::lu {

// The force systems are sparse (an 18 x 18 six-bar system has about 44
// nonzero entries, and its factors about 40 off the diagonal), so the
// elimination and the substitutions visit only the entries that are not
// exactly zero. Leaving out a product with an exact zero changes nothing
// while every value is finite: no entry here is ever -0 before a division
// (sums start from +0, and x - y is -0 only for x = -0), and x - (+-0) = x
// for every other x. So the sparse passes give the dense passes' results
// bit for bit, and where a value turns out not finite (an overflow, a NaN
// load) the dense pass is run instead.

namespace {

bool all_finite(const std::vector<double>& v) {
  constexpr double kMax = std::numeric_limits<double>::max();
  bool finite = true;
  for (const double x : v) finite &= std::abs(x) <= kMax;  // false for an infinity or a NaN
  return finite;
}

// Doolittle elimination with row exchanges: for each column k, bring the row
// with the largest |a_ik| (i >= k) to position k, then subtract multiples
// l_ik = a_ik / a_kk of row k from the rows below, storing l_ik in place.
// With `sparse`, only the columns where row k is not zero are updated.
bool eliminate(Factors& f, bool sparse) {
  const std::size_t n = f.lu.rows;
  for (std::size_t i = 0; i < n; ++i) f.perm[i] = i;
  Matrix& a = f.lu;
  std::vector<std::uint32_t>& pivot_cols = f.nonzero_cols;  // scratch until the pattern is taken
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
    if (best == 0.0) return false;
    if (pivot != k) {
      for (std::size_t c = 0; c < n; ++c) std::swap(a.at(k, c), a.at(pivot, c));
      std::swap(f.perm[k], f.perm[pivot]);
    }
    const double diag = a.at(k, k);
    if (sparse) {
      pivot_cols.clear();
      for (std::size_t c = k + 1; c < n; ++c) {
        if (a.at(k, c) != 0.0) pivot_cols.push_back(static_cast<std::uint32_t>(c));
      }
    }
    // A row with an exact zero below a finite pivot needs nothing: its
    // multiplier would be +-0, which only ever multiplies.
    const bool finite_pivot = std::isfinite(diag);
    for (std::size_t i = k + 1; i < n; ++i) {
      if (finite_pivot && a.at(i, k) == 0.0) continue;
      const double l = a.at(i, k) / diag;
      a.at(i, k) = l;
      if (l == 0.0) continue;
      if (sparse) {
        for (const std::uint32_t c : pivot_cols) a.at(i, c) -= l * a.at(k, c);
      } else {
        for (std::size_t c = k + 1; c < n; ++c) a.at(i, c) -= l * a.at(k, c);
      }
    }
  }
  return true;
}

void take_pattern(Factors& f) {
  const std::size_t n = f.lu.rows;
  f.nonzero_cols.resize(n * n);
  f.lower_begin.resize(n + 1);
  f.upper_begin.resize(n);
  std::uint32_t* cols = f.nonzero_cols.data();
  std::uint32_t count = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double* row = &f.lu.a[i * n];
    f.lower_begin[i] = count;
    for (std::size_t c = 0; c < i; ++c) {
      cols[count] = static_cast<std::uint32_t>(c);
      count += row[c] != 0.0 ? 1 : 0;
    }
    f.upper_begin[i] = count;
    for (std::size_t c = i + 1; c < n; ++c) {
      cols[count] = static_cast<std::uint32_t>(c);
      count += row[c] != 0.0 ? 1 : 0;
    }
  }
  f.lower_begin[n] = count;
}

// Forward and back substitution of the interleaved right-hand sides into x,
// over the nonzero pattern or over every entry.
void substitute(const Factors& f, const std::vector<double>& rhs, std::size_t cases, std::vector<double>& x,
                bool sparse) {
  const std::size_t n = f.lu.rows;
  x.resize(n * cases);
  // Forward substitution with the unit lower factor; the cases are independent
  // and run side by side.
  for (std::size_t i = 0; i < n; ++i) {
    double* xi = &x[i * cases];
    const double* bi = &rhs[f.perm[i] * cases];
    for (std::size_t k = 0; k < cases; ++k) xi[k] = bi[k];
    const auto subtract = [&](std::size_t c) {
      const double l = f.lu.at(i, c);
      const double* xc = &x[c * cases];
      for (std::size_t k = 0; k < cases; ++k) xi[k] -= l * xc[k];
    };
    if (sparse) {
      for (std::uint32_t j = f.lower_begin[i]; j < f.upper_begin[i]; ++j) subtract(f.nonzero_cols[j]);
    } else {
      for (std::size_t c = 0; c < i; ++c) subtract(c);
    }
  }
  // Back substitution with the upper factor.
  for (std::size_t i = n; i-- > 0;) {
    double* xi = &x[i * cases];
    const auto subtract = [&](std::size_t c) {
      const double u = f.lu.at(i, c);
      const double* xc = &x[c * cases];
      for (std::size_t k = 0; k < cases; ++k) xi[k] -= u * xc[k];
    };
    if (sparse) {
      for (std::uint32_t j = f.upper_begin[i]; j < f.lower_begin[i + 1]; ++j) subtract(f.nonzero_cols[j]);
    } else {
      for (std::size_t c = i + 1; c < n; ++c) subtract(c);
    }
    const double d = f.lu.at(i, i);
    for (std::size_t k = 0; k < cases; ++k) xi[k] /= d;
  }
}

}  // namespace

bool lu_decompose_into(const Matrix& m, Factors& f) {
  if (m.rows != m.cols) return false;
  f.lu = m;
  f.perm.resize(m.rows);
  if (!eliminate(f, true) || !all_finite(f.lu.a)) {
    f.lu = m;
    if (!eliminate(f, false)) return false;
  }
  take_pattern(f);
  return true;
}

std::optional<Factors> lu_decompose(const Matrix& m) {
  Factors f;
  if (!lu_decompose_into(m, f)) return std::nullopt;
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

void lu_solve_many(const Factors& f, std::vector<double>& rhs, std::size_t cases, std::vector<double>& scratch) {
  const std::size_t n = f.lu.rows;
  KINETRIX_CHECK(rhs.size() == n * cases, "one right-hand side per case, interleaved by row");
  KINETRIX_CHECK(f.lower_begin.size() == n + 1, "the factors carry their nonzero pattern");
  substitute(f, rhs, cases, scratch, true);
  if (!all_finite(scratch)) substitute(f, rhs, cases, scratch, false);
  rhs.swap(scratch);
}

bool lu_factor_and_solve(const Matrix& m, Factors& f, std::vector<double>& rhs, std::size_t cases,
                         std::vector<double>& scratch) {
  if (m.rows != m.cols) return false;
  KINETRIX_CHECK(rhs.size() == m.rows * cases, "one right-hand side per case, interleaved by row");
  // A factor entry that is not finite reaches every case of its row in the
  // substitution (an infinity times anything is an infinity or a NaN), so
  // finite solutions show that the sparse elimination met none, and so gave
  // the dense elimination's factors.
  f.lu = m;
  f.perm.resize(m.rows);
  if (eliminate(f, true)) {
    take_pattern(f);
    substitute(f, rhs, cases, scratch, true);
    if (all_finite(scratch)) {
      rhs.swap(scratch);
      return true;
    }
  }
  f.lu = m;
  if (!eliminate(f, false)) return false;
  take_pattern(f);
  substitute(f, rhs, cases, scratch, false);
  rhs.swap(scratch);
  return true;
}

void lu_solve_many(const Factors& f, std::vector<double>& rhs, std::size_t cases) {
  std::vector<double> scratch;
  lu_solve_many(f, rhs, cases, scratch);
}

}  // namespace pivrax::lu
