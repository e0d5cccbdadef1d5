// Static equilibrium of a posed linkage: rigid links pinned to each other and
// to the frame, the shock as a two-force member between points 2 and 3, and
// loads applied to members at points. One system per state, factorised once
// and solved for several load cases.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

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
using LoadCase = std::vector<Load>;

struct CaseResult {
  double shock = 0.0;     // S: positive in tension
  std::vector<double> x;  // the pin forces, in column order
};

// Reference point of a member's moment row: link 1 P4, link 2 P5, link 3 P6,
// link 4 P8, link 5 P9.
int reference_point(std::uint8_t member);

lu::Matrix linkage_coefficients_with_slider(const Points& p, std::uint8_t linkage_type, const MemberList& members,
                                            const std::optional<slider::SliderGeometry>& slider);

// Right-hand side of one load case; none when a record's member has no rows.
std::optional<std::vector<double>> linkage_force(const Points& p, const LoadCase& loads, std::size_t rows);

// Every case of one state; NaN everywhere when the system is singular; none
// when a load has no rows to go to.
std::optional<std::vector<CaseResult>> shock_forces_batched(const Points& p, const lu::Matrix& m,
                                                            const std::vector<LoadCase>& cases);

}  // namespace pivrax::forces
