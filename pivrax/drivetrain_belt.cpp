/*
 * Implements the helpers that are not inline. `angle_on` gives a point's direction about a
 * circle's centre, and `append_arc` samples the points of an arc. `segment_circle` and
 * `circle_circle` find where a run meets a pitch circle or two pitch circles meet. Both return at
 * most two points in a fixed-size Crossings list. `MeetingsOnTheSpot` calls the latter two when
 * `crosses_itself` tests a chain loop.
 */
#include "drivetrain_belt.hpp"

#include <algorithm>
#include <cmath>

namespace pivrax::drivetrain {

using math_utils::kPi;
using math_utils::kTwoPi;

// atan2 gives the angle in (-pi, pi].
double angle_on(const Circle& c, Vec2 p) { return std::atan2(p.y - c.centre.y, p.x - c.centre.x); }

void append_arc(std::vector<Vec2>& out, const Circle& circle, double start, double sweep) {
  constexpr double kPiece = 5.0 * kPi / 180.0;
  // For example, a 90° sweep makes 18 pieces and 19 points. With the cap of 72, sweeps beyond 360°
  // get pieces longer than 5°.
  int n = static_cast<int>(std::ceil(std::abs(sweep) / kPiece));
  if (n > 72) n = 72;
  for (int i = 0; i <= n; ++i) {
    const double a = n == 0 ? start : start + sweep * i / n;
    out.push_back(circle.centre + math_utils::unit(a) * circle.radius);
  }
}

Crossings segment_circle(Vec2 a, Vec2 b, const Circle& c) {
  Crossings out;
  // Quick rejection: a segment whose bounding box stays clear of the circle's
  // cannot meet it.
  if (!segment_near_circle(a, b, c)) return out;
  // |a + t (b - a) - centre|^2 = r^2, a quadratic in t.
  const Vec2 d = b - a;
  const Vec2 f = a - c.centre;
  const double qa = dot(d, d);
  const double qb = 2.0 * dot(f, d);
  const double qc = dot(f, f) - c.radius * c.radius;
  // A segment of zero length, or one with NaN ends, has no crossings.
  if (!(qa > 0.0)) return out;
  const double disc = qb * qb - 4.0 * qa * qc;
  if (disc < 0.0) return out;
  const double root = std::sqrt(disc);
  // The two roots are checked separately and kept only when 0 ≤ t ≤ 1. A tangent segment (disc 0)
  // yields the same point twice.
  for (const double t : {(-qb - root) / (2.0 * qa), (-qb + root) / (2.0 * qa)}) {
    if (t >= 0.0 && t <= 1.0) out.push_back(a + d * t);
  }
  return out;
}

Crossings circle_circle(const Circle& a, const Circle& b) {
  const double dist = norm(b.centre - a.centre);
  Crossings out;
  // Coincident centres, circles too far apart, and one circle inside the other give no points. A
  // NaN distance also fails `dist > 0`.
  if (!(dist > 0.0) || dist > a.radius + b.radius || dist < std::abs(a.radius - b.radius)) return out;
  const auto pts = math_utils::circle_intersections(a.centre, a.radius, b.centre, b.radius);
  for (const Vec2& p : pts) {
    // Non-finite intersection points are dropped.
    if (math_utils::is_finite(p)) out.push_back(p);
  }
  return out;
}

}  // namespace pivrax::drivetrain
