// Closure of the four-bar loop frame - link 1 - link 2 - link 3.
//
// The loop runs P7 -> P4 (frame member, length r0, angle a0), P4 -> P5
// (link 1, r1, a1), P5 -> P6 (link 2, r2, a2), P6 -> P7 (link 3, r3, a3).
// Turning one grounded link by a small increment, the closure finds the
// angles of the other two, on the assembly branch nearest the old link 2.
#pragma once

#include <array>
#include <cstdint>

#include "math_utils.hpp"

namespace pivrax::four_bar {

struct Lengths {
  double r0 = 0.0;  // frame member |P7 - P4|
  double r1 = 0.0;  // link 1 |P5 - P4|
  double r2 = 0.0;  // link 2 |P6 - P5|
  double r3 = 0.0;  // link 3 |P7 - P6|
};

inline Lengths lengths_of(const LinkLengths& r) { return {r[0], r[1], r[2], r[3]}; }

enum class Status : std::uint8_t {
  Solved,
  // The driven link cannot take the demanded angle (past a dead point).
  NoRealSolution,
  // One of r0..r3 is below 1.0 mm.
  ShortLink,
};

struct Closure {
  Status status = Status::NoRealSolution;
  // New a1, a2, a3 when solved (a NaN may still appear when the closing
  // link's cosine is out of range); NaN otherwise.
  std::array<double, 3> angles{math_utils::kNaN, math_utils::kNaN, math_utils::kNaN};
};

// Drives link 1 by s1.
Closure link_angles_forward(const Lengths& r, const LinkAngles& angles, double s1);
// Drives link 3 by s3.
Closure link_angles_reverse(const Lengths& r, const LinkAngles& angles, double s3);

// The numeric kernel shared by both drives: the loop seen from the fixed
// pivot of the closing link, with (B, A) the vector from that pivot to the
// driven link's moving end, r2 the coupler and r_close the closing link.
struct Roots {
  bool real = false;
  std::array<double, 2> x{math_utils::kNaN, math_utils::kNaN};  // in [0, 2 pi)
};
Roots coupler_roots(double a, double b, double k);
// Direction of the closing link in [0, 2 pi), NaN when it cannot close.
double closing_link_angle(double a, double b, double r2, double x, double r_close);

}  // namespace pivrax::four_bar
