// Chain geometry over pitch circles: the straight run between two sprockets,
// the angle through which the chain wraps a sprocket, and the points of an arc.
#pragma once

#include <array>
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>
#include <optional>
#include <type_traits>
#include <vector>

#include "kinetrix/check.hpp"
#include "math_utils.hpp"

namespace pivrax::drivetrain {

// The chain turns counter-clockwise (+1) or clockwise (-1) on a sprocket.
enum class Sense : int { Ccw = 1, Cw = -1 };

struct Circle {
  Vec2 centre;
  double radius = 0.0;
};

struct Sprocket {
  Circle circle;
  Sense sense = Sense::Ccw;
};

// A straight run of chain from the point where it leaves one sprocket to the
// point where it comes onto the next.
struct Run {
  Vec2 from;
  Vec2 to;
  double length() const {
    const Vec2 d = to - from;
    return std::sqrt(d.x * d.x + d.y * d.y);
  }
};

// The run leaving `a` and arriving on `b`, each turned in its own sense.
//
// With n(psi) the left normal of the run's direction u(psi), the chain leaves
// a at P = ca - sa ra n and arrives at Q = cb - sb rb n. Q - P is parallel to
// u(psi) exactly when (cb - ca) . n = sb rb - sa ra = delta; with
// cb - ca = d u(gamma) that is sin(gamma - psi) = delta / d, and the run points
// forward when cos(gamma - psi) > 0, so psi = gamma - asin(delta / d): one run
// for each pair of senses (outer tangents for equal senses, crossed ones for
// opposite senses). None when |delta| > d or the centres coincide.
// (Inline, as this and the wrap angles below are worked out for every one
// of the many loops of a cage-angle search.)
inline std::optional<Run> tangent_run(const Sprocket& a, const Sprocket& b) {
  const Vec2 d = b.circle.centre - a.circle.centre;
  const double dist = std::sqrt(d.x * d.x + d.y * d.y);
  if (!(dist > 0.0)) return std::nullopt;
  const double sa = static_cast<int>(a.sense);
  const double sb = static_cast<int>(b.sense);
  const double delta = sb * b.circle.radius - sa * a.circle.radius;
  const double ratio = delta / dist;
  if (!(std::abs(ratio) <= 1.0)) return std::nullopt;
  // u(psi) is d's direction turned clockwise by asin(ratio); n its left normal.
  const double c = std::sqrt(1.0 - ratio * ratio);
  const Vec2 g = d / dist;
  const Vec2 u{g.x * c + g.y * ratio, g.y * c - g.x * ratio};
  const Vec2 n{-u.y, u.x};
  return Run{a.circle.centre - n * (sa * a.circle.radius), b.circle.centre - n * (sb * b.circle.radius)};
}

// Direction angle of p about the circle's centre.
double angle_on(const Circle& c, Vec2 p);

// The angle from the direction of `from` to that of `to` about the
// sprocket's centre, in the chain's sense, in [0, 2 pi).
inline double turn_on(const Sprocket& s, Vec2 from, Vec2 to) {
  const Vec2 a = from - s.circle.centre;
  const Vec2 b = to - s.circle.centre;
  const double turn = static_cast<int>(s.sense) * std::atan2(cross(a, b), dot(a, b));
  return turn < 0.0 ? turn + math_utils::kTwoPi : turn;
}

// The angle in [0, 2 pi) through which the chain turns on `s` from the point
// where it comes on to the point where it leaves.
inline double wrap_angle(const Sprocket& s, Vec2 arrive, Vec2 leave) { return turn_on(s, arrive, leave); }

// True when p's direction about the sprocket, measured from `arrive` in the
// chain's sense, lies strictly between 0 and `wrap`.
inline bool within_wrap(const Sprocket& s, Vec2 arrive, double wrap, Vec2 p) {
  const double turn = turn_on(s, arrive, p);
  return turn > 0.0 && turn < wrap;
}

// Points along an arc of `circle` from angle `start` turning by `sweep`
// (signed) in equal pieces of at most 5 degrees (at most 72 pieces); one
// point when the sweep is 0.
void append_arc(std::vector<Vec2>& out, const Circle& circle, double start, double sweep);

// Whether segments ab and cd cross properly: each one's ends lie strictly on
// opposite sides of the other's line.
inline bool segments_cross(Vec2 a, Vec2 b, Vec2 c, Vec2 d) {
  const double d1 = cross(b - a, c - a);
  const double d2 = cross(b - a, d - a);
  const double d3 = cross(d - c, a - c);
  const double d4 = cross(d - c, b - c);
  return ((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0));
}

// A list of at most N values kept in place (no allocation), for the loops
// that are built many times over in every cage-angle solve. The places past
// the end are left unset, so that a list costs nothing until it is filled.
template <typename T, std::size_t N>
class FixedList {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  FixedList() = default;
  void push_back(const T& v) {
    KINETRIX_CHECK(count_ < N, "a chain loop holds a fixed number of runs and sprockets");
    std::memcpy(static_cast<void*>(storage_ + count_ * sizeof(T)), &v, sizeof(T));
    ++count_;
  }
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  T& operator[](std::size_t i) { return data()[i]; }
  const T& operator[](std::size_t i) const { return data()[i]; }
  const T& front() const { return data()[0]; }
  const T& back() const { return data()[count_ - 1]; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + count_; }

 private:
  T* data() { return std::launder(reinterpret_cast<T*>(storage_)); }
  const T* data() const { return std::launder(reinterpret_cast<const T*>(storage_)); }

  alignas(T) unsigned char storage_[N * sizeof(T)];
  std::size_t count_ = 0;
};

// Points where a run meets a pitch circle, or where two pitch circles meet.
using Crossings = FixedList<Vec2, 2>;

// Whether segment ab can come near the circle at all: its bounding box
// reaches the circle's (with a margin far above rounding).
inline bool segment_near_circle(Vec2 a, Vec2 b, const Circle& c) {
  constexpr double kMargin = 1e-6;
  const double reach = c.radius + kMargin;
  return !(std::max(a.x, b.x) < c.centre.x - reach || std::min(a.x, b.x) > c.centre.x + reach ||
           std::max(a.y, b.y) < c.centre.y - reach || std::min(a.y, b.y) > c.centre.y + reach);
}

// Intersections of segment ab (parameter 0..1) with a circle; 0 to 2 points.
Crossings segment_circle(Vec2 a, Vec2 b, const Circle& c);

// Intersections of two circles that meet with neither inside the other.
Crossings circle_circle(const Circle& a, const Circle& b);

// A sprocket the chain wraps in a loop: where the chain comes onto it, the
// angle it wraps, and the runs (by their index in the loop's list of runs)
// that arrive on it and leave it. The sprocket itself stays with the caller.
struct Wrapped {
  const Sprocket* sprocket;
  Vec2 arrive;
  double wrap;
  std::size_t run_in;
  std::size_t run_out;
};

// A closed chain loop as the self-crossing test reads it: the straight runs
// in chain order (the first and the last meet on the chainring) with their
// lengths, and the sprockets the chain wraps.
struct LoopView {
  const Run* const* runs;
  const double* lengths;
  std::size_t run_count;
  const Wrapped* wrapped;
  std::size_t wrapped_count;
};

// Where the pieces of a loop meet, for the self-crossing test: by default
// worked out on the spot. A caller that rebuilds a loop many times over with
// some runs and sprockets in the same place can answer those from a table.
struct MeetingsOnTheSpot {
  Crossings run_and_sprocket(const LoopView& loop, std::size_t run, std::size_t sprocket) const {
    const Run& r = *loop.runs[run];
    const Circle& c = loop.wrapped[sprocket].sprocket->circle;
    if (!segment_near_circle(r.from, r.to, c)) return {};
    return segment_circle(r.from, r.to, c);
  }
  Crossings sprockets(const LoopView& loop, std::size_t a, std::size_t b) const {
    return circle_circle(loop.wrapped[a].sprocket->circle, loop.wrapped[b].sprocket->circle);
  }
};

// Whether a closed chain loop crosses itself. It does when
//  1. a wrap of more than pi on a circle of radius r has r |tan(wrap / 2)|
//     shorter than the shorter of its arriving and departing runs (a length
//     that is not finite counts as the other one);
//  2. two runs that are not neighbours cross properly;
//  3. a run other than the two touching a wrapped sprocket meets its pitch
//     circle within the wrap (runs of zero length are skipped);
//  4. the pitch circles of two wrapped sprockets meet at a point within both wraps.
template <typename Meetings = MeetingsOnTheSpot>
bool crosses_itself(const LoopView& loop, const Meetings& meet = {}) {
  const auto finite_or = [](double v, double other) { return std::isfinite(v) ? v : other; };
  const std::size_t n = loop.run_count;
  const Wrapped* const wrapped = loop.wrapped;
  const std::size_t m = loop.wrapped_count;
  for (std::size_t k = 0; k < m; ++k) {
    const Wrapped& w = wrapped[k];
    if (w.wrap > math_utils::kPi) {
      const double in = loop.lengths[w.run_in];
      const double out = loop.lengths[w.run_out];
      const double shorter = std::min(finite_or(in, out), finite_or(out, in));
      if (w.sprocket->circle.radius * std::abs(std::tan(w.wrap / 2.0)) < shorter) return true;
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 2; j < n; ++j) {
      if (i == 0 && j == n - 1) continue;  // neighbours across the chainring
      const Run& a = *loop.runs[i];
      const Run& b = *loop.runs[j];
      if (segments_cross(a.from, a.to, b.from, b.to)) return true;
    }
  }
  for (std::size_t k = 0; k < m; ++k) {
    const Wrapped& w = wrapped[k];
    for (std::size_t i = 0; i < n; ++i) {
      if (i == w.run_in || i == w.run_out || !(loop.lengths[i] > 0.0)) continue;
      for (const Vec2& p : meet.run_and_sprocket(loop, i, k)) {
        if (within_wrap(*w.sprocket, w.arrive, w.wrap, p)) return true;
      }
    }
  }
  for (std::size_t i = 0; i < m; ++i) {
    for (std::size_t j = i + 1; j < m; ++j) {
      const Wrapped& a = wrapped[i];
      const Wrapped& b = wrapped[j];
      for (const Vec2& p : meet.sprockets(loop, i, j)) {
        if (within_wrap(*a.sprocket, a.arrive, a.wrap, p) && within_wrap(*b.sprocket, b.arrive, b.wrap, p)) {
          return true;
        }
      }
    }
  }
  return false;
}

}  // namespace pivrax::drivetrain
