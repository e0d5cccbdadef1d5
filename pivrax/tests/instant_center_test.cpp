#include "instant_center.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "linkage_fixtures.hpp"

namespace {

using namespace linkage_fixtures;
using instant_center::Codes;

Vec2 perp(Vec2 r) { return {-r.y, r.x}; }

// Planar velocity field of a rigid member: v(X) = v + w perp(X - o).
struct Twist {
  double w = 0.0;
  Vec2 o;
  Vec2 v;
  Vec2 at(Vec2 x) const { return v + perp(x - o) * w; }
  // The point that stands still: perp(v) / w away from o.
  Vec2 pole() const { return o + perp(v) / w; }
};

// Solves a wa + b wb = c for the two rates.
std::pair<double, double> solve2(Vec2 a, Vec2 b, Vec2 c) {
  const double det = cross(a, b);
  return {cross(c, b) / det, cross(a, c) / det};
}

// Velocity analysis of a pose with link 1 turning at unit rate, from the
// loop constraints alone (independent of the centre construction):
//  - four bar: v6 = v5 + w2 perp(P6 - P5) = w3 perp(P6 - P7);
//  - frame slider: v6 has no component across the rail (the line P7-P6);
//  - rotating slider: link 2's point at the pin P7 moves along the slot;
//  - dyad: v9 = v8 + w4 perp(P9 - P8) = v10 + w5 perp(P9 - P10).
Twist wheel_twist(const Bike& bike, const Points& p) {
  std::array<Twist, 6> m{};
  m[1] = {1.0, p[FR_L1], {0, 0}};
  const Vec2 v5 = m[1].at(p[L1_L2]);
  const std::optional<slider::SliderGeometry>& sl = bike.setup.slider;
  if (bike.setup.linkage_type > 0) {
    if (!sl) {
      const auto [w2, w3] =
          solve2(perp(p[L2_L3] - p[L1_L2]), perp(p[L2_L3] - p[L3_FR]) * -1.0, v5 * -1.0);
      m[2] = {w2, p[L1_L2], v5};
      m[3] = {w3, p[L3_FR], {0, 0}};
    } else {
      const Vec2 line = p[L2_L3] - p[L3_FR];
      const Vec2 across = perp(line);
      const Vec2 q = sl->kind == slider::Kind::Frame ? p[L2_L3] : p[L3_FR];
      const double w2 = -dot(v5, across) / dot(perp(q - p[L1_L2]), across);
      m[2] = {w2, p[L1_L2], v5};
    }
  }
  if (bike.setup.linkage_type >= 2) {
    const Vec2 v8 = m[bike.setup.link4_attached_to].at(p[L4_START]);
    const Vec2 v10 = m[bike.setup.link5_attached_to].at(p[L5_END]);
    const auto [w4, w5] =
        solve2(perp(p[L4_L5] - p[L4_START]), perp(p[L4_L5] - p[L5_END]) * -1.0, v10 - v8);
    m[4] = {w4, p[L4_START], v8};
    m[5] = {w5, p[L5_END], v10};
  }
  return m[bike.setup.attachments[kWheel]];
}

// The point of the wheel carrier that stands still, found from the motion
// the position solve produces: central differences give the velocities of
// two carrier points A (the axle) and B (DAQ1, put on the same member) per
// unit of link 1 rotation, whence the carrier's angular rate
// w = (B - A) x (vB - vA) / |B - A|^2 and the centre A + perp(vA) / w.
Vec2 motion_pole(const Bike& bike, const Points& at, const LinkAngles& angles) {
  const double h = 1e-5;
  const LinkLengths r = linkage::get_link_lengths(bike.points);
  const auto pose = [&](double t) {
    return linkage::solve_point_positions(at, r, angles, {t, 0, 0}, bike.setup).placed.points;
  };
  const Points plus = pose(h);
  const Points minus = pose(-h);
  const Vec2 va = (plus[REAR_WHEEL] - minus[REAR_WHEEL]) / (2 * h);
  const Vec2 vb = (plus[DAQ1] - minus[DAQ1]) / (2 * h);
  const Vec2 ab = at[DAQ1] - at[REAR_WHEEL];
  const double w = cross(ab, vb - va) / dot(ab, ab);
  return at[REAR_WHEEL] + perp(va) / w;
}

Codes codes_of(const Bike& bike) {
  return {bike.setup.attachments[kWheel], bike.setup.link4_attached_to,
          bike.setup.link5_attached_to,
          bike.setup.slider ? std::optional(bike.setup.slider->kind) : std::nullopt};
}

struct PoleCase {
  std::string name;
  Bike bike;
};

std::vector<PoleCase> pole_cases() {
  std::vector<PoleCase> cases;
  for (std::uint8_t wheel : {1, 2, 3}) {
    Bike b = four_bar_bike();
    b.setup.attachments[kWheel] = wheel;
    b.setup.attachments[kDaq1] = wheel;
    cases.push_back({"FourBarWheelOn" + std::to_string(wheel), b});
  }
  for (const auto& [m4, m5] : std::vector<std::pair<std::uint8_t, std::uint8_t>>{
           {1, 0}, {0, 3}, {1, 3}, {2, 3}, {1, 2}, {3, 3}, {3, 1}, {2, 0}}) {
    for (std::uint8_t wheel : {4, 5}) {
      cases.push_back({"SixBarLink4On" + std::to_string(m4) + "Link5On" + std::to_string(m5) +
                           "WheelOn" + std::to_string(wheel),
                       six_bar_bike(m4, m5, wheel)});
    }
  }
  for (std::uint8_t wheel : {1, 2}) {
    Bike f = frame_slider_bike();
    f.setup.attachments[kWheel] = wheel;
    f.setup.attachments[kDaq1] = wheel;
    cases.push_back({"FrameSliderWheelOn" + std::to_string(wheel), f});
    Bike r = rotating_slider_bike();
    r.setup.attachments[kWheel] = wheel;
    r.setup.attachments[kDaq1] = wheel;
    cases.push_back({"RotatingSliderWheelOn" + std::to_string(wheel), r});
  }
  cases.push_back({"SinglePivot", single_pivot_bike(false)});
  cases.back().bike.setup.attachments[kDaq1] = 1;
  return cases;
}

void PrintTo(const PoleCase& c, std::ostream* os) { *os << c.name; }

class WheelInstantCenter : public testing::TestWithParam<PoleCase> {};

TEST_P(WheelInstantCenter, AgreesWithVelocityAnalysisAndTheSolvedMotion) {
  const Bike& bike = GetParam().bike;
  // Several poses along the travel, reached by driving link 1.
  const Travel run = drive(bike, {1e-3, 0, 0}, 120);
  ASSERT_EQ(run.states.size(), 121u);
  for (std::size_t i = 0; i < run.states.size(); i += 40) {
    SCOPED_TRACE(testing::Message() << "state " << i);
    const Points& p = run.states[i];
    const Vec2 ic = instant_center::wheel_instant_center(p, codes_of(bike));
    ASSERT_TRUE(math_utils::is_finite(ic));
    const Vec2 analytic = wheel_twist(bike, p).pole();
    EXPECT_NEAR(ic.x, analytic.x, 1e-6);
    EXPECT_NEAR(ic.y, analytic.y, 1e-6);
    // Finite differences lose accuracy in proportion to the lever arm.
    const Vec2 moved = motion_pole(bike, p, run.angles[i]);
    const double tol = 1e-6 + 1e-7 * distance(ic, p[REAR_WHEEL]);
    EXPECT_NEAR(ic.x, moved.x, tol);
    EXPECT_NEAR(ic.y, moved.y, tol);
  }
}

INSTANTIATE_TEST_SUITE_P(Linkages, WheelInstantCenter, testing::ValuesIn(pole_cases()),
                         [](const testing::TestParamInfo<PoleCase>& info) {
                           return info.param.name;
                         });

TEST(WheelInstantCenterRules, KennedyPointOfAFourBar) {
  // Link 1 lies on y = 0 and link 3's line P7-P6 crosses it at (-200, 0).
  Points p{};
  p[FR_L1] = {0, 0};
  p[L1_L2] = {-400, 0};
  p[L2_L3] = {-50, 150};
  p[L3_FR] = {100, 300};
  const Vec2 ic = instant_center::wheel_instant_center(p, {2, 0, 0, std::nullopt});
  EXPECT_NEAR(ic.x, -200, 1e-9);
  EXPECT_NEAR(ic.y, 0, 1e-9);
  EXPECT_EQ(instant_center::wheel_instant_center(p, {1, 0, 0, std::nullopt}), p[FR_L1]);
  EXPECT_EQ(instant_center::wheel_instant_center(p, {3, 0, 0, std::nullopt}), p[L3_FR]);
}

TEST(WheelInstantCenterRules, NoCentreGivesNaN) {
  Points p = four_bar_bike().points;
  struct Case {
    const char* name;
    Codes codes;
  };
  const Case cases[] = {
      {"wheel on the frame", {0, 0, 0, std::nullopt}},
      {"wheel code above 5", {6, 0, 0, std::nullopt}},
      {"wheel on link 3 of a slider bike", {3, 0, 0, slider::Kind::Frame}},
  };
  for (const Case& c : cases) {
    const Vec2 ic = instant_center::wheel_instant_center(p, c.codes);
    EXPECT_TRUE(std::isnan(ic.x) && std::isnan(ic.y)) << c.name;
  }
}

TEST(WheelInstantCenterRules, ParallelLinksHaveNoCentre) {
  struct Case {
    const char* name;
    Vec2 p6;
    bool finite;
  };
  // Link 1 along y = 0 from P4 (0,0) to P5 (-400,0); link 3 from P7 (100,300).
  const Case cases[] = {
      {"slopes 5e-7 apart", {-100, 300 + 200 * 5e-7}, false},
      {"slopes 2e-6 apart", {-100, 300 + 200 * 2e-6}, true},
  };
  for (const Case& c : cases) {
    Points p{};
    p[FR_L1] = {0, 0};
    p[L1_L2] = {-400, 0};
    p[L2_L3] = c.p6;
    p[L3_FR] = {100, 300};
    const Vec2 ic = instant_center::wheel_instant_center(p, {2, 0, 0, std::nullopt});
    EXPECT_EQ(math_utils::is_finite(ic), c.finite) << c.name;
    EXPECT_EQ(std::isnan(ic.x), !c.finite) << c.name;
  }
  // Both lines vertical, pointing the same way (slopes +inf) or opposite ways.
  for (const Vec2 p6 : {Vec2{100, 400}, Vec2{100, -100}}) {
    Points p{};
    p[FR_L1] = {0, 0};
    p[L1_L2] = {0, 100};
    p[L2_L3] = p6;
    p[L3_FR] = {100, 150};
    const Vec2 ic = instant_center::wheel_instant_center(p, {2, 0, 0, std::nullopt});
    EXPECT_TRUE(std::isnan(ic.x) && std::isnan(ic.y));
  }
}

TEST(WheelInstantCenterRules, GuardedIntersection) {
  const Vec2 up1{0, 0}, up2{0, 10}, up3{5, 0}, up4{5, 10};
  EXPECT_TRUE(std::isnan(instant_center::line_intersect_guarded(up1, up2, up3, up4).x));
  const Vec2 x = instant_center::line_intersect_guarded({0, 0}, {10, 10}, {0, 10}, {10, 0});
  EXPECT_NEAR(x.x, 5, 1e-12);
  EXPECT_NEAR(x.y, 5, 1e-12);
}

}  // namespace
