#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>

#include "chip.hpp"
#include "chip_bikes.hpp"
#include "geometry.hpp"
#include "pivrax.hpp"
#include "test_support.hpp"

namespace {

using namespace pivrax;
using chip_bikes::level_geometry;
using chip_bikes::solver_info;
using chip_bikes::rocker_four_bar;
using linkage_fixtures::four_bar_bike;
using linkage_fixtures::six_bar_bike;

constexpr double kDeg = math_utils::kPi / 180.0;

// A chip bike over a fixture linkage whose size rows agree with each other
// and whose BB, rear axle and front axle sit where the rows put them.
ChipBike level_bike(const linkage_fixtures::Bike& linkage, double bb_offset) {
  ChipBike b;
  b.points = linkage.points;
  b.solver_info = solver_info(linkage, 60);
  b.drivetrain_info.tire_diameter = 750;
  b.drivetrain_info.tire_diameter_front = 760;
  b.geometry = level_geometry(bb_offset);
  GeometryBike gb{b.geometry, b.points, b.drivetrain_info, 0};
  const auto derived = geometry::compute_geometry(gb);
  EXPECT_TRUE(derived.ok());
  if (!derived.ok()) return b;
  const geometry::Derived& d = derived.value();
  Geometry& g = b.geometry;
  g.cs = d.cs;
  g.bb_height = d.bb_height;
  g.stack = d.stack;
  g.fc = d.fc;
  g.seated_fit = d.seated_fit;
  g.trail = d.trail;
  g.wheelbase = d.wheelbase;
  g.htt = d.htt;
  g.cog_x = d.cog_x;
  g.cog_y = d.cog_y;
  b.points[BB] = *d.bb_point;
  b.points[REAR_WHEEL] = *d.rear_wheel_point;
  b.points[FRONT_WHEEL] = *d.front_wheel_point;
  return b;
}

ChipConfig& chip_of(ChipBike& b) { return b.solver_info.chip_configs[b.solver_info.selected_chip]; }

chip::ChipOutcome solve(const ChipBike& b) {
  auto out = chip::compute_mod_linkage(b);
  EXPECT_TRUE(out.ok()) << out.error();
  return out.ok() ? std::move(out).value() : chip::ChipOutcome{};
}

TEST(ChipStepping, TransformSetsCarryTheMovingLinksOfEachClass) {
  struct Case {
    const char* name;
    linkage_fixtures::Bike bike;
    std::vector<int> ids;
  };
  auto braked = four_bar_bike();
  braked.setup.uses_brake_arm = true;
  braked.points[BRAKE_PIVOT] = {-420, 80};
  std::vector<Case> cases{
      {"single pivot", linkage_fixtures::single_pivot_bike(false), {1}},
      {"single pivot, brake arm", linkage_fixtures::single_pivot_bike(true), {1, 6, 7}},
      {"four bar, brake arm", braked, {1, 2, 3, 6, 7}},
      {"six bar", six_bar_bike(1, 3, 2), {1, 2, 3, 4, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto config = chip::SolveConfig::from_solver_info(solver_info(c.bike, 60), c.bike.points);
    ASSERT_TRUE(config);
    const chip::LinkageStep s = chip::four_bar_solve(c.bike.points, *config, 0.5, 1e-3, 0.0);
    ASSERT_FALSE(s.failed);
    std::vector<int> ids;
    for (const auto& t : s.transforms) ids.push_back(t.link);
    EXPECT_EQ(ids, c.ids);
    // Link 1 turns about its frame pivot by the driving increment.
    EXPECT_NEAR(s.transforms.entries[0].rot, 1e-3, 1e-15);
    EXPECT_EQ(s.transforms.entries[0].dx, 0.0);
    // Rates are per 0.5 mm of compression: the step moved the shock by
    // 1e-3 / rate1 of that.
    const double shortening = chip::shock_length(c.bike.points) - chip::shock_length(s.points);
    EXPECT_NEAR(s.rate1, 0.5 * 1e-3 / shortening, 1e-12);
  }
}

TEST(ChipSteppingDeathTest, AnEighthMovingLinkStopsWithItsPlace) {
  chip::TransformSet set;
  for (std::uint8_t link = 1; link <= 7; ++link) set.push({link, 0.0, 0.0, 0.0});
  EXPECT_DEATH(set.push({8, 0.0, 0.0, 0.0}), "chip.hpp:[0-9]+: invariant broken");
}

TEST(ChipStepping, AShockThatDoesNotMoveGivesZeroRatesAndZeroRatesStayPut) {
  auto b = four_bar_bike();
  b.setup.attachments[3] = 0;  // both shock ends on the frame
  const auto config = chip::SolveConfig::from_solver_info(solver_info(b, 60), b.points);
  const chip::LinkageStep probe = chip::four_bar_solve(b.points, *config, 0.5, 1e-3, 0.0);
  EXPECT_FALSE(probe.failed);
  EXPECT_EQ(probe.rate1, 0.0);
  EXPECT_EQ(probe.rate3, 0.0);
  const chip::LinkageStep still = chip::four_bar_solve(b.points, *config, 0.5, 0.0, 0.0);
  for (int i = 0; i < kPointCount; ++i) {
    EXPECT_NEAR(distance(still.points[i], b.points[i]), 0.0, 1e-12) << i;
  }
}

TEST(ChipStepping, MoveToTravelReachesShorterAndLongerTargets) {
  const auto b = rocker_four_bar();
  const double L0 = chip::shock_length(b.points);
  for (const double delta : {-20.0, 8.0}) {
    SCOPED_TRACE(delta);
    auto config = *chip::SolveConfig::from_solver_info(solver_info(b, 60), b.points);
    const chip::LinkageStep probe = chip::four_bar_solve(b.points, config, 0.5, 1e-3, 0.0);
    chip::Recorder rec;
    const chip::TravelMove m = chip::move_to_travel(b.points, config, L0 + delta, 0.5, probe.rate1, probe.rate3, &rec);
    EXPECT_FALSE(m.stopped);
    EXPECT_EQ(config.reverse, delta > 0);
    EXPECT_LE(std::fabs(chip::shock_length(m.points) - (L0 + delta)), 0.3);
    ASSERT_EQ(rec.states.size(), rec.steps.size());
    EXPECT_NEAR(static_cast<double>(rec.states.size()), std::fabs(delta) / 0.5, 2.0);
    EXPECT_EQ(rec.states.front(), b.points);
    // Each recorded step moves the shock by about one step length.
    for (std::size_t k = 1; k < rec.states.size(); ++k) {
      EXPECT_NEAR(std::fabs(chip::shock_length(rec.states[k]) - chip::shock_length(rec.states[k - 1])), 0.5, 0.05);
    }
  }
}

TEST(ChipStepping, ATargetWithinOneStepTakesNoStep) {
  const auto b = rocker_four_bar();
  auto config = *chip::SolveConfig::from_solver_info(solver_info(b, 60), b.points);
  const chip::TravelMove m =
      chip::move_to_travel(b.points, config, chip::shock_length(b.points) - 0.4, 0.5, 1.0, 0.0, nullptr);
  EXPECT_FALSE(m.stopped);
  EXPECT_EQ(m.points, b.points);
  EXPECT_EQ(m.rate1, 1.0);
}

TEST(FlipChip, DefaultChipKeepsPointsAndGeometry) {
  // A BB ahead of the frame origin: the front centre is still measured from
  // the BB.
  const ChipBike b = level_bike(rocker_four_bar(), 12.0);
  const chip::ChipOutcome out = solve(b);
  ASSERT_FALSE(out.error);
  EXPECT_FALSE(out.issue);
  for (int i = 0; i < kPointCount; ++i) {
    EXPECT_NEAR(out.solve_points[i].x, b.points[i].x, 1e-9) << i;
    EXPECT_NEAR(out.solve_points[i].y, b.points[i].y, 1e-9) << i;
    EXPECT_EQ(out.points[i].x, std::round(b.points[i].x * 1000.0) / 1000.0) << i;
  }
  for (const auto& row : Geometry::number_rows()) {
    const auto& got = out.geometry.*(row.values);
    const auto& want = b.geometry.*(row.values);
    ASSERT_EQ(got.size(), want.size()) << row.key;
    for (std::size_t s = 0; s < got.size(); ++s) EXPECT_NEAR(got[s], want[s], 1e-9) << row.key;
  }
  ASSERT_EQ(out.size_frame_points.size(), 1u);
  EXPECT_NEAR(distance(out.size_frame_points[0].bb, b.points[BB]), 0.0, 1e-9);
  EXPECT_NEAR(distance(out.size_frame_points[0].rear_wheel, b.points[REAR_WHEEL]), 0.0, 1e-9);
}

// Distances that a rigid re-posing keeps on the rocker four bar: the four loop
// members, and the wheel and shock mounts on their links.
std::vector<double> body_lengths(const Points& p) {
  return {distance(p[L3_FR], p[FR_L1]),      distance(p[FR_L1], p[L1_L2]),    distance(p[L1_L2], p[L2_L3]),
          distance(p[L2_L3], p[L3_FR]),      distance(p[REAR_WHEEL], p[L1_L2]), distance(p[REAR_WHEEL], p[L2_L3]),
          distance(p[SHOCK_END], p[L2_L3]), distance(p[SHOCK_END], p[L3_FR])};
}

TEST(FlipChip, ShockLengthDeltaTurnsTheLinkageToTheNewEyeToEye) {
  for (const auto& [delta, pull] : {std::pair{5.0, false}, std::pair{-5.0, false}, std::pair{5.0, true}}) {
    SCOPED_TRACE(::testing::Message() << delta << (pull ? " pull" : " push"));
    ChipBike b = level_bike(rocker_four_bar(), 0.0);
    b.solver_info.uses_pull_shock = pull ? 1 : 0;
    chip_of(b).shock_length = delta;
    const chip::ChipOutcome out = solve(b);
    ASSERT_FALSE(out.error) << (out.issue ? out.issue->kind : "");
    EXPECT_NEAR(chip::shock_length(out.solve_points), chip::shock_length(b.points) + delta, 0.001);
    const auto before = body_lengths(b.points);
    const auto after = body_lengths(out.solve_points);
    for (std::size_t k = 0; k < before.size(); ++k) EXPECT_NEAR(after[k], before[k], 1e-9) << k;
    // The frame points stay (up to the ground turn, which keeps distances).
    EXPECT_NEAR(distance(out.solve_points[FR_L1], out.solve_points[L3_FR]),
                distance(b.points[FR_L1], b.points[L3_FR]), 1e-9);
  }
}

TEST(FlipChip, BbOnTheMainPivotKeepsItsPlaceThroughTheFit) {
  // The chainstay pivots about the BB itself: no direction from the pivot to
  // the BB, and no turn to carry.
  auto linkage = rocker_four_bar();
  linkage.points[FR_L1] = {0, 0};
  ChipBike b = level_bike(linkage, 0.0);
  chip_of(b).shock_length = 5;
  const chip::ChipOutcome out = solve(b);
  ASSERT_FALSE(out.error);
  EXPECT_NEAR(chip::shock_length(out.solve_points), chip::shock_length(b.points) + 5, 0.001);
  ASSERT_EQ(out.size_frame_points.size(), 1u);
  EXPECT_TRUE(math_utils::is_finite(out.size_frame_points[0].bb));
  for (const auto& row : Geometry::number_rows()) {
    for (double v : out.geometry.*(row.values)) EXPECT_TRUE(std::isfinite(v)) << row.key;
  }
}

TEST(FlipChip, AShockThatCannotMoveEndsTheFitAtOnce) {
  // Both eyes on the frame: no step changes the shock, so a huge length
  // change must not turn into a huge number of steps.
  auto linkage = rocker_four_bar();
  linkage.setup.attachments[3] = 0;
  ChipBike b = level_bike(linkage, 0.0);
  chip_of(b).shock_length = 1e9;
  const chip::ChipOutcome out = solve(b);
  EXPECT_NEAR(chip::shock_length(out.points), chip::shock_length(b.points), 1e-3);
}

// The slider's own constraint in a pose: a frame slider's P6 stays on the
// rail through P7 (its distance from the drawn rail line), a rotating
// slider's slot keeps its offset from the pin P7 (measured across the
// block's direction P7 -> P6).
double slider_constraint(const Points& p, bool frame, Vec2 rail) {
  if (frame) return cross(p[L2_L3] - p[L3_FR], rail) / norm(rail);
  const Vec2 u = (p[L2_L3] - p[L3_FR]) / distance(p[L2_L3], p[L3_FR]);
  return dot(p[L3_FR] - p[L1_L2], Vec2{u.y, -u.x});
}

// The chipped pose seen in the drawn frame (the solve points stand level).
Points unturned(const Points& q, const Points& drawn) {
  const double turn = math_utils::theta_x(q[FR_L1], q[L3_FR]) - math_utils::theta_x(drawn[FR_L1], drawn[L3_FR]);
  Points p{};
  for (int i = 0; i < kPointCount; ++i) p[i] = math_utils::rotate(q[i], -turn);
  return p;
}

TEST(FlipChip, SliderLinkagesReCloseWithTheChippedLinks) {
  for (auto linkage : {linkage_fixtures::frame_slider_bike(), linkage_fixtures::rotating_slider_bike()}) {
    const bool frame = linkage.setup.slider->kind == slider::Kind::Frame;
    SCOPED_TRACE(frame ? "frame slider" : "rotating slider");
    const Points P = linkage.points;
    const Vec2 rail = P[L2_L3] - P[L3_FR];
    const double drawn = slider_constraint(P, frame, rail);

    // Both shock eyes on the frame: the fit has nothing to move, so the
    // re-closing alone is seen. Link 1 is lengthened by moving its pivot on
    // the link.
    auto still = linkage;
    still.setup.attachments[3] = 0;
    ChipBike b = level_bike(still, 0.0);
    chip::ChipOutcome out = solve(b);
    ASSERT_FALSE(out.error);
    for (int i = 0; i < kPointCount; ++i) EXPECT_NEAR(distance(out.solve_points[i], b.points[i]), 0.0, 1e-9) << i;
    chip_of(b).secondary[FR_L1] = {8, -6};
    out = solve(b);
    ASSERT_FALSE(out.error) << (out.issue ? out.issue->kind : "");
    Points p = unturned(out.solve_points, P);
    EXPECT_NEAR(distance(p[FR_L1], P[FR_L1]), 0.0, 1e-9);
    EXPECT_NEAR(distance(p[L3_FR], P[L3_FR]), 0.0, 1e-9);
    EXPECT_NEAR(distance(p[FR_L1], p[L1_L2]), distance(P[FR_L1] + Vec2{8, -6}, P[L1_L2]), 1e-9);
    if (frame) EXPECT_NEAR(distance(p[L1_L2], p[L2_L3]), distance(P[L1_L2], P[L2_L3]), 1e-9);
    EXPECT_NEAR(slider_constraint(p, frame, rail), drawn, 1e-9);

    // Link 2 shortened (P5 moved on both links) and a longer shock: the fit
    // steps along the chipped slider and keeps it whole.
    b = level_bike(linkage, 0.0);
    chip_of(b).primary[L1_L2] = {0, 10};
    chip_of(b).secondary[L1_L2] = {0, 10};
    chip_of(b).shock_length = 4;
    out = solve(b);
    ASSERT_FALSE(out.error) << (out.issue ? out.issue->kind : "");
    p = unturned(out.solve_points, P);
    const Vec2 p5 = P[L1_L2] + Vec2{0, 10};
    EXPECT_NEAR(chip::shock_length(p), chip::shock_length(P) + 4, 0.001);
    EXPECT_NEAR(distance(p[FR_L1], p[L1_L2]), distance(P[FR_L1], p5), 1e-9);
    if (frame) EXPECT_NEAR(distance(p[L1_L2], p[L2_L3]), distance(p5, P[L2_L3]), 1e-9);
    Points chipped = P;
    chipped[L1_L2] = p5;
    EXPECT_NEAR(slider_constraint(p, frame, rail), slider_constraint(chipped, frame, rail), 1e-9);
  }
}

TEST(FlipChip, ChipsThatCannotCloseNameTheirIssue) {
  struct Case {
    const char* kind;
    ChipBike bike;
  };
  std::vector<Case> cases;
  {
    // Link 1 too long for the loop to close.
    ChipBike b = level_bike(rocker_four_bar(), 0.0);
    chip_of(b).primary[L1_L2] = {-400, 0};
    cases.push_back({"closureFailed", b});
  }
  {
    // Link 4 shrunk to a stub that cannot reach link 5.
    ChipBike b = level_bike(six_bar_bike(1, 3, 2), 0.0);
    chip_of(b).primary[L4_L5] = {245, -330};
    cases.push_back({"followerSeparated", b});
  }
  {
    auto linkage = rocker_four_bar();
    linkage.setup.uses_brake_arm = true;
    linkage.points[BRAKE_PIVOT] = {-420, 80};
    ChipBike b = level_bike(linkage, 0.0);
    chip_of(b).secondary[BRAKE_PIVOT] = {500, 500};
    cases.push_back({"brakeArmSeparated", b});
  }
  {
    ChipBike b = level_bike(rocker_four_bar(), 0.0);
    chip_of(b).shock_length = 300;
    cases.push_back({"shockTargetUnreachable", b});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const chip::ChipOutcome out = solve(c.bike);
    EXPECT_TRUE(out.error);
    ASSERT_TRUE(out.issue);
    EXPECT_EQ(out.issue->kind, c.kind);
    // A failed chip echoes the bike.
    EXPECT_EQ(out.points, c.bike.points);
    EXPECT_EQ(out.solve_points, c.bike.points);
    EXPECT_TRUE(out.size_frame_points.empty());
    EXPECT_EQ(out.geometry.reach, c.bike.geometry.reach);
    if (out.issue->kind == "shockTargetUnreachable") {
      EXPECT_EQ(out.issue->target_length, chip::shock_length(c.bike.points) + 300);
      EXPECT_LT(out.issue->reached_length, out.issue->target_length - 1.0);
    }
  }
}

TEST(FlipChip, RefusedBbIsReportedBeforeTheWheel) {
  ChipBike b = level_bike(linkage_fixtures::rotating_slider_bike(), 0.0);
  b.solver_info.bb_attached_to = 3;
  b.solver_info.wheel_attached_to = 3;
  chip::ChipOutcome out = solve(b);
  ASSERT_TRUE(out.issue);
  EXPECT_EQ(out.issue->kind, "invalidAttachment");
  EXPECT_EQ(out.issue->attachment, "bbAttachedTo");
  EXPECT_EQ(out.issue->code, 3);
  b.solver_info.bb_attached_to = 0;
  out = solve(b);
  EXPECT_EQ(out.issue->attachment, "wheelAttachedTo");
}

TEST(FlipChip, SolveBikeAnswersTheChipFailureWithItsIssue) {
  auto doc = pivrax::testing::four_bar();
  auto& chip = doc["solverInfo"]["chipConfigs"][0];
  chip["shockLength"] = 300;
  const auto answer = nlohmann::json::parse(solve_bike(doc.dump()));
  EXPECT_EQ(answer["error"], "invalid flip chip config");
  EXPECT_EQ(answer["issue"]["kind"], "shockTargetUnreachable");
  EXPECT_TRUE(answer["issue"]["targetLength"].is_number());
  EXPECT_TRUE(answer["issue"]["reachedLength"].is_number());
  EXPECT_TRUE(answer["invalidAttachments"].is_array());

  // The same chip through solve_chip: the echo with its issue.
  const auto sol = nlohmann::json::parse(solve_chip(doc.dump()));
  EXPECT_EQ(sol["error"], true);
  EXPECT_EQ(sol["points"], nlohmann::json(doc["points"]));
  EXPECT_EQ(sol["shockStroke"], nlohmann::json(doc["solverInfo"]["shockStroke"]));
}

TEST(FlipChip, SolveBikeSolvesTheChippedBike) {
  auto doc = pivrax::testing::four_bar();
  const Points rocker = rocker_four_bar().points;
  for (int i : {FR_L1, L1_L2, L2_L3, L3_FR, REAR_WHEEL, SHOCK_START, SHOCK_END})
    doc["points"][i] = {rocker[i].x, rocker[i].y};
  auto& chip = doc["solverInfo"]["chipConfigs"][0];
  const auto last_travel = [&] {
    const auto answer = nlohmann::json::parse(solve_bike(doc.dump()));
    EXPECT_TRUE(answer.contains("d_shock")) << answer.dump().substr(0, 200);
    return answer.contains("d_shock") ? answer["d_shock"].back().get<double>() : -1.0;
  };
  EXPECT_NEAR(last_travel(), 65, 0.5);
  // The chip's stroke is the one solved.
  chip["shockStroke"] = -25;
  EXPECT_NEAR(last_travel(), 40, 0.5);
}

TEST(FlipChip, TiltedChipGeometryAgreesWithAHandComputation) {
  // A taller rear tyre tilts the bike nose down; two sizes.
  ChipBike b = level_bike(rocker_four_bar(), 0.0);
  Geometry& g = b.geometry;
  for (const auto& row : Geometry::number_rows()) {
    auto& v = g.*(row.values);
    v.push_back(v[0]);
  }
  g.name.push_back("L");
  g.reach[1] = 480;
  g.stack[1] = 640;
  b.selected_size = 1;
  chip_of(b).rear_wheel = 800;
  chip_of(b).hta = -1.0;
  const chip::ChipOutcome out = solve(b);
  ASSERT_FALSE(out.error);
  EXPECT_EQ(out.drivetrain_info.tire_diameter, 800);

  const double rr = 400, rf = 380;
  for (std::size_t s = 0; s < 2; ++s) {
    SCOPED_TRACE(s);
    const double h = (g.hta[s] - 1.0) * kDeg;
    const double L = g.fork_length[s] + g.htl[s] + g.lower_headset[s];
    const Vec2 bb{0, 0};
    const Vec2 rw{-g.rc[s], g.bb_drop[s]};
    const Vec2 fa{g.reach[s] + L * std::cos(h) + g.offset[s] * std::sin(h),
                  g.stack[s] - L * std::sin(h) + g.offset[s] * std::cos(h)};
    // The line below both tyres: direction phi, downward normal n; both
    // centres stand their radius above it.
    const double d = distance(rw, fa);
    const double phi = std::atan2(fa.y - rw.y, fa.x - rw.x) + std::asin((rr - rf) / d);
    const Vec2 n{std::sin(phi), -std::cos(phi)};
    EXPECT_NEAR(dot(n, rw) + rr, dot(n, fa) + rf, 1e-9);
    const double ground = dot(n, rw) + rr;
    const Vec2 t{std::cos(phi), std::sin(phi)};
    const Vec2 head{g.reach[s], g.stack[s]};

    EXPECT_NEAR(out.geometry.reach[s], dot(head - bb, t), 1e-9);
    EXPECT_NEAR(out.geometry.stack[s], -dot(head - bb, n), 1e-9);
    EXPECT_NEAR(out.geometry.wheelbase[s], std::sqrt(d * d - (rf - rr) * (rf - rr)), 1e-9);
    EXPECT_NEAR(out.geometry.bb_height[s], ground - dot(n, bb), 1e-9);
    EXPECT_NEAR(out.geometry.bb_drop[s], rr - (ground - dot(n, bb)), 1e-9);
    EXPECT_NEAR(out.geometry.fc[s], dot(fa - bb, t), 1e-9);
    EXPECT_NEAR(out.geometry.rc[s], -dot(rw - bb, t), 1e-9);
    EXPECT_NEAR(out.geometry.hta[s], g.hta[s] - 1.0 + phi / kDeg, 1e-9);
    const double h2 = h + phi;
    EXPECT_NEAR(out.geometry.trail[s], (rf - g.offset[s] * std::cos(h2)) / std::tan(h2) - g.offset[s] * std::sin(h2),
                1e-9);
    // The solve points stand the selected size level.
    if (s == 1) {
      EXPECT_GT(phi, 0.01);
      const Vec2 level = math_utils::rotate(b.points[REAR_WHEEL], -phi);
      EXPECT_NEAR(out.solve_points[REAR_WHEEL].x, level.x, 1e-9);
      EXPECT_NEAR(out.solve_points[REAR_WHEEL].y, level.y, 1e-9);
      const Vec2 front = math_utils::rotate(fa, -phi);
      EXPECT_NEAR(out.solve_points[FRONT_WHEEL].x, front.x, 1e-9);
      EXPECT_NEAR(out.solve_points[FRONT_WHEEL].y, front.y, 1e-9);
      // Both axles then stand their radius above one level line.
      EXPECT_NEAR(out.solve_points[REAR_WHEEL].y - rr, out.solve_points[FRONT_WHEEL].y - rf, 1e-9);
      EXPECT_EQ(out.solve_points[COG], b.points[COG]);
    }
  }
}

TEST(FlipChip, StrokeAndTyresFollowTheChip) {
  struct Case {
    double stroke_delta, rear, want_stroke, want_rear;
  };
  for (const Case c : {Case{200, 0, 150, 750}, Case{-100, 700, 0, 700}, Case{5, 0, 65, 750}}) {
    ChipBike b = level_bike(rocker_four_bar(), 0.0);
    chip_of(b).shock_stroke = c.stroke_delta;
    chip_of(b).rear_wheel = c.rear;
    const chip::ChipOutcome out = solve(b);
    EXPECT_EQ(out.shock_stroke, c.want_stroke);
    EXPECT_EQ(out.drivetrain_info.tire_diameter, c.want_rear);
    EXPECT_EQ(out.drivetrain_info.tire_diameter_front, 760);
  }
}

TEST(FlipChip, NoSizesLeavesTheBikeUnturned) {
  ChipBike b = level_bike(rocker_four_bar(), 0.0);
  for (const auto& row : Geometry::number_rows()) (b.geometry.*(row.values)).clear();
  b.geometry.name.clear();
  const chip::ChipOutcome out = solve(b);
  ASSERT_FALSE(out.error);
  EXPECT_EQ(out.solve_points[FRONT_WHEEL], (Vec2{0, 0}));
  EXPECT_NEAR(out.solve_points[REAR_WHEEL].y, b.points[REAR_WHEEL].y, 1e-9);
}

}  // namespace
