/*
 * Tests the angle and plane geometry helpers: wrapping an angle into (-pi, pi] and [0, 2 pi), an
 * arccosine that forgives rounding just past plus or minus one, the direction of a vector, and
 * circle and line intersections, each giving NaN where no answer exists.
 */
#include "math_utils.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace pivrax;
using namespace pivrax::math_utils;

TEST(Wrap, MapsIntoHalfOpenTurn) {
  struct Case {
    double in;
    double wrapped;   // (-pi, pi]
    double positive;  // [0, 2 pi)
  };
  // -pi lands on +pi because the wrapped range is open at -pi. For -1e-18, adding 2 pi rounds to
  // exactly 2 pi, so wrap_positive must return 0.0 rather than 2 pi.
  const Case cases[] = {
      {0.0, 0.0, 0.0},
      {kPi, kPi, kPi},
      {-kPi, kPi, kPi},
      {3 * kPi / 2, -kPi / 2, 3 * kPi / 2},
      {-kPi / 2, -kPi / 2, 3 * kPi / 2},
      {7 * kTwoPi + 0.25, 0.25, 0.25},
      {-7 * kTwoPi - 0.25, -0.25, kTwoPi - 0.25},
      {-1e-18, -1e-18, 0.0},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(wrap(c.in), c.wrapped, 1e-12) << c.in;
    EXPECT_NEAR(wrap_positive(c.in), c.positive, 1e-12) << c.in;
    // The strict bound catches the rounding case above, where a naive shift would return 2 pi
    // itself.
    EXPECT_LT(wrap_positive(c.in), kTwoPi) << c.in;
  }
  EXPECT_TRUE(std::isnan(wrap(kNaN)));
}

TEST(AcosTolerant, AcceptsRoundingPastOneOnly) {
  EXPECT_EQ(acos_tolerant(1.0 + 5e-7), 0.0);
  EXPECT_EQ(acos_tolerant(-1.0 - 5e-7), kPi);
  // Past about 1e-6 the input counts as a real error, so the tolerance lies between 5e-7 and 2e-6.
  EXPECT_TRUE(std::isnan(acos_tolerant(1.0 + 2e-6)));
  EXPECT_TRUE(std::isnan(acos_tolerant(-1.0 - 2e-6)));
  EXPECT_DOUBLE_EQ(acos_tolerant(0.5), std::acos(0.5));
}

TEST(ThetaX, DirectionOfAVector) {
  struct Case {
    Vec2 a, b;
    double angle;
  };
  const Case cases[] = {
      {{1, 1}, {2, 1}, 0.0},
      {{1, 1}, {0, 1}, kPi},
      {{0, 0}, {0, 5}, kPi / 2},
      {{0, 0}, {0, -5}, -kPi / 2},
      {{0, 0}, {-1, -1}, -3 * kPi / 4},
      {{0, 0}, {-1, 1}, 3 * kPi / 4},
  };
  for (const Case& c : cases) EXPECT_NEAR(theta_x(c.a, c.b), c.angle, 1e-15);
  // A zero-length vector has no direction, so the result is NaN rather than the 0 that atan2(0, 0)
  // gives.
  EXPECT_TRUE(std::isnan(theta_x({3, 4}, {3, 4})));
  EXPECT_TRUE(std::isnan(theta_x({0, 0}, {kNaN, 1})));
  // A nearly horizontal vector keeps its small angle to full precision.
  EXPECT_NEAR(theta_x({0, 0}, {400, 400 * 1e-9}), 1e-9, 1e-24);
  // The tolerance is looser here because -pi + 1e-9 is only held to about 1e-16 near pi.
  EXPECT_NEAR(theta_x({0, 0}, {-400, -400 * 1e-9}), -kPi + 1e-9, 1e-15);
}

TEST(CircleIntersections, NoMeetingGivesNaN) {
  // First pair: 1 + 1 < 5, so the circles are too far apart. Second pair: |10 - 1| = 9 > 5, so one
  // circle lies inside the other.
  for (const auto& [r1, r2] : {std::pair{1.0, 1.0}, std::pair{10.0, 1.0}}) {
    const auto c = circle_intersections({0, 0}, r1, {5, 0}, r2);
    EXPECT_TRUE(std::isnan(c[0].x) && std::isnan(c[1].y));
  }
  // Coincident circles share every point, so no pair is returned.
  const auto same = circle_intersections({1, 1}, 2, {1, 1}, 2);
  EXPECT_TRUE(std::isnan(same[0].x));
  // Touching circles meet once.
  const auto touch = circle_intersections({0, 0}, 2, {5, 0}, 3);
  EXPECT_NEAR(touch[0].x, 2, 1e-12);
  EXPECT_EQ(touch[0], touch[1]);
}

TEST(LineIntersect, ParallelLinesHaveNoIntersection) {
  // Both lines have slope 1 and are offset by 1, so they never meet.
  EXPECT_TRUE(std::isnan(line_intersect({0, 0}, {1, 1}, {0, 1}, {1, 2}).x));
  const Vec2 x = line_intersect({0, 0}, {4, 0}, {1, -1}, {1, 3});
  EXPECT_EQ(x, (Vec2{1, 0}));
}

}  // namespace
