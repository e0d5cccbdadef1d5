// Plane vectors and the point vocabulary shared by every solver module.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

namespace pivrax {

struct Vec2 {
  double x = 0.0;
  double y = 0.0;

  constexpr Vec2 operator+(Vec2 o) const { return {x + o.x, y + o.y}; }
  constexpr Vec2 operator-(Vec2 o) const { return {x - o.x, y - o.y}; }
  constexpr Vec2 operator*(double s) const { return {x * s, y * s}; }
  constexpr Vec2 operator/(double s) const { return {x / s, y / s}; }
  constexpr Vec2 operator-() const { return {-x, -y}; }
  constexpr bool operator==(const Vec2&) const = default;
};

constexpr Vec2 operator*(double s, Vec2 v) { return v * s; }
constexpr double dot(Vec2 a, Vec2 b) { return a.x * b.x + a.y * b.y; }
constexpr double cross(Vec2 a, Vec2 b) { return a.x * b.y - a.y * b.x; }
// Plain square root of the sum of squares: millimetre-scale values never come
// near overflow, and it is several times faster than hypot.
inline double norm(Vec2 v) { return std::sqrt(v.x * v.x + v.y * v.y); }
inline double distance(Vec2 a, Vec2 b) { return norm(b - a); }

// A bike's points, always 20, in mm (x negative rearward, y up, frame at full
// extension).
inline constexpr int kPointCount = 20;
using Points = std::array<Vec2, kPointCount>;

// Member codes of attachments: 0 the frame, 1 to 5 links 1 to 5.
inline constexpr std::uint8_t kFrame = 0;

enum PointIndex : int {
  BB = 0,
  REAR_WHEEL = 1,
  SHOCK_START = 2,
  SHOCK_END = 3,
  FR_L1 = 4,
  L1_L2 = 5,
  L2_L3 = 6,
  L3_FR = 7,
  L4_START = 8,
  L4_L5 = 9,
  L5_END = 10,
  IDLER = 11,
  BRAKE_PIVOT = 12,
  BRAKE_END = 13,
  DAQ1 = 14,
  DAQ2 = 15,
  LOWER_IDLER = 16,
  SPARE2 = 17,
  COG = 18,
  FRONT_WHEEL = 19,
};

// The state of a linkage between two steps, as the position solve keeps it.
//
// Link angles: a0 frame member P7 -> P4, a1 link 1 P4 -> P5, a2 link 2
// P5 -> P6, a3 link 3 P6 -> P7 (the slider coordinate on a slider bike),
// a4 link 4 P8 -> P9, a5 link 5 P9 -> P10.
using LinkAngles = std::array<double, 6>;
// Link lengths: r0 |P7-P4|, r1 |P5-P4|, r2 |P6-P5|, r3 |P7-P6|, r4 |P9-P8|,
// r5 |P10-P9|, r6 |P12-P1| (axle to brake pivot), r7 |P13-P12| (brake arm).
using LinkLengths = std::array<double, 8>;
// Increments of the driving coordinates: link 1, link 2 (never a driver),
// link 3 or the slider coordinate.
using StepVector = std::array<double, 3>;

// Why a position solve refused to run. The values are the solver's failure
// codes and travel unchanged to the stroke solve.
enum class LinkageError : std::uint8_t {
  // A link (frame member, links 1 to 3, or a slider's link 1 or 2) is
  // shorter than 1.0 mm.
  ShortLink = 2,
  // The BB or the rear wheel is attached to a member the linkage class does
  // not have.
  AttachmentOutsideClass = 3,
};

// Shortest length a closing link may have, mm.
inline constexpr double kMinLinkLength = 1.0;

namespace math_utils {

inline constexpr double kPi = 3.14159265358979323846;
inline constexpr double kTwoPi = 2.0 * kPi;
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// How far a cosine may stray past +-1 (rounding) and still count as +-1.
inline constexpr double kAcosTolerance = 1e-6;

inline constexpr Vec2 kNaNPoint{kNaN, kNaN};

inline double to_degrees(double radians) { return radians * 180.0 / kPi; }
inline double to_radians(double degrees) { return degrees * kPi / 180.0; }

// Chain pitch in millimetres (half-inch chain).
inline constexpr double kChainPitch = 12.7;
// Pitch radius in mm of a sprocket with `teeth` teeth: 12.7 / (2 sin(pi / teeth)).
double pitch_radius(double teeth);

inline bool is_finite(Vec2 v) { return std::isfinite(v.x) && std::isfinite(v.y); }

// Maps an angle into (-pi, pi].
double wrap(double angle);
// Maps an angle into [0, 2 pi).
double wrap_positive(double angle);
// Whether acos_tolerant(c) is a number: c is not NaN and lies within the
// tolerance of [-1, 1].
inline bool cosine_in_range(double c) { return std::fabs(c) - 1.0 <= kAcosTolerance; }
// acos(c) for |c| <= 1; 0 or pi for c past +-1 by at most kAcosTolerance;
// NaN beyond that.
double acos_tolerant(double c);
// Direction angle of the vector from a to b in (-pi, pi]; NaN for a zero
// vector.
double theta_x(Vec2 a, Vec2 b);

// A counter-clockwise turn with its cosine and sine worked out once.
struct Rotation {
  double c = 1.0;
  double s = 0.0;

  static Rotation of(double angle) { return {std::cos(angle), std::sin(angle)}; }
  Vec2 operator()(Vec2 v) const { return {c * v.x - s * v.y, s * v.x + c * v.y}; }
};

// v turned counter-clockwise by `angle`.
Vec2 rotate(Vec2 v, double angle);
// p turned counter-clockwise by `angle` about `centre`.
Vec2 rotate_about(Vec2 p, Vec2 centre, double angle);
// Unit vector at direction `angle`.
inline Vec2 unit(double angle) { return {std::cos(angle), std::sin(angle)}; }

// The two intersections of the circle about c1 of radius r1 with the circle
// about c2 of radius r2: first the "plus" candidate, then the "minus" one.
// Both are NaN when the circles do not meet.
std::array<Vec2, 2> circle_intersections(Vec2 c1, double r1, Vec2 c2, double r2);
// Of two candidates, the first when it is strictly nearer `previous`, else
// the second (ties go to the second).
Vec2 nearer_candidate(const std::array<Vec2, 2>& candidates, Vec2 previous);

// Intersection of the line through a1, a2 with the line through b1, b2 by
// the determinant formula; NaN when the determinant is 0 (parallel or
// degenerate lines).
Vec2 line_intersect(Vec2 a1, Vec2 a2, Vec2 b1, Vec2 b2);

}  // namespace math_utils

}  // namespace pivrax
