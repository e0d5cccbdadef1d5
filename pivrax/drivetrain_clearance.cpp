/*
 * Checks a stroke's poses, or a single pose, for idlers that overlap each other or an idler that
 * reaches into the chainring. Pitch radii are worked out once per call from the drivetrain sizes.
 * Each idler radius is computed only when the solver uses that idler. A sprocket whose size fails
 * the check drops out of every test that needs it. Over a stroke, the indices of poses where an
 * issue holds are folded into inclusive ranges.
 */
#include "drivetrain_clearance.hpp"

#include <cmath>
#include <cstdint>
#include <optional>

namespace pivrax::drivetrain::clearance {

namespace {

// Pitch radius of a sprocket whose size passes the drivetrain check (at least
// two teeth), else none.
std::optional<double> radius_of(double teeth) {
  if (!(std::isfinite(teeth) && teeth >= 2.0)) return std::nullopt;
  return math_utils::pitch_radius(teeth);
}

struct Radii {
  std::optional<double> ring, idler, lower;
};

Radii radii_of(const SolverInfo& si, const DrivetrainInfo& d) {
  Radii r;
  r.ring = radius_of(d.chainring_size);
  if (si.uses_idler != 0) r.idler = radius_of(d.idler_size);
  if (si.uses_lower_idler != 0) r.lower = radius_of(d.lower_idler_size);
  return r;
}

bool idlers_overlap(const Points& p, const Radii& r) {
  if (!r.idler || !r.lower) return false;
  // A gap of exactly zero between the two pitch circles counts as overlap, so touching idlers are
  // reported.
  return distance(p[IDLER], p[LOWER_IDLER]) - *r.idler - *r.lower <= 0.0;
}

bool idler_overlaps_ring(const Points& p, const Radii& r) {
  if (!r.ring) return false;
  const auto hits = [&](int centre, const std::optional<double>& radius) {
    // The idler's nearest reach towards the BB must fall strictly inside the chainring's pitch
    // circle, so touching is not reported here. A centre inside the ring also counts, since the
    // difference then goes negative.
    return radius && distance(p[BB], p[centre]) - *radius < *r.ring;
  };
  return hits(IDLER, r.idler) || hits(LOWER_IDLER, r.lower);
}

using Rows = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

void add_state(Rows& rows, std::uint32_t i) {
  // Indices arrive in increasing order, so an index just past the last range's end extends that
  // range. For example, 3, 4, 5, 9 becomes (3,5) and (9,9).
  if (!rows.empty() && rows.back().second + 1 == i) {
    rows.back().second = i;
  } else {
    rows.emplace_back(i, i);
  }
}

}  // namespace

std::vector<SprocketClearance> sprocket_clearance_over(const std::vector<Points>& states, const SolverInfo& si,
                                                       const DrivetrainInfo& d) {
  const Radii r = radii_of(si, d);
  Rows overlap, ring;
  for (std::size_t i = 0; i < states.size(); ++i) {
    const auto index = static_cast<std::uint32_t>(i);
    if (idlers_overlap(states[i], r)) add_state(overlap, index);
    if (idler_overlaps_ring(states[i], r)) add_state(ring, index);
  }
  std::vector<SprocketClearance> out;
  if (!overlap.empty()) out.push_back({"idlersOverlap", std::move(overlap)});
  if (!ring.empty()) out.push_back({"idlerOverlapsChainring", std::move(ring)});
  return out;
}

std::vector<SprocketClearance> sprocket_clearance_at(const Points& points, const SolverInfo& si,
                                                     const DrivetrainInfo& d) {
  const Radii r = radii_of(si, d);
  std::vector<SprocketClearance> out;
  if (idlers_overlap(points, r)) out.push_back({"idlersOverlap", std::nullopt});
  if (idler_overlaps_ring(points, r)) out.push_back({"idlerOverlapsChainring", std::nullopt});
  return out;
}

}  // namespace pivrax::drivetrain::clearance
