/*
 * Assembles the static-equilibrium system of a posed linkage and solves it for several load cases
 * at once. Triplets gathers sparse coefficients, which are summed into an lu::Matrix with rows 0–2
 * for the shock and three rows per link (force x, force y, moment about the link's reference
 * point) and two columns per pin force. Loads become right-hand sides, one column per case,
 * interleaved by row so that a single factorisation solves every case. BatchSolver keeps that
 * storage between states, and the caller must solve with the same points the matrix was filled
 * from.
 */
#include "forces.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "kinetrix/check.hpp"

namespace pivrax::forces {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Collects (row, column, value) entries; equal positions add up.
struct Triplets {
  struct Entry {
    std::size_t row, col;
    double value;
  };
  static constexpr std::size_t kCapacity = 72;
  std::array<Entry, kCapacity> entries;
  std::size_t count = 0;
  void add(std::size_t r, std::size_t c, double v) {
    // Exceeding 72 entries fails the check instead of writing past the fixed array.
    KINETRIX_CHECK(count < kCapacity, "a force system has at most 72 coefficient entries");
    entries[count++] = {r, c, v};
  }
  // Moment (arm) x (x_c, x_c+1) about a reference: -arm.y x_c + arm.x x_c+1.
  void moment(std::size_t r, std::size_t c, Vec2 arm, double sign = 1.0) {
    add(r, c, -sign * arm.y);
    add(r, c + 1, sign * arm.x);
  }
  void build(lu::Matrix& m) const {
    std::size_t rows = 0, cols = 0;
    for (std::size_t i = 0; i < count; ++i) {
      // The matrix is only as large as the highest row and column touched, which is why a 0.0
      // entry is still added to reach a row.
      rows = std::max(rows, entries[i].row + 1);
      cols = std::max(cols, entries[i].col + 1);
    }
    m.reset(rows, cols);
    // The += lets repeated (row, column) pairs accumulate, for example a member end landing on an
    // existing pin column.
    for (std::size_t i = 0; i < count; ++i) m.at(entries[i].row, entries[i].col) += entries[i].value;
  }
};

// The signed magnitude of the shock force: + when (x0, x1) points along P2 → P3.
double shock_sign_force(const Points& p, double x0, double x1) {
  const Vec2 d = p[SHOCK_END] - p[SHOCK_START];
  const double magnitude = std::sqrt(x0 * x0 + x1 * x1);
  // The sign is read on the dominant axis of P2→P3 so a near-zero component cannot flip it: with d
  // = (10, -2) and x0 = -300, x0's sign differs from d.x's, giving -magnitude.
  const bool along = std::abs(d.x) > std::abs(d.y) ? (x0 >= 0.0) == (d.x >= 0.0) : (x1 >= 0.0) == (d.y >= 0.0);
  return along ? magnitude : -magnitude;
}

}  // namespace

int reference_point(std::uint8_t member) {
  switch (member) {
    case 1: return FR_L1;
    case 2: return L1_L2;
    case 3: return L2_L3;
    case 4: return L4_START;
    case 5: return L4_L5;
    // Member 0 (the frame) and unknown codes have no reference point.
    default: return -1;
  }
}

lu::Matrix linkage_coefficients_with_slider(const Points& p, std::uint8_t linkage_type, const MemberList& members,
                                            const std::optional<slider::SliderGeometry>& slider) {
  lu::Matrix m;
  fill_linkage_coefficients(m, p, linkage_type, members, slider);
  return m;
}

void fill_linkage_coefficients(lu::Matrix& m, const Points& p, std::uint8_t linkage_type, const MemberList& members,
                               const std::optional<slider::SliderGeometry>& slider) {
  Triplets t;
  // Shock: a two-force member between points 2 and 3.
  t.add(0, 0, 1.0);
  t.add(0, 2, 1.0);
  t.add(1, 1, -1.0);
  t.add(1, 3, -1.0);
  // Row 2 makes (x2, x3) parallel to P2→P3, since its coefficients are the cross product with the
  // shock axis.
  t.add(2, 2, p[SHOCK_END].y - p[SHOCK_START].y);
  t.add(2, 3, p[SHOCK_START].x - p[SHOCK_END].x);

  // Type 0 has only link 1, rows 3–5, with columns 4–5 for its frame pin.
  if (linkage_type == 0) {
    t.add(3, 4, -1.0);
    t.add(4, 5, -1.0);
    t.add(5, 5, 0.0);  // link 1's moment row: filled by the member list and the loads
  } else {
    // Link 1.
    t.add(3, 4, -1.0);
    t.add(3, 6, -1.0);
    t.add(4, 5, -1.0);
    t.add(4, 7, -1.0);
    t.moment(5, 6, p[L1_L2] - p[FR_L1], -1.0);
    // Link 2.
    const bool rotating = slider && slider->kind == slider::Kind::Rotating;
    const Vec2 q = rotating ? p[L3_FR] : p[L2_L3];
    t.add(6, 6, 1.0);
    t.add(6, 8, 1.0);
    t.add(7, 7, 1.0);
    t.add(7, 9, 1.0);
    t.moment(8, 8, q - p[L1_L2]);
    if (slider) {
      // The rail or slot takes no force along itself.
      const Vec2 d = p[L2_L3] - p[L3_FR];
      const double len = norm(d);
      t.add(9, 8, d.x / len);
      t.add(9, 9, d.y / len);
      t.add(10, 10, 1.0);
      t.add(11, 11, 1.0);
    } else {
      t.add(9, 8, -1.0);
      t.add(9, 10, -1.0);
      t.add(10, 9, -1.0);
      t.add(10, 11, -1.0);
      t.moment(11, 10, p[L3_FR] - p[L2_L3], -1.0);
    }
    if (linkage_type >= 2) {
      t.add(12, 12, -1.0);
      t.add(12, 14, 1.0);
      t.add(13, 13, -1.0);
      t.add(13, 15, 1.0);
      t.moment(14, 14, p[L4_L5] - p[L4_START]);
      t.add(15, 14, -1.0);
      t.add(15, 16, -1.0);
      t.add(16, 15, -1.0);
      t.add(16, 17, -1.0);
      t.moment(17, 16, p[L5_END] - p[L4_L5], -1.0);
    }
  }

  for (const auto& [member, point] : members) {
    KINETRIX_CHECK(member <= 5, "member codes are made valid for the class before the force solve");
    if (member == 0) continue;
    // A point's two force columns are 2·point−4 and 2·point−3: point 5 gives columns 6 and 7.
    const std::size_t c = static_cast<std::size_t>(2 * point - 4);
    // Member m owns rows 3m to 3m+2, so link 1 takes rows 3–5.
    const std::size_t r = 3u * member;
    t.add(r, c, 1.0);
    t.add(r + 1, c + 1, 1.0);
    t.moment(r + 2, c, p[point] - p[reference_point(member)]);
  }
  t.build(m);
}

namespace {

// Adds one case's loads into column `k` of interleaved right-hand sides
// (entry (row i, case k) at b[i * stride + k]); false when a load has no rows.
bool add_loads(const Points& p, const LoadCase& loads, std::size_t rows, double* b, std::size_t stride,
               std::size_t k) {
  for (const Load& l : loads) {
    if (l.member == 0) continue;  // the frame carries it
    const std::size_t r = 3u * l.member;
    // A load on a member whose rows lie past the matrix, such as member 4 (rows 12–14) in a 12-row
    // system, cannot be placed.
    if (r + 2 >= rows) return false;
    const Vec2 arm = p[l.point] - p[reference_point(l.member)];
    b[r * stride + k] -= l.fx;
    b[(r + 1) * stride + k] -= l.fy;
    // The load's moment about the member's reference point, plus any applied couple, moves to the
    // right side with opposite sign.
    b[(r + 2) * stride + k] -= cross(arm, {l.fx, l.fy}) + l.moment;
  }
  return true;
}

}  // namespace

std::optional<std::vector<CaseResult>> shock_forces_batched(const Points& p, const lu::Matrix& m,
                                                            const std::vector<LoadCase>& cases) {
  BatchSolver solver;
  if (!solver.solve(p, m, cases.data(), cases.size())) return std::nullopt;
  std::vector<CaseResult> out(cases.size());
  for (std::size_t k = 0; k < cases.size(); ++k) {
    out[k].shock = solver.shock(k);
    solver.pin_forces(k, out[k].x);
  }
  return out;
}

bool BatchSolver::solve(const Points& p, const lu::Matrix& m, const LoadCase* cases, std::size_t count) {
  const std::size_t n = m.rows;
  // Right-hand sides interleaved by row, so that all cases solve together.
  rhs_.assign(n * count, 0.0);
  for (std::size_t k = 0; k < count; ++k) {
    if (!add_loads(p, cases[k], n, rhs_.data(), count, k)) return false;
  }
  rows_ = n;
  cases_ = count;
  shock_.resize(count);
  // The solve overwrites rhs_ with the solutions in the same interleaved layout.
  singular_ = !lu::lu_factor_and_solve(m, factors_, rhs_, count, scratch_);
  if (singular_) {
    std::fill(shock_.begin(), shock_.end(), kNaN);
    // A singular system still counts as solved, so callers get NaN forces rather than no result.
    return true;
  }
  // Entries 0 and 1 of case k are the first shock-end force (x0, x1).
  for (std::size_t k = 0; k < count; ++k) shock_[k] = shock_sign_force(p, rhs_[k], rhs_[count + k]);
  return true;
}

void BatchSolver::pin_forces(std::size_t k, std::vector<double>& out) const {
  out.resize(rows_);
  for (std::size_t i = 0; i < rows_; ++i) out[i] = singular_ ? kNaN : rhs_[i * cases_ + k];
}

}  // namespace pivrax::forces
