#include "geometry.hpp"

#include <cmath>
#include <utility>

namespace pivrax::geometry {

using math_utils::kNaN;
using math_utils::kPi;

namespace {

double rad(double degrees) { return degrees * kPi / 180.0; }
double deg(double radians) { return radians * 180.0 / kPi; }

// Rows read for every size, in the order a missing value is looked for.
struct ReadRow {
  const char* key;
  std::vector<double> Geometry::*values;
};
constexpr ReadRow kReadRows[] = {
    {"hta", &Geometry::hta},
    {"htl", &Geometry::htl},
    {"forkLength", &Geometry::forkLength},
    {"offset", &Geometry::offset},
    {"lowerHeadset", &Geometry::lowerHeadset},
    {"rc", &Geometry::rc},
    {"bbDrop", &Geometry::bbDrop},
    {"bbOffset", &Geometry::bbOffset},
    {"sta_eff", &Geometry::sta_eff},
    {"nsh", &Geometry::nsh},
    {"upperHeadset", &Geometry::upperHeadset},
    {"stemLength", &Geometry::stemLength},
    {"stemSpacers", &Geometry::stemSpacers},
    {"stemStack", &Geometry::stemStack},
    {"barHeight", &Geometry::barHeight},
};

// Saddle-to-bar distance: saddle at nsh along the seat angle e from the BB,
// bar on top of the stem and spacers above the head tube (h) at reach,
// stack; angles in radians.
double seated_fit(double nsh, double e, double reach, double stack, double h, double stem_height,
                  double stem_length, double bar_height) {
  const Vec2 saddle{-nsh * std::cos(e), nsh * std::sin(e)};
  const Vec2 bar{reach - stem_height * std::cos(h) + stem_length * std::sin(h),
                 stack + stem_height * std::sin(h) + stem_length * std::cos(h) + bar_height};
  return distance(saddle, bar);
}

}  // namespace

std::optional<Derived> compute_geometry(const GeometryBike& bike, MissingValue& missing) {
  const Geometry& g = bike.geometry;
  const std::size_t n = g.size_count();
  const double rr = bike.drivetrainInfo.tireDiameter / 2.0;
  const double rf = bike.drivetrainInfo.tireDiameter_front / 2.0;
  Derived d;
  for (std::size_t s = 0; s < n; ++s) {
    for (const ReadRow& row : kReadRows) {
      if ((g.*(row.values)).size() <= s) {
        missing = {row.key, s};
        return std::nullopt;
      }
    }
    const double h = rad(g.hta[s]);
    const double e = rad(g.sta_eff[s]);
    const double reach = g.reach[s];
    const double offset = g.offset[s];
    const double L = g.forkLength[s] + g.htl[s] + g.lowerHeadset[s];
    const double S = g.upperHeadset[s] + g.stemSpacers[s] + g.stemStack[s];
    const double stack = (rf - rr) + L * std::sin(h) - offset * std::cos(h) + g.bbDrop[s];
    const double fc = reach + offset * std::sin(h) + L * std::cos(h);
    d.cs.push_back(std::hypot(g.rc[s], g.bbDrop[s]));
    d.bbHeight.push_back(rr - g.bbDrop[s]);
    d.stack.push_back(stack);
    d.fc.push_back(fc);
    d.seatedFit.push_back(seated_fit(g.nsh[s], e, reach, stack, h, S, g.stemLength[s], g.barHeight[s]));
    d.trail.push_back((rf - offset * std::cos(h)) / std::tan(h) - offset * std::sin(h));
    d.wheelbase.push_back(fc + g.rc[s]);
    d.htt.push_back(reach + stack / std::tan(e));
    d.cogX.push_back(bike.points[COG].x);
    d.cogY.push_back(bike.points[COG].y);
  }
  const std::uint64_t sel = bike.selectedSize;
  if (sel < n) {
    const double bbOffset = g.bbOffset[sel];
    d.bbPoint = Vec2{bbOffset, 0.0};
    d.rearWheelPoint = Vec2{bbOffset - g.rc[sel], g.bbDrop[sel]};
    d.frontWheelPoint = Vec2{bbOffset + d.fc[sel], (rf - rr) + g.bbDrop[sel]};
  }
  return d;
}

void write_derived(json::Writer& w, const Derived& d) {
  w.begin_object();
  w.key("cs").numbers(d.cs);
  w.key("bbHeight").numbers(d.bbHeight);
  w.key("stack").numbers(d.stack);
  w.key("fc").numbers(d.fc);
  w.key("seatedFit").numbers(d.seatedFit);
  w.key("trail").numbers(d.trail);
  w.key("wheelbase").numbers(d.wheelbase);
  w.key("htt").numbers(d.htt);
  w.key("cogX").numbers(d.cogX);
  w.key("cogY").numbers(d.cogY);
  if (d.bbPoint) w.key("bbPoint").pair(*d.bbPoint);
  if (d.rearWheelPoint) w.key("rearWheelPoint").pair(*d.rearWheelPoint);
  if (d.frontWheelPoint) w.key("frontWheelPoint").pair(*d.frontWheelPoint);
  w.end_object();
}

void add_chip_deltas(Geometry& g, const ChipConfig& chip) {
  const std::pair<std::vector<double> Geometry::*, double> deltas[] = {
      {&Geometry::stemLength, chip.stemLength},     {&Geometry::stemSpacers, chip.stemSpacers},
      {&Geometry::barHeight, chip.barHeight},       {&Geometry::lowerHeadset, chip.lowerHeadset},
      {&Geometry::hta, chip.hta},                   {&Geometry::reach, chip.reach},
      {&Geometry::forkLength, chip.forkLength},     {&Geometry::offset, chip.offset},
  };
  for (const auto& [row, delta] : deltas) {
    for (double& v : g.*row) v += delta;
  }
}

GroundFit fit_size(Geometry& g, std::size_t s, Vec2 bb, Vec2 rw, double rr, double rf) {
  const double h = rad(g.hta[s]);
  const double e = rad(g.sta_eff[s]);
  const double offset = g.offset[s];
  const double bbOffset = g.bbOffset[s];
  const double L = g.forkLength[s] + g.htl[s] + g.lowerHeadset[s];
  const Vec2 fa{bbOffset + g.reach[s] + L * std::cos(h) + offset * std::sin(h),
                g.stack[s] - L * std::sin(h) + offset * std::cos(h)};

  // The line touching both tyres from below.
  GroundFit fit;
  fit.front_axle = fa;
  const double d = distance(fa, rw);
  Vec2 cr = math_utils::kNaNPoint;
  Vec2 cf = math_utils::kNaNPoint;
  if (d != 0.0 && !(std::fabs(rf - rr) > d)) {
    const double a = std::asin((rf - rr) / d) - std::atan2(rw.y - fa.y, rw.x - fa.x) + kPi / 2.0;
    cr = {rw.x - rr * std::cos(a), rw.y + rr * std::sin(a)};
    cf = {fa.x - rf * std::cos(a), fa.y + rf * std::sin(a)};
    fit.angle = math_utils::theta_x(cr, cf);
  }
  const double ga = fit.angle;
  const double c = std::cos(ga);
  const double sn = std::sin(ga);

  const double dx = bbOffset + g.reach[s] - bb.x;
  const double dy = g.stack[s] - bb.y;
  const double reach = dx * c + dy * sn;
  const double stack = -dx * sn + dy * c;
  const Vec2 st{bbOffset - g.nsh[s] * std::cos(e), g.nsh[s] * std::sin(e)};
  const double sta_eff = 180.0 - deg(math_utils::theta_x(bb, st)) + deg(ga);
  const double hta = g.hta[s] + deg(ga);

  // Foot of the BB on the ground line.
  Vec2 foot = cf;
  const Vec2 line = cf - cr;
  const double len2 = dot(line, line);
  if (len2 > 0.0) foot = cr + line * (dot(bb - cr, line) / len2);
  const double bbHeight = distance(bb, foot);

  const double h2 = rad(hta);
  const double e2 = rad(sta_eff);
  const double S = g.upperHeadset[s] + g.stemSpacers[s] + g.stemStack[s];

  g.wheelbase[s] = distance(cr, cf);
  g.reach[s] = reach;
  g.stack[s] = stack;
  g.sta_eff[s] = sta_eff;
  g.sta_act[s] += deg(ga);
  g.hta[s] = hta;
  g.cs[s] = distance(bb, rw);
  g.bbHeight[s] = bbHeight;
  g.bbDrop[s] = rr - bbHeight;
  g.rc[s] = std::fabs((rw.x - bb.x) * c + (rw.y - bb.y) * sn);
  // Horizontal distance from the BB to the front axle along the ground.
  g.fc[s] = (fa.x - bb.x) * c + (fa.y - bb.y) * sn;
  g.trail[s] = (rf - offset * std::cos(h2)) / std::tan(h2) - offset * std::sin(h2);
  g.htt[s] = reach + stack / std::tan(e2);
  g.seatedFit[s] = seated_fit(g.nsh[s], e2, reach, stack, h2, S, g.stemLength[s], g.barHeight[s]);
  return fit;
}

}  // namespace pivrax::geometry
