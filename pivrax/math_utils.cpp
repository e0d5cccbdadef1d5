#include "math_utils.hpp"

#include <cmath>

namespace pivrax::math_utils {

namespace {

// fmod is exact, so an angle already within (-2 pi, 2 pi) is its own
// remainder and the call is spared.
double remainder_of_turn(double angle) { return std::abs(angle) < kTwoPi ? angle : std::fmod(angle, kTwoPi); }

}  // namespace

double wrap(double angle) {
  double a = remainder_of_turn(angle);
  if (a < 0.0) a += kTwoPi;
  if (a > kPi) a -= kTwoPi;
  return a;
}

double wrap_positive(double angle) {
  double a = remainder_of_turn(angle);
  if (a < 0.0) a += kTwoPi;
  // fmod of a tiny negative angle plus 2 pi rounds to 2 pi itself.
  if (a >= kTwoPi) a -= kTwoPi;
  return a;
}

double acos_tolerant(double c) {
  if (std::fabs(c) > 1.0) {
    if (std::fabs(c) - 1.0 > kAcosTolerance) return kNaN;
    return c > 0.0 ? 0.0 : kPi;
  }
  return std::acos(c);  // NaN stays NaN
}

// The direction of d = b - a is acos(c), c = d.x / |d|, taken negative when
// b lies below a. acos loses precision where c nears +-1 (an error of about
// 1e-16 / sin(angle), up to 1e-8 rad for a nearly horizontal vector), so the
// same angle is taken from atan2(d.y, d.x); c only decides the NaN cases: a
// zero vector, or a cosine more than the tolerance past +-1.
double theta_x(Vec2 a, Vec2 b) {
  const Vec2 d = b - a;
  const double length = norm(d);
  if (length == 0.0) return kNaN;
  if (!cosine_in_range(d.x / length)) return kNaN;
  return wrap(std::atan2(d.y, d.x));
}

double pitch_radius(double teeth) { return kChainPitch / (2.0 * std::sin(kPi / teeth)); }

Vec2 rotate(Vec2 v, double angle) { return Rotation::of(angle)(v); }

Vec2 rotate_about(Vec2 p, Vec2 centre, double angle) { return centre + rotate(p - centre, angle); }

// Two circles (c1, r1), (c2, r2) with centre distance d = |D|, D = c2 - c1.
// Heron: K = (r2 + r1 - d)(r2 - r1 + d)(r2 + r1 + d)(r1 + d - r2) is 16 times
// the squared area of the triangle with sides r1, r2, d; K < 0 means no
// triangle, so the circles do not meet. The common chord crosses the centre
// line at M = (c1 + c2)/2 + D (r1^2 - r2^2) / (2 d^2); the half chord is the
// triangle's height 2 area / d = (2h/d^2) |D| with h = sqrt(K)/4, along D
// turned by +90 degrees.
std::array<Vec2, 2> circle_intersections(Vec2 c1, double r1, Vec2 c2, double r2) {
  const Vec2 d_vec = c2 - c1;
  const double d = norm(d_vec);
  const double k = (r2 + r1 - d) * (r2 - r1 + d) * (r2 + r1 + d) * (r1 + d - r2);
  if (k < 0.0) return {kNaNPoint, kNaNPoint};
  const double d2 = d * d;
  const Vec2 m = (c1 + c2) / 2.0 + d_vec * ((r1 * r1 - r2 * r2) / (2.0 * d2));
  const double h = std::sqrt(k) / 4.0;
  const Vec2 offset = Vec2{-d_vec.y, d_vec.x} * (2.0 * h / d2);
  return {m + offset, m - offset};
}

Vec2 nearer_candidate(const std::array<Vec2, 2>& candidates, Vec2 previous) {
  const double first = distance(candidates[0], previous);
  const double second = distance(candidates[1], previous);
  return first < second ? candidates[0] : candidates[1];
}

// Line a through a1, a2 and line b through b1, b2. With
// D = (a1.x - a2.x)(b1.y - b2.y) - (a1.y - a2.y)(b1.x - b2.x) and the cross
// products pa = a1 x a2, pb = b1 x b2, the common point is
// (pa (b1 - b2) - pb (a1 - a2)) / D.
Vec2 line_intersect(Vec2 a1, Vec2 a2, Vec2 b1, Vec2 b2) {
  const Vec2 da = a1 - a2;
  const Vec2 db = b1 - b2;
  const double det = da.x * db.y - da.y * db.x;
  if (det == 0.0 || !std::isfinite(det)) return kNaNPoint;
  const double pa = cross(a1, a2);
  const double pb = cross(b1, b2);
  return {(pa * db.x - da.x * pb) / det, (pa * db.y - da.y * pb) / det};
}

}  // namespace pivrax::math_utils
