// Stroke detection: runs of fast travel in one direction, from travel and
// velocity sampled at a fixed rate.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace sondrel {

enum class StrokeKind : uint8_t { Compression, Rebound };

struct Stroke {
  double amplitude = 0;   // mm
  double peak_speed = 0;  // mm/s
  double mean_speed = 0;  // mm/s
  uint32_t start = 0;     // sample
  uint32_t end = 0;       // sample of the extremum
  StrokeKind kind = StrokeKind::Compression;
  bool operator==(const Stroke&) const = default;
};

struct StrokeParams {
  double rate_hz = 0;
  double thresh = 70;      // mm/s
  double min_mm = 2;       // smallest amplitude kept
  double min_idle_ms = 20; // idle time that ends a stroke
};

// Sample classes: fast up (v > thresh), fast down (v < -thresh), v <= 0 and
// v >= 0, with a velocity that is not finite counting as 0.
inline constexpr uint8_t kStrokeUp = 1, kStrokeDown = 2, kStrokeNonPos = 4, kStrokeNonNeg = 8;

inline uint8_t stroke_code(double v, double thresh) {
  if (!std::isfinite(v)) v = 0;
  return static_cast<uint8_t>((v > thresh ? kStrokeUp : 0) | (v < -thresh ? kStrokeDown : 0) |
                              (v <= 0 ? kStrokeNonPos : 0) | (v >= 0 ? kStrokeNonNeg : 0));
}

namespace stroke_detail {

// The highest of sign × velocity over [start, ext], at least 0: four running
// maxima side by side; a NaN velocity never wins.
template <typename Velocity>
double peak_speed(Velocity& velocity, std::size_t start, std::size_t ext, double sign) {
  double lanes[4] = {0, 0, 0, 0};
  std::size_t k = start;
  for (; k + 3 <= ext; k += 4) {
    for (std::size_t j = 0; j < 4; ++j) {
      const double v = sign * velocity(k + j);
      lanes[j] = v > lanes[j] ? v : lanes[j];
    }
  }
  for (; k <= ext; ++k) {
    const double v = sign * velocity(k);
    lanes[0] = v > lanes[0] ? v : lanes[0];
  }
  double peak = lanes[0];
  for (std::size_t j = 1; j < 4; ++j) peak = lanes[j] > peak ? lanes[j] : peak;
  return peak;
}

// Ends the stroke that began at `start` and whose last fast sample is
// `last_fast`, at sample `current`: its extremum is the furthest finite travel
// in [last_fast, current] (the first of equals). The stroke is kept when its
// amplitude is positive and at least p.min_mm. Answers the extremum.
template <typename Travel, typename Velocity>
std::size_t close_stroke(bool compression, std::size_t start, std::size_t last_fast, std::size_t current,
                         Travel& travel, Velocity& velocity, const StrokeParams& p, std::vector<Stroke>& out) {
  std::size_t ext = last_fast;
  bool found = false;
  double best = 0;
  for (std::size_t k = last_fast; k <= current; ++k) {
    const double x = travel(k);
    if (!std::isfinite(x)) continue;
    if (!found || (compression ? x > best : x < best)) {
      best = x;
      ext = k;
      found = true;
    }
  }
  const double sign = compression ? 1.0 : -1.0;
  const double amplitude = sign * (travel(ext) - travel(start));
  if (std::isfinite(amplitude) && amplitude > 0 && !(amplitude < p.min_mm)) {
    Stroke s;
    s.amplitude = amplitude;
    s.peak_speed = peak_speed(velocity, start, ext, sign);
    s.mean_speed = amplitude * p.rate_hz / static_cast<double>(ext - start);
    s.start = static_cast<uint32_t>(start);
    s.end = static_cast<uint32_t>(ext);
    s.kind = compression ? StrokeKind::Compression : StrokeKind::Rebound;
    out.push_back(s);
  }
  return ext;
}

// The start of a stroke opened by the fast sample i: the last earlier sample
// on the other side of zero (class `other`), but not before `floor_at`.
inline std::size_t stroke_start(const uint8_t* codes, std::size_t i, std::size_t floor_at, uint8_t other) {
  for (std::size_t k = i; k > floor_at;) {
    --k;
    if ((codes[k] & other) != 0) return k;
  }
  return floor_at;
}

// Samples of idle (neither fast way) that end a stroke: min_idle_ms at the
// rate, at least 1.
inline std::size_t idle_samples(const StrokeParams& p) {
  double idle_d = std::ceil(p.rate_hz * p.min_idle_ms / 1000);
  if (!(idle_d >= 1)) idle_d = 1;
  return idle_d > 4e9 ? std::size_t{4000000000} : static_cast<std::size_t>(idle_d);
}

}  // namespace stroke_detail

// Strokes over the first n samples from the sample classes `codes` (computed
// with p.thresh), where travel(i) and velocity(i) give the sample values.
//
// Outside a stroke the next fast sample opens one. Inside, fast samples of the
// stroke's own direction extend it; idle samples end it after idle_samples(p)
// of them; a fast sample against it ends it at its extremum and opens the
// reverse stroke there at once, so reversals chain without leaving.
template <typename Travel, typename Velocity>
std::vector<Stroke> detect_strokes_coded(std::size_t n, const uint8_t* codes, Travel travel, Velocity velocity,
                                         const StrokeParams& p) {
  using namespace stroke_detail;
  std::vector<Stroke> out;
  if (n == 0 || !std::isfinite(p.thresh) || p.thresh < 0 || !std::isfinite(p.rate_hz) || !(p.rate_hz > 0)) {
    return out;
  }
  const std::size_t idle = idle_samples(p);
  std::size_t prev_extremum = 0;  // extremum of the previous ended stroke (0 at first)
  constexpr uint8_t kFast = kStrokeUp | kStrokeDown;
  std::size_t i = 0;
  while (i < n) {
    while (i < n && (codes[i] & kFast) == 0) ++i;
    if (i == n) break;
    bool compression = (codes[i] & kStrokeUp) != 0;
    std::size_t start = stroke_start(codes, i, prev_extremum, compression ? kStrokeNonPos : kStrokeNonNeg);
    for (;;) {
      std::size_t last_fast = i;
      std::size_t idle_count = 0;
      const uint8_t same = compression ? kStrokeUp : kStrokeDown;
      const uint8_t against = compression ? kStrokeDown : kStrokeUp;
      std::size_t k = i + 1;
      bool reversed = false;
      for (; k < n; ++k) {
        const uint8_t c = codes[k];
        if ((c & same) != 0) {
          idle_count = 0;
          last_fast = k;
        } else if ((c & against) != 0) {
          reversed = true;
          break;
        } else if (++idle_count >= idle) {
          break;
        }
      }
      if (k >= n) {
        prev_extremum = close_stroke(compression, start, last_fast, n - 1, travel, velocity, p, out);
        i = n;
        break;
      }
      prev_extremum = close_stroke(compression, start, last_fast, k, travel, velocity, p, out);
      i = k + 1;
      if (!reversed) break;
      compression = !compression;
      start = prev_extremum;
      i = k;
    }
  }
  return out;
}

// Strokes over the first n samples, where travel(i) and velocity(i) give the
// sample values.
template <typename Travel, typename Velocity>
std::vector<Stroke> detect_strokes_with(std::size_t n, Travel travel, Velocity velocity, const StrokeParams& p) {
  std::vector<uint8_t> codes(n);
  for (std::size_t i = 0; i < n; ++i) codes[i] = stroke_code(velocity(i), p.thresh);
  return detect_strokes_coded(n, codes.data(), travel, velocity, p);
}

// Strokes from travel x and velocity v over their shorter length.
std::vector<Stroke> detect_strokes(std::span<const double> x, std::span<const double> v, const StrokeParams& p);

}  // namespace sondrel
