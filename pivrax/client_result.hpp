// The record a successful solve returns to the page: the stroke solve's curves
// finished for the client, the per-cog curves, the drivetrain report, the
// attachments run as the frame and the sprocket clearance.
#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "answers.hpp"
#include "bike_json.hpp"
#include "kinematic.hpp"
#include "models.hpp"

namespace pivrax::client_result {

struct ClientSolveResult {
  kinematic::StrokeSweep curves;  // leverages clamped, d_wheel_vert made non-negative
  std::vector<double> leverage_diff;
  std::vector<double> zeros;  // wheel_force, wheel_rate, wheel_rate_smooth, wheel_prog, energy, spring_force
  // Writes the drivetrain report; none writes null.
  std::function<void(json::Writer&)> drivetrain;
  std::vector<FrameFallback> invalid_attachments;
  std::vector<SprocketClearance> sprocket_clearance;
};

inline constexpr double kLeverageClamp = 20.0;

ClientSolveResult finalize_for_client(kinematic::StrokeSweep sweep, std::function<void(json::Writer&)> drivetrain,
                                      std::vector<FrameFallback> fallbacks,
                                      std::vector<SprocketClearance> clearance);

// Writes the result; a `status`, when given, ends it as the answer's "status"
// member (the solve operations give "ok").
void write_client_result(json::Writer& w, const ClientSolveResult& r, std::string_view status = {});

}  // namespace pivrax::client_result
