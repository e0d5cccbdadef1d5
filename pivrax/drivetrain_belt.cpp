#include "drivetrain_belt.hpp"

#include <algorithm>
#include <cmath>

namespace pivrax::drivetrain {

using math_utils::kPi;
using math_utils::kTwoPi;

namespace {

double sense_of(Sense s) { return static_cast<int>(s); }

double length_of(Vec2 v) { return std::sqrt(v.x * v.x + v.y * v.y); }

// Angle from direction a to direction b (both from the same centre), in (-pi, pi].
double angle_between(Vec2 a, Vec2 b) { return std::atan2(cross(a, b), dot(a, b)); }

}  // namespace

std::optional<Run> tangent_run(const Sprocket& a, const Sprocket& b) {
  const Vec2 d = b.circle.centre - a.circle.centre;
  const double dist = length_of(d);
  if (!(dist > 0.0)) return std::nullopt;
  const double delta = sense_of(b.sense) * b.circle.radius - sense_of(a.sense) * a.circle.radius;
  const double ratio = delta / dist;
  if (!(std::abs(ratio) <= 1.0)) return std::nullopt;
  // u(psi) is d's direction turned clockwise by asin(ratio); n its left normal.
  const double c = std::sqrt(1.0 - ratio * ratio);
  const Vec2 g = d / dist;
  const Vec2 u{g.x * c + g.y * ratio, g.y * c - g.x * ratio};
  const Vec2 n{-u.y, u.x};
  return Run{a.circle.centre - n * (sense_of(a.sense) * a.circle.radius),
             b.circle.centre - n * (sense_of(b.sense) * b.circle.radius)};
}

double angle_on(const Circle& c, Vec2 p) { return std::atan2(p.y - c.centre.y, p.x - c.centre.x); }

double wrap_angle(const Sprocket& s, Vec2 arrive, Vec2 leave) {
  const double turn = sense_of(s.sense) * angle_between(arrive - s.circle.centre, leave - s.circle.centre);
  return turn < 0.0 ? turn + kTwoPi : turn;
}

bool within_wrap(const Sprocket& s, Vec2 arrive, double wrap, Vec2 p) {
  double turn = sense_of(s.sense) * angle_between(arrive - s.circle.centre, p - s.circle.centre);
  if (turn < 0.0) turn += kTwoPi;
  return turn > 0.0 && turn < wrap;
}

void append_arc(std::vector<Vec2>& out, const Circle& circle, double start, double sweep) {
  constexpr double kPiece = 5.0 * kPi / 180.0;
  int n = static_cast<int>(std::ceil(std::abs(sweep) / kPiece));
  if (n > 72) n = 72;
  for (int i = 0; i <= n; ++i) {
    const double a = n == 0 ? start : start + sweep * i / n;
    out.push_back(circle.centre + math_utils::unit(a) * circle.radius);
  }
}

bool segments_cross(Vec2 a, Vec2 b, Vec2 c, Vec2 d) {
  const double d1 = cross(b - a, c - a);
  const double d2 = cross(b - a, d - a);
  const double d3 = cross(d - c, a - c);
  const double d4 = cross(d - c, b - c);
  return ((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0));
}

Crossings segment_circle(Vec2 a, Vec2 b, const Circle& c) {
  Crossings out;
  // Quick rejection: a segment whose bounding box stays clear of the circle's
  // (with a margin far above rounding) cannot meet it.
  constexpr double kMargin = 1e-6;
  const double reach = c.radius + kMargin;
  if (std::max(a.x, b.x) < c.centre.x - reach || std::min(a.x, b.x) > c.centre.x + reach ||
      std::max(a.y, b.y) < c.centre.y - reach || std::min(a.y, b.y) > c.centre.y + reach) {
    return out;
  }
  // |a + t (b - a) - centre|^2 = r^2, a quadratic in t.
  const Vec2 d = b - a;
  const Vec2 f = a - c.centre;
  const double qa = dot(d, d);
  const double qb = 2.0 * dot(f, d);
  const double qc = dot(f, f) - c.radius * c.radius;
  if (!(qa > 0.0)) return out;
  const double disc = qb * qb - 4.0 * qa * qc;
  if (disc < 0.0) return out;
  const double root = std::sqrt(disc);
  for (const double t : {(-qb - root) / (2.0 * qa), (-qb + root) / (2.0 * qa)}) {
    if (t >= 0.0 && t <= 1.0) out.push_back(a + d * t);
  }
  return out;
}

Crossings circle_circle(const Circle& a, const Circle& b) {
  const double dist = length_of(b.centre - a.centre);
  Crossings out;
  if (!(dist > 0.0) || dist > a.radius + b.radius || dist < std::abs(a.radius - b.radius)) return out;
  const auto pts = math_utils::circle_intersections(a.centre, a.radius, b.centre, b.radius);
  for (const Vec2& p : pts) {
    if (math_utils::is_finite(p)) out.push_back(p);
  }
  return out;
}

}  // namespace pivrax::drivetrain
