#include "instant_center.hpp"

#include <cmath>

#include "linkage.hpp"

namespace pivrax::instant_center {

using math_utils::kNaNPoint;
using math_utils::line_intersect;

namespace {

inline constexpr double kSlopeTolerance = 1e-6;

using Intersect = Vec2 (*)(Vec2, Vec2, Vec2, Vec2);

// Link 2 on a slider bike: the point of link 2 that slides (P6 on a frame
// rail, the slot's point at the pin P7 on a rotating slider) moves along the
// present line P7-P6, so the centre lies on the normal to it through that
// point, and on link 1's line P4-P5.
Vec2 link2_ic(const Points& p, std::optional<slider::Kind> slider, Intersect intersect) {
  if (!slider) return intersect(p[FR_L1], p[L1_L2], p[L2_L3], p[L3_FR]);
  const Vec2 sliding = *slider == slider::Kind::Frame ? p[L2_L3] : p[L3_FR];
  const Vec2 along = p[L2_L3] - p[L3_FR];
  const Vec2 normal_point = sliding + Vec2{-along.y, along.x};
  return intersect(p[FR_L1], p[L1_L2], sliding, normal_point);
}

// Centre between two of links 1..3: links 1 and 2 meet at P5, links 2 and 3
// at P6; links 1 and 3 share the centre on line P4-P7 (their frame pivots)
// and line P5-P6 (their joints with link 2).
Vec2 relative_ic(const Points& p, std::uint8_t a, std::uint8_t b) {
  const int lo = a < b ? a : b;
  const int hi = a < b ? b : a;
  if (lo == 1 && hi == 2) return p[L1_L2];
  if (lo == 2 && hi == 3) return p[L2_L3];
  if (lo == 1 && hi == 3) return line_intersect(p[FR_L1], p[L3_FR], p[L1_L2], p[L2_L3]);
  return kNaNPoint;
}

// Kennedy for the link (pin `own` at its end on member m_own, pin `joint`
// shared with the other dyad link, whose far pin `far` rides m_far):
//  - (frame, link) lies on the line through (frame, m_own) and (m_own, link),
//    that is G_own-own;
//  - when m_far is the frame, (frame, link) also lies on the line through
//    (frame, other) = far and (other, link) = joint;
//  - otherwise (m_far, link) = R lies on joint-far and on own-Q, Q being
//    (m_own, m_far); then (frame, link) lies on G_far-R.
Vec2 dyad_ic(const Points& p, Vec2 own, Vec2 joint, Vec2 far, std::uint8_t m_own,
             std::uint8_t m_far, std::optional<slider::Kind> slider) {
  const Vec2 g_own = ground_ic(p, m_own, slider);
  const Vec2 g_far = ground_ic(p, m_far, slider);
  if (m_far == kFrame) return line_intersect(g_own, own, joint, far);
  if (m_own == m_far) return g_far;
  const Vec2 q = relative_ic(p, m_own, m_far);
  const Vec2 r = line_intersect(joint, far, own, q);
  return line_intersect(g_own, own, g_far, r);
}

}  // namespace

Vec2 line_intersect_guarded(Vec2 a1, Vec2 a2, Vec2 b1, Vec2 b2) {
  const double slope_a = (a2.y - a1.y) / (a2.x - a1.x);
  const double slope_b = (b2.y - b1.y) / (b2.x - b1.x);
  if (std::fabs(slope_a - slope_b) < kSlopeTolerance) return kNaNPoint;
  if (slope_a == INFINITY && slope_b == INFINITY) return kNaNPoint;
  return line_intersect(a1, a2, b1, b2);
}

Vec2 ground_ic(const Points& p, std::uint8_t member, std::optional<slider::Kind> slider) {
  switch (member) {
    case 1:
      return p[FR_L1];
    case 2:
      return link2_ic(p, slider, line_intersect);
    case 3:
      return p[L3_FR];
    default:
      return kNaNPoint;
  }
}

Vec2 dyad_ic_link4(const Points& p, std::uint8_t m4, std::uint8_t m5,
                   std::optional<slider::Kind> slider) {
  return dyad_ic(p, p[L4_START], p[L4_L5], p[L5_END], m4, m5, slider);
}

Vec2 dyad_ic_link5(const Points& p, std::uint8_t m4, std::uint8_t m5,
                   std::optional<slider::Kind> slider) {
  return dyad_ic(p, p[L5_END], p[L4_L5], p[L4_START], m5, m4, slider);
}

Vec2 wheel_instant_center(const Points& p, const Codes& codes) {
  const bool slider_bike = codes.slider.has_value();
  const std::uint8_t m4 = linkage::valid_dyad_member(codes.link4_attached_to, slider_bike);
  const std::uint8_t m5 = linkage::valid_dyad_member(codes.link5_attached_to, slider_bike);
  // The frame pivot of a link that turns about the frame (1: P4, 3: P7).
  const auto pivot_of = [&](std::uint8_t member) { return member == 1 ? p[FR_L1] : p[L3_FR]; };
  const auto on_link1_or_3 = [](std::uint8_t member) { return member == 1 || member == 3; };
  switch (codes.wheel_attached_to) {
    case 1:
      return p[FR_L1];
    case 2:
      return link2_ic(p, codes.slider, slider_bike ? line_intersect : line_intersect_guarded);
    case 3:
      return slider_bike ? kNaNPoint : p[L3_FR];
    case 4:
      if (m4 == kFrame) return p[L4_START];
      if (on_link1_or_3(m4) && m5 == kFrame) {
        return line_intersect_guarded(pivot_of(m4), p[L4_START], p[L4_L5], p[L5_END]);
      }
      return dyad_ic_link4(p, m4, m5, codes.slider);
    case 5:
      if (m5 == kFrame) return p[L5_END];
      if (on_link1_or_3(m5) && m4 == kFrame) {
        return line_intersect_guarded(p[L4_START], p[L4_L5], p[L5_END], pivot_of(m5));
      }
      return dyad_ic_link5(p, m4, m5, codes.slider);
    default:
      return kNaNPoint;
  }
}

}  // namespace pivrax::instant_center
