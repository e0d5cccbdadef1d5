#include <gtest/gtest.h>

#include <cmath>

#include "pivrax.hpp"

namespace {

TEST(PitchRadius, MatchesChordFormula) {
  // Each tooth spans one 12.7 mm chord of the pitch circle: 2 r sin(pi / n) = 12.7.
  struct Case {
    double teeth;
    double radius;
  };
  const Case cases[] = {{10, 20.5490}, {32, 64.7846}, {51, 103.1499}};
  for (const auto& c : cases) {
    const double r = pivrax::pitch_radius(c.teeth);
    EXPECT_NEAR(r, c.radius, 1e-4) << c.teeth << " teeth";
    EXPECT_NEAR(2.0 * r * std::sin(M_PI / c.teeth), 12.7, 1e-12);
  }
}

TEST(DrivetrainShockSag, IsThirtyPercent) { EXPECT_EQ(pivrax::drivetrain_shock_sag(), 0.3); }

}  // namespace
