// WebAssembly exports of the solver. This file only converts types.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pivrax.hpp"

namespace {

using emscripten::val;

// The answers cross as JavaScript strings decoded from the engine's memory
// in one TextDecoder call: embind's own std::string conversion walks a long
// answer (a solved bike's is a few hundred kilobytes) byte by byte in
// JavaScript, twice, before decoding it.
val text(const std::string& s) {
  static const val decoder = val::global("TextDecoder").new_();
  return decoder.call<val>("decode",
                           emscripten::typed_memory_view(s.size(), reinterpret_cast<const std::uint8_t*>(s.data())));
}

val solve_bike(const std::string& bike_json) { return text(pivrax::solve_bike(bike_json)); }
val solve(const std::string& bike_json) { return text(pivrax::solve(bike_json)); }
val solve_chip(const std::string& bike_json) { return text(pivrax::solve_chip(bike_json)); }
val compute_geometry(const std::string& bike_json) { return text(pivrax::compute_geometry(bike_json)); }

val drivetrain_pose(const std::string& bike_json, const std::string& sag_points_json,
                    const std::string& current_points_json, std::int32_t gear, std::int32_t chain_links,
                    double b_angle_deg) {
  return text(pivrax::drivetrain_pose(bike_json, sag_points_json, current_points_json, gear, chain_links,
                                      b_angle_deg));
}

// The sweep crosses as a Float32Array that owns its copy of the floats.
val solve_sweep(const std::string& bike_json, double resolution) {
  const std::vector<float> buffer = pivrax::solve_sweep(bike_json, resolution);
  const auto view = emscripten::typed_memory_view(buffer.size(), buffer.data());
  return val::global("Float32Array").new_(view);
}

}  // namespace

EMSCRIPTEN_BINDINGS(pivrax) {
  emscripten::function("solve_bike", &solve_bike);
  emscripten::function("solve", &solve);
  emscripten::function("solve_chip", &solve_chip);
  emscripten::function("compute_geometry", &compute_geometry);
  emscripten::function("solve_sweep", &solve_sweep);
  emscripten::function("drivetrain_pose", &drivetrain_pose);
  emscripten::function("drivetrain_shock_sag", &pivrax::drivetrain_shock_sag);
  emscripten::function("pitch_radius", &pivrax::pitch_radius);
}
