// Chip-view bikes built from the small linkage fixtures, for the chip
// stepping, flip-chip and sweep tests.
#pragma once

#include <cstdint>

#include "linkage_fixtures.hpp"
#include "models.hpp"

namespace chip_bikes {

using namespace pivrax;

// The solver settings of a fixture linkage (its attachment list in order:
// bb, wheel, shock1, shock2, idler, brake, DAQ1, DAQ2, lower idler).
inline ChipSolverInfo solver_info(const linkage_fixtures::Bike& b, double stroke) {
  ChipSolverInfo si;
  const auto& a = b.setup.attachments;
  si.shock_stroke = stroke;
  si.linkage_type = b.setup.linkage_type;
  si.bb_attached_to = a[0];
  si.wheel_attached_to = a[1];
  si.shock1_attached_to = a[2];
  si.shock2_attached_to = a[3];
  si.idler_attached_to = a[4];
  si.brake_attached_to = a[5];
  si.daq1_attached_to = a[6];
  si.daq2_attached_to = a[7];
  si.lower_idler_attached_to = a[8];
  si.link4_attached_to = b.setup.link4_attached_to;
  si.link5_attached_to = b.setup.link5_attached_to;
  si.uses_brake_arm = b.setup.uses_brake_arm ? 1 : 0;
  if (b.setup.slider) si.slider_ref = b.setup.slider->kind == slider::Kind::Frame ? 2 : 1;
  si.chip_configs.push_back(ChipConfig{});
  return si;
}

// A four bar with the axle on link 2 and the shock driven by the rocker
// (link 3); about 2.4 mm of axle rise per mm of shock over a 55 mm stroke.
inline linkage_fixtures::Bike rocker_four_bar() {
  linkage_fixtures::Bike b;
  Points& p = b.points;
  p[FR_L1] = {-40, 60};
  p[L1_L2] = {-400, 30};
  p[L2_L3] = {-100, 330};
  p[L3_FR] = {0, 300};
  p[REAR_WHEEL] = {-430, 20};
  p[SHOCK_START] = {200, 200};
  p[SHOCK_END] = {20, 360};
  p[IDLER] = {-30, 110};
  p[BRAKE_END] = {-380, 60};
  p[DAQ1] = {-200, 40};
  p[DAQ2] = {30, 160};
  b.setup.linkage_type = 1;
  b.setup.attachments = {0, 2, 0, 3, 0, 2, 1, 0, 0};
  return b;
}

// The rocker four bar with a second dyad driving the shock (link 4 from
// the chainstay, link 5 on a frame pivot) and a floating brake arm.
inline linkage_fixtures::Bike driven_six_bar() {
  linkage_fixtures::Bike b = rocker_four_bar();
  Points& p = b.points;
  p[SHOCK_START] = {100, 420};
  p[SHOCK_END] = {-100, 280};
  p[L4_START] = {-150, 48};
  p[L4_L5] = {-100, 230};
  p[L5_END] = {20, 220};
  p[BRAKE_PIVOT] = {-410, 60};
  p[BRAKE_END] = {-250, 150};
  b.setup.linkage_type = 2;
  b.setup.uses_brake_arm = true;
  b.setup.attachments = {0, 2, 0, 5, 0, 0, 1, 0, 0};
  b.setup.link4_attached_to = 1;
  b.setup.link5_attached_to = 0;
  return b;
}

// One frame size whose rows agree with each other on a level bike with
// 750 mm (rear) and 760 mm (front) tyres, the BB `bb_offset` mm ahead of
// the frame origin.
inline Geometry level_geometry(double bb_offset) {
  Geometry g;
  g.name = {"M"};
  g.reach = {450};
  g.hta = {64};
  g.htl = {110};
  g.fork_length = {580};
  g.offset = {44};
  g.lower_headset = {12};
  g.rc = {435};
  g.bb_drop = {10};
  g.bb_offset = {bb_offset};
  g.sta_eff = {77};
  g.sta_act = {73};
  g.stl = {430};
  g.nsh = {700};
  g.insertion = {250};
  g.upper_headset = {5};
  g.stem_length = {40};
  g.stem_spacers = {10};
  g.stem_stack = {40};
  g.bar_height = {25};
  g.rider_height = {175};
  g.rider_weight = {75};
  // Filled in from the rows above by the caller (compute_geometry).
  g.trail = g.htt = g.stack = g.fc = g.cs = g.wheelbase = g.bb_height = g.seated_fit = g.cog_x = g.cog_y = {0};
  return g;
}

}  // namespace chip_bikes
