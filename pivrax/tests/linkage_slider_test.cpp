/*
 * Checks the two slider classes: on a frame slider, link 2's end P6 runs along a rail fixed to the
 * frame; on a rotating slider, a slot in link 2 rides the pin P7. Every drive is checked with
 * expect_common: link 1's length, link 2's shape, and reported angles that match the points. The
 * tests read the rail or slot directions u and n and the lengths and offsets from
 * slider::SliderGeometry. On these bikes a[3] and step[2] hold the slider coordinate, not an
 * angle. Further tests check that the coordinate drive undoes a link 1 drive, that steps past both
 * limits give NaN, that short links are refused, and the rest values.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "linkage_fixtures.hpp"

namespace {

using namespace linkage_fixtures;
using math_utils::rotate;
using math_utils::wrap;

constexpr double kLengthTol = 1e-9;

// Link 1 each way, the coordinate each way, then both drives at once.
const StepVector kSteps[] = {
    {1e-3, 0, 0}, {-1e-3, 0, 0}, {0, 0, 1e-3}, {0, 0, -1e-3}, {4e-4, 0, 1e-3}};

// Link 1 keeps its length; link 2 keeps its shape (P5 and the points it
// carries); the angles and coordinate reported match the points.
void expect_common(const Travel& run, const slider::SliderGeometry& g) {
  const Points& p0 = run.states.front();
  const double r1 = distance(p0[FR_L1], p0[L1_L2]);
  for (std::size_t i = 0; i < run.states.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "state " << i);
    const Points& p = run.states[i];
    const LinkAngles& a = run.angles[i];
    ASSERT_NEAR(distance(p[FR_L1], p[L1_L2]), r1, kLengthTol);
    // Three distances among P5, the wheel and DAQ1 fix link 2's triangle up to a mirror image.
    ASSERT_NEAR(distance(p[L1_L2], p[REAR_WHEEL]), distance(p0[L1_L2], p0[REAR_WHEEL]), kLengthTol);
    ASSERT_NEAR(distance(p[L1_L2], p[DAQ1]), distance(p0[L1_L2], p0[DAQ1]), kLengthTol);
    ASSERT_NEAR(distance(p[REAR_WHEEL], p[DAQ1]), distance(p0[REAR_WHEEL], p0[DAQ1]), kLengthTol);
    // Angles are compared through wrap, since a reported angle may differ from the recomputed one
    // by a whole turn.
    ASSERT_NEAR(wrap(a[1] - math_utils::theta_x(p[FR_L1], p[L1_L2])), 0.0, 1e-12);
    // a[3] is the coordinate itself, so it is compared without wrapping.
    ASSERT_NEAR(a[3], g.current_coordinate(p[L1_L2], p[L2_L3]), 1e-12);
    ASSERT_NEAR(wrap(a[2] - g.current_t2(p[L1_L2], p[L2_L3])), 0.0, 1e-11);
    ASSERT_EQ(p[L3_FR], p0[L3_FR]);
    ASSERT_EQ(p[SHOCK_START], p0[SHOCK_START]);
    if (i > 0) {
      // A flip to the other assembly would turn link 2 far more than 0.02 rad in one step.
      ASSERT_LT(std::fabs(wrap(a[2] - run.angles[i - 1][2])), 0.02) << "link 2 jumped";
    }
  }
}

TEST(FrameSliderTravel, EndOfLinkTwoStaysOnTheRail) {
  const Bike bike = frame_slider_bike();
  ASSERT_TRUE(bike.setup.slider);
  const slider::SliderGeometry& g = *bike.setup.slider;
  const int branch = turn_sign(bike.points[FR_L1], bike.points[L1_L2], bike.points[L2_L3]);
  for (const StepVector& step : kSteps) {
    SCOPED_TRACE(testing::Message() << "step " << step[0] << ", " << step[2]);
    const Travel run = drive(bike, step, 300);
    ASSERT_FALSE(run.error);
    ASSERT_EQ(run.states.size(), 301u);
    // More than 20 mm of wheel travel shows that the drive did move the bike.
    EXPECT_GT(distance(run.states.back()[REAR_WHEEL], bike.points[REAR_WHEEL]), 20.0);
    expect_common(run, g);
    for (std::size_t i = 0; i < run.states.size(); ++i) {
      const Points& p = run.states[i];
      ASSERT_NEAR(distance(p[L1_L2], p[L2_L3]), g.l2, kLengthTol) << i;
      // P6 stays on the rail: its offset from P7 along the rail normal n keeps the rest value
      // end_offset_n.
      ASSERT_NEAR(dot(p[L2_L3] - p[L3_FR], g.n), g.end_offset_n, kLengthTol) << i;
      ASSERT_EQ(turn_sign(p[FR_L1], p[L1_L2], p[L2_L3]), branch) << i;
    }
    // With only the coordinate driven, it moves by exactly 300 * 1e-3 = +-0.3.
    if (step[0] == 0.0) {
      EXPECT_NEAR(run.angles.back()[3] - run.angles.front()[3], 300 * step[2], 1e-12);
    }
  }
}

TEST(RotatingSliderTravel, SlotKeepsRidingThePin) {
  const Bike bike = rotating_slider_bike();
  ASSERT_TRUE(bike.setup.slider);
  const slider::SliderGeometry& g = *bike.setup.slider;
  // The block is the fixed length from the pin P7 to P6.
  const double block = distance(bike.points[L3_FR], bike.points[L2_L3]);
  for (const StepVector& step : kSteps) {
    SCOPED_TRACE(testing::Message() << "step " << step[0] << ", " << step[2]);
    const Travel run = drive(bike, step, 200);
    ASSERT_FALSE(run.error);
    ASSERT_EQ(run.states.size(), 201u);
    EXPECT_GT(distance(run.states.back()[REAR_WHEEL], bike.points[REAR_WHEEL]), 20.0);
    expect_common(run, g);
    for (std::size_t i = 0; i < run.states.size(); ++i) {
      const Points& p = run.states[i];
      // How far link 2 has turned from its rest angle, which also turns u and n.
      const double turned = wrap(run.angles[i][2] - g.rest_angle);
      // The slot line of link 2 passes through P7 at its rest offset from P5.
      ASSERT_NEAR(dot(p[L3_FR] - p[L1_L2], rotate(g.n, turned)), g.pin_offset_n, kLengthTol) << i;
      // The block turns on the pin with the slot.
      ASSERT_NEAR(distance(p[L3_FR], p[L2_L3]), block, kLengthTol) << i;
      ASSERT_NEAR(
          wrap(math_utils::theta_x(p[L3_FR], p[L2_L3]) - math_utils::theta_x({}, g.u) - turned),
          0.0, 1e-11)
          << i;
      // The wheel keeps its place relative to the slot.
      const Vec2 arm = p[REAR_WHEEL] - p[L1_L2];
      const Vec2 arm0 = bike.points[REAR_WHEEL] - bike.points[L1_L2];
      // Only the wheel's part along the turned slot direction u is checked; it must keep its rest
      // value.
      ASSERT_NEAR(dot(arm, rotate(g.u, turned)), dot(arm0, g.u), kLengthTol) << i;
    }
  }
}

// Turning link 1 by 5e-3 moves the coordinate by some amount; driving the coordinate back by that
// amount must restore every point and undo link 1's turn.
TEST(SliderStep, DrivingByTheCoordinateRetracesALinkOneStep) {
  for (const Bike& bike : {frame_slider_bike(), rotating_slider_bike()}) {
    SCOPED_TRACE(static_cast<int>(bike.setup.slider->kind));
    const LinkLengths r = linkage::get_link_lengths(bike.points);
    const LinkAngles a = start_angles(bike);
    const linkage::PositionResult there =
        linkage::solve_point_positions(bike.points, r, a, {5e-3, 0, 0}, bike.setup);
    ASSERT_TRUE(there.ok());
    const double moved = there.placed.step[2];
    ASSERT_GT(std::fabs(moved), 1e-4);
    const linkage::PositionResult back = linkage::solve_point_positions(
        there.placed.points, r, there.placed.angles, {0, 0, -moved}, bike.setup);
    ASSERT_TRUE(back.ok());
    for (int i = 0; i < kPointCount; ++i) {
      EXPECT_NEAR(back.placed.points[i].x, bike.points[i].x, 1e-9) << i;
      EXPECT_NEAR(back.placed.points[i].y, bike.points[i].y, 1e-9) << i;
    }
    EXPECT_NEAR(back.placed.step[0], -there.placed.step[0], 1e-12);
    EXPECT_NEAR(back.placed.angles[3], a[3], 1e-12);
  }
}

TEST(SliderStep, StepPastBothLimitsGivesNaN) {
  struct Case {
    Bike bike;
    StepVector step;
  };
  // Found by turning each drive alone: these increments reach neither the
  // rail or slot (by link 1) nor link 1's circle (by the coordinate).
  for (const Case& c :
       {Case{frame_slider_bike(), {2.5, 0, 2.5}}, Case{rotating_slider_bike(), {-1.0, 0, -1.0}}}) {
    // Each case steps both drives far enough that neither drive can close on its own.
    const slider::SliderGeometry& g = *c.bike.setup.slider;
    SCOPED_TRACE(static_cast<int>(g.kind));
    const LinkAngles a = start_angles(c.bike);
    const LinkLengths r = linkage::get_link_lengths(c.bike.points);
    const Vec2 p4 = c.bike.points[FR_L1];
    const Vec2 p5 = c.bike.points[L1_L2];
    // Both single drives are refused: link 1's turn cannot reach the rail or slot, and the
    // coordinate step cannot reach link 1's circle.
    EXPECT_FALSE(slider::closure_step(g, math_utils::rotate_about(p5, p4, c.step[0]), a[2]));
    EXPECT_FALSE(slider::reverse_step(g, p4, p5, a, c.step[2], r[1]));
    const std::array<double, 3> s =
        slider::solve_slider_step(g, p4, p5, a, c.step[0], c.step[2], r[1]);
    // The combined step gives all three results as NaN.
    EXPECT_TRUE(std::isnan(s[0]) && std::isnan(s[1]) && std::isnan(s[2]));
    const linkage::PositionResult result =
        linkage::solve_point_positions(c.bike.points, r, a, c.step, c.bike.setup);
    ASSERT_TRUE(result.ok());
    // As with the dyads, the failure shows up as NaN points, not as an error.
    EXPECT_TRUE(has_nan(result.placed.points));
    EXPECT_TRUE(std::isnan(result.placed.points[REAR_WHEEL].x));
  }
}

TEST(SliderGeometry, ShortLinksAreRefused) {
  const Vec2 p5{0, 0};
  const Vec2 p7{100, 0};
  for (const slider::Kind kind : {slider::Kind::Frame, slider::Kind::Rotating}) {
    // The rail runs from P6 to P7: 1.0 mm is accepted and 0.9 mm is refused.
    EXPECT_TRUE(slider::SliderGeometry::with_rail_from(p5, {100, 1.0}, p7, kind));
    EXPECT_FALSE(slider::SliderGeometry::with_rail_from(p5, {100, 0.9}, p7, kind));  // rail
    // Link 2 from (0,0) to (0.5,0.5) is about 0.71 mm long, below 1 mm.
    EXPECT_FALSE(
        slider::SliderGeometry::with_rail_from({0, 0}, {0.5, 0.5}, {50, 50}, kind));  // link 2
  }
  // Link 1 below 1 mm on a slider bike fails the step with code 2.
  Bike bike = frame_slider_bike();
  // An offset of (0.6,0.6) makes link 1 about 0.85 mm long.
  bike.points[L1_L2] = bike.points[FR_L1] + Vec2{0.6, 0.6};
  bike.setup.slider = slider::SliderGeometry::with_rail_from(
      bike.points[L1_L2], bike.points[L2_L3], bike.points[L3_FR], slider::Kind::Frame);
  ASSERT_TRUE(bike.setup.slider);
  const linkage::PositionResult r =
      linkage::solve_point_positions(bike.points, linkage::get_link_lengths(bike.points),
                                     start_angles(bike), {1e-3, 0, 0}, bike.setup);
  EXPECT_EQ(r.error, LinkageError::ShortLink);
}

TEST(SliderGeometry, CoordinatesAndAngleAtRest) {
  const Bike frame = frame_slider_bike();
  const slider::SliderGeometry& g = *frame.setup.slider;
  const Points& p = frame.points;
  // Frame slider: P6 measured from P7 along the rail; that is |P6 - P7|.
  EXPECT_NEAR(g.start_coordinate() * g.l2, distance(p[L2_L3], p[L3_FR]), 1e-12);
  // At rest, the coordinate measured from the points equals the stored start value.
  EXPECT_NEAR(g.current_coordinate(p[L1_L2], p[L2_L3]), g.start_coordinate(), 1e-15);
  EXPECT_NEAR(g.end_offset_n, 0.0, 1e-12);
  EXPECT_NEAR(dot(g.u, g.n), 0.0, 1e-15);
  EXPECT_NEAR(cross(g.u, g.n), -1.0, 1e-15);  // n is u turned clockwise
  const Bike rotating = rotating_slider_bike();
  const slider::SliderGeometry& h = *rotating.setup.slider;
  const Points& q = rotating.points;
  // Rotating slider: the pin measured from P5 along the slot.
  EXPECT_NEAR(h.start_coordinate() * h.l2, dot(q[L3_FR] - q[L1_L2], h.u), 1e-12);
  EXPECT_NEAR(h.current_t2(q[L1_L2], q[L2_L3]), h.rest_angle, 1e-15);
  // Ref 1 gives a rotating slider, ref 2 a frame slider, and 0 gives no kind.
  EXPECT_EQ(slider::kind_from_ref(1), slider::Kind::Rotating);
  EXPECT_EQ(slider::kind_from_ref(2), slider::Kind::Frame);
  EXPECT_FALSE(slider::kind_from_ref(0));
}

}  // namespace
