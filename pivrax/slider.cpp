#include "slider.hpp"

#include <cmath>

namespace pivrax::slider {

using math_utils::kNaN;
using math_utils::rotate;
using math_utils::theta_x;
using math_utils::wrap;

std::optional<Kind> kind_from_ref(std::uint8_t slider_ref) {
  if (slider_ref == 1) return Kind::Rotating;
  if (slider_ref == 2) return Kind::Frame;
  return std::nullopt;
}

std::optional<SliderGeometry> SliderGeometry::with_rail_from(Vec2 p5, Vec2 p6, Vec2 p7, Kind kind) {
  const double l2 = distance(p5, p6);
  const double rail = distance(p7, p6);
  if (l2 < kMinLinkLength || rail < kMinLinkLength) return std::nullopt;
  SliderGeometry g;
  g.kind = kind;
  g.u = (p6 - p7) / rail;
  g.n = {g.u.y, -g.u.x};
  g.anchor = p7;
  g.rest_angle = theta_x(p5, p6);
  g.pin_offset_n = dot(p7 - p5, g.n);
  g.pin_offset_u = dot(p7 - p5, g.u);
  g.end_offset_u = dot(p6 - p7, g.u);
  g.end_offset_n = dot(p6 - p7, g.n);
  g.l2 = l2;
  return g;
}

double SliderGeometry::start_coordinate() const {
  return (kind == Kind::Frame ? end_offset_u : pin_offset_u) / l2;
}

double SliderGeometry::current_t2(Vec2 a, Vec2 b) const {
  if (kind == Kind::Frame) return theta_x(a, b);
  // The block turns with the slot: its direction P7 -> P6 has turned from u
  // by as much as link 2 has turned from rest.
  return rest_angle + wrap(theta_x(anchor, b) - theta_x(Vec2{}, u));
}

double SliderGeometry::current_coordinate(Vec2 p5, Vec2 p6) const {
  if (kind == Kind::Frame) return dot(p6 - anchor, u) / l2;
  const Vec2 slot = rotate(u, wrap(current_t2(p5, p6) - rest_angle));
  return dot(anchor - p5, slot) / l2;
}

namespace {

double pick_nearest(double minus_root, double plus_root, double old_a2) {
  const double d_minus = std::fabs(wrap(minus_root - old_a2));
  const double d_plus = std::fabs(wrap(plus_root - old_a2));
  return d_plus < d_minus ? plus_root : minus_root;
}

bool all_numbers(const std::array<double, 3>& v) {
  return !std::isnan(v[0]) && !std::isnan(v[1]) && !std::isnan(v[2]);
}

}  // namespace

// Rotating slider. Turning link 2 by phi = a2 - rest turns the slot's normal
// to R(phi) n = cos(phi) n + sin(phi) u. The slot passes through the pin P7
// when (P7 - P5') . R(phi) n equals its rest offset o, with d = P7 - P5':
//   (d.n) cos(phi) + (d.u) sin(phi) = |d| cos(phi - beta) = o,
//   beta = atan2(d.u, d.n),  phi = beta -+ acos(o / |d|).
// The pin then sits at d . R(phi) u along the slot.
//
// Frame slider. P6' = P5' + L2 e(a2) must keep its rest offset from the rail:
//   (P5' - P7) . n + L2 e(a2) . n = (P6 - P7) . n
//   => cos(a2 - angle(n)) = e / L2,  e = (P6 - P7) . n - (P5' - P7) . n.
// P6' then sits at u . (P6' - P7) along the rail.
std::optional<Link2> closure_step(const SliderGeometry& g, Vec2 p5, double old_a2) {
  if (g.kind == Kind::Rotating) {
    const Vec2 d = g.anchor - p5;
    const double length = norm(d);
    if (length < 1e-12 || std::fabs(g.pin_offset_n) > length) return std::nullopt;
    const double beta = std::atan2(dot(d, g.u), dot(d, g.n));
    const double spread = std::acos(g.pin_offset_n / length);
    Link2 out;
    out.a2 = pick_nearest(wrap(g.rest_angle + beta - spread), wrap(g.rest_angle + beta + spread),
                          old_a2);
    out.coordinate = dot(d, rotate(g.u, wrap(out.a2 - g.rest_angle))) / g.l2;
    return out;
  }
  const double e = g.end_offset_n - dot(p5 - g.anchor, g.n);
  if (std::fabs(e) > g.l2) return std::nullopt;
  const double normal = std::atan2(g.n.y * g.l2, g.n.x * g.l2);
  const double spread = std::acos(e / g.l2);
  Link2 out;
  out.a2 = pick_nearest(wrap(normal - spread), wrap(normal + spread), old_a2);
  out.coordinate = dot(g.u, p5 + math_utils::unit(out.a2) * g.l2 - g.anchor) / g.l2;
  return out;
}

// Driving the coordinate to c' = (c + s3) L2 fixes the far end of link 2
// relative to the frame: for a frame slider the point P6' = P7 + c' u +
// (rest offset) n at distance L2 from P5'; for a rotating slider the pin,
// which sits at distance sqrt(c'^2 + o^2) from P5' within link 2. P5' is
// where that circle meets link 1's circle about P4.
std::optional<Reverse> reverse_step(const SliderGeometry& g, Vec2 p4, Vec2 p5,
                                    const LinkAngles& angles, double s3, double r1) {
  const double c = (angles[3] + s3) * g.l2;
  Reverse out;
  if (g.kind == Kind::Frame) {
    const Vec2 p6 = g.anchor + g.u * c + g.n * g.end_offset_n;
    out.p5 = math_utils::nearer_candidate(math_utils::circle_intersections(p4, r1, p6, g.l2), p5);
    if (!math_utils::is_finite(out.p5)) return std::nullopt;
    out.a1 = theta_x(p4, out.p5);
    out.a2 = theta_x(out.p5, p6);
    out.coordinate = c / g.l2;
    return out;
  }
  const double reach = std::sqrt(c * c + g.pin_offset_n * g.pin_offset_n);
  out.p5 =
      math_utils::nearer_candidate(math_utils::circle_intersections(p4, r1, g.anchor, reach), p5);
  if (!math_utils::is_finite(out.p5)) return std::nullopt;
  const std::optional<Link2> link2 = closure_step(g, out.p5, angles[2]);
  if (!link2) return std::nullopt;
  out.a1 = theta_x(p4, out.p5);
  out.a2 = link2->a2;
  out.coordinate = link2->coordinate;
  return out;
}

std::array<double, 3> solve_slider_step(const SliderGeometry& g, Vec2 p4, Vec2 p5,
                                        const LinkAngles& angles, double s1, double s3, double r1) {
  const auto by_link1 = [&]() -> std::optional<std::array<double, 3>> {
    const Vec2 moved = math_utils::rotate_about(p5, p4, s1);
    const std::optional<Link2> link2 = closure_step(g, moved, angles[2]);
    if (!link2) return std::nullopt;
    return std::array<double, 3>{wrap(angles[1] + s1), link2->a2, link2->coordinate};
  };
  const auto by_coordinate = [&]() -> std::optional<std::array<double, 3>> {
    const std::optional<Reverse> r = reverse_step(g, p4, p5, angles, s3, r1);
    if (!r) return std::nullopt;
    return std::array<double, 3>{r->a1, r->a2, r->coordinate};
  };
  const bool link1_first = std::fabs(wrap(s1)) >= std::fabs(wrap(s3));
  for (int attempt = 0; attempt < 2; ++attempt) {
    const bool use_link1 = (attempt == 0) == link1_first;
    const std::optional<std::array<double, 3>> result = use_link1 ? by_link1() : by_coordinate();
    if (result && all_numbers(*result)) return *result;
  }
  return {kNaN, kNaN, kNaN};
}

}  // namespace pivrax::slider
