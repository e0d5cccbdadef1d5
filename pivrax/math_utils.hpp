// Plane vectors and the point vocabulary shared by every solver module.
#pragma once

#include <array>
#include <cmath>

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
inline double norm(Vec2 v) { return std::hypot(v.x, v.y); }
inline double distance(Vec2 a, Vec2 b) { return norm(b - a); }

// A bike's points, always 20, in mm (x negative rearward, y up, frame at full
// extension).
inline constexpr int kPointCount = 20;
using Points = std::array<Vec2, kPointCount>;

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

}  // namespace pivrax
