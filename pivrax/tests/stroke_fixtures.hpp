// Hand-built bikes for the stroke solve and force model tests.
#pragma once

#include "models.hpp"

namespace pivrax::testing {

inline void common_drivetrain(BikeInput& b) {
  auto& d = b.drivetrain_info;
  d.chainring_size = 32;
  d.cassette_size = {51, 45, 39, 33, 28, 24, 21, 18, 16, 14, 12, 10};
  d.idler_size = 16;
  d.tire_diameter = 750;
  d.tire_diameter_front = 750;
  d.lower_idler_size = 14;
  auto& s = b.solver_info;
  s.resolution = 0.5;
  s.bump_height = 50;
  s.shock_stroke = 60;
  b.points[COG] = {-30, 1050};
  b.points[FRONT_WHEEL] = {780, 10};
  // Sensor on the frame at both ends unless a test says otherwise.
  b.points[DAQ1] = {100, 100};
  b.points[DAQ2] = {-300, 150};
}

// A swingarm on one main pivot, the shock from the frame to the swingarm.
inline BikeInput single_pivot() {
  BikeInput b;
  common_drivetrain(b);
  b.points[BB] = {0, 0};
  b.points[REAR_WHEEL] = {-435, 10};
  b.points[FR_L1] = {-20, 90};      // main pivot
  b.points[SHOCK_END] = {-120, 260};   // on the swingarm
  b.points[SHOCK_START] = {120, 420};  // on the frame
  b.points[L1_L2] = {-200, 150};
  b.points[L2_L3] = {-150, 300};
  b.points[L3_FR] = {-30, 320};
  b.points[IDLER] = {-60, 140};
  b.points[BRAKE_PIVOT] = {-380, 40};
  b.points[BRAKE_END] = {-400, 60};
  auto& s = b.solver_info;
  s.linkage_type = 0;
  s.wheel_attached_to = 1;
  s.shock1_attached_to = 0;
  s.shock2_attached_to = 1;
  s.brake_attached_to = 1;
  s.idler_attached_to = 0;
  return b;
}

// A four bar: chainstay pivot P4 on the frame, the axle on the seatstay
// (link 2), a rocker (link 3) driving the shock.
inline BikeInput four_bar() {
  BikeInput b;
  common_drivetrain(b);
  b.points[BB] = {0, 0};
  b.points[REAR_WHEEL] = {-435, 10};
  b.points[FR_L1] = {-40, 60};      // chainstay pivot
  b.points[L1_L2] = {-415, 20};     // chainstay - seatstay, near the axle
  b.points[L2_L3] = {-120, 330};    // seatstay - rocker
  b.points[L3_FR] = {-30, 320};     // rocker main pivot
  b.points[SHOCK_END] = {6, 380};    // on the rocker
  b.points[SHOCK_START] = {180, 200};  // on the frame
  b.points[IDLER] = {-60, 140};
  b.points[BRAKE_PIVOT] = {-380, 40};
  b.points[BRAKE_END] = {-400, 60};
  auto& s = b.solver_info;
  s.linkage_type = 1;
  s.wheel_attached_to = 2;
  s.shock1_attached_to = 0;
  s.shock2_attached_to = 3;
  s.brake_attached_to = 2;
  return b;
}

// A six bar: the four bar's rocker drives a second dyad (links 4 and 5)
// whose link 5 carries the shock.
inline BikeInput six_bar() {
  BikeInput b = four_bar();
  b.points[L4_START] = {-60, 360};   // on the rocker (link 3)
  b.points[L4_L5] = {20, 420};
  b.points[L5_END] = {60, 330};      // link 5's frame pivot
  b.points[SHOCK_END] = {40, 440};   // on link 5
  b.points[SHOCK_START] = {250, 260};
  auto& s = b.solver_info;
  s.linkage_type = 2;
  s.link4_attached_to = 3;
  s.link5_attached_to = 0;
  s.shock2_attached_to = 5;
  s.shock_stroke = 40;  // the dyad nears its dead point beyond this
  return b;
}

}  // namespace pivrax::testing
