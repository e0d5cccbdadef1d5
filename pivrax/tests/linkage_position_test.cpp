/*
 * Drives the fixture bikes step by step through linkage::solve_point_positions and checks that
 * every moving member keeps its shape and every frame point stays put. expect_rigid and
 * expect_fixed compare each state of a Travel with its first state, so slow drift fails as well as
 * sudden jumps. Single pivot, brake arm and six-bar dyad cases are covered, including drives
 * pushed until a dyad cannot close. There the run ends on NaN without an error, and the failing
 * step leaves NaN only on the points that depend on the broken dyad. The attachment tests pin down
 * which member codes each linkage class refuses and which ones run as the frame.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <vector>

#include "linkage_fixtures.hpp"

namespace {

using namespace linkage_fixtures;

// Absolute tolerance on distances that must stay constant over up to a few thousand steps.
constexpr double kLengthTol = 1e-9;

// Every pair of the given points keeps its distance in every state.
void expect_rigid(const Travel& run, const std::vector<int>& body) {
  // Each state is compared with the first, not the previous one, so error that builds up step by
  // step is caught too.
  const Points& p0 = run.states.front();
  for (std::size_t s = 0; s < run.states.size(); ++s) {
    const Points& p = run.states[s];
    for (std::size_t i = 0; i < body.size(); ++i) {
      for (std::size_t j = i + 1; j < body.size(); ++j) {
        // j starts above i, so each unordered pair is checked once; five points give 10 pairs.
        ASSERT_NEAR(distance(p[body[i]], p[body[j]]), distance(p0[body[i]], p0[body[j]]),
                    kLengthTol)
            << "points " << body[i] << ", " << body[j] << " in state " << s;
      }
    }
  }
}

// Exact equality: frame points must come back bit for bit, not merely close.
void expect_fixed(const Travel& run, const std::vector<int>& frame_points) {
  for (const Points& p : run.states) {
    for (int i : frame_points) ASSERT_EQ(p[i], run.states.front()[i]) << "point " << i;
  }
}

// Only link 1 moves on a single pivot, so the swingarm must turn as one rigid body about P4.
TEST(SinglePivotTravel, SwingarmTurnsRigidlyAboutItsPivot) {
  const Bike bike = single_pivot_bike(false);
  for (const double s1 : {1e-3, -1e-3}) {
    SCOPED_TRACE(s1);
    const Travel run = drive(bike, {s1, 0, 0}, 1000);
    ASSERT_EQ(run.states.size(), 1001u);
    // The axle, the shock end and DAQ1 must hold all their mutual distances and their distances to
    // the pivot P4.
    expect_rigid(run, {FR_L1, REAR_WHEEL, SHOCK_END, DAQ1});
    // The other loop pins, the shock start, the brake points and DAQ2 must not move at all on this
    // class.
    expect_fixed(run, {FR_L1, L1_L2, L2_L3, L3_FR, SHOCK_START, BRAKE_PIVOT, BRAKE_END, DAQ2});
    // Nothing limits a single pivot, so the achieved step must equal the demanded one exactly,
    // with no share moved to the third drive.
    for (const StepVector& step : run.steps) {
      ASSERT_EQ(step[0], s1);
      ASSERT_EQ(step[1], 0.0);
      ASSERT_EQ(step[2], 0.0);
    }
    // 1000 steps of 1e-3 rad give a total turn of plus or minus 1 rad.
    EXPECT_NEAR(run.angles.back()[1] - run.angles.front()[1], 1000 * s1, 1e-12);
    // The axle turned through the same angle about P4.
    const Vec2 from = bike.points[REAR_WHEEL] - bike.points[FR_L1];
    const Vec2 to = run.states.back()[REAR_WHEEL] - bike.points[FR_L1];
    // atan2(cross, dot) gives the signed angle from the first to the last axle vector in (-pi,
    // pi], so the 1 rad turn needs no wrapping.
    EXPECT_NEAR(std::atan2(cross(from, to), dot(from, to)), 1000 * s1, 1e-9);
  }
}

// The brake arm is a two-link dyad between the axle and the rod end P13, with lengths r[6] and
// r[7]; its bend must not flip to the mirror side.
TEST(BrakeArmTravel, FloatingPivotKeepsBothLengthsAndItsSide) {
  const Bike bike = single_pivot_bike(true);
  const LinkLengths r = linkage::get_link_lengths(bike.points);
  const int side =
      turn_sign(bike.points[REAR_WHEEL], bike.points[BRAKE_PIVOT], bike.points[BRAKE_END]);
  const Travel run = drive(bike, {-1e-3, 0, 0}, 400);
  ASSERT_EQ(run.states.size(), 401u);
  for (std::size_t i = 0; i < run.states.size(); ++i) {
    const Points& p = run.states[i];
    ASSERT_NEAR(distance(p[REAR_WHEEL], p[BRAKE_PIVOT]), r[6], kLengthTol) << i;
    ASSERT_NEAR(distance(p[BRAKE_PIVOT], p[BRAKE_END]), r[7], kLengthTol) << i;
    ASSERT_EQ(turn_sign(p[REAR_WHEEL], p[BRAKE_PIVOT], p[BRAKE_END]), side) << i;
    // Under 2 mm of pivot movement per step rules out a jump to the other intersection point.
    if (i > 0) ASSERT_LT(distance(p[BRAKE_PIVOT], run.states[i - 1][BRAKE_PIVOT]), 2.0) << i;
  }
}

TEST(BrakeArmTravel, ArmTooShortToReachEndsTravelWithNaN) {
  // The rod end P13 sits on the frame; turning the swingarm forward (s1 > 0)
  // carries the axle away from it until |P13 - P1| > r6 + r7.
  const Bike bike = single_pivot_bike(true);
  const LinkLengths r = linkage::get_link_lengths(bike.points);
  // Up to 2000 steps are asked for; the travel stops early once a state turns NaN.
  const Travel run = drive(bike, {1e-3, 0, 0}, 2000);
  ASSERT_FALSE(run.error);
  ASSERT_TRUE(run.ended_on_nan);
  const Points& last = run.states.back();
  const double reach = distance(last[REAR_WHEEL], last[BRAKE_END]);
  EXPECT_LE(reach, r[6] + r[7]);
  EXPECT_GT(reach, r[6] + r[7] - 0.5);  // one step (0.4 mm of axle travel) short

  // The failing step itself: only the brake pivot opens.
  const linkage::PositionResult next =
      linkage::solve_point_positions(last, r, run.angles.back(), {1e-3, 0, 0}, bike.setup);
  // An unreachable dyad does not make the call fail; it gives NaN points instead.
  ASSERT_TRUE(next.ok());
  EXPECT_TRUE(std::isnan(next.placed.points[BRAKE_PIVOT].x));
  // The swingarm still closes, so the axle stays finite while only the brake pivot fails.
  EXPECT_TRUE(math_utils::is_finite(next.placed.points[REAR_WHEEL]));
}

// m4 and m5 are member codes for the members that carry P8 (link 4's start) and P10 (link 5's
// end).
struct SixBarCase {
  std::uint8_t m4;
  std::uint8_t m5;
};

// Printing the codes through int{} keeps gtest from writing a uint8_t as a character.
void PrintTo(const SixBarCase& c, std::ostream* os) {
  *os << "link 4 on " << int{c.m4} << ", link 5 on " << int{c.m5};
}

class SixBarTravel : public testing::TestWithParam<SixBarCase> {};

TEST_P(SixBarTravel, KeepsEveryLinkLengthAndTheDyadBranch) {
  const SixBarCase c = GetParam();
  const Bike bike = six_bar_bike(c.m4, c.m5, 4);
  const LinkLengths r = linkage::get_link_lengths(bike.points);
  const Points& p0 = bike.points;
  // The dyad's starting bend, which every later state must keep.
  const int dyad = turn_sign(p0[L4_START], p0[L4_L5], p0[L5_END]);
  // Link 1 alone both ways, then link 1 and link 3 together both ways.
  for (const StepVector step : {StepVector{1e-3, 0, 0}, StepVector{-1e-3, 0, 0},
                                StepVector{2e-4, 0, 2e-3}, StepVector{-2e-4, 0, -2e-3}}) {
    SCOPED_TRACE(testing::Message() << "step " << step[0] << ", " << step[2]);
    const Travel run = drive(bike, step, 150);
    ASSERT_FALSE(run.error);
    ASSERT_EQ(run.states.size(), 151u);
    for (std::size_t i = 0; i < run.states.size(); ++i) {
      const Points& p = run.states[i];
      ASSERT_NEAR(distance(p[FR_L1], p[L1_L2]), r[1], kLengthTol) << i;
      ASSERT_NEAR(distance(p[L1_L2], p[L2_L3]), r[2], kLengthTol) << i;
      ASSERT_NEAR(distance(p[L2_L3], p[L3_FR]), r[3], kLengthTol) << i;
      ASSERT_NEAR(distance(p[L4_START], p[L4_L5]), r[4], kLengthTol) << i;
      ASSERT_NEAR(distance(p[L4_L5], p[L5_END]), r[5], kLengthTol) << i;
      ASSERT_EQ(turn_sign(p[L4_START], p[L4_L5], p[L5_END]), dyad) << i;
    }
    // The wheel, the brake mount and DAQ1 ride link 4.
    expect_rigid(run, {L4_START, L4_L5, REAR_WHEEL, BRAKE_END, DAQ1});
    // P8 and P10 ride their members.
    const auto member_points = [](std::uint8_t m) -> std::vector<int> {
      // Each code maps to the two pins of that member; any other code, including 0, maps to BB and
      // SHOCK_START, which stay fixed.
      switch (m) {
        case 1:
          return {FR_L1, L1_L2};
        case 2:
          return {L1_L2, L2_L3};
        case 3:
          return {L2_L3, L3_FR};
        default:
          return {BB, SHOCK_START};
      }
    };
    // P8 must move rigidly with both pins of the member it is on.
    std::vector<int> body4 = member_points(c.m4);
    body4.push_back(L4_START);
    std::vector<int> body5 = member_points(c.m5);
    body5.push_back(L5_END);
    expect_rigid(run, body4);
    expect_rigid(run, body5);
  }
}

// Covers each dyad end on the frame, on links 1 to 3, and both ends on the same link.
INSTANTIATE_TEST_SUITE_P(Followers, SixBarTravel,
                         testing::Values(SixBarCase{1, 0}, SixBarCase{0, 3}, SixBarCase{1, 3},
                                         SixBarCase{2, 3}, SixBarCase{1, 2}, SixBarCase{3, 3}),
                         [](const testing::TestParamInfo<SixBarCase>& info) {
                           // std::to_string takes the uint8_t as an integer, giving names such as
                           // Link4On1Link5On0.
                           return "Link4On" + std::to_string(info.param.m4) + "Link5On" +
                                  std::to_string(info.param.m5);
                         });

TEST(SixBarDyad, StretchedPastItsDeadPointEndsTravelWithNaN) {
  // P9 sits 10 mm off the line P8-P10, so links 4 and 5 are nearly in line
  // and stretch straight once link 1 carries P8 a little away from P10.
  Bike bike = six_bar_bike(1, 0, 4);
  Points& p = bike.points;
  const Vec2 span = p[L5_END] - p[L4_START];
  // The unit normal of the P8-P10 span: the span turned a quarter turn counterclockwise.
  const Vec2 side = Vec2{-span.y, span.x} / norm(span);
  // P9 sits at the midpoint plus 10 mm sideways, so links 4 and 5 are equal and only slightly
  // bent.
  p[L4_L5] = p[L4_START] + span * 0.5 + side * 10.0;
  const LinkLengths r = linkage::get_link_lengths(p);
  const Travel run = drive(bike, {1e-3, 0, 0}, 3000);
  ASSERT_FALSE(run.error);
  ASSERT_TRUE(run.ended_on_nan);
  const Points& last = run.states.back();
  // The last finite state lies within 0.5 mm of full stretch r4 + r5.
  EXPECT_GT(distance(last[L4_START], last[L5_END]), r[4] + r[5] - 0.5);
  for (const Points& q : run.states) {
    ASSERT_NEAR(distance(q[L4_START], q[L4_L5]), r[4], kLengthTol);
    ASSERT_NEAR(distance(q[L4_L5], q[L5_END]), r[5], kLengthTol);
  }
  // Repeats the step that ended the travel, to see where the NaN lands.
  const linkage::PositionResult next =
      linkage::solve_point_positions(last, r, run.angles.back(), {1e-3, 0, 0}, bike.setup);
  ASSERT_TRUE(next.ok());
  EXPECT_TRUE(std::isnan(next.placed.points[L4_L5].x));
  EXPECT_TRUE(std::isnan(next.placed.angles[4]));
  EXPECT_TRUE(std::isnan(next.placed.angles[5]));
  EXPECT_TRUE(std::isnan(next.placed.points[REAR_WHEEL].x));  // rides link 4
  // Link 1's pin stays finite: the failure stays inside the dyad and the points that ride link 4.
  EXPECT_TRUE(math_utils::is_finite(next.placed.points[L1_L2]));
}

// Circles of radius 5 about (0,0) and (8,0) cross at x = 4, y = +-sqrt(25 - 16) = +-3.
TEST(SixBarDyad, EquidistantCandidatesTakeTheMinusSide) {
  // Previous P9 on the line P8-P10: both intersections lie equally far.
  const std::array<Vec2, 2> c = math_utils::circle_intersections({0, 0}, 5, {8, 0}, 5);
  EXPECT_NEAR(c[0].x, 4, 1e-12);
  EXPECT_NEAR(c[0].y, 3, 1e-12);
  EXPECT_NEAR(c[1].y, -3, 1e-12);
  // From (4,0) both candidates are 3 away; the tie goes to c[1], the y = -3 point.
  EXPECT_EQ(math_utils::nearer_candidate(c, {4, 0}), c[1]);
  // A 0.1 offset toward +y is enough to pick c[0].
  EXPECT_EQ(math_utils::nearer_candidate(c, {4, 0.1}), c[0]);
}

// Codes naming a link the class does not have are refused with AttachmentOutsideClass. The codes
// marked not refused here leave their point where it was while the step still runs.
TEST(Attachments, CodesOutsideTheClass) {
  struct Case {
    const char* name;
    Bike bike;
    int slot;
    std::uint8_t code;
    bool refused;
  };
  const Case cases[] = {
      {"wheel on link 2, single pivot", single_pivot_bike(false), kWheel, 2, true},
      {"BB on link 4, four bar", four_bar_bike(), kBb, 4, true},
      {"wheel on link 6, six bar", six_bar_bike(1, 0, 4), kWheel, 6, true},
      {"wheel on link 3, frame slider", frame_slider_bike(), kWheel, 3, true},
      {"BB on link 3, rotating slider", rotating_slider_bike(), kBb, 3, true},
      {"shock on link 3, frame slider", frame_slider_bike(), kShock2, 3, false},
      {"DAQ on link 5, four bar", four_bar_bike(), kDaq2, 5, false},
      {"brake on link 2, single pivot", single_pivot_bike(false), kBrake, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bike bike = c.bike;
    // The slot indexes setup.attachments; kAttachmentPoints gives the point that slot places.
    bike.setup.attachments[c.slot] = c.code;
    const int point = linkage::kAttachmentPoints[c.slot];
    const linkage::PositionResult r =
        linkage::solve_point_positions(bike.points, linkage::get_link_lengths(bike.points),
                                       start_angles(bike), {1e-3, 0, 0}, bike.setup);
    if (c.refused) {
      EXPECT_EQ(r.error, LinkageError::AttachmentOutsideClass);
    } else {
      ASSERT_TRUE(r.ok());
      EXPECT_EQ(r.placed.points[point], bike.points[point]);                 // runs as the frame
      EXPECT_FALSE(r.placed.points[REAR_WHEEL] == bike.points[REAR_WHEEL]);  // the step ran
    }
  }
}

// Expected returns of valid_member(code, type, slider) and valid_dyad_member(code, slider), one
// row per case.
TEST(Attachments, MemberRules) {
  struct Case {
    std::uint8_t code, type;
    bool slider;
    std::uint8_t member, dyad_member;
  };
  const Case cases[] = {
      {1, 0, false, 1, 1}, {2, 0, false, 0, 2}, {3, 1, false, 3, 3}, {3, 1, true, 0, 0},
      {4, 1, false, 0, 0}, {4, 2, false, 4, 0}, {5, 7, false, 5, 0}, {6, 2, false, 0, 0},
      {2, 2, true, 2, 2},  {0, 2, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << int{c.code} << " type " << int{c.type});
    EXPECT_EQ(linkage::valid_member(c.code, c.type, c.slider), c.member);
    EXPECT_EQ(linkage::valid_dyad_member(c.code, c.slider), c.dyad_member);
  }
  // max_link gives 1, 3 and 5 for types 0, 1 and 2, and 5 for any type above that, such as 9.
  EXPECT_EQ(linkage::max_link(0), 1);
  EXPECT_EQ(linkage::max_link(1), 3);
  EXPECT_EQ(linkage::max_link(2), 5);
  EXPECT_EQ(linkage::max_link(9), 5);
}

TEST(Attachments, DyadEndsAboveLinkThreeRunAsTheFrame) {
  // Codes 4, 5 and 9 all lie above link 3, so the dyad end on them must stay fixed.
  for (const auto& [m4, m5] : {std::pair<std::uint8_t, std::uint8_t>{4, 1}, {1, 5}, {9, 9}}) {
    const Bike bike = six_bar_bike(m4, m5, 4);
    const Travel run = drive(bike, {1e-3, 0, 0}, 50);
    ASSERT_EQ(run.states.size(), 51u);
    if (m4 > 3) expect_fixed(run, {L4_START});
    if (m5 > 3) expect_fixed(run, {L5_END});
  }
  // On a slider bike link 3 does not exist either.
  Bike bike = frame_slider_bike();
  bike.setup.linkage_type = 2;
  bike.points[L4_START] = {-150, 45};
  bike.points[L4_L5] = {-300, 300};
  bike.points[L5_END] = {-30, 370};
  // Link 4 rides link 1 and link 5 is put on link 3, which a slider bike lacks, so P10 must stay
  // fixed.
  bike.setup.link4_attached_to = 1;
  bike.setup.link5_attached_to = 3;
  const Travel run = drive(bike, {1e-3, 0, 0}, 50);
  ASSERT_EQ(run.states.size(), 51u);
  expect_fixed(run, {L5_END});
  // P8 moves rigidly with link 1's two pins.
  expect_rigid(run, {FR_L1, L1_L2, L4_START});
}

}  // namespace
