// Stroke detection: runs of fast travel in one direction, from travel and
// velocity sampled at a fixed rate.
#pragma once

#include <algorithm>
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

// Strokes over the first n samples, where travel(i) and velocity(i) give the
// sample values. Used directly by the pipeline, which computes the velocity on
// the fly rather than holding a second 64-bit column.
template <typename Travel, typename Velocity>
std::vector<Stroke> detect_strokes_with(std::size_t n, Travel travel, Velocity velocity, const StrokeParams& p) {
  std::vector<Stroke> out;
  if (n == 0 || !std::isfinite(p.thresh) || p.thresh < 0 || !std::isfinite(p.rate_hz) || !(p.rate_hz > 0)) {
    return out;
  }
  double idle_d = std::ceil(p.rate_hz * p.min_idle_ms / 1000);
  if (!(idle_d >= 1)) idle_d = 1;
  const std::size_t idle = idle_d > 4e9 ? std::size_t{4000000000} : static_cast<std::size_t>(idle_d);

  auto vel = [&](std::size_t i) {
    const double v = velocity(i);
    return std::isfinite(v) ? v : 0.0;
  };

  bool open = false;
  bool compression = true;
  std::size_t start = 0, last_fast = 0, idle_count = 0;
  std::size_t prev_extremum = 0;
  // Last earlier samples whose velocity was <= 0 and >= 0; n means none yet.
  std::size_t last_nonpos = n, last_nonneg = n;

  auto close = [&](std::size_t current) {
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
      double peak = 0;
      for (std::size_t k = start; k <= ext; ++k) peak = std::max(peak, sign * vel(k));
      Stroke s;
      s.amplitude = amplitude;
      s.peak_speed = peak;
      s.mean_speed = amplitude * p.rate_hz / static_cast<double>(ext - start);
      s.start = static_cast<uint32_t>(start);
      s.end = static_cast<uint32_t>(ext);
      s.kind = compression ? StrokeKind::Compression : StrokeKind::Rebound;
      out.push_back(s);
    }
    prev_extremum = ext;
    open = false;
    return ext;
  };

  for (std::size_t i = 0; i < n; ++i) {
    const double v = vel(i);
    const bool up = v > p.thresh;
    const bool down = v < -p.thresh;
    if (!open) {
      if (up || down) {
        compression = up;
        const std::size_t earlier = compression ? last_nonpos : last_nonneg;
        start = earlier == n ? prev_extremum : std::max(earlier, prev_extremum);
        open = true;
        last_fast = i;
        idle_count = 0;
      }
    } else if ((compression && up) || (!compression && down)) {
      idle_count = 0;
      last_fast = i;
    } else if (up || down) {
      const std::size_t ext = close(i);
      compression = up;
      start = ext;
      open = true;
      last_fast = i;
      idle_count = 0;
    } else if (++idle_count >= idle) {
      close(i);
    }
    if (v <= 0) last_nonpos = i;
    if (v >= 0) last_nonneg = i;
  }
  if (open) close(n - 1);
  return out;
}

// Strokes from travel x and velocity v over their shorter length.
std::vector<Stroke> detect_strokes(std::span<const double> x, std::span<const double> v, const StrokeParams& p);

}  // namespace sondrel
