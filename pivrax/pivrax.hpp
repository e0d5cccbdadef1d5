// The exported interface of the suspension kinematics solver.
//
// Every operation is stateless. JSON operations take and return JSON text; the
// WebAssembly binding (wasm/bindings.cpp) and the native CLI only convert types.
#pragma once

namespace pivrax {

// Chain pitch in millimetres (half-inch chain).
inline constexpr double kChainPitch = 12.7;

// Pitch radius in mm of a sprocket with `teeth` teeth: 12.7 / (2 sin(pi / teeth)).
double pitch_radius(double teeth);

// The sag point, as a fraction of the shock stroke, at which drivetrain
// checks and poses are taken.
double drivetrain_shock_sag();

}  // namespace pivrax
