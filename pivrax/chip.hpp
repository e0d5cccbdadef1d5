// Chip stepping and the flip-chip solution.
//
// The stepping moves a linkage along its own path, one small step at a time,
// until the shock reaches a wanted eye-to-eye length; the flip-chip solution
// uses it to fit a chipped linkage to the chip's shock, and the travel sweep
// to walk the stroke.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "answers.hpp"
#include "bike_json.hpp"
#include "kinetrix/check.hpp"
#include "kinetrix/result.hpp"
#include "linkage.hpp"
#include "math_utils.hpp"
#include "models.hpp"
#include "slider.hpp"

namespace pivrax::chip {

// The linkage settings one step needs, with the attachment codes cleaned for
// the linkage class (the BB and wheel codes are copied: callers refuse them).
struct SolveConfig {
  std::optional<slider::SliderGeometry> slider;
  std::uint8_t linkage_type = 0;
  std::uint8_t bb_attached_to = 0;
  std::uint8_t wheel_attached_to = 0;
  std::uint8_t shock1_attached_to = 0;
  std::uint8_t shock2_attached_to = 0;
  std::uint8_t brake_attached_to = 0;
  std::uint8_t idler_attached_to = 0;
  std::uint8_t daq1_attached_to = 0;
  std::uint8_t daq2_attached_to = 0;
  std::uint8_t lower_idler_attached_to = 0;
  std::uint8_t link4_attached_to = 0;
  std::uint8_t link5_attached_to = 0;
  bool uses_brake_arm = false;
  // Flips the sign of every driving increment; move_to_travel sets it.
  bool reverse = false;

  // None when the slider rail cannot be built from points 5, 6 and 7.
  static std::optional<SolveConfig> from_solver_info(const ChipSolverInfo& si, const Points& points);

  linkage::LinkageSetup setup() const;
};

// The rigid motion of one moving link over a step. Link ids: 1 to 5 the
// links, 6 and 7 the brake arms.
struct LinkTransform {
  std::uint8_t link = 0;
  double rot = 0.0;
  double dx = 0.0;
  double dy = 0.0;
};

struct TransformSet {
  std::array<LinkTransform, 7> entries{};
  std::uint8_t count = 0;

  void push(LinkTransform t) {
    KINETRIX_CHECK(count < entries.size(), "a step moves at most links 1 to 5 and the two brake arms");
    entries[count++] = t;
  }
  const LinkTransform* begin() const { return entries.data(); }
  const LinkTransform* end() const { return entries.data() + count; }
};

struct LinkageStep {
  Points points{};
  double rate1 = math_utils::kNaN;
  double rate3 = math_utils::kNaN;
  TransformSet transforms;
  bool failed = false;
};

// The states and step transforms that move_to_travel appends to.
struct Recorder {
  std::vector<Points> states;
  std::vector<TransformSet> steps;
};

inline constexpr std::uint8_t kStopWheelReversed = 0;
inline constexpr std::uint8_t kStopShockReversed = 1;
inline constexpr std::uint8_t kStopBothReversed = 2;
inline constexpr std::uint8_t kStopNone = 255;

struct TravelMove {
  Points points{};
  double rate1 = 0.0;
  double rate3 = 0.0;
  std::uint8_t kind = kStopNone;
  bool stopped = false;
};

inline double shock_length(const Points& p) { return distance(p[SHOCK_START], p[SHOCK_END]); }

// One step from `points`, driving link 1 by u1 and coordinate 3 by u3 (both
// negated when the config's reverse flag is set). The rates are the
// increments that would compress the shock by one `resolution`.
LinkageStep four_bar_solve(const Points& points, const SolveConfig& config, double resolution, double u1, double u3);

// Steps until the shock length reaches `target`, at about `step` mm per step,
// starting from the given rates. Sets the config's reverse flag.
TravelMove move_to_travel(const Points& points, SolveConfig& config, double target, double step, double rate1,
                          double rate3, Recorder* recorder);

// Angle changes of links 1, 2, 3 that re-close a four-bar loop of the given
// lengths (r0..r3) and angles (a0..a3) with link 1 held; NaN where it cannot
// close.
std::array<double, 3> compute_four_bar(const LinkLengths& lengths, const LinkAngles& angles);

// ----- flip-chip solution -----

// One frame size's BB point and rear axle point.
struct SizeFramePoints {
  Vec2 bb;
  Vec2 rear_wheel;
};

// The flip-chip solution with what the engine keeps beside its JSON keys.
struct ChipOutcome {
  bool error = false;
  std::optional<ChipIssue> issue;
  Geometry geometry;
  Points points{};
  Points solve_points{};
  double shock_stroke = 0.0;
  ChipDrivetrainInfo drivetrain_info;
  // Every size's frame points after the chip (empty when `error`).
  std::vector<SizeFramePoints> size_frame_points;
};

// The checks of the chip input that make a chip solve impossible: a geometry
// row whose length differs from `reach`, or a selected chip past the end of
// the list.
kinetrix::Status check_chip_input(const ChipBike& bike);

// The bike echoed unchanged as a failed chip solution (stroke limited to
// 0..150 mm, no per-size frame points).
ChipOutcome chip_echo(const ChipBike& bike);

// The flip-chip solution of the bike's selected chip, or the message of
// check_chip_input. A chip that cannot be applied is a solution with `error`
// set and its issue.
kinetrix::Result<ChipOutcome> compute_mod_linkage(const ChipBike& bike);

void write_chip_solution(json::Writer& w, const ChipOutcome& chip);

// The bike to stroke-solve with a successful chip folded in: the chip's
// points, tyres and stroke.
void fold_chip_into(BikeInput& bike, const ChipOutcome& chip);

// Each size's frame points minus those of the selected size; empty when the
// selected size is not one of the chip's sizes.
std::vector<SizeFramePoints> size_offsets(const ChipOutcome& chip, std::uint64_t selected_size);

}  // namespace pivrax::chip
