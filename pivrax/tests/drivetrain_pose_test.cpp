/*
 * Tests the drivetrain pose solver on a fixed hardtail-like scene built from catalogue derailleur
 * presets. Each scene is posed in a chosen gear and chain length, and the test checks the chain
 * loop, derailleur mount, cage state and clearance flags that come back. pose_of wraps a scene
 * into a PoseRequest, and polyline_length measures the closed chain path the pose returns. Tangent
 * runs between circles are checked on their own first. Whole poses, the JSON writer, and the
 * b-tension search that feeds its angle back into a pose follow.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>

#include "drivetrain_belt.hpp"
#include "drivetrain_pose.hpp"
#include "models.hpp"
#include "pivrax.hpp"
#include "test_support.hpp"

namespace {

using pivrax::testing::catalogue_derailleur;

using pivrax::BikeInput;
using pivrax::Points;
using pivrax::Vec2;
using namespace pivrax::drivetrain;

// The derailleur presets the page sends, from the shared catalogue data.

// A hardtail-like frame: wheel on the frame, 32-tooth ring, 10-51 cassette.
BikeInput hardtail(const std::string& preset = "shimano-m8100-sgs") {
  BikeInput bike;
  bike.points[pivrax::BB] = {0, 0};
  bike.points[pivrax::REAR_WHEEL] = {-435, 10};
  bike.points[pivrax::FR_L1] = {-40, 60};
  bike.points[pivrax::L1_L2] = {-415, 20};
  bike.points[pivrax::L2_L3] = {-120, 330};
  bike.points[pivrax::L3_FR] = {-30, 320};
  bike.points[pivrax::IDLER] = {-60, 140};
  bike.points[pivrax::LOWER_IDLER] = {-120, -60};
  // Linkage type 0 with the wheel attached to 0 keeps the axle on the frame, so every pose sees
  // the axle at (-435, 10).
  bike.solver_info.linkage_type = 0;
  bike.solver_info.wheel_attached_to = 0;
  auto& d = bike.drivetrain_info;
  d.chainring_size = 32;
  // Listed smallest cog first, so gear g picks cassette_size[12 - g]: gear 1 is the 51-tooth cog
  // and gear 12 the 10-tooth one.
  d.cassette_size = {10, 12, 14, 16, 18, 21, 24, 28, 33, 39, 45, 51};
  d.idler_size = 16;
  d.lower_idler_size = 14;
  d.tire_diameter = 750;
  d.tire_diameter_front = 750;
  d.derailleur = catalogue_derailleur(preset);
  return bike;
}

std::optional<DrivetrainPose> pose_of(const BikeInput& bike, int gear, int links, double b = 0.0) {
  // The bike's own points fill both point fields of the request; b is the b-tension angle and
  // defaults to 0.
  PoseRequest rq{&bike, bike.points, bike.points, gear, links, b};
  return pose::drivetrain_pose(rq);
}

double polyline_length(const std::vector<Vec2>& path) {
  double total = 0.0;
  // The modulo joins the last vertex back to the first, so n vertices give n chords; an empty path
  // never enters the loop and sums to 0.
  for (std::size_t i = 0; i < path.size(); ++i) total += pivrax::distance(path[i], path[(i + 1) % path.size()]);
  return total;
}

TEST(TangentRun, TouchesBothCirclesSquarely) {
  // Every pairing of senses, on circles of different sizes and placements.
  const Circle circles[] = {{{0, 0}, 64.7}, {{-435, 10}, 103.1}, {{-400, -90}, 20.5}, {{-60, 140}, 25.6}};
  for (const auto& a : circles) {
    for (const auto& b : circles) {
      if (&a == &b) continue;
      for (const Sense sa : {Sense::Ccw, Sense::Cw}) {
        for (const Sense sb : {Sense::Ccw, Sense::Cw}) {
          const auto run = tangent_run({a, sa}, {b, sb});
          const double d = pivrax::distance(a.centre, b.centre);
          // Opposite senses make a crossed run that passes between the circles, which only exists
          // when the centres are farther apart than the sum of the radii; otherwise tangent_run
          // must give nothing.
          const bool crossed = sa != sb;
          if (crossed && d < a.radius + b.radius) {
            EXPECT_FALSE(run);
            continue;
          }
          ASSERT_TRUE(run);
          // Unit direction of the run, used for the perpendicular and sense checks below.
          const Vec2 dir = (run->to - run->from) / run->length();
          EXPECT_NEAR(pivrax::distance(run->from, a.centre), a.radius, 1e-9);
          EXPECT_NEAR(pivrax::distance(run->to, b.centre), b.radius, 1e-9);
          // The run is perpendicular to both radii, and leaves each circle
          // in the circle's own sense of turning.
          EXPECT_NEAR(pivrax::dot(dir, run->from - a.centre), 0.0, 1e-9);
          EXPECT_NEAR(pivrax::dot(dir, run->to - b.centre), 0.0, 1e-9);
          // The integer value of Sense carries the sign of its turning, so a positive product
          // means the run leaves the circle turning that way.
          EXPECT_GT(static_cast<int>(sa) * pivrax::cross(run->from - a.centre, dir), 0.0);
          EXPECT_GT(static_cast<int>(sb) * pivrax::cross(run->to - b.centre, dir), 0.0);
        }
      }
    }
  }
}

TEST(DrivetrainPose, ChainClosesInEveryGearForBothMountKinds) {
  for (const std::string preset : {"shimano-m8100-sgs", "sram-ttype"}) {
    const BikeInput bike = hardtail(preset);
    const int links = 114;
    // 12.7 mm per link: 114 links make 1447.8 mm of chain.
    const double chain = links * 12.7;
    for (int gear = 1; gear <= 12; ++gear) {
      const auto p = pose_of(bike, gear, links);
      ASSERT_TRUE(p) << preset << " gear " << gear;
      EXPECT_EQ(p->chain_state, "ok") << preset << " gear " << gear << " stretch " << p->chain_stretch_mm;
      EXPECT_EQ(p->chain_stretch_mm, 0.0);
      // The path's chords fall a little short of the arcs they stand for.
      const double length = polyline_length(p->chain_path);
      EXPECT_LE(length, chain + 1e-6) << preset << " gear " << gear;
      EXPECT_GT(length, chain - 0.5) << preset << " gear " << gear;
      EXPECT_EQ(p->cassette.size(), 12u);
      EXPECT_EQ(p->cog_teeth, bike.drivetrain_info.cassette_size[12 - static_cast<std::size_t>(gear)]);
    }
  }
}

TEST(DrivetrainPose, MountSitsOnTheHangerOrOnTheAxle) {
  const auto hanger = pose_of(hardtail("shimano-m8100-sgs"), 6, 114);
  ASSERT_TRUE(hanger);
  // The hanger preset's mount sits a fixed offset from the axle; the axle-mount preset below puts
  // it exactly on the axle.
  EXPECT_NEAR(pivrax::distance(hanger->derailleur.mount, {-435, 10}), std::sqrt(64.0 + 836.0), 1e-9);
  const auto ttype = pose_of(hardtail("sram-ttype"), 6, 114);
  ASSERT_TRUE(ttype);
  EXPECT_NEAR(pivrax::distance(ttype->derailleur.mount, {-435, 10}), 0.0, 1e-12);
}

TEST(DrivetrainPose, ChainLengthOutsideTheCageRange) {
  const BikeInput bike = hardtail();
  // 160 links in the smallest cog leave more chain than the cage can take up: the cage stops at
  // its wound angle and the stretch goes negative.
  const auto long_chain = pose_of(bike, 12, 160);
  ASSERT_TRUE(long_chain);
  EXPECT_EQ(long_chain->chain_state, "slack");
  EXPECT_LT(long_chain->chain_stretch_mm, 0.0);
  EXPECT_STREQ(long_chain->derailleur.past_stop, "wound");
  const double wound = bike.drivetrain_info.derailleur->geometry->wound_cage_angle_deg;
  EXPECT_DOUBLE_EQ(long_chain->derailleur.cage_angle_deg, wound);
  // The stretch is the loop length less the chain, with the cage at its stop.
  EXPECT_NEAR(polyline_length(long_chain->chain_path) - 160 * 12.7, long_chain->chain_stretch_mm, 0.5);

  // 100 links on the 51-tooth cog are too short, so the cage bottoms out and the stretch is
  // positive.
  const auto short_chain = pose_of(bike, 1, 100);
  ASSERT_TRUE(short_chain);
  EXPECT_EQ(short_chain->chain_state, "bottomedOut");
  EXPECT_GT(short_chain->chain_stretch_mm, 0.0);
}

TEST(DrivetrainPose, NullWhenTheSceneCannotBeBuilt) {
  const BikeInput bike = hardtail();
  // Each case below must refuse the scene: no links, gears 0 and 13 outside 1..12, missing
  // geometry or derailleur, the wheel on an absent link, and a 1-tooth ring.
  EXPECT_FALSE(pose_of(bike, 1, 0));
  EXPECT_FALSE(pose_of(bike, 0, 124));
  EXPECT_FALSE(pose_of(bike, 13, 124));
  BikeInput no_geometry = bike;
  no_geometry.drivetrain_info.derailleur->geometry.reset();
  EXPECT_FALSE(pose_of(no_geometry, 1, 124));
  BikeInput no_derailleur = bike;
  no_derailleur.drivetrain_info.derailleur.reset();
  EXPECT_FALSE(pose_of(no_derailleur, 1, 124));
  BikeInput wheel_on_missing_link = bike;
  wheel_on_missing_link.solver_info.wheel_attached_to = 3;  // a single pivot has link 1 only
  EXPECT_FALSE(pose_of(wheel_on_missing_link, 1, 124));
  BikeInput bad_ring = bike;
  bad_ring.drivetrain_info.chainring_size = 1;
  EXPECT_FALSE(pose_of(bad_ring, 1, 124));
}

TEST(DrivetrainPose, CagePivotEntryNearestTheCogTiesToMoreTeeth) {
  BikeInput bike = hardtail("sram-ttype");
  auto& g = *bike.drivetrain_info.derailleur->geometry;
  // Path entries keyed by 10 and 12 teeth; the single 11-tooth cog is equally near both, so the
  // tie must go to the 12-tooth entry.
  g.cage_pivot_path = {{10, {1, -100}}, {12, {5, -90}}};
  bike.drivetrain_info.cassette_size = {11};
  const auto p = pose_of(bike, 1, 110);
  ASSERT_TRUE(p);
  // T-type: the mount frame's origin is the axle; the pivot must be the
  // 12-tooth entry's, at its distance from the axle.
  EXPECT_NEAR(pivrax::distance(p->derailleur.cage_pivot, {-435, 10}), std::hypot(5.0, 90.0), 1e-9);
}

TEST(DrivetrainPose, LowerGuideClearanceIsJudgedAtFiftyMillimetres) {
  // A chain long enough to leave the cage at its wound stop keeps the pulleys
  // where they are whatever the lower idler does to the chain.
  BikeInput bike = hardtail();
  bike.solver_info.uses_lower_idler = 1;
  // 170 links in the smallest cog wind the cage to its stop, so the pulleys stay put while the
  // lower idler moves.
  const auto base = pose_of(bike, 12, 170);
  ASSERT_TRUE(base);
  ASSERT_STREQ(base->derailleur.past_stop, "wound");
  const Circle lower = base->derailleur.lower_pulley;
  const double li_radius = pivrax::pitch_radius(14);
  // 49.9 and 50.1 sit either side of the 50 mm limit; 40 and 80 sit well inside and outside it.
  for (const double gap : {40.0, 49.9, 50.1, 80.0}) {
    BikeInput b = bike;
    // Straight below the lower pulley, further from the upper one.
    b.points[pivrax::LOWER_IDLER] = lower.centre - Vec2{0.0, lower.radius + li_radius + gap};
    const auto p = pose_of(b, 12, 170);
    ASSERT_TRUE(p) << gap;
    ASSERT_STREQ(p->derailleur.past_stop, "wound") << gap;
    if (gap < 50.0) {
      EXPECT_STREQ(p->clearance_issue, "lowerGuideTooClose") << gap;
    } else {
      EXPECT_EQ(p->clearance_issue, nullptr) << gap;
    }
  }
}

TEST(DrivetrainPose, WritesEveryKeyInOrder) {
  const std::string text = pose_answer(hardtail(), hardtail().points, hardtail().points, 3, 114, 0.0);
  const char* keys[] = {"{\"pose\":{\"gear\":3", "\"cogTeeth\":", "\"chainState\":\"ok\"", "\"chainStretchMm\":0",
                        "\"clearanceIssue\":null", "\"ring\":{\"centre\":[0,0],\"radius\":",
                        "\"selectedCog\":", "\"cassette\":[", "\"idler\":null", "\"lowerIdler\":null",
                        "\"chainPath\":[[", "\"derailleur\":{\"mount\":[", "\"cagePivot\":", "\"upperPulley\":",
                        "\"lowerPulley\":", "\"cageAngleDeg\":", "\"pastStop\":null}}}"};
  std::size_t at = 0;
  // Each search starts at the previous match, so a key written out of order is not found and the
  // test fails.
  for (const char* k : keys) {
    const auto found = text.find(k, at);
    ASSERT_NE(found, std::string::npos) << k << " in " << text.substr(0, 300);
    at = found;
  }
  // Zero links give no pose, and the writer answers with a null pose.
  EXPECT_EQ(pose_answer(hardtail(), hardtail().points, hardtail().points, 3, 0, 0.0), "{\"pose\":null}");
}

TEST(BTension, LandsOnTheGapTheDerailleurAsksFor) {
  for (const std::string preset : {"shimano-m8100-sgs", "sram-gx-dh"}) {
    const BikeInput bike = hardtail(preset);
    // The angle is searched for a 114-link chain; posing in gear 1 then puts the upper pulley
    // against the 51-tooth cog.
    const double b = b_tension::b_angle_deg(bike, bike.points, 114);
    EXPECT_NE(b, 0.0) << preset;
    const auto p = pose_of(bike, 1, 114, b);
    ASSERT_TRUE(p) << preset;
    // Gap between the upper pulley's edge and the cog's pitch circle, measured from the axle
    // centre.
    const double gap = pivrax::distance(p->derailleur.upper_pulley.centre, bike.points[pivrax::REAR_WHEEL]) -
                       p->derailleur.upper_pulley.radius - p->selected_cog.radius;
    EXPECT_NEAR(gap, *bike.drivetrain_info.derailleur->geometry->b_tension_gap_mm, 0.1) << preset << " b " << b;
  }
  // Without a gap to aim for the angle is 0.
  const BikeInput no_gap = hardtail("sram-ttype");
  // This preset's geometry carries no b-tension gap, so the search returns 0.
  EXPECT_EQ(b_tension::b_angle_deg(no_gap, no_gap.points, 114), 0.0);
}

TEST(DrivetrainPose, IdlerBikeClosesTheLoop) {
  BikeInput bike = hardtail();
  bike.solver_info.uses_idler = 1;
  const auto p = pose_of(bike, 6, 116);
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->idler);
  EXPECT_EQ(p->chain_state, "ok");
  // With the idler in the loop, the path still matches 116 × 12.7 mm within the chord shortfall.
  EXPECT_NEAR(polyline_length(p->chain_path), 116 * 12.7, 0.5);
}

}  // namespace
