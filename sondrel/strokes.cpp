/*
 * Adapts the two spans to the generic stroke detector, reading only indices below the shorter
 * span's length.
 */
#include "strokes.hpp"

namespace sondrel {

std::vector<Stroke> detect_strokes(std::span<const double> x, std::span<const double> v, const StrokeParams& p) {
  return detect_strokes_with(
      std::min(x.size(), v.size()), [&](std::size_t i) { return x[i]; }, [&](std::size_t i) { return v[i]; }, p);
}

}  // namespace sondrel
