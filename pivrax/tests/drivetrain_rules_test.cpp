/*
 * Tests the chain-sizing rules, the chart lookup, the per-family checks, the derailleur-fit
 * judgement, per-size link offsets, sprocket clearance and the key order of the solve answer.
 * drivetrain() builds a bike holding only drivetrain data. axle_states() builds synthetic
 * suspension states whose axle moves straight back from the BB. report_of feeds both into
 * rules::build_report with the middle state as sag. Expected loop lengths are derived by hand from
 * open_belt, the closed-form length of a belt around two pulleys. This lets the sizing loop be
 * checked against plain geometry.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <numbers>
#include <string>
#include <vector>

#include "drivetrain_clearance.hpp"
#include "drivetrain_rules.hpp"
#include "drivetrain_ttype_chart.hpp"
#include "models.hpp"
#include "pivrax.hpp"
#include "test_support.hpp"

namespace {

using pivrax::testing::catalogue_derailleur;

using pivrax::BikeInput;
using pivrax::Points;
using pivrax::Vec2;
using namespace pivrax::drivetrain;
using rules::DrivetrainReport;
using rules::ReportInput;


// A drivetrain without idlers: 32-tooth ring, 10-51 cassette.
BikeInput drivetrain(const std::string& preset) {
  BikeInput bike;
  auto& d = bike.drivetrain_info;
  d.chainring_size = 32;
  // Listed largest cog first, unlike the pose tests; no frame points are set here, since
  // axle_states supplies them.
  d.cassette_size = {51, 45, 39, 33, 28, 24, 21, 18, 16, 14, 12, 10};
  d.idler_size = 16;
  d.lower_idler_size = 14;
  d.tire_diameter = 750;
  d.tire_diameter_front = 750;
  d.derailleur = catalogue_derailleur(preset);
  return bike;
}

// States whose axle moves straight back from `stay` by `step` mm a state,
// `rise` mm above the BB.
std::vector<Points> axle_states(double stay, double step, int count, double rise = 0.0) {
  std::vector<Points> states(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    Points& p = states[static_cast<std::size_t>(i)];
    p[pivrax::BB] = {0, 0};
    // State i puts the axle stay + step·i behind the BB: stay 435 and step 1 over 6 states run the
    // axle from -435 to -440.
    p[pivrax::REAR_WHEEL] = {-(stay + step * i), rise};
    // Both idlers stay at the same place in every state, as if mounted on the frame.
    p[pivrax::IDLER] = {-60, 140};
    p[pivrax::LOWER_IDLER] = {-120, -60};
  }
  return states;
}

DrivetrainReport report_of(const BikeInput& bike, const std::vector<Points>& states, std::int64_t saved = 0) {
  ReportInput in;
  in.bike = &bike;
  in.states = &states;
  // Sag is the middle state: 10 states give index 5 and 6 states index 3; no states give no sag.
  in.sag_state = states.empty() ? std::nullopt : std::optional<std::size_t>(states.size() / 2);
  // Zero leaves the chain to the sizing rules; a nonzero count is taken as the chain actually
  // used, as LockedChainAndTwoChains shows.
  in.saved_links = saved;
  const auto r = rules::build_report(in);
  EXPECT_TRUE(r);
  // A failed build records a test failure and hands back an empty report, so later checks fail
  // instead of crashing.
  return r.value_or(DrivetrainReport{});
}

const rules::DrivetrainCheck* find_check(const DrivetrainReport& r, const std::string& id) {
  for (const auto& c : r.checks) {
    if (c.id == id) return &c;
  }
  // Callers that dereference the result rely on the check being listed for the preset.
  return nullptr;
}

// Open belt around two pulleys of radii R and r at centre distance d.
double open_belt(double d, double R, double r) {
  // phi tilts the straight runs against the centre line; the first pulley wraps π + 2φ and the
  // second π − 2φ, and each straight run is √(d² − (R − r)²). It needs |R − r| ≤ d, and R < r
  // simply makes phi negative.
  const double phi = std::asin((R - r) / d);
  return 2.0 * std::sqrt(d * d - (R - r) * (R - r)) + R * (std::numbers::pi + 2 * phi) +
         r * (std::numbers::pi - 2 * phi);
}

// Rule e rounds the loop up to whole pitches, adds 2 and rounds up to even: 1560 / 12.7 = 122.8 →
// 123, then 125 → 126.
TEST(DrivetrainSizing, RulesRoundUpToEvenLinksWithinTheLongestChain) {
  EXPECT_EQ(rules::links_rule_e(1442.4), 116);  // 114 pitches
  EXPECT_EQ(rules::links_rule_e(1560.0), 126);
  EXPECT_EQ(rules::links_rule_s(1500.0, 1560.0), 126);  // 119 + 6 -> 126 beats 123 -> 124
  EXPECT_EQ(rules::links_rule_s(std::nullopt, 1560.0), 124);
  EXPECT_EQ(rules::links_rule_t(1442.4, 1600.0), 120);   // (1442.4 + 57) / 12.7 -> 119 -> 120
  EXPECT_EQ(rules::links_rule_t(std::nullopt, 1442.4), 120);
  EXPECT_EQ(rules::links_rule_d(1442.4), 112);
  EXPECT_EQ(rules::links_rule_d(0.0), std::nullopt);
  // 4950 / 12.7 = 389.8 → 390, plus 2 gives 392 links, still within 5000 mm.
  EXPECT_EQ(rules::links_rule_e(4950.0), 392);
  EXPECT_EQ(rules::links_rule_e(4990.0), std::nullopt);  // 396 links is past 5000 mm
  EXPECT_EQ(rules::links_rule_e(5000.0), std::nullopt);
  // A NaN or absent loop length yields no link count.
  EXPECT_EQ(rules::links_rule_e(std::nan("")), std::nullopt);
  EXPECT_EQ(rules::links_rule_e(std::nullopt), std::nullopt);
}

TEST(DrivetrainSizing, BigBigLoopIsTheOpenBeltAndSizesFromItsLongestState) {
  const BikeInput bike = drivetrain("sram-eagle");
  const double R = pivrax::pitch_radius(32), r = pivrax::pitch_radius(51);
  for (double d : {380.0, 435.0, 470.5}) {
    Points p = axle_states(d, 0, 1)[0];
    // Without idlers the sizing loop is the open belt around the 32-tooth ring and the 51-tooth
    // cog, to 1e-9.
    const auto len = rules::sizing_loop_length(p, bike.solver_info, bike.drivetrain_info, 51);
    ASSERT_TRUE(len);
    EXPECT_NEAR(*len, open_belt(d, R, r), 1e-9);
  }
  // The axle first moves back, then forward again: the longest loop lies inside the travel.
  std::vector<Points> states = axle_states(430, 2, 9);
  // States 5..8 copy the axle x of states 3..0, so the axle runs 430 → 438 and back; the longest
  // loop is at state 4, 438 mm back.
  for (std::size_t i = 5; i < states.size(); ++i) states[i][pivrax::REAR_WHEEL].x = states[8 - i][pivrax::REAR_WHEEL].x;
  const DrivetrainReport rep = report_of(bike, states);
  const double lmax = open_belt(438, R, r);
  const double pitches = std::ceil(lmax / 12.7);
  // Sizing uses the longest state: whole pitches plus 2, rounded up to even, as in rule e.
  EXPECT_EQ(rep.sized_links, static_cast<std::int64_t>(2 * std::ceil((pitches + 2) / 2)));
  EXPECT_EQ(rep.chain_links_used, rep.sized_links);
  EXPECT_TRUE(rep.chain_path_valid);
  EXPECT_EQ(rep.family, "sram-eagle");
}

TEST(DrivetrainSizing, IdlersAndCrossingLoops) {
  BikeInput bike = drivetrain("sram-eagle");
  bike.solver_info.uses_idler = 1;
  Points p = axle_states(435, 0, 1)[0];
  const auto over_idler = rules::sizing_loop_length(p, bike.solver_info, bike.drivetrain_info, 51);
  ASSERT_TRUE(over_idler);
  // Routing over the idler lengthens the loop beyond the plain two-pulley belt.
  EXPECT_GT(*over_idler, open_belt(435, pivrax::pitch_radius(32), pivrax::pitch_radius(51)));
  // An idler sitting inside the chainring cannot carry the chain.
  p[pivrax::IDLER] = {0, 5};
  // An idler centred 5 mm from the BB sits inside the ring, so no loop is returned.
  EXPECT_FALSE(rules::sizing_loop_length(p, bike.solver_info, bike.drivetrain_info, 51));
  // Coincident ring and cog.
  bike.solver_info.uses_idler = 0;
  p[pivrax::REAR_WHEEL] = p[pivrax::BB];
  // Ring and cog on one centre leave the belt undefined, so no loop is returned.
  EXPECT_FALSE(rules::sizing_loop_length(p, bike.solver_info, bike.drivetrain_info, 51));
}

TEST(DrivetrainChart, EntriesByChainstayAndChainring) {
  EXPECT_EQ(ttype_chart::chart_links(437.4, 34), 118);
  EXPECT_EQ(ttype_chart::chart_links(415, 30), 112);
  EXPECT_EQ(ttype_chart::chart_links(505.4, 48), 136);
  EXPECT_EQ(ttype_chart::chart_links(421.4, 32), 114);
  // 421.5 still reads the 114 entry, the one filed under a 422 chainstay.
  EXPECT_EQ(ttype_chart::chart_links(421.5, 32), 114);  // 422: second row
  // Chainstays outside the chart's rows (414, 506) and ring sizes it lacks (35, 33.5, 50) give no
  // entry.
  EXPECT_EQ(ttype_chart::chart_links(414, 34), std::nullopt);
  EXPECT_EQ(ttype_chart::chart_links(506, 34), std::nullopt);
  EXPECT_EQ(ttype_chart::chart_links(437, 35), std::nullopt);
  EXPECT_EQ(ttype_chart::chart_links(437, 33.5), std::nullopt);
  EXPECT_EQ(ttype_chart::chart_links(437, 50), std::nullopt);
}

struct CheckCase {
  std::string name;
  std::string preset;
  double stay;
  double growth_per_state;  // mm of axle travel back per state (10 states)
  std::vector<double> cassette;
  std::string id;
  // Unset when the check could not be judged; the cases here all expect a verdict.
  std::optional<bool> pass;
  std::string severity;
};

TEST(DrivetrainChecks, EachRulePassesAndFailsWithItsSeverity) {
  const std::vector<double> sgs = {51, 45, 39, 33, 28, 24, 21, 18, 16, 14, 12, 10};
  const std::vector<CheckCase> cases = {
      {"chainstay 419", "shimano-m8100-sgs", 419, 0, sgs, "minChainstay", false, "error"},
      {"chainstay 420", "shimano-m8100-sgs", 420, 0, sgs, "minChainstay", true, "error"},
      {"eagle chainstay 424", "sram-eagle", 424, 0, sgs, "minChainstay", false, "error"},
      {"growth 45", "sram-eagle", 430, 2.5, sgs, "chainGrowth", true, "error"},
      {"growth 63", "sram-eagle", 430, 3.5, sgs, "chainGrowth", false, "error"},
      {"dh growth 63", "sram-ttype-dh", 430, 3.5, {24, 21, 18, 16, 14, 12, 11}, "chainGrowth", true, "error"},
      {"cog 51 of 51", "shimano-m8100-sgs", 435, 0, sgs, "maxCog", true, "error"},
      {"cog 52 of 51", "shimano-m8100-sgs", 435, 0, {52, 45, 39, 33, 28, 24, 21, 18, 16, 14, 12, 11}, "maxCog",
       false, "error"},
      {"cog 30 of 28, tolerated 36", "shimano-m820", 435, 0, {30, 24, 21, 18, 16, 14, 12, 11}, "maxCog", false,
       "warning"},
      {"cog 40 of 28, tolerated 36", "shimano-m820", 435, 0, {40, 24, 21, 18, 16, 14, 12, 11}, "maxCog", false,
       "error"},
      {"t-type cog 52 exactly", "sram-ttype", 435, 0, {52, 44, 38, 32, 28, 24, 21, 18, 16, 14, 12, 10}, "maxCog",
       true, "error"},
      {"t-type cog 51 not 52", "sram-ttype", 435, 0, sgs, "maxCog", false, "error"},
      {"capacity 41", "shimano-m8100-sgs", 435, 0, sgs, "capacity", true, "error"},
      {"capacity 42", "shimano-m8100-sgs", 435, 0, {51, 45, 39, 33, 28, 24, 21, 18, 16, 14, 12, 9}, "capacity",
       false, "error"},
      {"chart 437", "sram-ttype", 437.4, 0, sgs, "chart", true, "error"},
      {"chart 414", "sram-ttype", 414, 0, sgs, "chart", false, "error"},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    BikeInput bike = drivetrain(c.preset);
    // Every case uses a 34-tooth ring, which the chart rows for 437.4 and 414 are read with.
    bike.drivetrain_info.chainring_size = 34;
    bike.drivetrain_info.cassette_size = c.cassette;
    // Ten states, so sag is state 5 and chain growth spans nine steps.
    const DrivetrainReport r = report_of(bike, axle_states(c.stay, c.growth_per_state, 10));
    const auto* check = find_check(r, c.id);
    ASSERT_TRUE(check);
    EXPECT_EQ(check->pass, c.pass);
    EXPECT_EQ(std::string(check->severity), c.severity);
  }
}

TEST(DrivetrainChecks, FamiliesListTheirChecksWithLimitsAndSources) {
  struct Expect {
    std::string preset;
    std::vector<std::string> ids;
  };
  for (const Expect& e : std::vector<Expect>{
           {"shimano-m8100-sgs", {"minChainstay", "maxCog", "capacity", "derailleurFit"}},
           {"sram-eagle", {"minChainstay", "chainGrowth", "maxCog", "derailleurFit"}},
           {"sram-gx-dh", {"minChainstay", "maxCog", "derailleurFit"}},
           {"sram-ttype", {"minChainstay", "chainGrowth", "maxCog", "chart", "derailleurFit"}},
           {"sram-ttype-dh", {"minChainstay", "chainGrowth", "maxCog", "derailleurFit"}},
       }) {
    SCOPED_TRACE(e.preset);
    const DrivetrainReport r = report_of(drivetrain(e.preset), axle_states(435, 1, 10));
    std::vector<std::string> ids;
    for (const auto& c : r.checks) ids.push_back(c.id);
    EXPECT_EQ(ids, e.ids);
  }
  const DrivetrainReport gx = report_of(drivetrain("sram-gx-dh"), axle_states(435, 1, 10));
  // Each check carries its own limit and source text from the family's data.
  EXPECT_EQ(find_check(gx, "minChainstay")->limit, 425);
  EXPECT_EQ(find_check(gx, "minChainstay")->source, "SRAM FFS 2024 p12");
  EXPECT_EQ(find_check(gx, "maxCog")->source, "SRAM GX DH RD spec");
  const DrivetrainReport dh = report_of(drivetrain("sram-ttype-dh"), axle_states(435, 1, 10));
  EXPECT_EQ(find_check(dh, "chainGrowth")->limit, 90);
  EXPECT_EQ(find_check(dh, "chainGrowth")->source, "SRAM Eagle/DH Transmission FFS");
  EXPECT_EQ(std::string(find_check(dh, "maxCog")->comparison), "exactly");
  // The T-type chart is only read without idlers.
  BikeInput idler = drivetrain("sram-ttype");
  idler.solver_info.uses_idler = 1;
  // With an idler the chart is not consulted, so no chart check appears at all.
  EXPECT_EQ(find_check(report_of(idler, axle_states(437.4, 1, 10)), "chart"), nullptr);
}

TEST(DrivetrainChecks, TTypeChartElseRuleT) {
  BikeInput bike = drivetrain("sram-ttype");
  bike.drivetrain_info.chainring_size = 34;
  // 437.4 mm with a 34-tooth ring reads 118 links straight from the chart.
  EXPECT_EQ(report_of(bike, axle_states(437.4, 0, 5)).sized_links, 118);
  const auto states = axle_states(414, 0, 5);
  // 414 mm is off the chart, so sizing falls back to rule t. The first state's loop is the longest
  // because step 0 keeps every state alike.
  const double top = *rules::sizing_loop_length(states[0], bike.solver_info, bike.drivetrain_info, 51);
  EXPECT_EQ(report_of(bike, states).sized_links, rules::links_rule_t(top, std::nullopt));
}

TEST(DrivetrainChecks, LockedChainAndTwoChains) {
  const BikeInput bike = drivetrain("shimano-m8100-sgs");
  const auto states = axle_states(435, 1, 6);
  // A locked 128-link chain is reported as used and flagged as needing two chains, while
  // sized_links still gives the rules' own count.
  const DrivetrainReport locked = report_of(bike, states, 128);
  EXPECT_EQ(locked.chain_links_used, 128);
  EXPECT_TRUE(locked.requires_two_chains);
  EXPECT_NE(locked.sized_links, 128);
  // A 126-link lock raises no two-chain flag.
  EXPECT_FALSE(report_of(bike, states, 126).requires_two_chains);
}

TEST(DrivetrainFit, PosesJudgeTheChainInEveryGear) {
  const BikeInput bike = drivetrain("shimano-m8100-sgs");
  // The axle rises 10 mm above the BB in every state.
  const auto states = axle_states(435, 1, 6, 10);
  const DrivetrainReport sized = report_of(bike, states);
  const auto* fit = find_check(sized, "derailleurFit");
  ASSERT_TRUE(fit);
  ASSERT_TRUE(fit->pass);
  // The check passes exactly when the poses found no fit issue.
  EXPECT_EQ(*fit->pass, !sized.fit_issue.has_value());
  EXPECT_EQ(fit->source, "Kinetrix derailleur model (estimated geometry)");
  EXPECT_EQ(sized.chain_too_short, std::nullopt);

  // Far too short: the big cog bottoms out first.
  const DrivetrainReport short_chain = report_of(bike, states, 100);
  ASSERT_TRUE(short_chain.fit_issue);
  EXPECT_EQ(short_chain.fit_issue->state, "bottomedOut");
  // chain_too_short names the 51-tooth cog, where the short chain bottoms out.
  EXPECT_EQ(short_chain.chain_too_short, 51);
  EXPECT_EQ(find_check(short_chain, "derailleurFit")->pass, false);

  // Far too long: the cage cannot take the slack.
  const DrivetrainReport long_chain = report_of(bike, states, 150);
  ASSERT_TRUE(long_chain.fit_issue);
  EXPECT_NE(long_chain.fit_issue->state, "ok");
  EXPECT_NE(long_chain.fit_issue->state, "bottomedOut");
  // A long chain fails in some real gear and reports a state other than ok or bottomedOut, without
  // setting chain_too_short.
  EXPECT_GE(long_chain.fit_issue->gear, 1);
  EXPECT_EQ(long_chain.chain_too_short, std::nullopt);
}

TEST(DrivetrainFit, NoGeometryOrNoDerailleur) {
  BikeInput bike = drivetrain("shimano-m8100-sgs");
  bike.drivetrain_info.derailleur->geometry.reset();
  const auto states = axle_states(435, 1, 6);
  const DrivetrainReport r = report_of(bike, states);
  // Without derailleur geometry no pose is built, so the fit is unjudged and b-tension stays 0;
  // sizing still works.
  EXPECT_EQ(find_check(r, "derailleurFit")->pass, std::nullopt);
  EXPECT_EQ(find_check(r, "derailleurFit")->source, "Kinetrix derailleur model");
  EXPECT_EQ(r.b_angle_deg, 0.0);
  EXPECT_TRUE(r.sized_links);

  // A sag state past the states counts as none: no poses, no b-tension.
  const BikeInput sgs6 = drivetrain("shimano-m8100-sgs");
  // Sag index 6 of 6 states is past the end and counts as no sag.
  ReportInput past{&sgs6, &states, states.size(), 0};
  const auto no_sag = rules::build_report(past);
  ASSERT_TRUE(no_sag);
  EXPECT_EQ(find_check(*no_sag, "derailleurFit")->pass, std::nullopt);
  EXPECT_EQ(no_sag->b_angle_deg, 0.0);

  bike.drivetrain_info.derailleur.reset();
  ReportInput in{&bike, &states, 2, 0};
  // With no derailleur at all the report cannot be built.
  EXPECT_FALSE(rules::build_report(in));

  // Without states nothing can be judged, and nothing fails.
  const BikeInput sgs = drivetrain("shimano-m8100-sgs");
  const std::vector<Points> none;
  const DrivetrainReport empty = report_of(sgs, none);
  EXPECT_EQ(empty.sized_links, std::nullopt);
  EXPECT_EQ(empty.chain_links_used, std::nullopt);
  // An empty run leaves no invalid path to flag, so the path counts as valid.
  EXPECT_TRUE(empty.chain_path_valid);
  EXPECT_EQ(find_check(empty, "minChainstay")->pass, std::nullopt);
  EXPECT_EQ(find_check(empty, "derailleurFit")->pass, std::nullopt);
}

TEST(DrivetrainSizes, LinkOffsetsFollowTheRearAxle) {
  const BikeInput bike = drivetrain("sram-eagle");
  const auto states = axle_states(435, 1, 6);
  ReportInput in{&bike, &states, 3, 0};
  // Three sizes whose rear axle sits 10 mm farther back, unchanged, and 40 mm farther back than
  // the drawn frame.
  const std::vector<rules::SizeOffset> offsets = {{{0, 0}, {-10, 0}}, {{0, 0}, {0, 0}}, {{0, 0}, {-40, 0}}};
  // A BB attachment of 0 keeps the BB on the frame, so every size's offset can be worked out.
  const auto on_frame = rules::drivetrain_report_for_size(in, offsets, std::uint8_t{0});
  ASSERT_TRUE(on_frame);
  // 10 mm longer stay: about 20 mm of chain, one pair of links; 40 mm: 80 mm, four pairs... rounded up.
  EXPECT_EQ(on_frame->link_offset_by_size, (std::vector<std::optional<std::int64_t>>{2, 0, 8}));
  // The BB on a link: only the selected size is known.
  const auto on_link = rules::drivetrain_report_for_size(in, offsets, std::nullopt);
  EXPECT_EQ(on_link->link_offset_by_size, (std::vector<std::optional<std::int64_t>>{std::nullopt, 0, std::nullopt}));
  // Plain build_report, with no size offsets given, leaves the list empty.
  EXPECT_TRUE(rules::build_report(in)->link_offset_by_size.empty());
}

TEST(SprocketClearance, OverlapsMergeIntoRowsOfStates) {
  BikeInput bike = drivetrain("sram-eagle");
  bike.solver_info.uses_idler = 1;
  bike.solver_info.uses_lower_idler = 1;
  std::vector<Points> states = axle_states(435, 0, 25);
  // The lower idler is pushed onto the upper idler in states 10..14 and 20 only.
  for (int i : {10, 11, 12, 13, 14, 20}) states[static_cast<std::size_t>(i)][pivrax::LOWER_IDLER] = {-60, 110};
  const auto over = clearance::sprocket_clearance_over(states, bike.solver_info, bike.drivetrain_info);
  ASSERT_EQ(over.size(), 1u);
  EXPECT_EQ(over[0].issue, "idlersOverlap");
  using Rows = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  // Neighbouring states merge into one row of first and last index; the lone state 20 makes its
  // own row.
  EXPECT_EQ(over[0].rows, (Rows{{10, 14}, {20, 20}}));

  // An idler within the chainring's reach, judged at one pose.
  Points p = states[0];
  p[pivrax::IDLER] = {30, 40};
  const auto at = clearance::sprocket_clearance_at(p, bike.solver_info, bike.drivetrain_info);
  ASSERT_EQ(at.size(), 1u);
  EXPECT_EQ(at[0].issue, "idlerOverlapsChainring");
  // A single-pose check has no states, so it reports no rows.
  EXPECT_FALSE(at[0].rows);
  // Idlers that are switched off or too small never count.
  bike.drivetrain_info.idler_size = 1;
  EXPECT_TRUE(clearance::sprocket_clearance_at(p, bike.solver_info, bike.drivetrain_info).empty());
  bike.solver_info.uses_idler = 0;
  bike.drivetrain_info.idler_size = 16;
  EXPECT_TRUE(clearance::sprocket_clearance_at(p, bike.solver_info, bike.drivetrain_info).empty());
}

TEST(ClientResult, SixBarSolveAnswersEveryKeyInOrder) {
  const std::string answer = pivrax::solve_bike(pivrax::testing::read_fixture("bikes/six-bar.json"));
  // ordered_json keeps the answer's key order, so the comparison below checks order as well as
  // names.
  const auto doc = nlohmann::ordered_json::parse(answer);
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc.items()) keys.push_back(k);
  const std::vector<std::string> expected = {
      "d_shock", "d_shockRaw", "d_wheel_vert", "d_wheel_path", "d_daq", "leverage", "leverage_h", "leverage_bump",
      "leverage_daq", "leverage_daq_shock", "antisquat", "antisquat_s", "antirise", "antirise_s", "progression",
      "progression_s", "pedal_kickback", "pedal_kickback_s", "chaingrowth", "chaingrowth_total", "axle_path",
      "forces", "leverage_diff", "wheel_force", "wheel_rate", "wheel_rate_smooth", "wheel_prog", "energy",
      "spring_force", "antisquat_by_cog", "antisquat_s_by_cog", "pedal_kickback_by_cog", "pedal_kickback_s_by_cog",
      "chaingrowth_by_cog", "chaingrowth_total_by_cog", "drivetrain", "invalidAttachments", "sprocketClearance",
      "status"};
  ASSERT_EQ(keys, expected);

  const auto& dt = doc["drivetrain"];
  std::vector<std::string> report_keys;
  for (const auto& [k, v] : dt.items()) report_keys.push_back(k);
  EXPECT_EQ(report_keys, (std::vector<std::string>{"family", "chainLinksUsed", "sizedLinks", "linkOffsetBySize",
                                                   "requiresTwoChains", "bAngleDeg", "fitIssue", "chainTooShort",
                                                   "chainPathValid", "checks"}));
  for (const auto& c : dt["checks"]) {
    std::vector<std::string> check_keys;
    for (const auto& [k, v] : c.items()) check_keys.push_back(k);
    EXPECT_EQ(check_keys,
              (std::vector<std::string>{"id", "value", "limit", "comparison", "pass", "severity", "source"}));
  }
  // The family is the preset family the fixture's derailleur belongs to.
  EXPECT_EQ(dt["family"], "shimano-12");
  // The sized chain fits in every gear at top-out, sag and bottom-out.
  EXPECT_TRUE(dt["fitIssue"].is_null());
  EXPECT_EQ(dt["checks"].back()["id"], "derailleurFit");
  EXPECT_EQ(dt["checks"].back()["pass"], true);
  EXPECT_TRUE(dt["sizedLinks"].is_number_integer());
  // Two sizes; the larger one has a 10 mm longer chainstay.
  EXPECT_EQ(dt["linkOffsetBySize"], nlohmann::ordered_json::parse("[0, 2]"));
  EXPECT_EQ(doc["antisquat_by_cog"].size(), 12u);
  // One force entry per solved state.
  EXPECT_EQ(doc["forces"].size(), doc["d_shock"].size());
}

TEST(ClientResult, SolveWithoutDerailleurWritesNullAndClearanceOverStates) {
  auto bike = nlohmann::ordered_json::parse(pivrax::testing::read_fixture("bikes/six-bar.json"));
  bike["drivetrainInfo"]["derailleur"] = nullptr;
  bike["solverInfo"]["usesIdler"] = 1;
  bike["solverInfo"]["usesLowerIdler"] = 1;
  bike["drivetrainInfo"]["lowerIdlerSize"] = 14;
  // Point 16 moves the lower idler onto the upper one; with both on the frame they overlap in
  // every state.
  bike["points"][16] = {-60, 110};  // against the upper idler at every state (both on the frame)
  const auto doc = nlohmann::ordered_json::parse(pivrax::solve_bike(bike.dump()));
  ASSERT_TRUE(doc.contains("d_shock")) << doc.dump();
  EXPECT_TRUE(doc["drivetrain"].is_null());
  const auto last = doc["d_shock"].size() - 1;
  // The single overlap row spans every state, from 0 to the last.
  EXPECT_EQ(doc["sprocketClearance"],
            nlohmann::ordered_json::parse(R"([{"issue":"idlersOverlap","rows":[[0,)" + std::to_string(last) + "]]}]"));

  // A refused bike reports the clearance at its one pose.
  bike["drivetrainInfo"]["chainringSize"] = 1;
  const auto refused = nlohmann::ordered_json::parse(pivrax::solve_bike(bike.dump()));
  EXPECT_EQ(refused["sprocketClearance"], nlohmann::ordered_json::parse(R"([{"issue":"idlersOverlap","rows":null}])"));
}

}  // namespace
