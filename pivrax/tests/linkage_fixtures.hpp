// Small hand-built bikes of each linkage class, and a driver that steps them
// through their travel with the position solve.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "linkage.hpp"
#include "math_utils.hpp"
#include "slider.hpp"

namespace linkage_fixtures {

using pivrax::LinkAngles;
using pivrax::LinkLengths;
using pivrax::Points;
using pivrax::StepVector;
using pivrax::Vec2;
using namespace pivrax;  // point names

struct Bike {
  Points points{};
  linkage::LinkageSetup setup;
};

// Attachment list slots.
enum Slot : int { kBb, kWheel, kShock1, kShock2, kIdler, kBrake, kDaq1, kDaq2, kLowerIdler };

inline Bike single_pivot_bike(bool brake_arm) {
  Bike b;
  Points& p = b.points;
  p[FR_L1] = {-40, 60};
  p[REAR_WHEEL] = {-440, 10};
  p[SHOCK_START] = {60, 220};
  p[SHOCK_END] = {-150, 130};
  p[BRAKE_PIVOT] = {-400, 70};
  p[BRAKE_END] = {-180, 190};
  p[DAQ1] = {-250, 80};
  p[DAQ2] = {40, 150};
  b.setup.linkage_type = 0;
  b.setup.uses_brake_arm = brake_arm;
  // Brake rod end on the frame; sensor end on the swingarm.
  b.setup.attachments = {0, 1, 0, 1, 0, 0, 1, 0, 0};
  return b;
}

// Crank-rocker: link 3 (the short rocker) can turn all the way round, link 1
// (the chainstay) swings between two dead points.
inline Bike four_bar_bike() {
  Bike b;
  Points& p = b.points;
  p[FR_L1] = {-40, 50};
  p[L1_L2] = {-430, 20};
  p[L2_L3] = {-60, 330};
  p[L3_FR] = {10, 290};
  p[REAR_WHEEL] = {-440, 0};
  p[SHOCK_START] = {60, 200};
  p[SHOCK_END] = {-20, 330};
  p[IDLER] = {-30, 110};
  p[BRAKE_END] = {-380, 60};
  p[DAQ1] = {-200, 40};
  p[DAQ2] = {30, 160};
  p[L4_START] = {-100, 100};  // unused on a four bar
  b.setup.linkage_type = 1;
  // Idler code 4 does not exist on a four bar: it stays on the frame.
  b.setup.attachments = {0, 2, 0, 3, 4, 2, 1, 0, 0};
  return b;
}

// Four bar plus a second dyad P8-P9-P10 whose ends ride the members m4 and
// m5; the wheel, the brake mount and DAQ1 ride member `wheel`.
inline Bike six_bar_bike(std::uint8_t m4, std::uint8_t m5, std::uint8_t wheel) {
  Bike b = four_bar_bike();
  Points& p = b.points;
  p[L4_START] = {-150, 45};
  p[L4_L5] = {-400, 380};
  p[L5_END] = {-30, 370};
  b.setup.linkage_type = 2;
  b.setup.link4_attached_to = m4;
  b.setup.link5_attached_to = m5;
  b.setup.attachments = {0, wheel, 0, 3, 0, wheel, wheel, 0, 0};
  return b;
}

// Link 2 ends in P6, which slides on a frame rail through P7.
inline Bike frame_slider_bike() {
  Bike b;
  Points& p = b.points;
  p[FR_L1] = {-40, 50};
  p[L1_L2] = {-430, 20};
  p[L2_L3] = {-40, 330};
  p[L3_FR] = {-10, 380};
  p[REAR_WHEEL] = {-440, 0};
  p[SHOCK_START] = {60, 200};
  p[SHOCK_END] = {-200, 180};
  p[DAQ1] = {-300, 150};
  b.setup.linkage_type = 1;
  b.setup.attachments = {0, 2, 0, 2, 0, 0, 2, 0, 0};
  b.setup.slider =
      slider::SliderGeometry::with_rail_from(p[L1_L2], p[L2_L3], p[L3_FR], slider::Kind::Frame);
  return b;
}

// Link 2 carries a slot that rides the frame pin P7; P6 is a point of the
// block turning on that pin.
inline Bike rotating_slider_bike() {
  Bike b;
  Points& p = b.points;
  p[FR_L1] = {-40, 50};
  p[L1_L2] = {-430, 20};
  p[L2_L3] = {-60, 340};
  p[L3_FR] = {10, 300};
  p[REAR_WHEEL] = {-440, 0};
  p[SHOCK_START] = {60, 200};
  p[SHOCK_END] = {-200, 180};
  p[DAQ1] = {-300, 150};
  b.setup.linkage_type = 1;
  b.setup.attachments = {0, 2, 0, 2, 0, 0, 2, 0, 0};
  b.setup.slider =
      slider::SliderGeometry::with_rail_from(p[L1_L2], p[L2_L3], p[L3_FR], slider::Kind::Rotating);
  return b;
}

// The angles a stroke starts from: plain directions, with the slider
// coordinate in place of a3 on a slider bike.
inline LinkAngles start_angles(const Bike& b) {
  LinkAngles a = linkage::get_link_angles(b.points);
  if (b.setup.slider) a[3] = b.setup.slider->start_coordinate();
  return a;
}

inline bool has_nan(const Points& p) {
  for (const Vec2& v : p) {
    if (std::isnan(v.x) || std::isnan(v.y)) return true;
  }
  return false;
}

struct Travel {
  std::vector<Points> states;      // states[0] is the start
  std::vector<LinkAngles> angles;  // angles[i] belong to states[i]
  std::vector<StepVector> steps;   // steps[i] took states[i] to states[i + 1]
  bool ended_on_nan = false;       // the travel ended where the loop opened
  std::optional<LinkageError> error;
};

// Steps a bike with a constant step vector, at most `count` steps; a state
// with a NaN coordinate ends the travel and is not kept.
inline Travel drive(const Bike& b, StepVector step, int count) {
  Travel run;
  run.states.push_back(b.points);
  run.angles.push_back(start_angles(b));
  const LinkLengths lengths = linkage::get_link_lengths(b.points);
  for (int i = 0; i < count; ++i) {
    const linkage::PositionResult r = linkage::solve_point_positions(
        run.states.back(), lengths, run.angles.back(), step, b.setup);
    if (!r.ok()) {
      run.error = r.error;
      break;
    }
    if (has_nan(r.placed.points)) {
      run.ended_on_nan = true;
      break;
    }
    run.states.push_back(r.placed.points);
    run.angles.push_back(r.placed.angles);
    run.steps.push_back(r.placed.step);
  }
  return run;
}

// Orientation of the turn a -> b -> c: +1 counter-clockwise, -1 clockwise.
inline int turn_sign(Vec2 a, Vec2 b, Vec2 c) { return cross(b - a, c - b) > 0.0 ? 1 : -1; }

}  // namespace linkage_fixtures
