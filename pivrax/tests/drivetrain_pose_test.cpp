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
  bike.solverInfo.linkageType = 0;
  bike.solverInfo.wheelAttachedTo = 0;
  auto& d = bike.drivetrainInfo;
  d.chainringSize = 32;
  d.cassetteSize = {10, 12, 14, 16, 18, 21, 24, 28, 33, 39, 45, 51};
  d.idlerSize = 16;
  d.lowerIdlerSize = 14;
  d.tireDiameter = 750;
  d.tireDiameter_front = 750;
  d.derailleur = catalogue_derailleur(preset);
  return bike;
}

std::optional<DrivetrainPose> pose_of(const BikeInput& bike, int gear, int links, double b = 0.0) {
  PoseRequest rq{&bike, bike.points, bike.points, gear, links, b};
  return pose::drivetrain_pose(rq);
}

double polyline_length(const std::vector<Vec2>& path) {
  double total = 0.0;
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
          const bool crossed = sa != sb;
          if (crossed && d < a.radius + b.radius) {
            EXPECT_FALSE(run);
            continue;
          }
          ASSERT_TRUE(run);
          const Vec2 dir = (run->to - run->from) / run->length();
          EXPECT_NEAR(pivrax::distance(run->from, a.centre), a.radius, 1e-9);
          EXPECT_NEAR(pivrax::distance(run->to, b.centre), b.radius, 1e-9);
          // The run is perpendicular to both radii, and leaves each circle
          // in the circle's own sense of turning.
          EXPECT_NEAR(pivrax::dot(dir, run->from - a.centre), 0.0, 1e-9);
          EXPECT_NEAR(pivrax::dot(dir, run->to - b.centre), 0.0, 1e-9);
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
    const double chain = links * 12.7;
    for (int gear = 1; gear <= 12; ++gear) {
      const auto p = pose_of(bike, gear, links);
      ASSERT_TRUE(p) << preset << " gear " << gear;
      EXPECT_EQ(p->chainState, "ok") << preset << " gear " << gear << " stretch " << p->chainStretchMm;
      EXPECT_EQ(p->chainStretchMm, 0.0);
      // The path's chords fall a little short of the arcs they stand for.
      const double length = polyline_length(p->chainPath);
      EXPECT_LE(length, chain + 1e-6) << preset << " gear " << gear;
      EXPECT_GT(length, chain - 0.5) << preset << " gear " << gear;
      EXPECT_EQ(p->cassette.size(), 12u);
      EXPECT_EQ(p->cogTeeth, bike.drivetrainInfo.cassetteSize[12 - static_cast<std::size_t>(gear)]);
    }
  }
}

TEST(DrivetrainPose, MountSitsOnTheHangerOrOnTheAxle) {
  const auto hanger = pose_of(hardtail("shimano-m8100-sgs"), 6, 114);
  ASSERT_TRUE(hanger);
  EXPECT_NEAR(pivrax::distance(hanger->derailleur.mount, {-435, 10}), std::sqrt(64.0 + 836.0), 1e-9);
  const auto ttype = pose_of(hardtail("sram-ttype"), 6, 114);
  ASSERT_TRUE(ttype);
  EXPECT_NEAR(pivrax::distance(ttype->derailleur.mount, {-435, 10}), 0.0, 1e-12);
}

TEST(DrivetrainPose, ChainLengthOutsideTheCageRange) {
  const BikeInput bike = hardtail();
  const auto longChain = pose_of(bike, 12, 160);
  ASSERT_TRUE(longChain);
  EXPECT_EQ(longChain->chainState, "slack");
  EXPECT_LT(longChain->chainStretchMm, 0.0);
  EXPECT_STREQ(longChain->derailleur.pastStop, "wound");
  const double wound = bike.drivetrainInfo.derailleur->geometry->woundCageAngleDeg;
  EXPECT_DOUBLE_EQ(longChain->derailleur.cageAngleDeg, wound);
  // The stretch is the loop length less the chain, with the cage at its stop.
  EXPECT_NEAR(polyline_length(longChain->chainPath) - 160 * 12.7, longChain->chainStretchMm, 0.5);

  const auto shortChain = pose_of(bike, 1, 100);
  ASSERT_TRUE(shortChain);
  EXPECT_EQ(shortChain->chainState, "bottomedOut");
  EXPECT_GT(shortChain->chainStretchMm, 0.0);
}

TEST(DrivetrainPose, NullWhenTheSceneCannotBeBuilt) {
  const BikeInput bike = hardtail();
  EXPECT_FALSE(pose_of(bike, 1, 0));
  EXPECT_FALSE(pose_of(bike, 0, 124));
  EXPECT_FALSE(pose_of(bike, 13, 124));
  BikeInput noGeometry = bike;
  noGeometry.drivetrainInfo.derailleur->geometry.reset();
  EXPECT_FALSE(pose_of(noGeometry, 1, 124));
  BikeInput noDerailleur = bike;
  noDerailleur.drivetrainInfo.derailleur.reset();
  EXPECT_FALSE(pose_of(noDerailleur, 1, 124));
  BikeInput wheelOnMissingLink = bike;
  wheelOnMissingLink.solverInfo.wheelAttachedTo = 3;  // a single pivot has link 1 only
  EXPECT_FALSE(pose_of(wheelOnMissingLink, 1, 124));
  BikeInput badRing = bike;
  badRing.drivetrainInfo.chainringSize = 1;
  EXPECT_FALSE(pose_of(badRing, 1, 124));
}

TEST(DrivetrainPose, CagePivotEntryNearestTheCogTiesToMoreTeeth) {
  BikeInput bike = hardtail("sram-ttype");
  auto& g = *bike.drivetrainInfo.derailleur->geometry;
  g.cagePivotPath = {{10, {1, -100}}, {12, {5, -90}}};
  bike.drivetrainInfo.cassetteSize = {11};
  const auto p = pose_of(bike, 1, 110);
  ASSERT_TRUE(p);
  // T-type: the mount frame's origin is the axle; the pivot must be the
  // 12-tooth entry's, at its distance from the axle.
  EXPECT_NEAR(pivrax::distance(p->derailleur.cagePivot, {-435, 10}), std::hypot(5.0, 90.0), 1e-9);
}

TEST(DrivetrainPose, LowerGuideClearanceIsJudgedAtFiftyMillimetres) {
  // A chain long enough to leave the cage at its wound stop keeps the pulleys
  // where they are whatever the lower idler does to the chain.
  BikeInput bike = hardtail();
  bike.solverInfo.usesLowerIdler = 1;
  const auto base = pose_of(bike, 12, 170);
  ASSERT_TRUE(base);
  ASSERT_STREQ(base->derailleur.pastStop, "wound");
  const Circle lower = base->derailleur.lowerPulley;
  const double liRadius = pivrax::pitch_radius(14);
  for (const double gap : {40.0, 49.9, 50.1, 80.0}) {
    BikeInput b = bike;
    // Straight below the lower pulley, further from the upper one.
    b.points[pivrax::LOWER_IDLER] = lower.centre - Vec2{0.0, lower.radius + liRadius + gap};
    const auto p = pose_of(b, 12, 170);
    ASSERT_TRUE(p) << gap;
    ASSERT_STREQ(p->derailleur.pastStop, "wound") << gap;
    if (gap < 50.0) {
      EXPECT_STREQ(p->clearanceIssue, "lowerGuideTooClose") << gap;
    } else {
      EXPECT_EQ(p->clearanceIssue, nullptr) << gap;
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
  for (const char* k : keys) {
    const auto found = text.find(k, at);
    ASSERT_NE(found, std::string::npos) << k << " in " << text.substr(0, 300);
    at = found;
  }
  EXPECT_EQ(pose_answer(hardtail(), hardtail().points, hardtail().points, 3, 0, 0.0), "{\"pose\":null}");
}

TEST(BTension, LandsOnTheGapTheDerailleurAsksFor) {
  for (const std::string preset : {"shimano-m8100-sgs", "sram-gx-dh"}) {
    const BikeInput bike = hardtail(preset);
    const double b = b_tension::b_angle_deg(bike, bike.points, 114);
    EXPECT_NE(b, 0.0) << preset;
    const auto p = pose_of(bike, 1, 114, b);
    ASSERT_TRUE(p) << preset;
    const double gap = pivrax::distance(p->derailleur.upperPulley.centre, bike.points[pivrax::REAR_WHEEL]) -
                       p->derailleur.upperPulley.radius - p->selectedCog.radius;
    EXPECT_NEAR(gap, *bike.drivetrainInfo.derailleur->geometry->bTensionGapMm, 0.1) << preset << " b " << b;
  }
  // Without a gap to aim for the angle is 0.
  const BikeInput noGap = hardtail("sram-ttype");
  EXPECT_EQ(b_tension::b_angle_deg(noGap, noGap.points, 114), 0.0);
}

TEST(DrivetrainPose, IdlerBikeClosesTheLoop) {
  BikeInput bike = hardtail();
  bike.solverInfo.usesIdler = 1;
  const auto p = pose_of(bike, 6, 116);
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->idler);
  EXPECT_EQ(p->chainState, "ok");
  EXPECT_NEAR(polyline_length(p->chainPath), 116 * 12.7, 0.5);
}

}  // namespace
