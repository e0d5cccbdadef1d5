/*
 * Tests how the exported operations handle bike text: which keys each read view requires and which
 * default to zero, how codes, point counts and drivetrain sizes are limited, and the exact error
 * texts with their line and column. They also fix which attachment codes are reported as
 * fallbacks, the order in which validation names refused parameters, the chip-failed form, and the
 * key order of a sound answer. Each test starts from the `four_bar` fixture, edits its JSON and
 * reads the answers back with key order kept. Solve answers carry a `status` key; the chip,
 * geometry and pose answers do not.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "models.hpp"
#include "pivrax.hpp"
#include "test_support.hpp"

namespace pivrax {
namespace {

using nlohmann::ordered_json;
using testing::four_bar;

// Every reading error ends with the position where the reader stopped.
const std::regex kPosition(".* at line [0-9]+ column [0-9]+$");

// Parsing with `ordered_json` keeps the answer's key order, which several tests compare exactly.
ordered_json answer(const std::string& text) { return ordered_json::parse(text); }

TEST(BikeInput, EveryRequiredKeyMissingIsUnreadable) {
  struct Case {
    const char* record;  // "" for the top level
    const char* key;
  };
  const Case cases[] = {
      {"", "points"},
      {"", "solverInfo"},
      {"", "drivetrainInfo"},
      {"solverInfo", "resolution"},
      {"solverInfo", "linkageType"},
      {"solverInfo", "bumpHeight"},
      {"solverInfo", "bbAttachedTo"},
      {"solverInfo", "wheelAttachedTo"},
      {"solverInfo", "shock1AttachedTo"},
      {"solverInfo", "shock2AttachedTo"},
      {"solverInfo", "link4AttachedTo"},
      {"solverInfo", "link5AttachedTo"},
      {"solverInfo", "brakeAttachedTo"},
      {"solverInfo", "idlerAttachedTo"},
      {"solverInfo", "DAQ1AttachedTo"},
      {"solverInfo", "DAQ2AttachedTo"},
      {"solverInfo", "usesBrakeArm"},
      {"solverInfo", "usesIdler"},
      {"solverInfo", "usesPullShock"},
      {"solverInfo", "shockStroke"},
      {"solverInfo", "sliderRef"},
      {"drivetrainInfo", "chainringSize"},
      {"drivetrainInfo", "cassetteSize"},
      {"drivetrainInfo", "idlerSize"},
      {"drivetrainInfo", "tireDiameter"},
      {"drivetrainInfo", "tireDiameter_front"},
  };
  // For each required key, a fresh fixture loses just that one key, so exactly one field is
  // missing.
  for (const auto& c : cases) {
    auto bike = four_bar();
    // An empty record name means the key sits at the top level of the bike.
    if (*c.record) {
      bike[c.record].erase(c.key);
    } else {
      bike.erase(c.key);
    }
    // The bike view is read by solve; solve_bike reads the chip view first.
    for (const auto& text : {solve(bike.dump(2)), drivetrain_pose(bike.dump(2), "[]", "[]", 1, 118, 0)}) {
      const std::string error = answer(text).at("error");
      // `rfind(..., 0) == 0` checks that the error starts with the missing-field text.
      EXPECT_EQ(error.rfind(std::string("invalid bike JSON: missing field `") + c.key + "`", 0), 0u) << error;
      EXPECT_TRUE(std::regex_match(error, kPosition)) << error;
    }
    // Only the solve answers carry their status.
    EXPECT_EQ(answer(solve(bike.dump())).size(), 2u);
    // The solve answer has exactly two keys, the error and `unreadable`.
    EXPECT_EQ(answer(solve(bike.dump())).at("status"), "unreadable");
    // The pose answer has only its error key.
    EXPECT_EQ(answer(drivetrain_pose(bike.dump(), "[]", "[]", 1, 118, 0)).size(), 1u);
  }
}

// These keys are required by the chip view only, so `solve_chip` and `solve_bike` report them and
// the sweep falls back to its error buffer.
TEST(ChipInput, RequiredKeysOfTheChipViewAreUnreadable) {
  using Edit = std::function<void(ordered_json&)>;
  // Removing `shockLength` from the second chip config shows that every config, not just the
  // selected one, must have it.
  const std::pair<const char*, Edit> cases[] = {
      {"geometry", [](ordered_json& b) { b.erase("geometry"); }},
      {"selectedSize", [](ordered_json& b) { b.erase("selectedSize"); }},
      {"selectedChip", [](ordered_json& b) { b["solverInfo"].erase("selectedChip"); }},
      {"chipConfigs", [](ordered_json& b) { b["solverInfo"].erase("chipConfigs"); }},
      {"shockLength", [](ordered_json& b) { b["solverInfo"]["chipConfigs"][1].erase("shockLength"); }},
      {"cogY", [](ordered_json& b) { b["geometry"].erase("cogY"); }},
      {"tireDiameter_front", [](ordered_json& b) { b["drivetrainInfo"].erase("tireDiameter_front"); }},
  };
  for (const auto& [key, edit] : cases) {
    auto bike = four_bar();
    edit(bike);
    for (const auto& text : {solve_chip(bike.dump()), solve_bike(bike.dump())}) {
      const std::string error = answer(text).at("error");
      EXPECT_EQ(error.rfind(std::string("invalid bike JSON: missing field `") + key + "`", 0), 0u) << error;
    }
    EXPECT_EQ(solve_sweep(bike.dump(), 0.5), sweep_error_buffer()) << key;
  }
  // A negative or fractional size index is not an index.
  for (const ordered_json bad : {ordered_json(-1), ordered_json(0.5)}) {
    // `selectedSize` must be a whole number of zero or more; -1 and 0.5 are both refused.
    auto bike = four_bar();
    bike["selectedSize"] = bad;
    EXPECT_NE(answer(solve_chip(bike.dump())).at("error").get<std::string>().find("expected a non-negative integer"),
              std::string::npos);
  }
}

TEST(BikeInput, MissingResolutionIsUnreadableThroughSolveBike) {
  // The fixture lacks `resolution`, which the bike view needs, so `solve_bike` reports it after
  // reading the chip view.
  const std::string text = solve_bike(testing::read_fixture("bikes/missing-resolution.json"));
  EXPECT_EQ(text.rfind(R"({"error":"invalid bike JSON: missing field `resolution` at line )", 0), 0u) << text;
}

TEST(BikeInput, DefaultedKeysReadAsZero) {
  auto bike = four_bar();
  // These keys may be left out; the read must succeed with zeros and no derailleur.
  for (const char* key : {"usesLowerIdler", "lowerIdlerAttachedTo", "usesDAQ"}) bike["solverInfo"].erase(key);
  for (const char* key : {"chainLinks", "lowerIdlerSize", "derailleur"}) bike["drivetrainInfo"].erase(key);
  const auto read = read_bike(bike.dump());
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read.value().solver_info.uses_lower_idler, 0);
  EXPECT_EQ(read.value().solver_info.lower_idler_attached_to, 0);
  EXPECT_EQ(read.value().solver_info.uses_daq, 0);
  EXPECT_EQ(read.value().drivetrain_info.chain_links, 0.0);
  EXPECT_EQ(read.value().drivetrain_info.lower_idler_size, 0.0);
  EXPECT_FALSE(read.value().drivetrain_info.derailleur);
  // The answer is the engine's, not a reading fault.
  EXPECT_FALSE(answer(solve(bike.dump())).contains("error"));
}

TEST(BikeInput, CodesMustBeBytesWithoutFraction) {
  // Codes must be integers from 0 to 255, given as numbers: 2.5, 256, -1 and the string "2" are
  // all refused.
  for (const ordered_json bad : {ordered_json(2.5), ordered_json(256), ordered_json(-1), ordered_json("2")}) {
    auto bike = four_bar();
    bike["solverInfo"]["wheelAttachedTo"] = bad;
    const std::string error = answer(solve_bike(bike.dump())).at("error");
    EXPECT_EQ(error.rfind("invalid bike JSON: invalid ", 0), 0u) << bad;
    EXPECT_NE(error.find("expected u8"), std::string::npos) << error;
  }
}

TEST(BikeInput, NineteenPointsAreUnreadable) {
  auto bike = four_bar();
  // Erasing the last point leaves 19, and the reader needs exactly 20.
  bike["points"].erase(bike["points"].size() - 1);
  const ordered_json a = answer(solve_bike(bike.dump()));
  const std::string error = a.at("error");
  EXPECT_EQ(error.rfind("invalid bike JSON: invalid length 19, expected 20 points at line 1 column ", 0), 0u)
      << error;
}

TEST(BikeInput, DrivetrainBeyondAnyRealBikeIsUnreadable) {
  struct Case {
    const char* name;
    void (*edit)(ordered_json&);
    const char* message;
  };
  // Each case goes past one drivetrain limit. The message quotes the value as it was read, so the
  // number 1e9 appears as `1000000000.0`.
  const Case cases[] = {
      {"20,000 cogs",
       [](ordered_json& b) { b["drivetrainInfo"]["cassetteSize"] = std::vector<int>(20000, 10); },
       "invalid length 20000, expected a cassette of at most 40 cogs"},
      {"a 5,000-tooth cog",
       [](ordered_json& b) { b["drivetrainInfo"]["cassetteSize"] = {51, 5000}; },
       "invalid value: `5000` for cog 2 of cassetteSize, expected at most 1000 teeth"},
      {"a 1e9-tooth chainring", [](ordered_json& b) { b["drivetrainInfo"]["chainringSize"] = 1e9; },
       "invalid value: `1000000000.0` for chainringSize, expected at most 1000 teeth"},
      {"a huge idler", [](ordered_json& b) { b["drivetrainInfo"]["idlerSize"] = 4000; },
       "invalid value: `4000` for idlerSize, expected at most 1000 teeth"},
      {"a huge lower idler", [](ordered_json& b) { b["drivetrainInfo"]["lowerIdlerSize"] = 4000; },
       "invalid value: `4000` for lowerIdlerSize, expected at most 1000 teeth"},
      {"a chain of 100,000 links", [](ordered_json& b) { b["drivetrainInfo"]["chainLinks"] = 100000; },
       "invalid value: `100000` for chainLinks, expected at most 1000 links"},
  };
  for (const auto& c : cases) {
    auto bike = four_bar();
    c.edit(bike);
    const std::string text = bike.dump();
    // `solve_bike` and `solve` give the same message with a position. For the pose answer only the
    // presence of the message is checked.
    for (const std::string& out : {solve_bike(text), solve(text)}) {
      const std::string error = answer(out).at("error");
      EXPECT_EQ(error.rfind(std::string("invalid bike JSON: ") + c.message + " at line 1 column ", 0), 0u)
          << c.name << ": " << error;
    }
    const std::string pose = answer(drivetrain_pose(text, "[]", "[]", 1, 118, 0)).at("error");
    EXPECT_NE(pose.find(c.message), std::string::npos) << c.name << ": " << pose;
  }
  // The largest drivetrain a bike may have is read and solved.
  auto bike = four_bar();
  std::vector<int> cogs;
  // A cassette of `kMaxCogs` cogs (10, 11, ...) together with a 1000-link chain sits exactly at
  // the limits, so it must be read and solved.
  for (std::size_t i = 0; i < kMaxCogs; ++i) cogs.push_back(static_cast<int>(10 + i));
  bike["drivetrainInfo"]["cassetteSize"] = cogs;
  bike["drivetrainInfo"]["chainLinks"] = 1000;
  const ordered_json solved = answer(solve_bike(bike.dump()));
  EXPECT_FALSE(solved.contains("error")) << solved.dump().substr(0, 300);
  // The by-cog results have one list per cog.
  EXPECT_EQ(solved.at("antisquat_by_cog").size(), kMaxCogs);
}

TEST(BikeInput, UnreadableTextGivesLineAndColumn) {
  // The solve answers end with `unreadable`; `solve_chip` and `compute_geometry` give just the
  // error. Empty text fails at column 0.
  EXPECT_EQ(solve_bike("{\n  \"points\": [\n    [0, 0],\n    [1 1]"),
            R"({"error":"invalid bike JSON: expected `,` or `]` at line 4 column 8","status":"unreadable"})");
  EXPECT_EQ(solve("[]"),
            R"({"error":"invalid bike JSON: invalid type: sequence, expected a bike at line 1 column 2","status":"unreadable"})");
  EXPECT_EQ(solve_chip(""), R"({"error":"invalid bike JSON: EOF while parsing a value at line 1 column 0"})");
  EXPECT_EQ(compute_geometry("{}"),
            R"({"error":"invalid bike JSON: missing field `geometry` at line 1 column 2"})");
}

TEST(BikeInput, DerailleurThatIsNotARecordIsNone) {
  const auto valid = four_bar()["drivetrainInfo"]["derailleur"];
  // Each helper copies the fixture's valid derailleur and then removes one key or changes it.
  auto without = [&](const char* key) {
    auto d = valid;
    d.erase(key);
    return d;
  };
  auto with = [&](const char* key, const ordered_json& v) {
    auto d = valid;
    d[key] = v;
    return d;
  };
  // A value that is not an object, a missing `presetId`, `family` or `ratedMaxCog`, an unknown
  // family or a field of the wrong type all make the derailleur read as none, and the bike still
  // solves.
  const ordered_json none_cases[] = {ordered_json(nullptr),      ordered_json(3),
                                     ordered_json("shimano"),    ordered_json::array(),
                                     without("presetId"),        without("family"),
                                     without("ratedMaxCog"),     with("family", "campagnolo"),
                                     with("presetId", 7),        with("ratedCapacity", "big")};
  for (const auto& d : none_cases) {
    auto bike = four_bar();
    bike["drivetrainInfo"]["derailleur"] = d;
    const auto read = read_bike(bike.dump());
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_FALSE(read.value().drivetrain_info.derailleur) << d;
    EXPECT_FALSE(answer(solve_bike(bike.dump())).contains("error")) << d;
  }

  auto bike = four_bar();
  const auto read = read_bike(bike.dump());
  // The fixture's own derailleur is read in full, geometry included.
  ASSERT_TRUE(read.ok() && read.value().drivetrain_info.derailleur &&
              read.value().drivetrain_info.derailleur->geometry);
  const auto& derailleur = *read.value().drivetrain_info.derailleur;
  const auto& g = *derailleur.geometry;
  EXPECT_EQ(g.cage_pivot_path.size(), 2u);
  EXPECT_EQ(g.cage_pivot_path[1].pivot, (Vec2{-20, -10}));
  EXPECT_EQ(g.b_tension_gap_mm, 6.0);
  EXPECT_FALSE(g.idler_angle_turn_extra);
  EXPECT_FALSE(derailleur.tolerated_max_cog);
  EXPECT_EQ(derailleur.rated_capacity, 41.0);

  // A geometry that cannot be read leaves the derailleur without geometry.
  for (const char* field : {"cagePivotPath", "woundCageAngleDeg", "geometrySource"}) {
    bike = four_bar();
    auto& geometry = bike["drivetrainInfo"]["derailleur"]["geometry"];
    // An empty pivot path, or a bad value in the other fields, makes the geometry unreadable.
    // `geometrySource` gets the value "guessed" in place of "wrong".
    if (std::string(field) == "cagePivotPath") {
      geometry[field] = ordered_json::array();
    } else {
      geometry[field] = "wrong";
      if (std::string(field) == "geometrySource") geometry[field] = "guessed";
    }
    const auto unread = read_bike(bike.dump());
    // The derailleur itself is still read; only its geometry is dropped.
    ASSERT_TRUE(unread.ok() && unread.value().drivetrain_info.derailleur) << field;
    EXPECT_FALSE(unread.value().drivetrain_info.derailleur->geometry) << field;
  }
}

TEST(Attachments, CodesBeyondTheClassAreReportedAsFallbacks) {
  struct Case {
    int linkage_type;
    int slider_ref;
    std::vector<std::pair<const char*, int>> set;
    std::vector<std::string> expected;
  };
  // Each case gives a linkage type, a slider code and code edits, and lists the fallbacks expected
  // in order. An idler, brake, DAQ or lower idler code is reported only when its use flag is on,
  // and a four bar ignores link 4.
  const Case cases[] = {
      {1, 0, {}, {}},
      {0, 0, {{"shock2AttachedTo", 2}}, {"shock2"}},
      {1, 0, {{"shock1AttachedTo", 4}, {"shock2AttachedTo", 9}}, {"shock1", "shock2"}},
      {1, 1, {{"shock2AttachedTo", 3}}, {"shock2"}},
      {1, 0, {{"idlerAttachedTo", 4}}, {}},
      {1, 0, {{"usesIdler", 1}, {"idlerAttachedTo", 4}}, {"idler"}},
      {1, 0, {{"usesBrakeArm", 1}, {"brakeAttachedTo", 5}}, {"brake"}},
      {1, 0, {{"DAQ1AttachedTo", 6}, {"DAQ2AttachedTo", 6}}, {}},
      {1, 0, {{"usesDAQ", 1}, {"DAQ1AttachedTo", 6}, {"DAQ2AttachedTo", 6}}, {"daq1", "daq2"}},
      {1, 0, {{"usesLowerIdler", 1}, {"lowerIdlerAttachedTo", 4}}, {"lowerIdler"}},
      {1, 0, {{"link4AttachedTo", 7}}, {}},
      {2, 0, {{"link4AttachedTo", 4}, {"link5AttachedTo", 3}}, {"link4"}},
      {2, 1, {{"link5AttachedTo", 3}}, {"shock2", "link5"}},
      {2, 0, {{"shock2AttachedTo", 5}, {"usesIdler", 1}, {"idlerAttachedTo", 6}}, {"idler"}},
  };
  for (const auto& c : cases) {
    auto bike = four_bar();
    bike["solverInfo"]["linkageType"] = c.linkage_type;
    bike["solverInfo"]["sliderRef"] = c.slider_ref;
    // A single pivot needs the wheel on code 1, so that the case is not refused.
    if (c.linkage_type == 0) bike["solverInfo"]["wheelAttachedTo"] = 1;
    // A nonzero lower-idler size keeps the `usesLowerIdler` case from being refused for its size.
    bike["drivetrainInfo"]["lowerIdlerSize"] = 16;
    for (const auto& [key, value] : c.set) bike["solverInfo"][key] = value;
    // Keep the six-bar links long enough to pass the length rule.
    bike["points"][8] = {-30, 320};
    bike["points"][9] = {-60, 380};
    bike["points"][10] = {-20, 300};
    const ordered_json a = answer(solve(bike.dump()));
    EXPECT_EQ(a.at("invalidAttachments").get<std::vector<std::string>>(), c.expected) << a;
    // Fallbacks are reported while the solve still goes ahead.
    EXPECT_FALSE(a.contains("error")) << a;
  }
}

TEST(Validation, RefusesInRuleOrder) {
  struct Case {
    const char* name;
    std::function<void(ordered_json&)> edit;
    std::vector<std::string> params;  // empty: not refused
  };
  // Each case either lists the refused parameters in the order the rules check them, or expects
  // none. In "three faults", the chainring is named first, then the tyre, then the link length.
  const Case cases[] = {
      {"wheel on link 3 of a slider",
       [](ordered_json& b) {
         b["solverInfo"]["sliderRef"] = 1;
         b["solverInfo"]["wheelAttachedTo"] = 3;
       },
       {"wheelAttachedTo"}},
      {"wheel on link 2 of a single pivot", [](ordered_json& b) { b["solverInfo"]["linkageType"] = 0; },
       {"wheelAttachedTo"}},
      {"bb on link 4 of a four bar", [](ordered_json& b) { b["solverInfo"]["bbAttachedTo"] = 4; }, {"bbAttachedTo"}},
      {"three faults",
       [](ordered_json& b) {
         b["drivetrainInfo"]["chainringSize"] = 1;
         b["drivetrainInfo"]["tireDiameter"] = 0;
         b["points"][5] = {-40.3, 60.4};  // link 1 of 0.5 mm
       },
       {"chainringSize", "tireDiameter", "linkLength"}},
      {"empty cassette", [](ordered_json& b) { b["drivetrainInfo"]["cassetteSize"] = ordered_json::array(); },
       {"cassetteSize"}},
      {"one small cog", [](ordered_json& b) { b["drivetrainInfo"]["cassetteSize"] = {51, 1.5, 1}; }, {"cassetteSize"}},
      {"front tyre", [](ordered_json& b) { b["drivetrainInfo"]["tireDiameter_front"] = -1; }, {"tireDiameter_front"}},
      {"idler off ignores its size", [](ordered_json& b) { b["drivetrainInfo"]["idlerSize"] = 0; }, {}},
      {"idler on",
       [](ordered_json& b) {
         b["solverInfo"]["usesIdler"] = 1;
         b["drivetrainInfo"]["idlerSize"] = 1.9;
       },
       {"idlerSize"}},
      {"lower idler on",
       [](ordered_json& b) {
         b["solverInfo"]["usesLowerIdler"] = 1;
         b["drivetrainInfo"]["lowerIdlerSize"] = 0;
       },
       {"lowerIdlerSize"}},
      {"single pivot with coincident 4 and 7",
       [](ordered_json& b) {
         b["solverInfo"]["linkageType"] = 0;
         b["solverInfo"]["wheelAttachedTo"] = 1;
         b["solverInfo"]["shock2AttachedTo"] = 1;
         b["points"][7] = b["points"][4];
       },
       {}},
      {"slider bike has no length rule",
       [](ordered_json& b) {
         b["solverInfo"]["sliderRef"] = 2;
         // A slider bike whose points 4 and 7 coincide is not refused, because the link length
         // rule does not apply to it.
         b["points"][7] = b["points"][4];
       },
       {}},
      {"six bar short link 5",
       [](ordered_json& b) {
         b["solverInfo"]["linkageType"] = 2;
         b["points"][8] = {-30, 320};
         b["points"][9] = {-60, 380};
         // Point 10 lies 0.5 mm from point 9, which makes link 5 too short on a six bar.
         b["points"][10] = {-60.5, 380};
       },
       {"linkLength"}},
      {"four bar ignores links 4 and 5", [](ordered_json& b) { b["points"][9] = b["points"][8]; }, {}},
  };
  for (const auto& c : cases) {
    auto bike = four_bar();
    c.edit(bike);
    const ordered_json a = answer(solve(bike.dump()));
    if (c.params.empty()) {
      EXPECT_FALSE(a.contains("error")) << c.name << ": " << a;
      // Accepted: solved, or unsolvable.
      EXPECT_TRUE(a.at("status") == "ok" ? a.contains("d_shock") : a.at("status") == "unsolvable" && a.contains("result"))
          << c.name;
    } else {
      EXPECT_EQ(a.at("error"), "invalid parameters") << c.name;
      EXPECT_EQ(a.at("params").get<std::vector<std::string>>(), c.params) << c.name;
      std::vector<std::string> keys;
      for (const auto& item : a.items()) keys.push_back(item.key());
      // The refused form always has these five keys, in this order.
      EXPECT_EQ(keys, (std::vector<std::string>{"error", "params", "invalidAttachments", "sprocketClearance", "status"}));
      EXPECT_EQ(a.at("status"), "refused") << c.name;
    }
  }
}

TEST(SolveBike, ChipFailuresGiveTheChipFailedForm) {
  // `solve_bike` wraps a chip failure in its chip-failed form, while `solve_chip` gives the chip's
  // own message.
  EXPECT_EQ(solve_bike(testing::read_fixture("bikes/missing-chip.json")),
            R"({"error":"invalid flip chip config","invalidAttachments":[],"sprocketClearance":[],"status":"chipFailed"})");
  EXPECT_EQ(solve_chip(testing::read_fixture("bikes/missing-chip.json")), R"({"error":"No chip config found"})");
  EXPECT_EQ(solve_chip(testing::read_fixture("bikes/geometry-short-row.json")),
            R"json({"error":"geometry.hta has 1 entries, expected 2 (matching geometry.reach)"})json");
  // The bb is judged before the wheel.
  auto bike = four_bar();
  bike["solverInfo"]["sliderRef"] = 1;
  bike["solverInfo"]["bbAttachedTo"] = 3;
  bike["solverInfo"]["wheelAttachedTo"] = 3;
  // With both BB and wheel on code 3 of a slider, the issue names the BB, and shock2 is still
  // reported as a fallback.
  EXPECT_EQ(solve_bike(bike.dump()),
            R"({"error":"invalid flip chip config","issue":{"kind":"invalidAttachment","code":3,)"
            R"("attachment":"bbAttachedTo"},"invalidAttachments":["shock2"],"sprocketClearance":[],"status":"chipFailed"})");
}

TEST(SolveBike, SoundBikeAnswersEveryResultKeyInOrder) {
  const ordered_json a = answer(solve_bike(four_bar().dump()));
  std::vector<std::string> keys;
  for (const auto& item : a.items()) keys.push_back(item.key());
  // A sound solve writes every result key in this fixed order, with the attachments, clearance and
  // status last.
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "d_shock",           "d_shockRaw",        "d_wheel_vert",         "d_wheel_path",
                      "d_daq",             "leverage",          "leverage_h",           "leverage_bump",
                      "leverage_daq",      "leverage_daq_shock", "antisquat",           "antisquat_s",
                      "antirise",          "antirise_s",        "progression",          "progression_s",
                      "pedal_kickback",    "pedal_kickback_s",  "chaingrowth",          "chaingrowth_total",
                      "axle_path",         "forces",            "leverage_diff",        "wheel_force",
                      "wheel_rate",        "wheel_rate_smooth", "wheel_prog",           "energy",
                      "spring_force",      "antisquat_by_cog",  "antisquat_s_by_cog",   "pedal_kickback_by_cog",
                      "pedal_kickback_s_by_cog", "chaingrowth_by_cog", "chaingrowth_total_by_cog", "drivetrain",
                      "invalidAttachments", "sprocketClearance", "status"}));
  EXPECT_EQ(a.at("status"), "ok");
  const std::size_t states = a["d_shock"].size();
  EXPECT_GT(states, 2u);
  // The per-state lists all have one entry per solved state.
  EXPECT_EQ(a["leverage_diff"].size(), states);
  EXPECT_EQ(a["forces"].size(), states);
  EXPECT_EQ(a["forces"][0].size(), 12u);  // four bar
  EXPECT_EQ(a["antisquat_by_cog"].size(), 12u);  // one list per cog
  // This fixture has no wheel force, so every entry is 0.
  for (const auto& v : a["wheel_force"]) EXPECT_EQ(v, 0);
}

TEST(ChipSolution, EchoKeepsOtherDrivetrainKeysInOrder) {
  auto bike = four_bar();
  bike["solverInfo"]["selectedChip"] = 1;  // rear wheel 720.5, stroke +200
  const ordered_json a = answer(solve_chip(bike.dump()));
  std::vector<std::string> keys;
  for (const auto& item : a.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"error", "geometry", "points", "solvePoints", "shockStroke",
                                            "drivetrainInfo"}));
  // The stroke stays at 150 mm even though the chip would add 200.
  EXPECT_EQ(a["shockStroke"], 150);
  std::vector<std::string> drivetrain_keys;
  for (const auto& item : a["drivetrainInfo"].items()) drivetrain_keys.push_back(item.key());
  // The drivetrain keys come out in the echo's own order, and the derailleur is copied unchanged.
  EXPECT_EQ(drivetrain_keys, (std::vector<std::string>{"tireDiameter", "tireDiameter_front", "chainringSize",
                                                       "cassetteSize", "idlerSize", "chainLinks",
                                                       "lowerIdlerSize", "derailleur", "chainLocked"}));
  EXPECT_EQ(a["drivetrainInfo"]["tireDiameter"], 720.5);
  EXPECT_EQ(a["drivetrainInfo"]["derailleur"], bike["drivetrainInfo"]["derailleur"]);
  // The geometry echo has 32 keys and no crank length.
  EXPECT_FALSE(a["geometry"].contains("crankLength"));
  EXPECT_EQ(a["geometry"].size(), 32u);
}

TEST(Operations, PointTextsAndSweepErrors) {
  const std::string bike = four_bar().dump();
  const std::string pts = four_bar()["points"].dump();
  // Each point text is named in its own error, with the reader's position.
  EXPECT_EQ(drivetrain_pose(bike, "[[0,0]]", pts, 1, 118, 0),
            R"({"error":"invalid sag points JSON: invalid length 1, expected 20 points at line 1 column 7"})");
  EXPECT_EQ(drivetrain_pose(bike, pts, "nope", 1, 118, 0),
            R"({"error":"invalid current points JSON: expected ident at line 1 column 2"})");
  EXPECT_EQ(drivetrain_pose("{", pts, pts, 1, 118, 0),
            R"({"error":"invalid bike JSON: EOF while parsing an object at line 1 column 1"})");
  // A sweep of text that cannot be read, or of a bike without a chip, gives the fixed error
  // buffer.
  const std::vector<float> error_buffer = {2, 1, 0, 20, 0, 0, 1, 0};
  EXPECT_EQ(solve_sweep("not json", 0.5), error_buffer);
  EXPECT_EQ(solve_sweep(testing::read_fixture("bikes/missing-chip.json"), 0.5), error_buffer);
}

}  // namespace
}  // namespace pivrax
