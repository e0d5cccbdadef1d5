/*
 * Tests the travel sweep: build_travel_sweep steps the shock through its stroke on a chip's solver
 * settings, and records each state's points, per-link transforms, instant centre, shock length and
 * a termination reason. pack_travel_sweep flattens the record into a float buffer with an 8-value
 * header, and solve_sweep goes from JSON text to the same buffer, returning a fixed error buffer
 * on bad input. The tests check the motion against rigid-link geometry and the buffer layout
 * against its length formula.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <vector>

#include "chip_bikes.hpp"
#include "pivrax.hpp"
#include "sweep.hpp"
#include "test_support.hpp"

namespace {

using namespace pivrax;
using chip_bikes::solver_info;

// Takes the chip's solver settings for the stroke and overrides only the pull shock flag.
sweep::SweepRecord sweep_of(const linkage_fixtures::Bike& b, double stroke, double resolution, bool pull = false) {
  ChipSolverInfo si = solver_info(b, stroke);
  si.uses_pull_shock = pull ? 1 : 0;
  return sweep::build_travel_sweep(b.points, si, stroke, resolution);
}

// 8 header values, Q link ids, then 43 + 3Q values per state. For example, B = 2 and Q = 3 give 8
// + 3 + 2 * 52 = 115.
std::size_t expected_length(std::size_t B, std::size_t Q) { return 8 + Q + B * (43 + 3 * Q); }

// Tests that a single pivot sweep turns the axle about the main pivot.
TEST(TravelSweep, SinglePivotTurnsTheAxleAboutTheMainPivot) {
  const auto b = linkage_fixtures::single_pivot_bike(false);
  const auto r = sweep_of(b, 55, 0.5);
  EXPECT_FALSE(r.error);
  EXPECT_EQ(r.termination, sweep::Termination::Full);
  ASSERT_GT(r.states.size(), 100u);
  EXPECT_NEAR(r.shock_lengths.back(), r.shock_lengths.front() - 55, 0.5);
  const Points& p0 = b.points;
  const double radius = distance(p0[FR_L1], p0[REAR_WHEEL]);
  const double angle0 = math_utils::theta_x(p0[FR_L1], p0[REAR_WHEEL]);
  for (std::size_t k = 0; k < r.states.size(); ++k) {
    SCOPED_TRACE(k);
    const Points& p = r.states[k];
    EXPECT_NEAR(distance(p[FR_L1], p[REAR_WHEEL]), radius, 1e-9);
    // Points on the frame, the front end and the rider stay where they started.
    for (int i : {FR_L1, SHOCK_START, BRAKE_PIVOT, BRAKE_END, DAQ2, SPARE2, COG, FRONT_WHEEL}) EXPECT_EQ(p[i], p0[i]);
    ASSERT_EQ(r.transforms[k].count, 1);
    const auto& t = r.transforms[k].entries[0];
    EXPECT_EQ(t.link, 1);
    // The single transform is a pure rotation about the pivot: the wrapped change in the arm's
    // angle since state 0.
    EXPECT_NEAR(t.rot, math_utils::wrap(math_utils::theta_x(p[FR_L1], p[REAR_WHEEL]) - angle0), 1e-9);
    EXPECT_EQ(t.dx, 0.0);
    EXPECT_EQ(t.dy, 0.0);
    // The instant centre of a single pivot is the pivot itself.
    EXPECT_NEAR(distance(r.instant_centers[k], p0[FR_L1]), 0.0, 1e-9);
    EXPECT_NEAR(r.shock_lengths[k], distance(p[SHOCK_START], p[SHOCK_END]), 1e-12);
    // Each step shortens the shock by about the 0.5 mm resolution.
    if (k > 0) EXPECT_NEAR(r.shock_lengths[k - 1] - r.shock_lengths[k], 0.5, 0.05);
  }
}

// Tests that every link keeps its length and that the recorded transforms reproduce the links'
// motion.
TEST(TravelSweep, EveryLinkKeepsItsLengthAndTheTransformsCarryTheLinks) {
  struct Case {
    const char* name;
    linkage_fixtures::Bike bike;
    std::vector<int> ids;
  };
  for (const auto& c : {Case{"four bar", chip_bikes::rocker_four_bar(), {1, 2, 3}},
                        Case{"six bar, brake arm", chip_bikes::driven_six_bar(), {1, 2, 3, 4, 5, 6, 7}}}) {
    SCOPED_TRACE(c.name);
    const auto r = sweep_of(c.bike, 55, 0.5);
    EXPECT_FALSE(r.error);
    ASSERT_GT(r.states.size(), 100u);
    std::vector<int> ids;
    for (const auto& t : r.transforms[0]) ids.push_back(t.link);
    EXPECT_EQ(ids, c.ids);
    const Points& p0 = c.bike.points;
    const LinkLengths lengths0 = linkage::get_link_lengths(p0);
    // A four bar uses the first 4 link lengths and the six bar case the first 8.
    const std::size_t used = c.ids.size() == 3 ? 4 : 8;
    for (std::size_t k = 0; k < r.states.size(); ++k) {
      SCOPED_TRACE(k);
      const Points& p = r.states[k];
      const LinkLengths lengths = linkage::get_link_lengths(p);
      for (std::size_t i = 0; i < used; ++i) EXPECT_NEAR(lengths[i], lengths0[i], 1e-9) << i;
      // Link 2 (carrying the axle) moves with its cumulative transform from P5.
      const auto& link2 = r.transforms[k].entries[1];
      // Link 2's translation carries L1_L2 from its start, and its rotation about that point
      // carries the axle.
      EXPECT_NEAR(distance(p[L1_L2], p0[L1_L2] + Vec2{link2.dx, link2.dy}), 0.0, 1e-9);
      const Vec2 axle = p[L1_L2] + math_utils::rotate(p0[REAR_WHEEL] - p0[L1_L2], link2.rot);
      EXPECT_NEAR(distance(axle, p[REAR_WHEEL]), 0.0, 1e-9);
      // Link 3 turns about its frame pivot.
      const auto& link3 = r.transforms[k].entries[2];
      EXPECT_NEAR(distance(p[L3_FR] + math_utils::rotate(p0[L2_L3] - p0[L3_FR], link3.rot), p[L2_L3]), 0.0, 1e-9);
    }
  }
}

// Tests the buffer's shape and termination on edge cases.
TEST(TravelSweep, BufferShapesAndEnds) {
  const auto four = chip_bikes::rocker_four_bar();
  struct Case {
    const char* name;
    sweep::SweepRecord r;
    std::size_t states;  // 0: many
    bool error;
    sweep::Termination termination;
  };
  const std::vector<Case> cases{
      {"no stroke", sweep_of(four, 0, 0.5), 1, false, sweep::Termination::Full},
      {"too fine", sweep_of(four, 55, 0.05), 1, true, sweep::Termination::Full},
      {"not a number", sweep_of(four, 55, std::nan("")), 1, true, sweep::Termination::Full},
      {"finest", sweep_of(four, 55, 0.1), 0, false, sweep::Termination::Full},
      {"coarse", sweep_of(four, 55, 5), 0, false, sweep::Termination::Full},
      // The axle of the crank-rocker turns back down part way.
      {"locks", sweep_of(linkage_fixtures::four_bar_bike(), 55, 0.5), 0, true, sweep::Termination::Lock},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto& r = c.r;
    if (c.states) {
      EXPECT_EQ(r.states.size(), c.states);
    } else {
      EXPECT_GT(r.states.size(), 5u);
    }
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.termination, c.termination);
    const auto buf = sweep::pack_travel_sweep(r);
    const std::size_t Q = r.transforms[0].count;
    EXPECT_EQ(buf.size(), expected_length(r.states.size(), Q));
    // Header fields shown here: 2 at index 0, the state count at index 2, 20 at index 3, and the
    // termination code at index 7.
    EXPECT_EQ(buf[0], 2.0f);
    EXPECT_EQ(buf[2], static_cast<float>(r.states.size()));
    EXPECT_EQ(buf[3], 20.0f);
    EXPECT_EQ(buf[7], static_cast<float>(static_cast<int>(c.termination)));
    // State 0 carries no motion yet.
    for (std::size_t i = 0; i < Q; ++i) EXPECT_EQ(r.transforms[0].entries[i].rot, 0.0);
  }
  // The rejected sweep records no link transforms, so Q = 0.
  EXPECT_EQ(cases[1].r.transforms[0].count, 0);
}

// Tests that a pull shock sweeps towards a longer shock.
TEST(TravelSweep, PullShockSweepsTowardsLongerShock) {
  const auto r = sweep_of(chip_bikes::rocker_four_bar(), 40, 0.5, true);
  // shock_dir is -1, so travel measured with the sign grows at every step even though the length
  // increases.
  EXPECT_EQ(r.shock_dir, -1.0);
  ASSERT_GT(r.states.size(), 50u);
  for (std::size_t k = 1; k < r.states.size(); ++k) {
    EXPECT_GT((r.shock_lengths[0] - r.shock_lengths[k]) * r.shock_dir,
              (r.shock_lengths[0] - r.shock_lengths[k - 1]) * r.shock_dir);
  }
  const auto buf = sweep::pack_travel_sweep(r);
  EXPECT_EQ(buf[6], -1.0f);
}

TEST(TravelSweep, SolveSweepAnswers) {
  // Header of an empty, failed sweep, returned for unreadable JSON and for an unknown chip index.
  const std::vector<float> error_buffer{2, 1, 0, 20, 0, 0, 1, 0};
  EXPECT_EQ(solve_sweep("{not json", 0.5), error_buffer);
  auto doc = pivrax::testing::four_bar();
  doc["solverInfo"]["selectedChip"] = 7;
  EXPECT_EQ(solve_sweep(doc.dump(), 0.5), error_buffer);

  // A chip that fails is swept from the bike's own points.
  doc["solverInfo"]["selectedChip"] = 0;
  // Chip 0 is given a 300 mm shock length. The chip fails, and the sweep falls back to the
  // document's own points.
  doc["solverInfo"]["chipConfigs"][0]["shockLength"] = 300;
  const auto buf = solve_sweep(doc.dump(), 0.5);
  ASSERT_GT(buf.size(), 8u);
  const std::size_t Q = static_cast<std::size_t>(buf[4]);
  EXPECT_EQ(Q, 3u);
  EXPECT_EQ(buf.size(), expected_length(static_cast<std::size_t>(buf[2]), Q));
  const auto& p = doc["points"];
  // Reads the value after the header, the Q ids, B more values and 2 more, and compares it with
  // the x of the document's point 1.
  EXPECT_EQ(buf[8 + Q + static_cast<std::size_t>(buf[2]) + 2], p[1][0].get<float>());
}

}  // namespace
