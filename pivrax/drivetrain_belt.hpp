// Chain geometry over pitch circles: the straight run between two sprockets,
// the angle through which the chain wraps a sprocket, and the points of an arc.
#pragma once

#include <array>
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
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
std::optional<Run> tangent_run(const Sprocket& a, const Sprocket& b);

// Direction angle of p about the circle's centre.
double angle_on(const Circle& c, Vec2 p);

// The angle in [0, 2 pi) through which the chain turns on `s` from the point
// where it comes on to the point where it leaves.
double wrap_angle(const Sprocket& s, Vec2 arrive, Vec2 leave);

// True when p's direction about the sprocket, measured from `arrive` in the
// chain's sense, lies strictly between 0 and `wrap`.
bool within_wrap(const Sprocket& s, Vec2 arrive, double wrap, Vec2 p);

// Points along an arc of `circle` from angle `start` turning by `sweep`
// (signed) in equal pieces of at most 5 degrees (at most 72 pieces); one
// point when the sweep is 0.
void append_arc(std::vector<Vec2>& out, const Circle& circle, double start, double sweep);

// Whether segments ab and cd cross properly: each one's ends lie strictly on
// opposite sides of the other's line.
bool segments_cross(Vec2 a, Vec2 b, Vec2 c, Vec2 d);

// A list of at most N values kept in place (no allocation), for the loops
// that are built many times over in every cage-angle solve.
template <typename T, std::size_t N>
class FixedList {
 public:
  FixedList() = default;
  void push_back(const T& v) {
    KINETRIX_CHECK(count_ < N, "a chain loop holds a fixed number of runs and sprockets");
    items_[count_++] = v;
  }
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  T& operator[](std::size_t i) { return items_[i]; }
  const T& operator[](std::size_t i) const { return items_[i]; }
  const T& front() const { return items_[0]; }
  const T& back() const { return items_[count_ - 1]; }
  const T* begin() const { return items_.data(); }
  const T* end() const { return items_.data() + count_; }

 private:
  std::array<T, N> items_{};
  std::size_t count_ = 0;
};

// Points where a run meets a pitch circle, or where two pitch circles meet.
using Crossings = FixedList<Vec2, 2>;

// Intersections of segment ab (parameter 0..1) with a circle; 0 to 2 points.
Crossings segment_circle(Vec2 a, Vec2 b, const Circle& c);

// Intersections of two circles that meet with neither inside the other.
Crossings circle_circle(const Circle& a, const Circle& b);

// A sprocket the chain wraps in a loop, with the runs (by their index in the
// loop's list of runs) that arrive on it and leave it.
struct Wrapped {
  Sprocket sprocket;
  Vec2 arrive;
  double wrap = 0.0;
  std::size_t run_in = 0;
  std::size_t run_out = 0;
};

// Whether a closed chain loop crosses itself. `runs` are the straight runs in
// chain order (the first and the last meet on the chainring); `wrapped` the
// sprockets the chain wraps. The loop crosses itself when
//  1. a wrap of more than pi on a circle of radius r has r |tan(wrap / 2)|
//     shorter than the shorter of its arriving and departing runs (a length
//     that is not finite counts as the other one);
//  2. two runs that are not neighbours cross properly;
//  3. a run other than the two touching a wrapped sprocket meets its pitch
//     circle within the wrap (runs of zero length are skipped);
//  4. the pitch circles of two wrapped sprockets meet at a point within both wraps.
template <typename RunList, typename WrappedList>
bool crosses_itself(const RunList& runs, const WrappedList& wrapped) {
  const auto finite_or = [](double v, double other) { return std::isfinite(v) ? v : other; };
  const std::size_t n = runs.size();
  for (const Wrapped& w : wrapped) {
    if (w.wrap > math_utils::kPi) {
      const double in = runs[w.run_in].length();
      const double out = runs[w.run_out].length();
      const double shorter = std::min(finite_or(in, out), finite_or(out, in));
      if (w.sprocket.circle.radius * std::abs(std::tan(w.wrap / 2.0)) < shorter) return true;
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 2; j < n; ++j) {
      if (i == 0 && j == n - 1) continue;  // neighbours across the chainring
      if (segments_cross(runs[i].from, runs[i].to, runs[j].from, runs[j].to)) return true;
    }
  }
  for (const Wrapped& w : wrapped) {
    for (std::size_t i = 0; i < n; ++i) {
      if (i == w.run_in || i == w.run_out || !(runs[i].length() > 0.0)) continue;
      for (const Vec2& p : segment_circle(runs[i].from, runs[i].to, w.sprocket.circle)) {
        if (within_wrap(w.sprocket, w.arrive, w.wrap, p)) return true;
      }
    }
  }
  for (std::size_t i = 0; i < wrapped.size(); ++i) {
    for (std::size_t j = i + 1; j < wrapped.size(); ++j) {
      const Wrapped& a = wrapped[i];
      const Wrapped& b = wrapped[j];
      for (const Vec2& p : circle_circle(a.sprocket.circle, b.sprocket.circle)) {
        if (within_wrap(a.sprocket, a.arrive, a.wrap, p) && within_wrap(b.sprocket, b.arrive, b.wrap, p)) {
          return true;
        }
      }
    }
  }
  return false;
}

}  // namespace pivrax::drivetrain
