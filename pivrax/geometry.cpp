/*
 * Derives frame rows for every size of a level bike, and re-derives one size against the ground
 * line of a chipped, possibly tilted frame. compute_geometry first checks that each row in
 * kReadRows has a value at the size, then builds stack, front centre, trail and the rest from the
 * head and seat angles and the fork-plus-headset length. write_derived emits those lists as one
 * object. For a chip, add_chip_deltas shifts eight rows of every size, then fit_size places the
 * front axle, finds the line under both tyres and rewrites size s in that line's basis.
 */
#include "geometry.hpp"

#include <fmt/format.h>

#include <cmath>
#include <utility>

#include "kinetrix/check.hpp"

namespace pivrax::geometry {

using math_utils::kNaN;
using math_utils::kPi;
using math_utils::to_degrees;
using math_utils::to_radians;

namespace {

// Rows read for every size, in the order a missing value is looked for.
struct ReadRow {
  // Row name as written in the missing-value error.
  const char* key;
  // Pointer to the Geometry row, read as g.*values.
  std::vector<double> Geometry::*values;
};
constexpr ReadRow kReadRows[] = {
    {"hta", &Geometry::hta},
    {"htl", &Geometry::htl},
    {"forkLength", &Geometry::fork_length},
    {"offset", &Geometry::offset},
    {"lowerHeadset", &Geometry::lower_headset},
    {"rc", &Geometry::rc},
    {"bbDrop", &Geometry::bb_drop},
    {"bbOffset", &Geometry::bb_offset},
    {"sta_eff", &Geometry::sta_eff},
    {"nsh", &Geometry::nsh},
    {"upperHeadset", &Geometry::upper_headset},
    {"stemLength", &Geometry::stem_length},
    {"stemSpacers", &Geometry::stem_spacers},
    {"stemStack", &Geometry::stem_stack},
    {"barHeight", &Geometry::bar_height},
};

// Saddle-to-bar distance: saddle at nsh along the seat angle e from the BB,
// bar on top of the stem and spacers above the head tube (h) at reach,
// stack; angles in radians.
double seated_fit(double nsh, double e, double reach, double stack, double h, double stem_height,
                  double stem_length, double bar_height) {
  // The saddle sits rearward of the BB (negative x), at height nsh sin e.
  const Vec2 saddle{-nsh * std::cos(e), nsh * std::sin(e)};
  // Stem height runs up and back along the head tube axis, stem length at right angles to it, and
  // the bar height is added straight up.
  const Vec2 bar{reach - stem_height * std::cos(h) + stem_length * std::sin(h),
                 stack + stem_height * std::sin(h) + stem_length * std::cos(h) + bar_height};
  return distance(saddle, bar);
}

// Every row holds a value per size.
bool has_every_size(const Geometry& g) {
  // The name list must also hold one entry per size.
  const std::size_t n = g.size_count();
  if (g.name.size() != n) return false;
  for (const auto& row : Geometry::number_rows()) {
    if ((g.*(row.values)).size() != n) return false;
  }
  return true;
}

}  // namespace

kinetrix::Result<Derived> compute_geometry(const GeometryBike& bike) {
  const Geometry& g = bike.geometry;
  const std::size_t n = g.size_count();
  const double rr = bike.drivetrain_info.tire_diameter / 2.0;
  const double rf = bike.drivetrain_info.tire_diameter_front / 2.0;
  Derived d;
  for (std::size_t s = 0; s < n; ++s) {
    for (const ReadRow& row : kReadRows) {
      // Stops at the first row lacking size s, in kReadRows order; the rows built for earlier
      // sizes are dropped with d.
      if ((g.*(row.values)).size() <= s) {
        return kinetrix::Error{fmt::format("Missing value for {} at size {}", row.key, s)};
      }
    }
    const double h = to_radians(g.hta[s]);
    const double e = to_radians(g.sta_eff[s]);
    const double reach = g.reach[s];
    const double offset = g.offset[s];
    // Length along the steering axis from the fork crown end to the head tube top.
    const double L = g.fork_length[s] + g.htl[s] + g.lower_headset[s];
    const double S = g.upper_headset[s] + g.stem_spacers[s] + g.stem_stack[s];
    // The front axle stands (rf - rr) + bb_drop above the BB, so stack adds the rise along the
    // steering axis less the offset's vertical share.
    const double stack = (rf - rr) + L * std::sin(h) - offset * std::cos(h) + g.bb_drop[s];
    const double fc = reach + offset * std::sin(h) + L * std::cos(h);
    d.cs.push_back(std::hypot(g.rc[s], g.bb_drop[s]));
    d.bb_height.push_back(rr - g.bb_drop[s]);
    d.stack.push_back(stack);
    d.fc.push_back(fc);
    d.seated_fit.push_back(seated_fit(g.nsh[s], e, reach, stack, h, S, g.stem_length[s], g.bar_height[s]));
    // Example: h = 65 deg, offset 44, rf 370 gives (370 - 18.6) / 2.1445 - 39.9, about 124.
    d.trail.push_back((rf - offset * std::cos(h)) / std::tan(h) - offset * std::sin(h));
    d.wheelbase.push_back(fc + g.rc[s]);
    d.htt.push_back(reach + stack / std::tan(e));
    // The centre of gravity is the same point for every size.
    d.cog_x.push_back(bike.points[COG].x);
    d.cog_y.push_back(bike.points[COG].y);
  }
  const std::uint64_t sel = bike.selected_size;
  // An out-of-range selection leaves the three points empty, so write_derived omits their keys.
  if (sel < n) {
    const double bb_offset = g.bb_offset[sel];
    d.bb_point = Vec2{bb_offset, 0.0};
    d.rear_wheel_point = Vec2{bb_offset - g.rc[sel], g.bb_drop[sel]};
    d.front_wheel_point = Vec2{bb_offset + d.fc[sel], (rf - rr) + g.bb_drop[sel]};
  }
  return d;
}

void write_derived(json::Writer& w, const Derived& d) {
  w.begin_object();
  w.key("cs").numbers(d.cs);
  w.key("bbHeight").numbers(d.bb_height);
  w.key("stack").numbers(d.stack);
  w.key("fc").numbers(d.fc);
  w.key("seatedFit").numbers(d.seated_fit);
  w.key("trail").numbers(d.trail);
  w.key("wheelbase").numbers(d.wheelbase);
  w.key("htt").numbers(d.htt);
  w.key("cogX").numbers(d.cog_x);
  w.key("cogY").numbers(d.cog_y);
  if (d.bb_point) w.key("bbPoint").pair(*d.bb_point);
  if (d.rear_wheel_point) w.key("rearWheelPoint").pair(*d.rear_wheel_point);
  if (d.front_wheel_point) w.key("frontWheelPoint").pair(*d.front_wheel_point);
  w.end_object();
}

void add_chip_deltas(Geometry& g, const ChipConfig& chip) {
  // Each delta is added to every entry of its row; an empty row stays empty.
  const std::pair<std::vector<double> Geometry::*, double> deltas[] = {
      {&Geometry::stem_length, chip.stem_length}, {&Geometry::stem_spacers, chip.stem_spacers},
      {&Geometry::bar_height, chip.bar_height},   {&Geometry::lower_headset, chip.lower_headset},
      {&Geometry::hta, chip.hta},                 {&Geometry::reach, chip.reach},
      {&Geometry::fork_length, chip.fork_length}, {&Geometry::offset, chip.offset},
  };
  for (const auto& [row, delta] : deltas) {
    for (double& v : g.*row) v += delta;
  }
}

GroundFit fit_size(Geometry& g, std::size_t s, Vec2 bb, Vec2 rw, double rr, double rf) {
  KINETRIX_CHECK(s < g.size_count() && has_every_size(g), "the chip input check keeps the rows one per size");
  const double h = to_radians(g.hta[s]);
  const double e = to_radians(g.sta_eff[s]);
  const double offset = g.offset[s];
  const double bb_offset = g.bb_offset[s];
  const double L = g.fork_length[s] + g.htl[s] + g.lower_headset[s];
  // Front axle placed from the stack and reach as entered: down the steering axis by L, then out
  // by the offset.
  const Vec2 fa{bb_offset + g.reach[s] + L * std::cos(h) + offset * std::sin(h),
                g.stack[s] - L * std::sin(h) + offset * std::cos(h)};

  // The line touching both tyres from below.
  GroundFit fit;
  fit.front_axle = fa;
  const double d = distance(fa, rw);
  Vec2 cr = math_utils::kNaNPoint;
  Vec2 cf = math_utils::kNaNPoint;
  // With coincident axles or a radius gap wider than the axle distance there is no common tangent;
  // cr and cf stay NaN, and so do the angle and every row written below.
  if (d != 0.0 && !(std::fabs(rf - rr) > d)) {
    const double a = std::asin((rf - rr) / d) - std::atan2(rw.y - fa.y, rw.x - fa.x) + kPi / 2.0;
    cr = {rw.x - rr * std::cos(a), rw.y + rr * std::sin(a)};
    cf = {fa.x - rf * std::cos(a), fa.y + rf * std::sin(a)};
    fit.angle = math_utils::theta_x(cr, cf);
  }
  const double ga = fit.angle;
  const double c = std::cos(ga);
  const double sn = std::sin(ga);

  // The BB-to-head-tube-top vector is turned into the ground basis to give the new reach and
  // stack.
  const double dx = bb_offset + g.reach[s] - bb.x;
  const double dy = g.stack[s] - bb.y;
  const double reach = dx * c + dy * sn;
  const double stack = -dx * sn + dy * c;
  const Vec2 st{bb_offset - g.nsh[s] * std::cos(e), g.nsh[s] * std::sin(e)};
  const double sta_eff = 180.0 - to_degrees(math_utils::theta_x(bb, st)) + to_degrees(ga);
  const double hta = g.hta[s] + to_degrees(ga);

  // Foot of the BB on the ground line.
  Vec2 foot = cf;
  const Vec2 line = cf - cr;
  const double len2 = dot(line, line);
  if (len2 > 0.0) foot = cr + line * (dot(bb - cr, line) / len2);
  const double bb_height = distance(bb, foot);

  const double h2 = to_radians(hta);
  const double e2 = to_radians(sta_eff);
  const double S = g.upper_headset[s] + g.stem_spacers[s] + g.stem_stack[s];

  g.wheelbase[s] = distance(cr, cf);
  g.reach[s] = reach;
  g.stack[s] = stack;
  g.sta_eff[s] = sta_eff;
  // Added to, not replaced: the actual seat angle keeps its entered value plus the tilt.
  g.sta_act[s] += to_degrees(ga);
  g.hta[s] = hta;
  g.cs[s] = distance(bb, rw);
  g.bb_height[s] = bb_height;
  g.bb_drop[s] = rr - bb_height;
  // Magnitude of the BB-to-rear-axle vector's component along the ground line.
  g.rc[s] = std::fabs((rw.x - bb.x) * c + (rw.y - bb.y) * sn);
  // Horizontal distance from the BB to the front axle along the ground.
  g.fc[s] = (fa.x - bb.x) * c + (fa.y - bb.y) * sn;
  g.trail[s] = (rf - offset * std::cos(h2)) / std::tan(h2) - offset * std::sin(h2);
  g.htt[s] = reach + stack / std::tan(e2);
  g.seated_fit[s] = seated_fit(g.nsh[s], e2, reach, stack, h2, S, g.stem_length[s], g.bar_height[s]);
  return fit;
}

}  // namespace pivrax::geometry
