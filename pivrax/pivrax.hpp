// The exported interface of the suspension kinematics solver.
//
// Every operation is stateless and never throws: JSON operations take and
// return JSON text (UTF-8) and answer faults as {"error": text} or in the
// answer forms of answers.hpp; the travel sweep answers its error buffer. The
// WebAssembly binding (wasm/bindings.cpp) and the native CLI only convert
// types.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pivrax {

// Solves a bike with its selected flip chip applied. Answers the solve result,
// or the unsolvable, refused, chip-failed or unreadable form.
std::string solve_bike(const std::string& bike_json);

// As solve_bike, without applying the flip chip.
std::string solve(const std::string& bike_json);

// The flip-chip solution of the bike's selected chip, or {"error": text}.
std::string solve_chip(const std::string& bike_json);

// The derived geometry rows and placed points, or {"error": text}.
std::string compute_geometry(const std::string& bike_json);

// The travel sweep buffer (version 2) of the bike at `resolution` mm.
std::vector<float> solve_sweep(const std::string& bike_json, double resolution);

// The travel sweep buffer answered for unreadable input or a failed chip solve.
std::vector<float> sweep_error_buffer();

// {"pose": pose or null} or {"error": text}.
std::string drivetrain_pose(const std::string& bike_json, const std::string& sag_points_json,
                            const std::string& current_points_json, std::int32_t gear, std::int32_t chain_links,
                            double b_angle_deg);

// The sag point, as a fraction of the shock stroke, at which drivetrain
// checks and poses are taken.
double drivetrain_shock_sag();

// Pitch radius in mm of a sprocket with `teeth` teeth: 12.7 / (2 sin(pi / teeth)).
double pitch_radius(double teeth);

}  // namespace pivrax
