#include "pivrax.hpp"

#include <cmath>
#include <numbers>

namespace pivrax {

double pitch_radius(double teeth) {
  return kChainPitch / (2.0 * std::sin(std::numbers::pi / teeth));
}

double drivetrain_shock_sag() { return 0.3; }

}  // namespace pivrax
