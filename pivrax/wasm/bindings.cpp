// WebAssembly exports of the solver. This file only converts types.
#include <emscripten/bind.h>

#include "pivrax.hpp"

EMSCRIPTEN_BINDINGS(pivrax) {
  emscripten::function("pitch_radius", &pivrax::pitch_radius);
  emscripten::function("drivetrain_shock_sag", &pivrax::drivetrain_shock_sag);
}
