// Sample ranges: the samples whose times lie in a time range.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace sondrel {

// Half-open sample range [start, end).
struct SampleRange {
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t size() const { return end - start; }
};

// The samples whose time i / rate lies in [t0, t1], with a tolerance of a
// millionth of a sample at both ends; empty when t0 ≤ t1 does not hold or the
// rate is not above 0.
inline SampleRange sample_range(double t0, double t1, double rate_hz, std::size_t rows) {
  if (!(t0 <= t1) || !(rate_hz > 0)) return {};
  const auto to_index = [rows](double v) -> std::size_t {
    if (std::isnan(v) || v < 0) return 0;
    if (v >= static_cast<double>(rows)) return rows;
    return static_cast<std::size_t>(v);
  };
  const std::size_t end = to_index(std::floor(t1 * rate_hz + 0.000001) + 1);
  const std::size_t start = to_index(std::ceil(t0 * rate_hz - 0.000001));
  return SampleRange{start, std::max(end, start)};
}

}  // namespace sondrel
