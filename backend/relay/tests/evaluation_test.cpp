// The back-end's half of the measuring tools on the example bike: the
// evaluation record and its tables, references and scores, the batches,
// sensitivities, and the answers to page replies it cannot use.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>

#include "evaluation.hpp"
#include "pivrax.hpp"
#include "source_file.hpp"

namespace kinetrix::backend::relay::evaluation {
namespace {

// Parses a JSON file named by its path relative to the source tree, through the shared test
// helper, so each test reads the checked-in example bike rather than a copy.
Json load(const std::string& relative) { return kinetrix::backend::testing::source_json(relative); }

// The example bike as the page hands it on; points 4 and 6 are free.
struct Fixture {
  Json bike = load("examples/bike.json");
  // The solver's own answer for the unchanged bike, parsed from the text `solve_bike` returns; the
  // tests read its arrays (`d_wheel_vert`, `d_shock`, `leverage_h`, `leverage`, `antisquat`) as
  // the figures the back-end must reproduce.
  Json solved = Json::parse(pivrax::solve_bike(bike.dump()));

  // A page reply as a tool call hands it back: no operations or geometry, the bike's text as
  // `solverPayload`, points 4 and 6 patchable, and the given basis, `ground` by default. Tests
  // change keys on the returned copy.
  Json edit(const std::string& basis = "ground") const {
    return Json{{"ops", Json::array()},          {"geometry", Json::array()}, {"chipGeometry", Json::array()},
                {"linkSpans", Json::array()},    {"solverPayload", bike.dump()}, {"patchablePoints", {4, 6}},
                {"basis", basis}};
  }
  // The bike's own curve `key` as target control points every `step` mm of wheel travel up to `travel`, times `factor`.
  Json own_curve(const std::string& key, double travel, double step, double factor = 1) const {
    // Walks the solver's samples in order and keeps one each time wheel travel reaches `next`,
    // then moves `next` to that sample plus `step`. The points are therefore at least `step` apart
    // from the last kept one, not on an exact grid: with samples 0, 1.9, 4.1, 5.0 and a step of 4,
    // it keeps 0 and 4.1. The loop stops at the first sample past `travel` (1e-9 of slack), which
    // relies on wheel travel rising with the index. `factor` scales only the curve value.
    Json points = Json::array();
    double next = 0;
    const auto& w = solved["d_wheel_vert"];
    for (std::size_t i = 0; i < w.size(); ++i) {
      const double x = w[i].get<double>();
      if (x > travel + 1e-9) break;
      if (x + 1e-9 >= next) {
        points.push_back(Json::array({x, solved[key][i].get<double>() * factor}));
        next = x + step;
      }
    }
    return points;
  }
};

// Index of a named column in a table; a missing name records a non-fatal failure and returns 0, so
// the test goes on and reports any further mismatches.
std::size_t column(const Json& table, const std::string& name) {
  const auto& cols = table["columns"];
  for (std::size_t i = 0; i < cols.size(); ++i) {
    if (cols[i] == name) return i;
  }
  ADD_FAILURE() << "no column " << name << " in " << cols.dump();
  return 0;
}

// Evaluates four curves with two references: a second bike with the same payload, and a leverage
// target 10 % above the bike's own curve that stops at 100 mm of wheel travel.
TEST(Evaluation, ASolvedBikeHasItsStationsShapeCurvesAndReferences) {
  Fixture f;
  Json app = f.edit();
  const Json target = f.own_curve("leverage_h", 100, 5, 1.1);
  app["references"] = Json::array({Json{{"bike", "b2"}, {"solverPayload", f.bike.dump()}},
                                   Json{{"target", "leverage"}, {"points", target}}});
  const Json out =
      finish("evaluate", {{"bike", "b1"}, {"curves", {"antisquat", "leverage_static", "axle_path", "antisquat_geometry"}}}, app);
  // The basis and the (empty) operations come back as the page sent them.
  EXPECT_EQ(out["basis"], "ground");
  EXPECT_EQ(out["ops"], Json::array());
  const Json& e = out["evaluation"];
  ASSERT_EQ(e["solved"], true) << e.dump();
  // The stroke is the last shock-travel sample, and the travel the last wheel-travel sample.
  const double stroke = f.solved["d_shock"].back().get<double>();
  EXPECT_DOUBLE_EQ(e["strokeMm"].get<double>(), stroke);
  EXPECT_DOUBLE_EQ(e["travelMm"].get<double>(), f.solved["d_wheel_vert"].back().get<double>());

  // Every 2.5 mm of shock travel from zero, then the end of the stroke.
  const Json& lev = e["leverage"];
  // Each reference adds a value column and a delta column, labelled in order ref1, ref2.
  EXPECT_EQ(lev["columns"], Json({"shockMm", "wheelMm", "leverage", "ref1", "ref1Delta", "ref2", "ref2Delta"}));
  const auto& rows = lev["rows"];
  // Stations every 2.5 mm of shock travel plus the end. For a 50 mm stroke: ceil(20 - 1e-9) = 20,
  // plus 1 because 50 is a whole multiple of 2.5, so 21 rows from 0 to 50. The 1e-9 keeps an exact
  // multiple from rounding up to an extra station.
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(std::ceil(stroke / 2.5 - 1e-9)) + (std::fmod(stroke, 2.5) < 1e-9 ? 1 : 0));
  for (std::size_t i = 0; i + 1 < rows.size(); ++i) EXPECT_DOUBLE_EQ(rows[i][0].get<double>(), 2.5 * static_cast<double>(i));
  EXPECT_DOUBLE_EQ(rows.back()[0].get<double>(), stroke);
  // The first row's leverage is the solver's first `leverage_h` sample, so the table starts at
  // zero travel without interpolation.
  EXPECT_DOUBLE_EQ(rows.front()[2].get<double>(), f.solved["leverage_h"].front().get<double>());
  // The same bike as reference: no difference anywhere. The target (10 % higher) ends at 100 mm.
  for (const auto& row : rows) {
    // Column 4 is ref1Delta; the reference is the same bike, so it is zero at every row.
    EXPECT_NEAR(row[4].get<double>(), 0, 1e-9);
    // Column 6 is ref2Delta, null on rows past the target's last point, since the target does not
    // reach there.
    if (row[1].get<double>() > target.back()[0].get<double>() + 1e-9) EXPECT_TRUE(row[6].is_null());
    // Below 90 mm the rows stay inside the target. The expected delta is leverage × 0.1 / 1.1
    // below zero: at a leverage of 2.2 that is about -0.2, within 1 % of the leverage.
    if (row[1].get<double>() < 90) EXPECT_NEAR(row[6].get<double>(), -row[2].get<double>() * 0.1 / 1.1, 0.01 * row[2].get<double>());
  }

  const Json& shape = e["shape"];
  const double first = f.solved["leverage_h"].front(), last = f.solved["leverage_h"].back();
  // Progression is the fall from first to last leverage as a share of the first: from 3.0 to 2.4
  // it is 100 × 0.6 / 3.0 = 20 %.
  EXPECT_NEAR(shape["progressionPct"].get<double>(), 100 * (first - last) / first, 1e-9);
  const auto& thirds = shape["progressionByThirdPct"];
  // The three thirds' progressions add up to the whole.
  EXPECT_NEAR(thirds[0].get<double>() + thirds[1].get<double>() + thirds[2].get<double>(), shape["progressionPct"].get<double>(), 1e-9);
  // The curve counts as monotonic exactly when no slope reversal is listed.
  EXPECT_EQ(shape["monotonic"], shape["slopeReversals"].empty());
  EXPECT_GE(shape["max"]["value"].get<double>(), shape["min"]["value"].get<double>());

  // Curves at the same stations; a target reference only on its own curve's table.
  ASSERT_EQ(e["curves"].size(), 4u);
  // The largest and smallest cog, named by their teeth, then the places; no reference there.
  const Json& geometry = e["curves"]["antisquat_geometry"];
  // The geometry table has no reference columns, even though the bike reference is given.
  EXPECT_EQ(geometry["columns"],
            Json({"shockMm", "wheelMm", "51T", "10T", "icX", "icY", "axleX", "axleY", "tangentX", "tangentY"}));
  // Same stations as the leverage table, row for row.
  ASSERT_EQ(geometry["rows"].size(), rows.size());
  // Point 1's y at rest, the start height the axle rises from.
  const double axle_y = f.bike["points"][1][1];
  for (const auto& row : geometry["rows"]) {
    // The axle rises as the wheel travels; the chain leaves the 32-tooth ring on its pitch circle
    // (the places come from the travel sweep's poses, in single precision, between which rows interpolate).
    EXPECT_NEAR(row[7].get<double>() - axle_y, row[1].get<double>(), 0.05);
    // The raw tangent coordinates are measured from the origin, so this checks the chain leaves a
    // ring of 32-tooth pitch radius centred there.
    EXPECT_NEAR(std::hypot(row[8].get<double>(), row[9].get<double>()), pivrax::pitch_radius(32), 0.01);
    // A positive tangent y puts it on the top run of the chain.
    EXPECT_GT(row[9].get<double>(), 0) << "the top run";
    EXPECT_TRUE(row[4].is_number() && row[5].is_number());
  }
  // At zero travel the axle's x is point 1's x, to 1e-3.
  EXPECT_NEAR(geometry["rows"][0][6].get<double>(), f.bike["points"][1][0].get<double>(), 1e-3);
  // The anti-squat table carries only the bike reference's ref1 columns; the leverage target shows
  // up only on the leverage table.
  EXPECT_EQ(e["curves"]["antisquat"]["columns"], Json({"shockMm", "wheelMm", "antisquat", "ref1", "ref1Delta"}));
  EXPECT_EQ(e["curves"]["antisquat"]["rows"].size(), rows.size());
  // The static leverage curve comes from the solver's `leverage` array, not `leverage_h`.
  EXPECT_DOUBLE_EQ(e["curves"]["leverage_static"]["rows"][0][2].get<double>(), f.solved["leverage"].front().get<double>());

  // Scores: the bike against itself is a perfect match; against a target 10 % off it is not.
  const auto& refs = e["references"];
  ASSERT_EQ(refs.size(), 2u);
  EXPECT_EQ(refs[0]["label"], "ref1");
  // The same bike as reference scores exactly 0, and its curves end at the bike's full travel.
  EXPECT_NEAR(refs[0]["score"]["total"].get<double>(), 0, 1e-9);
  EXPECT_EQ(refs[0]["score"]["targets"][0]["key"], "leverage");
  EXPECT_NEAR(refs[0]["end"]["wheelMm"].get<double>(), e["travelMm"].get<double>(), 1e-9);
  // The 10 %-off target scores above zero, and its end is the target's own last point, not the
  // bike's travel.
  EXPECT_GT(refs[1]["score"]["targets"][0]["value"].get<double>(), 0.001);
  EXPECT_EQ(refs[1]["end"], Json({{"value", target.back()[1]}, {"wheelMm", target.back()[0]}}));
}

// The tangent columns are the last two of each row; they are numbers only when the sprocket the
// chain leaves sits on the frame (attachment 0), and null when it rides link 2.
TEST(Evaluation, TheChainLineIsNullWhereItsSprocketRidesAMovingLink) {
  struct Case {
    const char* what;
    int uses_idler, idler_on, bb_on;
    bool tangent;
  };
  const Case cases[] = {{"chainring on the frame", 0, 2, 0, true},
                        {"idler on the frame", 1, 0, 0, true},
                        {"idler on link 2", 1, 2, 0, false}};
  for (const auto& c : cases) {
    Fixture f;
    // The attachments are set in `solverInfo` of the bike the fixture's edit() serialises. In the
    // first case `idlerAttachedTo` is 2, but with `usesIdler` at 0 no idler is used, so the
    // chainring on the frame decides.
    f.bike["solverInfo"]["usesIdler"] = c.uses_idler;
    f.bike["solverInfo"]["idlerAttachedTo"] = c.idler_on;
    f.bike["solverInfo"]["bbAttachedTo"] = c.bb_on;
    const Json e = finish("evaluate", {{"curves", {"antisquat_geometry"}}}, f.edit())["evaluation"];
    ASSERT_EQ(e["solved"], true) << c.what;
    const Json& row = e["curves"]["antisquat_geometry"]["rows"][0];
    EXPECT_EQ(row[row.size() - 1].is_number(), c.tangent) << c.what << row.dump();
    if (c.uses_idler && c.tangent) {
      // Point 11 is the idler; with it on the frame the tangent point lies on the idler's pitch
      // circle, sized from `drivetrainInfo.idlerSize`.
      const auto& idler = f.bike["points"][11];
      EXPECT_NEAR(std::hypot(row[row.size() - 2].get<double>() - idler[0].get<double>(), row.back().get<double>() - idler[1].get<double>()),
                  pivrax::pitch_radius(f.bike["drivetrainInfo"]["idlerSize"].get<double>()), 0.01) << c.what;
    }
  }
}

// Each target kind is scored against the bike over its full stroke. The own curves score 0, and so
// does an anti-squat target 2 % above, which stays within the band that anti-squat grading allows.
// Twice the anti-squat, or a leverage target running to 1.3 times the travel, scores above 0.01.
TEST(Evaluation, ScoresFloatTheStrokeAndGradeEachTargetKind) {
  Fixture f;
  const double travel = f.solved["d_wheel_vert"].back().get<double>();
  struct Case {
    const char* what;
    std::string target;
    Json points;
    bool exact;  // the bike's own curve: a score of 0
  };
  const Case cases[] = {
      {"own leverage", "leverage", f.own_curve("leverage_h", travel, 4), true},
      {"own anti-squat", "antisquat", f.own_curve("antisquat", travel, 4), true},
      {"anti-squat within the band", "antisquat", f.own_curve("antisquat", travel, 4, 1.02), true},
      {"anti-squat far above", "antisquat", f.own_curve("antisquat", travel, 4, 2.0), false},
      {"leverage beyond the stroke", "leverage",
       Json::array({{0, 3.0}, {travel * 0.5, 2.8}, {travel * 1.3, 2.5}}), false},
  };
  // Each case runs alone as the single reference, ref1. Across all cases the coverage figure is 0,
  // including the target that runs past the bike's travel.
  for (const auto& c : cases) {
    Json app = f.edit();
    app["references"] = Json::array({Json{{"target", c.target}, {"points", c.points}}});
    const Json score = finish("evaluate", {{"bike", "b1"}}, app)["evaluation"]["references"][0]["score"];
    ASSERT_TRUE(score.is_object()) << c.what;
    if (c.exact) {
      EXPECT_NEAR(score["total"].get<double>(), 0, 1e-3) << c.what;
    } else {
      EXPECT_GT(score["total"].get<double>(), 0.01) << c.what;
    }
    // A stroke free to reach the reference's travel covers it all.
    EXPECT_DOUBLE_EQ(score["targets"][0]["coverage"].get<double>(), 0) << c.what;
  }
}

TEST(Evaluation, AnUnsolvedBikeNamesTheFieldsRefused) {
  Fixture f;
  // A negative stroke makes the solver refuse the bike, as the direct call confirms.
  f.bike["solverInfo"]["shockStroke"] = -5;
  const Json direct = Json::parse(pivrax::solve_bike(f.bike.dump()));
  ASSERT_NE(direct["status"], "ok");
  const Json e = finish("edit_bike", {{"bike", "b1"}}, f.edit())["evaluation"];
  EXPECT_EQ(e["solved"], false);
  // The refused fields are the solver's `params` list as it gave it, or an empty list when the
  // solver named none.
  EXPECT_EQ(e["invalidParams"], direct.value("params", Json::array()));
  // A batch on the same broken bike answers the candidate as unsolved rather than refusing the
  // call.
  const Json row = finish("evaluate_batch", {{"candidates", {{{{"point", 4}, {"axis", "x"}, {"value", -40}}}}}}, f.edit());
  EXPECT_EQ(row["candidates"][0]["solved"], false);
}

TEST(Evaluation, BatchesMoveFreePointsAndTabulateOnlyTheListedCandidates) {
  Fixture f;
  const double x4 = f.bike["points"][4][0];
  Json app = f.edit();
  // A single reference bike equal to the unchanged bike, so the first candidate must match it
  // exactly.
  app["reference"] = Json{{"bike", "b2"}, {"solverPayload", f.bike.dump()}};
  // Candidate 0 sets point 4's x to its current value; candidate 1 moves point 4's x by 3 mm and
  // point 6's y to 335.
  const Json moves = Json::array({Json::array({Json{{"point", 4}, {"axis", "x"}, {"value", x4}}}),
                                  Json::array({Json{{"point", 4}, {"axis", "x"}, {"value", x4 + 3}},
                                               Json{{"point", 6}, {"axis", "y"}, {"value", 335}}})});
  // Tables are asked only for candidates 1 and 40; index 40 has no candidate and is not refused,
  // and candidate 0 gets no table.
  const Json out = finish("evaluate_batch", {{"candidates", moves}, {"tables", {1, 40}}}, app);
  ASSERT_EQ(out["candidates"].size(), 2u);
  const Json& same = out["candidates"][0];
  const Json& moved = out["candidates"][1];
  ASSERT_EQ(same["solved"], true);
  ASSERT_EQ(moved["solved"], true);
  EXPECT_TRUE(same["leverage"].is_null());
  // The table's columns are shockMm, wheelMm, leverage, ref1 and ref1Delta, so index 4 is the
  // delta.
  EXPECT_EQ(moved["leverage"]["columns"][4], "ref1Delta");
  EXPECT_NEAR(same["score"].get<double>(), 0, 1e-9);
  EXPECT_NEAR(same["residual"]["rms"].get<double>(), 0, 1e-9);
  EXPECT_GT(moved["residual"]["maxAbs"].get<double>(), 0);
  EXPECT_GT(moved["score"].get<double>(), 0);

  // The same moves through evaluate's solver input give the same figures.
  Json by_hand = f.bike;
  // Applying the same two moves by hand and evaluating that payload must give the moved
  // candidate's travel and progression.
  by_hand["points"][4][0] = x4 + 3;
  by_hand["points"][6][1] = 335;
  Json one = f.edit();
  one["solverPayload"] = by_hand.dump();
  const Json e = finish("evaluate", Json::object(), one)["evaluation"];
  EXPECT_DOUBLE_EQ(e["travelMm"].get<double>(), moved["travelMm"].get<double>());
  EXPECT_DOUBLE_EQ(e["shape"]["progressionPct"].get<double>(), moved["progressionPct"].get<double>());

  // Chip candidates keep what each operation stored and their geometry when solved.
  Json unsolvable = f.bike;
  unsolvable["solverInfo"]["shockStroke"] = -5;
  // Chip candidates bring their own solver text and geometry; the basis comes from this reply, not
  // from edit().
  Json chips{{"basis", "static"},
             {"candidates",
              {{{"ops", {{{"op", "setChipParameter"}, {"outcome", "changed"}, {"stored", 12.5}}, {{"op", "setChipPoint"}, {"outcome", "unchanged"}}}},
                {"solverPayload", by_hand.dump()},
                {"geometry", {{"hta", 64.5}, {"reach", 470}}}},
               {{"ops", {{{"op", "setChipParameter"}, {"outcome", "changed"}, {"stored", "Low"}}}},
                {"solverPayload", unsolvable.dump()},
                {"geometry", Json::object()}}}}};
  const Json c = finish("evaluate_chip_batch", {{"tables", {0}}}, chips);
  EXPECT_EQ(c["basis"], "static");
  // Each candidate lists one stored value per operation, null for an operation that stored
  // nothing.
  EXPECT_EQ(c["candidates"][0]["stored"], Json({12.5, nullptr}));
  EXPECT_EQ(c["candidates"][0]["geometry"], Json({{"hta", 64.5}, {"reach", 470}}));
  // With no reference in this reply the table has no ref columns and the score is null.
  EXPECT_EQ(c["candidates"][0]["leverage"]["columns"], Json({"shockMm", "wheelMm", "leverage"}));
  EXPECT_TRUE(c["candidates"][0]["score"].is_null());
  EXPECT_EQ(c["candidates"][1]["solved"], false);
  EXPECT_EQ(c["candidates"][1]["stored"], Json({"Low"}));
  // An unsolved chip candidate drops its geometry key altogether, even though it sent an empty
  // object.
  EXPECT_FALSE(c["candidates"][1].contains("geometry"));
}

// A sensitivity is a central difference: (solve at +delta − solve at −delta) / (2 × delta).
TEST(Evaluation, SensitivityIsACentralDifferenceForFreeAndPreviewedPoints) {
  Fixture f;
  const double delta = 2;
  const double y6 = f.bike["points"][6][1];
  // Point 6 free (moved here), and again as the page previews a constrained point.
  Json plus = f.bike, minus = f.bike;
  plus["points"][6][1] = y6 + delta;
  minus["points"][6][1] = y6 - delta;
  Json app = f.edit();
  // Here only point 4 is patchable, so point 6 must come from the page's previewed plus and minus
  // payloads. In `free_app`, 6 is patchable and nothing is previewed.
  app["patchablePoints"] = {4};
  app["previewed"] = {{{"point", 6}, {"axis", "y"}, {"plus", plus.dump()}, {"minus", minus.dump()}}};
  Json free_app = f.edit();
  free_app["previewed"] = Json::array();
  const Json args{{"coordinates", {{{"point", 6}, {"axis", "y"}}, {{"point", 4}, {"axis", "x"}}}}, {"deltaMm", delta}};
  const Json previewed = finish("sensitivity", args, app)["sensitivity"];
  const Json moved = finish("sensitivity", args, free_app)["sensitivity"];
  ASSERT_EQ(previewed["solved"], true);
  // Both routes give identical output, so the previewed payloads are solved exactly as a back-end
  // move of ±delta would be.
  EXPECT_EQ(previewed, moved);
  // Columns are labelled p<point>.<axis>, in the order the coordinates were listed.
  EXPECT_EQ(moved["leverage"]["columns"], Json({"shockMm", "wheelMm", "p6.y", "p4.x"}));

  const auto travel_of = [&](const Json& bike) { return Json::parse(pivrax::solve_bike(bike.dump()))["d_wheel_vert"].back().get<double>(); };
  const auto& rate = moved["coordinates"][0];
  EXPECT_EQ(rate["label"], "p6.y");
  // With delta 2, a travel of 150.4 mm at +2 and 149.6 mm at −2 gives (150.4 − 149.6) / 4 = 0.2 mm
  // per mm.
  EXPECT_NEAR(rate["travelMm"].get<double>(), (travel_of(plus) - travel_of(minus)) / (2 * delta), 1e-9);
  const Json lp = Json::parse(pivrax::solve_bike(plus.dump())), lm = Json::parse(pivrax::solve_bike(minus.dump()));
  EXPECT_NEAR(moved["leverage"]["rows"][0][2].get<double>(),
              (lp["leverage_h"][0].get<double>() - lm["leverage_h"][0].get<double>()) / (2 * delta), 1e-9);

  // Without deltaMm the step is 1 mm.
  const Json one = finish("sensitivity", {{"coordinates", {{{"point", 4}, {"axis", "x"}}}}}, free_app)["sensitivity"];
  // Without `deltaMm` the step is 1 mm, so the difference is divided by 2.
  Json p1 = f.bike, m1 = f.bike;
  p1["points"][4][0] = f.bike["points"][4][0].get<double>() + 1;
  m1["points"][4][0] = f.bike["points"][4][0].get<double>() - 1;
  EXPECT_NEAR(one["coordinates"][0]["travelMm"].get<double>(), (travel_of(p1) - travel_of(m1)) / 2, 1e-9);
}

double span_of(const Json& points, int a, int b) {
  // Straight-line distance between points a and b of a points array.
  return std::hypot(points[a][0].get<double>() - points[b][0].get<double>(), points[a][1].get<double>() - points[b][1].get<double>());
}

// The fit's page half: the bike, a target reference, and link 9 made of points 4 and 11.
Json fit_app(const Fixture& f, const Json& bike, const Json& target) {
  // A fit's page reply: the bike to fit, a single leverage target as the reference, and link 9
  // listed as spanning points 4 and 11 so span limits can name it.
  return Json{{"solverPayload", bike.dump()},
              {"basis", "ground"},
              {"reference", {{"target", "leverage"}, {"points", target}}},
              {"links", {{{"link", 9}, {"points", {4, 11}}}}}};
}

TEST(Evaluation, FitMovesFreePointsTowardTheReferenceWithinBoxesAndLimits) {
  Fixture f;
  // The target: the bike's own leverage with point 4 moved 4 mm; the fit starts 4 mm away from it.
  Fixture shifted;
  // The target is made from the bike with point 4 moved 4 mm in x, so a perfect fit lies 4 mm from
  // the start and inside the ±8 mm box.
  shifted.bike["points"][4][0] = f.bike["points"][4][0].get<double>() + 4;
  shifted.solved = Json::parse(pivrax::solve_bike(shifted.bike.dump()));
  const Json target = shifted.own_curve("leverage_h", 120, 3);
  const Json box{{"min", -8}, {"max", 8}};
  const double span = span_of(f.bike["points"], 4, 11);
  const Json point4 = Json::array({Json{{"point", 4}, {"x", box}}});
  // The span limit sits 1 mm below link 9's current length, which the +4 mm target move would
  // exceed.
  const Json limit = Json{{"linkSpans", Json::array({Json{{"link", 9}, {"max", span - 1}}})}};
  const Json short_box = Json::array({Json{{"point", 4}, {"x", Json{{"min", 0}, {"max", 1}}}}});
  // Each variant overrides the base arguments: the first keeps them, the second adds the span
  // limit, and the third replaces the free box with one from 0 to 1 mm.
  const Json args{{"free", point4},
                  {"variants", Json::array({Json::object(), Json{{"limits", limit}}, Json{{"free", short_box}}})}};
  const auto t0 = std::chrono::steady_clock::now();
  const Json out = finish("fit", args, fit_app(f, f.bike, target));
  // The fit must end within 30 s.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));  // a guard against a runaway search
  EXPECT_EQ(out["basis"], "ground");
  // The output mentions `rearAxleDiffersBySize` only when the page reply carried it.
  EXPECT_FALSE(out.contains("rearAxleDiffersBySize"));
  const auto& studies = out["studies"];
  ASSERT_EQ(studies.size(), 3u);

  Json start = f.edit();
  start["references"] = {{{"target", "leverage"}, {"points", target}}};
  // The unfitted bike's score against the same target, as the yardstick for the fitted one.
  const double before = finish("evaluate", Json::object(), start)["evaluation"]["references"][0]["score"]["total"];

  // Free: point 4 comes back near where the target was made.
  const Json& free = studies[0];
  ASSERT_EQ(free["feasible"], true) << free.dump();
  // The free fit must improve the score tenfold and put point 4 within 1 mm of where the target
  // was made.
  EXPECT_LT(free["score"]["total"].get<double>(), before / 10);
  ASSERT_EQ(free["moves"].size(), 1u);
  EXPECT_EQ(free["moves"][0]["point"], 4);
  EXPECT_NEAR(free["moves"][0]["x"].get<double>(), f.bike["points"][4][0].get<double>() + 4, 1.0);
  // Only x is free, so y stays exactly where it was.
  EXPECT_DOUBLE_EQ(free["moves"][0]["y"].get<double>(), f.bike["points"][4][1].get<double>());
  EXPECT_EQ(free["pinned"], Json::array());
  EXPECT_EQ(free["linkSpans"][0]["link"], 9);
  EXPECT_NE(free["residual"], nullptr);

  // A span limit is met within 0.05 mm, and named when it holds the fit back.
  const Json& limited = studies[1];
  ASSERT_EQ(limited["feasible"], true) << limited.dump();
  Json points = f.bike["points"];
  points[4] = {limited["moves"][0]["x"], limited["moves"][0]["y"]};
  // Rebuilding the moved point checks that the limit holds within 0.05 mm, and that the output
  // names link 9's max side as the bound holding the fit.
  EXPECT_LE(span_of(points, 4, 11), span - 1 + 0.05);
  EXPECT_EQ(limited["limitsActive"], Json({{{"link", 9}, {"side", "max"}}}));

  // A box that stops short of the target leaves the point on its side.
  const Json& boxed = studies[2];
  ASSERT_EQ(boxed["feasible"], true) << boxed.dump();
  // The short box stops 3 mm short of the target, so the point ends pinned on its max side, having
  // moved 1 mm.
  EXPECT_EQ(boxed["pinned"], Json({{{"point", 4}, {"axis", "x"}, {"side", "max"}}}));
  EXPECT_NEAR(boxed["moved"][0]["mm"].get<double>(), 1, 1e-6);
}

TEST(Evaluation, FitSwingsAFixedLengthShockAndReportsWhatCannotBeFitted) {
  Fixture f;
  // With a fixed shock length, the distance between points 2 and 3 (the shock's eyes) must stay
  // exact to 1e-9.
  f.bike["solverInfo"]["shockLengthFixed"] = 1;
  const double length = span_of(f.bike["points"], 2, 3);
  const Json target = f.own_curve("leverage_h", 120, 3, 1.03);
  const Json box{{"min", -6}, {"max", 6}};
  Json app = fit_app(f, f.bike, target);
  app["rearAxleDiffersBySize"] = true;
  // An eye free in both axes within ±6 mm.
  const auto eye = [&](int point) { return Json{{"point", point}, {"x", box}, {"y", box}}; };
  const Json squeeze{{"linkSpans", Json::array({Json{{"link", 9}, {"max", 1}}})}};
  // Variant 0 frees eye 3 alone, variant 1 both eyes, and variant 2 only point 4's x, with link 9
  // squeezed to 1 mm.
  const Json args{{"free", Json::array({eye(3)})},
                  {"variants", Json::array({Json::object(), Json{{"free", Json::array({eye(2), eye(3)})}},
                                            Json{{"free", Json::array({Json{{"point", 4}, {"x", box}}})}, {"limits", squeeze}}})}};
  const Json out = finish("fit", args, app);
  // The page's flag is passed through to the output.
  EXPECT_EQ(out["rearAxleDiffersBySize"], true);
  const auto& studies = out["studies"];
  for (int i : {0, 1}) {
    const Json& s = studies[i];
    ASSERT_EQ(s["feasible"], true) << i << s.dump();
    // Both eyes are reported as moves even when only one is free.
    ASSERT_EQ(s["moves"].size(), 2u) << "both eyes, together";
    Json points = f.bike["points"];
    for (const auto& m : s["moves"]) points[m["point"].get<int>()] = {m["x"], m["y"]};
    EXPECT_NEAR(span_of(points, 2, 3), length, 1e-9) << i;
    for (int eye : {2, 3}) {
      for (int k : {0, 1}) EXPECT_LE(std::abs(points[eye][k].get<double>() - f.bike["points"][eye][k].get<double>()), 6 + 1e-3);
    }
    // With one eye free it swings about the other, which stays put.
    if (i == 0) EXPECT_EQ(points[2], f.bike["points"][2]) << "one eye free swings about the other";
  }
  // Link 9 cannot be squeezed to 1 mm within a box of 6.
  EXPECT_EQ(studies[2]["feasible"], false);
  // An infeasible study says why, naming the link whose limit cannot be met.
  EXPECT_NE(studies[2]["reason"].get<std::string>().find("Link 9"), std::string::npos) << studies[2].dump();

  // An unsolvable bike, and a reference bike that does not solve.
  Json broken = f.bike;
  broken["solverInfo"]["shockStroke"] = -5;
  const Json one{{"free", {{{"point", 4}, {"x", box}}}}};
  // A bike that does not solve makes the study infeasible rather than refusing the call.
  EXPECT_EQ(finish("fit", one, fit_app(f, broken, target))["studies"][0]["feasible"], false);
  Json to_broken = fit_app(f, f.bike, target);
  to_broken["reference"] = {{"bike", "b2"}, {"solverPayload", broken.dump()}};
  const Json r = finish("fit", one, to_broken)["studies"][0];
  EXPECT_EQ(r["feasible"], false);
  // A reference bike that does not solve makes the study infeasible too, with the reference named
  // in the reason.
  EXPECT_NE(r["reason"].get<std::string>().find("reference"), std::string::npos);
}

// Solver inputs of odd shapes are answered (solved or not) or refused, and
// never end the call with anything else.
TEST(Evaluation, OddSolverInputsAreAnsweredOrRefused) {
  Fixture f;
  std::vector<std::pair<const char*, Json>> bikes;
  // Records a changed copy of the bike under a label; each copy is then sent through four tools.
  const auto with = [&](const char* what, const std::function<void(Json&)>& change) {
    Json b = f.bike;
    change(b);
    bikes.emplace_back(what, b);
  };
  with("no drivetrain", [](Json& b) { b.erase("drivetrainInfo"); });
  with("settings as text", [](Json& b) {
    b["solverInfo"]["usesIdler"] = "yes";
    b["solverInfo"]["shockLengthFixed"] = "on";
    b["solverInfo"]["shockStroke"] = "long";
  });
  with("an empty cassette", [](Json& b) { b["drivetrainInfo"]["cassetteSize"] = Json::array(); });
  // Only three points, so point 4, which the calls move, does not exist.
  with("three points", [](Json& b) { b["points"] = Json::array({{0, 0}, {-435, 10}, {100, 150}}); });
  with("all points at one place", [](Json& b) {
    for (auto& p : b["points"]) p = Json::array({0, 0});
  });
  // A stroke of 1e9 mm.
  with("a huge stroke", [](Json& b) { b["solverInfo"]["shockStroke"] = 1e9; });
  const Json target{{"target", "antisquat"}, {"points", f.own_curve("antisquat", 100, 10)}};
  for (const auto& [what, bike] : bikes) {
    Json app = f.edit();
    app["solverPayload"] = bike.dump();
    // Each odd bike also serves as its own reference bike, next to an anti-squat target.
    app["references"] = Json::array({target, Json{{"bike", "b2"}, {"solverPayload", bike.dump()}}});
    app["reference"] = target;
    app["previewed"] = Json::array();
    app["links"] = {{{"link", 9}, {"points", {4, 11}}}};
    const Json box{{"min", -1}, {"max", 1}};
    const std::pair<const char*, Json> calls[] = {
        {"evaluate", {{"curves", {"antisquat_geometry", "antisquat", "progression"}}}},
        {"evaluate_batch", {{"candidates", {{{{"point", 4}, {"axis", "x"}, {"value", -41}}}}}, {"tables", {0}}}},
        {"sensitivity", {{"coordinates", {{{"point", 4}, {"axis", "y"}}}}}},
        {"fit", {{"free", {{{"point", 4}, {"x", box}, {"y", box}}}}, {"limits", {{"linkSpans", {{{"link", 9}, {"min", 1}}}}}}}},
    };
    for (const auto& [tool, args] : calls) {
      try {
        const Json out = finish(tool, args, app);
        // Any answer must still carry the basis; a refusal is allowed; any other exception fails
        // the test. The Refusal handler is listed first, so a refusal is taken there before the
        // general handler.
        EXPECT_TRUE(out.contains("basis")) << what << ", " << tool;
      } catch (const Refusal&) {
      } catch (const std::exception& e) {
        ADD_FAILURE() << what << ", " << tool << ": " << e.what();
      }
    }
  }
}

// Each case must throw a Refusal with the given code and a message containing the given text;
// answering at all is a failure.
TEST(Evaluation, PageRepliesAndArgumentsItCannotUseAreRefused) {
  Fixture f;
  const Json move = {{"point", 4}, {"axis", "x"}, {"value", 1}};
  const auto with = [&](const char* key, Json value) {
    Json app = f.edit();
    app[key] = std::move(value);
    return app;
  };
  Json five = Json::array();
  // Five targets, one over the 4 references allowed.
  for (int i = 0; i < 5; ++i) five.push_back({{"target", "leverage"}, {"points", {{0, 3}, {100, 2.5}}}});
  Json many = Json::array();
  // 65 candidates, one over the 64 allowed.
  for (int i = 0; i < 65; ++i) many.push_back({move});
  struct Case {
    const char* what;
    const char* tool;
    Json args;
    Json app;
    const char* code;
    const char* says;
  };
  // In these cases, "invalid-args" marks arguments that are wrong on their own. "refused" marks a
  // page reply that cannot be used, or arguments that clash with it, such as a point that reply
  // leaves neither free nor previewed.
  const Case cases[] = {
      {"not an object", "evaluate", Json::object(), Json::array(), "refused", "could not be evaluated"},
      {"no basis", "evaluate", Json::object(), with("basis", "sideways"), "refused", "basis"},
      {"payload not text", "edit_bike", Json::object(), with("solverPayload", 5), "refused", "solverPayload"},
      {"payload not JSON", "edit_bike", Json::object(), with("solverPayload", "{\"points\":"), "refused", "not a JSON object"},
      {"payload too long", "evaluate", Json::object(), with("solverPayload", std::string(kMaxPayloadChars + 1, ' ')), "refused",
       "524,288"},
      {"point not two numbers", "evaluate", Json::object(), with("solverPayload", R"({"points":[[1]],"solverInfo":{}})"), "refused",
       "finite numbers"},
      {"five references", "evaluate", Json::object(), with("references", five), "refused", "4 references"},
      {"falling target", "evaluate", Json::object(),
       with("references", {{{"target", "leverage"}, {"points", {{10, 3}, {5, 2}}}}}), "refused", "rise"},
      {"unknown curve", "evaluate", {{"curves", {"torque"}}}, f.edit(), "invalid-args", "curve"},
      {"a point not free", "evaluate_batch", {{"candidates", {{{{"point", 7}, {"axis", "x"}, {"value", 1}}}}}}, f.edit(), "refused",
       "Point 7 is not free"},
      {"65 candidates", "evaluate_batch", {{"candidates", many}}, f.edit(), "invalid-args", "1 to 64"},
      {"table index past the limit", "evaluate_batch", {{"candidates", {{move}}}, {"tables", {64}}}, f.edit(), "invalid-args", "0 to 63"},
      {"chip batch without candidates", "evaluate_chip_batch", Json::object(), f.edit(), "refused", "1 to 16"},
      {"a coordinate twice", "sensitivity", {{"coordinates", {{{"point", 4}, {"axis", "x"}}, {{"point", 4}, {"axis", "x"}}}}},
       with("previewed", Json::array()), "invalid-args", "listed once"},
      {"deltaMm too small", "sensitivity", {{"coordinates", {{{"point", 4}, {"axis", "x"}}}}, {"deltaMm", 0.05}},
       with("previewed", Json::array()), "invalid-args", "0.1 to 10"},
      {"a free point twice", "fit", {{"free", {{{"point", 4}, {"x", {{"max", 1}}}}, {{"point", 4}, {"y", {{"max", 1}}}}}}},
       fit_app(f, f.bike, f.own_curve("leverage_h", 100, 5)), "invalid-args", "A point may be listed once."},
      {"a free point without axes", "fit", {{"free", {{{"point", 4}}}}}, fit_app(f, f.bike, f.own_curve("leverage_h", 100, 5)),
       "invalid-args", "needs `x`, `y` or both"},
      {"a box past 300 mm", "fit", {{"free", {{{"point", 4}, {"x", {{"min", -301}}}}}}},
       fit_app(f, f.bike, f.own_curve("leverage_h", 100, 5)), "invalid-args", "-300 to 0"},
      {"a limit without sides", "fit", {{"free", {{{"point", 4}, {"x", {{"max", 1}}}}}}, {"limits", {{"linkSpans", {{{"link", 9}}}}}}},
       fit_app(f, f.bike, f.own_curve("leverage_h", 100, 5)), "invalid-args", "needs `min`, `max` or both"},
      {"a limit upside down", "fit",
       {{"free", {{{"point", 4}, {"x", {{"max", 1}}}}}}, {"limits", {{"linkSpans", {{{"link", 9}, {"min", 5}, {"max", 4}}}}}}},
       fit_app(f, f.bike, f.own_curve("leverage_h", 100, 5)), "invalid-args", "no greater than `max`"},
      {"a link limited twice", "fit",
       {{"free", {{{"point", 4}, {"x", {{"max", 1}}}}}}, {"limits", {{"linkSpans", {{{"link", 9}, {"min", 5}}, {{"link", 9}, {"max", 9}}}}}}},
       fit_app(f, f.bike, f.own_curve("leverage_h", 100, 5)), "invalid-args", "A link may be limited once."},
      {"nine variants", "fit", {{"free", {{{"point", 4}, {"x", {{"max", 1}}}}}}, {"variants", Json(std::vector<Json>(9, Json::object()))}},
       fit_app(f, f.bike, f.own_curve("leverage_h", 100, 5)), "invalid-args", "1 to 8"},
      {"neither free nor previewed", "sensitivity", {{"coordinates", {{{"point", 7}, {"axis", "y"}}}}},
       with("previewed", Json::array()), "refused", "neither free nor previewed"},
  };
  for (const auto& c : cases) {
    try {
      finish(c.tool, c.args, c.app);
      ADD_FAILURE() << c.what << ": answered";
    } catch (const Refusal& r) {
      // The code is checked exactly, the message only for containing the fragment.
      EXPECT_EQ(r.code, c.code) << c.what;
      EXPECT_NE(std::string(r.what()).find(c.says), std::string::npos) << c.what << ": " << r.what();
    }
  }
}

}  // namespace
}  // namespace kinetrix::backend::relay::evaluation
