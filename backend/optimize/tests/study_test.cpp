// The study's search on real bikes, and the checks of the submitted body.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "optimize/study.hpp"
#include "pivrax.hpp"
#include "source_file.hpp"
#include "util.hpp"

namespace kinetrix::backend::optimize {
namespace {

// Reads a JSON file from the source tree through the shared testing helper; the tests below use it
// for the example bike.
Json load(const std::string& relative) { return kinetrix::backend::testing::source_json(relative); }

// The bike's own curve as target points every `step` mm of wheel travel up to `travel`.
Json own_curve(const Json& bike, const std::string& key, double travel, double step, double shift = 0) {
  // Solves the bike once and takes two arrays from the result, the vertical wheel travel and the
  // curve named by `key`, which share one index per solved position.
  const Json r = Json::parse(pivrax::solve_bike(bike.dump()));
  const auto& w = r["d_wheel_vert"];
  const auto& c = r[key];
  Json points = Json::array();
  // The 1e-9 slack keeps a sample at `travel` itself when repeated additions of `step` land a hair
  // above it; travel 120 with step 2 gives 61 points, from 0 to 120.
  for (double x = 0; x <= travel + 1e-9; x += step) {
    // Finds the first solved sample at or past x, starting at 1 so that j - 1 is always a lower
    // neighbour; past the last sample it stops on the final pair and the line below extrapolates.
    // With w = 0, 1.9, 4.1 and x = 2, j ends at 2.
    std::size_t j = 1;
    while (j + 1 < w.size() && w[j].get<double>() < x) ++j;
    // Interpolates linearly between samples j - 1 and j, then adds `shift` to every value so a
    // test can ask the search to move the curve, as 0.15 added to each leverage point.
    const double x0 = w[j - 1], x1 = w[j], y0 = c[j - 1], y1 = c[j];
    points.push_back(Json::array({x, y0 + (x - x0) / (x1 - x0) * (y1 - y0) + shift}));
  }
  return points;
}

// A box of ±l around point `idx` on both axes; the limits run lower x, upper x, lower y, upper y,
// as the bad-body cases with one limit on the wrong side of 0 show.
Json bound(int idx, double l, bool active = true) {
  return Json{{"name", "p"}, {"active", active}, {"limits", {-l, l, -l, l}}, {"idx", idx}};
}

// A request body with defaults that each test overrides field by field: accuracy 0, wheel travel
// as x axis, no fixed shock length, no pinned shock end and the ground basis.
Json body_for(const Json& bike, Json targets, Json bounds, int accuracy = 0) {
  return Json{{"bike", bike},         {"targets", std::move(targets)}, {"bounds", std::move(bounds)},
              {"solverAccuracy", accuracy}, {"x_axis", "d_wheel_vert"},  {"fixShockLength", 0},
              {"shockPin", "none"},  {"basis", "ground"}};
}

double distance(const Json& a, const Json& b) {
  return std::hypot(a[0].get<double>() - b[0].get<double>(), a[1].get<double>() - b[1].get<double>());
}

// Targets taken from the bike's own curves are met where the bike already stands, so the search
// must report near-zero deviation and leave the first 20 points within 0.01.
TEST(Study, TargetsThatAreTheBikesOwnCurvesLeaveItWhereItIs) {
  const Json bike = load("examples/bike.json");
  const Json targets = {
      {"leverage", {{"used", true}, {"percent", 0.5}, {"points", own_curve(bike, "leverage_h", 120, 2)}}},
      {"antisquat", {{"used", true}, {"percent", 0.5}, {"points", own_curve(bike, "antisquat", 120, 2)}}}};
  const Json bounds = {{"p2", bound(2, 2)}, {"p3", bound(3, 2)}, {"p4", bound(4, 2)}};
  const StudyOutcome out = run_study(read_request(body_for(bike, targets, bounds)));
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_LT(out.deviation, 1e-4);
  for (int i = 0; i < 20; ++i) EXPECT_LE(distance(out.bike["points"][i], bike["points"][i]), 0.01) << "point " << i;
}

TEST(Study, FourBarMovesTowardShiftedTargetsInsideItsBoxesWithAFixedShockLength) {
  Json bike = load("examples/bike.json");
  const double length = std::hypot(bike["points"][2][0].get<double>() - bike["points"][3][0].get<double>(),
                                   bike["points"][2][1].get<double>() - bike["points"][3][1].get<double>());
  // Length and extension add up to the present distance between points 2 and 3, which the last
  // check below expects the search to keep.
  bike["solverInfo"]["shockLength"] = length - 5;
  bike["solverInfo"]["shockExtLength"] = 5;
  bike["solverInfo"]["shockLengthFixed"] = 1;
  const Json targets = {
      {"leverage", {{"used", true}, {"percent", 1.0}, {"points", own_curve(bike, "leverage_h", 120, 4, 0.15)}}}};
  const double box = 3;
  // Point 2 gets a zero box because the shock's start is pinned; point 6 has a box, but inactive.
  const Json bounds = {{"p2", bound(2, 0)}, {"p3", bound(3, box)}, {"p4", bound(4, box)}, {"p5", bound(5, box)},
                       {"p6", bound(6, box, false)}};
  Json body = body_for(bike, targets, bounds);
  body["fixShockLength"] = 1;
  body["shockPin"] = "start";
  const StudyOutcome out = run_study(read_request(body));
  ASSERT_TRUE(out.ok) << out.error;
  // The search must cut the starting deviation by at least a tenth while using no more evaluations
  // than the accuracy-0 budget of 200.
  EXPECT_LT(out.deviation, out.start_deviation * 0.9);
  EXPECT_LE(out.evaluations, evaluation_budget(0));
  const auto& moved = out.bike["points"];
  for (int idx : {3, 4, 5}) {
    EXPECT_LE(std::abs(moved[idx][0].get<double>() - bike["points"][idx][0].get<double>()), box + 1e-9) << idx;
    EXPECT_LE(std::abs(moved[idx][1].get<double>() - bike["points"][idx][1].get<double>()), box + 1e-9) << idx;
  }
  // Json equality is exact, so the pinned point must come back unchanged, not merely close.
  EXPECT_EQ(moved[2], bike["points"][2]) << "the pinned end stays";
  EXPECT_EQ(moved[6], bike["points"][6]) << "an inactive bound keeps its point";
  EXPECT_NEAR(distance(moved[2], moved[3]), length, 1e-6);
}

TEST(Study, WithAFixedShockAndNoPinnedEndPoint3FollowsPoint2) {
  Json bike = load("examples/bike.json");
  const Json base2 = bike["points"][2], base3 = bike["points"][3];
  const double length = distance(base2, base3);
  bike["solverInfo"]["shockLength"] = length - 5;
  bike["solverInfo"]["shockExtLength"] = 5;
  bike["solverInfo"]["shockLengthFixed"] = 1;
  const Json targets = {
      {"leverage", {{"used", true}, {"percent", 1.0}, {"points", own_curve(bike, "leverage_h", 120, 4, 0.15)}}}};
  const double box = 3;
  // Without a pin, point 2 gets a box of its own and point 3 is placed to keep the shock length.
  Json body = body_for(bike, targets, {{"p2", bound(2, box)}, {"p3", bound(3, box)}});
  body["fixShockLength"] = 1;
  const StudyOutcome out = run_study(read_request(body));
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_LT(out.deviation, out.start_deviation);
  const auto& p2 = out.bike["points"][2];
  const auto& p3 = out.bike["points"][3];
  EXPECT_GT(distance(p2, base2), 1e-3) << "point 2 was searched";
  for (int k = 0; k < 2; ++k) {
    EXPECT_LE(std::abs(p2[k].get<double>() - base2[k].get<double>()), box + 1e-9);
    EXPECT_LE(std::abs(p3[k].get<double>() - base3[k].get<double>()), box + 1e-9);
  }
  EXPECT_NEAR(distance(p2, p3), length, 1e-6);
  // Point 3 stays on the line from the moved point 2 through its base position.
  const double ux = p3[0].get<double>() - p2[0].get<double>(), uy = p3[1].get<double>() - p2[1].get<double>();
  const double vx = base3[0].get<double>() - p2[0].get<double>(), vy = base3[1].get<double>() - p2[1].get<double>();
  // The normalised cross product is 0 when the two vectors are collinear; the positive dot product
  // below rules out point 3 landing on the far side of point 2.
  EXPECT_NEAR((ux * vy - uy * vx) / (std::hypot(ux, uy) * std::hypot(vx, vy)), 0, 1e-9);
  EXPECT_GT(ux * vx + uy * vy, 0);

  // Without a box of its own point 3 may not move, so point 2 stays too.
  body["bounds"]["p3"]["active"] = false;
  // The same body, with point 3's bound now inactive.
  const StudyOutcome held = run_study(read_request(body));
  ASSERT_TRUE(held.ok) << held.error;
  EXPECT_LE(distance(held.bike["points"][2], base2), 1e-9);
  EXPECT_LE(distance(held.bike["points"][3], base3), 1e-9);
}

TEST(Study, ABikeThatDoesNotReachTheTravelEndsWithAnError) {
  const Json bike = load("examples/bike.json");
  // The second target point asks for 500 of travel, beyond what the example bike solves through.
  const Json targets = {{"leverage", {{"used", true}, {"percent", 1}, {"points", {{0, 3}, {500, 2}}}}}};
  const StudyOutcome out = run_study(read_request(body_for(bike, targets, {{"p2", bound(2, 1)}})));
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.error, "The submitted bike does not solve through the target travel.");
}

TEST(Study, UsedWeightsOfZeroShareEqually) {
  const Json bike = load("examples/bike.json");
  // Both used targets have weight 0, so each gets an equal share of 0.5; the unused antisquat
  // target is left out of the request.
  const Json targets = {{"leverage", {{"used", true}, {"percent", 0}, {"points", {{0, 3}, {100, 2}}}}},
                        {"antirise", {{"used", true}, {"percent", 0}, {"points", {{0, 90}, {100, 80}}}}},
                        {"antisquat", {{"used", false}, {"percent", 0}, {"points", {{0, 90}, {100, 80}}}}}};
  const StudyRequest q = read_request(body_for(bike, targets, Json::object()));
  ASSERT_EQ(q.targets.size(), 2u);
  for (const auto& t : q.targets) EXPECT_DOUBLE_EQ(t.percent, 0.5);
}

// Each case breaks a valid body in one way; the request must be refused with status 422 and a
// message that starts with the path of the field at fault.
TEST(Study, BadBodiesAreRefusedWithTheField) {
  const Json bike = load("examples/bike.json");
  const Json lev = {{"used", true}, {"percent", 1}, {"points", {{0, 3}, {100, 2}}}};
  const Json good = body_for(bike, {{"leverage", lev}}, {{"p2", bound(2, 1)}});
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    const char* field;
  };
  const std::vector<Case> cases = {
      {"no bike", [](Json& b) { b.erase("bike"); }, "bike:"},
      {"bike text not JSON", [](Json& b) { b["bike"] = "{oops"; }, "bike:"},
      {"19 points", [](Json& b) { b["bike"]["points"].erase(0); }, "bike.points:"},
      {"text point", [](Json& b) { b["bike"]["points"][4][0] = "x"; }, "bike.points:"},
      {"unknown target", [&](Json& b) { b["targets"]["wheel_rate"] = lev; }, "targets.wheel_rate:"},
      {"no target used", [](Json& b) { b["targets"]["leverage"]["used"] = false; }, "targets:"},
      {"one target point", [](Json& b) { b["targets"]["leverage"]["points"] = {{0, 3}}; }, "targets.leverage.points:"},
      {"travel falls", [](Json& b) { b["targets"]["leverage"]["points"] = {{50, 3}, {10, 2}}; }, "targets.leverage.points:"},
      {"lower above 0", [](Json& b) { b["bounds"]["p2"]["limits"] = {1, 2, -1, 1}; }, "bounds.p2.limits:"},
      {"upper below 0", [](Json& b) { b["bounds"]["p2"]["limits"] = {-1, 1, -1, -0.5}; }, "bounds.p2.limits:"},
      {"huge bound", [](Json& b) { b["bounds"]["p2"]["limits"] = {-1e9, 1, -1, 1}; }, "bounds.p2.limits:"},
      {"unknown point", [](Json& b) { b["bounds"]["p17"] = bound(17, 1); }, "bounds.p17.idx:"},
      {"idx not its key", [](Json& b) { b["bounds"]["p2"]["idx"] = 3; }, "bounds.p2.idx:"},
      {"accuracy 101", [](Json& b) { b["solverAccuracy"] = 101; }, "solverAccuracy:"},
      {"accuracy text", [](Json& b) { b["solverAccuracy"] = "50"; }, "solverAccuracy:"},
      {"other axis", [](Json& b) { b["x_axis"] = "d_shock"; }, "x_axis:"},
      {"bad pin", [](Json& b) { b["shockPin"] = "middle"; }, "shockPin:"},
      {"bad basis", [](Json& b) { b["basis"] = "air"; }, "basis:"},
  };
  // The unchanged body must pass, so each refusal below comes from its one change.
  EXPECT_NO_THROW(read_request(good));
  for (const auto& c : cases) {
    Json b = good;
    c.change(b);
    try {
      read_request(b);
      // Reached only when read_request returns instead of throwing.
      ADD_FAILURE() << c.name << " was accepted";
    } catch (const ApiError& e) {
      EXPECT_EQ(e.status, 422) << c.name;
      // rfind with position 0 finds the field only as a prefix of the message, so a 0 result means
      // the message begins with it.
      EXPECT_EQ(std::string(e.what()).rfind(c.field, 0), 0u) << c.name << ": " << e.what();
    }
  }
}

TEST(Study, AHigherAccuracySearchesFurtherAndTheBoxesThatHeldPointsBackAreNamed) {
  const Json bike = load("examples/bike.json");
  const Json targets = {
      {"leverage", {{"used", true}, {"percent", 1.0}, {"points", own_curve(bike, "leverage_h", 120, 4, 0.4)}}}};
  const Json tight = {{"p2", bound(2, 1)}, {"p3", bound(3, 1)}, {"p4", bound(4, 1)}};
  const StudyOutcome low = run_study(read_request(body_for(bike, targets, tight, 0)));
  const StudyOutcome high = run_study(read_request(body_for(bike, targets, tight, 10)));
  ASSERT_TRUE(low.ok) << low.error;
  ASSERT_TRUE(high.ok) << high.error;
  // Both runs use up their budgets exactly, since the target is out of reach.
  EXPECT_EQ(low.evaluations, evaluation_budget(0));
  EXPECT_EQ(high.evaluations, evaluation_budget(10));
  EXPECT_LE(high.deviation, low.deviation);
  // Boxes of ±1 mm cannot shift the leverage by 0.4: some point ends at an edge.
  EXPECT_FALSE(low.limited_by.empty());
  // Only points that have a box, 2 to 4, may be named.
  for (int idx : low.limited_by) EXPECT_TRUE(idx >= 2 && idx <= 4) << idx;
  // The outcome keeps them on its way from the study's process.
  EXPECT_EQ(outcome_from_json(outcome_to_json(low)).limited_by, low.limited_by);

  // A box wide enough to reach the target holds nothing back.
  const Json own = {{"leverage", {{"used", true}, {"percent", 1.0}, {"points", own_curve(bike, "leverage_h", 120, 2)}}}};
  // The bike's own curve with boxes of ±2 on points 2 and 3 is met without reaching an edge.
  const StudyOutcome free = run_study(read_request(body_for(bike, own, {{"p2", bound(2, 2)}, {"p3", bound(3, 2)}})));
  ASSERT_TRUE(free.ok) << free.error;
  EXPECT_TRUE(free.limited_by.empty());
}

TEST(Study, BudgetRisesWithAccuracyAndTheSplineKeepsItsPoints) {
  // The three budgets fit 200 plus 48 per accuracy step (200 + 48 × 50 = 2600), and a negative
  // accuracy gets the floor of 200.
  EXPECT_EQ(evaluation_budget(0), 200);
  EXPECT_EQ(evaluation_budget(50), 2600);
  EXPECT_EQ(evaluation_budget(100), 5000);
  EXPECT_EQ(evaluation_budget(-5), 200);
  // A step of 0.5 from 0 to 180 gives 180 / 0.5 + 1 = 361 values; indices 0, 140 (70 / 0.5) and
  // 360 fall on the knots, so the spline must pass through its points exactly.
  const auto g = spline_grid({{{0, 3}, {70, 2.7}, {180, 2.4}}}, 0.5);
  ASSERT_EQ(g.size(), 361u);
  EXPECT_NEAR(g[0], 3, 1e-12);
  EXPECT_NEAR(g[140], 2.7, 1e-12);
  EXPECT_NEAR(g[360], 2.4, 1e-12);
}

}  // namespace
}  // namespace kinetrix::backend::optimize
