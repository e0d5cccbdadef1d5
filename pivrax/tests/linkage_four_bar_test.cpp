#include <gtest/gtest.h>

#include <cmath>

#include "four_bar.hpp"
#include "linkage_fixtures.hpp"

namespace {

using namespace linkage_fixtures;
using pivrax::math_utils::kPi;

constexpr double kLengthTol = 1e-9;

void expect_loop_lengths(const Travel& run, const LinkLengths& r) {
  for (std::size_t i = 0; i < run.states.size(); ++i) {
    const Points& p = run.states[i];
    ASSERT_NEAR(distance(p[FR_L1], p[L1_L2]), r[1], kLengthTol) << "state " << i;
    ASSERT_NEAR(distance(p[L1_L2], p[L2_L3]), r[2], kLengthTol) << "state " << i;
    ASSERT_NEAR(distance(p[L2_L3], p[L3_FR]), r[3], kLengthTol) << "state " << i;
  }
}

// Points riding link 2 keep their distances to both of its pins.
void expect_rigid_on_link2(const Travel& run, int point) {
  const Points& p0 = run.states.front();
  const double to5 = distance(p0[point], p0[L1_L2]);
  const double to6 = distance(p0[point], p0[L2_L3]);
  for (const Points& p : run.states) {
    ASSERT_NEAR(distance(p[point], p[L1_L2]), to5, kLengthTol);
    ASSERT_NEAR(distance(p[point], p[L2_L3]), to6, kLengthTol);
  }
}

TEST(FourBarTravel, KeepsLengthsAndBranchOverManySteps) {
  const Bike bike = four_bar_bike();
  const LinkLengths r = linkage::get_link_lengths(bike.points);
  const int branch = turn_sign(bike.points[FR_L1], bike.points[L1_L2], bike.points[L2_L3]);
  // Link 1 driving both ways up to its dead points, and link 3 (the crank)
  // driving several whole turns, which carries link 1 through its dead
  // points again and again.
  const StepVector steps[] = {{1e-3, 0, 0}, {-1e-3, 0, 0}, {2e-4, 0, 3e-3}, {-2e-4, 0, -3e-3}};
  for (const StepVector& step : steps) {
    SCOPED_TRACE(testing::Message() << "step " << step[0] << ", " << step[2]);
    const Travel run = drive(bike, step, 6000);
    ASSERT_FALSE(run.error);
    ASSERT_FALSE(run.ended_on_nan);
    ASSERT_EQ(run.states.size(), 6001u);
    expect_loop_lengths(run, r);
    expect_rigid_on_link2(run, REAR_WHEEL);
    for (std::size_t i = 0; i < run.states.size(); ++i) {
      const Points& p = run.states[i];
      ASSERT_EQ(turn_sign(p[FR_L1], p[L1_L2], p[L2_L3]), branch) << "state " << i;
      // Frame points never move.
      ASSERT_EQ(p[FR_L1], bike.points[FR_L1]);
      ASSERT_EQ(p[L3_FR], bike.points[L3_FR]);
      ASSERT_EQ(p[IDLER], bike.points[IDLER]);  // code 4 runs as the frame on a four bar
    }
  }
}

TEST(FourBarTravel, NeighbouringStatesStayClose) {
  // A branch flip would move the coupler by a finite distance in one step.
  const Travel run = drive(four_bar_bike(), {2e-4, 0, 3e-3}, 4000);
  ASSERT_EQ(run.states.size(), 4001u);
  for (std::size_t i = 1; i < run.states.size(); ++i) {
    ASSERT_LT(distance(run.states[i][REAR_WHEEL], run.states[i - 1][REAR_WHEEL]), 5.0) << i;
  }
}

TEST(FourBarTravel, CrossedAssemblyStaysCrossed) {
  // Mirror P5 across the line P4-P6: the same lengths in the other assembly.
  Bike bike = four_bar_bike();
  Points& p = bike.points;
  const Vec2 along = (p[L2_L3] - p[FR_L1]) / distance(p[L2_L3], p[FR_L1]);
  const Vec2 rel = p[L1_L2] - p[FR_L1];
  p[L1_L2] = p[FR_L1] + along * (2.0 * dot(rel, along)) - rel;
  const Bike open = four_bar_bike();
  const int branch = turn_sign(p[FR_L1], p[L1_L2], p[L2_L3]);
  ASSERT_NE(branch, turn_sign(open.points[FR_L1], open.points[L1_L2], open.points[L2_L3]));
  for (const StepVector& step : {StepVector{1e-3, 0, 0}, StepVector{-2e-4, 0, -3e-3}}) {
    const Travel run = drive(bike, step, 3000);
    ASSERT_EQ(run.states.size(), 3001u);
    expect_loop_lengths(run, linkage::get_link_lengths(bike.points));
    for (const Points& q : run.states) ASSERT_EQ(turn_sign(q[FR_L1], q[L1_L2], q[L2_L3]), branch);
  }
}

TEST(FourBarClosure, ToggleStopsForwardDriveAndReverseDriveContinues) {
  const Bike bike = four_bar_bike();
  const LinkLengths r = linkage::get_link_lengths(bike.points);
  // Drive link 1 alone until it stops turning: its dead point.
  const Travel run = drive(bike, {1e-3, 0, 0}, 2000);
  std::size_t stuck = 0;
  while (stuck < run.steps.size() && run.steps[stuck][0] != 0.0) ++stuck;
  ASSERT_LT(stuck, run.steps.size()) << "link 1 never reached a dead point";
  const Points& at = run.states[stuck];
  const LinkAngles& angles = run.angles[stuck];
  // Past the toggle, links 2 and 3 are nearly in line.
  EXPECT_LT(std::fabs(cross(at[L2_L3] - at[L1_L2], at[L3_FR] - at[L2_L3])) / (r[2] * r[3]), 0.05);

  const four_bar::Closure forward =
      four_bar::link_angles_forward(four_bar::lengths_of(r), angles, 1e-3);
  EXPECT_EQ(forward.status, four_bar::Status::NoRealSolution);
  EXPECT_TRUE(std::isnan(forward.angles[0]));

  // Link 1 still leads (|s1| >= |s3|) but cannot move: link 3 carries on.
  const linkage::PositionResult next =
      linkage::solve_point_positions(at, r, angles, {1e-3, 0, 4e-4}, bike.setup);
  ASSERT_TRUE(next.ok());
  ASSERT_FALSE(has_nan(next.placed.points));
  EXPECT_NEAR(next.placed.step[2], 4e-4, 1e-12);
  EXPECT_NE(next.placed.step[0], 0.0);
  EXPECT_NEAR(distance(next.placed.points[L2_L3], next.placed.points[L3_FR]), r[3], kLengthTol);
  EXPECT_NEAR(distance(next.placed.points[L1_L2], next.placed.points[L2_L3]), r[2], kLengthTol);
}

TEST(FourBarTravel, FollowingTheAchievedStepCarriesThroughLinkOnesDeadPoint) {
  // Each step repeats the previous achieved increments, scaled to a fixed
  // size, as a stroke does: at link 1's dead point link 3 takes over the
  // drive and link 1 comes back the way it went.
  const Bike bike = four_bar_bike();
  const LinkLengths r = linkage::get_link_lengths(bike.points);
  const int branch = turn_sign(bike.points[FR_L1], bike.points[L1_L2], bike.points[L2_L3]);
  Points p = bike.points;
  LinkAngles a = linkage::get_link_angles(p);
  StepVector step{1e-3, 0, 0};
  int link1_reversals = 0;
  double last_d1 = 1e-3;
  for (int i = 0; i < 3000; ++i) {
    const linkage::PositionResult res = linkage::solve_point_positions(p, r, a, step, bike.setup);
    ASSERT_TRUE(res.ok());
    ASSERT_FALSE(has_nan(res.placed.points)) << i;
    p = res.placed.points;
    a = res.placed.angles;
    const StepVector& d = res.placed.step;
    ASSERT_NEAR(distance(p[FR_L1], p[L1_L2]), r[1], kLengthTol) << i;
    ASSERT_NEAR(distance(p[L1_L2], p[L2_L3]), r[2], kLengthTol) << i;
    ASSERT_NEAR(distance(p[L2_L3], p[L3_FR]), r[3], kLengthTol) << i;
    ASSERT_EQ(turn_sign(p[FR_L1], p[L1_L2], p[L2_L3]), branch) << i;
    if (d[0] * last_d1 < 0.0) ++link1_reversals;
    if (d[0] != 0.0) last_d1 = d[0];
    const double size = std::hypot(d[0], d[2]);
    ASSERT_GT(size, 0.0) << i;
    step = {d[0] * 2e-3 / size, 0, d[2] * 2e-3 / size};
  }
  EXPECT_GE(link1_reversals, 2);  // through both dead points of link 1
}

TEST(FourBarClosure, LinkShorterThanOneMillimetreIsRefused) {
  // P4 (0,0), P5 (100,0), P6 (60,30), P7 = P6 + (0, r3).
  struct Case {
    double r3;
    bool refused;
  };
  for (const Case c : {Case{0.9, true}, Case{1.0, false}}) {
    SCOPED_TRACE(c.r3);
    Bike bike = four_bar_bike();
    Points& p = bike.points;
    p[FR_L1] = {0, 0};
    p[L1_L2] = {100, 0};
    p[L2_L3] = {60, 30};
    p[L3_FR] = p[L2_L3] + Vec2{0, c.r3};
    const LinkLengths r = linkage::get_link_lengths(p);
    const LinkAngles a = linkage::get_link_angles(p);
    const four_bar::Closure closure =
        four_bar::link_angles_forward(four_bar::lengths_of(r), a, 0.0);
    const linkage::PositionResult result =
        linkage::solve_point_positions(p, r, a, {1e-4, 0, 0}, bike.setup);
    if (c.refused) {
      EXPECT_EQ(closure.status, four_bar::Status::ShortLink);
      EXPECT_EQ(four_bar::link_angles_reverse(four_bar::lengths_of(r), a, 0.0).status,
                four_bar::Status::ShortLink);
      EXPECT_EQ(result.error, LinkageError::ShortLink);
    } else {
      ASSERT_EQ(closure.status, four_bar::Status::Solved);
      EXPECT_NEAR(closure.angles[1], a[2], 1e-9);
      EXPECT_NEAR(closure.angles[2], a[3], 1e-9);
      ASSERT_TRUE(result.ok());
      EXPECT_FALSE(has_nan(result.placed.points));
    }
  }
}

TEST(FourBarClosure, RootsAreFoundWhenTheDriverLiesOnTheFrameLine) {
  // a0 = a1 = 0 makes A exactly 0: P7 (0,0), P4 (100,0), P5 (200,0). With
  // r2 = 150 and r3 = 250, P6 = (200, +-150): link 2 points straight up or
  // down. The sign of -2A at A = 0 is taken as +1.
  const four_bar::Lengths r{100, 100, 150, 250};
  struct Case {
    double old_a2;
    double a2;
    Vec2 p6;
  };
  for (const Case c :
       {Case{kPi / 2 - 0.1, kPi / 2, {200, 150}}, Case{-kPi / 2 + 0.1, -kPi / 2, {200, -150}}}) {
    const LinkAngles angles{0, 0, c.old_a2, 0, 0, 0};
    const four_bar::Closure closure = four_bar::link_angles_forward(r, angles, 0.0);
    ASSERT_EQ(closure.status, four_bar::Status::Solved);
    EXPECT_NEAR(closure.angles[1], c.a2, 1e-12);
    EXPECT_NEAR(closure.angles[2], math_utils::theta_x(c.p6, {0, 0}), 1e-12);
  }
}

TEST(FourBarClosure, ReverseDriveKeepsBranchWhenLinkTwoPointsRearward) {
  // Link 2 points along -x (a2 = pi), so its reversed direction sits at the
  // 0 / 2 pi seam: turning link 3 either way must not flip the assembly.
  Bike bike = four_bar_bike();
  Points& p = bike.points;
  p[FR_L1] = {0, -150};
  p[L1_L2] = {0, 0};
  p[L2_L3] = {-200, 0};
  p[L3_FR] = {-250, -120};
  p[REAR_WHEEL] = {-100, 20};
  const LinkLengths r = linkage::get_link_lengths(p);
  const int branch = turn_sign(p[FR_L1], p[L1_L2], p[L2_L3]);
  for (const double s3 : {1e-3, -1e-3}) {
    SCOPED_TRACE(s3);
    const Travel run = drive(bike, {0, 0, s3}, 200);
    ASSERT_EQ(run.states.size(), 201u);
    expect_loop_lengths(run, r);
    for (const Points& q : run.states) ASSERT_EQ(turn_sign(q[FR_L1], q[L1_L2], q[L2_L3]), branch);
    // Link 3 turned by exactly the demanded amount.
    EXPECT_NEAR(math_utils::wrap(run.angles.back()[3] - run.angles.front()[3]), 200 * s3, 1e-9);
  }
}

TEST(FourBarClosure, StepPastBothDeadPointsGivesNaN) {
  // A loop in which no link turns all the way round (r0 200, r1 90, r2 80,
  // r3 168): link 1 (at 90 degrees) cannot come within 68 degrees of +x
  // (|P5 - P7| would exceed r2 + r3) and link 3 cannot lift P6 more than 54 degrees above the frame
  // line
  // (|P6 - P4| would exceed r1 + r2). A step that asks for both opens the
  // loop: NaN angles and NaN points, which end the travel.
  Bike bike = four_bar_bike();
  Points& p = bike.points;
  p[L3_FR] = {0, 0};
  p[FR_L1] = {200, 0};
  p[L1_L2] = {200, 90};
  p[L2_L3] = {200 - 80 * std::sqrt(1 - 0.3 * 0.3), 90 + 80 * 0.3};
  const LinkLengths r = linkage::get_link_lengths(p);
  const LinkAngles a = linkage::get_link_angles(p);
  const four_bar::Lengths fr = four_bar::lengths_of(r);

  EXPECT_EQ(four_bar::link_angles_forward(fr, a, -1.6).status, four_bar::Status::NoRealSolution);
  EXPECT_EQ(four_bar::link_angles_reverse(fr, a, 0.5).status, four_bar::Status::NoRealSolution);
  // Either drive alone still closes within its range.
  EXPECT_EQ(four_bar::link_angles_forward(fr, a, -0.3).status, four_bar::Status::Solved);
  EXPECT_EQ(four_bar::link_angles_reverse(fr, a, 0.1).status, four_bar::Status::Solved);

  for (const StepVector step : {StepVector{-1.6, 0, 0.5}, StepVector{-0.5, 0, 0.6}}) {
    const linkage::PositionResult result =
        linkage::solve_point_positions(p, r, a, step, bike.setup);
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(std::isnan(result.placed.angles[1]));
    EXPECT_TRUE(std::isnan(result.placed.step[0]));
    EXPECT_TRUE(std::isnan(result.placed.points[L1_L2].x));
    EXPECT_TRUE(std::isnan(result.placed.points[REAR_WHEEL].x));
    EXPECT_EQ(result.placed.points[SHOCK_START], p[SHOCK_START]);  // the frame stays put
  }
}

}  // namespace
