// Idlers that collide with each other or with the chainring.
#pragma once

#include <vector>

#include "answers.hpp"
#include "math_utils.hpp"
#include "models.hpp"

namespace pivrax::drivetrain::clearance {

// The issues over the states of a stroke, each with the inclusive ranges of
// consecutive states where it holds; an issue that never holds is left out.
std::vector<SprocketClearance> sprocket_clearance_over(const std::vector<Points>& states, const SolverInfo& si,
                                                       const DrivetrainInfo& d);

// The issues present at one pose, rows absent.
std::vector<SprocketClearance> sprocket_clearance_at(const Points& points, const SolverInfo& si,
                                                     const DrivetrainInfo& d);

}  // namespace pivrax::drivetrain::clearance
