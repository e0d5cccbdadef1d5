#include "four_bar.hpp"

#include <algorithm>
#include <cmath>

namespace pivrax::four_bar {

using math_utils::kNaN;
using math_utils::kPi;
using math_utils::kTwoPi;
using math_utils::wrap;
using math_utils::wrap_positive;

namespace {

bool has_short_link(const Lengths& r) {
  // NaN lengths are skipped by the minimum.
  double shortest = INFINITY;
  for (double v : {r.r0, r.r1, r.r2, r.r3}) {
    if (!std::isnan(v)) shortest = std::min(shortest, v);
  }
  return shortest < kMinLinkLength;
}

}  // namespace

// The coupler angle x solves B cos x + A sin x = K. With t = tan(x/2),
// cos x = (1 - t^2)/(1 + t^2) and sin x = 2t/(1 + t^2), which gives
//   (K + B) t^2 - 2A t + (K - B) = 0.
// Real roots need a positive discriminant 4A^2 - 4(K - B)(K + B) (a double
// root, the dead point itself, counts as none). With K + B = 0 the equation
// is linear, t = (K - B)/(2A), and t = infinity (x = pi) is the other root.
// Otherwise the roots come from the cancellation-free form
//   q = -(-2A + sgn(-2A) sqrt(disc)) / 2,  t1 = q/(K + B),  t2 = (K - B)/q,
// taking sgn(0) = +1 so that q is never 0 when the discriminant is positive.
Roots coupler_roots(double a, double b, double k) {
  Roots roots;
  const double disc = 4.0 * a * a - 4.0 * (k - b) * (k + b);
  if (!(disc > 0.0)) return roots;  // also NaN
  double x1 = 0.0;
  double x2 = 0.0;
  if (k + b == 0.0) {
    x1 = 2.0 * std::atan(-(k - b) / (-2.0 * a));
    x2 = kPi;
  } else {
    const double minus_2a = -2.0 * a;
    const double sign = minus_2a < 0.0 ? -1.0 : 1.0;
    const double q = -(minus_2a + sign * std::sqrt(disc)) / 2.0;
    x1 = 2.0 * std::atan(q / (k + b));
    x2 = 2.0 * std::atan((k - b) / q);
  }
  roots.real = true;
  roots.x = {wrap_positive(x1), wrap_positive(x2)};
  return roots;
}

// The closing link runs from the coupler's far end back to the fixed pivot,
// so its direction is minus (B + r2 cos x, A + r2 sin x) / r_close: cosine
// c = -(B + r2 cos x)/r_close, and the angle lies below the x axis (2 pi -
// acos c) exactly when its sine -(A + r2 sin x)/r_close is negative. Beyond
// the tolerance past +-1, c gives NaN. The angle itself is taken with atan2
// of the same two components, which equals acos c with that sign rule but
// keeps full precision where the link lies nearly horizontal (acos of a
// cosine near +-1 loses up to 1e-8 rad). Answer in [0, 2 pi).
double closing_link_angle(double a, double b, double r2, double x, double r_close) {
  const double cos_part = -(b + r2 * std::cos(x));
  const double sin_part = -(a + r2 * std::sin(x));
  if (!math_utils::cosine_in_range(cos_part / r_close)) return kNaN;
  return wrap_positive(std::atan2(sin_part, cos_part));
}

// Forward: (B, A) = r0 e(a0) + r1 e(a1 + s) is the vector from P7 to the new
// P5. Closing |P6 - P7| = r3 with P6 = P5 + r2 e(x):
//   |(B, A) + r2 e(x)|^2 = r3^2  =>  B cos x + A sin x = K,
//   K = (r3^2 - A^2 - B^2 - r2^2) / (2 r2).
// Of the two assemblies, the one whose link 2 turned least is kept (a tie
// keeps the second root).
Closure link_angles_forward(const Lengths& r, const LinkAngles& angles, double s1) {
  Closure out;
  if (has_short_link(r)) {
    out.status = Status::ShortLink;
    return out;
  }
  const double driven = angles[1] + s1;
  const double a = r.r0 * std::sin(angles[0]) + r.r1 * std::sin(driven);
  const double b = r.r0 * std::cos(angles[0]) + r.r1 * std::cos(driven);
  const double k = (r.r3 * r.r3 - a * a - b * b - r.r2 * r.r2) / (2.0 * r.r2);
  const Roots roots = coupler_roots(a, b, k);
  if (!roots.real) return out;
  const double d1 = std::fabs(wrap(roots.x[0] - angles[2]));
  const double d2 = std::fabs(wrap(roots.x[1] - angles[2]));
  const double x = d1 < d2 ? roots.x[0] : roots.x[1];
  out.status = Status::Solved;
  out.angles = {wrap(driven), wrap(x), wrap(closing_link_angle(a, b, r.r2, x, r.r3))};
  return out;
}

// Reverse: the same loop entered from link 3. (B, A) = r0 e(a0 + pi) +
// r3 e(a3 + s + pi) runs P4 -> P7 -> new P6; the coupler now points P6 -> P5
// (angle x = a2 + pi) and link 1 closes the loop P5 -> P4 (angle a1 + pi), so
// r1 and r3 swap places: K = (r1^2 - A^2 - B^2 - r2^2) / (2 r2).
// The branch is judged against a2 + pi by the wrapped difference, as in the
// forward drive; comparing raw values in [0, 2 pi) would pick the mirrored
// assembly whenever link 2 points close to pi and a root crosses 0.
Closure link_angles_reverse(const Lengths& r, const LinkAngles& angles, double s3) {
  Closure out;
  if (has_short_link(r)) {
    out.status = Status::ShortLink;
    return out;
  }
  const double base = angles[0] + kPi;
  const double driven = angles[3] + s3 + kPi;
  const double a = r.r0 * std::sin(base) + r.r3 * std::sin(driven);
  const double b = r.r0 * std::cos(base) + r.r3 * std::cos(driven);
  const double k = (r.r1 * r.r1 - a * a - b * b - r.r2 * r.r2) / (2.0 * r.r2);
  const Roots roots = coupler_roots(a, b, k);
  if (!roots.real) return out;
  const double target = wrap_positive(angles[2] + kPi);
  const double d1 = std::fabs(wrap(roots.x[0] - target));
  const double d2 = std::fabs(wrap(roots.x[1] - target));
  const double x = d1 < d2 ? roots.x[0] : roots.x[1];
  const double link1 = closing_link_angle(a, b, r.r2, x, r.r1) - kPi;
  out.status = Status::Solved;
  out.angles = {link1, x - kPi, angles[3] + s3};
  return out;
}

}  // namespace pivrax::four_bar
