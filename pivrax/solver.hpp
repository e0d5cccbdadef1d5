// The steps behind the exported operations, for the solver modules and tests.
//
// The operations in pivrax.hpp read their input, refuse bad input and write
// the answer forms themselves. The computations named below are the points
// where the solver modules (flip chip, stroke solve, drivetrain, geometry,
// sweep) plug in; each is marked with what it answers until its module is
// wired.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "bike_json.hpp"
#include "math_utils.hpp"
#include "models.hpp"

namespace pivrax::solver {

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
// the list. Answers the message, or nullopt when the input is sound.
std::optional<std::string> chip_input_error(const ChipBike& bike);

// The bike echoed unchanged as a failed chip solution (stroke limited to
// 0..150 mm, no per-size frame points).
ChipOutcome chip_echo(const ChipBike& bike);

// Applies the selected flip chip. nullopt with `error` set when the input is
// malformed (chip_input_error).
// Until the flip-chip solution is wired: after the input checks and the
// refusal of the bb and wheel attachments, the chip's tyres and stroke are
// applied and the points are kept as drawn.
std::optional<ChipOutcome> compute_chip_solution(const ChipBike& bike, std::string& error);

void write_chip_solution(json::Writer& w, const ChipOutcome& chip);

// Steps 5 to 9 of a solve on a validated bike: stroke solve, sag state,
// drivetrain report, fallbacks and clearance over the states, the finished
// result. Answers the result's JSON text, or nullopt when the stroke solve
// fails. `size_offsets` holds each size's frame points minus the selected
// size's, and is empty when the bike carries no per-size frame points.
std::optional<std::string> solve_stroke(const BikeInput& bike, const std::vector<SizeFramePoints>& size_offsets);

// Sprocket clearance judged at one pose (rows absent).
std::vector<SprocketClearance> sprocket_clearance_at(const Points& points, const SolverInfo& si,
                                                     const DrivetrainInfo& d);

// The derived geometry JSON, or {"error": text}.
// Until the geometry computation is wired: {"error": "geometry computation is not available"}.
std::string derived_geometry(const GeometryBike& bike);

// The packed sweep of a chip solution.
// Until the sweep is wired: the error buffer.
std::vector<float> build_sweep(const ChipBike& bike, const ChipOutcome& chip, double resolution);

// {"pose": ...} for a read request.
// Until the drivetrain pose is wired: {"pose":null}.
std::string pose(const BikeInput& bike, const Points& sag, const Points& current, std::int32_t gear,
                 std::int32_t chain_links, double b_angle_deg);

}  // namespace pivrax::solver
