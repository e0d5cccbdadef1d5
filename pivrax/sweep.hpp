// The travel sweep: the linkage posed at evenly spaced steps of shock travel
// from full extension through the stroke, packed for the page as one array
// of 32-bit floats (version 2).
#pragma once

#include <cstdint>
#include <vector>

#include "chip.hpp"
#include "math_utils.hpp"
#include "models.hpp"

namespace pivrax::sweep {

enum class Termination : std::uint8_t { Full = 0, Lock = 1, Inversion = 2 };

struct SweepRecord {
  double shock_stroke = 0.0;
  double shock_dir = 1.0;
  std::vector<double> shock_lengths;
  std::vector<Points> states;
  // Cumulative motion of each moving link from state 0.
  std::vector<chip::TransformSet> transforms;
  std::vector<Vec2> instant_centers;
  bool error = false;
  Termination termination = Termination::Full;
};

// Sweeps from `points` (full extension) through `shock_stroke` mm at
// `resolution` mm per state.
SweepRecord build_travel_sweep(const Points& points, const ChipSolverInfo& si, double shock_stroke,
                               double resolution);

std::vector<float> pack_travel_sweep(const SweepRecord& record);

}  // namespace pivrax::sweep
