/*
 * Checks the kinematic stroke solve and the force model against hand geometry on the single pivot,
 * four bar and six bar fixtures. solve_inner sweeps the shock through its stroke into a
 * StrokeSweep of parallel per-state curves (wheel travel, leverage, anti-squat, anti-rise, chain
 * growth, kickback, pivot forces) together with the point set of each state. The tests rebuild
 * these curves from the stored states with chain and ground tangents, then confirm the numbers
 * agree. The force tests build the linkage coefficient matrix once per geometry and solve batched
 * load cases against it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "forces.hpp"
#include "kinematic.hpp"
#include "pivrax.hpp"
#include "stroke_fixtures.hpp"

namespace pivrax {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Runs the solve, reports the failure code on error (-1 when none is set), and returns the sweep
// either way, so later assertions still run on whatever states were produced.
kinematic::StrokeSweep solved(const BikeInput& bike) {
  const auto r = kinematic::solve_inner(bike, true);
  EXPECT_TRUE(r.ok()) << "failure " << (r.failure ? static_cast<int>(*r.failure) : -1);
  return r.sweep;
}

struct Named {
  const char* name;
  BikeInput bike;
};

// All three fixtures, so each generic property is checked on every linkage type.
std::vector<Named> all_fixtures() {
  return {{"single pivot", testing::single_pivot()}, {"four bar", testing::four_bar()}, {"six bar", testing::six_bar()}};
}

// Distance from p to the line through a and b.
double line_distance(Vec2 p, Vec2 a, Vec2 b) { return std::abs(cross(b - a, p - a)) / distance(a, b); }

// Intersection of the lines a1-a2 and b1-b2.
Vec2 intersect(Vec2 a1, Vec2 a2, Vec2 b1, Vec2 b2) {
  // The cross product of the directions is zero for parallel lines, and t then becomes infinite or
  // NaN. Only non-parallel lines are passed here.
  const Vec2 da = a2 - a1, db = b2 - b1;
  const double t = cross(b1 - a1, db) / cross(da, db);
  return a1 + da * t;
}

// Leverage is checked as the slope of vertical wheel travel against raw shock travel, and its
// trapezoid integral must recover the total wheel travel to 0.1 %.
TEST(StrokeSolve, LeverageIsTheDerivativeOfWheelTravelAndIntegratesToIt) {
  for (const auto& [name, bike] : all_fixtures()) {
    const auto w = solved(bike);
    ASSERT_GT(w.size(), 20u) << name;
    for (std::size_t i = 1; i + 1 < w.size(); ++i) {
      // Central difference over the neighbours i-1 and i+1, so the loop skips the first and last
      // states.
      const double slope =
          (w.d_wheel_vert[i + 1] - w.d_wheel_vert[i - 1]) / (w.d_shock_raw[i + 1] - w.d_shock_raw[i - 1]);
      // Central differences are exact to second order; where the leverage
      // curves sharply (near a linkage's end) allow for the curvature.
      const double curvature = std::abs(w.leverage[i + 1] - 2.0 * w.leverage[i] + w.leverage[i - 1]);
      // The second difference of the leverage bounds the central-difference error, so it is added
      // to the 0.1 % relative tolerance.
      EXPECT_NEAR(slope, w.leverage[i], 1e-3 * std::abs(w.leverage[i]) + curvature) << name << " state " << i;
    }
    double integral = 0.0;
    for (std::size_t i = 1; i < w.size(); ++i) {
      // Trapezoid rule over each shock step.
      integral += 0.5 * (w.leverage[i] + w.leverage[i - 1]) * (w.d_shock_raw[i] - w.d_shock_raw[i - 1]);
    }
    EXPECT_NEAR(integral, w.d_wheel_vert.back(), 1e-3 * w.d_wheel_vert.back()) << name;
    // Each step lands near the next multiple of the resolution; the reported
    // travel is kept to 0.1 mm.
    for (std::size_t i = 0; i < w.size(); ++i) {
      // With resolution 0.5, state i sits near 0.5 i mm of raw shock travel, within 0.02 mm.
      EXPECT_NEAR(w.d_shock_raw[i], 0.5 * static_cast<double>(i), 0.02) << name << " state " << i;
      // The rounded travel is exactly 0.5 i.
      EXPECT_NEAR(w.d_shock[i], 0.5 * static_cast<double>(i), 1e-9) << name << " state " << i;
    }
  }
}

// A single pivot keeps the axle at a fixed radius from FR_L1, so leverage reduces to a ratio of
// moment arms.
TEST(StrokeSolve, SinglePivotAxleCirclesTheMainPivotAndLeverageIsTheArmRatio) {
  const BikeInput bike = testing::single_pivot();
  const auto w = solved(bike);
  const double radius = distance(bike.points[REAR_WHEEL], bike.points[FR_L1]);
  for (std::size_t i = 0; i < w.size(); ++i) {
    const Points& p = w.states[i];
    EXPECT_NEAR(distance(p[REAR_WHEEL], p[FR_L1]), radius, 1e-9);
    // A vertical wheel force's moment about the pivot over the shock's arm.
    const double arms = std::abs(p[REAR_WHEEL].x - p[FR_L1].x) / line_distance(p[FR_L1], p[SHOCK_START], p[SHOCK_END]);
    EXPECT_NEAR(w.leverage[i], arms, 1e-9 * arms) << "state " << i;
  }
}

TEST(StrokeSolve, AntiSquatAndAntiRiseMatchTheGraphicalConstruction) {
  // Level ground at full extension: both bases agree at state 0.
  const BikeInput bike = testing::single_pivot();
  const auto w = solved(bike);
  const Points& p = w.states[0];
  // Rr is half the fixture's 750 mm tyre diameter. The chain runs from the 51 tooth cog to the 32
  // tooth ring.
  const double r_ring = pitch_radius(32), r_cog = pitch_radius(51), Rr = 375.0;
  // The tangent helper returns the chain run's two end points, or an empty optional when no
  // tangent exists.
  const auto run = kinematic::tangent(p[REAR_WHEEL], p[BB], r_cog, r_ring);
  ASSERT_TRUE(run);
  // The contact patch lies straight below the axle because the ground is level at state 0.
  const Vec2 contact{p[REAR_WHEEL].x, p[REAR_WHEEL].y - Rr};
  const double cog_height = p[COG].y - contact.y;
  const double front_x = p[FRONT_WHEEL].x;
  // Anti-squat: the chain line meets the line from the axle through the
  // pivot; the line from the contact patch through that point, at the front axle.
  const Vec2 force_centre = intersect((*run)[0], (*run)[1], p[REAR_WHEEL], p[FR_L1]);
  // Height of the line from the contact patch through force_centre, taken at the front axle's x.
  const double squat_height = (force_centre.y - contact.y) / (force_centre.x - contact.x) * (front_x - contact.x);
  EXPECT_NEAR(w.antisquat[0], 100.0 * squat_height / cog_height, 1e-6);
  // antisquat_s uses the ground-based construction, which agrees with the level one only at state
  // 0 on this bike.
  EXPECT_NEAR(w.antisquat_s[0], w.antisquat[0], 1e-9);
  // Anti-rise: the line from the contact patch through the pivot.
  const double rise_height = (p[FR_L1].y - contact.y) / (p[FR_L1].x - contact.x) * (front_x - contact.x);
  EXPECT_NEAR(w.antirise[0], 100.0 * rise_height / cog_height, 1e-6);
}

// Chain growth is the change in the straight chain run between cog and ring, and kickback turns
// the total growth into crank degrees.
TEST(StrokeSolve, ChainGrowthFollowsTheCentreDistanceAndKickbackTheRingRadius) {
  const BikeInput bike = testing::single_pivot();
  const auto w = solved(bike);
  const double r_ring = pitch_radius(32), r_cog = pitch_radius(51);
  // Length of the external tangent between circles of radii r_cog and r_ring with centres d apart:
  // sqrt(d^2 - (r_cog - r_ring)^2).
  const auto free_length = [&](const Points& p) {
    const double d = distance(p[REAR_WHEEL], p[BB]);
    return std::sqrt(d * d - (r_cog - r_ring) * (r_cog - r_ring));
  };
  const double f0 = free_length(w.states[0]);
  for (std::size_t i = 0; i < w.size(); ++i) {
    EXPECT_NEAR(w.chaingrowth[i], free_length(w.states[i]) - f0, 1e-9) << i;
    // Arc length over ring radius gives radians, then converted to degrees.
    EXPECT_NEAR(w.pedal_kickback[i], w.chaingrowth_total[i] / r_ring * 180.0 / kPi, 1e-9) << i;
  }
  EXPECT_EQ(w.pedal_kickback[0], 0.0);
  // Per-cog lists: one per cog, the first equal to the gear-1 curves.
  ASSERT_EQ(w.per_cog.chaingrowth.size(), 12u);
  for (std::size_t i = 0; i < w.size(); ++i) {
    EXPECT_DOUBLE_EQ(w.per_cog.chaingrowth[0][i], w.chaingrowth[i]);
    EXPECT_DOUBLE_EQ(w.per_cog.antisquat[0][i], w.antisquat[i]);
  }
}

// Tests that chain growth and kickback do not jump when the chain's tangent point on the ring
// passes through the angle where atan2 flips sign.
TEST(StrokeSolve, ChainCurvesStayContinuousWhenATangentPointCrossesTheRear) {
  // An idler under the chainring, riding the swingarm: as it passes below the
  // BB the chain's point on the ring crosses the ring's rearmost point, where
  // direction angles jump from pi to -pi.
  BikeInput bike = testing::single_pivot();
  bike.solver_info.uses_idler = 1;
  bike.solver_info.idler_attached_to = 1;
  // The idler sits 150 mm below the BB and moves with the swingarm (link 1).
  bike.points[IDLER] = {6, -150};
  const auto w = solved(bike);
  const double r_ring = pitch_radius(32), r_idler = pitch_radius(16);
  const auto ring_angle = [&](const Points& p) {
    const auto run = kinematic::tangent(p[IDLER], p[BB], r_idler, r_ring);
    // Direction from the BB to the chain's tangent point on the ring.
    return std::atan2((*run)[1].y - p[BB].y, (*run)[1].x - p[BB].x);
  };
  const double first = ring_angle(w.states.front()), last = ring_angle(w.states.back());
  ASSERT_GT(std::abs(first), 2.5);  // near the rear of the ring
  ASSERT_GT(std::abs(last), 2.5);
  // Opposite signs near plus or minus pi prove the tangent point crosses the rear of the ring
  // during the travel.
  ASSERT_LT(first * last, 0.0);  // the crossing happens within the travel
  for (std::size_t i = 1; i < w.size(); ++i) {
    // A wrap error would jump by about 2 pi times the ring radius. Here each step must change by
    // less than 1 mm, and kickback by less than 1 degree.
    EXPECT_LT(std::abs(w.chaingrowth_total[i] - w.chaingrowth_total[i - 1]), 1.0) << i;
    EXPECT_LT(std::abs(w.pedal_kickback[i] - w.pedal_kickback[i - 1]), 1.0) << i;
  }
}

// Each link must be in static balance under its pin forces read from w.forces. The sign convention
// is that a pin's two links see opposite forces.
TEST(StrokeSolve, PivotForcesBalanceEveryLink) {
  for (const Named& entry : {Named{"four bar", testing::four_bar()}, Named{"six bar", testing::six_bar()}}) {
    // A plain reference: lambdas below may not capture a structured binding.
    const char* const name = entry.name;
    const auto w = solved(entry.bike);
    const bool six = entry.bike.solver_info.linkage_type == 2;
    // Checks the first, middle and last states.
    for (const std::size_t i : {std::size_t{0}, w.size() / 2, w.size() - 1}) {
      const Points& p = w.states[i];
      const auto& x = w.forces[i];
      // Two components per pin: 12 unknowns for the four bar, 18 for the six bar.
      ASSERT_EQ(x.size(), six ? 18u : 12u);
      // Reads the force pair stored at components c and c + 1.
      const auto f = [&](std::size_t c) { return Vec2{x[c], x[c + 1]}; };
      struct Force {
        Vec2 at;
        Vec2 f;
      };
      const auto balance = [&](const std::vector<Force>& list, const char* link) {
        Vec2 sum{0, 0};
        double moment = 0.0;
        for (const Force& fr : list) {
          sum = sum + fr.f;
          // Moments are taken about the BB. In balance, any reference point gives zero.
          moment += cross(fr.at - p[BB], fr.f);
        }
        // Tolerances scale with the size of the force at components 0 and 1, so a large leverage
        // does not fail on rounding.
        const double scale = 1.0 + norm(f(0));
        EXPECT_NEAR(sum.x, 0.0, 1e-9 * scale) << name << " " << link << " state " << i;
        EXPECT_NEAR(sum.y, 0.0, 1e-9 * scale) << name << " " << link << " state " << i;
        EXPECT_NEAR(moment, 0.0, 1e-6 * scale) << name << " " << link << " state " << i;
      };
      // Link 1 (chainstay): pins at P4 and P5.
      balance({{p[FR_L1], -f(4)}, {p[L1_L2], -f(6)}}, "link 1");
      // Link 2 (seatstay) carries the axle with the unit vertical load.
      balance({{p[L1_L2], f(6)}, {p[L2_L3], f(8)}, {p[REAR_WHEEL], {0.0, 1.0}}}, "link 2");
      // On the four bar the rocker carries the shock. On the six bar it drives link 4 at L4_START,
      // and link 5 carries the shock.
      if (!six) {
        // Link 3 (rocker) carries the shock's end.
        balance({{p[L2_L3], -f(8)}, {p[L3_FR], -f(10)}, {p[SHOCK_END], f(2)}}, "link 3");
      } else {
        balance({{p[L2_L3], -f(8)}, {p[L3_FR], -f(10)}, {p[L4_START], f(12)}}, "link 3");
        balance({{p[L4_START], -f(12)}, {p[L4_L5], f(14)}}, "link 4");
        balance({{p[L4_L5], -f(14)}, {p[L5_END], -f(16)}, {p[SHOCK_END], f(2)}}, "link 5");
      }
    }
  }
}

// Tests a pull shock: shock travel and leverage stay positive while the shock grows longer.
TEST(StrokeSolve, PullShockTravelsAndLeversPositive) {
  // An eye straight above the main pivot moves forward as the wheel rises,
  // away from a frame mount behind it: the shock lengthens in compression.
  BikeInput bike = testing::single_pivot();
  // The eye is straight above the main pivot at x = -20, and the frame mount is behind it at x =
  // -250.
  bike.points[SHOCK_END] = {-20, 250};
  bike.points[SHOCK_START] = {-250, 300};
  bike.solver_info.uses_pull_shock = 1;
  const auto w = solved(bike);
  ASSERT_GT(w.size(), 10u);
  for (std::size_t i = 1; i < w.size(); ++i) {
    EXPECT_GT(w.d_shock[i], 0.0);
    EXPECT_GT(w.leverage[i], 0.0);
    EXPECT_GT(w.states[i][REAR_WHEEL].y, w.states[i - 1][REAR_WHEEL].y);  // the wheel rises
  }
  // The final state's eye-to-eye length exceeds the static one.
  EXPECT_GT(distance(w.states.back()[SHOCK_START], w.states.back()[SHOCK_END]),
            distance(bike.points[SHOCK_START], bike.points[SHOCK_END]));
}

// Tests that the resolution is clamped and the stroke stops at its length.
TEST(StrokeSolve, ResolutionIsClampedAndTheStrokeEndsAtItsLength) {
  struct Case {
    double resolution;
    double step;
  };
  // 0.05 is raised to a 0.1 mm step, 5.0 is lowered to 1.0, and 0.5 is kept.
  for (const Case c : {Case{0.05, 0.1}, Case{5.0, 1.0}, Case{0.5, 0.5}}) {
    BikeInput bike = testing::single_pivot();
    bike.solver_info.resolution = c.resolution;
    bike.solver_info.shock_stroke = 55;
    const auto w = solved(bike);
    EXPECT_NEAR(w.d_shock_raw[1], c.step, 1e-3 * c.step) << c.resolution;
    EXPECT_NEAR(w.d_shock[1], c.step, 1e-12) << c.resolution;
    // The last state passes 55 mm by at most 0.1 and falls short by less than one step.
    EXPECT_LE(w.d_shock.back(), 55.1) << c.resolution;
    EXPECT_GE(w.d_shock.back(), 55.0 - c.step) << c.resolution;
  }
}

// Tests that the sensor curves follow where the sensor is mounted and that per-cog lists follow
// the cassette.
TEST(StrokeSolve, SensorCurvesAndPerCogListsFollowTheBike) {
  BikeInput bike = testing::four_bar();
  {
    const auto w = solved(bike);  // sensor ends both on the frame
    for (std::size_t i = 0; i < w.size(); ++i) {
      // Both sensor ends ride the frame, so the sensor never moves and its curves are all zero.
      EXPECT_EQ(w.d_daq[i], 0.0);
      EXPECT_EQ(w.leverage_daq[i], 0.0);
      EXPECT_EQ(w.leverage_daq_shock[i], 0.0);
    }
  }
  // A sensor alongside the shock measures the shock's own travel.
  bike.points[DAQ1] = bike.points[SHOCK_START];
  bike.points[DAQ2] = bike.points[SHOCK_END];
  bike.solver_info.daq1_attached_to = bike.solver_info.shock1_attached_to;
  bike.solver_info.daq2_attached_to = bike.solver_info.shock2_attached_to;
  {
    const auto w = solved(bike);
    for (std::size_t i = 0; i < w.size(); ++i) {
      EXPECT_NEAR(w.d_daq[i], w.d_shock_raw[i], 1e-9);
      EXPECT_NEAR(w.leverage_daq_shock[i], 1.0, 1e-9);
      EXPECT_NEAR(w.leverage_daq[i], w.leverage_h[i], 1e-9);
    }
  }
  // With a single cog, the per-cog lists stay empty.
  bike.drivetrain_info.cassette_size = {42};
  const auto single = solved(bike);
  EXPECT_TRUE(single.per_cog.antisquat.empty());
  EXPECT_TRUE(single.per_cog.chaingrowth_total.empty());
}

// Tests that a bump taller than the tyre gives no bump leverage.
TEST(StrokeSolve, BumpHigherThanTheTyreGivesNoBumpLeverage) {
  BikeInput bike = testing::single_pivot();
  bike.solver_info.bump_height = 800;
  const auto w = solved(bike);
  // An 800 mm bump exceeds the 750 mm tyre, so bump leverage is NaN, while the plain leverage is
  // still defined.
  EXPECT_TRUE(std::isnan(w.leverage_bump[0]));
  EXPECT_FALSE(std::isnan(w.leverage[0]));
}

// Tests that a tilted ground line shows up in the ground-based kickback at full extension.
TEST(StrokeSolve, TiltedGroundShowsInStaticKickbackAtFullExtension) {
  BikeInput bike = testing::single_pivot();
  // The front radius becomes 350 against 375 at the rear.
  bike.drivetrain_info.tire_diameter_front = 700;  // front contact higher: ground tilts
  const auto w = solved(bike);
  const Points& p = w.states[0];
  // The tangent line under both wheels is the ground. Its slope angle g is measured with x
  // reversed, from the second point back to the first.
  const auto ground = kinematic::tangent(p[FRONT_WHEEL], p[REAR_WHEEL], 350.0, 375.0);
  ASSERT_TRUE(ground);
  const double g = std::atan2((*ground)[1].y - (*ground)[0].y, (*ground)[0].x - (*ground)[1].x);
  ASSERT_NE(g, 0.0);
  // The frame-based kickback is zero at state 0 by definition. The ground-based one carries the
  // tilt scaled by (cog/ring - 1), in degrees.
  EXPECT_EQ(w.pedal_kickback[0], 0.0);
  EXPECT_NEAR(w.pedal_kickback_s[0], -(pitch_radius(51) / pitch_radius(32) - 1.0) * g * 180.0 / kPi, 1e-9);
}

// Tests that each failure code ends the solve.
TEST(StrokeSolve, FailuresEndTheSolve) {
  BikeInput flat = testing::single_pivot();
  // Rf = 2500 and Rr = 375 differ by 2125, more than the roughly 1215 mm wheelbase, so no ground
  // tangent exists.
  flat.drivetrain_info.tire_diameter_front = 5000;  // |Rf - Rr| beyond the wheelbase
  EXPECT_EQ(kinematic::solve_inner(flat, false).failure, kinematic::Failure::NoChainOrGround);
  BikeInput short_link = testing::four_bar();
  // A 0.5 mm chainstay counts as too short.
  short_link.points[L1_L2] = short_link.points[FR_L1] + Vec2{0.5, 0.0};
  EXPECT_EQ(kinematic::solve_inner(short_link, false).failure, kinematic::Failure::ShortLink);
  BikeInput outside = testing::single_pivot();
  // A single pivot has no link 3 to carry the wheel.
  outside.solver_info.wheel_attached_to = 3;
  EXPECT_EQ(kinematic::solve_inner(outside, false).failure, kinematic::Failure::OutsideClass);
}

// Tests sag targets and sag state selection.
TEST(Sag, TargetRoundsHalvesAwayAndLaterStateWinsTies) {
  // 30 % of 55 is 16.5, which rounds away from zero to 17. A 200 mm stroke gives 45, not 60, and a
  // negative stroke gives 0.
  EXPECT_EQ(kinematic::sag_target_mm(55), 17);
  EXPECT_EQ(kinematic::sag_target_mm(200), 45);
  EXPECT_EQ(kinematic::sag_target_mm(-10), 0);
  // 16 and 18 are both 1 away from 17, and the later state (index 2) wins. In the next case 20 is
  // closer than 10, and an empty list gives no state.
  EXPECT_EQ(kinematic::sag_state({0, 16, 18, 30}, 17), std::optional<std::size_t>(2));
  EXPECT_EQ(kinematic::sag_state({0, 10, 20}, 17), std::optional<std::size_t>(2));
  EXPECT_EQ(kinematic::sag_state({}, 17), std::nullopt);
}

// Tests that a push shock's force under a unit vertical axle load is minus the leverage.
TEST(ForceModel, SinglePivotShockForceIsMinusTheLeverage) {
  const BikeInput bike = testing::single_pivot();
  const auto members = kinematic::member_attachments(0, false, 0, 1, 0, 0);
  const lu::Matrix m = forces::linkage_coefficients_with_slider(bike.points, 0, members, std::nullopt);
  // A single pivot gives a 6 by 6 system.
  EXPECT_EQ(m.rows, 6u);
  EXPECT_EQ(m.cols, 6u);
  // One load case: a unit upward load at the axle on link 1.
  const auto r = forces::shock_forces_batched(bike.points, m, {{{1, REAR_WHEEL, 0.0, 1.0, 0.0}}});
  ASSERT_TRUE(r);
  const auto lev = kinematic::vertical_leverage(bike.points, 0, members, std::nullopt, 1);
  ASSERT_TRUE(lev);
  EXPECT_LT((*r)[0].shock, 0.0);  // a push shock in compression
  EXPECT_DOUBLE_EQ((*r)[0].shock, -*lev);
}

// Tests that split loads sum to the whole and that a load on the frame leaves the shock force
// unchanged.
TEST(ForceModel, LoadsAddUpAndTheFrameCarriesItsOwn) {
  const BikeInput bike = testing::four_bar();
  const auto members = kinematic::member_attachments(1, false, 0, 3, 0, 0);
  const lu::Matrix m = forces::linkage_coefficients_with_slider(bike.points, 1, members, std::nullopt);
  const forces::LoadCase whole{{2, REAR_WHEEL, 0.0, 1.0, 0.0}};
  // Two half loads equal the whole. The extra load on link 0 (the frame) must not change the shock
  // force.
  const forces::LoadCase halves{{2, REAR_WHEEL, 0.0, 0.5, 0.0}, {2, REAR_WHEEL, 0.0, 0.5, 0.0}, {0, BB, 7.0, 3.0, 2.0}};
  const auto r = forces::shock_forces_batched(bike.points, m, {whole, halves});
  ASSERT_TRUE(r);
  EXPECT_NEAR((*r)[0].shock, (*r)[1].shock, 1e-12);
  // A link 4 load on a four bar has nowhere to go.
  EXPECT_FALSE(forces::shock_forces_batched(bike.points, m, {{{4, L4_START, 0.0, 1.0, 0.0}}}));
}

// Tests that a shock with both ends on the frame gives a singular system.
TEST(ForceModel, ShockOnTheFrameAtBothEndsIsSingular) {
  BikeInput bike = testing::single_pivot();
  bike.solver_info.shock2_attached_to = 0;
  const auto members = kinematic::member_attachments(0, false, 0, 0, 0, 0);
  const lu::Matrix m = forces::linkage_coefficients_with_slider(bike.points, 0, members, std::nullopt);
  const auto r = forces::shock_forces_batched(bike.points, m, {{{1, REAR_WHEEL, 0.0, 1.0, 0.0}}});
  ASSERT_TRUE(r);
  // The solve still returns a result, but the shock force is NaN.
  EXPECT_TRUE(std::isnan((*r)[0].shock));
}

// Tests that a slider takes no force along its rail.
TEST(ForceModel, SliderTakesNoForceAlongItsRail) {
  BikeInput bike = testing::four_bar();
  bike.solver_info.slider_ref = 2;
  const auto slider = slider::SliderGeometry::with_rail_from(bike.points[L1_L2], bike.points[L2_L3],
                                                             bike.points[L3_FR], slider::Kind::Frame);
  ASSERT_TRUE(slider);
  const auto members = kinematic::member_attachments(1, true, 0, 2, 0, 0);
  const lu::Matrix m = forces::linkage_coefficients_with_slider(bike.points, 1, members, slider);
  const auto r = forces::shock_forces_batched(bike.points, m, {{{2, REAR_WHEEL, 0.0, 1.0, 0.0}}});
  ASSERT_TRUE(r);
  // Components 10 and 11 come back exactly zero with the slider in place.
  EXPECT_EQ((*r)[0].x[10], 0.0);
  EXPECT_EQ((*r)[0].x[11], 0.0);
}

}  // namespace
}  // namespace pivrax
