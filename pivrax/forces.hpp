// Static equilibrium of a posed linkage: rigid links pinned to each other and
// to the frame, the shock as a two-force member between points 2 and 3, and
// loads applied to members at points. One system per state, factorised once
// and solved for several load cases.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

#include "kinetrix/check.hpp"
#include "lu.hpp"
#include "math_utils.hpp"
#include "slider.hpp"

namespace pivrax::forces {

// Ends of two-force members that sit on links: (member, point index).
using MemberList = std::vector<std::pair<std::uint8_t, int>>;

// A force (and moment, counter-clockwise positive) applied to a member at a point.
struct Load {
  std::uint8_t member = 0;
  int point = 0;
  double fx = 0.0;
  double fy = 0.0;
  double moment = 0.0;
};

// The loads of one case: at most four records (wheel, idler and BB, or the
// braking pair), kept in place.
class LoadCase {
 public:
  static constexpr std::size_t kCapacity = 4;
  LoadCase() = default;
  LoadCase(std::initializer_list<Load> loads) {
    for (const Load& l : loads) push_back(l);
  }
  void push_back(const Load& l) {
    KINETRIX_CHECK(count_ < kCapacity, "a load case holds at most four records");
    loads_[count_++] = l;
  }
  std::size_t size() const { return count_; }
  const Load& operator[](std::size_t i) const { return loads_[i]; }
  const Load* begin() const { return loads_.data(); }
  const Load* end() const { return loads_.data() + count_; }

 private:
  std::array<Load, kCapacity> loads_{};
  std::size_t count_ = 0;
};

struct CaseResult {
  double shock = 0.0;     // S: positive in tension
  std::vector<double> x;  // the pin forces, in column order
};

// Reference point of a member's moment row: link 1 P4, link 2 P5, link 3 P6,
// link 4 P8, link 5 P9.
int reference_point(std::uint8_t member);

lu::Matrix linkage_coefficients_with_slider(const Points& p, std::uint8_t linkage_type, const MemberList& members,
                                            const std::optional<slider::SliderGeometry>& slider);
// The same into `m`, reusing its storage.
void fill_linkage_coefficients(lu::Matrix& m, const Points& p, std::uint8_t linkage_type, const MemberList& members,
                               const std::optional<slider::SliderGeometry>& slider);

// Every case of one state; NaN everywhere when the system is singular; none
// when a load has no rows to go to.
std::optional<std::vector<CaseResult>> shock_forces_batched(const Points& p, const lu::Matrix& m,
                                                            const std::vector<LoadCase>& cases);

// The batched solve with working storage that is kept from one state to the
// next, so that a stroke's force solves allocate nothing after the first:
// the same arithmetic as shock_forces_batched.
class BatchSolver {
 public:
  // Solves `count` cases against m; false (and nothing solved) when a load
  // has no rows to go to. A singular system gives NaN forces.
  bool solve(const Points& p, const lu::Matrix& m, const LoadCase* cases, std::size_t count);
  // The signed shock force of case k of the last solve.
  double shock(std::size_t k) const { return shock_[k]; }
  // The pin forces of case k of the last solve, in column order.
  void pin_forces(std::size_t k, std::vector<double>& out) const;

 private:
  lu::Factors factors_;
  std::vector<double> rhs_;
  std::vector<double> scratch_;
  std::vector<double> shock_;
  std::size_t rows_ = 0;
  std::size_t cases_ = 0;
  bool singular_ = false;
};

}  // namespace pivrax::forces
