// Frame geometry: the rows that follow from a size's entered numbers on a
// level bike, and the same rows measured against the ground line of a
// chipped, possibly tilted frame.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "bike_json.hpp"
#include "kinetrix/result.hpp"
#include "math_utils.hpp"
#include "models.hpp"

namespace pivrax::geometry {

struct Derived {
  std::vector<double> cs, bb_height, stack, fc, seated_fit, trail, wheelbase, htt, cog_x, cog_y;
  // The selected size's placed points; absent when it is not a size.
  std::optional<Vec2> bb_point, rear_wheel_point, front_wheel_point;
};

// The derived rows of every size, or the first row found without a value at a
// size: "Missing value for <row> at size <index>".
kinetrix::Result<Derived> compute_geometry(const GeometryBike& bike);

void write_derived(json::Writer& w, const Derived& d);

// Adds a chip's geometry deltas (stem, spacers, bar, lower headset, head
// angle, reach, fork length, offset) to every size.
void add_chip_deltas(Geometry& g, const ChipConfig& chip);

struct GroundFit {
  double angle = math_utils::kNaN;  // direction of the ground line, rad; NaN when undefined
  Vec2 front_axle;
};

// Re-derives size s of `g` (deltas already added) for a frame whose BB and
// rear axle stand at `bb` and `rear_wheel`, against the line that touches
// both tyres (radii rr, rf). A size without a ground line gets NaN rows.
GroundFit fit_size(Geometry& g, std::size_t s, Vec2 bb, Vec2 rear_wheel, double rr, double rf);

}  // namespace pivrax::geometry
