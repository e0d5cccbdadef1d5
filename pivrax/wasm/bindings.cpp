// WebAssembly exports of the solver. This file only converts types.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <string>
#include <vector>

#include "pivrax.hpp"

namespace {

// The sweep crosses as a Float32Array that owns its copy of the floats.
emscripten::val solve_sweep(const std::string& bike_json, double resolution) {
  const std::vector<float> buffer = pivrax::solve_sweep(bike_json, resolution);
  const auto view = emscripten::typed_memory_view(buffer.size(), buffer.data());
  return emscripten::val::global("Float32Array").new_(view);
}

}  // namespace

EMSCRIPTEN_BINDINGS(pivrax) {
  emscripten::function("solve_bike", &pivrax::solve_bike);
  emscripten::function("solve", &pivrax::solve);
  emscripten::function("solve_chip", &pivrax::solve_chip);
  emscripten::function("compute_geometry", &pivrax::compute_geometry);
  emscripten::function("solve_sweep", &solve_sweep);
  emscripten::function("drivetrain_pose", &pivrax::drivetrain_pose);
  emscripten::function("drivetrain_shock_sag", &pivrax::drivetrain_shock_sag);
  emscripten::function("pitch_radius", &pivrax::pitch_radius);
}
